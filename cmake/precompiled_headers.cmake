# Precompiled headers. Most of a compile here is spent parsing the standard,
# Qt and GoogleTest headers, so each build folder parses them once per kind
# of target and every target reuses the result:
#
#   std       the standard library (pch/std.hxx)
#   core      std and Qt Core (pch/qt_core.hxx), for targets that reach Qt6::Core
#   widgets   core, Qt Gui and Qt Widgets (pch/qt_widgets.hxx), for those that
#             reach Qt6::Widgets
#
# each with a "_test" twin that adds GoogleTest for targets linking GTest.
# The kind is read from what a target links, directly or through the module
# libraries it links. A target opts out with the property QV_NO_PCH.
#
# Only GCC reuses a header across targets whose definitions differ (the
# test programs' QV_PROGRAM_DIR); Clang refuses them, so its build folders
# (the fuzz harnesses) compile without. QV_PCH=OFF turns it off anywhere.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(qv_pch_default ON)
else()
  set(qv_pch_default OFF)
endif()
option(QV_PCH "Precompiled headers shared by the targets of a build folder" ${qv_pch_default})

set(QV_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)

# SDL's and PulseAudio's pkg-config flags (and -pthread) define _REENTRANT, a
# macro that glibc no longer reads; a header compiled without it is refused by
# a target with it. Defined for every target, the header fits them all.
# A header refused for any other reason is a warning, so that the build says
# when a target silently lost its precompiled header.
if(QV_PCH)
  add_compile_definitions(_REENTRANT)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
endif()

# Sets `out` to TRUE when `target` compiles with the usage requirements of
# `wanted`: it links it, or links a library that passes it on. What a static
# library links privately ($<LINK_ONLY:...>) reaches the link line only, not
# the compile.
function(qv_reaches target wanted out)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue)
  endif()
  set(seen)
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue current)
    if(current STREQUAL wanted)
      set(found TRUE)
      break()
    endif()
    if(current MATCHES "^\\$<" OR current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND queue ${interface})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Every target defined in `dir` and the folders below it.
function(qv_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    qv_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The donor of one kind: a target of one source whose precompiled header the
# other targets of that kind reuse. A header is only valid for code of the
# same position-independence, so programs without Qt (compiled -fPIE, where
# Qt's flags make everything -fPIC) take theirs from a program.
function(qv_pch_donor kind type headers links)
  set(target qv_pch_${kind})
  set(source ${CMAKE_BINARY_DIR}/pch/${kind}.cpp)
  if(type STREQUAL "EXECUTABLE")
    file(WRITE ${source} "// Compiles the precompiled header of the kind \"${kind}\".\nint main() { return 0; }\n")
    add_executable(${target} ${source})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
  else()
    file(WRITE ${source} "// Compiles the precompiled header of the kind \"${kind}\".\n")
    add_library(${target} OBJECT ${source})
  endif()
  target_link_libraries(${target} PRIVATE ${links})
  set(list)
  foreach(header ${headers})
    list(APPEND list $<$<COMPILE_LANGUAGE:CXX>:${QV_PCH_DIR}/${header}>)
  endforeach()
  target_precompile_headers(${target} PRIVATE ${list})
  set_target_properties(${target} PROPERTIES QV_NO_PCH TRUE)
endfunction()

# Gives every C++ target below the project's root the precompiled header
# of its kind. Called once, after every folder was added.
function(qv_precompile_headers)
  if(NOT QV_PCH)
    return()
  endif()
  qv_pch_donor(std LIBRARY "std.hxx" "")
  qv_pch_donor(std_program EXECUTABLE "std.hxx" "")
  qv_pch_donor(std_test EXECUTABLE "std.hxx;gtest.hxx" "GTest::gtest")
  qv_pch_donor(core LIBRARY "qt_core.hxx" "Qt6::Core")
  qv_pch_donor(core_test LIBRARY "qt_core.hxx;gtest.hxx" "Qt6::Core;GTest::gtest")
  qv_pch_donor(widgets LIBRARY "qt_widgets.hxx" "Qt6::Widgets")
  qv_pch_donor(widgets_test LIBRARY "qt_widgets.hxx;gtest.hxx" "Qt6::Widgets;GTest::gtest")

  qv_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(opted_out ${target} QV_NO_PCH)
    if(opted_out)
      continue()
    endif()
    qv_reaches(${target} Qt6::Widgets widgets)
    qv_reaches(${target} Qt6::Core core)
    qv_reaches(${target} GTest::gtest gtest)
    if(widgets)
      set(kind widgets)
    elseif(core)
      set(kind core)
    else()
      set(kind std)
    endif()
    if(gtest)
      string(APPEND kind _test)
    elseif(kind STREQUAL "std" AND type STREQUAL "EXECUTABLE")
      set(kind std_program)
    endif()
    target_precompile_headers(${target} REUSE_FROM qv_pch_${kind})
  endforeach()
endfunction()

# Instrumented builds. Each kind has a build folder of its own (scripts/test
# and scripts/fuzz make them); every target of the folder is instrumented.
#
#   QV_SANITIZE=address,undefined  AddressSanitizer, LeakSanitizer and
#                                  UndefinedBehaviorSanitizer; undefined
#                                  behaviour stops the program
#   QV_SANITIZE=thread             ThreadSanitizer
#   QV_FUZZ=ON                     libFuzzer coverage on every module library
#                                  and the fuzz harnesses (Clang only; GCC has
#                                  no libFuzzer); used with address,undefined
set(QV_SANITIZE "" CACHE STRING "Sanitizers for every target: empty, address,undefined or thread")
set_property(CACHE QV_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")
option(QV_FUZZ "Build the libFuzzer harnesses (Clang)" OFF)

if(QV_SANITIZE)
  if(NOT QV_SANITIZE MATCHES "^(address,undefined|undefined,address|address|undefined|thread)$")
    message(FATAL_ERROR "QV_SANITIZE=${QV_SANITIZE}: use address,undefined or thread")
  endif()
  add_compile_options(-fsanitize=${QV_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QV_SANITIZE})
  if(QV_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT QV_SANITIZE STREQUAL "thread" AND NOT QV_FUZZ)
    # The AddressSanitizer runtime as a shared library, as GCC links it: the
    # module libraries (linked with --no-undefined) then resolve its symbols
    # at link time, and a program and the libraries it loads share one
    # runtime. Clang's runtime folder is not on the loader's path. (The fuzz
    # harnesses link no module library and keep libFuzzer's static runtime:
    # with the shared one the runtime no longer comes first.)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                    OUTPUT_VARIABLE qv_sanitizer_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    add_link_options(-shared-libsan "LINKER:-rpath,${qv_sanitizer_runtime_dir}")
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow-based warnings misfire on instrumented code (the plain
    # build keeps them), and ThreadSanitizer's on the fences of Boost.Asio,
    # which it cannot see.
    add_compile_options(-Wno-maybe-uninitialized -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
    if(QV_SANITIZE STREQUAL "thread")
      add_compile_options(-Wno-tsan)
    endif()
  endif()
endif()

# The module libraries (libVRIX, libCrayvo4, libWifryn) are linked so that
# a symbol they use and nothing provides is a link error. Clang's
# ThreadSanitizer runtime works only linked into the program (its shared form
# crashes at start on this system's Clang 14), so in that folder the
# libraries take the sanitizer's symbols from the program that loads them.
set(QV_LIBRARY_NO_UNDEFINED "LINKER:--no-undefined")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND QV_SANITIZE STREQUAL "thread")
  set(QV_LIBRARY_NO_UNDEFINED "")
endif()

if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QV_FUZZ needs Clang: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  # Coverage counters in every object; the harnesses link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# True when this build folder's code runs under `kind` (address, undefined,
# thread): for the few targets that must opt out of one check.
function(qv_sanitizing kind out)
  if(QV_SANITIZE MATCHES "${kind}")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

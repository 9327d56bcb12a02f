# The linker. mold links the tree's hundred-odd programs, each with its debug
# information, several times faster than the default one; without it (or with
# QV_MOLD=OFF) the compiler's default linker is used.
find_program(QV_MOLD_PROGRAM mold)
if(QV_MOLD_PROGRAM)
  set(qv_mold_default ON)
else()
  set(qv_mold_default OFF)
endif()
option(QV_MOLD "Link with mold" ${qv_mold_default})
if(QV_MOLD)
  if(NOT QV_MOLD_PROGRAM)
    message(FATAL_ERROR "QV_MOLD=ON but mold was not found")
  endif()
  add_link_options(-fuse-ld=mold)
endif()

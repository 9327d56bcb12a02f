# The plain build's configuration, sourced by scripts/run and scripts/test so
# that the program the README's run command starts is the one the tests ran:
# the same folder ($BUILD_DIR, default build/), the same options, one CMake
# cache. Not a command of its own.
#
# Debug information as line tables only: what a backtrace or a sanitizer
# report needs, at about two thirds of the compile time of full debug
# information. Unity builds (a target's sources compiled a few at a time as
# one file, so that the headers they share are read once): about a third less
# compile time; scripts/compile-each checks that every source also compiles
# on its own. The tests' own code is built unoptimised (-O0 after the
# build's -O2): it is mostly GoogleTest's macros, whose optimisation took a
# third of their compile time; the code under test keeps the build's flags.
# The benchmarks, which no test runs, are left out of the default build
# (target `benchmarks`).
QV_PLAIN_FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON
                -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
                -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DQV_TEST_CODE_OPTIONS=-O0
                -DQV_BENCH_IN_ALL=OFF)

# The compiler and linker allocate a few hundred megabytes a unit; with
# malloc on transparent huge pages they take a quarter of the page faults,
# and a Clang unit compiles about 15 % faster.
qv_build() {  # qv_build FOLDER [CMAKE-BUILD-ARGS...]
  local folder="$1"; shift
  GLIBC_TUNABLES=glibc.malloc.hugetlb=1 cmake --build "$folder" -j "${JOBS:-$(nproc)}" "$@"
}

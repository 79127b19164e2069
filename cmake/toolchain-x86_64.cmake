# Cross build for x86_64 Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64).
#   cmake -S . -B build/x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64.cmake
set(TARNWELL_ARCH x86_64)
set(TARNWELL_OTHER_ARCH i686)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")

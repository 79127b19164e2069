# Cross build for i686 Windows with mingw-w64 (Debian: g++-mingw-w64-i686).
#   cmake -S . -B build/i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686.cmake
set(TARNWELL_ARCH i686)
set(TARNWELL_OTHER_ARCH x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")

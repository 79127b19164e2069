# Shared part of the two mingw-w64 toolchain files. The including file sets
# TARNWELL_ARCH (i686 or x86_64) and TARNWELL_OTHER_ARCH first.
#
# The -posix compilers are required: the win32-thread variants lack
# std::thread/std::mutex, which GoogleTest needs.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TARNWELL_ARCH})

set(TARNWELL_TRIPLE ${TARNWELL_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNWELL_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNWELL_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNWELL_TRIPLE}-windres)

# The compiler of the other architecture, for the fake targets built for both
# (a 32-bit Tarnwell must be tested against 64-bit targets and the reverse).
set(TARNWELL_OTHER_CXX ${TARNWELL_OTHER_ARCH}-w64-mingw32-g++-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${TARNWELL_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# _WIN32_WINNT 0x0601: Windows 7 API level. WIN32_LEAN_AND_MEAN stays each
# file's own choice (the shell and common-control headers need the full set).
set(_tarnwell_defs "-DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0601")
set(CMAKE_C_FLAGS_INIT "${_tarnwell_defs} -Wall -Wextra")
set(CMAKE_CXX_FLAGS_INIT "${_tarnwell_defs} -Wall -Wextra")
set(CMAKE_RC_FLAGS_INIT "${_tarnwell_defs}")

# Static runtime: the executables must run from any folder with no mingw DLLs
# beside them (tests copy tarnwell.exe into fresh temporary folders).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest (and add_test with a target name) run every .exe through Wine.
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)

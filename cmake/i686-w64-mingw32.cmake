# Cross build for Windows with mingw-w64 (i686). The product uses the win32 thread model:
# the C++ runtime and the engine call the system's threads directly, never winpthreads.
# TESSARO_MINGW_THREADS=posix selects the other runtime for the test build, which makes the
# test programs only: the test sources use std::thread, which this compiler's win32 runtime
# lacks (the engine's own code is the same either way; the win32 build proves it needs
# nothing more).
set(TESSARO_MINGW_THREADS win32 CACHE STRING "mingw-w64 thread model: win32 (the product) or posix (test programs)")
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-${TESSARO_MINGW_THREADS})
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-${TESSARO_MINGW_THREADS})
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The C and C++ runtimes are linked in, so the program needs only system DLLs. Large-address
# aware: under 64-bit Windows a 32-bit program then has 4 GiB of address space instead of 2.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--large-address-aware")

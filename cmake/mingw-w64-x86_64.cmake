# Cross build for 64-bit Windows with MinGW-w64 (Debian's
# gcc-mingw-w64-x86-64 / g++-mingw-w64-x86-64). The -posix compilers are the
# ones whose C++ library has std::thread and std::mutex. Programs run under
# Wine, so gtest_discover_tests and ctest can start them on this machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${MINGW_TRIPLET}-objdump CACHE FILEPATH "objdump for the target's binaries")

# Only the target's own headers and libraries: the build machine's
# /usr/include and /usr/lib must never be searched.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libgcc, libstdc++, winpthreads) linked into every
# binary: a DLL that imported libwinpthread-1.dll or libstdc++-6.dll would
# not load where those are not beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Wine starts its debugger on an unhandled exception; the debugger dumps the
# crash and the program then exits 0, so a crashing test would pass. With the
# debugger disabled the process ends with the exception's code (its low byte,
# as the Linux exit status). Children a test starts inherit the setting.
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDLLOVERRIDES=winedbg.exe=d wine)

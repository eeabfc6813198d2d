# mingw-i686.cmake -- cross-build for 32-bit Windows with mingw-w64; tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

# The posix thread variant gives the tests std::thread; the library itself uses
# only the Win32 kernel, and everything is linked statically.
find_program(RAVLO_MINGW_CC NAMES i686-w64-mingw32-gcc-posix i686-w64-mingw32-gcc REQUIRED)
find_program(RAVLO_MINGW_CXX NAMES i686-w64-mingw32-g++-posix i686-w64-mingw32-g++ REQUIRED)
set(CMAKE_C_COMPILER ${RAVLO_MINGW_CC})
set(CMAKE_CXX_COMPILER ${RAVLO_MINGW_CXX})
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

# The Win32 ABI promises a caller's stack 4-byte alignment only, while GCC for
# i686 assumes 16 and spills SSE registers with aligned stores: a caller built
# by another compiler would crash the DLL.  Everything built with this file
# (the library, its modules and the outside libraries built for them) assumes 4.
set(CMAKE_C_FLAGS_INIT "-mincoming-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT "-mincoming-stack-boundary=2")

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

# Cross-compiling for Windows with Debian's MinGW-w64 compiler (posix threads).
# 32-bit x86: the build for the card's PC (the library hands out 32-bit addresses).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KV7_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KV7_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KV7_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KV7_MINGW_TRIPLE}-windres)

# Libraries and headers come from the cross environment only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KV7_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Cross-compiling for Windows with Debian's MinGW-w64 compiler (posix threads). Included by the
# toolchain files, which set KV7_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KV7_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KV7_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KV7_MINGW_TRIPLE}-windres)

# Libraries and headers come from the cross environment only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KV7_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No link time in the PE headers, so that two builds of one commit give the same bytes.
set(KV7_NO_TIMESTAMP -Wl,--no-insert-timestamp)
set(CMAKE_EXE_LINKER_FLAGS_INIT ${KV7_NO_TIMESTAMP})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${KV7_NO_TIMESTAMP})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${KV7_NO_TIMESTAMP})
# The release programs without symbols: nothing on the card's PC reads them.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT -s)

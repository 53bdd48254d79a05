# 32-bit x86: the build for the card's PC (the library hands out 32-bit addresses).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KV7_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

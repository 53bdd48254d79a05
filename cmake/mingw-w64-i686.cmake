# 32-bit x86: the build for the card's PC (the library hands out 32-bit addresses).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KV7_MINGW_TRIPLE i686-w64-mingw32)
# SSE2 as the baseline, as on x86-64: the compiler's default target (a Pentium Pro) would check
# chunks with 32-bit scalar code, slower than a fast card delivers them. Every PC with a PCIe
# slot has SSE2 (Pentium 4, Athlon 64 and later).
set(CMAKE_C_FLAGS_INIT -msse2)
set(CMAKE_CXX_FLAGS_INIT -msse2)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

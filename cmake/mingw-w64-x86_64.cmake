# x86-64: used for the simulated-card build tested under Wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(KV7_MINGW_TRIPLE x86_64-w64-mingw32)
# GCC cannot align a 64-bit Windows function's stack to 32 bytes, yet may keep a 256-bit value
# there with an aligned move: the assembler makes every such move an unaligned one.
set(CMAKE_C_FLAGS_INIT -Wa,-muse-unaligned-vector-move)
set(CMAKE_CXX_FLAGS_INIT -Wa,-muse-unaligned-vector-move)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

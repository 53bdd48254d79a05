# x86-64: used for the simulated-card build tested under Wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(KV7_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

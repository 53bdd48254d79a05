// The program's millisecond clock, which bounds every transfer's completion wait.
#pragma once

#include <cstdint>

// A 32-bit millisecond count that wraps; only the difference of two readings means anything.
uint32_t GetMillisecondTime();

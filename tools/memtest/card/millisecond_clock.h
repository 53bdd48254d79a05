// The program's millisecond clock, which bounds every transfer's completion wait.
#pragma once

#include <cstdint>

// Performance-counter ticks per second: 0 until the first reading, 1 after a failed query (the
// clock then uses the tick count for the rest of the run).
extern int64_t counterFrequency;

// A 32-bit millisecond count that wraps; only the difference of two readings means anything.
uint32_t GetMillisecondTime();

// The millisecond clock's cached counter frequency, for the tests that start the clock afresh (a
// simulated card configured anew may report another frequency) and look at the source it chose.
// Defined in memtest/card/millisecond_clock.cpp; the program itself reads it there alone.
#pragma once

#include <cstdint>

// Performance-counter ticks per second: 0 until the first reading, 1 after a failed query (the
// clock then uses the tick count for the rest of the run).
extern int64_t counterFrequency;

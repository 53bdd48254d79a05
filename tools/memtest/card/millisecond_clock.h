// The program's millisecond clock, which bounds every transfer's completion wait and times the
// extended test's waits.
#pragma once

#include <cstdint>

// A 32-bit millisecond count that wraps; only the difference of two readings means anything.
uint32_t GetMillisecondTime();

// Returns once the clock has moved on by at least ms, sleeping meanwhile (never spinning: on the
// simulated card's virtual clock only a sleep moves the time on).
void WaitMilliseconds(uint32_t ms);

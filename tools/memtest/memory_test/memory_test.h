// The memory test: passes of the six patterns (eight with the bus test, and the extended test's
// elements after them with OPT_EXTENDED) over the card's memory window.
#pragma once

#include "memtest/card/kv7_service.h"
#include "memtest/driver/run_options.h"

#include <cstdint>

struct TestPattern;

// One pass, or with OPT_LOOP passes without end: then it returns only once the console output
// has been lost.
void RunMemoryTest(DeviceHandle handle, const DmaBufferInfo& buffer, const RunOptions& options);

// The patterns a pass runs, the first rows of TEST_PATTERNS: six, eight with OPT_BUS_TEST.
int PatternsPerPass(const RunOptions& options);

// The extended test's elements a pass runs after the patterns: none, or with OPT_EXTENDED all
// of EXTENDED_TESTS.
int ExtendedTestsPerPass(const RunOptions& options);

// Title, data, write sweep, read sweep of one pattern.
void RunPattern(DeviceHandle handle, const DmaBufferInfo& buffer, const TestPattern& pattern,
                uint64_t* errorCount);

// The line that opens every pass after the first: passes done, mismatches so far.
void PrintLoopLine(uint32_t passNumber, uint64_t errorCount);

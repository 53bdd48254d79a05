// The memory test: passes of six patterns over the card's memory window.
#pragma once

#include "memtest/card/kv7_service.h"
#include "memtest/driver/run_options.h"

#include <cstdint>

// One pass, or with OPT_LOOP passes without end: then it returns only once the console output
// has been lost.
void RunMemoryTest(DeviceHandle handle, const DmaBufferInfo& buffer, const RunOptions& options);

// The line that opens every pass after the first: passes done, mismatches so far.
void PrintLoopLine(uint32_t passNumber, uint64_t errorCount);

// The memory test: passes of six patterns over the card's memory window.
#pragma once

#include "memtest/card/kv7_service.h"
#include "memtest/driver/run_options.h"

// One pass, or with OPT_LOOP passes without end.
void RunMemoryTest(DeviceHandle handle, const DmaBufferInfo& buffer, const RunOptions& options);

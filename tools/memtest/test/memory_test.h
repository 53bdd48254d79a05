// The memory test: passes of six patterns over the card's memory window.
#pragma once

#include "../card/kv7_service.h"
#include "../driver/run_options.h"

// One pass, or with OPT_LOOP passes without end.
void RunMemoryTest(DeviceHandle handle, const DmaBufferInfo& buffer, const RunOptions& options);

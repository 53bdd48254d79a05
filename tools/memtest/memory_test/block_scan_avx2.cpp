// The block scans for AVX2: this file alone is built with -mavx2, and runs only where
// ChosenBlockScans found AVX2.
#include "memtest/memory_test/block_scan.h"
#include "memtest/memory_test/scramble.h"

#include <cstring>

namespace
{

#include "memtest/memory_test/block_scan_loops.inc"

} // namespace

const BlockScans BLOCK_SCANS_AVX2 = SCANS;

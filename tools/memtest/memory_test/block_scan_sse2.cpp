// The block scans for the baseline vector unit (SSE2 on x86), and the choice between the widths.
#include "memtest/memory_test/block_scan.h"
#include "memtest/memory_test/scramble.h"

#include <cstring>

namespace
{

#include "memtest/memory_test/block_scan_loops.inc"

// AVX2 needs the processor's instructions and the system's saving of the wide registers; the
// compiler's check asks both. The check may run before the library's own set-up of it.
const BlockScans& Choose()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? BLOCK_SCANS_AVX2 : BLOCK_SCANS_SSE2;
}

} // namespace

const BlockScans BLOCK_SCANS_SSE2 = SCANS;

const BlockScans& ChosenBlockScans()
{
    static const BlockScans& chosen = Choose();
    return chosen;
}

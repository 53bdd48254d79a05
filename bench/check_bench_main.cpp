// The chunk-check benchmark alone, for every build of the patterns: also the shipped 32-bit
// Windows one, which has no simulated card for the pass benchmark. Usage:
// kv7memtest_check_bench [ROUNDS] (at least 3, default 5).
#include "bench.h"

int main(int argc, char** argv)
{
    RunCheckBenchmark(RoundsArgument(argc, argv));
    return 0;
}

// The memory test's benchmarks in one run: the chunk checks, then the full pass against its
// floor, whose ratio is the last line. Usage: kv7memtest_bench [ROUNDS] (at least 3, default 5).
#include "bench.h"

int main(int argc, char** argv)
{
    const int rounds = RoundsArgument(argc, argv);
    RunCheckBenchmark(rounds);
    return RunPassBenchmark(rounds) > 0 ? 0 : 1;
}

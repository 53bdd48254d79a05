// The memory test's benchmarks in one run: the chunk checks, then the full pass against its
// floor, whose ratio is the last line. Usage: kv7memtest_bench [ROUNDS] (at least 3, default 5).
#include "bench.h"

#include <cstdio>
#include <cstdlib>

namespace
{

const int DEFAULT_ROUNDS = 5;
const int MIN_ROUNDS = 3; // a median needs alternation to mean anything

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : DEFAULT_ROUNDS;
    if (rounds < MIN_ROUNDS)
        rounds = MIN_ROUNDS;
    RunCheckBenchmark(rounds);
    return RunPassBenchmark(rounds) > 0 ? 0 : 1;
}

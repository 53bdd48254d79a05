/*
 * Turns the command line into a round count and reduces timing samples to the summary figures that
 * the benchmarks print.
 */
#include "bench.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

uint64_t benchSink;

namespace
{

const int DEFAULT_ROUNDS = 5;
const int MIN_ROUNDS = 3;

} // namespace

int RoundsArgument(int argc, char** argv)
{
    // Text that is not a number reads as 0, so the minimum below makes it 3.
    const int rounds = argc > 1 ? atoi(argv[1]) : DEFAULT_ROUNDS;
    return rounds < MIN_ROUNDS ? MIN_ROUNDS : rounds;
}

double Seconds()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

double Median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    // Sorts the by-value copy, so the caller's samples keep their order.
    std::sort(samples.begin(), samples.end());
    const size_t middle = samples.size() / 2;
    if (samples.size() % 2 != 0)
        return samples[middle];
    // For four samples middle is 2, so indexes 1 and 2 are averaged.
    return (samples[middle - 1] + samples[middle]) / 2;
}

double Fastest(const std::vector<double>& samples)
{
    return samples.empty() ? 0 : *std::min_element(samples.begin(), samples.end());
}

double Spread(const std::vector<double>& samples)
{
    const double median = Median(samples);
    // An empty vector also stops here, before its end iterators would be dereferenced.
    if (median <= 0)
        return 0;
    const auto range = std::minmax_element(samples.begin(), samples.end());
    return (*range.second - *range.first) / median;
}

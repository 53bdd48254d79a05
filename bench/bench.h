// The memory test's benchmarks: helpers shared by the two of them.
#pragma once

#include <cstdint>
#include <vector>

constexpr double BYTES_PER_GB = 1e9;

// Results of work that is timed only: stored here, where the compiler must assume they are read,
// so that the work cannot be left out.
extern uint64_t benchSink;

// The rounds asked for on the command line (argument 1): at least 3, since a median needs
// alternation to mean anything; 5 when none is given.
int RoundsArgument(int argc, char** argv);

// Seconds on the steady clock, from an arbitrary start.
double Seconds();

// The middle value (the mean of the two middle ones for an even count); 0 for none.
double Median(std::vector<double> samples);

// The smallest value; 0 for none.
double Fastest(const std::vector<double>& samples);

// (largest - smallest) / median: how far the samples spread.
double Spread(const std::vector<double>& samples);

// Standard output goes to the null device until RestoreStdout, so that what the tool prints is
// still formatted and written but costs no terminal. Returns 1, or 0 when it cannot.
int SilenceStdout();
void RestoreStdout();

// Each pattern's check of one clean chunk against memcmp of the chunk with a copy.
void RunCheckBenchmark(int rounds);

// Full passes of the tool against the memory traffic a pass cannot avoid. Returns the ratio of
// their total times, or 0 when no card could be set up.
double RunPassBenchmark(int rounds);

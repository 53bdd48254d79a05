// A set of pass numbers (from 1): the passes a kind of mismatch, a cell or a finding showed in,
// or in which a pattern read its whole sweep. Kept as ranges of passes in a row, so that a fault
// of every pass of an 8-hour burn-in is one range, and bounded: past PASS_RANGE_LIMIT ranges a
// set only counts its passes, and the ranges of all sets together stay within a budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t PASS_RANGE_LIMIT = 256;        // ranges one set lists
constexpr uint64_t PASS_RANGE_BUDGET = 1u << 20; // ranges all sets of one analysis list

struct PassRange
{
    uint32_t first;
    uint32_t last;
};

struct PassSet
{
    uint64_t count = 0; // passes in the set, listed or not
    uint32_t last = 0;  // the pass added last (0: none yet)
    bool cut = false;   // passes past the listed ranges: the list ends early
    std::vector<PassRange> ranges; // rising, apart
};

// Adds a pass the slow way: one that comes before the last pass added (a second run in the same
// log begins its count again), or whose range is new. budget: ranges still to be had.
void AddPassSlowly(PassSet* set, uint32_t pass, uint64_t* budget);

// Adds a pass. Passes come in rising order: a pass seen again, or the next one, costs a compare.
inline void AddPass(PassSet* set, uint32_t pass, uint64_t* budget)
{
    if (pass == set->last)
        return;
    if (pass == set->last + 1 && !set->ranges.empty() && set->ranges.back().last == set->last)
    {
        set->ranges.back().last = pass;
        set->last = pass;
        ++set->count;
        return;
    }
    AddPassSlowly(set, pass, budget);
}

// The union of two sets, for a finding made of several kinds or cells.
void AddPasses(PassSet* set, const PassSet& other);

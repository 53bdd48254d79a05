#include "kv7report/count/pass_set.h"

#include <algorithm>

namespace
{

// Puts the pass into the sorted ranges, merging neighbours; returns whether it was new.
bool InsertPass(PassSet* set, uint32_t pass, uint64_t* budget)
{
    std::vector<PassRange>& r = set->ranges;
    auto after = std::upper_bound(r.begin(), r.end(), pass,
                                  [](uint32_t p, const PassRange& x) { return p < x.first; });
    if (after != r.begin() && std::prev(after)->last >= pass)
        return false; // held already
    const bool joinsBefore = after != r.begin() && std::prev(after)->last + 1 == pass;
    const bool joinsAfter = after != r.end() && after->first == pass + 1;
    if (joinsBefore && joinsAfter)
    {
        std::prev(after)->last = after->last;
        r.erase(after);
        ++*budget;
    }
    else if (joinsBefore)
        std::prev(after)->last = pass;
    else if (joinsAfter)
        after->first = pass;
    else if (r.size() < PASS_RANGE_LIMIT && *budget != 0)
    {
        r.insert(after, PassRange{pass, pass});
        --*budget;
    }
    else
        set->cut = true;
    return true;
}

} // namespace

void AddPassSlowly(PassSet* set, uint32_t pass, uint64_t* budget)
{
    // Past a cut list only the count goes on: a pass after the last is new.
    const bool added = (set->cut && pass > set->last) || InsertPass(set, pass, budget);
    set->count += added ? 1 : 0;
    set->last = pass;
}

void AddPasses(PassSet* set, const PassSet& other)
{
    std::vector<PassRange> all = set->ranges;
    all.insert(all.end(), other.ranges.begin(), other.ranges.end());
    std::sort(all.begin(), all.end(),
              [](const PassRange& x, const PassRange& y) { return x.first < y.first; });
    PassSet merged;
    for (const PassRange& range : all)
    {
        if (!merged.ranges.empty() && range.first <= uint64_t(merged.ranges.back().last) + 1)
            merged.ranges.back().last = std::max(merged.ranges.back().last, range.last);
        else
            merged.ranges.push_back(range);
    }
    if (merged.ranges.size() > PASS_RANGE_LIMIT)
        merged.ranges.resize(PASS_RANGE_LIMIT);
    uint64_t listed = 0;
    for (const PassRange& range : merged.ranges)
        listed += uint64_t(range.last) - range.first + 1;
    merged.cut = set->cut || other.cut || listed < set->count || listed < other.count;
    // Where a part's list was cut, the passes past it are counted, not known: the larger count.
    merged.count = std::max({listed, set->count, other.count});
    merged.last = std::max(set->last, other.last);
    *set = merged;
}

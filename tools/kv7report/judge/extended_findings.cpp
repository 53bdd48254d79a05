#include "kv7report/judge/extended_findings.h"

#include "memtest/card/card_window.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace
{

constexpr uint8_t VISIT_SECOND_ONLY = 1u << (1u << READ_SECOND);
constexpr uint8_t VISIT_REWRITE_ONLY = 1u << (1u << READ_AFTER_REWRITE);
constexpr uint8_t VISIT_FIRST_AND_SECOND = 1u << ((1u << READ_FIRST) | (1u << READ_SECOND));
constexpr uint8_t VISIT_FIRST_ONLY = 1u << (1u << READ_FIRST);

// Retention: wrong on both reads of a turn after a wait (pattern 9's turns that read twice come
// after its waits), in one direction only (a cell leaks towards one value), and otherwise only
// on first reads (a cell that leaks fast is seen in the turns without a wait too).
bool LooksRetained(const ExtendedWord& w)
{
    const uint8_t visits = VisitSets(w);
    const bool oneWay = w.readOnes == 0 || w.readZeros == 0;
    return (w.elements & 1) != 0 && (visits & VISIT_FIRST_AND_SECOND) != 0 &&
           (visits & ~(VISIT_FIRST_AND_SECOND | VISIT_FIRST_ONLY)) == 0 && oneWay;
}

// And only then: wrong after the waits alone.
bool OnlyAfterWaits(const ExtendedWord& w)
{
    return w.elements == 1 && VisitSets(w) == VISIT_FIRST_AND_SECOND;
}

// The words (card address / 4) that the patterns' few-address kinds of mismatch showed.
std::set<uint32_t> WordsThePatternsShow(const Analysis& a)
{
    std::set<uint32_t> words;
    for (const Signature& s : a.signatures)
    {
        if (s.manyAddresses)
            continue;
        const uint32_t size = PatternUnitSize(TEST_PATTERNS[s.pattern]);
        for (uint32_t k = 0; k < s.addressCount; ++k)
        {
            for (uint32_t at = s.addresses[k] & ~3u; at < s.addresses[k] + size; at += 4)
                words.insert(at / 4);
        }
    }
    return words;
}

PatternSet ElementSet(const ExtendedWord& w)
{
    return static_cast<PatternSet>(w.elements << PATTERNS);
}

// The finding of a word: its cell where one bit read wrong (byte address and bit), else the word.
Finding WordFinding(FindingKind kind, const ExtendedWord& w)
{
    Finding f;
    f.kind = kind;
    f.hasAddress = true;
    f.address = w.address;
    if (__builtin_popcount(w.differenceOr) == 1)
    {
        const int bit = __builtin_ctz(w.differenceOr);
        f.address = w.address + static_cast<uint32_t>(bit / 8);
        f.bit = bit % 8;
        f.value = w.readOnes != 0 && w.readZeros == 0 ? 1 : w.readZeros != 0 && w.readOnes == 0 ? 0 : -1;
    }
    f.patterns = ElementSet(w);
    f.count = w.count;
    f.lines = w.count;
    f.samples.push_back({PATTERNS + w.visitElement, w.address, w.sampleValue, w.sampleExpected});
    return f;
}

// A finding of the patterns that explains the word's lowest wrong bit: its data bit, or its cell.
Finding* PatternsFindingOf(Diagnosis* d, const ExtendedWord& w)
{
    const int bit = __builtin_ctz(w.differenceOr);
    const uint32_t byte = w.address + static_cast<uint32_t>(bit / 8);
    const int dataBit = static_cast<int>(8 * (byte % 8)) + bit % 8;
    for (Finding& f : d->findings)
    {
        const bool data = (f.kind == FINDING_DATA_BIT || f.kind == FINDING_COLUMN) &&
                          f.bit == dataBit;
        const bool cell = f.kind == FINDING_CELL && f.address == byte && f.bit == bit % 8;
        if (data || cell)
            return &f;
    }
    return nullptr;
}

void LeaveOver(ExtendedLeftover* left, const ExtendedWord& w)
{
    left->lines += w.count;
    left->patterns |= ElementSet(w);
    for (uint32_t rest = w.differenceOr; rest != 0; rest &= rest - 1)
    {
        const int bit = __builtin_ctz(rest);
        const int dataBit = static_cast<int>(8 * ((w.address + bit / 8) % 8)) + bit % 8;
        left->histogram.push_back({dataBit, (w.readOnes >> bit & 1) != 0 ? 1 : 0, w.count});
    }
    if (left->samples.size() < 8)
        left->samples.push_back({PATTERNS + w.visitElement, w.address, w.sampleValue,
                                 w.sampleExpected});
}

// Evenly apart, at least three of them.
uint32_t EvenStep(const std::vector<const ExtendedWord*>& words)
{
    std::set<uint32_t> addresses;
    for (const ExtendedWord* w : words)
        addresses.insert(w->address);
    if (addresses.size() < 3)
        return 0;
    const uint32_t step = *std::next(addresses.begin()) - *addresses.begin();
    uint32_t previous = *addresses.begin();
    for (uint32_t address : addresses)
    {
        if (address != previous && address - previous != step)
            return 0;
        previous = address;
    }
    return step;
}

// Retention: many cells, or a stride, or more than the words kept with the rest never wrong
// after a rewrite, is a refresh that does not run; a few scattered cells wrong only after the
// waits are weak cells; the rest of a few (seen in pattern 10 too) a coupling or left over.
void AddRetention(const Analysis& a, const std::vector<const ExtendedWord*>& words, Diagnosis* d,
                  ExtendedLeftover* left)
{
    const ExtendedEvidence& x = a.extended;
    const uint64_t notKept = NotKeptMismatches(x);
    const bool notKeptRetained = notKept != 0 && !words.empty() &&
                                 x.notKept[0][READ_AFTER_REWRITE] == 0 &&
                                 x.notKept[1][READ_AFTER_REWRITE] == 0 &&
                                 x.notKept[0][READ_SECOND] != 0;
    const uint32_t step = EvenStep(words);
    if (words.size() <= WEAK_CELL_LIMIT && step == 0 && !notKeptRetained)
    {
        for (const ExtendedWord* w : words)
        {
            if (OnlyAfterWaits(*w))
                d->findings.push_back(WordFinding(FINDING_WEAK_CELL, *w));
            else if (__builtin_popcount(w->differenceOr) == 1)
                d->findings.push_back(WordFinding(FINDING_COUPLING, *w));
            else
                LeaveOver(left, *w);
        }
        d->notListedMismatches += notKept;
        return;
    }
    Finding f;
    f.kind = FINDING_REFRESH;
    f.hasAddress = true;
    f.address = ~0u;
    f.addresses = words.size();
    f.step = step;
    for (const ExtendedWord* w : words)
    {
        f.address = std::min(f.address, w->address);
        f.lastAddress = std::max(f.lastAddress, w->address);
        f.patterns |= ElementSet(*w);
        f.count += w->count;
        f.lines += w->count;
    }
    if (notKeptRetained)
    {
        f.count += notKept;
        f.lines += notKept;
    }
    else
    {
        d->notListedMismatches += notKept;
    }
    d->findings.push_back(f);
}

} // namespace

void AddExtendedFindings(const Analysis& a, Diagnosis* d, ExtendedLeftover* left)
{
    const std::set<uint32_t> shown = WordsThePatternsShow(a);
    std::vector<const ExtendedWord*> retained;
    for (const ExtendedWord& w : a.extended.words)
    {
        const uint8_t visits = VisitSets(w);
        const bool elementsOnly = shown.count(w.address / 4) == 0;
        if (w.otherConfirmed)
        {
            Finding f = WordFinding(FINDING_DECODER, w);
            f.otherAddress = CARD_WINDOW_BASE + 4 * w.otherWord;
            d->findings.push_back(f);
        }
        else if ((visits & VISIT_REWRITE_ONLY) != 0)
            d->findings.push_back(WordFinding(FINDING_WRITE_DESTRUCTIVE, w));
        else if ((visits & VISIT_SECOND_ONLY) != 0)
            d->findings.push_back(WordFinding(FINDING_DECEPTIVE_READ, w));
        else if (elementsOnly && LooksRetained(w))
            retained.push_back(&w);
        else if (elementsOnly && __builtin_popcount(w.differenceOr) == 1)
            d->findings.push_back(WordFinding(FINDING_COUPLING, w));
        else if (Finding* f = PatternsFindingOf(d, w))
        {
            f->lines += w.count;
            f->patterns |= ElementSet(w);
        }
        else
            LeaveOver(left, w);
    }
    if (!retained.empty() || NotKeptMismatches(a.extended) != 0)
        AddRetention(a, retained, d, left);
}

// The streaming half of the reader: every message updates counters and the evidence tables;
// nothing of the output is kept beyond them. The mismatches of a pattern arrive in rising
// address order (the read sweep's), after its write failures (the write sweep's).
#include "kv7report/count/analysis.h"

#include "kv7report/read/failure_traces.h"
#include "kv7report/read/message_table.h"

#include <algorithm>
#include <cstring>

namespace
{

const TestPattern& CurrentPattern(const Analysis& a)
{
    return TEST_PATTERNS[a.pattern];
}

PassTally& CurrentPass(Analysis* a)
{
    const size_t index = std::min<size_t>(a->pass, PASS_DETAIL_LIMIT);
    a->passesTallied = std::max<uint64_t>(a->passesTallied, uint64_t(a->pass) + 1);
    if (a->passes.size() <= index)
        a->passes.resize(index + 1, PassTally());
    return a->passes[index];
}

PatternTally& CurrentTally(Analysis* a)
{
    return *a->tally;
}

void KeepSample(Analysis* a, const char* line, size_t length)
{
    if (a->input.samples.size() < SAMPLE_LINES)
        a->input.samples.emplace_back(line, std::min(length, SAMPLE_LENGTH));
}

// A message of the tool where the tool does not print it: counted with the unrecognised lines.
void OutOfPlace(Analysis* a, const char* line, size_t length)
{
    ++a->input.outOfPlace;
    ++a->input.unrecognised;
    KeepSample(a, line, length);
}

void KeepRunMessage(Analysis* a, const char* line, size_t length)
{
    const std::string text(line, std::min(length, SAMPLE_LENGTH));
    if (a->runMessages.size() < RUN_MESSAGE_LIMIT &&
        (a->runMessages.empty() || a->runMessages.back() != text))
        a->runMessages.push_back(text);
}

void SetReason(Analysis* a, NotTestedReason reason)
{
    if (a->reason == REASON_NONE)
        a->reason = reason;
}

// ---- the expected counts of a pattern, once its read sweep is over ----

// Merges overlapping ranges, cut to [0, end).
std::vector<OffsetRange> MergedRanges(std::vector<OffsetRange> ranges, uint32_t end)
{
    std::sort(ranges.begin(), ranges.end(),
              [](const OffsetRange& x, const OffsetRange& y) { return x.offset < y.offset; });
    std::vector<OffsetRange> merged;
    for (OffsetRange range : ranges)
    {
        range.end = std::min(range.end, end);
        if (range.offset >= range.end)
            continue;
        if (!merged.empty() && range.offset <= merged.back().end)
            merged.back().end = std::max(merged.back().end, range.end);
        else
            merged.push_back(range);
    }
    return merged;
}

// Adds, for every data bit and value, the units this pattern checked in which it wrote the
// other value: the window up to end, less what went unchecked or is explained otherwise.
void AddExpected(Analysis* a, uint32_t end)
{
    const TestPattern& pattern = CurrentPattern(*a);
    std::vector<OffsetRange> left = a->excluded;
    left.insert(left.end(), a->failedWrites.begin(), a->failedWrites.end());
    const std::vector<OffsetRange> ranges = MergedRanges(left, end);
    for (int bit = 0; bit < DATA_BITS; ++bit)
    {
        for (int value = 0; value < 2; ++value)
        {
            uint64_t count = CountWrittenBit(pattern, bit, !value, 0, end);
            for (const OffsetRange& range : ranges)
                count -= CountWrittenBit(pattern, bit, !value, range.offset, range.end);
            a->bits[bit][value].expected[a->pattern] += count;
        }
    }
}

// ---- blank and stale chunks ----

bool RangesMeet(const RangeFinding& range, uint32_t offset, uint32_t end)
{
    // Units the check did not report (they held what was expected) may lie between them.
    const uint32_t slack = 16;
    return offset <= range.end + slack && range.offset <= end + slack;
}

bool KindsAgree(RangeKind x, RangeKind y)
{
    return x == y || x == RANGE_EITHER || y == RANGE_EITHER;
}

void RecordRange(Analysis* a, RangeKind kind, uint32_t sources, uint32_t offset, uint32_t end,
                 uint64_t units)
{
    const PatternSet patternBit = PatternBit(a->pattern);
    for (RangeFinding& range : a->ranges)
    {
        if (!KindsAgree(range.kind, kind) || !RangesMeet(range, offset, end))
            continue;
        if (range.kind == RANGE_EITHER)
            range.kind = kind;
        range.offset = std::min(range.offset, offset);
        range.end = std::max(range.end, end);
        range.patterns |= patternBit;
        range.sources |= sources;
        range.mismatches += units;
        AddPass(&range.passes, a->pass + 1, &a->passRangeBudget);
        return;
    }
    if (a->ranges.size() >= RANGE_LIMIT)
    {
        ++a->rangesNotKept;
        a->rangeMismatchesNotKept += units;
        return;
    }
    a->ranges.push_back({kind, patternBit, sources, offset, end, units, PassSet()});
    AddPass(&a->ranges.back().passes, a->pass + 1, &a->passRangeBudget);
}

uint32_t UnitClass(const PatternView& view, uint32_t offset)
{
    return (offset % 16) >> view.unitShift;
}

// The patterns (bit q) that prepare each chunk, other than the current one, whose unit at this
// offset is the value read.
uint32_t ComputedSources(const PatternView& view, uint32_t offset, uint64_t value, uint64_t care)
{
    uint32_t sources = 0;
    for (uint32_t rest = view.computedSources; rest != 0; rest &= rest - 1)
    {
        const int q = __builtin_ctz(rest);
        if (((PatternUnit(TEST_PATTERNS[q], offset, view.unitSize) ^ value) & care) == 0)
            sources |= 1u << q;
    }
    return sources;
}

// Of StaleSources, those that the unit's class decides: the patterns that fill once, and
// nothing written.
uint32_t RepeatedSources(const PatternView& view, uint32_t offset, uint64_t value, uint64_t care)
{
    uint32_t sources = (value & care) == 0 ? SOURCE_NOTHING_WRITTEN : 0;
    const uint64_t* repeated = view.repeatedUnits[UnitClass(view, offset)];
    for (int i = 0; i < view.repeatedCount; ++i)
        sources |= ((repeated[i] ^ value) & care) == 0 ? view.repeatedSource[i] : 0;
    return sources;
}

// The patterns (bit q) whose data at this unit is the value read in the bits `care` holds;
// SOURCE_NOTHING_WRITTEN when it is what the card held before anything was written.
uint32_t StaleSources(const PatternView& view, uint32_t offset, uint64_t value, uint64_t care)
{
    return RepeatedSources(view, offset, value, care) | ComputedSources(view, offset, value, care);
}

// The bits of the unit at this offset that decide whether it holds the fill or stale data: all
// but the dead lines' (read through them, a chunk still shows what it holds).
uint64_t CareMask(const Analysis& a, uint32_t offset)
{
    return ~(a.deadBits >> (8 * (offset % 8))) & UnitMask(a.view.unitSize);
}

// The data bits that have read one value in nearly every unit the current pattern wrote the
// other way so far, worked out at the first mismatch of each DEAD_LINE_STEP bytes of its sweep
// (but not inside a run, which they decide): its dead lines.
void UpdateDeadBits(Analysis* a, uint32_t offset)
{
    const uint32_t step = offset / DEAD_LINE_STEP;
    if (step == a->deadBitsStep || a->run.active)
        return;
    a->deadBitsStep = step;
    const TestPattern& pattern = CurrentPattern(*a);
    uint64_t dead = 0;
    for (int bit = 0; bit < DATA_BITS; ++bit)
    {
        for (int value = 0; value < 2; ++value)
        {
            const uint64_t observed =
                a->bits[bit][value].observed[a->pattern] - a->observedAtTitle[bit][value];
            if (observed >= DATA_BIT_MIN_UNITS &&
                observed >= DATA_BIT_SHARE * CountWrittenBit(pattern, bit, !value, 0, offset))
                dead |= uint64_t(1) << bit;
        }
    }
    if (dead != a->deadBits)
    {
        for (MismatchMemo& memo : a->memo)
            memo.valid = false; // it knew another set of dead lines
    }
    a->deadBits = dead;
}

// What the current pattern wrote at this unit.
uint64_t ExpectedUnit(const Analysis& a, uint32_t offset)
{
    const PatternView& view = a.view;
    return view.repeated ? view.expected[UnitClass(view, offset)]
                         : ExpectedUnit(CurrentPattern(a), offset);
}

// The current pattern's view. The bus test's data is looked for in the units only once the log
// has shown its patterns: a run of the six reads as it always did, at its cost.
PatternView ViewOf(int pattern, bool busTest)
{
    PatternView view = {};
    const TestPattern& current = TEST_PATTERNS[pattern];
    view.unitSize = PatternUnitSize(current);
    view.unitShift = static_cast<uint32_t>(__builtin_ctz(view.unitSize));
    view.fill = FillUnit(current);
    view.mismatchHalves = PatternMismatchHalves(pattern);
    view.repeated = !PreparesEachChunk(current);
    for (uint32_t k = 0; k < UNIT_CLASSES && k * view.unitSize < 16; ++k)
        view.expected[k] = PatternUnit(current, k * view.unitSize, view.unitSize);
    for (uint32_t half = 0; half < 2; ++half)
        view.written[half] = PatternWord(current, 8 * half);
    for (int q = 0; q < PATTERNS; ++q)
    {
        const TestPattern& other = TEST_PATTERNS[q];
        if (q == pattern || (q >= TEST_PATTERN_COUNT && !busTest))
            continue;
        if (PreparesEachChunk(other))
        {
            view.computedSources |= 1u << q;
            continue;
        }
        for (uint32_t k = 0; k < UNIT_CLASSES && k * view.unitSize < 16; ++k)
            view.repeatedUnits[k][view.repeatedCount] =
                PatternUnit(other, k * view.unitSize, view.unitSize);
        view.repeatedSource[view.repeatedCount++] = 1u << q;
    }
    return view;
}

void PlainMismatch(Analysis* a, uint32_t offset, uint64_t value, uint64_t expected);

void CloseRun(Analysis* a)
{
    PendingRun& run = a->run;
    if (!run.active)
        return;
    run.active = false;
    if (run.units >= RUN_COMMIT_UNITS)
    {
        const RangeKind kind = run.fill && run.sources != 0 ? RANGE_EITHER
                               : run.fill                   ? RANGE_BLANK
                                                            : RANGE_STALE;
        RecordRange(a, kind, run.sources, run.start, run.end, run.units);
        if (a->excluded.size() < EXCLUDED_LIMIT)
            a->excluded.push_back({run.start, run.end, -1});
        return;
    }
    for (int i = 0; i < run.buffered; ++i)
        PlainMismatch(a, run.events[i].offset, run.events[i].value, run.events[i].expected);
}

void BufferRunEvent(PendingRun* run, uint32_t offset, uint64_t value, uint64_t expected)
{
    if (run->buffered < RUN_COMMIT_UNITS)
        run->events[run->buffered++] = {offset, value, expected};
}

// Mismatches that read the fill or stale data wait here until it is known whether they make up
// a chunk; a unit between them may be missing (it held what was expected anyway).
void TrackRun(Analysis* a, uint32_t offset, uint64_t value, uint64_t expected)
{
    const uint32_t size = a->view.unitSize;
    const uint64_t care = CareMask(*a, offset);
    // A unit the dead lines alone explain is theirs, in a chunk or not.
    if (((value ^ expected) & care) == 0)
    {
        CloseRun(a);
        PlainMismatch(a, offset, value, expected);
        return;
    }
    const bool fill = ((value ^ a->view.fill) & care) == 0;
    const uint32_t sources = StaleSources(a->view, offset, value, care);
    PendingRun& run = a->run;
    if (run.active && (offset == run.end || offset == run.end + size))
    {
        // A unit between is no mismatch: the chunk's fill or old data there is what this
        // pattern expects, or the run ends.
        bool gapFill = true;
        uint32_t gapSources = ~0u;
        if (offset != run.end)
        {
            const uint64_t between = ExpectedUnit(*a, run.end);
            const uint64_t gapCare = CareMask(*a, run.end);
            gapFill = ((between ^ a->view.fill) & gapCare) == 0;
            gapSources = StaleSources(a->view, run.end, between, gapCare);
        }
        const bool keepsFill = run.fill && fill && gapFill;
        const uint32_t keptSources = run.sources & sources & gapSources;
        if (keepsFill || keptSources != 0)
        {
            run.fill = keepsFill;
            run.sources = keptSources;
            run.end = offset + size;
            ++run.units;
            BufferRunEvent(&run, offset, value, expected);
            return;
        }
    }
    // A run that this unit does not continue is over: its units are a chunk or plain mismatches.
    CloseRun(a);
    if (fill || sources != 0)
    {
        run.active = true;
        run.fill = fill;
        run.sources = sources;
        run.start = offset;
        run.end = offset + size;
        run.units = 1;
        run.buffered = 0;
        BufferRunEvent(&run, offset, value, expected);
        return;
    }
    PlainMismatch(a, offset, value, expected);
}

// ---- the kinds of mismatch ----

uint64_t Mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    return x;
}

bool SameKind(const Signature& s, const SignatureKey& key)
{
    return s.pattern == key.pattern && s.position == key.position &&
           s.signatureClass == key.signatureClass && s.aliasBit == key.aliasBit &&
           s.difference == key.difference && s.readBits == key.readBits;
}

// The table's entry of this kind, made on first sight; null once the table is full.
[[gnu::noinline]] Signature* FindSignatureInTable(Analysis* a, const SignatureKey& key)
{
    int& last = a->lastSignature[key.position];
    const uint64_t hash = Mix(key.difference ^ Mix(key.readBits) ^
                              (uint64_t(key.pattern) << 8 | uint64_t(key.position) << 16 |
                               uint64_t(key.signatureClass) << 24 | uint64_t(key.aliasBit) << 32));
    for (uint32_t probe = 0; probe < SIGNATURE_SLOTS; ++probe)
    {
        int16_t& slot = a->signatureSlots[(hash + probe) % SIGNATURE_SLOTS];
        if (slot >= 0 && SameKind(a->signatures[slot], key))
        {
            last = slot;
            return &a->signatures[slot];
        }
        if (slot < 0)
        {
            if (a->signatures.size() >= SIGNATURE_LIMIT)
                return nullptr;
            slot = static_cast<int16_t>(a->signatures.size());
            Signature fresh = {};
            fresh.pattern = key.pattern;
            fresh.position = key.position;
            fresh.signatureClass = key.signatureClass;
            fresh.aliasBit = key.aliasBit;
            fresh.difference = key.difference;
            fresh.readBits = key.readBits;
            a->signatures.push_back(fresh);
            last = slot;
            return &a->signatures.back();
        }
    }
    return nullptr;
}

// FindSignatureInTable, the kind found last at the same place in the 8-byte word asked first: a
// dead data line prints hundreds of millions of lines of a kind or two (one per unit of the word).
inline Signature* FindSignature(Analysis* a, const SignatureKey& key)
{
    const int last = a->lastSignature[key.position];
    if (last >= 0 && SameKind(a->signatures[last], key))
        return &a->signatures[last];
    return FindSignatureInTable(a, key);
}

// Byte i of a word read from the word's byte at i | 2^bit: the cells of the two offsets that
// window-offset bit `bit` (0 or 1) should tell apart are one.
uint64_t ByteAliasWord(uint64_t expected, int bit)
{
    uint64_t word = 0;
    for (int i = 0; i < 4; ++i)
        word |= ((expected >> (8 * (i | (1 << bit)))) & 0xFF) << (8 * i);
    return word;
}

// A numbered pattern whose unit numbers its whole offset (pattern 2's words): a number read is
// that of the unit whose cell the read reached.
void ClassifyNumber(const TestPattern& pattern, uint32_t offset, uint64_t value, uint64_t expected,
                    SignatureKey* key)
{
    const uint32_t reached = pattern.offsetOfNumber(value);
    const uint32_t own = pattern.offsetOfNumber(expected);
    if (reached != NO_NUMBERED_OFFSET && own != NO_NUMBERED_OFFSET)
    {
        const uint32_t apart = reached ^ own;
        const int low = __builtin_ctz(apart);
        const uint32_t high = WINDOW_OFFSET_MASK & ~((1u << low) - 1);
        if ((offset & apart) == 0 && (reached & high) == high)
        {
            const bool oneBit = (apart & (apart - 1)) == 0;
            key->signatureClass = oneBit ? SIGNATURE_TOP_SET : SIGNATURE_TOP_WRAP;
            if (!oneBit)
            {
                key->aliasBit = static_cast<uint8_t>(low);
                key->difference = 0;
                key->readBits = 0;
            }
            return;
        }
    }
    const uint64_t difference = value ^ expected;
    if ((difference & (difference - 1)) == 0)
        return; // a single bit is no byte alias
    for (int bit = 0; bit < 2; ++bit)
    {
        if (value == ByteAliasWord(expected, bit))
        {
            key->signatureClass = SIGNATURE_BYTE_ALIAS;
            key->aliasBit = static_cast<uint8_t>(bit);
            key->difference = 0;
            key->readBits = 0;
            return;
        }
    }
}

// The kind of this mismatch of the current pattern.
[[gnu::always_inline]] inline SignatureKey KeyOf(const Analysis& a, uint32_t offset, uint64_t value,
                                                 uint64_t expected)
{
    SignatureKey key;
    key.difference = value ^ expected;
    key.readBits = value & key.difference;
    key.pattern = static_cast<uint8_t>(a.pattern);
    key.position = static_cast<uint8_t>(offset % 8);
    key.signatureClass = SIGNATURE_PLAIN;
    key.aliasBit = 0;
    const TestPattern& pattern = CurrentPattern(a);
    if (pattern.offsetOfNumber == nullptr)
        return key; // in registers: no call sees it
    SignatureKey numbered = key;
    ClassifyNumber(pattern, offset, value, expected, &numbered);
    return numbered;
}

// The 8 MiB region of a window offset, marked among the regions' bits.
void MarkRegion(uint64_t* regions, uint32_t offset)
{
    const uint32_t region = offset >> REGION_SHIFT;
    regions[region / 64] |= uint64_t(1) << (region % 64);
}

// One more unit in which the data bit read wrong: where, and what its 8-byte word held.
void AddEvidence(BitEvidence* evidence, int pattern, uint32_t offset, uint64_t written)
{
    ++evidence->observed[pattern];
    MarkRegion(evidence->regions, offset);
    evidence->writtenAnd &= written;
    evidence->writtenOr |= written;
}

// The address in the signature's spread: its sweep, its step.
void AddSpread(Signature* s, uint32_t address)
{
    if (s->mostAddresses == 0)
        s->firstAddress = s->lastAddress = address;
    s->firstAddress = std::min(s->firstAddress, address);
    s->lastAddress = std::max(s->lastAddress, address);
    if (s->sweepAddresses != 0 && address <= s->previousAddress)
    {
        s->laterSweep = true; // the next pass, or another run
        s->sweepAddresses = 0;
    }
    if (s->sweepAddresses != 0 && !s->laterSweep)
    {
        const uint32_t step = address - s->previousAddress;
        s->irregular = s->irregular || (s->step != 0 && step != s->step);
        s->step = step;
    }
    s->previousAddress = address;
    s->mostAddresses = std::max(s->mostAddresses, ++s->sweepAddresses);
}

// The address in the signature's table of addresses, until it holds too many: its place there,
// or -1.
int AddToAddresses(Signature* s, uint32_t address)
{
    if (s->manyAddresses)
        return -1;
    for (uint32_t i = 0; i < s->addressCount; ++i)
    {
        if (s->addresses[i] == address)
        {
            ++s->addressHits[i];
            return static_cast<int>(i);
        }
    }
    if (s->addressCount == SIGNATURE_ADDRESSES)
    {
        s->manyAddresses = true;
        return -1;
    }
    s->addresses[s->addressCount] = address;
    s->addressHits[s->addressCount] = 1;
    return static_cast<int>(s->addressCount++);
}

int AddAddress(Signature* s, uint32_t address)
{
    AddSpread(s, address);
    return AddToAddresses(s, address);
}

// The pass set numbered `*number`, made on first use.
PassSet& PassSetOf(Analysis* a, uint32_t* number)
{
    if (*number == 0)
    {
        a->passSets.emplace_back();
        *number = static_cast<uint32_t>(a->passSets.size());
    }
    return a->passSets[*number - 1];
}

// The current pass among the passes of the signature, and of its listed address (slot, or -1).
[[gnu::noinline]] void AddSignaturePass(Analysis* a, Signature* s, int slot)
{
    const uint32_t pass = a->pass + 1;
    if (slot >= 0)
        AddPass(&PassSetOf(a, &s->addressPassSets[slot]), pass, &a->passRangeBudget);
    if (s->lastPass != pass)
        AddPass(&PassSetOf(a, &s->passSet), pass, &a->passRangeBudget);
    s->lastPass = pass;
}

// A mismatch's pass: a compare with the last pass seen where the kind lists no addresses (a dead
// line's hundreds of millions of lines).
inline void NotePass(Analysis* a, Signature* s, int slot)
{
    if (slot >= 0 || s->lastPass != a->pass + 1)
        AddSignaturePass(a, s, slot);
}

// The memo of this place of the 16-byte group: a mismatch of a repeated pattern that no pattern
// filling once could have left (so that, but for the chunk-preparing patterns, it never opens a
// run of old data) and that has a kind of its own.
void Remember(Analysis* a, uint32_t offset, uint64_t value, uint64_t expected, const Signature* s)
{
    const PatternView& view = a->view;
    const uint64_t care = CareMask(*a, offset);
    if (!view.repeated || s == &a->otherSignatures || ((value ^ view.fill) & care) == 0 ||
        RepeatedSources(view, offset, value, care) != 0)
        return;
    a->memo[offset % 16] = {true, value, expected, static_cast<int>(s - a->signatures.data())};
}

// A mismatch that is neither in a failed write nor in a blank or stale chunk: its bits, and its
// kind.
void PlainMismatch(Analysis* a, uint32_t offset, uint64_t value, uint64_t expected)
{
    const TestPattern& pattern = CurrentPattern(*a);
    const uint32_t position = offset % 8;
    const uint64_t difference = value ^ expected;
    const uint64_t written =
        a->view.repeated ? a->view.written[(offset / 8) % 2] : PatternWord(pattern, offset & ~7u);
    for (uint64_t rest = difference; rest != 0; rest &= rest - 1)
    {
        const int i = __builtin_ctzll(rest);
        AddEvidence(&a->bits[8 * position + i][(value >> i) & 1], a->pattern, offset, written);
    }

    Signature* s = FindSignature(a, KeyOf(*a, offset, value, expected));
    if (s == nullptr)
    {
        s = &a->otherSignatures;
        a->otherPatterns |= PatternBit(a->pattern);
        for (uint64_t rest = difference; rest != 0; rest &= rest - 1)
        {
            const int i = __builtin_ctzll(rest);
            ++a->otherBits[8 * position + i][(value >> i) & 1];
        }
    }
    const uint32_t address = offset | CARD_WINDOW_BASE;
    if (s->count++ == 0)
    {
        s->pattern = static_cast<uint8_t>(a->pattern); // the kinds past the table's: its own
        s->sampleAddress = address;
        s->sampleValue = value;
        s->sampleExpected = expected;
    }
    s->differenceOr |= difference;
    NotePass(a, s, AddAddress(s, address));
    Remember(a, offset, value, expected, s);
}

// A mismatch the memo holds, at another address: what PlainMismatch would do, with the bits, the
// word written and the kind already known.
void RepeatMismatch(Analysis* a, const MismatchMemo& memo, uint32_t offset)
{
    const uint32_t position = offset % 8;
    const uint64_t difference = memo.value ^ memo.expected;
    for (uint64_t rest = difference; rest != 0; rest &= rest - 1)
    {
        const int i = __builtin_ctzll(rest);
        BitEvidence& evidence = a->bits[8 * position + i][(memo.value >> i) & 1];
        ++evidence.observed[a->pattern];
        MarkRegion(evidence.regions, offset);
    }
    Signature* s = &a->signatures[memo.signature];
    ++s->count;
    NotePass(a, s, AddAddress(s, offset | CARD_WINDOW_BASE));
}

// The memo's mismatch, when this one repeats it: the same value and expected value at the same
// place of the 16-byte group, no run of old data open, none of the chunk-preparing patterns'
// data at this address.
const MismatchMemo* MemoFor(const Analysis& a, uint32_t offset, uint64_t value, uint64_t expected)
{
    const MismatchMemo& memo = a.memo[offset % 16];
    if (!memo.valid || memo.value != value || memo.expected != expected || a.run.active)
        return nullptr;
    return ComputedSources(a.view, offset, value, CareMask(a, offset)) == 0 ? &memo : nullptr;
}

// ---- the messages ----

// A mismatch line's values by name, in the order its message prints them: the card address, the
// value read, and the value expected where the message prints one.
struct MismatchValues
{
    uint64_t address;
    uint64_t value;
    bool printsExpected;
    uint64_t expected;
};

MismatchValues MismatchOf(const MessageMatch& match)
{
    const bool printsExpected = match.valueCount > 2;
    return {match.values[0], match.values[1], printsExpected,
            printsExpected ? match.values[2] : 0};
}

// A transfer failure's values by name: the card address, and the length where printed (else 0).
void TransferOf(const MessageMatch& match, uint64_t* address, uint64_t* length)
{
    *address = match.values[0];
    *length = match.valueCount > 1 ? match.values[1] : 0;
}

// The current pattern's read sweep is over, or as far as it goes.
void EndPattern(Analysis* a, bool complete)
{
    if (a->pattern >= 0)
    {
        a->tally->ended = complete;
        if (complete)
            AddPass(&a->patternPasses[a->pattern], a->pass + 1, &a->passRangeBudget);
        CloseRun(a);
        AddExpected(a, complete ? CARD_WINDOW_SIZE : a->coveredEnd);
        a->failedWrites.clear();
        a->failedWriteCursor = 0;
        a->excluded.clear();
        a->coveredEnd = 0;
    }
}

// The current pattern or element, numbered as the tool numbers them less one; -1 before the
// first title of a pass.
int CurrentIndex(const Analysis& a)
{
    return a.element >= 0 ? PATTERNS + a.element : a.pattern;
}

// The current element of the extended test is over, or as far as it goes.
void EndElement(Analysis* a, bool complete)
{
    if (a->element >= 0)
        a->elementTally->ended = complete;
    a->element = -1;
}

void OnTitle(Analysis* a, int pattern)
{
    const int previous = CurrentIndex(*a);
    EndPattern(a, true); // a title follows only a finished pattern
    EndElement(a, true);
    if (previous >= 0 && pattern <= previous)
    {
        // A pass begun again without a loop line: another run in the same log.
        ++a->titlesOutOfOrder;
        ++a->pass;
        a->lastPatternReached = false;
    }
    if (pattern < 0)
        return;
    a->pattern = pattern;
    a->testStarted = true;
    if (pattern >= TEST_PATTERN_COUNT)
        a->busTest = true;
    a->view = ViewOf(pattern, a->busTest);
    for (MismatchMemo& memo : a->memo)
        memo.valid = false;
    a->deadBits = 0;
    a->deadBitsStep = ~0u;
    for (int bit = 0; bit < DATA_BITS; ++bit)
    {
        for (int value = 0; value < 2; ++value)
            a->observedAtTitle[bit][value] = a->bits[bit][value].observed[pattern];
    }
    a->tally = &CurrentPass(a).patterns[pattern];
    a->tally->reached = true;
    // The six patterns end a pass, unless the bus test's two follow them.
    a->lastPatternReached = pattern == TEST_PATTERN_COUNT - 1 || pattern == PATTERNS - 1;
}

// An element's title: the patterns' state set aside, its evidence counted apart
// (OnElementMismatch).
void OnElementTitle(Analysis* a, int element)
{
    const int previous = CurrentIndex(*a);
    EndPattern(a, true);
    EndElement(a, true);
    if (previous >= PATTERNS + element)
    {
        ++a->titlesOutOfOrder; // another run in the same log
        ++a->pass;
    }
    a->pattern = -1;
    a->element = element;
    a->testStarted = true;
    a->extendedTest = true;
    a->seedKnown = false;
    a->elementTally = &CurrentPass(a).patterns[PATTERNS + element];
    a->elementTally->reached = true;
    a->lastPatternReached = element == EXTENDED_ELEMENTS - 1;
}

void OnSeedLine(Analysis* a, const MessageMatch& match, const char* line, size_t length)
{
    if (a->element < 0 || a->seedKnown)
    {
        OutOfPlace(a, line, length);
        return;
    }
    a->seed = static_cast<uint32_t>(match.values[0]);
    a->seedKnown = true;
}

void OnLoopLine(Analysis* a, uint64_t number, uint64_t errorCount)
{
    EndPattern(a, true);
    EndElement(a, true);
    a->pattern = -1;
    a->lastPatternReached = false;
    if (number != uint64_t(a->lastLoopNumber) + 1)
        ++a->loopNumberGaps;
    ++a->loopLines;
    a->lastLoopNumber = static_cast<uint32_t>(number);
    a->lastErrorCount = errorCount;
    a->largestErrorCount = std::max(a->largestErrorCount, errorCount);
    if (errorCount != a->mismatches)
    {
        ++a->loopDifferences;
        if (a->loopDifferenceList.size() < LOOP_DIFFERENCE_LIMIT)
            a->loopDifferenceList.push_back({a->lastLoopNumber, errorCount, a->mismatches});
    }
    a->pass = a->lastLoopNumber;
}

int64_t RecordFailure(Analysis* a, int pattern, bool write, uint32_t address, uint32_t length)
{
    for (size_t i = a->failures.size(); i-- > 0;)
    {
        TransferFailure& f = a->failures[i];
        if (f.write == write && f.pattern == pattern && f.address == address &&
            f.length == length)
        {
            ++f.count;
            AddPass(&f.passes, a->pass + 1, &a->passRangeBudget);
            return static_cast<int64_t>(i);
        }
    }
    if (a->failures.size() >= TRANSFER_FAILURE_LIMIT)
    {
        ++a->failuresNotKept;
        return -1;
    }
    a->failures.push_back(
        {write, static_cast<uint8_t>(pattern), address, length, 1, 0, PassSet()});
    AddPass(&a->failures.back().passes, a->pass + 1, &a->passRangeBudget);
    return static_cast<int64_t>(a->failures.size() - 1);
}

// The window offsets [offset, offset + length) of a chunk at this card address.
bool ChunkRange(uint64_t address, uint64_t length, OffsetRange* range)
{
    if (address < CARD_WINDOW_BASE || address >= CARD_WINDOW_END)
        return false;
    const uint64_t offset = address - CARD_WINDOW_BASE;
    range->offset = static_cast<uint32_t>(offset);
    range->end = static_cast<uint32_t>(std::min<uint64_t>(offset + length, CARD_WINDOW_SIZE));
    range->failure = -1;
    return true;
}

// An element's failed transfer: counted and kept as the patterns' are; its chunk's mismatches
// stay with the element's words.
void OnElementTransferFailure(Analysis* a, bool write, const MessageMatch& match)
{
    uint64_t address = 0;
    uint64_t size = 0;
    TransferOf(match, &address, &size);
    ++(write ? a->writeFailures : a->readFailures);
    ++(write ? a->elementTally->writeFailures : a->elementTally->readFailures);
    RecordFailure(a, PATTERNS + a->element, write, static_cast<uint32_t>(address),
                  static_cast<uint32_t>(size));
}

void OnTransferFailure(Analysis* a, bool write, const MessageMatch& match, const char* line,
                       size_t length)
{
    if (a->element >= 0)
    {
        OnElementTransferFailure(a, write, match);
        return;
    }
    if (a->pattern < 0)
    {
        // Still a failure the tool reported.
        ++(write ? a->writeFailures : a->readFailures);
        OutOfPlace(a, line, length);
        return;
    }
    uint64_t address = 0;
    uint64_t size = 0;
    TransferOf(match, &address, &size);
    a->chunkLength = std::max(a->chunkLength, static_cast<uint32_t>(size));
    PatternTally& tally = CurrentTally(a);
    const int64_t failure =
        RecordFailure(a, a->pattern, write, static_cast<uint32_t>(address),
                      static_cast<uint32_t>(size));
    OffsetRange range;
    if (write)
    {
        ++a->writeFailures;
        ++tally.writeFailures;
        if (ChunkRange(address, size, &range) && a->failedWrites.size() < EXCLUDED_LIMIT)
        {
            range.failure = failure;
            a->failedWrites.push_back(range);
        }
        return;
    }
    ++a->readFailures;
    ++tally.readFailures;
    // The numbered patterns print no length: their chunks are as long as the others'.
    if (ChunkRange(address, size != 0 ? size : a->chunkLength, &range))
    {
        a->coveredEnd = std::max(a->coveredEnd, range.end);
        if (a->excluded.size() < EXCLUDED_LIMIT)
            a->excluded.push_back(range);
    }
}

// A mismatch line that does not fit the current pattern's units: the tool printed it all the
// same, so it counts. A chunk that is no multiple of the unit (a buffer of odd size) starts its
// units at an odd address. Its bits go with the kinds past the table's size, each byte's with the
// data bits it was read on.
void UnplacedMismatch(Analysis* a, const MessageMatch& match, const char* line, size_t length)
{
    ++a->mismatches;
    ++a->unplacedMismatches;
    OutOfPlace(a, line, length);
    const MismatchValues m = MismatchOf(match);
    const uint64_t address = m.address;
    if (a->pattern < 0 || address < CARD_WINDOW_BASE || address >= CARD_WINDOW_END)
        return;
    PatternTally& tally = CurrentTally(a);
    if (tally.mismatches++ == 0)
        tally.firstAddress = static_cast<uint32_t>(address);
    tally.lastAddress = static_cast<uint32_t>(address);
    const uint32_t offset = static_cast<uint32_t>(address - CARD_WINDOW_BASE);
    // The value expected: the message's own, or the one its text names for this pattern.
    const uint64_t mask = UnitMask(a->view.unitSize);
    const uint64_t value = m.value & mask;
    const uint8_t halves = a->view.mismatchHalves[match.message];
    if (!m.printsExpected && halves == 0)
        return; // a message this pattern never prints
    // A message without the value expected serves one half of the 16-byte group: the unit of
    // the even 8-byte words or of the odd ones.
    const uint64_t expected = m.printsExpected
                                  ? m.expected & mask
                                  : ExpectedUnit(CurrentPattern(*a), (halves & 1) != 0 ? 0 : 8);
    Signature& other = a->otherSignatures;
    ++a->unplacedInOther;
    if (other.count++ == 0)
    {
        other.pattern = static_cast<uint8_t>(a->pattern);
        other.sampleAddress = static_cast<uint32_t>(address);
        other.sampleValue = m.value;
        other.sampleExpected = expected;
    }
    a->otherPatterns |= PatternBit(a->pattern);
    for (uint64_t rest = value ^ expected; rest != 0; rest &= rest - 1)
    {
        const int i = __builtin_ctzll(rest);
        const uint32_t byteOffset = offset + static_cast<uint32_t>(i / 8);
        ++a->otherBits[8 * (byteOffset % 8) + i % 8][(value >> i) & 1];
    }
}

// A mismatch of an element of the extended test: one of its messages, a 4-byte word of the
// window on the element's seed, else unplaced.
[[gnu::noinline]] void OnElementMismatch(Analysis* a, const MessageMatch& match, const char* line,
                                         size_t length)
{
    const int read = ExtendedReadOf(match.message);
    const MismatchValues m = MismatchOf(match);
    if (read < 0 || !a->seedKnown || !m.printsExpected || m.address < CARD_WINDOW_BASE ||
        m.address >= CARD_WINDOW_END || (m.address & 3) != 0 || m.value > UINT32_MAX ||
        m.expected > UINT32_MAX || m.value == m.expected)
    {
        UnplacedMismatch(a, match, line, length);
        return;
    }
    ++a->mismatches;
    PatternTally& tally = *a->elementTally;
    if (tally.mismatches++ == 0)
        tally.firstAddress = static_cast<uint32_t>(m.address);
    tally.lastAddress = static_cast<uint32_t>(m.address);
    AddExtendedMismatch(&a->extended, a->element, read, static_cast<uint32_t>(m.address),
                        static_cast<uint32_t>(m.value), static_cast<uint32_t>(m.expected),
                        a->seed);
}

// The one way a mismatch line is counted: placed in the current pattern's units, then explained
// by a failed write, a blank or stale chunk, or counted as a kind of its own. (Inside the
// extended test's elements there is no current pattern: they count their own.)
void OnMismatch(Analysis* a, const MessageMatch& match, const char* line, size_t length)
{
    if (a->pattern < 0)
    {
        if (a->element >= 0)
            OnElementMismatch(a, match, line, length);
        else
            UnplacedMismatch(a, match, line, length);
        return;
    }
    const PatternView& view = a->view;
    const uint32_t size = view.unitSize;
    const MismatchValues m = MismatchOf(match);
    const uint64_t address = m.address;
    const uint64_t value = m.value;
    const uint32_t offset = static_cast<uint32_t>(address - CARD_WINDOW_BASE);
    // The message must be the one this pattern prints for a unit at this address.
    if (address < CARD_WINDOW_BASE || address >= CARD_WINDOW_END || (offset & (size - 1)) != 0 ||
        (view.mismatchHalves[match.message] & (1u << ((offset % 16) / 8))) == 0)
    {
        UnplacedMismatch(a, match, line, length);
        return;
    }
    const uint64_t expected = m.printsExpected ? m.expected : ExpectedUnit(*a, offset);
    if (value == expected || value > UnitMask(size) || expected > UnitMask(size))
    {
        UnplacedMismatch(a, match, line, length);
        return;
    }
    ++a->mismatches;
    PatternTally& tally = CurrentTally(a);
    if (tally.mismatches++ == 0)
        tally.firstAddress = static_cast<uint32_t>(address);
    tally.lastAddress = static_cast<uint32_t>(address);
    a->coveredEnd = std::max(a->coveredEnd, offset + size);

    // A chunk whose write failed still holds the card's old data: the failure explains it.
    while (a->failedWriteCursor < a->failedWrites.size() &&
           a->failedWrites[a->failedWriteCursor].end <= offset)
        ++a->failedWriteCursor;
    if (a->failedWriteCursor < a->failedWrites.size() &&
        a->failedWrites[a->failedWriteCursor].offset <= offset)
    {
        const int64_t failure = a->failedWrites[a->failedWriteCursor].failure;
        if (failure >= 0)
            ++a->failures[failure].staleMismatches;
        else
            ++a->staleMismatchesNotKept;
        return;
    }
    UpdateDeadBits(a, offset);
    if (const MismatchMemo* memo = MemoFor(*a, offset, value, expected))
        RepeatMismatch(a, *memo, offset);
    else
        TrackRun(a, offset, value, expected);
}

} // namespace

void InitAnalysis(Analysis* a)
{
    *a = Analysis{};
    a->end = END_UNKNOWN;
    a->pattern = -1;
    a->element = -1;
    InitExtendedEvidence(&a->extended);
    for (auto& bit : a->bits)
    {
        for (BitEvidence& evidence : bit)
            evidence.writtenAnd = ~uint64_t(0);
    }
    a->signatureSlots.assign(SIGNATURE_SLOTS, -1);
    a->passRangeBudget = PASS_RANGE_BUDGET;
    for (int& last : a->lastSignature)
        last = -1;
    InitCleanRunProof(&a->proof);
}

namespace
{

// Every message but the mismatches, which AnalyseMessage takes first: out of its line, so that a
// mismatch pays for none of the others' state.
[[gnu::noinline]] void AnalyseAnyMessage(Analysis* a, const MessageMatch& match, const char* line,
                                         size_t length)
{
    const ToolMessage& message = TOOL_MESSAGES[match.message];
    switch (message.kind)
    {
    case MESSAGE_MISMATCH:
        OnMismatch(a, match, line, length);
        break;
    case MESSAGE_BANNER:
        if (match.fragment == 0)
        {
            a->banner = true;
            a->release[0] = static_cast<uint32_t>(match.values[0]);
            a->release[1] = static_cast<uint32_t>(match.values[1]);
        }
        break;
    case MESSAGE_HELP:
        if (match.fragment == 0)
            SetReason(a, REASON_HELP);
        break;
    case MESSAGE_ARGUMENT_ERROR:
        SetReason(a, REASON_ARGUMENT_ERROR);
        KeepRunMessage(a, line, length);
        break;
    case MESSAGE_PAUSE_PROMPT:
        a->pausePrompt = true;
        break;
    case MESSAGE_OUTPUT_LOST:
        a->outputLost = true;
        KeepRunMessage(a, line, length);
        break;
    case MESSAGE_LIBRARY:
        SetReason(a, REASON_LIBRARY);
        KeepRunMessage(a, line, length);
        break;
    case MESSAGE_SECOND_CARD:
        SetReason(a, REASON_SECOND_CARD);
        KeepRunMessage(a, line, length);
        break;
    case MESSAGE_CANNOT_OPEN:
        SetReason(a, REASON_CANNOT_OPEN);
        KeepRunMessage(a, line, length);
        break;
    case MESSAGE_CLOSE_CONNECTIONS:
        KeepRunMessage(a, line, length);
        break;
    case MESSAGE_NO_RESOURCES:
        SetReason(a, REASON_NO_RESOURCES);
        KeepRunMessage(a, line, length);
        break;
    case MESSAGE_NO_DMA_BUFFER:
        SetReason(a, REASON_NO_DMA_BUFFER);
        KeepRunMessage(a, line, length);
        break;
    case MESSAGE_TITLE:
        if (IsSeedLine(match.message))
            OnSeedLine(a, match, line, length);
        else if (TitledElement(match.message) >= 0)
            OnElementTitle(a, TitledElement(match.message));
        else
            OnTitle(a, TitledPattern(match.message));
        break;
    case MESSAGE_WRITE_FAILURE:
        OnTransferFailure(a, true, match, line, length);
        break;
    case MESSAGE_READ_FAILURE:
        OnTransferFailure(a, false, match, line, length);
        break;
    case MESSAGE_LOOP_LINE:
        OnLoopLine(a, match.values[0], match.values[1]);
        break;
    case MESSAGE_ARGUMENT:
    case MESSAGE_RUN_END:
        break; // never recognised by itself
    }
}

} // namespace

void AnalyseMessage(Analysis* a, const MessageMatch& match, const char* line, size_t length)
{
    // A dead card prints hundreds of millions of mismatch lines and little else.
    if (TOOL_MESSAGES[match.message].kind == MESSAGE_MISMATCH)
        OnMismatch(a, match, line, length);
    else
        AnalyseAnyMessage(a, match, line, length);
}

void AnalyseUnrecognised(Analysis* a, const char* line, size_t length)
{
    ++a->input.unrecognised;
    a->input.logCut |= length == sizeof LOG_CUT_LINE - 1 && memcmp(line, LOG_CUT_LINE, length) == 0;
    KeepSample(a, line, length);
    a->input.damagedFailures += CountLineTraces(&a->damagedLines, a->input.lines, line, length);
}

void AnalyseCutMessage(Analysis* a, const char* line, size_t length)
{
    a->input.cutInMessage = true;
    // A mismatch line cut after its address still shows one.
    a->input.damagedFailures += CountLineTraces(&a->damagedLines, a->input.lines, line, length);
}

void FinishAnalysis(Analysis* a, RunEnd end)
{
    a->end = end;
    FinishCleanRunProof(&a->proof);
    // A single pass that reached its last pattern counts as finished unless the output shows it
    // was cut; a loop never finishes by itself.
    const bool complete = end == END_FINISHED || a->pausePrompt || a->proof.ended ||
                          (end == END_UNKNOWN && !a->input.cutInMessage && a->loopLines == 0 &&
                           a->lastPatternReached);
    EndPattern(a, complete);
    EndElement(a, complete);
}

const PassSet& SignaturePasses(const Analysis& a, const Signature& s)
{
    static const PassSet none;
    return s.passSet != 0 ? a.passSets[s.passSet - 1] : none;
}

const PassSet& AddressPasses(const Analysis& a, const Signature& s, uint32_t k)
{
    static const PassSet none;
    const uint32_t number = k < SIGNATURE_ADDRESSES ? s.addressPassSets[k] : 0;
    return number != 0 ? a.passSets[number - 1] : none;
}

uint32_t PassesCompleted(const Analysis& a)
{
    if (a.loopLines > 0)
        return a.lastLoopNumber;
    if (a.proof.ended && a.end != END_CUT)
        return 1;
    // A cut inside a message shows that the last sweep did not finish.
    return a.lastPatternReached && (a.end == END_UNKNOWN || a.end == END_FINISHED) &&
                   !a.input.cutInMessage
               ? 1
               : 0;
}

// ---- the analysis as the scanner's output ----

namespace
{

void ToAnalysisMessage(void* target, const MessageMatch& match, const char* line, size_t length)
{
    AnalyseMessage(static_cast<Analysis*>(target), match, line, length);
}

void ToAnalysisUnrecognised(void* target, const char* line, size_t length)
{
    AnalyseUnrecognised(static_cast<Analysis*>(target), line, length);
}

void ToAnalysisCut(void* target, const char* line, size_t length)
{
    AnalyseCutMessage(static_cast<Analysis*>(target), line, length);
}

} // namespace

ScanOutput AnalysisOutput(Analysis* analysis)
{
    return ScanOutput{analysis,      ToAnalysisMessage, ToAnalysisUnrecognised, ToAnalysisCut,
                      &analysis->input, &analysis->proof};
}

void ScanLogBytes(LogScanner* scanner, const char* data, size_t length, Analysis* analysis)
{
    ScanLogBytes(scanner, data, length, AnalysisOutput(analysis));
}

void ReadLogBytes(LogScanner* scanner, const char* data, size_t length, Analysis* analysis)
{
    ReadLogBytes(scanner, data, length, AnalysisOutput(analysis));
}

void EndLogInput(LogScanner* scanner, Analysis* analysis)
{
    EndLogInput(scanner, AnalysisOutput(analysis));
}

void FinishLogScan(LogScanner* scanner, Analysis* analysis)
{
    FinishLogScan(scanner, AnalysisOutput(analysis));
}

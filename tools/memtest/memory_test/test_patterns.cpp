// The layouts' fills, chunk preparations and chunk checks, which the rows of the pattern table
// name (pattern_layouts.h).
//
// Checks compare a block at a time and look at single units only inside a block that differs,
// so that a clean chunk costs little more than reading it. The block loops are block_scan.h's,
// the preparations' stores too. The blocks after a differing one that read as it does (for
// pattern 2 its words plus their distance, for patterns 7 and 8 a period of the walking bit at a
// time) print as copies of its messages: a dead data line or a short between lines makes every
// block of a chunk read alike, whatever messages its units take.
//
// A buffer whose size is not a multiple of 16 (the library may report one) gives chunks that end
// in a partial unit: the bytes after the chunk's last whole unit. Those bytes are written and
// checked too, so that no byte of card memory goes untested: they hold the leading bytes of the
// unit the pattern would put there (for pattern 2 the next word number, for patterns 7 and 8 the
// next 8-byte unit's value, which no whole unit of this chunk takes), and a partial unit that
// differs is reported like a whole one, its missing bytes shown as expected. Nothing is written
// or read past the chunk or the buffer.
//
// The running counters of patterns 2, 7 and 8 count the whole units of the sweep's chunks before
// the current one: a word number, or the index k of an 8-byte unit, is the number of whole units
// that precede it. With chunks of whole units (every buffer the tool asks for) k is the unit's
// window offset divided by 8.
#include "memtest/memory_test/pattern_layouts.h"

#include "memtest/console_messages.h"
#include "memtest/driver/console_output.h"
#include "memtest/memory_test/block_scan.h"

#include <cstdio>
#include <cstring>
#include <emmintrin.h>

namespace
{

const uint32_t GROUP_SIZE = 16;
const uint32_t BLOCK_SIZE = SCAN_BLOCK_SIZE;
const uint32_t WORDS_PER_BLOCK = BLOCK_SIZE / 4;
static_assert(BLOCK_SIZE <= CONSOLE_BLOCK_LINES, "a block of byte units holds a line per byte");

// Bytes k & 0xFF: every 256-byte slice of it starting at phase p holds p, p+1, ... (mod 256).
struct ByteRamp
{
    uint8_t bytes[2 * 256];
    constexpr ByteRamp() : bytes()
    {
        for (uint32_t k = 0; k < sizeof bytes; ++k)
            bytes[k] = static_cast<uint8_t>(k);
    }
};
constexpr ByteRamp BYTE_RAMP;

// The walking bit comes round again after this many bytes: a multiple of the block size that
// divides the ramp's piece, and a power of two for the block scan.
const uint32_t WALKING_PERIOD = 8 * WALKING_PERIOD_UNITS;

// Units background ^ (1 << (k % 64)), little-endian: every slice of it that starts at unit j
// holds the walking values from phase j on, for the preparation's and the check's reference of
// WALKING_PERIOD bytes.
struct WalkingRamp
{
    uint8_t bytes[2 * WALKING_PERIOD];
    constexpr explicit WalkingRamp(uint64_t background) : bytes()
    {
        for (uint32_t p = 0; p < sizeof bytes; ++p)
        {
            const uint64_t unit = background ^ (uint64_t(1) << ((p / 8) % WALKING_PERIOD_UNITS));
            bytes[p] = static_cast<uint8_t>(unit >> (8 * (p % 8)));
        }
    }
    // The slice whose first unit is that of unit number k.
    const uint8_t* At(uint32_t k) const
    {
        return bytes + 8 * (k % WALKING_PERIOD_UNITS);
    }
};
constexpr WalkingRamp WALKING_ONE_RAMP(WALKING_ONE_BACKGROUND);
constexpr WalkingRamp WALKING_ZERO_RAMP(WALKING_ZERO_BACKGROUND);
static_assert(WALKING_PERIOD % BLOCK_SIZE == 0 && (WALKING_PERIOD & (WALKING_PERIOD - 1)) == 0,
              "every block starts in step with the walking bit");

uint32_t LoadWord(const uint8_t* p)
{
    uint32_t value;
    memcpy(&value, p, sizeof value);
    return value;
}

// The n leading bytes of a unit read, the rest taken from the expected value (n may be short
// only for the partial unit at a chunk's end).
uint64_t LoadUnit(const uint8_t* p, uint32_t n, uint64_t expected)
{
    // A whole unit is one load of its size: a copy of n bytes into the value was a call of
    // memcpy and a stall at every unit reported, most of a dead card's time.
    if (n == 8)
    {
        uint64_t value;
        memcpy(&value, p, 8);
        return value;
    }
    if (n == 4)
        return (expected & ~uint64_t(0xFFFFFFFF)) | LoadWord(p);
    uint64_t value = expected;
    memcpy(&value, p, n); // little-endian: the leading bytes are the low ones
    return value;
}

// The unit of unitMask's size that the pattern's group holds at position u (0 to 15).
uint64_t GroupUnit(const TestPattern& pattern, uint32_t u, uint64_t unitMask)
{
    return (pattern.group[u / 8] >> (8 * (u % 8))) & unitMask;
}

// The card address that a message shows for a window offset.
uint32_t CardAddress(uint32_t windowOffset)
{
    return windowOffset | CARD_WINDOW_BASE;
}

// The report loops count their mismatches locally and add them once: a count through the run's
// pointer was a load and a store at every line, the buffer's stores possibly aliasing it.
[[gnu::always_inline]] inline void ReportMismatch(const char* message, uint32_t windowOffset,
                                                  uint64_t value, uint32_t expected)
{
    // The conversions take the numbers in order: a 64-bit unit's format has no expected value.
    PrintConsoleMessage(message, CardAddress(windowOffset), value, expected);
}

// The 16 bytes at p, and the bit mask of those that differ from reference's: a block that
// differs is looked at a group at a time, single units only where the group differs (a dead
// data line makes every block differ, with most units still right).
__m128i LoadGroup(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

uint32_t DifferingBytes(const uint8_t* data, __m128i reference)
{
    return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(LoadGroup(data), reference))) &
           0xFFFF;
}

// Calls report(u) for the position u in the group of each unit of unitSize bytes that has a
// differing byte, in order. Returns how many.
template <typename Report>
uint64_t ForEachDifferingUnit(uint32_t differing, uint32_t unitSize, Report report)
{
    const uint32_t unitBytes = (1u << unitSize) - 1;
    uint64_t units = 0;
    while (differing != 0)
    {
        const uint32_t u = static_cast<uint32_t>(__builtin_ctz(differing)) & ~(unitSize - 1);
        differing &= ~(unitBytes << u);
        report(u);
        ++units;
    }
    return units;
}

// Units at chunk positions [from, to), one message per differing unit.
void ReportRepeated(PatternRun* run, uint32_t windowOffset, const uint8_t* data, uint32_t from,
                    uint32_t to)
{
    const TestPattern& pattern = *run->pattern;
    const uint32_t unitSize = PatternUnitSize(pattern);
    const uint64_t unitMask = UnitMask(unitSize);
    uint64_t errors = 0;
    for (uint32_t p = from; p < to; p += unitSize)
    {
        const uint32_t half = (p % GROUP_SIZE) / 8;
        const uint64_t expected = GroupUnit(pattern, p % GROUP_SIZE, unitMask);
        const uint32_t n = to - p < unitSize ? to - p : unitSize;
        const uint64_t value = LoadUnit(data + p, n, expected);
        if (value != expected)
        {
            ReportMismatch(pattern.mismatch[half], windowOffset + p, value, 0);
            ++errors;
        }
    }
    *run->errorCount += errors;
}

// Calls mismatch(p, message, value) for each unit p of unitSize bytes (the pattern's, fixed here
// so that the unit's shifts and masks are constants) of the whole groups [from, to) of the chunk
// that differs, in order. Returns how many.
template <uint32_t unitSize, typename Mismatch>
[[gnu::always_inline]] inline uint64_t ForEachRepeatedMismatch(const TestPattern& pattern,
                                                               const uint8_t* data, uint32_t from,
                                                               uint32_t to, Mismatch mismatch)
{
    const uint64_t unitMask = UnitMask(unitSize);
    const __m128i group = LoadGroup(reinterpret_cast<const uint8_t*>(pattern.group));
    uint64_t errors = 0;
    for (uint32_t g = from; g < to; g += GROUP_SIZE)
        errors += ForEachDifferingUnit(DifferingBytes(data + g, group), unitSize,
                                       [&](uint32_t u)
                                       {
                                           const uint64_t expected =
                                               GroupUnit(pattern, u, unitMask);
                                           mismatch(g + u, pattern.mismatch[u / 8],
                                                    LoadUnit(data + g + u, unitSize, expected));
                                       });
    return errors;
}

// The differing block at chunk position `from`, with the blocks after it (below limit) that read
// as it does: every block meets the same groups, so those print its messages again, their
// addresses a block higher each time (a dead data line, a short between lines), at once. Returns
// the end of the blocks reported.
template <uint32_t unitSize>
uint32_t ReportRepeatedBlocks(PatternRun* run, uint32_t windowOffset, const uint8_t* data,
                              uint32_t from, uint32_t limit)
{
    const TestPattern& pattern = *run->pattern;
    const uint32_t alike =
        ChosenBlockScans().firstDifferingBlock(data, from + BLOCK_SIZE, limit, data + from);
    if (alike == from + BLOCK_SIZE)
    {
        *run->errorCount += ForEachRepeatedMismatch<unitSize>(
            pattern, data, from, alike,
            [&](uint32_t p, const char* message, uint64_t value)
            { ReportMismatch(message, windowOffset + p, value, 0); });
        return alike;
    }
    ConsoleLineNumbers lines[BLOCK_SIZE / unitSize];
    uint32_t n = 0;
    ForEachRepeatedMismatch<unitSize>(
        pattern, data, from, from + BLOCK_SIZE,
        [&](uint32_t p, const char* message, uint64_t value) {
            lines[n++] = {message, CardAddress(windowOffset + p), value, 0};
        });
    const uint32_t blocks = (alike - from) / BLOCK_SIZE;
    PrintConsoleBlocks(lines, n, BLOCK_SIZE, 0, blocks);
    *run->errorCount += uint64_t(n) * blocks;
    return alike;
}

// Words [from, to) of the chunk, the word at index i expected to be first + i.
void ReportWordNumbers(PatternRun* run, uint32_t windowOffset, const uint8_t* data, uint32_t from,
                       uint32_t to, uint32_t first)
{
    uint64_t errors = 0;
    for (uint32_t i = from; i < to; ++i)
    {
        const uint32_t value = LoadWord(data + 4 * i);
        if (value != first + i)
        {
            ReportMismatch(MSG_MISMATCH_NUMBER, windowOffset + 4 * i, value, first + i);
            ++errors;
        }
    }
    *run->errorCount += errors;
}

// Calls mismatch(word, value, expected) for each word of the whole groups [from, to) of the chunk
// (word indexes) that differs from its number first + word, in order. Returns how many.
template <typename Mismatch>
[[gnu::always_inline]] inline uint64_t ForEachWordNumberMismatch(const uint8_t* data, uint32_t from,
                                                                 uint32_t to, uint32_t first,
                                                                 Mismatch mismatch)
{
    const __m128i step = _mm_set_epi32(3, 2, 1, 0);
    uint64_t errors = 0;
    for (uint32_t i = from; i < to; i += GROUP_SIZE / 4)
    {
        const __m128i expected = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(first + i)), step);
        errors += ForEachDifferingUnit(DifferingBytes(data + 4 * i, expected), 4,
                                       [&](uint32_t u)
                                       {
                                           const uint32_t word = i + u / 4;
                                           mismatch(word, LoadWord(data + 4 * word), first + word);
                                       });
    }
    return errors;
}

// The words of the whole groups [from, to) of the chunk (word indexes), as ReportWordNumbers.
void ReportWordNumberGroups(PatternRun* run, uint32_t windowOffset, const uint8_t* data,
                            uint32_t from, uint32_t to, uint32_t first)
{
    *run->errorCount += ForEachWordNumberMismatch(
        data, from, to, first,
        [&](uint32_t word, uint32_t value, uint32_t expected)
        { ReportMismatch(MSG_MISMATCH_NUMBER, windowOffset + 4 * word, value, expected); });
}

// The end of the blocks after the one at chunk position `from` (below limit) whose words each
// read as that block's word, plus their distance in words: `from` + BLOCK_SIZE when the next
// block reads otherwise.
uint32_t NumberedAlikeBlocksEnd(const uint8_t* data, uint32_t from, uint32_t limit)
{
    uint32_t b = from + BLOCK_SIZE;
    for (; b < limit; b += BLOCK_SIZE)
    {
        const __m128i distance = _mm_set1_epi32(static_cast<int>((b - from) / 4));
        for (uint32_t g = 0; g < BLOCK_SIZE; g += GROUP_SIZE)
        {
            const __m128i rise = _mm_sub_epi32(LoadGroup(data + b + g), LoadGroup(data + from + g));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(rise, distance)) != 0xFFFF)
                return b;
        }
    }
    return b;
}

// The differing block at chunk position `from` (bytes), with the blocks after it (below limit)
// whose words read as its words plus their distance: their messages are its messages, the
// addresses and the numbers risen with the words (a dead data line), printed at once. Returns
// the end of the blocks reported.
uint32_t ReportWordNumberBlocks(PatternRun* run, uint32_t windowOffset, const uint8_t* data,
                                uint32_t from, uint32_t limit, uint32_t first)
{
    const uint32_t alike = NumberedAlikeBlocksEnd(data, from, limit);
    if (alike == from + BLOCK_SIZE)
    {
        ReportWordNumberGroups(run, windowOffset, data, from / 4, alike / 4, first);
        return alike;
    }
    ConsoleLineNumbers lines[WORDS_PER_BLOCK];
    uint32_t n = 0;
    ForEachWordNumberMismatch(data, from / 4, from / 4 + WORDS_PER_BLOCK, first,
                              [&](uint32_t word, uint32_t value, uint32_t expected) {
                                  lines[n++] = {MSG_MISMATCH_NUMBER,
                                                CardAddress(windowOffset + 4 * word), value,
                                                expected};
                              });
    const uint32_t blocks = (alike - from) / BLOCK_SIZE;
    PrintConsoleBlocks(lines, n, BLOCK_SIZE, WORDS_PER_BLOCK, blocks);
    *run->errorCount += uint64_t(n) * blocks;
    return alike;
}

// Bytes [from, to) of the chunk, the byte at p expected to be (phase + p) & 0xFF.
void ReportByteNumbers(PatternRun* run, uint32_t windowOffset, const uint8_t* data, uint32_t from,
                       uint32_t to, uint32_t phase)
{
    uint64_t errors = 0;
    for (uint32_t p = from; p < to; ++p)
    {
        const uint32_t expected = (phase + p) & 0xFF;
        if (data[p] != expected)
        {
            ReportMismatch(MSG_MISMATCH_NUMBER, windowOffset + p, data[p], expected);
            ++errors;
        }
    }
    *run->errorCount += errors;
}

// Calls mismatch(p, value, expected) for each byte p of the whole groups [from, to) of the chunk
// that differs from (phase + p) & 0xFF, in order. Returns how many.
template <typename Mismatch>
[[gnu::always_inline]] inline uint64_t ForEachByteNumberMismatch(const uint8_t* data, uint32_t from,
                                                                 uint32_t to, uint32_t phase,
                                                                 Mismatch mismatch)
{
    uint64_t errors = 0;
    for (uint32_t g = from; g < to; g += GROUP_SIZE)
    {
        const uint8_t* expected = BYTE_RAMP.bytes + ((phase + g) & 0xFF);
        errors +=
            ForEachDifferingUnit(DifferingBytes(data + g, LoadGroup(expected)), 1,
                                 [&](uint32_t u) { mismatch(g + u, data[g + u], expected[u]); });
    }
    return errors;
}

// The bytes of the whole groups [from, to) of the chunk, as ReportByteNumbers.
void ReportByteNumberGroups(PatternRun* run, uint32_t windowOffset, const uint8_t* data,
                            uint32_t from, uint32_t to, uint32_t phase)
{
    *run->errorCount += ForEachByteNumberMismatch(
        data, from, to, phase,
        [&](uint32_t p, uint32_t value, uint32_t expected)
        { ReportMismatch(MSG_MISMATCH_NUMBER, windowOffset + p, value, expected); });
}

// The differing block at chunk position `from`, with the blocks after it (below limit) that read
// as it does: every block meets the same slice of the ramp, so those print its messages again,
// their addresses a block higher each time (a dead data line), at once. Returns the end of the
// blocks reported.
uint32_t ReportByteNumberBlocks(PatternRun* run, uint32_t windowOffset, const uint8_t* data,
                                uint32_t from, uint32_t limit, uint32_t phase)
{
    const uint32_t alike =
        ChosenBlockScans().firstDifferingBlock(data, from + BLOCK_SIZE, limit, data + from);
    if (alike == from + BLOCK_SIZE)
    {
        ReportByteNumberGroups(run, windowOffset, data, from, alike, phase);
        return alike;
    }
    ConsoleLineNumbers lines[BLOCK_SIZE];
    uint32_t n = 0;
    ForEachByteNumberMismatch(
        data, from, from + BLOCK_SIZE, phase,
        [&](uint32_t p, uint32_t value, uint32_t expected) {
            lines[n++] = {MSG_MISMATCH_NUMBER, CardAddress(windowOffset + p), value, expected};
        });
    const uint32_t blocks = (alike - from) / BLOCK_SIZE;
    PrintConsoleBlocks(lines, n, BLOCK_SIZE, 0, blocks);
    *run->errorCount += uint64_t(n) * blocks;
    return alike;
}

// 8-byte units at chunk positions [from, to) (multiples of 8, to may end a partial unit), the
// unit at p expected to be unit number first + p / 8. The expected value varies, so the message
// prints it.
void ReportWalking(PatternRun* run, uint32_t windowOffset, const uint8_t* data, uint32_t from,
                   uint32_t to, uint32_t first)
{
    const TestPattern& pattern = *run->pattern;
    uint64_t errors = 0;
    for (uint32_t p = from; p < to; p += 8)
    {
        const uint32_t k = first + p / 8;
        const uint64_t expected = pattern.group[0] ^ (uint64_t(1) << (k % WALKING_PERIOD_UNITS));
        const uint64_t value = LoadUnit(data + p, to - p < 8 ? to - p : 8, expected);
        if (value == expected)
            continue;
        PrintConsoleMessage(pattern.mismatch[0], CardAddress(windowOffset + p), value, expected);
        ++errors;
    }
    *run->errorCount += errors;
}

// Calls mismatch(p, value, expected) for each unit p of the whole groups [from, to) of the chunk
// that differs, as ReportWalking; reference is the ramp's slice for the chunk's first unit.
// Returns how many.
template <typename Mismatch>
[[gnu::always_inline]] inline uint64_t
ForEachWalkingMismatch(const TestPattern& pattern, const uint8_t* data, uint32_t from, uint32_t to,
                       uint32_t first, const uint8_t* reference, Mismatch mismatch)
{
    uint64_t errors = 0;
    for (uint32_t g = from; g < to; g += GROUP_SIZE)
        errors += ForEachDifferingUnit(
            DifferingBytes(data + g, LoadGroup(reference + g % WALKING_PERIOD)), 8,
            [&](uint32_t u)
            {
                const uint32_t k = first + (g + u) / 8;
                const uint64_t expected =
                    pattern.group[0] ^ (uint64_t(1) << (k % WALKING_PERIOD_UNITS));
                mismatch(g + u, LoadUnit(data + g + u, 8, expected), expected);
            });
    return errors;
}

// The differing block at chunk position `from`, with the periods of the walking bit after the
// one it begins (below limit) that read as that one: each meets the same values, so those print
// its messages again, their addresses a period higher each time (a dead data line, a short
// between lines), at once. Returns the end of the blocks reported.
uint32_t ReportWalkingBlocks(PatternRun* run, uint32_t windowOffset, const uint8_t* data,
                             uint32_t from, uint32_t limit, uint32_t first,
                             const uint8_t* reference)
{
    const TestPattern& pattern = *run->pattern;
    uint32_t alike = from + BLOCK_SIZE;
    if (limit - from >= 2 * WALKING_PERIOD)
    {
        // The period read from `from` on, placed as the period scan meets it.
        uint8_t period[WALKING_PERIOD];
        const uint32_t phase = from % WALKING_PERIOD;
        memcpy(period + phase, data + from, WALKING_PERIOD - phase);
        memcpy(period, data + from + WALKING_PERIOD - phase, phase);
        const uint32_t end = ChosenBlockScans().firstDifferingPeriodBlock(
            data, from + WALKING_PERIOD, limit, period, WALKING_PERIOD);
        alike = from + (end - from) / WALKING_PERIOD * WALKING_PERIOD;
    }
    if (alike < from + 2 * WALKING_PERIOD)
    {
        *run->errorCount += ForEachWalkingMismatch(
            pattern, data, from, from + BLOCK_SIZE, first, reference,
            [&](uint32_t p, uint64_t value, uint64_t expected) {
                PrintConsoleMessage(pattern.mismatch[0], CardAddress(windowOffset + p), value,
                                    expected);
            });
        return from + BLOCK_SIZE;
    }
    ConsoleLineNumbers lines[WALKING_PERIOD / 8];
    uint32_t n = 0;
    ForEachWalkingMismatch(
        pattern, data, from, from + WALKING_PERIOD, first, reference,
        [&](uint32_t p, uint64_t value, uint64_t expected) {
            lines[n++] = {pattern.mismatch[0], CardAddress(windowOffset + p), value, expected};
        });
    const uint32_t periods = (alike - from) / WALKING_PERIOD;
    PrintConsoleBlocks(lines, n, WALKING_PERIOD, 0, periods);
    *run->errorCount += uint64_t(n) * periods;
    return alike;
}

void PrepareWalking(const WalkingRamp& ramp, PatternRun* run, uint8_t* data, uint32_t length)
{
    // The ramp runs on past the last whole unit: the partial unit gets the next unit's bytes.
    ChosenBlockScans().storePeriod(data, length, ramp.At(run->writeCounter), WALKING_PERIOD);
    run->writeCounter += length / 8;
}

void CheckWalking(const WalkingRamp& ramp, PatternRun* run, uint32_t windowOffset, uint32_t length,
                  const uint8_t* data)
{
    const uint32_t first = run->readCounter;
    // A failed read still advances the counter, so each unit meets its own value.
    run->readCounter = first + length / 8;
    if (data == nullptr)
        return;
    const uint8_t* reference = ramp.At(first);
    const uint32_t whole = length - length % BLOCK_SIZE;
    const BlockScans& scans = ChosenBlockScans();
    for (uint32_t p = scans.firstDifferingPeriodBlock(data, 0, whole, reference, WALKING_PERIOD);
         p < whole; p = scans.firstDifferingPeriodBlock(data, p, whole, reference, WALKING_PERIOD))
        p = ReportWalkingBlocks(run, windowOffset, data, p, whole, first, reference);
    ReportWalking(run, windowOffset, data, whole, length, first);
}

} // namespace

// --- repeated 16-byte groups: patterns 1, 3 (32-bit words) and 5, 6 (64-bit units) ---

void FillRepeated(const TestPattern& pattern, uint8_t* target, uint32_t size)
{
    uint8_t group[GROUP_SIZE];
    memcpy(group, pattern.group, GROUP_SIZE); // little-endian units, as the card stores them
    const uint32_t whole = size - size % GROUP_SIZE;
    for (uint32_t i = 0; i < whole; i += GROUP_SIZE)
        memcpy(target + i, group, GROUP_SIZE);
    memcpy(target + whole, group, size - whole);
}

void CheckRepeated(PatternRun* run, uint32_t windowOffset, uint32_t length, const uint8_t* data)
{
    if (data == nullptr)
        return;
    uint8_t reference[BLOCK_SIZE];
    FillRepeated(*run->pattern, reference, BLOCK_SIZE);
    const uint32_t whole = length - length % BLOCK_SIZE;
    const BlockScans& scans = ChosenBlockScans();
    const auto reportBlocks =
        PatternUnitSize(*run->pattern) == 8 ? ReportRepeatedBlocks<8> : ReportRepeatedBlocks<4>;
    for (uint32_t p = scans.firstDifferingBlock(data, 0, whole, reference); p < whole;
         p = scans.firstDifferingBlock(data, p, whole, reference))
        p = reportBlocks(run, windowOffset, data, p, whole);
    ReportRepeated(run, windowOffset, data, whole, length);
}

// --- word numbers: pattern 2 ---

void PrepareWordNumbers(PatternRun* run, uint8_t* data, uint32_t length)
{
    const uint32_t words = length / 4;
    const uint32_t first = run->writeCounter;
    ChosenBlockScans().storeWordNumbers(data, words, first);
    run->writeCounter = first + words;
    // The partial word at the end: the leading bytes of the next word number.
    memcpy(data + 4 * words, &run->writeCounter, length % 4);
}

void CheckWordNumbers(PatternRun* run, uint32_t windowOffset, uint32_t length, const uint8_t* data)
{
    const uint32_t words = length / 4;
    const uint32_t first = run->readCounter;
    // A failed read still advances the counter, so each word meets its own number.
    run->readCounter = first + words;
    if (data == nullptr)
        return;
    const uint32_t whole = words - words % WORDS_PER_BLOCK;
    const uint32_t wholeBytes = 4 * whole;
    const BlockScans& scans = ChosenBlockScans();
    for (uint32_t p = scans.firstDifferingNumberBlock(data, 0, wholeBytes, first); p < wholeBytes;
         p = scans.firstDifferingNumberBlock(data, p, wholeBytes, first))
        p = ReportWordNumberBlocks(run, windowOffset, data, p, wholeBytes, first);
    ReportWordNumbers(run, windowOffset, data, whole, words, first);
    const uint32_t partial = length % 4;
    const uint32_t expected = run->readCounter;
    const uint32_t value = static_cast<uint32_t>(LoadUnit(data + 4 * words, partial, expected));
    if (value != expected)
    {
        ReportMismatch(MSG_MISMATCH_NUMBER, windowOffset + 4 * words, value, expected);
        ++*run->errorCount;
    }
}

// --- byte numbers: pattern 4 ---

void PrepareByteNumbers(PatternRun* run, uint8_t* data, uint32_t length)
{
    ChosenBlockScans().storePeriod(data, length, BYTE_RAMP.bytes + (run->writeCounter & 0xFF), 256);
    run->writeCounter += length;
}

void CheckByteNumbers(PatternRun* run, uint32_t windowOffset, uint32_t length, const uint8_t* data)
{
    const uint32_t phase = run->readCounter & 0xFF;
    run->readCounter = (phase + length) & 0xFF; // an 8-bit counter, advanced over failed reads too
    if (data == nullptr)
        return;
    // Every block starts at a multiple of 256 bytes, so every block meets the same slice.
    const uint8_t* reference = BYTE_RAMP.bytes + phase;
    const uint32_t whole = length - length % BLOCK_SIZE;
    const BlockScans& scans = ChosenBlockScans();
    for (uint32_t p = scans.firstDifferingBlock(data, 0, whole, reference); p < whole;
         p = scans.firstDifferingBlock(data, p, whole, reference))
        p = ReportByteNumberBlocks(run, windowOffset, data, p, whole, phase);
    ReportByteNumbers(run, windowOffset, data, whole, length, phase);
}

// --- walking bits: patterns 7 and 8 ---

void PrepareWalkingOne(PatternRun* run, uint8_t* data, uint32_t length)
{
    PrepareWalking(WALKING_ONE_RAMP, run, data, length);
}

void PrepareWalkingZero(PatternRun* run, uint8_t* data, uint32_t length)
{
    PrepareWalking(WALKING_ZERO_RAMP, run, data, length);
}

void CheckWalkingOne(PatternRun* run, uint32_t windowOffset, uint32_t length, const uint8_t* data)
{
    CheckWalking(WALKING_ONE_RAMP, run, windowOffset, length, data);
}

void CheckWalkingZero(PatternRun* run, uint32_t windowOffset, uint32_t length, const uint8_t* data)
{
    CheckWalking(WALKING_ZERO_RAMP, run, windowOffset, length, data);
}

// --- the row's parts, for the sweeps ---

void FillBuffer(const TestPattern& pattern, uint8_t* buffer, uint32_t size)
{
    // The patterns that prepare each chunk have no fill.
    if (pattern.fill != nullptr)
        pattern.fill(pattern, buffer, size);
}

void PrepareChunk(PatternRun* run, uint8_t* data, uint32_t length)
{
    if (run->pattern->prepare != nullptr)
        run->pattern->prepare(run, data, length);
}

bool CheckChunk(PatternRun* run, uint32_t windowOffset, uint32_t length, const uint8_t* data)
{
    const uint64_t before = *run->errorCount;
    run->pattern->check(run, windowOffset, length, data);
    return *run->errorCount != before;
}

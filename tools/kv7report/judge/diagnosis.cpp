// The findings, in the order of explanation of FINDING_KINDS: failed transfers; a memory size
// and address bits that make two offsets share a cell; data bits that read one value wherever
// the other was written (and pairs of bridged ones); blank and stale chunks (taken aside while
// streaming); columns (many cells of one data bit reading one value); single cells; and
// whatever none of these explains.
#include "kv7report/judge/diagnosis.h"

#include "kv7report/judge/extended_findings.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace
{

constexpr uint64_t DATA_BIT_MIN_PATTERN = 64; // a pattern with fewer is not held against it
constexpr uint64_t SHORT_MIN_UNITS = 1024;

int RegionCount(const BitEvidence& evidence)
{
    int count = 0;
    for (uint64_t word : evidence.regions)
        count += __builtin_popcountll(word);
    return count;
}

uint64_t Observed(const BitEvidence& evidence)
{
    uint64_t total = 0;
    for (uint64_t count : evidence.observed)
        total += count;
    return total;
}

PatternSet ObservedPatterns(const BitEvidence& evidence)
{
    PatternSet patterns = 0;
    for (int p = 0; p < PATTERNS; ++p)
    {
        if (evidence.observed[p] != 0)
            patterns |= PatternBit(p);
    }
    return patterns;
}

// Per pattern, the mismatches of one data bit and value that shared cells explain already.
typedef uint64_t AliasedCounts[PATTERNS];

// The bit read the value in nearly every unit checked where the other value was written, in
// every pattern that wrote it there, leaving aside the mismatches shared cells explain.
bool DataLineFault(const BitEvidence& evidence, const AliasedCounts& aliased, uint64_t* count)
{
    uint64_t observed = 0;
    uint64_t expected = 0;
    for (int p = 0; p < PATTERNS; ++p)
    {
        const uint64_t own = evidence.observed[p] - std::min(evidence.observed[p], aliased[p]);
        observed += own;
        expected += evidence.expected[p];
        if (evidence.expected[p] >= DATA_BIT_MIN_PATTERN &&
            own < DATA_BIT_SHARE * evidence.expected[p])
            return false;
    }
    *count = observed;
    return expected >= DATA_BIT_MIN_UNITS && observed >= DATA_BIT_SHARE * expected;
}

// Bit `other` was written `value` wherever bit `bit` read `value` wrongly.
bool PartnerAlways(const BitEvidence& evidence, int other, int value)
{
    const uint64_t mask = uint64_t(1) << other;
    return value ? (evidence.writtenAnd & mask) != 0 : (evidence.writtenOr & mask) == 0;
}

struct Explainers
{
    bool bits[DATA_BITS][2];   // data-bit or short
    int finding[DATA_BITS][2]; // its index in the findings, for the lines it accounts for
    uint32_t addressBits;      // window-offset bits found not to separate addresses
    uint32_t memoryMask;       // offset bits above the fitted memory, 0 for none
};

// ---- signatures: which data bits they touch, which explanation takes them ----

int DataBit(const Signature& s, int i)
{
    return 8 * s.position + i;
}

uint64_t SignatureBits(const Signature& s)
{
    return s.difference != 0 ? s.difference : s.differenceOr;
}

// What the signature's differing bit i reads: as its kind has it, or where the bits vary, as its
// sample read it.
int ReadValue(const Signature& s, int i)
{
    return static_cast<int>(((s.difference != 0 ? s.readBits : s.sampleValue) >> i) & 1);
}

bool BitsExplained(const Signature& s, const Explainers& e)
{
    const uint64_t bits = SignatureBits(s);
    for (uint64_t rest = bits; rest != 0; rest &= rest - 1)
    {
        const int i = __builtin_ctzll(rest);
        if (!e.bits[DataBit(s, i)][ReadValue(s, i)])
            return false;
    }
    return bits != 0;
}

// The unit read when each byte's offset has these bits set: the cells two offsets share.
uint64_t AliasedUnit(const TestPattern& pattern, uint32_t offset, uint32_t size, uint32_t set)
{
    uint64_t unit = 0;
    for (uint32_t i = 0; i < size; ++i)
        unit |= PatternUnit(pattern, ((offset + i) | set) & WINDOW_OFFSET_MASK, 1) << (8 * i);
    return unit;
}

bool SampleAliased(const Signature& s, uint32_t set)
{
    const TestPattern& pattern = TEST_PATTERNS[s.pattern];
    const uint32_t offset = s.sampleAddress - CARD_WINDOW_BASE;
    return s.sampleValue == AliasedUnit(pattern, offset, PatternUnitSize(pattern), set);
}

// The single-bit difference of a signature that reads the bit set: the other offset's number
// (pattern 2) or byte (pattern 4), whose address has that bit set.
int ReadsHigherBit(const Signature& s)
{
    if (s.difference == 0 || (s.difference & (s.difference - 1)) != 0 || s.readBits != s.difference)
        return -1;
    return __builtin_ctzll(s.difference);
}

// ---- the findings ----

void AddTransferFailures(const Analysis& a, Diagnosis* d)
{
    for (const TransferFailure& f : a.failures)
    {
        Finding finding;
        finding.kind = FINDING_TRANSFER_FAILURE;
        finding.write = f.write;
        finding.hasAddress = true;
        finding.address = f.address;
        finding.length = f.length;
        finding.pattern = f.pattern;
        finding.patterns = PatternBit(f.pattern);
        finding.count = f.count;
        finding.staleMismatches = f.staleMismatches;
        finding.lines = f.staleMismatches;
        d->findings.push_back(finding);
    }
}

// A finding of one data bit reading one value, which explains that bit and value from here on.
Finding& AddBitFinding(FindingKind kind, int bit, int value, PatternSet patterns, uint64_t count,
                       Explainers* e, Diagnosis* d)
{
    e->bits[bit][value] = true;
    e->finding[bit][value] = static_cast<int>(d->findings.size());
    Finding finding;
    finding.kind = kind;
    finding.bit = bit;
    finding.value = value;
    finding.patterns = patterns;
    finding.count = count;
    d->findings.push_back(finding);
    return d->findings.back();
}

void AddDataBits(const Analysis& a, const AliasedCounts (&aliased)[DATA_BITS][2], Explainers* e,
                 Diagnosis* d)
{
    for (int bit = 0; bit < DATA_BITS; ++bit)
    {
        for (int value = 0; value < 2; ++value)
        {
            const BitEvidence& evidence = a.bits[bit][value];
            uint64_t count = 0;
            if (!DataLineFault(evidence, aliased[bit][value], &count))
                continue;
            AddBitFinding(FINDING_DATA_BIT, bit, value, ObservedPatterns(evidence), count, e, d);
        }
    }
}

// A bit that reads wrong in many places, though not everywhere, whose errors all came where
// one other bit was written as it read.
bool ShortCandidate(const Analysis& a, const Explainers& e, int bit, int value)
{
    const BitEvidence& evidence = a.bits[bit][value];
    return !e.bits[bit][value] && Observed(evidence) >= SHORT_MIN_UNITS &&
           RegionCount(evidence) >= 2;
}

int ShortPartner(const Analysis& a, const Explainers& e, int bit, int value)
{
    int partner = -1;
    for (int other = 0; other < DATA_BITS; ++other)
    {
        if (other == bit || !ShortCandidate(a, e, other, value) ||
            !PartnerAlways(a.bits[bit][value], other, value) ||
            !PartnerAlways(a.bits[other][value], bit, value))
            continue;
        if (partner >= 0)
            return -1; // more than one: no pair to name
        partner = other;
    }
    return partner;
}

// Two data bits found stuck at the same value, each erring only where the other was written that
// value: the patterns never wrote both the other way, so a bridge between them reads the same.
void NoteIndistinguishableShorts(const Analysis& a, Diagnosis* d)
{
    for (Finding& f : d->findings)
    {
        if (f.kind != FINDING_DATA_BIT)
            continue;
        for (const Finding& g : d->findings)
        {
            if (g.kind == FINDING_DATA_BIT && &g != &f && g.value == f.value &&
                PartnerAlways(a.bits[f.bit][f.value], g.bit, f.value) &&
                PartnerAlways(a.bits[g.bit][g.value], f.bit, f.value))
                f.otherBit = g.bit;
        }
    }
}

void AddShorts(const Analysis& a, Explainers* e, Diagnosis* d)
{
    for (int value = 0; value < 2; ++value)
    {
        for (int bit = 0; bit < DATA_BITS; ++bit)
        {
            if (!ShortCandidate(a, *e, bit, value))
                continue;
            const int other = ShortPartner(a, *e, bit, value);
            if (other <= bit || ShortPartner(a, *e, other, value) != bit)
                continue;
            Finding finding;
            finding.kind = FINDING_SHORT;
            finding.bit = bit;
            finding.otherBit = other;
            finding.value = value;
            finding.patterns = static_cast<PatternSet>(ObservedPatterns(a.bits[bit][value]) |
                                                    ObservedPatterns(a.bits[other][value]));
            finding.count = Observed(a.bits[bit][value]) + Observed(a.bits[other][value]);
            d->findings.push_back(finding);
        }
    }
    for (size_t i = 0; i < d->findings.size(); ++i)
    {
        const Finding& finding = d->findings[i];
        if (finding.kind != FINDING_SHORT)
            continue;
        e->bits[finding.bit][finding.value] = e->bits[finding.otherBit][finding.value] = true;
        e->finding[finding.bit][finding.value] = e->finding[finding.otherBit][finding.value] =
            static_cast<int>(i);
    }
}

// A bit that read the value in nearly every unit where some patterns wrote it the other way,
// and nowhere in other patterns that wrote it so too (`unseen`): those wrote it beside bits
// written the value, which the others never did (a bridge to one of those bits, or the line
// held by one). What shared cells explain is left aside, as for a data bit.
bool UnpinnedShort(const BitEvidence& evidence, const AliasedCounts& aliased, PatternSet* patterns,
                   PatternSet* unseen, uint64_t* count)
{
    *patterns = *unseen = 0;
    uint64_t& observed = *count = 0;
    for (int p = 0; p < PATTERNS; ++p)
    {
        const uint64_t expected = evidence.expected[p];
        const uint64_t own = evidence.observed[p] - std::min(evidence.observed[p], aliased[p]);
        observed += own;
        if (own == 0)
        {
            *unseen |= expected >= DATA_BIT_MIN_PATTERN ? PatternBit(p) : 0;
            continue;
        }
        if (expected < DATA_BIT_MIN_PATTERN || own < DATA_BIT_SHARE * expected)
            return false;
        *patterns |= PatternBit(p);
    }
    return *unseen != 0 && observed >= DATA_BIT_MIN_UNITS;
}

// The bits that may hold `bit` at `value`: written so in every word where it read wrong, and
// never written apart from it by the patterns that showed nothing (a bridge would show there).
uint64_t UnpinnedPartners(const BitEvidence& evidence, int bit, int value, PatternSet unseen)
{
    const uint64_t apart = PairFactsOf(unseen).different[bit];
    uint64_t partners = 0;
    for (int other = 0; other < DATA_BITS; ++other)
    {
        if (other != bit && PartnerAlways(evidence, other, value) && (apart >> other & 1) == 0)
            partners |= uint64_t(1) << other;
    }
    return partners;
}

void AddUnpinnedShorts(const Analysis& a, const AliasedCounts (&aliased)[DATA_BITS][2],
                       Explainers* e, Diagnosis* d)
{
    for (int bit = 0; bit < DATA_BITS; ++bit)
    {
        for (int value = 0; value < 2; ++value)
        {
            const BitEvidence& evidence = a.bits[bit][value];
            PatternSet patterns = 0;
            PatternSet unseen = 0;
            uint64_t count = 0;
            if (e->bits[bit][value] ||
                !UnpinnedShort(evidence, aliased[bit][value], &patterns, &unseen, &count))
                continue;
            const uint64_t partners = UnpinnedPartners(evidence, bit, value, unseen);
            if (partners == 0)
                continue;
            AddBitFinding(FINDING_SHORT_UNPINNED, bit, value, patterns, count, e, d).partners =
                partners;
        }
    }
}

// The offset bit a signature of a numbered pattern (2 or 4) puts the blame on, or -1: the
// number read is the one of the offset with that bit set. As evidence only with many addresses;
// once the bit is found, it explains the few-address ones too (the window's top reads like that).
int AddressBitOf(const Signature& s, bool asEvidence)
{
    const TestPattern& pattern = TEST_PATTERNS[s.pattern];
    if ((asEvidence && !s.manyAddresses) || pattern.offsetBitOfNumberBit == nullptr)
        return -1;
    if (s.signatureClass == SIGNATURE_BYTE_ALIAS)
        return s.aliasBit;
    const int bit = ReadsHigherBit(s);
    return bit >= 0 && s.signatureClass != SIGNATURE_TOP_WRAP ? pattern.offsetBitOfNumberBit(bit)
                                                              : -1;
}

// The unit positions in the 8-byte word at which offsets with this bit clear begin: a bad
// address bit shows at all of them.
uint8_t PositionsNeeded(const TestPattern& pattern, int bit)
{
    const uint32_t size = PatternUnitSize(pattern);
    uint8_t positions = 0;
    for (uint32_t position = 0; position < 8; position += size)
    {
        if (bit >= 3 || ((position >> bit) & 1) == 0)
            positions |= static_cast<uint8_t>(1u << position);
    }
    return positions;
}

struct SignatureVerdicts
{
    std::vector<int> explainedBy; // index into findings, or -1
};

void Explain(Diagnosis* d, SignatureVerdicts* v, size_t signature, size_t finding,
             const Signature& s)
{
    v->explainedBy[signature] = static_cast<int>(finding);
    Finding& f = d->findings[finding];
    f.count += s.count;
    f.lines += s.count;
    f.patterns |= PatternBit(s.pattern);
}

// Whether the shared cells explain the signature: at each address it lists (where its bits are
// fixed), else at its sample, it read what the cell of the offset with `set` set holds.
bool SignatureAliased(const Signature& s, uint32_t set)
{
    if (s.manyAddresses || s.difference == 0)
        return SampleAliased(s, set);
    const TestPattern& pattern = TEST_PATTERNS[s.pattern];
    const uint32_t size = PatternUnitSize(pattern);
    for (uint32_t k = 0; k < s.addressCount; ++k)
    {
        const uint32_t offset = s.addresses[k] - CARD_WINDOW_BASE;
        if ((ExpectedUnit(pattern, offset) ^ s.difference) != AliasedUnit(pattern, offset, size, set))
            return false;
    }
    return s.addressCount != 0;
}

// The signatures not yet explained that the shared cells of a finding explain: they are its
// evidence, and no other finding's.
void ExplainAliased(const Analysis& a, uint32_t set, size_t finding, SignatureVerdicts* v,
                    Diagnosis* d)
{
    for (size_t i = 0; i < a.signatures.size(); ++i)
    {
        const Signature& s = a.signatures[i];
        if (v->explainedBy[i] < 0 && SignatureAliased(s, set))
            Explain(d, v, i, finding, s);
    }
}

void AddMemorySize(const Analysis& a, Explainers* e, SignatureVerdicts* v, Diagnosis* d)
{
    // Several high offset bits apart at once: the window wraps onto fewer cells.
    int lowest = 32;
    for (const Signature& s : a.signatures)
    {
        if (s.signatureClass == SIGNATURE_TOP_WRAP && s.manyAddresses)
            lowest = std::min(lowest, static_cast<int>(s.aliasBit));
    }
    if (lowest == 32)
        return;
    for (const Signature& s : a.signatures)
    {
        if (s.signatureClass == SIGNATURE_TOP_SET && s.manyAddresses)
            lowest = std::min(lowest, __builtin_ctzll(s.difference) + 2);
    }
    e->memoryMask = WINDOW_OFFSET_MASK & ~((1u << lowest) - 1);
    Finding finding;
    finding.kind = FINDING_MEMORY_SIZE;
    finding.bytes = uint64_t(1) << lowest;
    d->findings.push_back(finding);
    const size_t index = d->findings.size() - 1;
    for (size_t i = 0; i < a.signatures.size(); ++i)
    {
        const Signature& s = a.signatures[i];
        const bool wraps =
            s.signatureClass == SIGNATURE_TOP_WRAP ||
            (s.signatureClass == SIGNATURE_TOP_SET && __builtin_ctzll(s.difference) + 2 >= lowest);
        if (v->explainedBy[i] < 0 && wraps)
            Explain(d, v, i, index, s);
    }
    ExplainAliased(a, e->memoryMask, index, v, d);
}

// The window-offset bits each pattern separates, worked out from the pattern table once.
uint32_t PatternSeparates(int pattern)
{
    struct Table
    {
        uint32_t bits[PATTERNS];
    };
    static const Table table = []
    {
        Table t;
        for (int p = 0; p < PATTERNS; ++p)
            t.bits[p] = SeparatedAddressBits(TEST_PATTERNS[p]);
        return t;
    }();
    return table.bits[pattern];
}

// The offset bit a signature blames, or -1: a numbered pattern's by the number it read; a
// repeated pattern's the lowest bit it separates whose shared cell gives what it read, at many
// addresses: pattern 1 reading each even byte's odd neighbour is bit 0 held. (The walking
// patterns' sparse bits read like a shared cell wherever a bit is lost: no evidence.)
int BlamedAddressBit(const Signature& s)
{
    const TestPattern& pattern = TEST_PATTERNS[s.pattern];
    if (pattern.offsetBitOfNumberBit != nullptr)
        return AddressBitOf(s, true);
    if (!s.manyAddresses || PreparesEachChunk(pattern))
        return -1;
    for (uint32_t rest = PatternSeparates(s.pattern); rest != 0; rest &= rest - 1)
    {
        const int bit = __builtin_ctz(rest);
        if (SampleAliased(s, 1u << bit))
            return bit;
    }
    return -1;
}

// The offset bit that the signatures not yet explained blame for the most lines, at every unit
// position that has it clear in some pattern; -1 for none.
int StrongestAddressBit(const Analysis& a, const SignatureVerdicts& v)
{
    // Per offset bit and pattern, the unit positions that showed it.
    uint8_t shown[31][PATTERNS] = {};
    uint64_t lines[31] = {};
    for (size_t i = 0; i < a.signatures.size(); ++i)
    {
        const Signature& s = a.signatures[i];
        const int bit = v.explainedBy[i] < 0 ? BlamedAddressBit(s) : -1;
        if (bit < 0 || bit >= 31)
            continue;
        shown[bit][s.pattern] |= static_cast<uint8_t>(1u << s.position);
        lines[bit] += s.count;
    }
    int strongest = -1;
    for (int bit = 0; bit < 31; ++bit)
    {
        bool found = false;
        for (int p = 0; p < PATTERNS; ++p)
        {
            const uint8_t needed = PositionsNeeded(TEST_PATTERNS[p], bit);
            found = found || (shown[bit][p] != 0 && (shown[bit][p] & needed) == needed);
        }
        if (found && (strongest < 0 || lines[bit] > lines[strongest]))
            strongest = bit;
    }
    return strongest;
}

// The strongest address bit first; what it explains, the number it read and what the shared
// cells hold, is its evidence before the next bit is looked for: with bit 0 or 1 held a word
// reads its own bytes shuffled, which reads like other offsets' numbers.
void AddAddressBits(const Analysis& a, Explainers* e, SignatureVerdicts* v, Diagnosis* d)
{
    for (int bit; (bit = StrongestAddressBit(a, *v)) >= 0;)
    {
        e->addressBits |= 1u << bit;
        Finding finding;
        finding.kind = FINDING_ADDRESS_BIT;
        finding.bit = bit;
        d->findings.push_back(finding);
        const size_t index = d->findings.size() - 1;
        for (size_t i = 0; i < a.signatures.size(); ++i)
        {
            const Signature& s = a.signatures[i];
            if (v->explainedBy[i] < 0 && AddressBitOf(s, false) == bit)
                Explain(d, v, i, index, s);
        }
        ExplainAliased(a, 1u << bit, index, v, d);
    }
}

void CountAliased(const Signature& s, AliasedCounts (&aliased)[DATA_BITS][2])
{
    const uint64_t bits = SignatureBits(s);
    for (uint64_t rest = bits; rest != 0; rest &= rest - 1)
    {
        const int i = __builtin_ctzll(rest);
        aliased[DataBit(s, i)][ReadValue(s, i)][s.pattern] += s.count;
    }
}

// Whether a chunk found holding the read fill or stale data could hold `unit` at this offset in
// pattern p: the fill (not for a stale chunk), zeros where nothing was written, or the data of
// a pattern it was found to hold.
bool ChunkCouldHold(const RangeFinding& range, int p, uint32_t offset, uint64_t unit,
                    uint64_t care = ~uint64_t(0))
{
    const TestPattern& pattern = TEST_PATTERNS[p];
    auto same = [unit, care](uint64_t held) { return ((held ^ unit) & care) == 0; };
    if (range.kind != RANGE_STALE && same(FillUnit(pattern)))
        return true;
    if ((range.sources & SOURCE_NOTHING_WRITTEN) != 0 && same(0))
        return true;
    for (uint32_t rest = range.sources & ((1u << PATTERNS) - 1); rest != 0; rest &= rest - 1)
    {
        if (same(PatternUnit(TEST_PATTERNS[__builtin_ctz(rest)], offset, PatternUnitSize(pattern))))
            return true;
    }
    return false;
}

// Whether the cells the offsets with `set` set share explain a chunk: in each of its patterns,
// every unit that reads another offset's data there reads what the chunk was found to hold
// (a word of pattern 2 whose bytes are shuffled to zeros looks unwritten), and they are as many
// as its mismatches in each pass.
bool ChunkAliased(const RangeFinding& range, uint32_t set, uint64_t passes)
{
    uint64_t aliased = 0;
    for (uint32_t rest = range.patterns; rest != 0; rest &= rest - 1)
    {
        const int p = __builtin_ctz(rest);
        const TestPattern& pattern = TEST_PATTERNS[p];
        const uint32_t size = PatternUnitSize(pattern);
        for (uint32_t offset = range.offset & ~(size - 1); offset < range.end; offset += size)
        {
            const uint64_t unit = AliasedUnit(pattern, offset, size, set);
            if (unit == ExpectedUnit(pattern, offset))
                continue;
            if (!ChunkCouldHold(range, p, offset, unit))
                return false;
            ++aliased;
        }
    }
    return aliased != 0 && aliased * passes >= range.mismatches;
}

// The address finding whose shared cells explain the chunk, or -1.
int AliasingFinding(const RangeFinding& range, const Explainers& e, const Diagnosis& d,
                    uint64_t passes)
{
    for (size_t f = 0; f < d.findings.size(); ++f)
    {
        const Finding& finding = d.findings[f];
        const uint32_t set = finding.kind == FINDING_ADDRESS_BIT   ? 1u << finding.bit
                             : finding.kind == FINDING_MEMORY_SIZE ? e.memoryMask
                                                                   : 0;
        if (set != 0 && ChunkAliased(range, set, passes))
            return static_cast<int>(f);
    }
    return -1;
}

// The chunks, but those that the shared cells of an address finding explain: their lines are
// its evidence. Each chunk kept with its finding's index.
std::vector<std::pair<const RangeFinding*, size_t>> AddRanges(const Analysis& a,
                                                              const Explainers& e, Diagnosis* d)
{
    std::vector<std::pair<const RangeFinding*, size_t>> chunks;
    const uint64_t passes = std::max<uint64_t>(1, a.passesTallied);
    for (const RangeFinding& range : a.ranges)
    {
        const int aliasing = AliasingFinding(range, e, *d, passes);
        if (aliasing >= 0)
        {
            Finding& f = d->findings[aliasing];
            f.count += range.mismatches;
            f.lines += range.mismatches;
            f.patterns |= range.patterns;
            continue;
        }
        Finding finding;
        finding.kind = range.kind == RANGE_STALE ? FINDING_LOST_WRITE : FINDING_BLANK_READ;
        finding.hasAddress = true;
        finding.address = range.offset | CARD_WINDOW_BASE;
        finding.length = range.end - range.offset;
        finding.patterns = range.patterns;
        finding.count = range.mismatches;
        finding.lines = range.mismatches;
        finding.sources = range.sources;
        chunks.push_back({&range, d->findings.size()});
        d->findings.push_back(finding);
    }
    return chunks;
}

// The data bits the data-bit findings explain, in the 8-byte word.
uint64_t DeadBits(const Diagnosis& d)
{
    uint64_t bits = 0;
    for (const Finding& f : d.findings)
        bits |= f.kind == FINDING_DATA_BIT ? uint64_t(1) << f.bit : 0;
    return bits;
}

// The signatures within a chunk whose sample, the dead lines' bits taken out, reads what the
// chunk holds: the chunk's lines too. (A pattern that writes a dead line's bit only at the value
// it reads cannot show it dead, so its own part of the chunk read as no chunk at all.)
void ExplainWithinChunks(const Analysis& a,
                         const std::vector<std::pair<const RangeFinding*, size_t>>& chunks,
                         SignatureVerdicts* v, Diagnosis* d)
{
    const uint64_t dead = DeadBits(*d);
    for (size_t i = 0; i < a.signatures.size(); ++i)
    {
        const Signature& s = a.signatures[i];
        const uint32_t size = PatternUnitSize(TEST_PATTERNS[s.pattern]);
        const uint64_t care = ~(dead >> (8 * s.position)) & UnitMask(size);
        for (const auto& chunk : chunks)
        {
            const RangeFinding& range = *chunk.first;
            if (v->explainedBy[i] < 0 && s.count != 0 &&
                s.firstAddress >= (range.offset | CARD_WINDOW_BASE) &&
                s.lastAddress + size <= (range.end | CARD_WINDOW_BASE) &&
                ChunkCouldHold(range, s.pattern, s.sampleAddress - CARD_WINDOW_BASE, s.sampleValue,
                               care))
                Explain(d, v, i, chunk.second, s);
        }
    }
}

// The data bit and value of a signature whose units differ in one bit only, or -1.
int SingleBit(const Signature& s, int* value)
{
    const uint64_t bits = SignatureBits(s);
    if (s.difference == 0 || (bits & (bits - 1)) != 0)
        return -1;
    const int i = __builtin_ctzll(bits);
    *value = ReadValue(s, i);
    return DataBit(s, i);
}

// More cells of one data bit reading one value than a signature lists: a row, column or chip
// fault, one finding however many cells, with the mismatches of every pattern that showed it.
void AddColumns(const Analysis& a, SignatureVerdicts* v, Diagnosis* d)
{
    for (int bit = 0; bit < DATA_BITS; ++bit)
    {
        for (int value = 0; value < 2; ++value)
        {
            const Signature* widest = nullptr;
            for (size_t i = 0; i < a.signatures.size(); ++i)
            {
                const Signature& s = a.signatures[i];
                int read = -1;
                if (v->explainedBy[i] == -1 && s.manyAddresses && SingleBit(s, &read) == bit &&
                    read == value && (widest == nullptr || s.mostAddresses > widest->mostAddresses))
                    widest = &s;
            }
            if (widest == nullptr)
                continue;
            Finding finding;
            finding.kind = FINDING_COLUMN;
            finding.bit = bit;
            finding.value = value;
            finding.hasAddress = true;
            finding.addresses = widest->mostAddresses;
            finding.step = widest->irregular ? 0 : widest->step;
            finding.address = ~0u;
            const size_t index = d->findings.size();
            d->findings.push_back(finding);
            for (size_t i = 0; i < a.signatures.size(); ++i)
            {
                const Signature& s = a.signatures[i];
                int read = -1;
                if (v->explainedBy[i] != -1 || SingleBit(s, &read) != bit || read != value)
                    continue;
                Finding& f = d->findings[index];
                // The byte that holds the bit, in the unit at the signature's addresses.
                const uint32_t within = static_cast<uint32_t>(bit / 8 - s.position);
                f.address = std::min(f.address, s.firstAddress + within);
                f.lastAddress = std::max(f.lastAddress, s.lastAddress + within);
                Explain(d, v, i, index, s);
            }
        }
    }
}

// Few-address signatures: the bits they show at each address, merged over patterns.
void AddCells(const Analysis& a, const Explainers& e, SignatureVerdicts* v, Diagnosis* d)
{
    typedef std::tuple<uint32_t, int, int> CellKey; // byte address, bit, value
    std::map<CellKey, Finding> cells;
    for (size_t i = 0; i < a.signatures.size(); ++i)
    {
        const Signature& s = a.signatures[i];
        if (v->explainedBy[i] >= 0 || s.manyAddresses)
            continue;
        v->explainedBy[i] = -2; // cells
        const uint64_t bits = SignatureBits(s);
        for (uint32_t k = 0; k < s.addressCount; ++k)
        {
            bool counted = false; // each line in the cell of its first bit not explained
            for (uint64_t rest = bits; rest != 0; rest &= rest - 1)
            {
                const int bit = __builtin_ctzll(rest);
                const int value = ReadValue(s, bit);
                if (e.bits[DataBit(s, bit)][value])
                    continue;
                const CellKey key(s.addresses[k] + bit / 8, bit % 8, value);
                Finding& cell = cells[key];
                cell.kind = FINDING_CELL;
                cell.hasAddress = true;
                cell.address = std::get<0>(key);
                cell.bit = std::get<1>(key);
                cell.value = value;
                cell.patterns |= PatternBit(s.pattern);
                cell.count += s.addressHits[k];
                cell.lines += counted ? 0 : s.addressHits[k];
                counted = true;
            }
        }
    }
    size_t listed = 0;
    for (const auto& cell : cells)
    {
        if (listed++ < CELL_LIST_LIMIT)
        {
            d->findings.push_back(cell.second);
            continue;
        }
        ++d->cellsNotListed;
        d->notListedMismatches += cell.second.lines;
    }
}

// The histogram's entry of the bit and value, made on first sight: each once.
void AddBitCount(Finding* f, int bit, int value, uint64_t count)
{
    auto same = [bit, value](const BitCount& c) { return c.bit == bit && c.value == value; };
    auto it = std::find_if(f->histogram.begin(), f->histogram.end(), same);
    if (it == f->histogram.end())
        f->histogram.push_back({bit, value, count});
    else
        it->count += count;
}

void AddHistogram(Finding* f, const Signature& s)
{
    const uint64_t bits = SignatureBits(s);
    for (uint64_t rest = bits; rest != 0; rest &= rest - 1)
    {
        const int i = __builtin_ctzll(rest);
        AddBitCount(f, DataBit(s, i), ReadValue(s, i), s.count);
    }
}

void AddUnexplained(const Analysis& a, const Explainers& e, const SignatureVerdicts& v,
                    Diagnosis* d)
{
    Finding finding;
    finding.kind = FINDING_UNEXPLAINED;
    std::vector<const Signature*> left;
    for (size_t i = 0; i < a.signatures.size(); ++i)
    {
        const Signature& s = a.signatures[i];
        if (v.explainedBy[i] != -1 || BitsExplained(s, e))
            continue;
        left.push_back(&s);
        finding.count += s.count;
        finding.lines += s.count;
        finding.patterns |= PatternBit(s.pattern);
        AddHistogram(&finding, s);
    }
    const Signature& other = a.otherSignatures;
    // The unplaced mismatches among them are counted apart, not in a finding.
    const uint64_t otherLines = other.count - a.unplacedInOther;
    if (other.count != 0)
    {
        // Past the table's size only the bits are known: those the findings explain go, their
        // lines with the finding of the first such bit.
        bool allExplained = true;
        int explainer = -1;
        for (int bit = 0; bit < DATA_BITS; ++bit)
        {
            for (int value = 0; value < 2; ++value)
            {
                if (a.otherBits[bit][value] != 0 && !e.bits[bit][value])
                {
                    allExplained = false;
                    AddBitCount(&finding, bit, value, a.otherBits[bit][value]);
                }
                else if (a.otherBits[bit][value] != 0 && explainer < 0)
                {
                    explainer = e.finding[bit][value];
                }
            }
        }
        if (allExplained && explainer >= 0)
        {
            d->findings[explainer].lines += otherLines;
        }
        else
        {
            finding.count += other.count;
            finding.lines += otherLines;
            finding.patterns |= a.otherPatterns;
            left.push_back(&other);
        }
    }
    if (finding.count == 0)
        return;
    std::sort(left.begin(), left.end(),
              [](const Signature* x, const Signature* y) { return x->count > y->count; });
    for (size_t i = 0; i < left.size() && i < 8; ++i)
        finding.samples.push_back({left[i]->pattern, left[i]->sampleAddress, left[i]->sampleValue,
                                   left[i]->sampleExpected});
    std::sort(finding.histogram.begin(), finding.histogram.end(),
              [](const BitCount& x, const BitCount& y)
              { return x.bit != y.bit ? x.bit < y.bit : x.value < y.value; });
    d->findings.push_back(finding);
}

// Any sign of a failure, in a message of the tool or in a line that still reads as one. Every
// loop line counts: a count above the mismatches seen means lines were lost.
bool FailureShown(const Analysis& a)
{
    return a.mismatches != 0 || a.writeFailures != 0 || a.readFailures != 0 ||
           a.largestErrorCount != 0 || a.input.damagedFailures != 0;
}

// Run mode: the passes asked shown clean, or the time asked run, whichever was asked (nothing
// asked: any whole passes shown).
bool AskedShown(const Analysis& a)
{
    const RunAsked& asked = a.asked;
    if (asked.passes == 0 && asked.seconds == 0)
        return true;
    return (asked.passes != 0 && ProvenPasses(a.proof) >= asked.passes) ||
           (asked.seconds != 0 && asked.secondsReached);
}

// What keeps a run that showed no failure from a PASS, or INCOMPLETE_NONE.
IncompleteReason WhyNotProven(const Analysis& a)
{
    static const IncompleteReason GAPS[] = {
        INCOMPLETE_NONE,
        INCOMPLETE_NO_BANNER,
        INCOMPLETE_UNKNOWN_RELEASE,
        INCOMPLETE_UNEXPECTED_LINE,
        INCOMPLETE_OUT_OF_SEQUENCE,
    };
    static_assert(sizeof GAPS / sizeof GAPS[0] == GAP_OUT_OF_SEQUENCE + 1, "each ProofGap");
    // What was not read, or was cut from the log, may hold anything.
    if (a.end == END_INTERRUPTED)
        return INCOMPLETE_INTERRUPTED;
    if (a.input.logCut)
        return INCOMPLETE_LOG_CUT;
    if (a.proof.gap != GAP_NONE)
        return GAPS[a.proof.gap];
    if (a.outputLost)
        return INCOMPLETE_OUTPUT_LOST;
    // A log a shell wrote again ends each line itself: only loop lines show passes there.
    if (ProvenPasses(a.proof) == 0 || (a.input.byteOrderMark && a.proof.loopLines == 0))
        return INCOMPLETE_END_NOT_SHOWN;
    // In run mode the tool's own end must agree with what its output shows.
    switch (a.end)
    {
    case END_FINISHED:
        if (!a.proof.ended)
            return INCOMPLETE_END_NOT_SHOWN;
        break;
    case END_CUT:
        return INCOMPLETE_TOOL_STATUS;
    case END_AFTER_PASSES:
        if (a.proof.loopLines == 0)
            return INCOMPLETE_END_NOT_SHOWN;
        break;
    default:
        break; // a log, or a run stopped and read to its end: its output alone shows the end
    }
    return AskedShown(a) ? INCOMPLETE_NONE : INCOMPLETE_FEWER_THAN_ASKED;
}

Verdict DecideVerdict(const Analysis& a, IncompleteReason* incomplete)
{
    *incomplete = INCOMPLETE_NONE;
    if (FailureShown(a))
        return VERDICT_FAIL;
    if (!a.testStarted && a.reason != REASON_NONE)
        return VERDICT_NOT_TESTED;
    *incomplete = WhyNotProven(a);
    return *incomplete == INCOMPLETE_NONE ? VERDICT_PASS : VERDICT_INCOMPLETE;
}

} // namespace

// What the explanation's steps share: the analysis, what is explained so far, the findings.
struct DiagnosisWork
{
    const Analysis& a;
    Explainers e;
    SignatureVerdicts v;
    Diagnosis* d;
    ExtendedLeftover extendedLeft;
    AliasedCounts aliased[DATA_BITS][2]; // what the address findings explain, per data bit
};

namespace
{

void ExplainTransferFailures(DiagnosisWork* w)
{
    AddTransferFailures(w->a, w->d);
}

// Shared cells first: in pattern 2 they read like data bits, but explain every bit at once.
void ExplainMemorySize(DiagnosisWork* w)
{
    AddMemorySize(w->a, &w->e, &w->v, w->d);
}

// With each address bit, the other patterns' mismatches that the shared cells explain.
void ExplainAddressBits(DiagnosisWork* w)
{
    AddAddressBits(w->a, &w->e, &w->v, w->d);
}

void ExplainDataBits(DiagnosisWork* w)
{
    for (size_t i = 0; i < w->a.signatures.size(); ++i)
    {
        if (w->v.explainedBy[i] >= 0)
            CountAliased(w->a.signatures[i], w->aliased);
    }
    AddDataBits(w->a, w->aliased, &w->e, w->d);
    NoteIndistinguishableShorts(w->a, w->d);
}

void ExplainShorts(DiagnosisWork* w)
{
    AddShorts(w->a, &w->e, w->d);
}

// With the shorts whose partner is not pinned, the signatures whose bits the data lines explain:
// their lines go with the finding of the first bit. Before the chunks and columns: a bit that
// reads wrong across the window in a pattern is no column of it.
void ExplainUnpinnedShorts(DiagnosisWork* w)
{
    AddUnpinnedShorts(w->a, w->aliased, &w->e, w->d);
    for (size_t i = 0; i < w->a.signatures.size(); ++i)
    {
        const Signature& s = w->a.signatures[i];
        if (w->v.explainedBy[i] != -1 || !BitsExplained(s, w->e))
            continue;
        w->v.explainedBy[i] = -3; // data bits
        const int first = __builtin_ctzll(SignatureBits(s));
        w->d->findings[w->e.finding[DataBit(s, first)][ReadValue(s, first)]].lines += s.count;
    }
}

// Blank and stale chunks alike, in the order the analysis kept them, with what reads as their
// data within them.
void ExplainRanges(DiagnosisWork* w)
{
    ExplainWithinChunks(w->a, AddRanges(w->a, w->e, w->d), &w->v, w->d);
}

void ExplainColumns(DiagnosisWork* w)
{
    AddColumns(w->a, &w->v, w->d);
}

void ExplainCells(DiagnosisWork* w)
{
    AddCells(w->a, w->e, &w->v, w->d);
}

void ExplainExtended(DiagnosisWork* w)
{
    AddExtendedFindings(w->a, w->d, &w->extendedLeft);
}

// With the patterns' rest, the extended test's lines that no finding took.
void ExplainTheRest(DiagnosisWork* w)
{
    AddUnexplained(w->a, w->e, w->v, w->d);
    const ExtendedLeftover& left = w->extendedLeft;
    if (left.lines == 0)
        return;
    if (w->d->findings.empty() || w->d->findings.back().kind != FINDING_UNEXPLAINED)
    {
        Finding finding;
        finding.kind = FINDING_UNEXPLAINED;
        w->d->findings.push_back(finding);
    }
    Finding& f = w->d->findings.back();
    f.count += left.lines;
    f.lines += left.lines;
    f.patterns |= left.patterns;
    f.histogram.insert(f.histogram.end(), left.histogram.begin(), left.histogram.end());
    f.samples.insert(f.samples.end(), left.samples.begin(), left.samples.end());
}

// ---- the passes of the findings, once every mismatch is in one ----

int UnexplainedIndex(const Diagnosis& d)
{
    for (size_t i = d.findings.size(); i-- > 0;)
    {
        if (d.findings[i].kind == FINDING_UNEXPLAINED)
            return static_cast<int>(i);
    }
    return -1;
}

// The finding whose lines a signature's went to, or -1: the cells (their passes are those of
// their addresses) and what no finding took.
int FindingOfSignature(const DiagnosisWork& w, size_t i)
{
    const int verdict = w.v.explainedBy[i];
    if (verdict >= 0)
        return verdict;
    const Signature& s = w.a.signatures[i];
    if (verdict == -3) // data bits: the finding of the first bit
    {
        const int first = __builtin_ctzll(SignatureBits(s));
        return w.e.finding[DataBit(s, first)][ReadValue(s, first)];
    }
    return verdict == -1 ? UnexplainedIndex(*w.d) : -1;
}

// The kinds past the table's size go where AddUnexplained put their lines.
int FindingOfOtherSignatures(const DiagnosisWork& w)
{
    int explainer = -1;
    for (int bit = 0; bit < DATA_BITS; ++bit)
    {
        for (int value = 0; value < 2; ++value)
        {
            if (w.a.otherBits[bit][value] == 0)
                continue;
            if (!w.e.bits[bit][value])
                return UnexplainedIndex(*w.d);
            if (explainer < 0)
                explainer = w.e.finding[bit][value];
        }
    }
    return explainer >= 0 ? explainer : UnexplainedIndex(*w.d);
}

// Each cell's passes: those of its addresses in the signatures that make it.
void AddCellPasses(DiagnosisWork* w)
{
    typedef std::tuple<uint32_t, int, int> CellKey; // byte address, bit, value
    std::map<CellKey, Finding*> cells;
    for (Finding& f : w->d->findings)
    {
        if (f.kind == FINDING_CELL)
            cells[CellKey(f.address, f.bit, f.value)] = &f;
    }
    for (size_t i = 0; i < w->a.signatures.size(); ++i)
    {
        const Signature& s = w->a.signatures[i];
        if (w->v.explainedBy[i] != -2)
            continue;
        for (uint32_t k = 0; k < s.addressCount; ++k)
        {
            for (uint64_t rest = SignatureBits(s); rest != 0; rest &= rest - 1)
            {
                const int bit = __builtin_ctzll(rest);
                const int value = ReadValue(s, bit);
                const auto cell = cells.find(CellKey(s.addresses[k] + bit / 8, bit % 8, value));
                if (!w->e.bits[DataBit(s, bit)][value] && cell != cells.end())
                    AddPasses(&cell->second->passes, AddressPasses(w->a, s, k));
            }
        }
    }
}

// The passes each finding showed in, those its patterns covered it in, and whether it showed in
// some of those only.
void AddFindingPasses(DiagnosisWork* w)
{
    const Analysis& a = w->a;
    std::vector<Finding>& findings = w->d->findings;
    for (size_t i = 0; i < a.signatures.size(); ++i)
    {
        const int f = FindingOfSignature(*w, i);
        if (f >= 0)
            AddPasses(&findings[f].passes, SignaturePasses(a, a.signatures[i]));
    }
    const int other = a.otherSignatures.count != 0 ? FindingOfOtherSignatures(*w) : -1;
    if (other >= 0)
        AddPasses(&findings[other].passes, SignaturePasses(a, a.otherSignatures));
    AddCellPasses(w);
    // The transfer failures and the chunks are findings in the order the analysis kept them.
    size_t failure = 0;
    size_t range = 0;
    for (Finding& f : findings)
    {
        if (f.kind == FINDING_TRANSFER_FAILURE && failure < a.failures.size())
            AddPasses(&f.passes, a.failures[failure++].passes);
        else if ((f.kind == FINDING_BLANK_READ || f.kind == FINDING_LOST_WRITE) &&
                 range < a.ranges.size())
            AddPasses(&f.passes, a.ranges[range++].passes);
        f.passesCovered = f.passes;
        for (int p = 0; p < PATTERNS; ++p)
        {
            if ((f.patterns & PatternBit(p)) != 0)
                AddPasses(&f.passesCovered, a.patternPasses[p]);
        }
        f.intermittent = f.passes.count != 0 && f.passes.count < f.passesCovered.count;
    }
}

} // namespace

constexpr FindingKindRow FINDING_KINDS[] = {
    {FINDING_TRANSFER_FAILURE, "transfer-failure", SUMMARY_MERGED, ExplainTransferFailures},
    {FINDING_MEMORY_SIZE, "memory-size", SUMMARY_LINE, ExplainMemorySize},
    {FINDING_ADDRESS_BIT, "address-bit", SUMMARY_LINE, ExplainAddressBits},
    {FINDING_DATA_BIT, "data-bit", SUMMARY_LINE, ExplainDataBits},
    {FINDING_SHORT, "short", SUMMARY_LINE, ExplainShorts},
    {FINDING_SHORT_UNPINNED, "short-unpinned", SUMMARY_LINE, ExplainUnpinnedShorts},
    {FINDING_BLANK_READ, "blank-read", SUMMARY_LINE, ExplainRanges},
    {FINDING_LOST_WRITE, "lost-write", SUMMARY_LINE, nullptr}, // with blank-read's chunks
    {FINDING_COLUMN, "column", SUMMARY_LINE, ExplainColumns},
    {FINDING_CELL, "cell", SUMMARY_FIRST, ExplainCells},
    {FINDING_DECODER, "decoder", SUMMARY_LINE, ExplainExtended},
    {FINDING_WRITE_DESTRUCTIVE, "write-destructive", SUMMARY_FIRST, nullptr}, // with decoder's
    {FINDING_DECEPTIVE_READ, "deceptive-read", SUMMARY_FIRST, nullptr},
    {FINDING_REFRESH, "refresh-failure", SUMMARY_LINE, nullptr},
    {FINDING_WEAK_CELL, "weak-cell", SUMMARY_FIRST, nullptr},
    {FINDING_COUPLING, "coupling", SUMMARY_FIRST, nullptr},
    {FINDING_UNEXPLAINED, "unexplained", SUMMARY_LINE, ExplainTheRest},
};

namespace
{

constexpr bool RowsInKindOrder()
{
    for (size_t i = 0; i < FINDING_KIND_COUNT; ++i)
    {
        if (FINDING_KINDS[i].kind != i)
            return false;
    }
    return true;
}
static_assert(sizeof FINDING_KINDS / sizeof FINDING_KINDS[0] == FINDING_KIND_COUNT,
              "a row for each FindingKind");
static_assert(RowsInKindOrder(), "the rows in the order of FindingKind");

} // namespace

Diagnosis Diagnose(const Analysis& a)
{
    Diagnosis d;
    d.cellsNotListed = 0;
    d.notListedMismatches = 0;
    d.rangesNotKept = a.rangesNotKept;
    d.failuresNotKept = a.failuresNotKept;
    DiagnosisWork work = {a, {}, {}, &d, {}, {}};
    work.v.explainedBy.assign(a.signatures.size(), -1);
    for (const FindingKindRow& row : FINDING_KINDS)
    {
        if (row.explain != nullptr)
            row.explain(&work);
    }
    AddFindingPasses(&work);
    d.notListedMismatches += a.rangeMismatchesNotKept + a.staleMismatchesNotKept;
    d.accountedMismatches = a.unplacedMismatches + d.notListedMismatches;
    for (const Finding& f : d.findings)
        d.accountedMismatches += f.lines;
    d.verdict = DecideVerdict(a, &d.incomplete);
    return d;
}

const char* VerdictWord(Verdict verdict)
{
    static const char* const WORDS[] = {"PASS", "FAIL", "NOT TESTED", "INCOMPLETE"};
    return WORDS[verdict];
}

Verdict WorseVerdict(Verdict first, Verdict second)
{
    // Worse first.
    const Verdict ranked[] = {VERDICT_FAIL, VERDICT_NOT_TESTED, VERDICT_INCOMPLETE, VERDICT_PASS};
    for (Verdict verdict : ranked)
    {
        if (first == verdict || second == verdict)
            return verdict;
    }
    return first;
}

int VerdictExitStatus(Verdict verdict)
{
    return static_cast<int>(verdict);
}

const char* FindingKindName(FindingKind kind)
{
    return FINDING_KINDS[kind].name;
}

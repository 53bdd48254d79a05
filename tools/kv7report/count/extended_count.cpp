#include "kv7report/count/extended_count.h"

#include "memtest/card/card_window.h"
#include "memtest/memory_test/scramble.h"

#include <cstddef>

namespace
{

constexpr uint32_t WINDOW_WORDS = CARD_WINDOW_SIZE / 4;
constexpr size_t SLOTS = 2 * EXTENDED_WORD_LIMIT; // a power of two

size_t SlotOf(uint32_t address)
{
    return (address * 0x9E3779B1u) >> 19 & (SLOTS - 1);
}

// The word kept for this address, added if there is room; null past the limit.
ExtendedWord* FindWord(ExtendedEvidence* x, uint32_t address)
{
    size_t slot = SlotOf(address);
    for (; x->slots[slot] >= 0; slot = (slot + 1) & (SLOTS - 1))
    {
        ExtendedWord& w = x->words[x->slots[slot]];
        if (w.address == address)
            return &w;
    }
    if (x->words.size() >= EXTENDED_WORD_LIMIT)
        return nullptr;
    x->slots[slot] = static_cast<int16_t>(x->words.size());
    ExtendedWord w = {};
    w.address = address;
    w.otherWord = NO_WORD;
    x->words.push_back(w);
    return &x->words.back();
}

// Whether value holds the data of word `word`, plain or inverted.
bool HoldsWord(uint32_t value, uint32_t seed, uint32_t word)
{
    return UnscrambleNumber(value, seed) == word || UnscrambleNumber(~value, seed) == word;
}

// The data a value expected at word `own` is: 0 plain, 1 inverted, 2 neither.
uint8_t DataOf(uint32_t expected, uint32_t seed, uint32_t own)
{
    if (UnscrambleNumber(expected, seed) == own)
        return 0;
    return UnscrambleNumber(~expected, seed) == own ? 1 : 2;
}

// The next mismatch of the word begins a visit where it is another element's or data, or a read
// that the visit showed already or that comes before one it showed.
void AddToVisit(ExtendedWord* w, int element, uint8_t data, int read)
{
    if (w->visit != 0 &&
        (w->visitElement != element || w->visitData != data || (w->visit >> read) != 0))
    {
        w->visitSets |= static_cast<uint8_t>(1u << w->visit);
        w->visit = 0;
    }
    w->visitElement = static_cast<uint8_t>(element);
    w->visitData = data;
    w->visit |= static_cast<ReadSet>(1u << read);
}

// A value that holds another word's data, seen again in a value that is no copy of the first:
// the word's reads reach that word's cells, or its writes those of this one.
void AddDecoderEvidence(ExtendedWord* w, uint32_t value, uint32_t seed, uint32_t own)
{
    if (!w->hasCandidates)
    {
        w->hasCandidates = true;
        w->candidates[0] = WordOfValue(value, seed, 0, own);
        w->candidates[1] = WordOfValue(value, seed, 1, own);
        w->otherValue = value;
        return;
    }
    if (w->otherConfirmed || value == w->otherValue || value == ~w->otherValue)
        return;
    for (const uint32_t word : w->candidates)
    {
        if (word != NO_WORD && HoldsWord(value, seed, word))
        {
            w->otherWord = word;
            w->otherConfirmed = true;
        }
    }
}

} // namespace

void InitExtendedEvidence(ExtendedEvidence* x)
{
    *x = ExtendedEvidence();
    x->slots.assign(SLOTS, -1);
}

uint32_t WordOfValue(uint32_t value, uint32_t seed, int inverted, uint32_t except)
{
    const uint32_t word = UnscrambleNumber(inverted != 0 ? ~value : value, seed);
    return word < WINDOW_WORDS && word != except ? word : NO_WORD;
}

void AddExtendedMismatch(ExtendedEvidence* x, int element, int read, uint32_t address,
                         uint32_t value, uint32_t expected, uint32_t seed)
{
    ExtendedWord* w = FindWord(x, address);
    if (w == nullptr)
    {
        ++x->notKept[element][read];
        return;
    }
    if (w->count++ == 0)
    {
        w->sampleValue = value;
        w->sampleExpected = expected;
        w->sampleRead = static_cast<uint8_t>(read);
    }
    w->elements |= static_cast<uint8_t>(1u << element);
    const uint32_t own = (address - CARD_WINDOW_BASE) / 4;
    const uint8_t data = DataOf(expected, seed, own);
    AddToVisit(w, element, data, read);
    const uint32_t difference = value ^ expected;
    w->differenceOr |= difference;
    w->readOnes |= difference & value;
    w->readZeros |= difference & ~value;
    if (data != 2) // else not the data of this seed: nothing to compare with
        AddDecoderEvidence(w, value, seed, own);
}

uint8_t VisitSets(const ExtendedWord& w)
{
    return static_cast<uint8_t>(w.visitSets | (w.visit != 0 ? 1u << w.visit : 0));
}

uint64_t NotKeptMismatches(const ExtendedEvidence& x)
{
    uint64_t total = 0;
    for (const auto& element : x.notKept)
    {
        for (uint64_t count : element)
            total += count;
    }
    return total;
}

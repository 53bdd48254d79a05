// The evidence of the extended test's elements (-extended), counted apart from the patterns':
// per 4-byte word that read wrong, which reads of its chunk showed it (its first read, the read
// at once after it, the read after a rewrite with the same data), grouped into the visits of the
// chunk that showed them; and whether the values read unscramble to another word's number. All
// in tables of fixed size: past EXTENDED_WORD_LIMIT words only counts.
#pragma once

#include "kv7report/read/message_table.h"

#include <cstdint>
#include <vector>

constexpr int EXTENDED_WORD_LIMIT = 4096; // words kept one by one
constexpr uint32_t NO_WORD = ~0u;

// Reads as a set: bit r for ExtendedRead r.
using ReadSet = uint8_t;

struct ExtendedWord
{
    uint32_t address; // card address of the word
    uint64_t count;   // mismatch lines
    uint8_t elements; // bit e: element e showed it
    // Visits: the reads of one chunk's turn in one step (a first, a second read, a read after
    // the rewrite) that showed it; a read of another element or data (plain or inverted), one
    // that comes again, or one before the last seen begins the next visit. Bit v of visitSets: a
    // visit showed exactly the reads of set v (1 to 7).
    ReadSet visit;
    uint8_t visitElement;
    uint8_t visitData; // 0 plain, 1 inverted, 2 neither (not the data of the seed)
    uint8_t visitSets;
    uint32_t differenceOr; // bits that read wrong
    uint32_t readOnes;     // of those, the bits that read 1, and 0
    uint32_t readZeros;
    // A decoder: the words whose data the first value read may hold (its number as data plain
    // and inverted, NO_WORD where it is none), that value, and whether a second value not that
    // one or its inverse named one of the same words (then otherWord, else NO_WORD).
    bool hasCandidates;
    uint32_t candidates[2];
    uint32_t otherWord;
    uint32_t otherValue;
    bool otherConfirmed;
    uint32_t sampleValue; // the first mismatch
    uint32_t sampleExpected;
    uint8_t sampleRead;
};

struct ExtendedEvidence
{
    std::vector<ExtendedWord> words;
    std::vector<int16_t> slots; // open addressing over the word addresses
    // The mismatches of the words past the limit, per element and read.
    uint64_t notKept[EXTENDED_ELEMENTS][EXTENDED_READS];
};

void InitExtendedEvidence(ExtendedEvidence* x);

// One mismatch of element `element` at a read: the card address of the word, the value read and
// the value expected, on the element's seed.
void AddExtendedMismatch(ExtendedEvidence* x, int element, int read, uint32_t address,
                         uint32_t value, uint32_t expected, uint32_t seed);

// The word's visits, the one still open counted too.
uint8_t VisitSets(const ExtendedWord& w);

// Mismatch lines of the words past the limit.
uint64_t NotKeptMismatches(const ExtendedEvidence& x);

// The word number (window offset / 4) that value holds the data of, plain (inverted 0) or
// inverted (1), on this seed: NO_WORD where it is no word of the window or is `except`.
uint32_t WordOfValue(uint32_t value, uint32_t seed, int inverted, uint32_t except);

// The loops over a chunk's whole blocks that the patterns' checks and preparations spend their
// time in, built for two widths of vector unit (the program is for x86 processors only) and
// chosen once per run: AVX2 where the processor and the system support it, SSE2 (the baseline of
// every build) elsewhere. Both give the same results; the wider one checks a chunk that is in
// the cache up to half again as fast.
#pragma once

#include <cstdint>

// Bytes compared before single units are looked at; every scan's range is whole blocks.
constexpr uint32_t SCAN_BLOCK_SIZE = 256;

struct BlockScans
{
    // The offset of the first block in [from, end) whose bytes differ from the SCAN_BLOCK_SIZE
    // bytes of reference, or end when none does.
    uint32_t (*firstDifferingBlock)(const uint8_t* data, uint32_t from, uint32_t end,
                                    const uint8_t* reference);
    // The same against word numbers: the 32-bit word at offset p should hold first + p / 4.
    uint32_t (*firstDifferingNumberBlock)(const uint8_t* data, uint32_t from, uint32_t end,
                                          uint32_t first);
    // The same against a reference of `period` bytes (a power of two, a multiple of
    // SCAN_BLOCK_SIZE): the block at offset p is compared with the bytes at p mod period.
    uint32_t (*firstDifferingPeriodBlock)(const uint8_t* data, uint32_t from, uint32_t end,
                                          const uint8_t* reference, uint32_t period);
    // Stores the words first, first + 1, ... into `words` 32-bit words.
    void (*storeWordNumbers)(uint8_t* data, uint32_t words, uint32_t first);
    // Stores length bytes, the byte at p being reference[p mod period] (period a power of two, a
    // multiple of SCAN_BLOCK_SIZE): the preparations of the patterns whose data repeats.
    void (*storePeriod)(uint8_t* data, uint32_t length, const uint8_t* reference, uint32_t period);
    // The same against scrambled word numbers: the word at offset p should hold
    // ScrambleNumber(first + p / 4, seed) ^ flip (scramble.h).
    uint32_t (*firstDifferingScrambledBlock)(const uint8_t* data, uint32_t from, uint32_t end,
                                             uint32_t first, uint32_t seed, uint32_t flip);
    // Stores ScrambleNumber(first + i, seed) ^ flip into word i of `words` 32-bit words.
    void (*storeScrambledWords)(uint8_t* data, uint32_t words, uint32_t first, uint32_t seed,
                                uint32_t flip);
};

// Both forms, for tests; the program uses ChosenBlockScans. BLOCK_SCANS_AVX2 runs only on a
// processor that has AVX2.
extern const BlockScans BLOCK_SCANS_SSE2;
extern const BlockScans BLOCK_SCANS_AVX2;

// The widest form this processor runs; chosen at the first call.
const BlockScans& ChosenBlockScans();

// The scramble of the extended test's data: a bijection of 32-bit numbers with a seed, so that a
// word's data look random (no two neighbours alike, every bit of the word used) while any value
// read back, unscrambled, names the word it was written for.
#pragma once

#include <cstdint>

namespace scramble_detail
{

constexpr uint32_t MULTIPLIER_1 = 0x7FEB352Du;

// The inverse of an odd number modulo 2^32: each Newton step doubles the bits that are right.
constexpr uint32_t OddInverse(uint32_t m)
{
    uint32_t inverse = m; // right in its low 3 bits
    for (int step = 0; step < 5; ++step)
        inverse *= 2 - m * inverse;
    return inverse;
}

// x from x ^ (x >> shift).
constexpr uint32_t UndoXorShift(uint32_t y, int shift)
{
    uint32_t x = y;
    for (int s = shift; s < 32; s += shift)
        x ^= y >> s;
    return x;
}

} // namespace scramble_detail

// Each step (xor with the seed, product with an odd number, xor with a shifted copy) is a
// bijection of 32-bit numbers, so the whole is one. Always inlined: the block scans built for
// AVX2 call it too, and an out-of-line copy of theirs must never serve the other callers.
[[gnu::always_inline]] constexpr uint32_t ScrambleNumber(uint32_t number, uint32_t seed)
{
    uint32_t x = (number ^ seed) * scramble_detail::MULTIPLIER_1;
    x ^= x >> 15;
    return x;
}

constexpr uint32_t UnscrambleNumber(uint32_t value, uint32_t seed)
{
    using namespace scramble_detail;
    const uint32_t x = UndoXorShift(value, 15) * OddInverse(MULTIPLIER_1);
    return x ^ seed;
}

static_assert(UnscrambleNumber(ScrambleNumber(0x12345678, 0x9ABCDEF0), 0x9ABCDEF0) == 0x12345678,
              "the scramble is undone");
static_assert(scramble_detail::OddInverse(scramble_detail::MULTIPLIER_1) *
                      scramble_detail::MULTIPLIER_1 ==
                  1,
              "the inverse of a multiplier");

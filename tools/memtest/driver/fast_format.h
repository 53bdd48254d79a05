// The tool's messages with numbers, formatted as printf formats them but without reading the
// format at every call. A format of console_messages.h is split once into its literal pieces and
// its conversions; a message is then a copy of each piece and the digits of each number. A dead
// card prints hundreds of millions of mismatch lines, so a line's cost is the tool's speed there.
//
// Conversions: %X and %llX (upper-case hex, no leading zeros), %u and %llu, and %%. The text
// written is printf's byte for byte (a test compares the two for every message).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

constexpr int SPLIT_MAX_CONVERSIONS = 3;
// Each literal piece in a slot of its own, copied in pieces of fixed sizes: a copy of a fixed
// size is a few vector moves, one of the piece's own length a call of memcpy.
constexpr size_t SPLIT_PIECE_SLOT = 128;
// Bytes a conversion may write: 20 digits, and a whole 8-byte store past them.
constexpr size_t SPLIT_NUMBER_ROOM = 32;
// The most a message may write, over-written bytes included.
constexpr size_t SPLIT_MESSAGE_ROOM =
    (SPLIT_MAX_CONVERSIONS + 1) * SPLIT_PIECE_SLOT + SPLIT_MAX_CONVERSIONS * SPLIT_NUMBER_ROOM;

enum SplitConversion : uint8_t
{
    CONVERSION_HEX32, // %X of an unsigned int
    CONVERSION_HEX64, // %llX
    CONVERSION_DEC32, // %u
    CONVERSION_DEC64, // %llu
};

struct SplitFormat
{
    int conversions;
    int allHex32; // every conversion a %X: the mismatch lines, written with no choice per number
    SplitConversion conversion[SPLIT_MAX_CONVERSIONS];
    uint8_t pieceLength[SPLIT_MAX_CONVERSIONS + 1];
    alignas(16) char piece[SPLIT_MAX_CONVERSIONS + 1][SPLIT_PIECE_SLOT];
};

// Splits format, each '\n' of its literal text replaced by lineEnd. Returns 0 for a format the
// split form cannot hold: another conversion (%s, %d, a flag or width), more than
// SPLIT_MAX_CONVERSIONS, or a literal piece longer than a slot.
int SplitMessageFormat(const char* format, const char* lineEnd, SplitFormat* split);

namespace fast_format_detail
{

// The hex digits of the low 8 bytes, in memory order: each byte split into its two nibbles,
// each nibble turned into its digit (16 digits).
inline __m128i HexDigitsOfBytes(__m128i bytes)
{
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i nibbles = _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(bytes, 4), nibble),
                                              _mm_and_si128(bytes, nibble));
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '0' - 10));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
}

// The 8 hex digits of value, most significant first, in the low 8 bytes.
inline __m128i HexDigits8(uint32_t value)
{
    return HexDigitsOfBytes(_mm_cvtsi32_si128(static_cast<int>(__builtin_bswap32(value))));
}

// The same for two values at once: the digits of low in the low 8 bytes, of high in the high 8.
inline __m128i HexDigitsPair(uint32_t low, uint32_t high)
{
    return HexDigitsOfBytes(_mm_set_epi32(0, 0, static_cast<int>(__builtin_bswap32(high)),
                                          static_cast<int>(__builtin_bswap32(low))));
}

// How many hex digits %X prints for value (1 to 8).
inline int HexDigitCount(uint32_t value)
{
    return (32 - __builtin_clz(value | 1) + 3) / 4;
}

// Writes 8 bytes at out; the digits are the first ones. Returns the end of the digits.
inline char* WriteHex32(uint32_t value, char* out)
{
    const int digits = HexDigitCount(value);
    // Little-endian: a right shift drops the leading zeros, the first bytes in memory.
    const __m128i drop = _mm_cvtsi32_si128(8 * (8 - digits));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_srl_epi64(HexDigits8(value), drop));
    return out + digits;
}

inline char* WriteHex64(uint64_t value, char* out)
{
    const uint32_t high = static_cast<uint32_t>(value >> 32);
    if (high == 0)
        return WriteHex32(static_cast<uint32_t>(value), out);
    out = WriteHex32(high, out);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), HexDigits8(static_cast<uint32_t>(value)));
    return out + 8;
}

// Not on the mismatch path (the loop line, the banner): plain division.
inline char* WriteDecimal(uint64_t value, char* out)
{
    char digits[20];
    int n = 0;
    do
    {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    return out + n;
}

inline char* WriteNumber(SplitConversion conversion, uint64_t value, char* out)
{
    switch (conversion)
    {
    case CONVERSION_HEX32:
        return WriteHex32(static_cast<uint32_t>(value), out);
    case CONVERSION_HEX64:
        return WriteHex64(value, out);
    case CONVERSION_DEC32:
        return WriteDecimal(static_cast<uint32_t>(value), out);
    default:
        return WriteDecimal(value, out);
    }
}

// Copies a piece in copies of fixed sizes (16, 16, 32, 64 bytes, as far as it reaches): bytes
// past it up to the last copy's end are over-written.
inline void WritePiece(const char* from, size_t length, char* out)
{
    memcpy(out, from, 16);
    if (length > 16)
    {
        memcpy(out + 16, from + 16, 16);
        if (length > 32)
        {
            memcpy(out + 32, from + 32, 32);
            if (length > 64)
                memcpy(out + 64, from + 64, 64);
        }
    }
}

// The message of a format with n conversions, its pieces' lengths read before the first store:
// a store of text may alias anything, so the compiler would read them again after each.
template <int n> char* FormatPieces(const SplitFormat& split, const uint64_t* numbers, char* out)
{
    uint8_t length[n + 1];
    SplitConversion conversion[n + 1];
    memcpy(length, split.pieceLength, sizeof length);
    memcpy(conversion, split.conversion, sizeof conversion);
    for (int i = 0; i < n; ++i)
    {
        WritePiece(split.piece[i], length[i], out);
        out = WriteNumber(conversion[i], numbers[i], out + length[i]);
    }
    WritePiece(split.piece[n], length[n], out);
    return out + length[n];
}

// The same for a format whose conversions are all %X.
template <int n>
char* FormatHex32Pieces(const SplitFormat& split, const uint64_t* numbers, char* out)
{
    uint8_t length[n + 1];
    memcpy(length, split.pieceLength, sizeof length);
    for (int i = 0; i < n; ++i)
    {
        WritePiece(split.piece[i], length[i], out);
        out = WriteHex32(static_cast<uint32_t>(numbers[i]), out + length[i]);
    }
    WritePiece(split.piece[n], length[n], out);
    return out + length[n];
}

} // namespace fast_format_detail

// Writes the message with numbers[i] for its i-th conversion (a 32-bit conversion takes the low
// 32 bits, as printf takes an unsigned int) at out, which has SPLIT_MESSAGE_ROOM bytes of room.
// Returns the end of the text; bytes after it, within that room, may have been over-written.
inline char* FormatSplitMessage(const SplitFormat& split, const uint64_t* numbers, char* out)
{
    using namespace fast_format_detail;
    if (split.allHex32)
    {
        if (split.conversions == 3)
            return FormatHex32Pieces<3>(split, numbers, out);
        if (split.conversions == 2)
            return FormatHex32Pieces<2>(split, numbers, out);
    }
    switch (split.conversions)
    {
    case 0:
        return FormatPieces<0>(split, numbers, out);
    case 1:
        return FormatPieces<1>(split, numbers, out);
    case 2:
        return FormatPieces<2>(split, numbers, out);
    default:
        return FormatPieces<3>(split, numbers, out);
    }
}

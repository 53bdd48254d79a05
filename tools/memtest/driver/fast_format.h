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

// The 8 hex digits of value, most significant first in memory: each nibble spread into its own
// byte, turned into its digit, the bytes put in memory order.
inline uint64_t HexDigits8(uint32_t value)
{
    uint64_t x = value;
    x = (x | x << 16) & 0x0000FFFF0000FFFFull;
    x = (x | x << 8) & 0x00FF00FF00FF00FFull;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full; // nibble k in byte k
    const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
    x += 0x3030303030303030ull + letters * 7; // '0'..'9', then 'A'..'F'
    return __builtin_bswap64(x);              // little-endian memory: nibble 7 first
}

// Writes 8 bytes at out; the digits are the first ones. Returns the end of the digits.
inline char* WriteHex32(uint32_t value, char* out)
{
    const int digits = value == 0 ? 1 : (32 - __builtin_clz(value) + 3) / 4;
    const uint64_t text = HexDigits8(value) >> (8 * (8 - digits)); // leading zeros dropped
    memcpy(out, &text, 8);
    return out + digits;
}

inline char* WriteHex64(uint64_t value, char* out)
{
    const uint32_t high = static_cast<uint32_t>(value >> 32);
    if (high == 0)
        return WriteHex32(static_cast<uint32_t>(value), out);
    out = WriteHex32(high, out);
    const uint64_t low = HexDigits8(static_cast<uint32_t>(value));
    memcpy(out, &low, 8);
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
inline char* WritePiece(const SplitFormat& split, int piece, char* out)
{
    const char* from = split.piece[piece];
    const size_t length = split.pieceLength[piece];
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
    return out + length;
}

} // namespace fast_format_detail

// Writes the message with numbers[i] for its i-th conversion (a 32-bit conversion takes the low
// 32 bits, as printf takes an unsigned int) at out, which has SPLIT_MESSAGE_ROOM bytes of room.
// Returns the end of the text; bytes after it, within that room, may have been over-written.
inline char* FormatSplitMessage(const SplitFormat& split, const uint64_t* numbers, char* out)
{
    using namespace fast_format_detail;
    for (int i = 0; i < split.conversions; ++i)
    {
        out = WritePiece(split, i, out);
        out = WriteNumber(split.conversion[i], numbers[i], out);
    }
    return WritePiece(split, split.conversions, out);
}

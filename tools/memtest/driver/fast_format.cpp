/*
 * Splits a printf format in one pass into literal pieces with conversions between them; with
 * "\r\n" as line end, "a%Xb\n" gives "a" and "b\r\n", lengths 1 and 3, around one
 * CONVERSION_HEX32.
 */
#include "memtest/driver/fast_format.h"

namespace
{

// Reads the conversion at format[*f] (just past its %) and moves *f past it. Returns 0 for a
// conversion the split form does not write.
int ReadConversion(const char* format, size_t* f, SplitConversion* conversion)
{
    // A single 'l' is not skipped, so %lX fails the type test below.
    const bool longLong = format[*f] == 'l' && format[*f + 1] == 'l';
    if (longLong)
        *f += 2;
    const char type = format[*f];
    if (type != 'X' && type != 'u')
        return 0;
    ++*f;
    if (type == 'X')
        *conversion = longLong ? CONVERSION_HEX64 : CONVERSION_HEX32;
    else
        *conversion = longLong ? CONVERSION_DEC64 : CONVERSION_DEC32;
    return 1;
}

} // namespace

int SplitMessageFormat(const char* format, const char* lineEnd, SplitFormat* split)
{
    const size_t lineEndLength = strlen(lineEnd);
    // WritePiece copies fixed sizes past a piece's end, so the slots' unused bytes need a value.
    memset(split, 0, sizeof *split);
    int piece = 0;
    size_t length = 0; // of the current piece
    for (size_t f = 0;;)
    {
        const char c = format[f];
        // A lone '%' at the end comes here too, and ReadConversion refuses the '\0' after it.
        if (c == '\0' || (c == '%' && format[f + 1] != '%'))
        {
            split->pieceLength[piece] = static_cast<uint8_t>(length);
            if (c == '\0')
                break;
            ++f;
            // The count is tested first, which keeps conversion[piece] within its array.
            if (piece == SPLIT_MAX_CONVERSIONS ||
                !ReadConversion(format, &f, &split->conversion[piece]))
                return 0;
            ++piece;
            length = 0;
            continue;
        }
        const char* add = c == '\n' ? lineEnd : &c;
        const size_t addLength = c == '\n' ? lineEndLength : 1;
        if (length + addLength > SPLIT_PIECE_SLOT)
            return 0;
        memcpy(split->piece[piece] + length, add, addLength);
        length += addLength;
        f += c == '%' ? 2 : 1; // "%%" is one '%'
    }
    split->conversions = piece;
    // Stays 1 without conversions; FormatSplitMessage also checks the count.
    split->allHex32 = 1;
    for (int i = 0; i < piece; ++i)
        split->allHex32 &= split->conversion[i] == CONVERSION_HEX32;
    return 1;
}

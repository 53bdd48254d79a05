/*
 * Decodes a log block by block: the first bytes are gathered in the decoder's head until they
 * match a byte-order mark or rule all of them out, and what follows is passed on or turned from
 * UTF-16 into UTF-8. Half a unit or half a surrogate pair stays in the TextDecoder between calls,
 * so a block may be cut at any byte. Blocks must come in order through one decoder, with
 * FinishTextDecoder after the last.
 */
#include "kv7report/read/text_decoding.h"

#include <cstring>

namespace
{

const uint8_t UTF8_MARK[] = {0xEF, 0xBB, 0xBF};
const uint8_t UTF16LE_MARK[] = {0xFF, 0xFE};
const uint8_t UTF16BE_MARK[] = {0xFE, 0xFF};
constexpr uint32_t REPLACEMENT = 0xFFFD;

// Whether the first n bytes of head agree with the mark, and whether they hold all of it.
bool AgreesWithMark(const uint8_t* head, int n, const uint8_t* mark, int markLength, bool* whole)
{
    // With fewer bytes than the mark has, only those are compared: a lone FF agrees with the
    // UTF-16LE mark but is not yet whole.
    const int compared = n < markLength ? n : markLength;
    *whole = n >= markLength;
    return memcmp(head, mark, static_cast<size_t>(compared)) == 0;
}

// Decides the encoding from the first bytes, if they are enough. Returns the mark's length.
int DecideEncoding(TextDecoder* d, bool atEnd)
{
    const struct
    {
        const uint8_t* mark;
        int length;
        TextEncoding encoding;
    } MARKS[] = {
        {UTF8_MARK, 3, ENCODING_UTF8},
        {UTF16LE_MARK, 2, ENCODING_UTF16LE},
        {UTF16BE_MARK, 2, ENCODING_UTF16BE},
    };
    // Set while a longer start could still become a mark: EF BB keeps the decision open, EF 41
    // ends it.
    bool open = false;
    for (const auto& m : MARKS)
    {
        bool whole = false;
        if (!AgreesWithMark(d->head, d->headCount, m.mark, m.length, &whole))
            continue;
        if (whole)
        {
            d->encoding = m.encoding;
            return m.length;
        }
        open = true;
    }
    if (!open || atEnd)
        d->encoding = ENCODING_BYTES;
    // Returned both for no mark and for undecided, so the caller has to look at the encoding to
    // tell them apart.
    return 0;
}

// The lead byte tells the length and each later byte carries six bits: U+20AC becomes E2 82 AC.
// Surrogates are not checked for here; PutUnit keeps them out.
void PutUtf8(std::vector<char>* out, uint32_t c)
{
    if (c < 0x80)
    {
        out->push_back(static_cast<char>(c));
        return;
    }
    if (c < 0x800)
    {
        out->push_back(static_cast<char>(0xC0 | c >> 6));
    }
    else if (c < 0x10000)
    {
        out->push_back(static_cast<char>(0xE0 | c >> 12));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    else
    {
        out->push_back(static_cast<char>(0xF0 | c >> 18));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

void PutUnit(TextDecoder* d, std::vector<char>* out, uint32_t unit)
{
    if (d->surrogate != 0)
    {
        if (unit >= 0xDC00 && unit < 0xE000)
        {
            // Each half brings ten bits: D83D then DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            PutUtf8(out, 0x10000 + ((d->surrogate - 0xD800) << 10) + (unit - 0xDC00));
            d->surrogate = 0;
            return;
        }
        // The waiting high surrogate got no partner and is replaced. The unit that came instead is
        // still handled below, as it may be a character or a new high surrogate.
        PutUtf8(out, REPLACEMENT);
        d->surrogate = 0;
    }
    if (unit >= 0xD800 && unit < 0xDC00)
        d->surrogate = unit;
    else
        PutUtf8(out, unit >= 0xDC00 && unit < 0xE000 ? REPLACEMENT : unit);
}

void DecodeUtf16(TextDecoder* d, const uint8_t* p, size_t length, std::vector<char>* out)
{
    const bool little = d->encoding == ENCODING_UTF16LE;
    for (size_t i = 0; i < length; ++i)
    {
        // The first byte of a unit is put by until the second comes, perhaps in the next block; -1
        // means none is waiting, since 0 is a valid byte.
        if (d->oddByte < 0)
        {
            d->oddByte = p[i];
            continue;
        }
        const uint32_t first = static_cast<uint32_t>(d->oddByte);
        d->oddByte = -1;
        PutUnit(d, out, little ? (uint32_t(p[i]) << 8 | first) : (first << 8 | p[i]));
    }
}

// Text after the mark, in the decided encoding.
void DecodeBody(TextDecoder* d, const uint8_t* p, size_t length, std::vector<char>* out)
{
    if (d->encoding == ENCODING_UTF16LE || d->encoding == ENCODING_UTF16BE)
        DecodeUtf16(d, p, length, out);
    else
        out->insert(out->end(), p, p + length);
}

} // namespace

const char* DecodeText(TextDecoder* d, const char* data, size_t length, std::vector<char>* out,
                       size_t* decoded)
{
    // Cleared even when data itself is returned, so a result from an earlier call is no longer
    // valid.
    out->clear();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
    if (d->encoding == ENCODING_BYTES || d->encoding == ENCODING_UTF8)
    {
        *decoded = length;
        return data;
    }
    if (d->encoding == ENCODING_UNDECIDED)
    {
        size_t taken = 0;
        // Bytes are taken one at a time because marks differ in length: FF FE decides after two,
        // and the third byte already belongs to the text.
        while (d->headCount < 3 && taken < length && d->encoding == ENCODING_UNDECIDED)
        {
            d->head[d->headCount++] = p[taken++];
            const int mark = DecideEncoding(d, false);
            if (d->encoding != ENCODING_UNDECIDED)
            {
                // What came after the mark (or all of it, for no mark) is text.
                const int first = d->encoding == ENCODING_BYTES ? 0 : mark;
                DecodeBody(d, d->head + first, static_cast<size_t>(d->headCount - first), out);
            }
        }
        if (d->encoding == ENCODING_UNDECIDED && d->headCount == 3)
            d->encoding = ENCODING_BYTES; // never reached: three bytes decide
        // These bytes went out through head or are still held there, so reading them again would
        // double them.
        p += taken;
        length -= taken;
    }
    if (d->encoding != ENCODING_UNDECIDED)
        DecodeBody(d, p, length, out);
    *decoded = out->size();
    return out->data();
}

size_t FinishTextDecoder(TextDecoder* d, std::vector<char>* out)
{
    out->clear();
    if (d->encoding == ENCODING_UNDECIDED)
    {
        // Too few bytes for a mark: they are text.
        out->insert(out->end(), d->head, d->head + d->headCount);
        d->encoding = ENCODING_BYTES;
    }
    // A waiting surrogate and an odd byte together give one U+FFFD, not two.
    if (d->oddByte >= 0 || d->surrogate != 0)
        PutUtf8(out, REPLACEMENT);
    d->oddByte = -1;
    d->surrogate = 0;
    // The encoding stays set, so HadMark still answers after the end; another input needs a fresh
    // decoder.
    return out->size();
}

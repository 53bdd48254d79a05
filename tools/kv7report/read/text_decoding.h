// The stage in front of the scanner: a log as a Windows shell may have saved it. Windows
// PowerShell 5's > writes UTF-16 (little-endian) with a byte-order mark; other tools write
// UTF-16 big-endian or UTF-8 with a mark. Such a log is read as the bytes the tool printed: the
// mark goes, UTF-16 becomes UTF-8 (what is no valid UTF-16 becomes U+FFFD). Without a mark the
// bytes pass unchanged, and unseen: nothing is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum TextEncoding : uint8_t
{
    ENCODING_UNDECIDED, // fewer bytes seen than a mark takes
    ENCODING_BYTES,     // no mark: as they are
    ENCODING_UTF8,      // UTF-8 after its mark
    ENCODING_UTF16LE,
    ENCODING_UTF16BE,
};

struct TextDecoder
{
    TextEncoding encoding = ENCODING_UNDECIDED;
    uint8_t head[3] = {}; // the first bytes, while undecided
    int headCount = 0;
    int oddByte = -1;       // UTF-16: the first byte of a unit whose second has not come
    uint32_t surrogate = 0; // UTF-16: a high surrogate waiting for its low one
};

// At most this many bytes come out of `length` bytes in.
constexpr size_t DecodedLimit(size_t length)
{
    return 3 * (length / 2) + 6;
}

// The bytes that `length` bytes of input stand for: `data` itself (no mark, or UTF-8 after its
// mark), or the decoded text in *out. Sets *decoded to their count.
const char* DecodeText(TextDecoder* decoder, const char* data, size_t length,
                       std::vector<char>* out, size_t* decoded);

// The input's end: what the decoder still holds (an undecided start, half a UTF-16 unit).
size_t FinishTextDecoder(TextDecoder* decoder, std::vector<char>* out);

// Whether the input began with a byte-order mark. A shell that writes one (PowerShell) has read
// the output line by line and written each line again with a line end of its own, the last one
// included: such a log cannot show whether the tool printed its final line end.
inline bool HadMark(const TextDecoder& decoder)
{
    return decoder.encoding == ENCODING_UTF8 || decoder.encoding == ENCODING_UTF16LE ||
           decoder.encoding == ENCODING_UTF16BE;
}

// Whether the encoding makes more bytes out of fewer (UTF-16 text outside ASCII): a reader that
// decodes into a buffer of fixed size reads less at a time for it.
inline bool DecodingExpands(const TextDecoder& decoder)
{
    return decoder.encoding == ENCODING_UNDECIDED || decoder.encoding == ENCODING_UTF16LE ||
           decoder.encoding == ENCODING_UTF16BE;
}

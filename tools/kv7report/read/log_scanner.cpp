// Each message format is cut at its line ends into lines ("fragments"); each fragment is a list
// of tokens (literal text, conversions), and all of them form one radix tree, so that a console
// line is read once from its start whatever message it holds. The conversions accept exactly
// what printf prints: "%Xh" upper-case hex without leading zeros, decimals without them.
#include "kv7report/read/log_scanner.h"

#include "kv7report/read/clean_run.h"
#include "kv7report/read/message_table.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

struct Token
{
    TokenType type;
    std::string text;
};

// A conversion as the tool's formats write it (without the %), or TOKEN_LITERAL for none known.
TokenType ConversionType(const std::string& conversion)
{
    static const struct
    {
        const char* text;
        TokenType type;
    } CONVERSIONS[] = {
        {"X", TOKEN_HEX32},       {"llX", TOKEN_HEX64},    {"u", TOKEN_DECIMAL32},
        {"llu", TOKEN_DECIMAL64}, {"lu", TOKEN_DECIMAL64}, {"d", TOKEN_SIGNED32},
        {"s", TOKEN_STRING},
    };
    for (const auto& known : CONVERSIONS)
    {
        if (conversion == known.text)
            return known.type;
    }
    return TOKEN_LITERAL;
}

// Cuts one fragment of a format into tokens. Returns 1, or 0 for an unknown conversion.
int Tokenise(const std::string& fragment, std::vector<Token>* tokens)
{
    std::string literal;
    for (size_t i = 0; i < fragment.size(); ++i)
    {
        if (fragment[i] != '%')
        {
            literal += fragment[i];
            continue;
        }
        if (i + 1 < fragment.size() && fragment[i + 1] == '%')
        {
            literal += '%';
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < fragment.size() && (fragment[end] == 'l' || fragment[end] == 'h'))
            ++end;
        if (end >= fragment.size())
            return 0;
        const TokenType type = ConversionType(fragment.substr(i + 1, end - i));
        if (type == TOKEN_LITERAL)
            return 0;
        if (!literal.empty())
            tokens->push_back({TOKEN_LITERAL, literal});
        literal.clear();
        tokens->push_back({type, ""});
        i = end;
    }
    if (!literal.empty())
        tokens->push_back({TOKEN_LITERAL, literal});
    return 1;
}

// ---- building the tree ----

struct BuildEdge
{
    TokenType type;
    std::string literal;
    uint32_t child;
};

struct BuildNode
{
    std::vector<BuildEdge> edges;
    std::vector<MatchLeaf> leaves;
};

uint32_t AddNode(std::vector<BuildNode>* nodes)
{
    nodes->push_back(BuildNode());
    return static_cast<uint32_t>(nodes->size() - 1);
}

// Follows or makes the literal's path from node; returns the node at its end.
uint32_t InsertLiteral(std::vector<BuildNode>* nodes, uint32_t node, std::string text)
{
    while (!text.empty())
    {
        size_t e = 0;
        std::vector<BuildEdge>& edges = (*nodes)[node].edges;
        while (e < edges.size() &&
               !(edges[e].type == TOKEN_LITERAL && edges[e].literal[0] == text[0]))
            ++e;
        if (e == edges.size())
        {
            const uint32_t child = AddNode(nodes);
            (*nodes)[node].edges.push_back({TOKEN_LITERAL, text, child});
            return child;
        }
        const std::string literal = edges[e].literal;
        size_t common = 0;
        while (common < literal.size() && common < text.size() && literal[common] == text[common])
            ++common;
        if (common < literal.size())
        {
            // Split the edge where the texts part.
            const uint32_t middle = AddNode(nodes);
            BuildEdge& edge = (*nodes)[node].edges[e];
            (*nodes)[middle].edges.push_back({TOKEN_LITERAL, literal.substr(common), edge.child});
            edge.literal = literal.substr(0, common);
            edge.child = middle;
        }
        node = (*nodes)[node].edges[e].child;
        text = text.substr(common);
    }
    return node;
}

uint32_t InsertConversion(std::vector<BuildNode>* nodes, uint32_t node, TokenType type)
{
    for (const BuildEdge& edge : (*nodes)[node].edges)
    {
        if (edge.type == type)
            return edge.child;
    }
    const uint32_t child = AddNode(nodes);
    (*nodes)[node].edges.push_back({type, "", child});
    return child;
}

// Literal edges first (at most one of them can match), then the conversions, shorter ones
// before longer ones: a 64-bit value is tried as 32-bit first and found too long.
bool EdgeBefore(const BuildEdge& a, const BuildEdge& b)
{
    return a.type < b.type;
}

void Flatten(const std::vector<BuildNode>& built, Recogniser* r)
{
    r->nodes.assign(built.size(), MatchNode{0, 0, 0, 0});
    for (size_t n = 0; n < built.size(); ++n)
    {
        std::vector<BuildEdge> edges = built[n].edges;
        std::stable_sort(edges.begin(), edges.end(), EdgeBefore);
        MatchNode& node = r->nodes[n];
        node.firstEdge = static_cast<uint32_t>(r->edges.size());
        node.edgeCount = static_cast<uint32_t>(edges.size());
        for (const BuildEdge& edge : edges)
        {
            const uint32_t offset = static_cast<uint32_t>(r->literals.size());
            r->literals += edge.literal;
            r->edges.push_back(
                {edge.type, offset, static_cast<uint32_t>(edge.literal.size()), edge.child});
        }
        node.firstLeaf = static_cast<uint32_t>(r->leaves.size());
        node.leafCount = static_cast<uint32_t>(built[n].leaves.size());
        r->leaves.insert(r->leaves.end(), built[n].leaves.begin(), built[n].leaves.end());
    }
    for (int c = 0; c < 256; ++c)
        r->rootLiteral[c] = -1;
    const MatchNode& root = r->nodes[0];
    for (uint32_t e = root.firstEdge; e < root.firstEdge + root.edgeCount; ++e)
    {
        if (r->edges[e].type == TOKEN_LITERAL)
            r->rootLiteral[static_cast<uint8_t>(r->literals[r->edges[e].literal])] =
                static_cast<int32_t>(e);
    }
}

// Records each leaf's node and its path from the root as a program of tokens, literal edges in
// a row joined into one.
void RecordPrograms(Recogniser* r, uint32_t node, std::vector<Token>* path)
{
    const MatchNode& n = r->nodes[node];
    for (uint32_t l = n.firstLeaf; l < n.firstLeaf + n.leafCount; ++l)
    {
        MatchLeaf& leaf = r->leaves[l];
        leaf.node = node;
        leaf.programStart = static_cast<uint32_t>(r->program.size());
        leaf.valueCount = 0;
        for (const Token& token : *path)
        {
            const uint32_t offset = static_cast<uint32_t>(r->literals.size());
            r->literals += token.text;
            r->program.push_back({token.type, offset, static_cast<uint32_t>(token.text.size())});
            leaf.valueCount += token.type != TOKEN_LITERAL;
        }
        leaf.programLength = static_cast<uint32_t>(r->program.size()) - leaf.programStart;
    }
    for (uint32_t e = n.firstEdge; e < n.firstEdge + n.edgeCount; ++e)
    {
        const MatchEdge& edge = r->edges[e];
        const std::string text = r->literals.substr(edge.literal, edge.length);
        const bool joins =
            edge.type == TOKEN_LITERAL && !path->empty() && path->back().type == TOKEN_LITERAL;
        if (joins)
            path->back().text += text;
        else
            path->push_back({edge.type, text});
        RecordPrograms(r, edge.child, path);
        if (joins)
            path->back().text.resize(path->back().text.size() - text.size());
        else
            path->pop_back();
    }
}

// ---- matching ----

struct HexTable
{
    int8_t digit[256];
    constexpr HexTable() : digit()
    {
        for (int c = 0; c < 256; ++c)
            digit[c] = -1;
        for (int c = 0; c < 10; ++c)
            digit['0' + c] = static_cast<int8_t>(c);
        for (int c = 0; c < 6; ++c)
            digit['A' + c] = static_cast<int8_t>(10 + c);
    }
};
constexpr HexTable HEX;

struct MatchContext
{
    const Recogniser* recogniser;
    const char* end;
    bool lineStart;
    bool reachedEnd;    // the text ended where a fragment could have gone on
    bool failureInText; // a %s was refused for the failure it held
    uint64_t values[MAX_MESSAGE_VALUES];
    const char* spanBegin[MAX_MESSAGE_VALUES]; // where each conversion's text lies
    const char* spanEnd[MAX_MESSAGE_VALUES];
};

uint64_t Load8(const char* p)
{
    uint64_t x;
    memcpy(&x, p, 8);
    return x;
}

// Of 8 ASCII bytes (high bits clear), those in [lo, hi]: their high bits.
uint64_t BytesInRange(uint64_t x, uint8_t lo, uint8_t hi)
{
    const uint64_t ones = 0x0101010101010101ull;
    const uint64_t above = x + (0x7F - hi) * ones; // high bit set where x > hi
    const uint64_t from = x + (0x80 - lo) * ones;  // high bit set where x >= lo
    return ~above & from & 0x8080808080808080ull;
}

// The leading upper-case hex digits of 8 bytes x as loaded from memory (little-endian): their
// count, and their value in *value. The one decode of hex, eight digits at a time.
inline int LeadingHexDigits(uint64_t x, uint64_t* value)
{
    const uint64_t high = 0x8080808080808080ull;
    const uint64_t ascii = x & ~high;
    const uint64_t digits = BytesInRange(ascii, '0', '9') | BytesInRange(ascii, 'A', 'F');
    const uint64_t invalid = (~digits | x) & high;
    const int count = invalid == 0 ? 8 : __builtin_ctzll(invalid) / 8;
    if (count == 0)
        return 0;
    // '0'-'9' hold their value in the low nibble, 'A'-'F' theirs less 9.
    const uint64_t ones = 0x0101010101010101ull;
    uint64_t nibbles = (ascii & 0x0F0F0F0F0F0F0F0Full) + 9 * ((ascii >> 6) & ones);
    nibbles = __builtin_bswap64(nibbles) >> (8 * (8 - count)); // the first digit highest
    nibbles = (nibbles | nibbles >> 4) & 0x00FF00FF00FF00FFull;
    nibbles = (nibbles | nibbles >> 8) & 0x0000FFFF0000FFFFull;
    *value = (nibbles | nibbles >> 16) & 0xFFFFFFFFull;
    return count;
}

// printf writes a number without leading zeros: digits from p to q, a first 0 only in 0 itself.
bool PrintfDigits(const char* p, const char* q)
{
    return q > p && (q - p == 1 || *p != '0');
}

bool IsHexDigit(char c)
{
    return HEX.digit[static_cast<uint8_t>(c)] >= 0;
}

// Upper-case hex of at most maxDigits (8 or 16) digits, no leading zero but for 0 itself.
[[gnu::always_inline]] inline const char* ParseHex(MatchContext* c, const char* p, int maxDigits,
                                              uint64_t* value)
{
    uint64_t v = 0;
    const char* q = p;
    // Eight digits at a time while eight bytes remain, then one by one.
    bool more = true;
    for (int block = 0; more && block < maxDigits / 8 && c->end - q >= 8; ++block)
    {
        uint64_t part = 0;
        const int count = LeadingHexDigits(Load8(q), &part);
        v = (v << (4 * count)) | part;
        q += count;
        more = count == 8;
    }
    const char* limit = c->end - p > maxDigits ? p + maxDigits : c->end;
    while (more && q < limit && IsHexDigit(*q))
        v = v << 4 | static_cast<uint64_t>(HEX.digit[static_cast<uint8_t>(*q++)]);
    if (q == c->end)
        c->reachedEnd = true;
    // One more digit would be more than the conversion prints.
    if (!PrintfDigits(p, q) || (q < c->end && IsHexDigit(*q)))
        return nullptr;
    *value = v;
    return q;
}

// Decimal without leading zeros, at most maxValue.
const char* ParseDecimal(MatchContext* c, const char* p, uint64_t maxValue, uint64_t* value)
{
    uint64_t v = 0;
    const char* q = p;
    while (q < c->end && *q >= '0' && *q <= '9')
    {
        const uint64_t digit = static_cast<uint64_t>(*q - '0');
        if (v > (maxValue - digit) / 10)
            return nullptr;
        v = v * 10 + digit;
        ++q;
    }
    if (q == c->end)
        c->reachedEnd = true;
    if (!PrintfDigits(p, q))
        return nullptr;
    *value = v;
    return q;
}

const char* ParseSigned(MatchContext* c, const char* p, uint64_t* value)
{
    const bool negative = p < c->end && *p == '-';
    if (p + negative == c->end)
        c->reachedEnd = true;
    uint64_t magnitude = 0;
    const char* q = ParseDecimal(c, p + negative, negative ? 0x80000000u : 0x7FFFFFFFu, &magnitude);
    if (q == nullptr || (negative && magnitude == 0))
        return nullptr;
    *value = negative ? 0 - magnitude : magnitude;
    return q;
}

// A %s of the tool: a function name, a folder or a system's error text, neither holding ',' or
// '.', nor ever a failure of the tool's: text that reads as one is another message swallowed.
const char* ParseString(MatchContext* c, const char* p, const char* line, uint64_t* value)
{
    const char* q = p;
    while (q < c->end && *q != ',' && *q != '.' && *q != '\n' && *q != '\r')
        ++q;
    if (q == c->end)
        c->reachedEnd = true;
    if (q == p)
        return nullptr;
    if (CountFailureTraces(p, static_cast<size_t>(q - p)) != 0)
    {
        c->failureInText = true;
        return nullptr;
    }
    *value = static_cast<uint64_t>(p - line) << 32 | static_cast<uint64_t>(q - p);
    return q;
}

// memcmp(a, b, n) == 0 for the short texts of the messages, without a call: eight bytes at a
// time, the last eight overlapping the ones before.
bool SameBytes(const char* a, const char* b, size_t n)
{
    if (n < 8)
    {
        uint32_t difference = 0;
        for (size_t i = 0; i < n; ++i)
            difference |= static_cast<uint8_t>(a[i] ^ b[i]);
        return difference == 0;
    }
    uint64_t difference = Load8(a + n - 8) ^ Load8(b + n - 8);
    for (size_t i = 0; i + 8 < n; i += 8)
        difference |= Load8(a + i) ^ Load8(b + i);
    return difference == 0;
}

// Matches one token (literal or conversion, of an edge or a program) at p: its end, or null.
template <typename TokenLike>
const char* ParseToken(MatchContext* c, const TokenLike& token, const char* p, const char* line,
                       uint64_t* value)
{
    if (token.type == TOKEN_LITERAL)
    {
        const char* literal = c->recogniser->literals.data() + token.literal;
        const size_t left = static_cast<size_t>(c->end - p);
        if (left < token.length)
        {
            if (SameBytes(p, literal, left))
                c->reachedEnd = true;
            return nullptr;
        }
        return SameBytes(p, literal, token.length) ? p + token.length : nullptr;
    }
    switch (token.type)
    {
    case TOKEN_HEX32:
        return ParseHex(c, p, 8, value);
    case TOKEN_HEX64:
        return ParseHex(c, p, 16, value);
    case TOKEN_DECIMAL32:
        return ParseDecimal(c, p, 0xFFFFFFFFu, value);
    case TOKEN_DECIMAL64:
        return ParseDecimal(c, p, ~uint64_t(0), value);
    case TOKEN_SIGNED32:
        return ParseSigned(c, p, value);
    default:
        return ParseString(c, p, line, value);
    }
}

bool LeafFits(const MatchContext& c, const MatchLeaf& leaf, const char* p)
{
    return ((leaf.flags & LEAF_STARTS_LINE) == 0 || c.lineStart) &&
           ((leaf.flags & LEAF_ENDS_LINE) == 0 || p == c.end);
}

// The first leaf of the node that fits where its fragment ended, at p: its index, or -1.
int FirstFittingLeaf(const MatchContext& c, uint32_t node, const char* p, const char** after)
{
    const Recogniser& r = *c.recogniser;
    const MatchNode& n = r.nodes[node];
    for (uint32_t l = n.firstLeaf; l < n.firstLeaf + n.leafCount; ++l)
    {
        if (LeafFits(c, r.leaves[l], p))
        {
            *after = p;
            return static_cast<int>(l);
        }
    }
    return -1;
}

// The first fragment that matches at p, depth first, edges before leaves: its leaf index, or -1.
int MatchFrom(MatchContext* c, uint32_t node, const char* p, const char* line, int valueIndex,
              const char** after)
{
    const Recogniser& r = *c->recogniser;
    const MatchNode& n = r.nodes[node];
    uint32_t e = n.firstEdge;
    const uint32_t edgesEnd = n.firstEdge + n.edgeCount;
    if (node == 0)
    {
        // The root has many edges: its literal one is found by the first character.
        const int32_t first = p < c->end ? r.rootLiteral[static_cast<uint8_t>(*p)] : -1;
        if (first >= 0)
        {
            const char* q = ParseToken(c, r.edges[first], p, line, nullptr);
            const int leaf =
                q ? MatchFrom(c, r.edges[first].child, q, line, valueIndex, after) : -1;
            if (leaf >= 0)
                return leaf;
        }
        while (e < edgesEnd && r.edges[e].type == TOKEN_LITERAL)
            ++e;
    }
    for (; e < edgesEnd; ++e)
    {
        const MatchEdge& edge = r.edges[e];
        const bool conversion = edge.type != TOKEN_LITERAL;
        if (conversion && valueIndex >= MAX_MESSAGE_VALUES)
            continue;
        const char* q = ParseToken(c, edge, p, line, conversion ? &c->values[valueIndex] : nullptr);
        if (q == nullptr)
            continue;
        // A %s takes the longest text that lets the rest of the fragment follow.
        for (const char* stop = q; stop > p; stop = edge.type == TOKEN_STRING ? stop - 1 : p)
        {
            if (conversion)
            {
                c->spanBegin[valueIndex] = p;
                c->spanEnd[valueIndex] = stop;
                if (edge.type == TOKEN_STRING)
                    c->values[valueIndex] =
                        static_cast<uint64_t>(p - line) << 32 | static_cast<uint64_t>(stop - p);
            }
            const int leaf = MatchFrom(c, edge.child, stop, line, valueIndex + conversion, after);
            if (leaf >= 0)
                return leaf;
        }
    }
    return FirstFittingLeaf(*c, node, p, after);
}

// The fragment at p: the first one the tree gives.
int MatchFragment(MatchContext* c, const char* p, const char* line, const char** after)
{
    c->reachedEnd = false;
    return MatchFrom(c, 0, p, line, 0, after);
}

// What a leaf's line is, its values as matched.
MessageMatch LeafMatch(const MatchLeaf& leaf, const uint64_t* values)
{
    MessageMatch match;
    match.message = leaf.message;
    match.fragment = leaf.fragment;
    match.valueCount = leaf.valueCount;
    memcpy(match.values, values, sizeof match.values);
    return match;
}

// ---- the layouts: a memo of the tree ----

void RecordLayout(LogScanner* s, int leafIndex, const MatchContext& c, const char* line,
                  size_t length, bool crlf)
{
    if (length < LAYOUT_MINIMUM || length > LAYOUT_LIMIT)
        return;
    LineLayout* layout = &s->layouts[s->nextLayout];
    s->lastLayout = s->nextLayout;
    s->nextLayout = (s->nextLayout + 1) % LAYOUTS;
    const MatchLeaf& leaf = s->recogniser.leaves[leafIndex];
    const ProgramToken* token = s->recogniser.program.data() + leaf.programStart;
    int k = 0;
    for (uint32_t i = 0; i < leaf.programLength; ++i, ++token)
    {
        if (token->type == TOKEN_LITERAL)
            continue;
        layout->spanStart[k] = static_cast<uint32_t>(c.spanBegin[k] - line);
        layout->spanLength[k] = static_cast<uint32_t>(c.spanEnd[k] - c.spanBegin[k]);
        layout->spanType[k] = token->type;
        ++k;
    }
    layout->spanCount = k;
    layout->literalBits[0] = layout->literalBits[1] = 0;
    for (size_t byte = 0; byte < length; ++byte)
        layout->literalBits[byte / 64] |= uint64_t(1) << (byte % 64);
    for (int j = 0; j < k; ++j)
    {
        layout->spanBits[j][0] = layout->spanBits[j][1] = 0;
        for (uint32_t byte = layout->spanStart[j];
             byte < layout->spanStart[j] + layout->spanLength[j]; ++byte)
        {
            layout->spanBits[j][byte / 64] |= uint64_t(1) << (byte % 64);
            layout->literalBits[byte / 64] &= ~(uint64_t(1) << (byte % 64));
        }
    }
    memcpy(layout->text, line, length);
    layout->length = static_cast<uint32_t>(length);
    layout->lineEnd = crlf ? 2 : 1;
    layout->leaf = leafIndex;
    layout->previous = layout->text;
    layout->match = LeafMatch(leaf, c.values);
}

// Bit i set where byte i of the 16 at a and b differs. SSE2 compares them at once where the
// build has it; otherwise eight at a time.
#if defined(__SSE2__)
uint32_t Differ16(const char* a, const char* b)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFF;
}
#else
uint32_t Differ8(uint64_t x)
{
    // Each byte's bits folded into its lowest, then the eight lowest bits gathered.
    x |= x >> 4;
    x |= x >> 2;
    x |= x >> 1;
    x &= 0x0101010101010101ull;
    return static_cast<uint32_t>((x * 0x0102040810204080ull) >> 56);
}

uint32_t Differ16(const char* a, const char* b)
{
    return Differ8(Load8(a) ^ Load8(b)) | Differ8(Load8(a + 8) ^ Load8(b + 8)) << 8;
}
#endif

// Bit i set where byte i of the n (LAYOUT_MINIMUM to LAYOUT_LIMIT) at a and b differs: bytes 0
// to 63 in low, 64 to 127 in high (kept in registers, not in memory the loop would wait on).
struct ByteBits
{
    uint64_t low;
    uint64_t high;
};

[[gnu::always_inline]] inline ByteBits ChangedBytes(const char* a, const char* b, size_t n)
{
    ByteBits bits = {0, 0};
    size_t i = 0;
    for (; i + 16 <= n && i < 64; i += 16)
        bits.low |= uint64_t(Differ16(a + i, b + i)) << i;
    for (; i + 16 <= n; i += 16)
        bits.high |= uint64_t(Differ16(a + i, b + i)) << (i - 64);
    if (i < n)
    {
        // The last bytes, as the 16 that end the line (over some already compared).
        const size_t from = n - 16;
        const uint64_t tail = Differ16(a + from, b + from);
        if (from >= 64)
            bits.high |= tail << (from - 64);
        else
        {
            bits.low |= tail << from;
            if (from > 48)
                bits.high |= tail >> (64 - from);
        }
    }
    return bits;
}

// A conversion's text in a line of the layout, read by the tree's parser of its type: its
// value, or false where the text is not exactly one such conversion.
bool ParseSpan(const LineLayout& layout, int k, const char* line, const Recogniser& r,
               uint64_t* value)
{
    const char* begin = line + layout.spanStart[k];
    MatchContext span;
    span.recogniser = &r;
    span.end = begin + layout.spanLength[k];
    span.lineStart = true;
    span.reachedEnd = false;
    span.failureInText = false;
    // Hex, the commonest (addresses, values), straight to its parser.
    const TokenType type = layout.spanType[k];
    if (type == TOKEN_HEX32 || type == TOKEN_HEX64)
        return ParseHex(&span, begin, type == TOKEN_HEX32 ? 8 : 16, value) == span.end;
    const ProgramToken token = {type, 0, 0};
    return ParseToken(&span, token, begin, line, value) == span.end;
}

// A hex span whose changed bytes (bit i: byte i of the line, in `low` and `high` as ByteBits
// holds them) are each a digit of it, read again as ParseHex would read it: each changed digit put
// in its place in the value of the line before (*value), the number still as printf writes it
// (PrintfDigits). Returns false where it is no such number.
bool ChangeHexDigits(const LineLayout& layout, int k, const char* line, uint64_t low,
                     uint64_t high, uint64_t* value)
{
    const uint32_t start = layout.spanStart[k];
    const uint32_t length = layout.spanLength[k];
    if (!PrintfDigits(line + start, line + start + length))
        return false;
    uint64_t number = *value;
    for (int half = 0; half < 2; ++half)
    {
        for (uint64_t rest = half == 0 ? low : high; rest != 0; rest &= rest - 1)
        {
            const uint32_t at = 64 * half + static_cast<uint32_t>(__builtin_ctzll(rest));
            const int digit = HEX.digit[static_cast<uint8_t>(line[at])];
            if (digit < 0)
                return false;
            const uint32_t shift = 4 * (start + length - 1 - at);
            number = (number & ~(uint64_t(0xF) << shift)) | uint64_t(digit) << shift;
        }
    }
    *value = number;
    return true;
}

// Whether a line of this length and stride (its line end included: LF, or CR LF where the
// stride is 2 longer) stands whole at p.
bool LineFits(const char* p, const char* end, size_t length, size_t stride)
{
    return static_cast<size_t>(end - p) >= stride && p[stride - 1] == '\n' &&
           (stride - length == 1 || p[length] == '\r');
}

// Whether the line at p, its line end included, has the layout's length and line end.
bool FitsLayout(const LineLayout& layout, const char* p, const char* end)
{
    return layout.leaf >= 0 && LineFits(p, end, layout.length, layout.length + layout.lineEnd);
}

// The line at p read with the layout: the same literal text as the layout's last line, the
// conversions whose text changed parsed again. Returns whether it was such a line, handed on.
// Out of line (measured: in line in the scan's loop it costs some 10 % more).
[[gnu::noinline]] bool ReadLayoutLine(LogScanner* s, LineLayout* layout, const char* p,
                                      const ScanOutput& out)
{
    // The bytes that changed from the line before: none may be literal; the spans with changed
    // bytes are parsed again.
    const ByteBits bytes = ChangedBytes(p, layout->previous, layout->length);
    if (((bytes.low & layout->literalBits[0]) | (bytes.high & layout->literalBits[1])) != 0)
        return false;
    // A span that does not read as its conversion ends the layout: the values are those of this
    // line no more, the next line of the form records it afresh.
    MessageMatch& match = layout->match;
    for (int k = 0; k < layout->spanCount; ++k)
    {
        const uint64_t low = bytes.low & layout->spanBits[k][0];
        const uint64_t high = bytes.high & layout->spanBits[k][1];
        if ((low | high) == 0)
            continue;
        const TokenType type = layout->spanType[k];
        const bool hex = type == TOKEN_HEX32 || type == TOKEN_HEX64;
        if (!(hex ? ChangeHexDigits(*layout, k, p, low, high, &match.values[k])
                  : ParseSpan(*layout, k, p, s->recogniser, &match.values[k])))
        {
            layout->leaf = -1;
            return false;
        }
    }
    out.message(out.target, match, p, layout->length);
    layout->previous = p;
    return true;
}

// The line at p read with a layout other than `last`: the layout's index, or -1.
[[gnu::noinline]] int ReadOtherLayoutLine(LogScanner* s, int last, const char* p, const char* end,
                                          const ScanOutput& out)
{
    for (int index = 0; index < LAYOUTS; ++index)
    {
        LineLayout* layout = &s->layouts[index];
        if (index != last && FitsLayout(*layout, p, end) && ReadLayoutLine(s, layout, p, out))
            return index;
    }
    return -1;
}

// The lines from p that one of the layouts reads, the last one used tried first. Returns where
// they end.
const char* ScanLayoutLines(LogScanner* s, const char* p, const char* end, const ScanOutput& out)
{
    uint64_t lines = 0;
    int last = s->lastLayout;
    for (;;)
    {
        // The last layout used first, in line: lines of one length mostly follow each other.
        const LineLayout* layout = &s->layouts[last];
        if (!FitsLayout(*layout, p, end) || !ReadLayoutLine(s, &s->layouts[last], p, out))
        {
            const int found = ReadOtherLayoutLine(s, last, p, end, out);
            if (found < 0)
                break;
            last = found;
            layout = &s->layouts[last];
        }
        p += layout->length + layout->lineEnd;
        ++lines;
    }
    s->lastLayout = last;
    out.counts->lines += lines;
    return p;
}

} // namespace

int InitLogScanner(LogScanner* scanner)
{
    std::vector<BuildNode> nodes;
    AddNode(&nodes);
    for (int m = 0; m < TOOL_MESSAGE_COUNT; ++m)
    {
        if (TOOL_MESSAGES[m].kind == MESSAGE_ARGUMENT)
            continue; // read as the %s of the message it goes into
        const std::string format = TOOL_MESSAGES[m].format;
        size_t start = 0;
        for (int fragment = 0; start <= format.size(); ++fragment)
        {
            size_t stop = format.find('\n', start);
            const bool endsLine = stop != std::string::npos;
            if (!endsLine)
                stop = format.size();
            const std::string text = format.substr(start, stop - start);
            start = stop + 1;
            if (text.empty())
                continue; // a line end alone: an empty console line, accepted anywhere
            std::vector<Token> tokens;
            if (!Tokenise(text, &tokens))
                return 0;
            uint32_t node = 0;
            for (const Token& token : tokens)
                node = token.type == TOKEN_LITERAL ? InsertLiteral(&nodes, node, token.text)
                                                   : InsertConversion(&nodes, node, token.type);
            const uint8_t flags = static_cast<uint8_t>((fragment > 0 ? LEAF_STARTS_LINE : 0) |
                                                       (endsLine ? LEAF_ENDS_LINE : 0));
            nodes[node].leaves.push_back(
                {static_cast<uint16_t>(m), static_cast<uint8_t>(fragment), flags, 0, 0, 0, 0});
        }
    }
    Recogniser& r = scanner->recogniser;
    r = Recogniser();
    Flatten(nodes, &r);
    std::vector<Token> path;
    RecordPrograms(&r, 0, &path);
    ResetLogScanner(scanner);
    return 1;
}

void ResetLogScanner(LogScanner* scanner)
{
    ClearLine(&scanner->carry);
    for (LineLayout& layout : scanner->layouts)
        layout.leaf = -1;
    scanner->lastLayout = 0;
    scanner->nextLayout = 0;
    scanner->decoder = TextDecoder();
}

void ScanLine(LogScanner* scanner, const char* line, size_t length, bool finalLine,
              const ScanOutput& out)
{
    const bool crlf = length > 0 && line[length - 1] == '\r';
    length -= crlf;
    ++out.counts->lines;
    const char* p = line;
    const char* const end = line + length;
    MatchContext c;
    c.recogniser = &scanner->recogniser;
    c.end = end;
    c.lineStart = true;
    c.failureInText = false;
    while (p < end)
    {
        c.reachedEnd = false;
        const char* after = nullptr;
        const int leafIndex = MatchFragment(&c, p, line, &after);
        if (leafIndex < 0)
        {
            if (finalLine && c.reachedEnd)
                out.cut(out.target, line, length);
            else
            {
                // A failure where the tool prints a name: its message, out of place.
                out.counts->outOfPlace += c.failureInText;
                out.unrecognised(out.target, line, length);
            }
            return;
        }
        if (p == line && after == end)
            RecordLayout(scanner, leafIndex, c, line, length, crlf);
        out.message(out.target, LeafMatch(scanner->recogniser.leaves[leafIndex], c.values), line,
                    length);
        p = after;
        c.lineStart = false;
    }
}

void ClearLine(OpenLine* line)
{
    line->text.clear();
    line->overlong = false;
    line->dropped = TraceScan();
}

void ExtendLine(OpenLine* line, const char* bytes, size_t length)
{
    const size_t room = LINE_LIMIT - line->text.size();
    const size_t kept = length < room ? length : room;
    line->text.append(bytes, kept);
    if (length == kept)
        return;
    if (!line->overlong)
    {
        // A phrase may begin in the kept text and end past it: only those that end past count.
        // (Colour codes or tags may stand between its letters.)
        const size_t tail = std::min<size_t>(line->text.size(), 64 * TRACE_WINDOW);
        ScanTraces(&line->dropped, line->text.data() + line->text.size() - tail, tail);
        ForgetTraces(&line->dropped);
        line->overlong = true;
    }
    ScanTraces(&line->dropped, bytes + kept, length - kept);
}

void ScanKeptLine(LogScanner* scanner, const OpenLine& line, bool finalLine, const ScanOutput& out)
{
    if (!line.overlong)
    {
        ScanLine(scanner, line.text.data(), line.text.size(), finalLine, out);
        return;
    }
    ++out.counts->lines;
    out.counts->damagedFailures += TraceCount(line.dropped);
    out.unrecognised(out.target, line.text.data(), line.text.size());
}

int PeekUnendedLine(LogScanner* scanner, MessageMatch* match)
{
    const std::string& line = scanner->carry.text;
    if (line.empty() || scanner->carry.overlong)
        return -1;
    MatchContext c;
    c.recogniser = &scanner->recogniser;
    c.end = line.data() + line.size();
    c.lineStart = true;
    c.reachedEnd = false;
    c.failureInText = false;
    const char* after = nullptr;
    const int leafIndex = MatchFragment(&c, line.data(), line.data(), &after);
    if (leafIndex < 0 || after != c.end)
        return -1;
    const MatchLeaf& leaf = scanner->recogniser.leaves[leafIndex];
    *match = LeafMatch(leaf, c.values);
    return leaf.message;
}

void ScanLogBytes(LogScanner* scanner, const char* data, size_t length, const ScanOutput& out)
{
    if (out.proof != nullptr)
        ProveBytes(out.proof, data, length);
    out.counts->bytes += length;
    const char* p = data;
    const char* const end = data + length;
    OpenLine& carry = scanner->carry;
    if (!carry.text.empty() || carry.overlong)
    {
        const char* newline = static_cast<const char*>(memchr(p, '\n', length));
        ExtendLine(&carry, p, static_cast<size_t>((newline ? newline : end) - p));
        if (newline == nullptr)
            return;
        ScanKeptLine(scanner, carry, false, out);
        ClearLine(&carry);
        p = newline + 1;
    }
    while (p < end)
    {
        // Lines of a layout, the commonest output by far, go the short way.
        const char* after = ScanLayoutLines(scanner, p, end, out);
        if (after != p)
        {
            p = after;
            continue;
        }
        const char* newline =
            static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (newline == nullptr)
        {
            ExtendLine(&carry, p, static_cast<size_t>(end - p));
            break;
        }
        ScanLine(scanner, p, static_cast<size_t>(newline - p), false, out);
        p = newline + 1;
    }
    // The block goes: each layout keeps its own copy of the last line it read.
    for (LineLayout& layout : scanner->layouts)
    {
        if (layout.leaf >= 0 && layout.previous != layout.text)
        {
            memcpy(layout.text, layout.previous, layout.length);
            layout.previous = layout.text;
        }
    }
}

void FinishLogScan(LogScanner* scanner, const ScanOutput& out)
{
    OpenLine& carry = scanner->carry;
    const bool open = carry.overlong || !carry.text.empty();
    out.counts->finalLineEnd = out.counts->bytes != 0 && !open;
    if (open)
        ScanKeptLine(scanner, carry, true, out);
    ClearLine(&carry);
}

void ReadLogBytes(LogScanner* scanner, const char* data, size_t length, const ScanOutput& out)
{
    size_t decoded = 0;
    const char* text = DecodeText(&scanner->decoder, data, length, &scanner->decoded, &decoded);
    ScanLogBytes(scanner, text, decoded, out);
}

void EndLogInput(LogScanner* scanner, const ScanOutput& out)
{
    const size_t rest = FinishTextDecoder(&scanner->decoder, &scanner->decoded);
    ScanLogBytes(scanner, scanner->decoded.data(), rest, out);
    out.counts->byteOrderMark = out.counts->byteOrderMark || HadMark(scanner->decoder);
    scanner->decoder = TextDecoder();
}

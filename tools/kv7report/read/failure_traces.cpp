#include "kv7report/read/failure_traces.h"

#include "memtest/console_messages.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{

// Where a phrase comes from: words of a message's literal text (its conversions left out), as the
// scan reads them (letters and digits, lower case).
struct PhraseSource
{
    const char* format;
    int firstWord;
    int words;
};

// The phrases, by the message they come from: a mismatch (two), a failed transfer (three); and
// the loop line's count.
const PhraseSource PHRASE_SOURCES[TRACE_PHRASES] = {
    {MSG_MISMATCH_AA55AA55, 0, 2}, // "Error: Error"
    {MSG_MISMATCH_AA55AA55, 1, 3}, // "Error at address"
    {MSG_WRITE_FAILURE, 3, 2},     // "transfer failure"
    {MSG_WRITE_FAILURE, 1, 2},     // "H2C0 DMA"
    {MSG_READ_FAILURE, 1, 2},      // "C2H0 DMA"
};
constexpr int MISMATCH_PHRASES = 2;
const PhraseSource COUNT_SOURCE = {MSG_LOOP_LINE, 1, 2}; // "error count"

char Lower(char c);
bool IsLetterOrDigit(char c);

std::string PhraseOf(const PhraseSource& source)
{
    std::string phrase;
    int word = -1;
    bool inWord = false;
    for (const char* p = source.format; *p != '\0'; ++p)
    {
        if (*p == '%')
        {
            // A conversion: its length letters and its type letter end the word.
            while (p[1] == 'l' || p[1] == 'h')
                ++p;
            if (*++p == '\0')
                break;
            inWord = false;
            continue;
        }
        const bool letter = IsLetterOrDigit(*p);
        word += letter && !inWord;
        inWord = letter;
        if (letter && word >= source.firstWord && word < source.firstWord + source.words)
            phrase += Lower(*p);
    }
    return phrase;
}

struct Phrases
{
    std::string text[TRACE_PHRASES];
    std::string count;
};

const Phrases& PhrasesOfMessages()
{
    static const Phrases phrases = []
    {
        Phrases made;
        for (int p = 0; p < TRACE_PHRASES; ++p)
            made.text[p] = PhraseOf(PHRASE_SOURCES[p]);
        made.count = PhraseOf(COUNT_SOURCE);
        return made;
    }();
    return phrases;
}

constexpr char ESCAPE = 0x1B;

// The named entities a saved web page writes for what a log holds: the byte each stands for.
struct NamedEntity
{
    const char* name;
    char byte;
};

const NamedEntity ENTITIES[] = {
    {"nbsp", ' '},  {"ensp", ' '},  {"emsp", ' '},   {"thinsp", ' '}, {"lt", '<'},
    {"gt", '>'},    {"amp", '&'},   {"quot", '"'},   {"apos", '\''},  {"excl", '!'},
    {"colon", ':'}, {"comma", ','}, {"period", '.'}, {"num", '#'},    {"equals", '='},
};

bool EndsWith(const TraceScan& s, const std::string& phrase)
{
    const size_t n = phrase.size();
    if (s.count < n)
        return false;
    for (size_t i = 0; i < n; ++i)
    {
        if (s.recent[(s.count - n + i) % TRACE_WINDOW] != phrase[i])
            return false;
    }
    return true;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetterOrDigit(char c)
{
    c = Lower(c);
    return IsDigit(c) || (c >= 'a' && c <= 'z');
}

// A byte of text: only letters and digits are read.
void ReadText(TraceScan* s, char c)
{
    c = Lower(c);
    const bool digit = IsDigit(c);
    if (!digit && (c < 'a' || c > 'z'))
        return;
    const Phrases& phrases = PhrasesOfMessages();
    if (s->countDigits && (!digit || c != '0'))
    {
        s->countDigits = false;
        s->loopCounts += digit;
    }
    s->recent[s->count++ % TRACE_WINDOW] = c;
    for (int p = 0; p < TRACE_PHRASES; ++p)
    {
        const std::string& phrase = phrases.text[p];
        if (c == phrase.back() && EndsWith(*s, phrase))
            ++s->found[p];
    }
    if (c == phrases.count.back() && EndsWith(*s, phrases.count))
        s->countDigits = true;
}

// The byte an entity's name (without '&' and ';') stands for, or -1 where it names none this
// reader knows; a character past ASCII stands for none of the tool's (0).
int EntityByte(const char* name, size_t length)
{
    if (length >= 2 && name[0] == '#')
    {
        const bool hex = Lower(name[1]) == 'x';
        uint32_t value = 0;
        size_t i = hex ? 2 : 1;
        if (i == length)
            return -1;
        for (; i < length; ++i)
        {
            const char c = Lower(name[i]);
            const int digit = IsDigit(c)                    ? c - '0'
                              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                            : -1;
            if (digit < 0)
                return -1;
            value = std::min<uint32_t>(value * (hex ? 16 : 10) + static_cast<uint32_t>(digit), 256);
        }
        return value < 128 ? static_cast<int>(value) : 0;
    }
    for (const NamedEntity& entity : ENTITIES)
    {
        if (strlen(entity.name) != length)
            continue;
        size_t i = 0;
        while (i < length && Lower(name[i]) == entity.name[i])
            ++i;
        if (i == length)
            return static_cast<unsigned char>(entity.byte);
    }
    return -1;
}

void ReadByte(TraceScan* s, char c);

// The held bytes read as the text they were: no entity or tag after all.
void ReleaseHeld(TraceScan* s)
{
    s->markup = MARKUP_NONE;
    for (uint8_t i = 0; i < s->heldLength; ++i)
        ReadText(s, s->held[i]);
    s->heldLength = 0;
}

void ReadEntityByte(TraceScan* s, char c)
{
    if (c == ';')
    {
        const int byte = EntityByte(s->held, s->heldLength);
        if (byte < 0)
        {
            ReleaseHeld(s);
            return;
        }
        s->markup = MARKUP_NONE;
        s->heldLength = 0;
        // "&amp;nbsp;" is a space written twice over; "&lt;" is text, no tag.
        if (byte != '<')
            ReadByte(s, static_cast<char>(byte));
        return;
    }
    if ((IsLetterOrDigit(c) || (c == '#' && s->heldLength == 0)) && s->heldLength < ENTITY_LIMIT)
    {
        s->held[s->heldLength++] = c;
        return;
    }
    ReleaseHeld(s);
    ReadByte(s, c);
}

void ReadTagByte(TraceScan* s, char c)
{
    const char lower = Lower(c);
    const bool opens = s->heldLength > 1 || (lower >= 'a' && lower <= 'z') || c == '/' || c == '!';
    if (c == '>' && s->heldLength > 1)
    {
        s->markup = MARKUP_NONE;
        s->heldLength = 0;
        return;
    }
    if (opens && c != '<' && s->heldLength < TAG_LIMIT)
    {
        s->held[s->heldLength++] = c;
        return;
    }
    ReleaseHeld(s);
    ReadByte(s, c);
}

// A byte as it comes: escape sequences (ESC, intermediates, a final byte; or ESC [, parameters,
// intermediates, a final byte) and tags are left out, entities decoded, the rest is text.
void ReadByte(TraceScan* s, char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    switch (s->markup)
    {
    case MARKUP_NONE:
        if (c == ESCAPE)
            s->markup = MARKUP_ESCAPE;
        else if (c == '&' || c == '<')
        {
            s->markup = c == '&' ? MARKUP_ENTITY : MARKUP_TAG;
            s->held[0] = c;
            s->heldLength = c == '<'; // a tag holds its '<', an entity's name is held alone
        }
        else
            ReadText(s, c);
        return;
    case MARKUP_ESCAPE:
        if (c == '[')
            s->markup = MARKUP_CSI;
        else if (u >= 0x30 && u <= 0x7E)
            s->markup = MARKUP_NONE;
        else if (c != ESCAPE && (u < 0x20 || u > 0x2F))
        {
            s->markup = MARKUP_NONE;
            ReadByte(s, c);
        }
        return;
    case MARKUP_CSI:
        if (u >= 0x40 && u <= 0x7E)
            s->markup = MARKUP_NONE;
        else if (u < 0x20 || u > 0x3F)
        {
            s->markup = MARKUP_NONE;
            ReadByte(s, c);
        }
        return;
    case MARKUP_ENTITY:
        ReadEntityByte(s, c);
        return;
    case MARKUP_TAG:
        ReadTagByte(s, c);
        return;
    }
}

// The line's end: what is still held was text, and no markup runs on into the next line.
void EndTraceLine(TraceScan* s)
{
    ReleaseHeld(s);
}

// Whether a scan at a line's end reads on into the next line for the digits of an error count:
// only where none came yet ("error count 0" ended with its line).
bool CountRunsOn(const TraceScan& s)
{
    return s.countDigits && s.recent[(s.count - 1) % TRACE_WINDOW] == 't';
}

} // namespace

void ScanTraces(TraceScan* s, const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        ReadByte(s, text[i]);
}

uint64_t TraceCount(const TraceScan& s)
{
    const uint64_t* const first = s.found;
    const uint64_t mismatches = *std::max_element(first, first + MISMATCH_PHRASES);
    const uint64_t transfers = *std::max_element(first + MISMATCH_PHRASES, first + TRACE_PHRASES);
    return mismatches + transfers + s.loopCounts;
}

void AddTraces(TraceScan* s, const TraceScan& more)
{
    for (int p = 0; p < TRACE_PHRASES; ++p)
        s->found[p] += more.found[p];
    s->loopCounts += more.loopCounts;
}

void ForgetTraces(TraceScan* s)
{
    for (uint64_t& found : s->found)
        found = 0;
    s->loopCounts = 0;
}

uint64_t CountFailureTraces(const char* text, size_t length)
{
    TraceScan scan = {};
    ScanTraces(&scan, text, length);
    EndTraceLine(&scan);
    return TraceCount(scan);
}

uint64_t CountLineTraces(LineTraces* t, uint64_t line, const char* text, size_t length)
{
    // Read on from the line before: its last letters, and an error count whose digits did not
    // come yet.
    const bool follows = t->line != 0 && t->line + 1 == line;
    TraceScan scan = follows ? t->tail : TraceScan();
    const TraceScan before = scan;
    ForgetTraces(&scan);
    scan.countDigits = follows && CountRunsOn(scan);
    ScanTraces(&scan, text, length);
    EndTraceLine(&scan);
    TraceScan both = scan;
    AddTraces(&both, before);
    t->tail = scan;
    t->line = line;
    return TraceCount(both) - TraceCount(before);
}

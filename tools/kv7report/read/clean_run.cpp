#include "kv7report/read/clean_run.h"

#include "kv7report/read/message_table.h"
#include "memtest/console_messages.h"
#include "memtest/memory_test/test_patterns.h"
#include "memtest/version.h"

#include <cstdio>
#include <cstring>

namespace
{

enum ProofStep
{
    STEP_BANNER,
    STEP_TITLE,    // title `title` of pass `pass`
    STEP_PASS_END, // after a pass's last title: the loop line, or the run's end
    STEP_SEED,        // after an element's title: the seed line up to its number
    STEP_SEED_DIGITS, // its number, in printf's %X digits
    STEP_SEED_END,    // the rest of the seed line
    STEP_ENDED,    // the run's end was read: nothing may follow
    STEP_DEPARTED, // the rest of the line that departed is being kept
    STEP_SETTLED,  // the gap is known; the rest is not looked at
};

// The choices after a pass's last title.
enum PassEndChoice
{
    CHOICE_LOOP_LINE,
    CHOICE_RUN_END,
    CHOICE_PROMPT_AND_RUN_END,
    CHOICE_BUS_TEST, // the first pass only: the bus test's first title
    CHOICE_EXTENDED, // the first pass only: the extended test's first title
};

// Title t of a pass: the patterns', then the extended test's elements'.
const char* TitleText(int t)
{
    return t < ALL_TEST_PATTERN_COUNT ? TEST_PATTERNS[t].title
                                      : ElementTitle(t - ALL_TEST_PATTERN_COUNT);
}

// The seed line, split at its number.
std::string SeedStart()
{
    const std::string format = MSG_SEED;
    return format.substr(0, format.find('%'));
}

std::string SeedEnd()
{
    const std::string format = MSG_SEED;
    return format.substr(format.find('%') + 2); // past "%X"
}

std::string BannerText()
{
    char text[256];
    snprintf(text, sizeof text, MSG_BANNER, RELEASE_MAJOR, RELEASE_MINOR);
    return text;
}

// The banner's text up to its release numbers: what any release prints.
std::string BannerStart()
{
    const std::string format = MSG_BANNER;
    return format.substr(0, format.find('%'));
}

void SetChoice(CleanRunProof* p, int step, const std::string& text)
{
    p->step = step;
    p->choices[0] = text;
    p->choiceCount = 1;
    p->alive = 1;
    p->endsRun = 0;
    p->at = 0;
}

void PassEnd(CleanRunProof* p)
{
    char loop[64];
    snprintf(loop, sizeof loop, MSG_LOOP_LINE, p->pass, 0ull);
    SetChoice(p, STEP_PASS_END, loop);
    // A single pass ends the run; a loop never ends by itself.
    if (p->loopLines == 0)
    {
        p->choices[CHOICE_RUN_END] = MSG_RUN_END;
        p->choices[CHOICE_PROMPT_AND_RUN_END] = std::string(MSG_PAUSE_PROMPT) + MSG_RUN_END;
        p->choiceCount = 3;
        p->alive = 7;
        p->endsRun = 1u << CHOICE_RUN_END | 1u << CHOICE_PROMPT_AND_RUN_END;
    }
    // The first pass shows whether the bus test's patterns follow the six in every pass, and
    // whether the extended test's elements follow them.
    if (p->patternsPerPass == 0)
    {
        p->choices[CHOICE_BUS_TEST] = TEST_PATTERNS[TEST_PATTERN_COUNT].title;
        p->choiceCount = CHOICE_BUS_TEST + 1;
        p->alive |= 1u << CHOICE_BUS_TEST;
    }
    if (!p->extendedKnown)
    {
        if (p->choiceCount <= CHOICE_BUS_TEST)
            p->choices[CHOICE_BUS_TEST].clear(); // agrees with nothing
        p->choices[CHOICE_EXTENDED] = ElementTitle(0);
        p->choiceCount = CHOICE_EXTENDED + 1;
        p->alive |= 1u << CHOICE_EXTENDED;
    }
}

void Title(CleanRunProof* p, int title)
{
    p->title = title;
    SetChoice(p, STEP_TITLE, TitleText(title));
}

// After a pattern's title, whose number the pass shows: the next title, or the pass's end.
void AfterPattern(CleanRunProof* p)
{
    const int next = p->title + 1;
    if (next < TEST_PATTERN_COUNT ||
        (next < ALL_TEST_PATTERN_COUNT && p->patternsPerPass == ALL_TEST_PATTERN_COUNT))
        Title(p, next);
    else if (p->extended)
        Title(p, ALL_TEST_PATTERN_COUNT);
    else
        PassEnd(p);
}

// Choice `choice` has been read whole, and no other one that goes on is left.
void NextStep(CleanRunProof* p, int choice)
{
    switch (p->step)
    {
    case STEP_BANNER:
        p->pass = 1;
        Title(p, 0);
        break;
    case STEP_TITLE:
        if (p->title < ALL_TEST_PATTERN_COUNT)
            AfterPattern(p);
        else
            SetChoice(p, STEP_SEED, SeedStart());
        break;
    case STEP_SEED:
        p->step = STEP_SEED_DIGITS;
        p->seedDigits = 0;
        break;
    case STEP_SEED_END:
        if (p->title + 1 < ALL_TEST_PATTERN_COUNT + EXTENDED_ELEMENTS)
            Title(p, p->title + 1);
        else
            PassEnd(p);
        break;
    case STEP_PASS_END:
        if (choice == CHOICE_EXTENDED)
        {
            // The extended test's first title was this choice: its seed line comes next.
            if (p->patternsPerPass == 0)
                p->patternsPerPass = TEST_PATTERN_COUNT;
            p->extendedKnown = true;
            p->extended = true;
            p->title = ALL_TEST_PATTERN_COUNT;
            SetChoice(p, STEP_SEED, SeedStart());
        }
        else if (choice == CHOICE_BUS_TEST)
        {
            // The bus test's first title was this choice: its second comes next.
            p->patternsPerPass = ALL_TEST_PATTERN_COUNT;
            Title(p, TEST_PATTERN_COUNT + 1);
        }
        else if (choice == CHOICE_LOOP_LINE)
        {
            if (p->patternsPerPass == 0)
                p->patternsPerPass = TEST_PATTERN_COUNT;
            p->extendedKnown = true;
            ++p->loopLines;
            ++p->pass;
            Title(p, 0);
        }
        else
        {
            p->step = STEP_ENDED;
        }
        break;
    default:
        break;
    }
}

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// Whether the line (without its line end) is a seed line as printf prints it.
bool PrintedSeedLine(const std::string& line)
{
    const std::string start = SeedStart().substr(1);
    const std::string end = SeedEnd();
    if (line.size() <= start.size() + end.size() || !StartsWith(line, start) ||
        line.compare(line.size() - end.size(), end.size(), end) != 0)
        return false;
    const std::string digits = line.substr(start.size(), line.size() - start.size() - end.size());
    unsigned value = 0;
    char printed[16];
    return digits.size() <= 8 && sscanf(digits.c_str(), "%X", &value) == 1 &&
           snprintf(printed, sizeof printed, "%X", value) > 0 && digits == printed;
}

// What the line that departed is: a message of a clean run out of its order, or another line.
ProofGap LineGap(const std::string& line)
{
    for (int t = 0; t < ALL_TEST_PATTERN_COUNT + EXTENDED_ELEMENTS; ++t)
    {
        if (line == TitleText(t) + 1) // without its leading line end
            return GAP_OUT_OF_SEQUENCE;
    }
    if (PrintedSeedLine(line))
        return GAP_OUT_OF_SEQUENCE;
    const std::string loop = MSG_LOOP_LINE + 1;
    if (StartsWith(line, loop.substr(0, loop.find('%'))) || StartsWith(line, BannerStart()))
        return GAP_OUT_OF_SEQUENCE;
    return GAP_UNEXPECTED_LINE;
}

void Settle(CleanRunProof* p)
{
    std::string& line = p->current;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (p->gap == GAP_NONE)
        p->gap = LineGap(line);
    p->gapText = line;
    p->step = STEP_SETTLED;
}

void Depart(CleanRunProof* p)
{
    p->gapLine = p->lines + 1;
    if (p->step == STEP_BANNER)
        p->gap = p->at >= BannerStart().size() ? GAP_UNKNOWN_RELEASE : GAP_NO_BANNER;
    p->step = STEP_DEPARTED;
}

void KeepByte(CleanRunProof* p, char c)
{
    if (p->current.size() < PROOF_LINE_KEPT)
        p->current += c;
}

// The rest of the departed line, to its line end or as far as it is kept.
void KeepDeparted(CleanRunProof* p, char c)
{
    if (c == '\n' || p->current.size() >= PROOF_LINE_KEPT)
    {
        Settle(p);
        return;
    }
    KeepByte(p, c);
}

// Whether byte c is what choice text shows at p->at.
bool Agrees(const CleanRunProof& p, const std::string& text, char c)
{
    if (p.at >= text.size())
        return false;
    if (text[p.at] != '\n')
        return c == text[p.at];
    // A line end: LF or CR LF, as the first one was.
    return (c == '\n' && p.lineEnd != 2) || (c == '\r' && p.lineEnd != 1);
}

// A digit of the seed, as printf's %X prints a 32-bit number: upper case, no leading zero.
bool SeedDigitFits(const CleanRunProof& p, char c)
{
    const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    const bool leadingZero = p.seedDigits == 1 && p.current.back() == '0';
    return digit && p.seedDigits < 8 && !leadingZero;
}

void ProveByte(CleanRunProof* p, char c)
{
    if (p->step == STEP_DEPARTED)
    {
        KeepDeparted(p, c);
        return;
    }
    if (p->step == STEP_SEED_DIGITS)
    {
        if (SeedDigitFits(*p, c))
        {
            ++p->seedDigits;
            KeepByte(p, c);
            return;
        }
        if (p->seedDigits == 0)
        {
            Depart(p);
            KeepDeparted(p, c);
            return;
        }
        SetChoice(p, STEP_SEED_END, SeedEnd()); // and c is its first byte
    }
    const bool lineEnds = c == '\n';
    if (p->afterCr)
    {
        p->afterCr = false;
        if (!lineEnds)
        {
            Depart(p);
            KeepDeparted(p, c);
            return;
        }
    }
    else
    {
        uint32_t alive = 0;
        if (p->step != STEP_ENDED)
        {
            for (int i = 0; i < p->choiceCount; ++i)
            {
                if ((p->alive >> i & 1) != 0 && Agrees(*p, p->choices[i], c))
                    alive |= 1u << i;
            }
        }
        if (alive == 0)
        {
            Depart(p);
            KeepDeparted(p, c);
            return;
        }
        p->alive = alive;
        if (c == '\r')
        {
            p->lineEnd = 2;
            p->afterCr = true;
            KeepByte(p, c);
            return;
        }
    }
    if (lineEnds)
    {
        p->lineEnd = p->lineEnd == 0 ? 1 : p->lineEnd;
        ++p->lines;
        p->current.clear();
    }
    else
    {
        KeepByte(p, c);
    }
    ++p->at;
    // A choice read whole moves on, once no longer one still agrees.
    int whole = -1;
    bool longer = false;
    for (int i = 0; i < p->choiceCount; ++i)
    {
        if ((p->alive >> i & 1) == 0)
            continue;
        if (p->choices[i].size() == p->at)
            whole = i;
        else
            longer = true;
    }
    if (whole >= 0 && !longer)
        NextStep(p, whole);
}

} // namespace

void InitCleanRunProof(CleanRunProof* p)
{
    *p = CleanRunProof();
    SetChoice(p, STEP_BANNER, BannerText());
}

void ProveBytes(CleanRunProof* p, const char* data, size_t length)
{
    for (size_t i = 0; i < length && p->step != STEP_SETTLED; ++i)
        ProveByte(p, data[i]);
}

void FinishCleanRunProof(CleanRunProof* p)
{
    if (p->finished)
        return;
    p->finished = true;
    if (p->step == STEP_DEPARTED)
        Settle(p);
    if (p->step == STEP_ENDED)
        p->ended = true;
    if (p->step == STEP_PASS_END && !p->afterCr)
    {
        for (int i = 0; i < p->choiceCount; ++i)
        {
            if ((p->alive & p->endsRun) >> i & 1 && p->choices[i].size() == p->at)
                p->ended = true;
        }
    }
}

uint32_t ProvenPasses(const CleanRunProof& p)
{
    return p.loopLines + (p.ended && p.loopLines == 0 ? 1 : 0);
}

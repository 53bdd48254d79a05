#include "kv7report/run/live_status.h"

#include "kv7report/count/pattern_facts.h"
#include "kv7report/write/report_output.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{

// The parts of the status line, in their order on it.
enum PartId
{
    PART_PREFIX,
    PART_PASS,
    PART_SHARE,
    PART_PATTERN,
    PART_NAME,
    PART_MISMATCHES,
    PART_FAILURES,
    PART_FINDINGS,
    PART_ELAPSED,
    PART_LEFT,
    PART_LAST_PASS,
};

// Parts of one group are joined by their joint, groups by "; ".
struct StatusPart
{
    PartId id;
    int group;
    const char* joint;
    std::string text;
    std::string brief; // a shorter form, "" where it has none
};

enum StepAction
{
    STEP_BRIEF,   // the part's shorter form
    STEP_SHORTEN, // cut to fit, "..." at its end, NAME_KEPT characters at least
    STEP_DROP,
    STEP_DROP_ZERO, // dropped where it counts nothing
};

struct Step
{
    PartId id;
    StepAction action;
};

// What a line too long for the terminal gives up, in this order, until it fits; what is left
// (the card, the mismatches, the time since the start) is cut at the width.
const Step STEPS[] = {
    {PART_LAST_PASS, STEP_DROP}, {PART_FAILURES, STEP_DROP_ZERO}, {PART_SHARE, STEP_DROP},
    {PART_NAME, STEP_SHORTEN},   {PART_NAME, STEP_DROP},          {PART_PASS, STEP_BRIEF},
    {PART_PATTERN, STEP_BRIEF},  {PART_FINDINGS, STEP_DROP},      {PART_PATTERN, STEP_DROP},
    {PART_LEFT, STEP_DROP},      {PART_FAILURES, STEP_DROP},      {PART_PASS, STEP_DROP},
};

const size_t NAME_KEPT = 4; // characters of a shortened name, before its "..."

std::string Joined(const std::vector<StatusPart>& parts)
{
    std::string line;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        if (i != 0 && parts[i - 1].group != 0)
            line += parts[i].group == parts[i - 1].group ? parts[i].joint : "; ";
        line += parts[i].text;
    }
    return line;
}

// "pass 3 of 20", or "pass 3/20" in brief; the number alone where no count is known.
void Numbered(StatusPart* part, const char* word, uint32_t number, uint32_t count)
{
    part->text = NumberedText(word, number, count);
    part->brief = count == 0 ? std::string()
                             : std::string(word) + " " + std::to_string(number) + "/" +
                                   std::to_string(count);
}

std::vector<StatusPart> Parts(const LiveProgress& p)
{
    char text[64];
    std::vector<StatusPart> parts;
    if (!p.prefix.empty())
        parts.push_back({PART_PREFIX, 0, "", p.prefix, ""});
    parts.push_back({PART_PASS, 1, "", "", ""});
    Numbered(&parts.back(), "pass", p.pass, p.passesAsked);
    const double share = PassShareDone(p);
    if (share >= 0 && !AllPassesDone(p))
    {
        snprintf(text, sizeof text, "(%d%%)", static_cast<int>(share * 100));
        parts.push_back({PART_SHARE, 1, " ", text, ""});
    }
    if (p.pattern >= 0)
    {
        parts.push_back({PART_PATTERN, 2, "", "", ""});
        Numbered(&parts.back(), "pattern", static_cast<uint32_t>(p.pattern + 1),
                 static_cast<uint32_t>(p.patternsPerPass));
        const std::string name = PatternName(p.pattern);
        if (!name.empty())
            parts.push_back({PART_NAME, 2, ", ", name, ""});
    }
    parts.push_back(
        {PART_MISMATCHES, 3, "", Count(p.mismatches, "mismatch", "mismatches"), ""});
    parts.push_back({PART_FAILURES, 3, ", ",
                     Count(p.failures, "transfer failure", "transfer failures"), ""});
    if (p.findings != 0)
        parts.push_back({PART_FINDINGS, 3, ", ", Count(p.findings, "finding", "findings"), ""});
    parts.push_back({PART_ELAPSED, 4, "", ClockText(p.elapsed), ""});
    const double left = SecondsLeft(p);
    if (left >= 0 && !AllPassesDone(p))
        parts.push_back({PART_LEFT, 4, ", ", LeftText(left), ""});
    if (p.lastPassSeconds >= 0)
    {
        snprintf(text, sizeof text, "last pass %.1f s", p.lastPassSeconds);
        parts.push_back({PART_LAST_PASS, 5, "", text, ""});
    }
    return parts;
}

// Takes the step on the line's parts. Returns whether it changed anything.
bool TakeStep(std::vector<StatusPart>* parts, const Step& step, const LiveProgress& p, size_t over)
{
    size_t at = 0;
    while (at < parts->size() && (*parts)[at].id != step.id)
        ++at;
    if (at == parts->size())
        return false;
    StatusPart& part = (*parts)[at];
    if (step.action == STEP_BRIEF)
    {
        if (part.brief.empty())
            return false;
        part.text = part.brief;
        part.brief.clear();
        return true;
    }
    if (step.action == STEP_SHORTEN)
    {
        if (part.text.size() < over + 3 + NAME_KEPT)
            return false; // too little would be left: it goes at the next step
        // At a word's end where that leaves enough.
        size_t keep = part.text.size() - over - 3;
        const size_t space = part.text.rfind(' ', keep);
        keep = space != std::string::npos && space >= NAME_KEPT ? space : keep;
        part.text = part.text.substr(0, keep) + "...";
        return true;
    }
    if (step.action == STEP_DROP_ZERO && p.failures != 0)
        return false;
    parts->erase(parts->begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

// The pass under way's time left, from the last pass's pattern times where they are known,
// else from the mean pass.
double PassLeft(const LiveProgress& p, double mean)
{
    const double share = PassShareDone(p);
    if (share >= 0)
        return (1 - share) * p.lastPassSeconds;
    const double left = mean - (p.elapsed - p.passStarted);
    return left > 0 ? left : 0;
}

} // namespace

std::string NumberedText(const char* word, uint32_t number, uint32_t count)
{
    const std::string text = std::string(word) + " " + std::to_string(number);
    return count == 0 ? text : text + " of " + std::to_string(count);
}

std::string ClockText(double seconds)
{
    const uint64_t whole = seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
    char text[32];
    snprintf(text, sizeof text, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, whole / 3600,
             whole / 60 % 60, whole % 60);
    return text;
}

double PassShareDone(const LiveProgress& p)
{
    if (p.lastPassSeconds < 0 || p.patternsPerPass > LIVE_PATTERN_SLOTS)
        return -1;
    double total = 0;
    double done = 0;
    for (int i = 0; i < p.patternsPerPass; ++i)
    {
        if (p.lastPatterns[i] < 0)
            return -1;
        total += p.lastPatterns[i];
        if (i < p.pattern)
            done += p.lastPatterns[i];
        else if (i == p.pattern)
        {
            const double current = p.elapsed - p.patternStarted;
            done += current < p.lastPatterns[i] ? current : p.lastPatterns[i];
        }
    }
    if (total <= 0)
        return -1;
    return done / total;
}

double SecondsLeft(const LiveProgress& p)
{
    if (p.passesEnded == 0)
        return p.secondsAsked == 0          ? -1
               : p.elapsed < p.secondsAsked ? p.secondsAsked - p.elapsed
                                            : 0;
    const double mean = p.passStarted / p.passesEnded;
    const double passLeft = PassLeft(p, mean);
    double left = -1;
    if (p.passesAsked != 0)
    {
        const uint32_t after =
            p.passesAsked > p.passesEnded + 1 ? p.passesAsked - p.passesEnded - 1 : 0;
        left = p.passesEnded >= p.passesAsked ? 0 : passLeft + after * mean;
    }
    if (p.secondsAsked != 0)
    {
        // The run ends at the first pass end at or after the time asked.
        const double passEnd = p.elapsed + passLeft;
        const double more = passEnd >= p.secondsAsked || mean <= 0
                                ? 0
                                : std::ceil((p.secondsAsked - passEnd) / mean);
        const double byTime = passLeft + more * mean;
        left = left < 0 || byTime < left ? byTime : left;
    }
    return left;
}

bool AllPassesDone(const LiveProgress& p)
{
    return p.passesAsked != 0 && p.passesEnded >= p.passesAsked;
}

std::string LeftText(double seconds)
{
    if (seconds < 60)
        return "< 1 min left";
    const uint64_t minutes = static_cast<uint64_t>(std::ceil(seconds / 60));
    if (minutes < 60)
        return std::to_string(minutes) + " min left";
    char text[48];
    snprintf(text, sizeof text, "%" PRIu64 " h %02" PRIu64 " min left", minutes / 60, minutes % 60);
    return text;
}

std::string LiveStatusLine(const LiveProgress& p, size_t width)
{
    std::vector<StatusPart> parts = Parts(p);
    std::string line = Joined(parts);
    for (const Step& step : STEPS)
    {
        if (line.size() <= width)
            return line;
        if (TakeStep(&parts, step, p, line.size() - width))
            line = Joined(parts);
    }
    if (line.size() <= width)
        return line;
    line = line.substr(0, width);
    while (!line.empty() && (line.back() == ' ' || line.back() == ';' || line.back() == ','))
        line.pop_back();
    return line;
}

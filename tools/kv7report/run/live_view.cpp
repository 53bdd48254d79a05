#include "kv7report/run/live_view.h"

#include "kv7report/run/card_screen.h"
#include "kv7report/judge/diagnosis.h"
#include "kv7report/read/message_table.h"
#include "kv7report/run/platform.h"
#include "kv7report/run/run_mode.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>

namespace
{

void Write(LiveView* view, const std::string& text)
{
    WriteStandardOutput(text.data(), text.size(), view->context);
}

// A line of its own: on a terminal the status line is cleared first and comes back after it.
void ShowLine(LiveView* view, const std::string& line)
{
    if (view->mode == LIVE_ECHO)
        return;
    if (view->screen != nullptr)
    {
        ShowCardLine(view->screen, view->prefix + line, view->context);
        view->statusAt = -1;
        return;
    }
    std::string text;
    if (view->statusLength != 0)
        text = "\r" + std::string(view->statusLength, ' ') + "\r";
    view->statusLength = 0;
    Write(view, text + view->prefix + line + "\n");
    view->statusAt = -1; // due again
}

LiveProgress Progress(const LiveView& view, double now)
{
    const Analysis& a = *view.analysis;
    LiveProgress p;
    p.prefix = view.prefix;
    p.pass = view.pass;
    p.passesAsked = view.asked.passes;
    p.secondsAsked = view.asked.seconds;
    p.pattern = view.pattern;
    p.patternsPerPass = view.asked.patternsPerPass;
    p.mismatches = a.mismatches;
    p.failures = a.writeFailures + a.readFailures;
    p.findings = view.findings.size();
    p.elapsed = now - view.started;
    p.passStarted = view.passStarted - view.started;
    p.patternStarted = view.patternStarted - view.started;
    p.passesEnded = view.passesEnded;
    for (int i = 0; i < LIVE_PATTERN_SLOTS; ++i)
        p.lastPatterns[i] = view.lastPatterns[i];
    p.lastPassSeconds = view.lastPassSeconds;
    return p;
}

void ShowStatus(LiveView* view, double now)
{
    const size_t width = UnwrappedWidth();
    std::string status = LiveStatusLine(Progress(*view, now), width);
    if (view->screen != nullptr)
    {
        ShowCardStatus(view->screen, view->context->card, status, view->context);
        view->statusAt = now;
        return;
    }
    // Spaces over what a longer status line left, as far as the line may go.
    const size_t length = status.size();
    const size_t cover = view->statusLength < width ? view->statusLength : width;
    if (length < cover)
        status += std::string(cover - length, ' ');
    Write(view, "\r" + status);
    view->statusLength = length > cover ? length : cover;
    view->statusAt = now;
}

// The pattern being shown has ended: what was not shown is counted.
void EndPattern(LiveView* view)
{
    if (view->more != 0)
        ShowLine(view, "... " + std::to_string(view->more) + " more");
    view->shown = 0;
    view->more = 0;
}

// The pattern being shown has ended: its time is kept.
void TimePattern(LiveView* view, double now)
{
    std::vector<PatternTime>& times = view->context->patternTimes;
    if (view->pattern >= 0 && times.size() < 6 * MAX_PASS_TIMES)
        times.push_back(PatternTime{view->pass, view->pattern + 1, now - view->patternStarted});
    if (view->pattern >= 0 && view->pattern < LIVE_PATTERN_SLOTS)
        view->passPatterns[view->pattern] = now - view->patternStarted;
    view->patternStarted = now;
}

// "pass 3" or "pass 3 of 20".
std::string PassText(const LiveView& view, uint32_t pass)
{
    return NumberedText("pass", pass, view.asked.passes);
}

LiveFindingKey KeyOf(const Finding& f)
{
    return LiveFindingKey(f.kind, f.bit, f.otherBit, f.value, f.hasAddress, f.address, f.write);
}

// A finding in a few words, as the view names it when it is made: its kind, its bit, where and
// how it reads; an intermittent one with the passes it showed in so far.
std::string ViewFindingText(const Finding& f)
{
    std::string line = FindingKindName(f.kind);
    const std::string bit = std::to_string(f.bit);
    if (f.kind == FINDING_TRANSFER_FAILURE)
        line += f.write ? ": a write" : ": a read";
    else if (f.kind == FINDING_SHORT)
        line += ": bits " + bit + " and " + std::to_string(f.otherBit);
    else if (f.kind == FINDING_CELL)
        line += ": bit " + bit + " of the byte";
    else if (f.kind == FINDING_ADDRESS_BIT)
        line += ": address bit " + bit;
    else if (f.bit >= 0)
        line += ": bit " + bit;
    if (f.hasAddress)
    {
        char address[32];
        snprintf(address, sizeof address, " at %08" PRIX32 "h", f.address);
        line += address;
    }
    if (f.value >= 0)
        line += " reads " + std::to_string(f.value);
    return line + IntermittentText(f);
}

// The diagnosis of the output so far, as if it ended here, on a copy of the analysis: the pattern
// under way is counted as far as its sweep came, so that a fault it shows throughout (a dead data
// line) is named before the pattern ends. The copy's pointer into its own table is set anew.
Diagnosis DiagnoseSoFar(const Analysis& a)
{
    std::unique_ptr<Analysis> copy(new Analysis(a));
    const size_t pass = std::min<size_t>(a.pass, PASS_DETAIL_LIMIT);
    if (a.pattern >= 0 && pass < a.passes.size() && a.tally == &a.passes[pass].patterns[a.pattern])
    {
        copy->tally = &copy->passes[pass].patterns[a.pattern];
        FinishAnalysis(copy.get(), END_INTERRUPTED);
    }
    return Diagnose(*copy);
}

// The findings the evidence so far gives, those not shown before each on a line of its own.
void NoteFindings(LiveView* view, double now)
{
    const Analysis& a = *view->analysis;
    const uint64_t evidence = a.mismatches + a.writeFailures + a.readFailures;
    view->diagnosedAt = now;
    if (view->mode == LIVE_ECHO || evidence == view->diagnosedEvidence)
        return;
    view->diagnosedEvidence = evidence;
    const Diagnosis diagnosis = DiagnoseSoFar(a);
    for (const Finding& finding : diagnosis.findings)
    {
        if (!view->findings.insert(KeyOf(finding)).second)
            continue;
        const uint64_t number = view->findings.size();
        const std::string stamp =
            view->mode == LIVE_PLAIN ? "[" + ClockText(now - view->started) + "] " : "";
        const std::string where =
            PassText(*view, view->pass) +
            (view->pattern >= 0 ? ", pattern " + std::to_string(view->pattern + 1) : "");
        if (number <= LIVE_FINDINGS)
            ShowLine(view, stamp + "finding " + std::to_string(number) + ": " +
                               ViewFindingText(finding) + " (" + where + ")");
        else if (number == LIVE_FINDINGS + 1)
            ShowLine(view, stamp + "... more findings: counted here, listed in the report");
    }
}

// Pattern index `pattern` of pass `pass` has begun.
void AnnouncePattern(LiveView* view, uint32_t pass, int pattern, double now)
{
    // The next pass's title, come before the tool was ended after the passes asked.
    if ((pass == view->pass && pattern == view->pattern) ||
        (view->asked.passes != 0 && pass > view->asked.passes))
        return;
    EndPattern(view);
    NoteFindings(view, now); // the pattern that ended, before the next is named
    if (view->pattern >= 0 && view->pass == view->passesEnded + 1)
        TimePattern(view, now); // not timed twice when the loop line closed it
    view->patternStarted = now;
    view->pass = pass;
    view->pattern = pattern;
    if (view->mode == LIVE_PLAIN)
    {
        const std::string name = PatternName(pattern);
        ShowLine(view, "[" + ClockText(now - view->started) + "] " + PassText(*view, pass) + ", " +
                           NumberedText("pattern", static_cast<uint32_t>(pattern + 1),
                                        static_cast<uint32_t>(view->asked.patternsPerPass)) +
                           (name.empty() ? "" : " (" + name + ")") + " started");
    }
}

// Pass `number` has ended (its loop line).
void AnnouncePassEnd(LiveView* view, uint32_t number, double now)
{
    if (number <= view->passesEnded)
        return;
    view->passesEnded = number;
    EndPattern(view);
    NoteFindings(view, now);
    TimePattern(view, now);
    const Analysis& a = *view->analysis;
    view->lastPassSeconds = now - view->passStarted;
    view->passStarted = now;
    for (int i = 0; i < LIVE_PATTERN_SLOTS; ++i)
    {
        view->lastPatterns[i] = view->passPatterns[i];
        view->passPatterns[i] = -1;
    }
    if (view->mode == LIVE_PLAIN)
    {
        char text[64];
        snprintf(text, sizeof text, " (%.1f s)", view->lastPassSeconds);
        LiveProgress progress = Progress(*view, now);
        progress.pattern = -1; // the next pass has not begun
        const double left = SecondsLeft(progress);
        const bool more = left >= 0 && !AllPassesDone(progress);
        ShowLine(view,
                 "[" + ClockText(now - view->started) + "] " + PassText(*view, number) + " ended: " +
                     Count(a.mismatches - view->passMismatches, "mismatch", "mismatches") +
                     text + (more ? "; " + LeftText(left) : ""));
    }
    view->passMismatches = a.mismatches;
    // The next pass is under way, its first pattern not begun yet.
    if (view->asked.passes == 0 || number < view->asked.passes)
    {
        view->pass = number + 1;
        view->pattern = -1;
    }
}

// A line within a pattern: on a terminal the first few of the pattern's first pass with any
// are shown, the rest of that pass counted; later passes' lines show only as findings.
void OnPatternLine(LiveView* view, const char* line, size_t length)
{
    if (view->mode != LIVE_TERMINAL)
        return;
    const int slot = view->pattern >= 0 && view->pattern < LIVE_PATTERN_SLOTS ? view->pattern : 0;
    if (view->linesPass[slot] == 0)
        view->linesPass[slot] = view->pass;
    if (view->linesPass[slot] != view->pass)
        return;
    if (view->shown < LIVE_LINES)
    {
        if (view->shown == 0)
            ShowLine(view, "pass " + std::to_string(view->pass) + ", pattern " +
                               std::to_string(view->pattern + 1) + ":");
        ++view->shown;
        ShowLine(view, std::string(line, length));
    }
    else
        ++view->more;
}

// Per line, so as cheap as can be: a dead card prints hundreds of millions of mismatch lines,
// which are only counted (the status line is rewritten per block, not per line).
void OnLine(LiveView* view, int kind, const char* line, size_t length)
{
    const Analysis& a = *view->analysis;
    if (kind == MESSAGE_PAUSE_PROMPT && view->promptShown)
        view->promptShown = false; // shown already, while it waited for Enter
    else if (kind == MESSAGE_TITLE) // the extended test's elements numbered after the patterns
        AnnouncePattern(view, a.pass + 1, a.element >= 0 ? PATTERNS + a.element : a.pattern,
                        MonotonicSeconds());
    else if (kind == MESSAGE_LOOP_LINE)
        AnnouncePassEnd(view, a.lastLoopNumber, MonotonicSeconds());
    else if (!a.testStarted)
        ShowLine(view, std::string(line, length)); // the banner and the device phase
    else
        OnPatternLine(view, line, length);
}

void LiveMessage(void* target, const MessageMatch& match, const char* line, size_t length)
{
    LiveView* view = static_cast<LiveView*>(target);
    AnalyseMessage(view->analysis, match, line, length);
    OnLine(view, TOOL_MESSAGES[match.message].kind, line, length);
}

void LiveUnrecognised(void* target, const char* line, size_t length)
{
    LiveView* view = static_cast<LiveView*>(target);
    AnalyseUnrecognised(view->analysis, line, length);
    OnLine(view, -1, line, length);
}

void LiveCut(void* target, const char* line, size_t length)
{
    AnalyseCutMessage(static_cast<LiveView*>(target)->analysis, line, length);
}

} // namespace

void StartLiveView(LiveView* view, LiveMode mode, Analysis* analysis, ReportContext* context,
                   const std::string& prefix, const LiveAsked& asked, double now)
{
    *view = LiveView();
    view->mode = mode;
    view->analysis = analysis;
    view->context = context;
    view->prefix = prefix;
    view->asked = asked;
    view->started = now;
    view->passStarted = now;
}

ScanOutput LiveOutput(LiveView* view)
{
    ScanOutput out = AnalysisOutput(view->analysis);
    out.target = view;
    out.message = LiveMessage;
    out.unrecognised = LiveUnrecognised;
    out.cut = LiveCut;
    return out;
}

void PeekLiveView(LiveView* view, LogScanner* scanner)
{
    MessageMatch match;
    const int message = PeekUnendedLine(scanner, &match);
    if (message < 0)
        return;
    const double now = MonotonicSeconds();
    // The tool waits for Enter after its prompt, whose line end comes only then.
    if (TOOL_MESSAGES[message].kind == MESSAGE_PAUSE_PROMPT && !view->promptShown)
    {
        view->promptShown = true;
        ShowLine(view, TOOL_MESSAGES[message].format + 1); // without its leading line end
    }
    else if (TOOL_MESSAGES[message].kind == MESSAGE_TITLE)
        AnnouncePattern(view, view->analysis->pass + 1, TitledPattern(message), now);
    else if (TOOL_MESSAGES[message].kind == MESSAGE_LOOP_LINE)
        AnnouncePassEnd(view, static_cast<uint32_t>(match.values[0]), now);
}

void TickLiveView(LiveView* view, double now)
{
    if (view->mode == LIVE_ECHO || !view->analysis->testStarted)
        return;
    if (now - view->diagnosedAt >= LIVE_DIAGNOSIS_SECONDS)
        NoteFindings(view, now);
    if (view->mode == LIVE_TERMINAL &&
        (view->statusAt < 0 || now - view->statusAt >= LIVE_STATUS_SECONDS))
        ShowStatus(view, now);
}

void FinishLiveView(LiveView* view)
{
    if (view->pass == view->passesEnded + 1)
        TimePattern(view, MonotonicSeconds()); // the pattern the run ended in
    if (view->mode == LIVE_ECHO)
        return;
    EndPattern(view);
    if (view->mode == LIVE_TERMINAL && view->analysis->testStarted)
        ShowStatus(view, MonotonicSeconds());
    if (view->statusLength != 0)
        Write(view, "\n"); // the last status stays above the report
    view->statusLength = 0;
}

#include "kv7report/run/live_view.h"

#include "kv7report/run/card_screen.h"
#include "kv7report/read/message_table.h"
#include "kv7report/run/platform.h"
#include "kv7report/run/run_mode.h"

#include <cinttypes>
#include <cstdio>

namespace
{

std::string Elapsed(double seconds)
{
    const uint64_t whole = seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
    char text[32];
    snprintf(text, sizeof text, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, whole / 3600,
             whole / 60 % 60, whole % 60);
    return text;
}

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

void ShowStatus(LiveView* view, double now)
{
    const Analysis& a = *view->analysis;
    char text[200];
    snprintf(text, sizeof text,
             "pass %" PRIu32 ", pattern %d: %" PRIu64 " mismatches, %" PRIu64
             " transfer failures; %s",
             view->pass, view->pattern + 1, a.mismatches, a.writeFailures + a.readFailures,
             Elapsed(now - view->started).c_str());
    std::string status = view->prefix + text;
    if (view->lastPassSeconds >= 0)
    {
        snprintf(text, sizeof text, "; last pass %.1f s", view->lastPassSeconds);
        status += text;
    }
    if (view->screen != nullptr)
    {
        ShowCardStatus(view->screen, view->context->card, status, view->context);
        view->statusAt = now;
        return;
    }
    // Spaces over what a longer status line left.
    const size_t length = status.size();
    if (length < view->statusLength)
        status += std::string(view->statusLength - length, ' ');
    Write(view, "\r" + status);
    view->statusLength = length > view->statusLength ? length : view->statusLength;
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
    view->patternStarted = now;
}

// Pattern index `pattern` of pass `pass` has begun.
void AnnouncePattern(LiveView* view, uint32_t pass, int pattern, double now)
{
    if (pass == view->pass && pattern == view->pattern)
        return;
    EndPattern(view);
    if (view->pattern >= 0 && view->pass == view->passesEnded + 1)
        TimePattern(view, now); // not timed twice when the loop line closed it
    view->patternStarted = now;
    view->pass = pass;
    view->pattern = pattern;
    if (view->mode == LIVE_PLAIN)
        ShowLine(view, "[" + Elapsed(now - view->started) + "] pass " + std::to_string(pass) +
                           ", pattern " + std::to_string(pattern + 1) + " started");
}

// Pass `number` has ended (its loop line).
void AnnouncePassEnd(LiveView* view, uint32_t number, double now)
{
    if (number <= view->passesEnded)
        return;
    view->passesEnded = number;
    EndPattern(view);
    TimePattern(view, now);
    const Analysis& a = *view->analysis;
    view->lastPassSeconds = now - view->passStarted;
    view->passStarted = now;
    if (view->mode == LIVE_PLAIN)
    {
        char text[160];
        snprintf(text, sizeof text, "] pass %" PRIu32 " ended: %" PRIu64 " mismatches (%.1f s)",
                 number, a.mismatches - view->passMismatches, view->lastPassSeconds);
        ShowLine(view, "[" + Elapsed(now - view->started) + text);
    }
    view->passMismatches = a.mismatches;
}

// A line within a pattern: the first few are shown on a terminal, the rest counted.
void OnPatternLine(LiveView* view, const char* line, size_t length)
{
    if (view->mode != LIVE_TERMINAL)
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
                   const std::string& prefix, double now)
{
    *view = LiveView();
    view->mode = mode;
    view->analysis = analysis;
    view->context = context;
    view->prefix = prefix;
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
    if (view->mode != LIVE_TERMINAL || !view->analysis->testStarted)
        return;
    if (view->statusAt < 0 || now - view->statusAt >= LIVE_STATUS_SECONDS)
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

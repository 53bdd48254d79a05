/*
 * Turns one run's Analysis, Diagnosis and ReportContext into the printed summary, the one-line
 * verdict, the JSON report and the exit status. PrintSummary and JsonReport are the two large
 * entry points; both take the verdict's words from VerdictWords and the text or fields of a
 * finding from FINDING_OUTPUT, which is indexed by the finding's kind. Nothing is kept between
 * calls: the tables are constant and the results depend on the arguments alone. Text from the
 * input goes through Printable on its way to the terminal but enters the JSON as it was read, and
 * the summary shortens lists that the JSON gives at greater length.
 */
#include "kv7report/write/report_output.h"

#include "memtest/driver/run_options.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cinttypes>
#include <map>
#include <tuple>

namespace
{

// The ordered kind of object keeps its keys as they were inserted, so the order of the assignments
// below is the order of the fields in the report.
typedef nlohmann::ordered_json Json;

// The window offset's highest bit: held at 0, the window's upper half reaches the lower one's
// cells, as when only half the memory is fitted.
constexpr int TOP_OFFSET_BIT = 30;

// "1, 3, 5", or "1-6" for the six patterns of a pass (1-7, 1-8 with the bus test's).
std::string PatternList(PatternSet patterns)
{
    // A set made of exactly the lowest n bits gets the short form: 3Fh is (1 << 6) - 1 and gives
    // "1-6". A set with a hole or with fewer patterns, such as 1Fh, matches no n and is written
    // out number by number.
    for (int n = TEST_PATTERN_COUNT; n <= PATTERNS; ++n)
    {
        if (patterns == (1u << n) - 1)
            return "1-" + std::to_string(n);
    }
    return PatternNumbers(patterns);
}

std::string Patterns(PatternSet patterns)
{
    // Clearing the lowest set bit leaves nothing when there was only one: 04h & 03h is 0, so the
    // singular is used, while 05h & 04h leaves 04h and takes the plural. An empty set would also
    // count as one, with no number after it; PrintPassRun and LostWriteText test for that before
    // they call.
    const bool one = (patterns & (patterns - 1)) == 0;
    return (one ? "pattern " : "patterns ") + PatternList(patterns);
}

Json PatternArray(PatternSet patterns)
{
    Json list = Json::array();
    // The set is indexed by pattern position, and PatternNumber turns the position into the number
    // shown to people; the JSON carries only the latter.
    for (int p = 0; p < REPORTED_PATTERNS; ++p)
    {
        if (patterns & (1u << p))
            list.push_back(PatternNumber(p));
    }
    return list;
}

// Control characters and bytes outside ASCII shown as '?', so that a sample cannot upset the
// terminal.
std::string Printable(const std::string& text)
{
    // Works on a copy, so the caller's text, which the JSON may still need as it was read, stays
    // unchanged.
    std::string shown = text;
    for (char& c : shown)
    {
        // Line ends, escape (1Bh) and delete (7Fh) are replaced as well, so the result stays on
        // one line and cannot start a terminal sequence.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            c = '?';
    }
    return shown;
}

// Why no test ran, per NotTestedReason: the JSON's key and the summary's words.
const struct
{
    // Becomes run.notTested in the JSON. The first entry has none: RunJson, PrintRun and
    // VerdictWords test for REASON_NONE before they look into the table.
    const char* key;
    const char* text;
} REASONS[] = {
    {nullptr, ""},
    {"help", "the tool printed its help"},
    {"argument-error", "argument error"},
    {"library", "KV7Service.dll is missing or incomplete"},
    {"second-card", "no card chosen: more than one card present and no -deviceorder (give the "
                    "tool -deviceorder N, or test them all at once: kv7report --run --cards 1-2)"},
    {"cannot-open", "the card could not be opened"},
    {"no-resources", "the card's resources could not be obtained"},
    {"no-dma-buffer", "no DMA buffer of 1 MiB could be had"},
};
// The table is indexed by the enum's value, and this checks only the number of entries: a missing
// one stops the build, two swapped ones do not. New entries must stand in the enum's order.
static_assert(sizeof REASONS / sizeof REASONS[0] == REASON_NO_DMA_BUFFER + 1,
              "a reason for each NotTestedReason");

// Why a run that showed no failure is no PASS, per IncompleteReason: the JSON's key and the
// summary's words.
const struct
{
    // Becomes incomplete.reason in the JSON, which the JUnit writer appends to the message of its
    // verdict case.
    const char* key;
    // Must read well in two places: after "Not shown to be a complete clean run: " in
    // PrintIncomplete and after ", but " in IncompleteWords.
    const char* text;
} INCOMPLETE_REASONS[] = {
    {nullptr, ""},
    {"no-banner", "the output does not begin with the tool's banner"},
    {"unknown-release", "the banner is not that of the release this reader knows"},
    {"unexpected-line", "a line that a clean run does not print there"},
    {"out-of-sequence",
     "a title, loop line or banner out of its order (a pattern or pass missing, or another run)"},
    {"output-lost", "the tool could not write all of its output"},
    {"end-not-shown", "the output does not show a pass to its end (cut, or an older tool)"},
    {"tool-status", "the tool did not end by itself with status 0"},
    {"interrupted", "the input was not read to its end: a stop came first, and what was not read "
                    "may hold anything"},
    {"log-cut", "the log was cut at --log-limit when it was saved: the rest of the output is not "
                "in it"},
    {"fewer-than-asked", "the run ended before what --passes or --duration asked"},
};
// As with REASONS, the count is checked here and the order is not.
static_assert(sizeof INCOMPLETE_REASONS / sizeof INCOMPLETE_REASONS[0] ==
                  INCOMPLETE_FEWER_THAN_ASKED + 1,
              "a reason for each IncompleteReason");

// What the report was made from: in run mode the command's words joined by spaces, without quotes,
// so a word that itself holds a space looks like two. Otherwise it is the input files, or standard
// input when none was named. The result may hold any bytes, so PrintRun passes it through
// Printable.
std::string SourcesText(const ReportContext& context)
{
    if (context.runMode)
    {
        std::string command;
        for (const std::string& word : context.command)
            command += (command.empty() ? "" : " ") + word;
        return command;
    }
    if (context.sources.empty())
        return "standard input";
    std::string files;
    for (const std::string& file : context.sources)
        files += (files.empty() ? "" : ", ") + file;
    return files;
}

// What the tool's own exit statuses mean.
const char* ToolStatusText(int status)
{
    // Searched by value and not indexed, so the order of the entries does not matter and a status
    // not listed gets the sentence after the loop.
    static const struct
    {
        int32_t status;
        const char* text;
    } STATUSES[] = {
        {EXIT_OK, "finished"},
        {EXIT_ARGUMENT_ERROR, "argument error"},
        {EXIT_NO_DEVICE, "no card chosen or opened"},
        {EXIT_NO_RESOURCES, "no resources for the card"},
        {EXIT_NO_DMA_BUFFER, "no DMA buffer"},
        {EXIT_OUTPUT_LOST, "its output could not be written"},
    };
    for (const auto& known : STATUSES)
    {
        if (known.status == status)
            return known.text;
    }
    return "a status the tool does not give";
}

// The first flag found set decides the text, so the order of the tests is the order of precedence.
// The time limit must come before the plain duration: with both set, the later test would claim
// that the tool was ended at a pass end.
std::string ToolEndText(const ReportContext& c)
{
    if (c.endedAfterPasses)
        return "ended by kv7report after " + Count(c.passesAsked, "pass", "passes");
    if (c.endedAtTimeLimit)
    {
        // The text tells that the run was not ended at a pass end, and gives the length of the
        // silence, because the last pass may then be partial.
        char text[160];
        snprintf(text, sizeof text,
                 "ended by kv7report when the %g s asked and %g s of grace were over, not at a "
                 "pass end: the tool printed nothing for %.1f s",
                 c.durationAsked, c.graceAsked, c.silentSeconds);
        return text;
    }
    if (c.endedAfterDuration)
    {
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%g s", c.durationAsked);
        return std::string("ended by kv7report at the first pass end after ") + seconds;
    }
    if (c.interrupted)
        return "ended by Ctrl+C";
    if (c.terminated)
        return "ended when kv7report was ended (SIGTERM or SIGHUP)";
    if (c.endedOnLostOutput)
        return "ended by kv7report: its own output was lost";
    if (c.toolExited)
        return "ended by itself, status " + std::to_string(c.toolStatus) + " (" +
               ToolStatusText(c.toolStatus) + ")";
    // Reached only when kv7report did not end the tool and the tool did not exit by itself, which
    // leaves the signal as the cause.
    return "ended by signal " + std::to_string(c.toolSignal);
}

} // namespace

// Lists the set in rising order of position without ever shortening it, whereas PatternList folds
// a full pass into "1-6". An empty set gives an empty string.
std::string PatternNumbers(PatternSet patterns)
{
    std::string list;
    for (int p = 0; p < REPORTED_PATTERNS; ++p)
    {
        if (patterns & (1u << p))
            list += (list.empty() ? "" : ", ") + std::to_string(PatternNumber(p));
    }
    return list;
}

// Upper-case digits without leading zeros and an h at the end: 4096 gives "1000h". The longest
// value takes 16 digits, the h and the terminating zero, 18 characters of the 24.
std::string Hex(uint64_t value)
{
    char text[24];
    snprintf(text, sizeof text, "%" PRIX64 "h", value);
    return text;
}

// Only exactly 1 takes the singular, so zero reads "0 passes".
std::string Count(uint64_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Gives the ISO 8601 form in UTC. A time that gmtime cannot represent, or a text that does not fit
// the buffer, gives "?" and not an error.
std::string UtcText(int64_t when)
{
    const time_t t = static_cast<time_t>(when);
    const tm* utc = gmtime(&t);
    char text[32];
    if (utc == nullptr || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc) == 0)
        return "?";
    return text;
}

std::string DurationText(double seconds)
{
    char text[48];
    // Written as a negation so that it catches NaN too: each comparison with NaN is false, so
    // "seconds < 0" would let it through to the casts below.
    if (!(seconds >= 0))
        seconds = 0;
    // Minutes and hours are cut, not rounded: 125.7 gives "2 min 05 s" and 3725 gives "1 h 02
    // min". The hours go through an integer first because %.0f rounds: 5400 s is 1.5 h and would
    // print as "2 h 30 min" without the cast.
    if (seconds < 60)
        snprintf(text, sizeof text, "%.1f s", seconds);
    else if (seconds < 3600)
        snprintf(text, sizeof text, "%d min %02d s", static_cast<int>(seconds / 60),
                 static_cast<int>(seconds) % 60);
    else
        snprintf(text, sizeof text, "%.0f h %02d min",
                 static_cast<double>(static_cast<uint64_t>(seconds / 3600)),
                 static_cast<int>(static_cast<uint64_t>(seconds) / 60 % 60));
    return text;
}

namespace
{

// Used in run mode only, where kv7report itself measured the times; for a log or a pipe the
// context has none to show.
void PrintTimes(FILE* out, const ReportContext& c)
{
    fprintf(out, "Time: %s to %s, %.1f s, on %s\n", UtcText(c.startedAt).c_str(),
            UtcText(c.endedAt).c_str(), c.seconds, Printable(c.host).c_str());
    if (c.passSeconds.empty())
        return;
    fprintf(out, "Pass times:");
    // At most SUMMARY_PASSES times are shown, then "..."; JsonReport lists every entry of
    // passSeconds.
    for (size_t i = 0; i < c.passSeconds.size() && i < SUMMARY_PASSES; ++i)
        fprintf(out, " %.1f", c.passSeconds[i]);
    fprintf(out, "%s s\n", c.passSeconds.size() > SUMMARY_PASSES ? " ..." : "");
}

// ---- the summary ----

void PrintRun(FILE* out, const Analysis& a, const ReportContext& c)
{
    // The byte and line counts are those of the input as the analysis read it, which may be more
    // than the saved log holds.
    fprintf(out, "kv7report: %s, %s, %s\n", Printable(SourcesText(c)).c_str(),
            Count(a.input.bytes, "byte", "bytes").c_str(),
            Count(a.input.lines, "line", "lines").c_str());
    if (c.runMode)
    {
        fprintf(out, "Tool: %s\n", ToolEndText(c).c_str());
        PrintTimes(out, c);
    }
    // A log smaller than the input was cut when saved. The note makes clear that the findings
    // still rest on the whole output, so they may name lines the log does not have.
    if (!c.logFile.empty())
        fprintf(out, "Log: %s, %s%s\n", Printable(c.logFile).c_str(),
                Count(c.logBytes, "byte", "bytes").c_str(),
                c.logBytes < a.input.bytes ? " (the first of the output; the report saw all)" : "");
    // A test that began takes precedence over a reason: the reason is printed only where no test
    // started. With neither, the input simply shows no pattern.
    if (a.testStarted)
    {
        fprintf(out, "Run: card opened, the memory test ran");
        if (a.banner)
            fprintf(out, " (tool release %u.%u)", a.release[0], a.release[1]);
        fprintf(out, "\n");
    }
    else if (a.reason != REASON_NONE)
    {
        fprintf(out, "Run: not tested: %s\n", REASONS[a.reason].text);
    }
    else
    {
        fprintf(out, "Run: the output shows no test (no pattern began)\n");
    }
    // Lines copied from the input carry the "  | " mark here, as in PrintIncomplete and
    // PrintUnrecognised, which sets them apart from the report's own words.
    for (const std::string& message : a.runMessages)
        fprintf(out, "  | %s\n", Printable(message).c_str());
    if (a.outputLost)
        fprintf(out, "The tool could not write all of its output.\n");
}

// Whether the output proves its single pass ended: a clean run's end, or the final line end the
// tool prints after everything else (a shell's copy of a log, with its byte-order mark, ends every
// line itself, so there it proves nothing).
bool SinglePassEndShown(const Analysis& a)
{
    // Three ways to be certain, tried from the strongest. With the end unknown, the last line end
    // counts only if there is no byte-order mark and the output does not stop inside a message.
    // PrintPasses uses the answer for its note of doubt, JsonReport for passesCertain.
    return a.proof.ended || a.end == END_FINISHED ||
           (a.end == END_UNKNOWN && a.input.finalLineEnd && !a.input.byteOrderMark &&
            !a.input.cutInMessage);
}

// A pattern's line in a pass that shows something, or "" for a whole pattern without any.
std::string PatternLine(const PatternTally& t)
{
    // The empty string is the signal PrintPassRun reads as clean, so a pattern that found nothing
    // but was stopped early must not return it. Such a pattern gives "none (stopped before its
    // end: not a whole test)".
    if (t.mismatches == 0 && t.writeFailures == 0 && t.readFailures == 0 && t.ended)
        return "";
    std::string line = t.mismatches == 0 ? "none" : Count(t.mismatches, "mismatch", "mismatches");
    // The first and last address mean something only when there was a mismatch; with a single one
    // they are the same place, so one is shown.
    if (t.mismatches == 1)
        line += " at " + Hex(t.firstAddress);
    else if (t.mismatches > 1)
        line += ", " + Hex(t.firstAddress) + " to " + Hex(t.lastAddress);
    if (t.writeFailures != 0)
        line += "; " + Count(t.writeFailures, "write failure", "write failures");
    if (t.readFailures != 0)
        line += "; " + Count(t.readFailures, "read failure", "read failures");
    if (!t.ended)
        line += " (stopped before its end: not a whole test)";
    return line;
}

// Compares what PatternLine prints plus whether the pattern was reached. Two passes with equal
// counts and equal first and last addresses therefore count as the same even if the mismatches
// between those addresses lie elsewhere.
bool SameTally(const PatternTally& x, const PatternTally& y)
{
    return x.reached == y.reached && x.ended == y.ended && x.mismatches == y.mismatches &&
           x.writeFailures == y.writeFailures && x.readFailures == y.readFailures &&
           x.firstAddress == y.firstAddress && x.lastAddress == y.lastAddress;
}

// One pattern that differs is enough to keep two passes apart, including one that only one of them
// reached.
bool SamePass(const PassTally& x, const PassTally& y)
{
    for (int p = 0; p < REPORTED_PATTERNS; ++p)
    {
        if (!SameTally(x.patterns[p], y.patterns[p]))
            return false;
    }
    return true;
}

// A run of passes that read the same: one line where they found nothing, else a line per
// pattern that showed something and one for those that did not.
void PrintPassRun(FILE* out, const Analysis& a, const PassRun& run)
{
    // The first pass stands for the whole run, which holds because FoldedPasses joins only passes
    // that SamePass finds equal.
    const PassTally& pass = a.passes[run.first];
    PatternSet clean = 0;
    PatternSet reached = 0;
    std::string lines;
    for (int p = 0; p < REPORTED_PATTERNS; ++p)
    {
        const PatternTally& t = pass.patterns[p];
        // A pattern the pass never came to is neither clean nor failed, so it appears in no line
        // at all.
        if (!t.reached)
            continue;
        reached |= PatternBit(p);
        const std::string line = PatternLine(t);
        if (line.empty())
            clean |= PatternBit(p);
        else
            lines += "  pattern " + std::to_string(PatternNumber(p)) + ": " + line + "\n";
    }
    const std::string name = PassRunName(a, run);
    if (lines.empty())
    {
        const bool whole = clean == reached;
        fprintf(out, "%s: no mismatch%s\n", name.c_str(),
                whole || clean == 0 ? "" : (" in " + Patterns(clean)).c_str());
        return;
    }
    fprintf(out, "%s:\n%s", name.c_str(), lines.c_str());
    // The patterns without any finding share one line below the others: if only pattern 3 of six
    // failed, this prints "patterns 1, 2, 4, 5, 6: none".
    if (clean != 0)
        fprintf(out, "  %s: none\n", Patterns(clean).c_str());
}

void PrintPasses(FILE* out, const Analysis& a)
{
    const uint32_t passes = PassesCompleted(a);
    fprintf(out, "Passes completed: %u", passes);
    // The doubt concerns only a single pass without a loop line after it. The pattern number named
    // is the last one of the kind of test that ran: extended, with the bus test, or plain.
    if (a.loopLines == 0 && passes == 1 && a.end == END_UNKNOWN && !SinglePassEndShown(a))
        fprintf(out, " (the log reached pattern %d; not certain that its last sweep finished)",
                a.extendedTest ? REPORTED_PATTERNS : a.busTest ? PATTERNS : TEST_PATTERN_COUNT);
    fprintf(out, "\n");
    if (a.input.cutInMessage)
        fprintf(out, "The output ends inside a message: it was cut short.\n");
    fprintf(out,
            "Mismatches: %" PRIu64 "; transfer failures: %" PRIu64 " write, %" PRIu64 " read\n",
            a.mismatches, a.writeFailures, a.readFailures);
    // These mismatches are part of the total above but of no finding, so the findings' counts
    // alone can add up to less than the total.
    if (a.unplacedMismatches != 0)
        fprintf(out,
                "  %s off the pattern's units or out of place (a buffer whose chunks are no "
                "multiple of the unit shifts them): counted, not diagnosed\n",
                Count(a.unplacedMismatches, "mismatch", "mismatches").c_str());
    // Folding keeps a long run short: three neighbouring passes that read the same take one entry,
    // "Passes 1-3". SUMMARY_PASSES thus limits the entries printed, not the passes they stand for.
    const std::vector<PassRun> runs = FoldedPasses(a);
    uint64_t shown = 0;
    for (size_t i = 0; i < runs.size() && i < SUMMARY_PASSES; ++i)
    {
        PrintPassRun(out, a, runs[i]);
        // The run's indexes start at 0, so last + 1 is the number of passes covered so far. The
        // entry at PASS_DETAIL_LIMIT is the sum of all later passes, and printing it means that
        // everything tallied was shown. With 12 passes tallied and the last printed run ending at
        // index 4, shown is 5 and the line below speaks of 7 more.
        shown = runs[i].last == PASS_DETAIL_LIMIT ? a.passesTallied : runs[i].last + 1;
    }
    if (a.passesTallied > shown)
        fprintf(out, "(%" PRIu64 " more passes in the JSON report)\n", a.passesTallied - shown);
}

// A stop (Ctrl+C, SIGTERM, SIGHUP) and what it leaves of the verdict: an input not read to its
// end is no PASS; a run or pipe read to its end after the stop is judged by the passes it shows
// whole, and a PASS is for those passes alone.
void PrintStop(FILE* out, const Analysis& a, const Diagnosis& d, const ReportContext& c)
{
    if (!c.interrupted && !c.terminated)
        return;
    // If both flags are set, Ctrl+C is the one named; PassWords chooses in the same order.
    const char* by = c.interrupted ? "the user (Ctrl+C)" : "a signal (SIGTERM or SIGHUP)";
    if (a.end == END_INTERRUPTED)
    {
        fprintf(out, "Stopped by %s before the input was read to its end: no PASS\n", by);
        return;
    }
    // Past this point the input was read to its end in spite of the stop, so the completed passes
    // can be judged as they stand.
    const uint32_t passes = PassesCompleted(a);
    if (d.verdict == VERDICT_PASS)
        fprintf(out, "Stopped by %s after %s: the PASS is for those %u alone\n", by,
                Count(passes, "clean pass", "clean passes").c_str(), passes);
    else
        fprintf(out, "Stopped by %s after %s\n", by,
                Count(passes, "whole pass", "whole passes").c_str());
}

// Run mode: how far the run came of what --passes and --duration asked.
std::string ShortOfAskedText(const Analysis& a, const ReportContext& c)
{
    // Counts the passes of the proof, not those of PassesCompleted, so a pass that was not proven
    // does not count towards what was asked. With 10 passes and 60 s asked it can read "ended
    // after 3 of the 10 passes asked, 12.5 s of the 60 s asked". At least one of the two should
    // have been asked, or the sentence has no end.
    std::string text = "ended after ";
    if (a.asked.passes != 0)
        text += std::to_string(ProvenPasses(a.proof)) + " of the " +
                Count(a.asked.passes, "pass", "passes") + " asked";
    if (a.asked.seconds != 0)
    {
        char seconds[64];
        snprintf(seconds, sizeof seconds, "%.1f s of the %g s asked", c.seconds, a.asked.seconds);
        text += std::string(a.asked.passes != 0 ? ", " : "") + seconds;
    }
    return text;
}

// Why the verdict is no PASS, when nothing failed.
void PrintIncomplete(FILE* out, const Analysis& a, const Diagnosis& d, const ReportContext& c)
{
    // d.incomplete is used as an index below, and it is looked at only under this verdict.
    if (d.verdict != VERDICT_INCOMPLETE)
        return;
    fprintf(out, "Not shown to be a complete clean run: %s\n",
            INCOMPLETE_REASONS[d.incomplete].text);
    if (d.incomplete == INCOMPLETE_FEWER_THAN_ASKED)
        fprintf(out, "  (%s)\n", ShortOfAskedText(a, c).c_str());
    if (d.incomplete == INCOMPLETE_END_NOT_SHOWN && a.input.byteOrderMark)
        fprintf(out, "  (the log begins with a byte-order mark: a shell wrote it again line by "
                     "line, ending each line itself, so its last line end shows nothing)\n");
    // The line at which the output left what a clean run prints, quoted with its number so that it
    // can be found in the log.
    if (a.proof.gap != GAP_NONE)
        fprintf(out, "  | line %" PRIu64 ": %s\n", a.proof.gapLine,
                Printable(a.proof.gapText).c_str());
}

// Each loop line carries the tool's own error count, which gives a check on the reading: a count
// that differs from the mismatches read before it shows lines lost or added on the way.
void PrintLoopLines(FILE* out, const Analysis& a)
{
    if (a.loopLines == 0)
        return;
    if (a.loopDifferences == 0)
        fprintf(out, "Loop lines: %u; each error count equals the mismatches counted before it\n",
                a.loopLines);
    else
        fprintf(out, "Loop lines: %u; %" PRIu64 " of them disagree with the mismatches counted:\n",
                a.loopLines, a.loopDifferences);
    // Five differences at most are printed, while the heading gives the full number; the JSON has
    // the whole list the analysis kept.
    for (size_t i = 0; i < a.loopDifferenceList.size() && i < 5; ++i)
    {
        const LoopDifference& d = a.loopDifferenceList[i];
        fprintf(out, "  Loop #%u says %" PRIu64 ", %" PRIu64 " counted before it", d.number,
                d.errorCount, d.counted);
        // If the tool says 12 and 9 were counted, 3 mismatch lines never arrived; if it says 9 and
        // 12 were counted, there are 3 lines too many. Only unequal counts are expected in this
        // list, so the second branch needs no test for equality.
        if (d.errorCount > d.counted)
            fprintf(out, ": %" PRIu64 " mismatch lines lost\n", d.errorCount - d.counted);
        else
            fprintf(out, ": %" PRIu64 " lines more than the tool counted\n",
                    d.counted - d.errorCount);
    }
    // Counted apart from the differences above, since the numbers can jump even where each error
    // count agrees.
    if (a.loopNumberGaps != 0)
        fprintf(out,
                "Loop numbers jump %" PRIu64 " times: lines lost, or the log begins inside "
                "a run\n",
                a.loopNumberGaps);
}

// A memory size in its unit: "256 bytes", "4 KiB", "512 MiB".
std::string SizeText(uint64_t bytes)
{
    // The shifts drop any remainder, so 1536 gives "1 KiB". There is no larger unit than MiB: the
    // 2 GiB window reads "2048 MiB".
    if (bytes < 1024)
        return Count(bytes, "byte", "bytes");
    if (bytes < (1u << 20))
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes >> 20) + " MiB";
}

// ---- each kind's summary line and JSON fields ----

std::string Evidence(const Finding& f)
{
    // The common end of most finding texts: which patterns showed it and how many mismatches it
    // accounts for.
    return Patterns(f.patterns) + "; " + Count(f.count, "mismatch", "mismatches");
}

// "bit 35 (bit 3 of byte 4) of the 8-byte words"
std::string WordBitText(int bit)
{
    return "bit " + std::to_string(bit) + " (bit " + std::to_string(bit % 8) + " of byte " +
           std::to_string(bit / 8) + ") of the 8-byte words";
}

// A transfer failure's line, for the failures of one chunk and direction added up.
std::string TransferFailureText(const Finding& g)
{
    // Receives either a single finding or a group that PrintMerged has added up; both are read the
    // same way, which is why the patterns are printed as a set although one failure belongs to one
    // pattern.
    std::string line =
        std::string(g.write ? "write (H2C0)" : "read (C2H0)") + " at " + Hex(g.address);
    // A length of 0 stands for one that is not known and is left out, here and in the JSON, so
    // that it is not read as an empty transfer.
    if (g.length != 0)
        line += ", " + Hex(g.length) + " bytes";
    line += "; " + Patterns(g.patterns) + "; " + Count(g.count, "time", "times");
    // Ties the mismatches that follow from a failed write to their cause: the card still held its
    // old data where the new never arrived.
    if (g.staleMismatches != 0)
        line += "; the read sweep then showed the card's old data there in " +
                Count(g.staleMismatches, "mismatch", "mismatches");
    return line;
}

// Where the kinds all give the same, after their own fields.
void CountsJson(const Finding& f, Json* j)
{
    (*j)["patterns"] = PatternArray(f.patterns);
    (*j)["count"] = f.count;
    (*j)["mismatchLines"] = f.lines;
}

// One pattern, not a list; the count is of times.
void TransferFailureJson(const Finding& f, Json* j)
{
    (*j)["direction"] = f.write ? "write" : "read";
    (*j)["address"] = f.address;
    if (f.length != 0)
        (*j)["length"] = f.length;
    (*j)["pattern"] = PatternNumber(f.pattern);
    (*j)["count"] = f.count;
    // Given for writes only, even when it is 0, since old data left on the card is a result of a
    // failed write and not of a failed read.
    if (f.write)
        (*j)["staleMismatches"] = f.staleMismatches;
    (*j)["mismatchLines"] = f.lines;
}

std::string MemorySizeText(const Finding& f)
{
    return "cells repeat every " + Hex(f.bytes) + " bytes (" + SizeText(f.bytes) + " fitted, not " +
           SizeText(CARD_WINDOW_SIZE) + "); " + Evidence(f);
}

void MemorySizeJson(const Finding& f, Json* j)
{
    (*j)["bytes"] = f.bytes;
    // Called after the kind's own fields because the object keeps insertion order; this places
    // patterns, count and mismatchLines behind them in each kind that uses it.
    CountsJson(f, j);
}

std::string AddressBitText(const Finding& f)
{
    return "window-offset bit " + std::to_string(f.bit) +
           " does not separate card addresses: offsets that differ in it reach the same "
           "cells" +
           (f.bit == TOP_OFFSET_BIT ? " (as if only 1 GiB were fitted)" : "") + "; " + Evidence(f);
}

void AddressBitJson(const Finding& f, Json* j)
{
    (*j)["bit"] = f.bit;
    // Bit 30 held at 0 and 1 GiB fitted give the same output byte for byte: both readings.
    if (f.bit == TOP_OFFSET_BIT)
    {
        (*j)["readings"] = {"address-bit", "memory-size"};
        (*j)["bytes"] = uint64_t(1) << TOP_OFFSET_BIT;
    }
    CountsJson(f, j);
}

// The negation gives the bit that was written: with value 0 the text says that the bit reads 0
// wherever 1 was written. The same form is used for the bridged bits below.
std::string DataBitText(const Finding& f)
{
    return WordBitText(f.bit) + " reads " + std::to_string(f.value) + " wherever " +
           std::to_string(!f.value) +
           " was written, across the window: a data line stuck or open; " + Evidence(f);
}

void DataBitJson(const Finding& f, Json* j)
{
    // The address is left out where the finding has none, since 0 would look like a real place.
    // CellJson does the same.
    if (f.hasAddress)
        (*j)["address"] = f.address;
    (*j)["bit"] = f.bit;
    (*j)["value"] = f.value;
    // A negative otherBit means there is no second reading. Otherwise the same mismatches could
    // also come from a bridge to that bit, and MainFindingWords says so as well.
    if (f.otherBit >= 0)
        (*j)["orShortWith"] = f.otherBit;
    CountsJson(f, j);
}

// With value 0, each of the two bits reads 0 where it was written 1 while the other was written 0.
// Where both were written alike a bridge changes nothing, so only patterns that give the two bits
// different values can show it.
std::string ShortText(const Finding& f)
{
    return "data bits " + std::to_string(f.bit) + " and " + std::to_string(f.otherBit) +
           " of the 8-byte words are bridged: each reads " + std::to_string(f.value) +
           " where it was written " + std::to_string(!f.value) + " and the other " +
           std::to_string(f.value) + "; " + Evidence(f);
}

void ShortJson(const Finding& f, Json* j)
{
    (*j)["bits"] = {f.bit, f.otherBit};
    (*j)["value"] = f.value;
    CountsJson(f, j);
}

// "0, 29 and 31"
std::string BitList(uint64_t bits)
{
    std::string text;
    // Takes the set bits from the lowest up: rest & (rest - 1) removes the one just named, and
    // when nothing would remain the bit is the last and gets " and ". A0000001h gives "0, 29 and
    // 31". The loop's condition also keeps 0 away from __builtin_ctzll, whose result is undefined
    // for it.
    for (uint64_t rest = bits; rest != 0; rest &= rest - 1)
    {
        const bool last = (rest & (rest - 1)) == 0;
        text += (text.empty() ? "" : last ? " and " : ", ") +
                std::to_string(__builtin_ctzll(rest));
    }
    return text;
}

std::string ShortUnpinnedText(const Finding& f)
{
    // With a single candidate the text can name the partner; with several it must say "one of
    // them". Example: bits 5 and 9 as partners read "in bits 5 and 9 ... bridged to one of them".
    const bool one = (f.partners & (f.partners - 1)) == 0;
    const std::string value = std::to_string(f.value);
    return WordBitText(f.bit) + " reads " + value + " wherever " + Patterns(f.patterns) +
           " wrote it " + std::to_string(!f.value) + " beside a " + value + " in " +
           (one ? "bit " : "bits ") + BitList(f.partners) +
           ", and nowhere else: bridged to " + (one ? "it" : "one of them") + " or held at " +
           value + " by " + (one ? "it" : "one") +
           "; which, the patterns run cannot tell, the bus test (-bustest) can; " + Evidence(f);
}

void ShortUnpinnedJson(const Finding& f, Json* j)
{
    (*j)["bit"] = f.bit;
    (*j)["value"] = f.value;
    // The mask becomes a list of bit numbers, lowest first, in the same walk as BitList.
    Json partners = Json::array();
    for (uint64_t rest = f.partners; rest != 0; rest &= rest - 1)
        partners.push_back(__builtin_ctzll(rest));
    (*j)["partners"] = partners;
    CountsJson(f, j);
}

// Nothing delivered is told from wrong data by the buffer: it is filled before the read, and here
// every unit still held that fill.
std::string BlankReadText(const Finding& f)
{
    return Hex(f.address) + ", " + Hex(f.length) +
           " bytes: the read completed but delivered nothing (every unit held the read fill); " +
           Evidence(f);
}

void ChunkJson(const Finding& f, Json* j)
{
    (*j)["address"] = f.address;
    (*j)["length"] = f.length;
}

void BlankReadJson(const Finding& f, Json* j)
{
    ChunkJson(f, j);
    CountsJson(f, j);
}

std::string LostWriteText(const Finding& f)
{
    std::string held;
    if (f.sources & SOURCE_NOTHING_WRITTEN)
        held = "nothing written yet";
    // f.sources holds one bit per pattern whose data was found there, plus the flag for memory not
    // yet written. The mask takes the flag away so that Patterns does not take it for a pattern.
    const PatternSet others = static_cast<PatternSet>(f.sources & ((1u << PATTERNS) - 1));
    if (others != 0)
        held += (held.empty() ? "" : " or ") + std::string("what ") + Patterns(others) + " wrote";
    return Hex(f.address) + ", " + Hex(f.length) + " bytes hold " + held +
           ", though no write failure was reported; " + Evidence(f);
}

void LostWriteJson(const Finding& f, Json* j)
{
    ChunkJson(f, j);
    // A list of mixed types: the string "nothing written" first, if it applies, then pattern
    // numbers. A reader must accept both.
    Json holds = Json::array();
    if (f.sources & SOURCE_NOTHING_WRITTEN)
        holds.push_back("nothing written");
    for (int p = 0; p < PATTERNS; ++p)
    {
        if (f.sources & (1u << p))
            holds.push_back(PatternNumber(p));
    }
    (*j)["holds"] = holds;
    CountsJson(f, j);
}

std::string ColumnText(const Finding& f)
{
    // A step of 0 means that the addresses have no common distance; the text then leaves it out
    // and the JSON gives null. RefreshText and RefreshJson follow the same rule.
    return WordBitText(f.bit) + " reads " + std::to_string(f.value) + " in " +
           std::to_string(f.addresses) + " cells from " + Hex(f.address) + " to " +
           Hex(f.lastAddress) + (f.step != 0 ? ", every " + Hex(f.step) + " bytes" : "") +
           ": a row, column or chip fault; " + Evidence(f);
}

void ColumnJson(const Finding& f, Json* j)
{
    (*j)["bit"] = f.bit;
    (*j)["value"] = f.value;
    (*j)["addresses"] = f.addresses;
    (*j)["firstAddress"] = f.address;
    (*j)["lastAddress"] = f.lastAddress;
    (*j)["step"] = f.step != 0 ? Json(f.step) : Json();
    CountsJson(f, j);
}

// "bit 3 of the byte at 80001234h"
std::string CellWords(const Finding& f)
{
    // The bit counts within the byte at this address, unlike the bit of WordBitText, which counts
    // through the whole 8-byte word. The two must not be mixed for the same finding.
    return "bit " + std::to_string(f.bit) + " of the byte at " + Hex(f.address);
}

// The extended test's cell: its bit where one bit read wrong, else its word.
std::string CellOrWordWords(const Finding& f)
{
    return f.bit >= 0 ? CellWords(f) : "the word at " + Hex(f.address);
}

std::string CellText(const Finding& f)
{
    // Places the passes directly after the value read. FindingText leaves this kind out when it
    // adds them for the others, or they would appear twice.
    return CellWords(f) + " reads " + std::to_string(f.value) + IntermittentText(f) + "; " +
           Evidence(f);
}

void CellJson(const Finding& f, Json* j)
{
    if (f.hasAddress)
        (*j)["address"] = f.address;
    (*j)["bit"] = f.bit;
    (*j)["value"] = f.value;
    CountsJson(f, j);
}

// The extended test's findings: a cell (byte and bit) where one bit read wrong, else the word.
std::string ExtendedCellText(const Finding& f)
{
    // Two negative values carry meaning: bit below 0 says that more than one bit of the word was
    // wrong, so only the word is named, and value below 0 says that the one bit was seen wrong in
    // both directions.
    const std::string text = CellOrWordWords(f);
    if (f.bit < 0)
        return text;
    return f.value >= 0 ? text + " reads " + std::to_string(f.value) : text + " reads both ways";
}

// Unlike the optional fields of other kinds, bit and value are always present and become null when
// not known, so the four kinds that share this function have the same shape.
void ExtendedCellJson(const Finding& f, Json* j)
{
    (*j)["address"] = f.address;
    (*j)["bit"] = f.bit >= 0 ? Json(f.bit) : Json();
    (*j)["value"] = f.value >= 0 ? Json(f.value) : Json();
    CountsJson(f, j);
}

std::string DecoderText(const Finding& f)
{
    return "the word at " + Hex(f.address) + " holds the data written to the word at " +
           Hex(f.otherAddress) + ": a write or read of one reaches the other (address decoder); " +
           Evidence(f);
}

void DecoderJson(const Finding& f, Json* j)
{
    (*j)["address"] = f.address;
    (*j)["otherAddress"] = f.otherAddress;
    CountsJson(f, j);
}

std::string WriteDestructiveText(const Finding& f)
{
    return ExtendedCellText(f) +
           " wrongly only after its chunk was written again with the same data: a write of the "
           "value a cell holds upsets it; " +
           Evidence(f);
}

std::string DeceptiveReadText(const Finding& f)
{
    return ExtendedCellText(f) +
           " wrongly only on the second read of its chunk: a read returns the right value but "
           "upsets the cell; " +
           Evidence(f);
}

std::string RefreshText(const Finding& f)
{
    // Covers many words in one finding, with their number, range and spacing, where the weak cell
    // names a single place.
    return std::to_string(f.addresses) + " words from " + Hex(f.address) + " to " +
           Hex(f.lastAddress) + (f.step != 0 ? ", every " + Hex(f.step) + " bytes," : "") +
           " read wrong only after the 10 s waits: the memory's refresh does not run (or not "
           "everywhere); " +
           Evidence(f);
}

void RefreshJson(const Finding& f, Json* j)
{
    (*j)["addresses"] = f.addresses;
    (*j)["firstAddress"] = f.address;
    (*j)["lastAddress"] = f.lastAddress;
    (*j)["step"] = f.step != 0 ? Json(f.step) : Json();
    CountsJson(f, j);
}

std::string WeakCellText(const Finding& f)
{
    return ExtendedCellText(f) +
           " wrongly only after the 10 s waits: a weak cell that loses its charge within seconds; " +
           Evidence(f);
}

std::string CouplingText(const Finding& f)
{
    return ExtendedCellText(f) +
           " wrongly only in the extended test, never in the patterns: a write elsewhere (in "
           "another chunk) changes it (coupling); " +
           Evidence(f);
}

// Its line, then the bit differences and the samples below it.
std::string UnexplainedText(const Finding& f)
{
    // The only text with more than one line. Its first line ends here, which is where FindingText
    // inserts the passes of an intermittent finding.
    std::string text = Count(f.count, "mismatch", "mismatches") + " none of the above explains; " +
                       Patterns(f.patterns) + "\n";
    std::string bits;
    // One entry per bit and value read, for example "bit 3 read 1: 12"; a mismatch with several
    // wrong bits can appear in more than one entry.
    for (const BitCount& c : f.histogram)
        bits += (bits.empty() ? "" : ", ") + std::string("bit ") + std::to_string(c.bit) +
                " read " + std::to_string(c.value) + ": " + std::to_string(c.count);
    text += "    bit differences: " + bits;
    for (const MismatchSample& s : f.samples)
        text += "\n    e.g. pattern " + std::to_string(PatternNumber(s.pattern)) + " at " +
                Hex(s.address) + " read " + Hex(s.value) + ", expected " + Hex(s.expected);
    return text;
}

void UnexplainedJson(const Finding& f, Json* j)
{
    Json histogram = Json::array();
    for (const BitCount& c : f.histogram)
        histogram.push_back({{"bit", c.bit}, {"value", c.value}, {"count", c.count}});
    (*j)["histogram"] = histogram;
    Json samples = Json::array();
    // Value and expected are written as hexadecimal text: readers that hold JSON numbers as
    // doubles lose digits above 2 to the 53rd, and a 64-bit word can use all its bits. The address
    // stays a number.
    for (const MismatchSample& s : f.samples)
        samples.push_back({{"pattern", PatternNumber(s.pattern)},
                           {"address", s.address},
                           {"value", Hex(s.value)},
                           {"expected", Hex(s.expected)}});
    (*j)["samples"] = samples;
    CountsJson(f, j);
}

// Per FindingKind, in its order: the summary's text after "kind: " and the JSON's fields after
// "kind".
constexpr struct
{
    // Read only by OutputInKindOrder at compile time; the callers go straight to the entry by its
    // index.
    FindingKind kind;
    std::string (*text)(const Finding& f);
    // Adds its fields to an object that already holds "kind" and must not replace it.
    void (*json)(const Finding& f, Json* j);
} FINDING_OUTPUT[] = {
    {FINDING_TRANSFER_FAILURE, TransferFailureText, TransferFailureJson},
    {FINDING_MEMORY_SIZE, MemorySizeText, MemorySizeJson},
    {FINDING_ADDRESS_BIT, AddressBitText, AddressBitJson},
    {FINDING_DATA_BIT, DataBitText, DataBitJson},
    {FINDING_SHORT, ShortText, ShortJson},
    {FINDING_SHORT_UNPINNED, ShortUnpinnedText, ShortUnpinnedJson},
    {FINDING_BLANK_READ, BlankReadText, BlankReadJson},
    {FINDING_LOST_WRITE, LostWriteText, LostWriteJson},
    {FINDING_COLUMN, ColumnText, ColumnJson},
    {FINDING_CELL, CellText, CellJson},
    {FINDING_DECODER, DecoderText, DecoderJson},
    {FINDING_WRITE_DESTRUCTIVE, WriteDestructiveText, ExtendedCellJson},
    {FINDING_DECEPTIVE_READ, DeceptiveReadText, ExtendedCellJson},
    {FINDING_REFRESH, RefreshText, RefreshJson},
    {FINDING_WEAK_CELL, WeakCellText, ExtendedCellJson},
    {FINDING_COUPLING, CouplingText, ExtendedCellJson},
    {FINDING_UNEXPLAINED, UnexplainedText, UnexplainedJson},
};

// Runs while compiling. An entry in the wrong place would describe a finding with another kind's
// words and fields, and nothing at run time would notice.
constexpr bool OutputInKindOrder()
{
    for (size_t i = 0; i < FINDING_KIND_COUNT; ++i)
    {
        if (FINDING_OUTPUT[i].kind != i)
            return false;
    }
    return true;
}
static_assert(sizeof FINDING_OUTPUT / sizeof FINDING_OUTPUT[0] == FINDING_KIND_COUNT,
              "an output for each FindingKind");
static_assert(OutputInKindOrder(), "the outputs in the order of FindingKind");

void PrintFinding(FILE* out, const Finding& f)
{
    fprintf(out, "  %s: %s\n", FindingKindName(f.kind), FindingText(f).c_str());
}

// The findings of a merged kind (transfer failures), one line per chunk and direction with the
// patterns it failed in.
void PrintMerged(FILE* out, const Diagnosis& d)
{
    typedef std::tuple<FindingKind, bool, uint32_t, uint64_t> Key; // read first, address, length
    std::map<Key, Finding> groups;
    for (const Finding& f : d.findings)
    {
        // Only kinds whose summary form is merged belong here; PrintFindings prints the rest and
        // skips these by the same test.
        if (FINDING_KINDS[f.kind].form != SUMMARY_MERGED)
            continue;
        // A new key creates an empty finding, to which this and later members are added. The key
        // holds !f.write, which is false for a write, so the map gives writes before reads, and
        // within each the chunks by address and then length.
        Finding& g = groups[Key(f.kind, !f.write, f.address, f.length)];
        g.kind = f.kind;
        g.write = f.write;
        g.address = f.address;
        g.length = f.length;
        // A chunk that failed to be read 2 times in pattern 1 and 3 times in pattern 4 becomes one
        // line with "patterns 1, 4; 5 times".
        g.patterns |= f.patterns;
        g.count += f.count;
        g.staleMismatches += f.staleMismatches;
        AddPasses(&g.passes, f.passes);
        AddPasses(&g.passesCovered, f.passesCovered);
        // Worked out again from the joined passes and not taken over from the members: each
        // pattern may have failed in some passes only while the chunk failed in every one of them.
        g.intermittent = g.passes.count != 0 && g.passes.count < g.passesCovered.count;
    }
    size_t shown = 0;
    for (const auto& group : groups)
    {
        // Compared before it is counted up, so exactly SUMMARY_TRANSFER_GROUPS lines are printed,
        // and the closing line appears only if at least one more group exists.
        if (shown++ == SUMMARY_TRANSFER_GROUPS)
        {
            fprintf(out, "  ... and %zu more failed chunks (all in the JSON report)\n",
                    groups.size() - SUMMARY_TRANSFER_GROUPS);
            break;
        }
        PrintFinding(out, group.second);
    }
}

void PrintFindings(FILE* out, const Diagnosis& d)
{
    if (d.findings.empty())
    {
        fprintf(out, "Findings: none\n");
        return;
    }
    fprintf(out, "Findings:\n");
    PrintMerged(out, d);
    size_t cells = 0;
    // Starts with the cells the diagnosis itself had no room to list, so that the closing line
    // counts these together with the ones only the summary leaves out.
    uint64_t cellsNotShown = d.cellsNotListed;
    for (const Finding& f : d.findings)
    {
        const SummaryForm form = FINDING_KINDS[f.kind].form;
        if (form == SUMMARY_MERGED)
            continue;
        // The counter moves only for kinds of the form SUMMARY_FIRST, because && stops before it
        // for the others; a finding of another form is printed however many cells came before.
        // Kinds of that form share the one limit.
        if (form == SUMMARY_FIRST && cells++ >= SUMMARY_CELLS)
        {
            ++cellsNotShown;
            continue;
        }
        PrintFinding(out, f);
    }
    if (cellsNotShown != 0)
        fprintf(out, "  ... and %" PRIu64 " more cells (the JSON report lists up to %zu)\n",
                cellsNotShown, CELL_LIST_LIMIT);
    // These were counted but could not be kept one by one, so the findings above may be incomplete
    // in this respect.
    if (d.rangesNotKept != 0 || d.failuresNotKept != 0)
        fprintf(out,
                "  (%" PRIu64 " blank or stale chunks and %" PRIu64
                " failed transfers more than the tables hold)\n",
                d.rangesNotKept, d.failuresNotKept);
}

void PrintUnrecognised(FILE* out, const Analysis& a)
{
    // Printed before the early return below, since such failures are counted apart and must show
    // even when no line was left unrecognised.
    if (a.input.damagedFailures != 0)
        fprintf(out,
                "Failures in lines that are no message of the tool as it prints them: %" PRIu64
                "\n",
                a.input.damagedFailures);
    if (a.input.unrecognised == 0)
        return;
    fprintf(out, "Unrecognised lines: %" PRIu64, a.input.unrecognised);
    if (a.input.outOfPlace != 0)
        fprintf(out, " (%" PRIu64 " of them messages of the tool out of place)",
                a.input.outOfPlace);
    fprintf(out, "\n");
    for (const std::string& sample : a.input.samples)
        fprintf(out, "  | %s\n", Printable(sample).c_str());
}

// ---- the verdict in a technician's words ----

// The cells the diagnosis found, those past the list included.
uint64_t CellCount(const Diagnosis& d)
{
    uint64_t cells = d.cellsNotListed;
    for (const Finding& f : d.findings)
        cells += f.kind == FINDING_CELL;
    return cells;
}

// The main finding, the first of the first kind found, in a few words: all of that kind together
// where they add up (cells, failed transfers).
std::string MainFindingWords(const Diagnosis& d, const Finding& f)
{
    // Each text is short enough for the verdict's line and leaves out the evidence, which the
    // findings list gives. f must be an element of d.findings, not a copy, as the cell case
    // compares addresses.
    switch (f.kind)
    {
    case FINDING_TRANSFER_FAILURE:
    {
        uint64_t times = 0;
        for (const Finding& g : d.findings)
            times += g.kind == FINDING_TRANSFER_FAILURE ? g.count : 0;
        // The sum runs over all failed transfers, while the direction and address are those of f,
        // the first of them in the list.
        return Count(times, "failed DMA transfer", "failed DMA transfers") + ", the first a " +
               (f.write ? "write to " : "read from ") + Hex(f.address);
    }
    case FINDING_MEMORY_SIZE:
        return "only " + SizeText(f.bytes) + " of memory answers, not " +
               SizeText(CARD_WINDOW_SIZE);
    case FINDING_ADDRESS_BIT:
        return "a dead address line: addresses " + Hex(uint64_t(1) << f.bit) +
               " apart (offset bit " + std::to_string(f.bit) + ") reach the same cells" +
               (f.bit == TOP_OFFSET_BIT ? ", or only 1 GiB fitted" : "");
    case FINDING_DATA_BIT:
        return "a dead data line, data bit " + std::to_string(f.bit) + " reads " +
               std::to_string(f.value) + " everywhere" +
               (f.otherBit >= 0 ? " (or is bridged with bit " + std::to_string(f.otherBit) + ")"
                                : "");
    case FINDING_SHORT:
        return "data lines " + std::to_string(f.bit) + " and " + std::to_string(f.otherBit) +
               " bridged";
    case FINDING_SHORT_UNPINNED:
        return "data bit " + std::to_string(f.bit) + " reads " + std::to_string(f.value) +
               " beside a " + std::to_string(f.value) + ": bridged or held (-bustest tells which)";
    case FINDING_BLANK_READ:
        return "a DMA read at " + Hex(f.address) + " delivered nothing";
    case FINDING_LOST_WRITE:
        return "a DMA write to " + Hex(f.address) + " did not arrive";
    case FINDING_COLUMN:
        return "data bit " + std::to_string(f.bit) + " bad in " +
               Count(f.addresses, "cell", "cells") + " from " + Hex(f.address) + " to " +
               Hex(f.lastAddress) + " (a row, column or chip)";
    case FINDING_CELL:
    {
        const uint64_t cells = CellCount(d);
        std::string words = Count(cells, "bad bit", "bad bits") + ", ";
        if (cells == 1)
            return words + CellWords(f);
        const Finding* second = nullptr;
        // Keeps the first cell found that is not f itself, told apart by its address in memory; a
        // copy of f would be taken for a second cell.
        for (const Finding& g : d.findings)
            second = second == nullptr && g.kind == FINDING_CELL && &g != &f ? &g : second;
        // The count includes cells past the list, so two cells do not guarantee two entries;
        // without the second one the text falls back to "the first".
        if (cells == 2 && second != nullptr)
            return words + CellWords(f) + " and " + CellWords(*second);
        return words + "the first " + CellWords(f);
    }
    case FINDING_DECODER:
        return "an address decoder fault: the word at " + Hex(f.address) +
               " holds the data written to " + Hex(f.otherAddress);
    case FINDING_WRITE_DESTRUCTIVE:
        return "a cell that a rewrite upsets, " + CellOrWordWords(f);
    case FINDING_DECEPTIVE_READ:
        return "a cell that a read upsets, " + CellOrWordWords(f);
    case FINDING_REFRESH:
        return "memory that loses its data within 10 s (no refresh): " +
               Count(f.addresses, "word", "words") + " from " + Hex(f.address);
    case FINDING_WEAK_CELL:
        return "a weak cell that loses its data within 10 s, " + CellOrWordWords(f);
    case FINDING_COUPLING:
        return "a cell that a write elsewhere changes, " + CellOrWordWords(f);
    // Serves FINDING_UNEXPLAINED, for which there is no single place or line to name.
    default:
        return Count(f.count, "mismatch", "mismatches") + " that no single fault explains";
    }
}

// In how many of the passes the failures showed: "in every pass", "in 3 of 38 passes"; nothing
// for a single pass. A pass the run ended in counts where it found something.
std::string FailingPassesWords(const Analysis& a)
{
    uint64_t failing = 0;
    uint64_t passes = 0;
    for (size_t i = 0; i < a.passes.size(); ++i)
    {
        bool failed = false;
        for (const PatternTally& t : a.passes[i].patterns)
            failed = failed || t.mismatches + t.writeFailures + t.readFailures != 0;
        failing += failed;
        // A whole pass counts in any case, a pass cut short only if something failed in it, since
        // its silence proves nothing. Two clean whole passes and a third that stopped after a
        // mismatch give "in 1 of 3 passes".
        passes += failed || i < PassesCompleted(a);
    }
    if (passes <= 1 || failing == 0)
        return "";
    if (failing == passes)
        return ", in every pass";
    return ", in " + std::to_string(failing) + " of " + std::to_string(passes) + " passes";
}

std::string FailWords(const Analysis& a, const Diagnosis& d)
{
    const Finding* main = nullptr;
    // The lowest kind wins, and among equals the first in the list, because the comparison is
    // strict. The order of FindingKind is therefore also the order of importance in the verdict,
    // and moving a kind changes which fault is named.
    for (const Finding& f : d.findings)
        main = main == nullptr || f.kind < main->kind ? &f : main;
    if (main == nullptr)
    {
        // Without a finding the failure rests on counts alone, taken from the most direct to the
        // least: lines read as failures, then the error count of a loop line whose mismatches did
        // not arrive, then lines too damaged to place.
        if (a.mismatches + a.writeFailures + a.readFailures != 0)
            return Count(a.mismatches, "mismatch", "mismatches") + " and " +
                   Count(a.writeFailures + a.readFailures, "failed transfer", "failed transfers");
        if (a.largestErrorCount != 0)
            return "the tool's loop line counts " +
                   Count(a.largestErrorCount, "mismatch", "mismatches");
        return Count(a.input.damagedFailures, "failure", "failures") +
               " in lines damaged but still readable";
    }
    uint64_t others = 0;
    // Counts findings, not kinds: a column with three cells beside it gives the column's words and
    // "and 3 more findings". Further findings of the main kind are left to MainFindingWords.
    for (const Finding& f : d.findings)
        others += f.kind != main->kind;
    std::string words = MainFindingWords(d, *main);
    if (others != 0)
        words += ", and " + Count(others, "more finding", "more findings");
    return words + FailingPassesWords(a);
}

std::string PassWords(const Analysis& a, const ReportContext& c)
{
    const uint32_t passes = PassesCompleted(a);
    // A full example: "3 clean passes in 2 min 05 s (six patterns, no bus test)". The time appears
    // in run mode only, where it was measured.
    std::string words = Count(passes, "clean pass", "clean passes");
    if (c.runMode)
        words += " in " + DurationText(c.seconds);
    if (!a.busTest)
        words += " (six patterns, no bus test)";
    if (c.interrupted || c.terminated)
        words += std::string("; stopped by ") + (c.interrupted ? "Ctrl+C" : "a signal") +
                 ", the PASS is for those alone";
    return words;
}

std::string IncompleteWords(const Analysis& a, const Diagnosis& d, const ReportContext& c)
{
    const uint32_t passes = PassesCompleted(a);
    std::string words = "nothing found";
    // With no completed pass the number is left out, which gives "nothing found, but" and the
    // reason.
    if (passes != 0)
        words += " in " + Count(passes, "pass", "passes");
    words += std::string(", but ") + INCOMPLETE_REASONS[d.incomplete].text;
    if (d.incomplete == INCOMPLETE_FEWER_THAN_ASKED)
        words += " (" + ShortOfAskedText(a, c) + ")";
    return words;
}

// The verdict word, in colour where asked: green for PASS, red for FAIL.
std::string VerdictWordShown(Verdict verdict, bool colour)
{
    const char* word = VerdictWord(verdict);
    if (!colour || (verdict != VERDICT_PASS && verdict != VERDICT_FAIL))
        return word;
    // Bold green or bold red, and the colour is reset right after the word so that the rest of the
    // line is plain. The other verdicts stay uncoloured even where colour was asked.
    return std::string(verdict == VERDICT_PASS ? "\x1b[1;32m" : "\x1b[1;31m") + word + "\x1b[0m";
}

// The one source of the sentence after the verdict word: PrintSummary, VerdictLine and through it
// the JSON's verdictLine use it, so the outputs cannot disagree. The text may contain bytes of the
// input, and both callers pass it through Printable.
std::string VerdictWords(const Analysis& a, const Diagnosis& d, const ReportContext& c)
{
    switch (d.verdict)
    {
    case VERDICT_PASS:
        return PassWords(a, c);
    case VERDICT_FAIL:
        return FailWords(a, d);
    case VERDICT_NOT_TESTED:
        return a.reason != REASON_NONE ? REASONS[a.reason].text : "the card was not tested";
    default:
        return IncompleteWords(a, d, c);
    }
}

// ---- JSON ----

// A pass set as [first, last] ranges.
Json PassRangesJson(const PassSet& passes)
{
    // Both ends belong to the range: passes 1 to 3 and 5 give [[1,3],[5,5]]. The JUnit writer
    // reads these pairs back for its own text, so their form must stay the same in both places.
    Json list = Json::array();
    for (const PassRange& range : passes.ranges)
        list.push_back(Json::array({range.first, range.last}));
    return list;
}

// After each kind's own fields: the passes it showed in and those that covered it, counted as
// well (past PASS_RANGE_LIMIT ranges the lists end early).
void PassesJson(const Finding& f, Json* j)
{
    (*j)["passes"] = PassRangesJson(f.passes);
    (*j)["passCount"] = f.passes.count;
    (*j)["passesCovered"] = PassRangesJson(f.passesCovered);
    (*j)["passesCoveredCount"] = f.passesCovered.count;
    (*j)["intermittent"] = f.intermittent;
}

// The common fields stand around the kind's own: "kind" first, then what the table's function
// adds, then the passes.
Json FindingJson(const Finding& f)
{
    Json j;
    j["kind"] = FindingKindName(f.kind);
    FINDING_OUTPUT[f.kind].json(f, &j);
    PassesJson(f, &j);
    return j;
}

Json PatternsJson(const Analysis& a)
{
    Json list = Json::array();
    for (size_t pass = 0; pass < a.passes.size(); ++pass)
    {
        for (int p = 0; p < REPORTED_PATTERNS; ++p)
        {
            const PatternTally& t = a.passes[pass].patterns[p];
            if (!t.reached)
                continue;
            Json entry;
            entry["pass"] = pass + 1;
            // The entry at this index is not one pass but the sum of all passes past the limit,
            // and throughPass marks it as such. The JUnit writer computes throughPass - pass + 1
            // to learn how many passes the entry stands for.
            if (pass == PASS_DETAIL_LIMIT)
                entry["throughPass"] = a.pass + 1; // the later passes, added up
            entry["pattern"] = PatternNumber(p);
            entry["mismatches"] = t.mismatches;
            entry["writeFailures"] = t.writeFailures;
            entry["readFailures"] = t.readFailures;
            // False for a pattern that the run stopped in. The JUnit writer then counts the entry
            // only for what it found.
            entry["ended"] = t.ended;
            // Null when there was no mismatch, as an address of 0 could be taken for a real one.
            entry["firstAddress"] = t.mismatches != 0 ? Json(t.firstAddress) : Json();
            entry["lastAddress"] = t.mismatches != 0 ? Json(t.lastAddress) : Json();
            list.push_back(entry);
        }
    }
    return list;
}

Json RunJson(const Analysis& a)
{
    Json run;
    run["tested"] = a.testStarted;
    // Text and not a number: release 1 and 10 gives "1.10", which as a number would be the same as
    // 1.1.
    run["release"] =
        a.banner ? Json(std::to_string(a.release[0]) + "." + std::to_string(a.release[1])) : Json();
    run["notTested"] =
        !a.testStarted && a.reason != REASON_NONE ? Json(REASONS[a.reason].key) : Json();
    // The lines go in without Printable; bytes that are no UTF-8 are dealt with when JsonReport
    // writes the whole out.
    run["messages"] = a.runMessages;
    run["pausePrompt"] = a.pausePrompt;
    run["outputLost"] = a.outputLost;
    return run;
}

Json ToolJson(const ReportContext& c)
{
    Json tool;
    tool["command"] = c.command;
    // The first flag set decides, as in ToolEndText. The time limit has no word of its own here;
    // it shows by silentSeconds being a number and not null.
    tool["ended"] = c.endedAfterPasses     ? "after-passes"
                    : c.endedAfterDuration ? "after-duration"
                    : c.interrupted        ? "interrupted"
                    : c.terminated         ? "terminated"
                    : c.endedOnLostOutput  ? "output-lost"
                    : c.toolExited         ? "by-itself"
                                           : "by-signal";
    tool["exitStatus"] = c.toolExited ? Json(c.toolStatus) : Json();
    tool["signal"] = c.toolSignal != 0 ? Json(c.toolSignal) : Json();
    tool["silentSeconds"] = c.endedAtTimeLimit ? Json(c.silentSeconds) : Json();
    // The only optional field of this object: without a saved log the key is missing, not null.
    if (!c.logFile.empty())
        tool["log"] = {{"file", c.logFile}, {"bytes", c.logBytes}, {"limit", c.logLimit}};
    return tool;
}

} // namespace

std::string VerdictLine(const Analysis& a, const Diagnosis& d, const ReportContext& c)
{
    // Never coloured, even when the context asks for colour, so the line can go into the JSON as
    // it is.
    return std::string(VerdictWord(d.verdict)) + ": " + Printable(VerdictWords(a, d, c));
}

std::vector<PassRun> FoldedPasses(const Analysis& a)
{
    std::vector<PassRun> runs;
    for (size_t i = 0; i < a.passes.size(); ++i)
    {
        // The last pass of the open run is compared with the next one. Passes that read A, A, B, A
        // give the runs {0,1}, {2,2} and {3,3}: only neighbours are joined. The entry at
        // PASS_DETAIL_LIMIT always starts its own run, because it is a sum and must not pass for
        // one more equal pass.
        if (!runs.empty() && i != PASS_DETAIL_LIMIT &&
            SamePass(a.passes[runs.back().last], a.passes[i]))
            runs.back().last = i;
        else
            runs.push_back({i, i});
    }
    return runs;
}

std::string PassRunName(const Analysis& a, const PassRun& run)
{
    // Turns indexes from 0 into pass numbers from 1: {0,2} gives "Passes 1-3" and {4,4} gives
    // "Pass 5". A run that ends in the summed entry reaches to the last pass tallied.
    const uint64_t last = run.last == PASS_DETAIL_LIMIT ? a.passesTallied : run.last + 1;
    if (last == run.first + 1)
        return "Pass " + std::to_string(last);
    return "Passes " + std::to_string(run.first + 1) + "-" + std::to_string(last);
}

// An intermittent finding says in which passes it showed, at the end of its first line (a cell
// right after what it reads).
std::string FindingText(const Finding& f)
{
    std::string text = FINDING_OUTPUT[f.kind].text(f);
    // find returns npos for a text of one line, and min turns that into the text's length, so the
    // passes go to the end; for the text with several lines they go before the first line end.
    if (f.kind != FINDING_CELL && f.intermittent)
        text.insert(std::min(text.find('\n'), text.size()), ";" + IntermittentText(f));
    return text;
}

int ReportExitStatus(Verdict verdict, bool outputLost)
{
    // A failure found outranks the loss of the report's own output: the caller still learns of the
    // fault, while a PASS whose report was lost must not end as success.
    return outputLost && verdict != VERDICT_FAIL ? REPORT_EXIT_OUTPUT_LOST
                                                 : VerdictExitStatus(verdict);
}

void PrintSummary(FILE* out, const Analysis& a, const Diagnosis& d, const ReportContext& c)
{
    // Cleaned before the verdict word is joined to it: Printable would turn the escape characters
    // of the colour into '?'.
    const std::string words = Printable(VerdictWords(a, d, c));
    const std::string verdict = VerdictWordShown(d.verdict, c.colour);
    fprintf(out, "%s: %s\n", verdict.c_str(), words.c_str());
    PrintRun(out, a, c);
    // Without a test there are no passes or loop lines to speak of, but findings, unrecognised
    // lines and the stop are still printed, since they do not depend on it.
    if (a.testStarted)
    {
        PrintPasses(out, a);
        PrintLoopLines(out, a);
        if (a.titlesOutOfOrder != 0)
            fprintf(out,
                    "The log holds %" PRIu64 " more runs: the patterns begin again without "
                    "a loop line\n",
                    a.titlesOutOfOrder);
    }
    PrintFindings(out, d);
    PrintUnrecognised(out, a);
    PrintStop(out, a, d, c);
    PrintIncomplete(out, a, d, c);
    fprintf(out, "Verdict: %s: %s\n", verdict.c_str(), words.c_str());
}

std::string JsonReport(const Analysis& a, const Diagnosis& d, const ReportContext& c)
{
    // Values that do not apply are mostly null and keep their key, so a reader finds the same
    // fields for a log as for a run; "tool" is the exception and is missing outside run mode.
    Json j;
    j["format"] = "kv7report/1";
    j["card"] = c.card != 0 ? Json(c.card) : Json();
    j["startedAt"] = c.runMode ? Json(UtcText(c.startedAt)) : Json();
    j["endedAt"] = c.runMode ? Json(UtcText(c.endedAt)) : Json();
    j["seconds"] = c.runMode ? Json(c.seconds) : Json();
    j["host"] = c.runMode ? Json(c.host) : Json();
    Json passes = Json::array();
    for (size_t i = 0; i < c.passSeconds.size(); ++i)
        passes.push_back({{"pass", i + 1}, {"seconds", c.passSeconds[i]}});
    j["passes"] = c.runMode ? passes : Json();
    Json patternTimes = Json::array();
    for (const PatternTime& t : c.patternTimes)
        patternTimes.push_back({{"pass", t.pass}, {"pattern", t.pattern}, {"seconds", t.seconds}});
    j["patternTimes"] = c.runMode ? patternTimes : Json();
    j["verdict"] = VerdictWord(d.verdict);
    j["verdictLine"] = VerdictLine(a, d, c);
    j["exitStatus"] = ReportExitStatus(d.verdict, c.outputLost);
    // Why no PASS, when nothing failed: the reason's key, and the line where the output left the
    // clean run (null where it did not).
    Json incomplete;
    // Stays null for the other verdicts; the JUnit writer looks for the reason inside and adds
    // nothing when there is none.
    if (d.verdict == VERDICT_INCOMPLETE)
    {
        const bool gap = a.proof.gap != GAP_NONE;
        incomplete = {{"reason", INCOMPLETE_REASONS[d.incomplete].key},
                      {"line", gap ? Json(a.proof.gapLine) : Json()},
                      {"text", gap ? Json(a.proof.gapText) : Json()}};
    }
    j["incomplete"] = incomplete;
    j["input"] = {{"sources", c.sources},
                  {"bytes", a.input.bytes},
                  {"lines", a.input.lines},
                  {"unrecognised", a.input.unrecognised},
                  {"outOfPlace", a.input.outOfPlace},
                  {"unrecognisedSample", a.input.samples},
                  {"cutInMessage", a.input.cutInMessage},
                  {"damagedFailures", a.input.damagedFailures},
                  {"byteOrderMark", a.input.byteOrderMark},
                  {"interrupted", c.interrupted || c.terminated}};
    j["run"] = RunJson(a);
    if (c.runMode)
        j["tool"] = ToolJson(c);
    j["passesCompleted"] = PassesCompleted(a);
    // A loop line shows that a pass came to its end; without one, the single pass has to be proven
    // by the way the output ends.
    j["passesCertain"] = a.loopLines != 0 || (PassesCompleted(a) != 0 && SinglePassEndShown(a));
    j["runEndShown"] = a.proof.ended;
    j["mismatches"] = a.mismatches;
    j["unplacedMismatches"] = a.unplacedMismatches;
    j["transferFailures"] = {{"write", a.writeFailures}, {"read", a.readFailures}};
    Json differences = Json::array();
    for (const LoopDifference& l : a.loopDifferenceList)
        differences.push_back(
            {{"loop", l.number}, {"errorCount", l.errorCount}, {"counted", l.counted}});
    j["loop"] = {{"lines", a.loopLines},
                 {"differing", a.loopDifferences},
                 {"differences", differences},
                 {"numberGaps", a.loopNumberGaps},
                 {"largestErrorCount", a.largestErrorCount}};
    j["patterns"] = PatternsJson(a);
    Json findings = Json::array();
    for (const Finding& f : d.findings)
        findings.push_back(FindingJson(f));
    j["findings"] = findings;
    j["cellsNotListed"] = d.cellsNotListed;
    // Each mismatch line in one place: the findings' mismatchLines, the unplaced ones and those
    // of the cells, chunks and failed writes past the tables' sizes add up to mismatches.
    j["notListedMismatches"] = d.notListedMismatches;
    j["accountedMismatches"] = d.accountedMismatches;
    // Log text may hold any bytes: those that are no UTF-8 are replaced, never fatal.
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Also called by the JUnit writer with a set rebuilt from the JSON, so it may rely only on the
// ranges and the count. With passes 2, 5 and 9 of 10 it gives "3 of 10 passes: 2, 5, 9".
std::string PassesText(const PassSet& shown, uint64_t covered)
{
    std::string list;
    size_t items = 0;
    uint64_t listed = 0;
    for (const PassRange& range : shown.ranges)
    {
        if (items >= SUMMARY_PASS_ITEMS)
            break;
        // Both ends count. A range of two is written as two numbers, "4, 5", and takes two items;
        // from three on it becomes "4 to 6" and takes one. A pair at the limit may therefore
        // exceed it by one item.
        const uint32_t length = range.last - range.first + 1;
        std::string item = std::to_string(range.first);
        if (length == 2)
            item += ", " + std::to_string(range.last);
        else if (length > 2)
            item += " to " + std::to_string(range.last);
        list += (list.empty() ? "" : ", ") + item;
        items += length == 2 ? 2 : 1;
        listed += length;
    }
    // Compares with the full count and not with the ranges, so the dots appear both when the loop
    // stopped early and when the set's own ranges were already cut short.
    if (listed < shown.count)
        list += ", ...";
    return std::to_string(shown.count) + " of " + std::to_string(covered) + " passes: " + list;
}

std::string IntermittentText(const Finding& f)
{
    // Begins with a space and is empty for a finding that is not intermittent, so callers can
    // append it without a test.
    return f.intermittent ? " in " + PassesText(f.passes, f.passesCovered.count) : "";
}

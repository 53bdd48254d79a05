// The report: a summary for a person on standard output, and the same as JSON for a test station.
#pragma once

#include "kv7report/count/analysis.h"
#include "kv7report/judge/diagnosis.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// How long one pattern of one pass took, in run mode.
struct PatternTime
{
    uint32_t pass; // from 1
    int pattern;   // from 1
    double seconds;
};

// How the output was had, for the report's first lines.
struct ReportContext
{
    std::vector<std::string> sources; // files read; none: standard input
    bool interrupted = false;         // Ctrl+C came while reading (or ended the tool)
    bool terminated = false;          // SIGTERM or SIGHUP to kv7report did
    bool outputLost = false;          // kv7report's own output: standard output, log or JSON

    // Run mode.
    bool runMode = false;
    uint32_t card = 0; // --cards: the order number given to the tool (0: the tool chose)
    std::vector<std::string> command;
    bool toolExited = false; // ended by itself, with toolStatus
    int toolStatus = 0;
    int toolSignal = 0;       // POSIX: the signal that ended it
    uint32_t passesAsked = 0; // --passes
    bool endedAfterPasses = false;
    double durationAsked = 0; // --duration, seconds (0: none)
    bool endedAfterDuration = false;
    double graceAsked = 0;          // --grace, seconds
    bool endedAtTimeLimit = false;  // after --duration and --grace, not at a pass end
    double silentSeconds = 0;       // then: how long the tool had printed nothing
    bool endedOnLostOutput = false; // kv7report's standard output was lost
    std::string logFile;
    uint64_t logLimit = 0; // 0: no limit
    uint64_t logBytes = 0; // written to the log

    // Run mode: when, how long and where.
    int64_t startedAt = 0; // seconds since 1970, UTC (0: not known)
    int64_t endedAt = 0;
    double seconds = 0;                    // the run's length, on a clock that only moves forward
    std::vector<double> passSeconds;       // each completed pass's length, up to MAX_PASS_TIMES
    std::string host;                      // the computer's name
    std::vector<PatternTime> patternTimes; // each pattern's, in order, up to 6 * MAX_PASS_TIMES

    // The summary's verdict word in colour: standard output is a terminal that takes it and
    // NO_COLOR is not set.
    bool colour = false;
};

constexpr size_t MAX_PASS_TIMES = 1000;

constexpr size_t SUMMARY_PASSES = 10; // passes listed one by one in the summary
constexpr size_t SUMMARY_TRANSFER_GROUPS = 50;

// kv7report's status when its own output was lost (standard output, the log or the JSON file):
// a FAIL stays 1, any other verdict gives way to it.
constexpr int REPORT_EXIT_OUTPUT_LOST = 4;
int ReportExitStatus(Verdict verdict, bool outputLost);

// The verdict in a technician's words, the summary's first and last line: the decision and the
// main finding ("FAIL: 1 bad bit, bit 3 of the byte at 80001234h, in every pass", "PASS: 38
// clean passes in 3 h 02 min").
std::string VerdictLine(const Analysis& analysis, const Diagnosis& diagnosis,
                        const ReportContext& context);

// Passes that read the same, pattern by pattern, one after the other: indices into
// Analysis::passes, first to last. The entry that adds up the passes past PASS_DETAIL_LIMIT stands
// alone.
struct PassRun
{
    size_t first;
    size_t last;
};
std::vector<PassRun> FoldedPasses(const Analysis& analysis);
// "Pass 3", "Passes 1-38", "Passes 1001-3000".
std::string PassRunName(const Analysis& analysis, const PassRun& run);

// The patterns' numbers, each one: "1, 3, 5" (the extended test's elements numbered after them).
std::string PatternNumbers(PatternSet patterns);
// Numbers as the tool prints them, upper-case hex and an h ("80001234h"); a count with its noun
// ("1 mismatch", "2 mismatches").
std::string Hex(uint64_t value);
std::string Count(uint64_t count, const char* one, const char* many);

// A finding's text as the summary gives it after its kind's name.
std::string FindingText(const Finding& finding);
// A length of time as a person reads it: "4.2 s", "2 min 31 s", "3 h 02 min".
std::string DurationText(double seconds);
// A time as ISO 8601, UTC ("2026-12-18T22:48:41Z"; "?" where it cannot be told).
std::string UtcText(int64_t when);

constexpr size_t SUMMARY_PASS_ITEMS = 20; // passes or ranges of passes a finding lists

// "3 of 10 passes: 2, 5, 9": the passes a finding showed in, of the `covered` passes in which
// its patterns read it; runs of three or more as "4 to 7", past SUMMARY_PASS_ITEMS "...".
std::string PassesText(const PassSet& shown, uint64_t covered);
// " in 3 of 10 passes: 2, 5, 9" for an intermittent finding, else nothing: what the summary,
// and a view that shows findings, say of its passes.
std::string IntermittentText(const Finding& finding);

void PrintSummary(FILE* out, const Analysis& analysis, const Diagnosis& diagnosis,
                  const ReportContext& context);

// The report as JSON text (format "kv7report/1"), indented.
std::string JsonReport(const Analysis& analysis, const Diagnosis& diagnosis,
                       const ReportContext& context);

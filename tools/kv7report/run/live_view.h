// Run mode's view of the tool's output, in place of a copy of every line (a dead card prints tens
// of GB per pass). On a terminal: the lines before the test as they come, then one status line
// rewritten in place (live_status.h: pass and pattern with their counts and names, mismatches,
// transfer failures and findings so far, the time since the start and the time left), never
// longer than the terminal is wide; each finding once, as the diagnosis makes it; and the first
// LIVE_LINES mismatch or failure lines of each pattern in the first pass it has any, then "... N
// more". Not on a terminal: one plain line per pattern started, per pass ended and per finding,
// each with the time since the start. --echo keeps the copy of every byte. The analysis and the
// log see every byte whatever is shown. With --cards on a terminal the cards' status lines make
// one block at the bottom, their other lines above it (card_screen.h).
#pragma once

#include "kv7report/count/analysis.h"
#include "kv7report/read/log_scanner.h"
#include "kv7report/run/live_status.h"
#include "kv7report/write/report_output.h"

#include <cstdint>
#include <set>
#include <string>
#include <tuple>

struct CardScreen;

enum LiveMode
{
    LIVE_ECHO,     // every byte of the tool's output, unchanged
    LIVE_TERMINAL, // the status line rewritten in place
    LIVE_PLAIN,    // a line per pattern started and per pass ended
};

constexpr uint64_t LIVE_LINES = 10;          // lines shown per pattern, in its first pass with any
constexpr double LIVE_STATUS_SECONDS = 0.25; // how often the status line is rewritten at most
constexpr double LIVE_DIAGNOSIS_SECONDS = 1; // how often, at most, mismatches coming are diagnosed
constexpr uint64_t LIVE_FINDINGS = 20;       // findings shown as lines; the rest counted

// What tells one finding from another while the run goes on (its counts grow).
typedef std::tuple<int, int, int, int, bool, uint32_t, bool> LiveFindingKey;

// How the run was asked to end, for the view's counts and time left.
struct LiveAsked
{
    uint32_t passes = 0;     // --passes, 0: none
    double seconds = 0;      // --duration, 0: none
    int patternsPerPass = 6; // 8 with the bus test
};

struct LiveView
{
    LiveMode mode = LIVE_ECHO;
    Analysis* analysis = nullptr;
    ReportContext* context = nullptr;
    std::string prefix; // "card K: " with --cards
    LiveAsked asked;
    double started = 0;

    uint32_t pass = 0;           // the pass and pattern last announced (pass from 1)
    int pattern = -1;            // -1: none yet
    uint64_t shown = 0;          // its lines shown
    uint64_t more = 0;           // and not shown
    uint32_t linesPass[LIVE_PATTERN_SLOTS] = {}; // the pass whose lines a pattern showed, 0: none
    uint64_t passMismatches = 0; // mismatches before the pass began
    double passStarted = 0;
    double patternStarted = 0;
    double lastPassSeconds = -1; // -1: no pass complete yet
    double passPatterns[LIVE_PATTERN_SLOTS] = {-1, -1, -1, -1, -1, -1, -1, -1}; // this pass's
    double lastPatterns[LIVE_PATTERN_SLOTS] = {-1, -1, -1, -1, -1, -1, -1, -1}; // the last one's
    uint32_t passesEnded = 0;
    bool promptShown = false; // the pause prompt, shown before its line ends
    size_t statusLength = 0;  // of the status line on the screen, 0: none
    double statusAt = -1;

    // The findings so far, each shown once.
    std::set<LiveFindingKey> findings;
    double diagnosedAt = -1;
    uint64_t diagnosedEvidence = 0; // mismatches and transfer failures then

    // --cards on a terminal: the lines and the status line go through its block.
    CardScreen* screen = nullptr;
};

void StartLiveView(LiveView* view, LiveMode mode, Analysis* analysis, ReportContext* context,
                   const std::string& prefix, const LiveAsked& asked, double now);
// Where the scanner hands its messages: to the analysis first, then to the view.
ScanOutput LiveOutput(LiveView* view);
// After each block: a title or loop line the tool has printed but not yet ended (its line end
// comes with the next message) is announced at once.
void PeekLiveView(LiveView* view, LogScanner* scanner);
// Rewrites the status line when it is due.
void TickLiveView(LiveView* view, double now);
// The view's end: the last "... N more", and the status line cleared for the report.
void FinishLiveView(LiveView* view);

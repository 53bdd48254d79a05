// Run mode's view of the tool's output, in place of a copy of every line (a dead card prints tens
// of GB per pass). On a terminal: the lines before the test as they come, then one status line
// rewritten in place (pass, pattern, mismatches and failures so far, the time since the start,
// the last whole pass's time), and the first LIVE_LINES mismatch or failure lines of each
// pattern and pass, then "... N more". Not on a terminal: one plain line per pattern started and
// per pass ended, each with the time since the start. --echo keeps the copy of every byte. The
// analysis and the log see every byte whatever is shown. With --cards on a terminal the cards'
// status lines make one block at the bottom, their other lines above it (card_screen.h).
#pragma once

#include "kv7report/count/analysis.h"
#include "kv7report/read/log_scanner.h"
#include "kv7report/write/report_output.h"

#include <cstdint>
#include <string>

struct CardScreen;

enum LiveMode
{
    LIVE_ECHO,     // every byte of the tool's output, unchanged
    LIVE_TERMINAL, // the status line rewritten in place
    LIVE_PLAIN,    // a line per pattern started and per pass ended
};

constexpr uint64_t LIVE_LINES = 10;          // lines shown per pattern and pass
constexpr double LIVE_STATUS_SECONDS = 0.25; // how often the status line is rewritten at most

struct LiveView
{
    LiveMode mode = LIVE_ECHO;
    Analysis* analysis = nullptr;
    ReportContext* context = nullptr;
    std::string prefix; // "card K: " with --cards
    double started = 0;

    uint32_t pass = 0;           // the pass and pattern last announced (pass from 1)
    int pattern = -1;            // -1: none yet
    uint64_t shown = 0;          // its lines shown
    uint64_t more = 0;           // and not shown
    uint64_t passMismatches = 0; // mismatches before the pass began
    double passStarted = 0;
    double patternStarted = 0;
    double lastPassSeconds = -1; // -1: no pass complete yet
    uint32_t passesEnded = 0;
    bool promptShown = false; // the pause prompt, shown before its line ends
    size_t statusLength = 0;  // of the status line on the screen, 0: none
    double statusAt = -1;

    // --cards on a terminal: the lines and the status line go through its block.
    CardScreen* screen = nullptr;
};

void StartLiveView(LiveView* view, LiveMode mode, Analysis* analysis, ReportContext* context,
                   const std::string& prefix, double now);
// Where the scanner hands its messages: to the analysis first, then to the view.
ScanOutput LiveOutput(LiveView* view);
// After each block: a title or loop line the tool has printed but not yet ended (its line end
// comes with the next message) is announced at once.
void PeekLiveView(LiveView* view, LogScanner* scanner);
// Rewrites the status line when it is due.
void TickLiveView(LiveView* view, double now);
// The view's end: the last "... N more", and the status line cleared for the report.
void FinishLiveView(LiveView* view);

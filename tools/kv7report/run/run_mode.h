// Run mode: the tool started in a group of its own, its output shown, kept in the log and
// analysed as it comes, and the whole group ended when the run is over, however it ends: after
// its passes or its time, by Ctrl+C, SIGTERM or SIGHUP to kv7report, when kv7report's own
// output is lost, when the tool closes its output but goes on, or when the tool has ended but
// left processes behind. kv7report neither hangs on such a tool nor leaves any of it running.
#pragma once

#include "kv7report/count/analysis.h"
#include "kv7report/run/live_view.h"
#include "kv7report/read/log_scanner.h"
#include "kv7report/write/report_output.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct RunOptions
{
    std::vector<std::string> command;
    uint32_t passes = 0;        // 0: no limit
    double durationSeconds = 0; // 0: no limit
    std::string log;
    uint64_t logLimit = 0;     // 0: no limit
    double grace = 3.0;        // seconds between SIGTERM and SIGKILL
    LiveMode live = LIVE_ECHO; // what standard output shows of the tool's output
    uint32_t card = 0;         // given to the tool as -deviceorder (0: none added)
    bool sixPatterns = false;  // leave out the bus test (-bustest is added otherwise)
    bool extended = false;     // add the tool's extended test (-extended)

    // --cards on a terminal: the block of status lines the live view writes through.
    CardScreen* screen = nullptr;
};

// How long a read waits before the run's state is looked at again.
constexpr int RUN_POLL_MS = 20;
// After SIGKILL, how long the group may take to be gone before kv7report stops waiting.
constexpr double RUN_KILL_WAIT_SECONDS = 2.0;

// Runs the tool to its end. Returns 0 with the context and *end filled, or a usage error's
// status after its line on standard error (the log cannot be written, the tool not started).
// A lost standard output or log is said on standard error at once and sets context->outputLost.
// Whether the tool's arguments name a card already (-deviceorder, as the tool matches it).
bool HasDeviceOrderOption(const std::vector<std::string>& command);

int RunTool(const RunOptions& options, LogScanner* scanner, Analysis* analysis,
            ReportContext* context, RunEnd* end);

// kv7report's standard output. Once a write to it has failed (its reader gone, a full disk) or
// it was closed from the start, that is said once on standard error, nothing more is written
// there and context->outputLost is set. Returns whether it still works.
bool WriteStandardOutput(const char* data, size_t length, ReportContext* context);
// Flushes what stdio holds (the summary printed with fprintf), with the same check.
bool FlushStandardOutput(ReportContext* context);
bool StandardOutputLost();
// Marks it lost from the start: kv7report was started without it.
void LoseStandardOutput(ReportContext* context, const char* why);

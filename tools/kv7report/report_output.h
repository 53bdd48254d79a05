// The report: a summary for a person on standard output, and the same as JSON for a test station.
#pragma once

#include "kv7report/analysis.h"
#include "kv7report/diagnosis.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// How the output was had, for the report's first lines.
struct ReportContext
{
    std::vector<std::string> sources; // files read; none: standard input
    bool interrupted = false;         // Ctrl+C ended the reading (or the tool)

    // Run mode.
    bool runMode = false;
    std::vector<std::string> command;
    bool toolExited = false; // ended by itself, with toolStatus
    int toolStatus = 0;
    int toolSignal = 0;       // POSIX: the signal that ended it
    uint32_t passesAsked = 0; // --passes
    bool endedAfterPasses = false;
    std::string logFile;
    uint64_t logLimit = 0; // 0: no limit
    uint64_t logBytes = 0; // written to the log
};

constexpr size_t SUMMARY_PASSES = 10; // passes listed one by one in the summary
constexpr size_t SUMMARY_TRANSFER_GROUPS = 50;

void PrintSummary(FILE* out, const Analysis& analysis, const Diagnosis& diagnosis,
                  const ReportContext& context);

// The report as JSON text (format "kv7report/1"), indented.
std::string JsonReport(const Analysis& analysis, const Diagnosis& diagnosis,
                       const ReportContext& context);

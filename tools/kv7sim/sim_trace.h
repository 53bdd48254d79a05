// The trace: one line per library call and register access, in program order, to the trace file
// (trace=FILE) and to the lines a test keeps (Kv7SimRecordCalls). sim_trace.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct SimTrace
{
    FILE* file;
    int32_t recording;
    std::vector<std::string> recorded;
};

// Opens the trace file, when one is named. Returns 0 after the error line.
int SimTraceOpen(SimTrace* trace, const std::string& fileName);
void SimTraceClose(SimTrace* trace);
// Whether trace lines are wanted at all; formatting is skipped otherwise.
int SimTracing(const SimTrace& trace);
// One trace line (printf format, no line end).
void SimTraceLine(SimTrace* trace, const char* format, ...) __attribute__((format(printf, 2, 3)));

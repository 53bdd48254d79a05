// The trace: one line per library call and register access, in program order, to the trace
// file (trace=FILE) and to the lines a test keeps (Kv7SimRecordCalls).
#include "kv7sim/sim_trace.h"

#include <cstdarg>
#include <cstdio>

namespace
{

const size_t TRACE_LINE_MAX = 512;

} // namespace

int SimTraceOpen(SimTrace* trace, const std::string& fileName)
{
    if (fileName.empty())
        return 1;
    trace->file = fopen(fileName.c_str(), "w");
    if (trace->file != nullptr)
        return 1;
    fprintf(stderr, "kv7sim: bad KV7SIM setting trace: cannot open \"%s\" for writing\n",
            fileName.c_str());
    return 0;
}

void SimTraceClose(SimTrace* trace)
{
    if (trace->file != nullptr)
        fclose(trace->file);
    trace->file = nullptr;
}

int SimTracing(const SimTrace& trace)
{
    return trace.file != nullptr || trace.recording;
}

void SimTraceLine(SimTrace* trace, const char* format, ...)
{
    if (!SimTracing(*trace))
        return;
    char line[TRACE_LINE_MAX];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (trace->file != nullptr)
    {
        // Flushed line by line: a process ended from outside leaves only complete lines.
        fprintf(trace->file, "%s\n", line);
        fflush(trace->file);
    }
    if (trace->recording)
        trace->recorded.push_back(line);
}

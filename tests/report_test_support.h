// Helpers of the report reader's tests: a log read in process, and the hand-made logs.
#pragma once

#include "kv7report/analysis.h"
#include "kv7report/diagnosis.h"
#include "kv7report/log_scanner.h"
#include "kv7report/report_output.h"
#include "kv7report/text_decoding.h"
#include "test_support.h"

#include <memory>
#include <string>

struct ReadResult
{
    std::unique_ptr<Analysis> analysis;
    Diagnosis diagnosis;
};

// The log read as the program reads it (decoded where it has a byte-order mark), handed over in
// blocks of this size.
inline ReadResult ReadLog(const std::string& text, size_t block = ~size_t(0),
                          RunEnd end = END_UNKNOWN)
{
    std::unique_ptr<LogScanner> scanner(new LogScanner);
    InitLogScanner(scanner.get());
    ReadResult result;
    result.analysis.reset(new Analysis);
    InitAnalysis(result.analysis.get());
    for (size_t at = 0; at < text.size(); at += block)
    {
        const size_t length = text.size() - at < block ? text.size() - at : block;
        ReadLogBytes(scanner.get(), text.data() + at, length, result.analysis.get());
    }
    EndLogInput(scanner.get(), result.analysis.get());
    FinishLogScan(scanner.get(), result.analysis.get());
    FinishAnalysis(result.analysis.get(), end);
    result.diagnosis = Diagnose(*result.analysis);
    return result;
}

// A hand-made log of tests/report_logs.
inline std::string LogFile(const std::string& name)
{
    return FileText(std::string(KV7_REPORT_LOGS) + "/" + name);
}

// The same output as Windows writes it.
inline std::string WithCrLf(const std::string& text)
{
    std::string converted;
    for (char c : text)
    {
        if (c == '\n')
            converted += '\r';
        converted += c;
    }
    return converted;
}

inline size_t CountFindings(const Diagnosis& d, FindingKind kind)
{
    size_t count = 0;
    for (const Finding& f : d.findings)
        count += f.kind == kind;
    return count;
}

inline const Finding* FirstFinding(const Diagnosis& d, FindingKind kind)
{
    for (const Finding& f : d.findings)
    {
        if (f.kind == kind)
            return &f;
    }
    return nullptr;
}

// The summary as the program prints it for a log.
inline std::string Summary(const ReadResult& r)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    PrintSummary(out, *r.analysis, r.diagnosis, ReportContext());
    fclose(out);
    const std::string summary(text, size);
    free(text);
    return summary;
}

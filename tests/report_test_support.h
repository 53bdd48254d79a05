// Helpers of the report reader's tests: a log read in process, and the hand-made logs.
#pragma once

#include "kv7report/count/analysis.h"
#include "kv7report/judge/diagnosis.h"
#include "kv7report/read/log_scanner.h"
#include "kv7report/write/report_output.h"
#include "kv7report/read/text_decoding.h"
#include "test_support.h"

#include <memory>
#include <string>

// Every mismatch line in one place: a finding (its lines), the unplaced ones, or those past a
// table's size; they add up to the output's mismatches. Checked on every log a test reads.
inline void ExpectEveryMismatchAccounted(const Analysis& a, const Diagnosis& d)
{
    uint64_t lines = a.unplacedMismatches + d.notListedMismatches;
    for (const Finding& f : d.findings)
        lines += f.lines;
    EXPECT_EQ(lines, a.mismatches) << "mismatch lines in the findings";
    EXPECT_EQ(d.accountedMismatches, a.mismatches);
}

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
    ExpectEveryMismatchAccounted(*result.analysis, result.diagnosis);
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
inline std::string Summary(const ReadResult& r, const ReportContext& context = ReportContext())
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    PrintSummary(out, *r.analysis, r.diagnosis, context);
    fclose(out);
    const std::string summary(text, size);
    free(text);
    return summary;
}

// The mismatch lines of one pattern over window offsets [from, end) on a card whose reads give
// read(offset, written) for the 8-byte word written at each offset, as the tool prints them
// (from the pattern table), after its title.
template <typename Read>
std::string FaultyPattern(int p, Read read, uint32_t end, uint32_t from = 0)
{
    const TestPattern& pattern = TEST_PATTERNS[p];
    const uint32_t size = PatternUnitSize(pattern);
    const std::string conversions = pattern.mismatchConversions;
    std::string text = pattern.title;
    for (uint32_t word = from; word < end; word += 8)
    {
        const uint64_t written = PatternWord(pattern, word);
        const uint64_t got = read(word, written);
        for (uint32_t unit = word; unit < word + 8 && got != written; unit += size)
        {
            const uint64_t expected = ExpectedUnit(pattern, unit);
            const uint64_t value = (got >> (8 * (unit % 8))) & UnitMask(size);
            if (value == expected)
                continue;
            const char* format = pattern.mismatch[(unit / 8) % 2];
            const unsigned address = CARD_WINDOW_BASE + unit;
            char line[128];
            if (conversions == "X X")
                snprintf(line, sizeof line, format, address, static_cast<unsigned>(value));
            else if (conversions == "X X X")
                snprintf(line, sizeof line, format, address, static_cast<unsigned>(value),
                         static_cast<unsigned>(expected));
            else if (conversions == "X llX")
                snprintf(line, sizeof line, format, address,
                         static_cast<unsigned long long>(value));
            else
                snprintf(line, sizeof line, format, address,
                         static_cast<unsigned long long>(value),
                         static_cast<unsigned long long>(expected));
            text += line;
        }
    }
    return text;
}

// The titles and mismatch lines of a pass of `patterns` patterns over [0, end).
template <typename Read>
std::string FaultyPass(Read read, uint32_t end, int patterns = TEST_PATTERN_COUNT)
{
    std::string text;
    for (int p = 0; p < patterns; ++p)
        text += FaultyPattern(p, read, end);
    return text;
}

// Fuzz target: kv7report's log reader, from the scanner to the findings, the summary and the
// JSON report. The input is a log; it is read once whole and once in blocks of a size its first
// byte gives, and the two reports must be the same. A report that contradicts itself (a PASS with
// mismatches, counts that do not add up) or JSON that does not read back is a finding too.
#include "kv7report/analysis.h"
#include "kv7report/diagnosis.h"
#include "kv7report/log_scanner.h"
#include "kv7report/report_output.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{

struct Reading
{
    std::unique_ptr<LogScanner> scanner;
    std::unique_ptr<Analysis> analysis;
};

std::string Report(const uint8_t* data, size_t size, size_t block)
{
    Reading r = {std::unique_ptr<LogScanner>(new LogScanner),
                 std::unique_ptr<Analysis>(new Analysis)};
    if (!InitLogScanner(r.scanner.get()))
        abort();
    InitAnalysis(r.analysis.get());
    for (size_t at = 0; at < size; at += block)
        ScanLogBytes(r.scanner.get(), reinterpret_cast<const char*>(data) + at,
                     size - at < block ? size - at : block, r.analysis.get());
    FinishLogScan(r.scanner.get(), r.analysis.get());
    FinishAnalysis(r.analysis.get(), END_UNKNOWN);
    const Analysis& a = *r.analysis;
    const Diagnosis d = Diagnose(a);
    const bool found = a.mismatches != 0 || a.writeFailures != 0 || a.readFailures != 0;
    if (a.input.bytes != size || a.input.outOfPlace > a.input.unrecognised ||
        a.input.samples.size() > SAMPLE_LINES || (found && d.verdict != VERDICT_FAIL) ||
        (d.verdict == VERDICT_PASS && PassesCompleted(a) == 0))
        abort();
    FILE* sink = fopen("/dev/null", "w");
    PrintSummary(sink, a, d, ReportContext());
    fclose(sink);
    const std::string json = JsonReport(a, d, ReportContext());
    const nlohmann::json back = nlohmann::json::parse(json, nullptr, false);
    if (back.is_discarded() || back["verdict"] != VerdictWord(d.verdict))
        abort();
    return json;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t block = size == 0 ? 1 : 1 + data[0] % 97;
    if (Report(data, size, size == 0 ? 1 : size) != Report(data, size, block))
        abort();
    return 0;
}

// Fuzz target: kv7report's log reader, from the decoding of a byte-order mark and the scanner to
// the findings, the summary, the JSON report and the report page. The input is a log; it is read once whole and
// once in blocks of a size its first byte gives, and the two reports must be the same. A report
// that contradicts itself (a PASS with mismatches, counts that do not add up), JSON that does not
// read back, or a PASS for anything but a clean run of the tool shown to its end is a finding too.
#include "kv7report/count/analysis.h"
#include "kv7report/judge/diagnosis.h"
#include "kv7report/read/log_scanner.h"
#include "kv7report/read/text_decoding.h"
#include "kv7report/write/html_output.h"
#include "kv7report/write/report_output.h"
#include "memtest/console_messages.h"
#include "memtest/version.h"

#include <nlohmann/json.hpp>

#include <algorithm>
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
    std::string text; // the log as decoded
};

std::string WithLineEnd(const std::string& text, const char* lineEnd)
{
    std::string converted;
    for (char c : text)
        converted += c == '\n' ? std::string(lineEnd) : std::string(1, c);
    return converted;
}

// Whether text is a clean run of passes that each print these titles.
bool IsCleanRunOf(const std::string& text, const char* banner, const std::string& pass,
                  uint32_t loopLines, bool byteOrderMark)
{
    for (const char* lineEnd : {"\n", "\r\n"})
    {
        const std::string start = WithLineEnd(banner + pass, lineEnd);
        if (loopLines == 0)
        {
            if (!byteOrderMark &&
                (text == start + WithLineEnd(MSG_RUN_END, lineEnd) ||
                 text == start + WithLineEnd(std::string(MSG_PAUSE_PROMPT) + MSG_RUN_END, lineEnd)))
                return true;
            continue;
        }
        std::string whole = start;
        size_t shortest = 0;
        for (uint32_t k = 1; k <= loopLines; ++k)
        {
            char loop[80];
            snprintf(loop, sizeof loop, MSG_LOOP_LINE, k, 0ull);
            whole += WithLineEnd(loop, lineEnd);
            shortest = whole.size();
            whole += WithLineEnd(pass, lineEnd);
        }
        if (text.size() >= shortest && text.size() <= whole.size() &&
            whole.compare(0, text.size(), text) == 0)
            return true;
    }
    return false;
}

// Whether text is a clean run, worked out here on its own: the banner, the titles of each pass,
// and either a single pass's end or `loopLines` loop lines (each with error count 0) with the
// next pass cut anywhere after the last of them. Lines end in LF or CR LF throughout. Every pass
// has the six patterns, or every pass the bus test's two after them.
bool IsCleanRun(const std::string& text, uint32_t loopLines, bool byteOrderMark)
{
    char banner[256];
    snprintf(banner, sizeof banner, MSG_BANNER, RELEASE_MAJOR, RELEASE_MINOR);
    std::string six;
    for (const char* title :
         {MSG_TITLE_1, MSG_TITLE_2, MSG_TITLE_3, MSG_TITLE_4, MSG_TITLE_5, MSG_TITLE_6})
        six += title;
    const std::string eight = six + MSG_TITLE_7 + MSG_TITLE_8;
    for (const std::string& pass : {six, eight})
    {
        if (IsCleanRunOf(text, banner, pass, loopLines, byteOrderMark))
            return true;
    }
    return false;
}

// Every mismatch line in one place: a finding, the unplaced ones, or those past a table's size.
bool EveryMismatchAccounted(const Analysis& a, const Diagnosis& d)
{
    uint64_t lines = a.unplacedMismatches + d.notListedMismatches;
    for (const Finding& f : d.findings)
        lines += f.lines;
    return lines == a.mismatches && d.accountedMismatches == a.mismatches;
}

std::string Report(const uint8_t* data, size_t size, size_t block)
{
    Reading r = {std::unique_ptr<LogScanner>(new LogScanner),
                 std::unique_ptr<Analysis>(new Analysis), std::string()};
    if (!InitLogScanner(r.scanner.get()))
        abort();
    InitAnalysis(r.analysis.get());
    TextDecoder decoder;
    std::vector<char> decoded;
    auto scan = [&r](const char* text, size_t length)
    {
        r.text.append(text, length);
        ScanLogBytes(r.scanner.get(), text, length, r.analysis.get());
    };
    for (size_t at = 0; at < size; at += block)
    {
        const size_t piece = std::min(size - at, block);
        size_t length = 0;
        const char* text = DecodeText(&decoder, reinterpret_cast<const char*>(data) + at, piece,
                                      &decoded, &length);
        if (length > DecodedLimit(piece))
            abort();
        scan(text, length);
    }
    // What the decoder still holds at the end.
    const size_t rest = FinishTextDecoder(&decoder, &decoded);
    scan(decoded.data(), rest);
    r.analysis->input.byteOrderMark = HadMark(decoder);
    FinishLogScan(r.scanner.get(), r.analysis.get());
    FinishAnalysis(r.analysis.get(), END_UNKNOWN);
    const Analysis& a = *r.analysis;
    const Diagnosis d = Diagnose(a);
    const bool found = a.mismatches != 0 || a.writeFailures != 0 || a.readFailures != 0 ||
                       a.largestErrorCount != 0 || a.input.damagedFailures != 0;
    if (a.input.bytes != r.text.size() || a.input.outOfPlace > a.input.unrecognised ||
        a.input.samples.size() > SAMPLE_LINES || (found && d.verdict != VERDICT_FAIL) ||
        (d.verdict == VERDICT_PASS && PassesCompleted(a) == 0) ||
        (d.verdict == VERDICT_PASS &&
         !IsCleanRun(r.text, a.proof.loopLines, a.input.byteOrderMark)) ||
        (d.verdict == VERDICT_INCOMPLETE) != (d.incomplete != INCOMPLETE_NONE) ||
        !EveryMismatchAccounted(a, d))
        abort();
    FILE* sink = fopen("/dev/null", "w");
    PrintSummary(sink, a, d, ReportContext());
    fclose(sink);
    const std::string json = JsonReport(a, d, ReportContext());
    const nlohmann::json back = nlohmann::json::parse(json, nullptr, false);
    if (back.is_discarded() || back["verdict"] != VerdictWord(d.verdict) ||
        back["accountedMismatches"] != a.mismatches)
        abort();
    // The report page: the log's text never opens a tag there, nor leaves ASCII.
    const ReportContext context;
    const std::string page = HtmlReport({{0, &a, &d, &context}});
    if (page.find("<script") != std::string::npos || page.find("</html>\n") != page.size() - 8 ||
        std::any_of(page.begin(), page.end(),
                    [](char c) { return c != '\n' && (c < 0x20 || c > 0x7E); }))
        abort();
    return json;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t block = size == 0 ? 1 : 1 + data[0] % 97;
    const size_t whole = size == 0 ? 1 : size;
    const std::string json = Report(data, size, whole);
    if (json != Report(data, size, block))
        abort();
    return 0;
}

/*
 * Formats a finished ProbeReport as console text and as JSON; both functions return a string and
 * leave the writing to the caller. The text table takes two passes over the rows, the first to
 * find each column's width and the second to pad to it. Findings are split by their fatal flag:
 * fatal ones become the verdict's reasons, the others warnings.
 */
#include "kv7probe/probe_output.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace
{

// Cells must return its values in this order and number, since the loops over COLUMNS index both.
const char* const COLUMN_TITLES[] = {"register", "offset",     "value",
                                     "means",    "tool needs", "result"};
const size_t COLUMNS = sizeof COLUMN_TITLES / sizeof COLUMN_TITLES[0];
const char* const COLUMN_GAP = "  ";

// The digits are a minimum, filled with zeros: Hex(0x40, 4) gives "0x0040" and Hex(0x40, 0) gives
// "0x40". A full 64-bit value takes 19 of the 24 bytes, prefix and terminator included.
std::string Hex(uint64_t value, int digits)
{
    char text[24];
    snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::vector<std::string> Cells(const ProbeRow& row)
{
    return {row.name,  Hex(row.offset, 4), Hex(row.value, 8),
            row.means, row.needs,          ProbeResultText(row.result)};
}

// Each width must be at least its cell's size: the subtraction is unsigned and would wrap to a
// huge padding. The last cell is not padded.
std::string Line(const std::vector<std::string>& cells, const size_t* widths)
{
    std::string line;
    for (size_t c = 0; c < COLUMNS; ++c)
    {
        line += cells[c];
        if (c + 1 < COLUMNS)
            line += std::string(widths[c] - cells[c].size(), ' ') + COLUMN_GAP;
    }
    return line + "\n";
}

std::string BufferLine(const ProbeReport& report)
{
    std::string line = "DMA buffer: " + Hex(report.buffer.size, 0) + " bytes at bus address " +
                       Hex(report.buffer.busAddress, 0) +
                       "; the memory test's chunks: " + Hex(report.chunkLength, 0) + " bytes";
    if (report.lastChunkLength != report.chunkLength)
        line += ", the last " + Hex(report.lastChunkLength, 0);
    return line + "\n";
}

std::string VerdictLine(const ProbeReport& report)
{
    if (report.ready)
        return "Verdict: READY\n";
    std::string line = "Verdict: NOT READY:";
    // Only the first reason follows a plain space; two fatal findings read "NOT READY: a; b".
    const char* separator = " ";
    for (const ProbeFinding& finding : report.findings)
    {
        if (!finding.fatal)
            continue;
        line += separator + finding.text;
        separator = "; ";
    }
    return line + "\n";
}

} // namespace

std::string ProbeReportText(const ProbeReport& report)
{
    size_t widths[COLUMNS];
    std::vector<std::string> titles(COLUMN_TITLES, COLUMN_TITLES + COLUMNS);
    for (size_t c = 0; c < COLUMNS; ++c)
        widths[c] = titles[c].size();
    for (const ProbeRow& row : report.rows)
    {
        const std::vector<std::string> cells = Cells(row);
        for (size_t c = 0; c < COLUMNS; ++c)
            widths[c] = cells[c].size() > widths[c] ? cells[c].size() : widths[c];
    }
    std::string text = BufferLine(report) + "\n" + Line(titles, widths);
    for (const ProbeRow& row : report.rows)
        text += Line(Cells(row), widths);
    text += "\n";
    for (const ProbeFinding& finding : report.findings)
    {
        if (!finding.fatal)
            text += "Warning: " + finding.text + "\n";
    }
    return text + VerdictLine(report);
}

std::string ProbeReportJson(const ProbeReport& report)
{
    // The ordered type keeps the keys as they are set here; the plain json type would sort them.
    nlohmann::ordered_json json;
    json["verdict"] = report.ready ? "READY" : "NOT READY";
    // Created as arrays so that a report without findings shows [] and not null.
    nlohmann::ordered_json reasons = nlohmann::ordered_json::array();
    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    for (const ProbeFinding& finding : report.findings)
    {
        nlohmann::ordered_json item;
        item["cause"] = ProbeCauseName(finding.cause);
        item["text"] = finding.text;
        (finding.fatal ? reasons : warnings).push_back(item);
    }
    json["reasons"] = reasons;
    json["warnings"] = warnings;
    // The address is a hex string, which keeps all 64 bits even for readers that hold numbers as
    // doubles; the sizes fit as numbers.
    json["buffer"] = {{"busAddress", Hex(report.buffer.busAddress, 0)},
                      {"size", report.buffer.size},
                      {"chunkLength", report.chunkLength},
                      {"lastChunkLength", report.lastChunkLength}};
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const ProbeRow& row : report.rows)
        rows.push_back({{"register", row.name},
                        {"offset", Hex(row.offset, 4)},
                        {"value", Hex(row.value, 8)},
                        {"means", row.means},
                        {"needs", row.needs},
                        {"result", ProbeResultText(row.result)}});
    json["registers"] = rows;
    // dump throws if a string in the report is not valid UTF-8.
    return json.dump(2) + "\n";
}

// --html FILE: the report as one page for people, a file that needs nothing else (no script, no
// font or picture from elsewhere): per card the verdict, the run's facts, the findings, a map of
// the 2 GiB window with each finding where its mismatches lie, the 64 data bits by pattern and
// the passes. Every text that came from the input is escaped.
#pragma once

#include "kv7report/write/report_output.h"

#include <cstdint>
#include <string>
#include <vector>

struct HtmlCard
{
    uint32_t card; // --cards: its order number; 0 for the one run of a log, a pipe or --run
    const Analysis* analysis;
    const Diagnosis* diagnosis;
    const ReportContext* context;
};

std::string HtmlReport(const std::vector<HtmlCard>& cards);

// Text as HTML character data or an attribute's value: the marked characters escaped, control
// characters and bytes outside ASCII shown as '?'.
std::string HtmlText(const std::string& text);

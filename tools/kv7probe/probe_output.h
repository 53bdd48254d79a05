// kv7probe's report: the table and the verdict line on the console, and the same as JSON.
#pragma once

#include "kv7probe/probe_checks.h"

#include <string>

// The buffer line, the table (register, offset, value, what it means, what the tool needs,
// result), any warnings, and the verdict line: "Verdict: READY" or "Verdict: NOT READY: " and
// the reasons separated by "; ".
std::string ProbeReportText(const ProbeReport& report);

// The same as a JSON document, with a line end.
std::string ProbeReportJson(const ProbeReport& report);

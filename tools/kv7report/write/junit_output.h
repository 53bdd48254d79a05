// --junit FILE: the report as JUnit XML, which CI servers and test-station software read. One
// test suite per card (one for a run of one tool); in it a test case for the device phase
// (failed for NOT TESTED), one per pattern however many passes ran it (failed for its own
// mismatches and transfer failures and the passes they came in, the findings that name the
// pattern its text), and one for the verdict (failed unless PASS), each with its time where run
// mode measured it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

struct JunitSuite
{
    std::string name;      // "kv7memtest", or "card K"
    nlohmann::json report; // the JSON report (report_output.h's JsonReport)
};

std::string JunitReport(const std::vector<JunitSuite>& suites);

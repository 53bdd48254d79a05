// The tool on the simulated card, one fault class per case, its output piped into kv7report:
// the verdict and the findings of each (a table of cases). The faults that print tens of GB per
// pass (dead data and address lines, a smaller memory) are cut once their first megabytes have
// gone through, as a run ended from outside: the reader must diagnose them from that.
#include "kv7report/judge/fault_classes.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>

namespace
{

typedef nlohmann::json Json;

const int SILENCE_LIMIT_MS = 300000;

struct PipedRun
{
    int status; // kv7report's
    std::string summary;
    Json report;
};

// The tool with these simulated-card settings, its output piped into kv7report --json; with
// cutAfter, the tool is killed once that many bytes have gone through.
PipedRun RunPiped(const std::string& settings, size_t cutAfter = 0,
                  const std::vector<std::string>& args = {})
{
    PipedRun run = {-1, "", Json()};
    const std::string json =
        testing::TempDir() + "kv7report_e2e_" + std::to_string(getpid()) + ".json";
    ChildProcess tool;
    ChildProcess reader;
    if (!StartChild(KV7MEMTEST_PATH, args, {"KV7SIM=clock=virtual;" + settings}, &tool))
        return run;
    CloseChildInput(&tool);
    if (!StartChild(KV7REPORT_PATH, {"--json", json}, {}, &reader))
        return run;
    size_t forwarded = 0;
    std::string chunk;
    while (cutAfter == 0 || forwarded < cutAfter)
    {
        chunk.clear();
        if (ReadChildOutput(&tool, SILENCE_LIMIT_MS, &chunk) != 1)
            break;
        if (cutAfter != 0 && forwarded + chunk.size() > cutAfter)
            chunk.resize(cutAfter - forwarded);
        WriteChildInput(&reader, chunk);
        forwarded += chunk.size();
    }
    kill(tool.pid, SIGKILL);
    std::string rest;
    FinishChild(&tool, SILENCE_LIMIT_MS, &rest);
    run.status = FinishChild(&reader, SILENCE_LIMIT_MS, &run.summary);
    run.report = Json::parse(FileText(json), nullptr, false);
    remove(json.c_str());
    return run;
}

std::set<std::string> Kinds(const Json& report)
{
    std::set<std::string> kinds;
    for (const Json& finding : report["findings"])
        kinds.insert(finding["kind"].get<std::string>());
    return kinds;
}

struct FaultCase
{
    const char* name;
    const char* settings;
    size_t cutAfter; // 0: the whole pass
    const char* verdict;
    std::set<std::string> kinds; // of all findings
    std::vector<Json> findings;  // each must be found
    std::vector<std::string> args = {}; // the tool's
};

// Every mismatch line in one place: the findings' lines, the unplaced ones and those past the
// tables' sizes add up to the mismatches.
void ExpectEveryMismatchAccounted(const Json& report, const char* name)
{
    uint64_t lines = report["unplacedMismatches"].get<uint64_t>() +
                     report["notListedMismatches"].get<uint64_t>();
    for (const Json& finding : report["findings"])
        lines += finding["mismatchLines"].get<uint64_t>();
    EXPECT_EQ(lines, report["mismatches"]) << name;
    EXPECT_EQ(report["accountedMismatches"], report["mismatches"]) << name;
}

const size_t CUT = FAULT_CUT;

const FaultCase FAULT_CASES[] = {
    {"healthy card", "", 0, "PASS", {}, {}},
    {"two stuck cells",
     "stuck=0x80001234:3:1,0x9ABCDEF1:6:0",
     0,
     "FAIL",
     {"cell"},
     {{{"kind", "cell"},
       {"address", 0x80001234u},
       {"bit", 3},
       {"value", 1},
       {"patterns", {1, 4, 5}}},
      {{"kind", "cell"},
       {"address", 0x9ABCDEF1u},
       {"bit", 6},
       {"value", 0},
       {"patterns", {3, 4, 5}}}}},
    {"blank read of the last chunk",
     "blank-read=0xFFFFE000",
     0,
     "FAIL",
     {"blank-read"},
     {{{"kind", "blank-read"},
       {"address", 0xFFFFE000u},
       {"length", 0x2000},
       {"patterns", {1, 2, 3, 4, 5, 6}}}}},
    {"stalled write",
     "stall-write=0x807FFFE0",
     0,
     "FAIL",
     {"transfer-failure"},
     {{{"kind", "transfer-failure"},
       {"direction", "write"},
       {"address", 0x807FFFE0u},
       {"length", 0x7FFFE0},
       {"pattern", 1},
       {"staleMismatches", 2097144}},
      {{"kind", "transfer-failure"},
       {"direction", "write"},
       {"pattern", 4},
       {"staleMismatches", 8355808}}}},
    {"stalled read",
     "stall-read=0x807FFFE0",
     0,
     "FAIL",
     {"transfer-failure"},
     {{{"kind", "transfer-failure"},
       {"direction", "read"},
       {"address", 0x807FFFE0u},
       {"length", 0x7FFFE0},
       {"pattern", 1}},
      {{"kind", "transfer-failure"}, {"direction", "read"}, {"pattern", 2}}}},
    {"data line stuck at 1",
     "dataline=3:1",
     CUT,
     "FAIL",
     {"data-bit"},
     {{{"kind", "data-bit"}, {"bit", 3}, {"value", 1}}}},
    {"data line stuck at 0",
     "dataline=40:0",
     CUT,
     "FAIL",
     {"data-bit"},
     {{{"kind", "data-bit"}, {"bit", 40}, {"value", 0}}}},
    {"address line",
     "addrline=12:0",
     CUT,
     "FAIL",
     {"address-bit"},
     {{{"kind", "address-bit"}, {"bit", 12}, {"patterns", {2}}}}},
    // Half the memory fitted is window-offset bit 30 held at 0: the same cells are shared.
    {"half the memory fitted",
     "memsize=1G",
     CUT,
     "FAIL",
     {"address-bit"},
     {{{"kind", "address-bit"}, {"bit", 30}}}},
    {"a quarter of the memory fitted",
     "memsize=512M",
     CUT,
     "FAIL",
     {"memory-size"},
     {{{"kind", "memory-size"}, {"bytes", 0x20000000}, {"patterns", {2}}}}},
    {"no card", "cards=0", 0, "NOT TESTED", {}, {}},
    // Pattern 2 reads 0 at both: what the card held before anything was written.
    {"two cells that read 0",
     "stuck=0x80000004:0:0,0x80000010:2:0",
     0,
     "FAIL",
     {"cell"},
     {{{"kind", "cell"}, {"address", 0x80000004u}, {"patterns", {1, 2, 5}}, {"mismatchLines", 3}},
      {{"kind", "cell"}, {"address", 0x80000010u}, {"patterns", {1, 2, 5}}, {"mismatchLines", 3}}}},
    // The six patterns never write bits 3 and 35 differently: only the bus test sees the bridge.
    {"bits 3 and 35 bridged", "short=3:35", 0, "PASS", {}, {}},
    {"bits 3 and 35 bridged, bus test",
     "short=3:35",
     CUT,
     "FAIL",
     {"short"},
     {{{"kind", "short"}, {"bits", {3, 35}}, {"value", 0}, {"patterns", {7}}}},
     {"-bustest"}},
};

TEST(FaultClasses, VerdictAndFindingsOfEachFaultOnTheSimulatedCard)
{
    for (const FaultCase& c : FAULT_CASES)
    {
        const PipedRun run = RunPiped(c.settings, c.cutAfter, c.args);
        ASSERT_FALSE(run.report.is_discarded()) << c.name << "\n" << run.summary;
        EXPECT_EQ(run.report["verdict"], c.verdict) << c.name << "\n" << run.summary;
        EXPECT_EQ(run.status, run.report["exitStatus"].get<int>()) << c.name;
        EXPECT_EQ(Kinds(run.report), c.kinds) << c.name << "\n" << run.summary;
        for (const Json& finding : c.findings)
            EXPECT_TRUE(HasFinding(run.report, finding))
                << c.name << ": no finding " << finding.dump() << "\n"
                << run.summary;
        EXPECT_EQ(run.report["input"]["unrecognised"], 0) << c.name;
        ExpectEveryMismatchAccounted(run.report, c.name);
    }
}

void ExpectReport(const PipedRun& run, const std::string& name, const char* verdict,
                  const char* finding)
{
    ASSERT_FALSE(run.report.is_discarded()) << name << "\n" << run.summary;
    EXPECT_EQ(run.report["verdict"], verdict) << name << "\n" << run.summary;
    if (*finding == 0)
        EXPECT_TRUE(run.report["findings"].empty()) << name << "\n" << run.summary;
    else
        EXPECT_TRUE(HasFinding(run.report, Json::parse(finding)))
            << name << ": no finding " << finding << "\n"
            << run.summary;
    EXPECT_EQ(run.report["input"]["unrecognised"], 0) << name;
    ExpectEveryMismatchAccounted(run.report, name.c_str());
}

// The fault classes that `make coverage` runs in full, cut here where their output is long: the
// verdict, the finding and the kinds the table expects, each mismatch in one finding; and the
// same with the extended test where the table runs it (the cells that pass the patterns fail it,
// named for what they are; the waits on the virtual clock).
TEST(FaultClasses, TheCoverageTablesClassesReadAsItExpects)
{
    for (const FaultClass& fault : FAULT_CLASSES)
    {
        std::vector<std::string> args;
        if (*fault.arguments != 0)
            args.push_back(fault.arguments);
        const std::string name = std::string(fault.name) + " " + fault.arguments;
        const PipedRun run = RunPiped(fault.settings, fault.cut, args);
        ExpectReport(run, name, fault.verdict, fault.finding);
        EXPECT_TRUE(KindsAre(run.report, fault.kinds))
            << name << ": findings of other kinds than " << fault.kinds << "\n"
            << run.summary;
        if (fault.extendedVerdict == nullptr)
            continue;
        args.push_back("-extended");
        ExpectReport(RunPiped(fault.settings, fault.cut, args), name + " -extended",
                     fault.extendedVerdict, fault.extendedFinding);
    }
}

} // namespace

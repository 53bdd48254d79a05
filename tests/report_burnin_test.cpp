// A burn-in's faults that come and go, on the simulated card through kv7report's run mode: a
// flaky cell found in the passes the card's seed made it fail, and a fading cell found where it
// fades faster than the patterns read it back. Full passes: a serial suite.
#include "kv7sim/kv7sim.h"
#include "kv7sim/sim_engine.h"
#include "memtest/card/card_window.h"
#include "memtest/card/xdma_regs.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unistd.h>

namespace
{

typedef nlohmann::json Json;

const int LIMIT_MS = 600000;
const uint32_t CELL = 0x80001234;

struct CardRun
{
    ChildResult result;
    Json report;
};

// kv7report --run of the tool's six patterns on a simulated card with these settings (the
// virtual clock first), `passes` passes (0: a single one), its JSON report read back.
CardRun RunOnCard(const std::string& settings, unsigned passes)
{
    const std::string json =
        testing::TempDir() + "kv7report_burnin_" + std::to_string(getpid()) + ".json";
    std::vector<std::string> arguments = {"--json", json, "--six-patterns"};
    if (passes != 0)
        arguments.insert(arguments.end(), {"--passes", std::to_string(passes)});
    arguments.insert(arguments.end(), {"--run", "--", KV7MEMTEST_PATH});
    CardRun run = {RunChild(KV7REPORT_PATH, arguments, {"KV7SIM=clock=virtual;" + settings}, "",
                        LIMIT_MS),
               Json()};
    run.report = Json::parse(FileText(json), nullptr, false);
    remove(json.c_str());
    return run;
}

void ExpectEveryMismatchAccounted(const Json& report)
{
    uint64_t lines = report["unplacedMismatches"].get<uint64_t>() +
                     report["notListedMismatches"].get<uint64_t>();
    for (const Json& finding : report["findings"])
        lines += finding["mismatchLines"].get<uint64_t>();
    EXPECT_EQ(lines, report["mismatches"]);
}

// A set of passes as the JSON lists it: [first, last] ranges.
Json RangesOf(const std::set<unsigned>& passes)
{
    Json ranges = Json::array();
    for (unsigned pass : passes)
    {
        if (!ranges.empty() && ranges.back()[1] == pass - 1)
            ranges.back()[1] = pass;
        else
            ranges.push_back({pass, pass});
    }
    return ranges;
}

// The patterns (indices) that write bit 3 of the byte at CELL as 0, so that its reading 1 shows:
// those that show the stuck cell stuck=0x80001234:3:1 (the fault classes' first row).
const std::set<unsigned> WRITTEN_ZERO = {0, 3, 4};

// Replays the card's choice: read number r of the flaky item (one a pattern, six a pass) gives
// its value where Kv7SimFlakyGivesValue says so; it shows where its pattern wrote the other one.
std::set<unsigned> FlakyPasses(const std::string& settings, unsigned passes, uint64_t* mismatches)
{
    EXPECT_EQ(1, Kv7SimConfigure(settings.c_str()));
    std::set<unsigned> shown;
    *mismatches = 0;
    for (uint64_t read = 1; read <= 6 * uint64_t(passes); ++read)
    {
        if (WRITTEN_ZERO.count((read - 1) % 6) == 0 || !Kv7SimFlakyGivesValue(0, read))
            continue;
        shown.insert(static_cast<unsigned>((read - 1) / 6 + 1));
        ++*mismatches;
    }
    return shown;
}

TEST(Burnin, AFlakyCellIsIntermittentInThePassesItsSeedMadeItFail)
{
    const std::string settings = "flaky=0x80001234:3:1:0.3";
    uint64_t mismatches = 0;
    const std::set<unsigned> shown = FlakyPasses(settings, 10, &mismatches);
    ASSERT_GT(shown.size(), 0u);
    ASSERT_LT(shown.size(), 10u); // the seed makes it come and go
    const CardRun run = RunOnCard(settings, 10);
    ASSERT_FALSE(run.report.is_discarded()) << run.result.output;
    EXPECT_EQ(run.report["verdict"], "FAIL");
    EXPECT_EQ(run.report["mismatches"], mismatches);
    ASSERT_EQ(run.report["findings"].size(), 1u) << run.result.output;
    const Json& finding = run.report["findings"][0];
    EXPECT_EQ(finding["kind"], "cell");
    EXPECT_EQ(finding["address"], CELL);
    EXPECT_EQ(finding["bit"], 3);
    EXPECT_EQ(finding["value"], 1);
    EXPECT_EQ(finding["intermittent"], true);
    EXPECT_EQ(finding["passes"], RangesOf(shown)) << finding.dump();
    EXPECT_EQ(finding["passesCovered"], Json::parse("[[1, 10]]"));
    std::string list;
    for (unsigned pass : shown)
        list += (list.empty() ? "" : ", ") + std::to_string(pass);
    // Fewer than three passes in a row each time for this seed: listed one by one.
    EXPECT_NE(run.result.output.find("cell: bit 3 of the byte at 80001234h reads 1 in " +
                                     std::to_string(shown.size()) + " of 10 passes: " + list +
                                     "; patterns "),
              std::string::npos)
        << run.result.output;
    ExpectEveryMismatchAccounted(run.report);
}

TEST(Burnin, AFlakyCellAtRateOneIsAPlainCell)
{
    const CardRun run = RunOnCard("flaky=0x80001234:3:1:1", 3);
    ASSERT_FALSE(run.report.is_discarded()) << run.result.output;
    EXPECT_EQ(run.report["verdict"], "FAIL");
    ASSERT_EQ(run.report["findings"].size(), 1u) << run.result.output;
    const Json& finding = run.report["findings"][0];
    EXPECT_EQ(finding["intermittent"], false);
    EXPECT_EQ(finding["passes"], Json::parse("[[1, 3]]"));
    EXPECT_EQ(finding["patterns"], Json::parse("[1, 4, 5]"));
    EXPECT_NE(run.result.output.find(
                  "cell: bit 3 of the byte at 80001234h reads 1; patterns 1, 4, 5; 9 mismatches\n"),
              std::string::npos)
        << run.result.output;
    ExpectEveryMismatchAccounted(run.report);
}

// How long every cell waits between its write and its read in each of the six patterns on the
// simulated card: a pattern writes the window, then reads it, chunk by chunk, so between a
// cell's write and its read the card moves the rest of the write sweep and the start of the read
// sweep, one window in all, in as many transfers as a sweep has, each one's wait 1 ms more.
uint64_t WriteToReadNs()
{
    const uint64_t chunk = 0x800000 - DESCRIPTOR_SIZE; // the tool's buffer, its data area
    const uint64_t transfers = (CARD_WINDOW_SIZE + chunk - 1) / chunk;
    return SimTransferNs(CARD_WINDOW_SIZE) + transfers * 1000000;
}

// A cell at the start of the window and one in the sweep's last chunk, each fading after a delay
// just below that wait and just above it: found below, as a stuck cell would be, never above.
TEST(Burnin, AFadingCellShowsWhereItFadesBeforeThePatternsReadItBack)
{
    const uint64_t waitMs = WriteToReadNs() / 1000000; // 587: 330.4 ms of transfers, 257 waits
    for (uint64_t ms : {waitMs, waitMs + 1})
    {
        const std::string delay = std::to_string(ms);
        SCOPED_TRACE("fading after " + delay + " ms");
        const CardRun run =
            RunOnCard("fade=0x80001234:3:1:" + delay + ",0xFFFFF234:3:1:" + delay, 0);
        ASSERT_FALSE(run.report.is_discarded()) << run.result.output;
        if (ms * 1000000 >= WriteToReadNs())
        {
            EXPECT_EQ(run.report["verdict"], "PASS") << run.result.output;
            EXPECT_TRUE(run.report["findings"].empty());
            continue;
        }
        EXPECT_EQ(run.report["verdict"], "FAIL");
        ASSERT_EQ(run.report["findings"].size(), 2u) << run.result.output;
        for (const Json& finding : run.report["findings"])
        {
            EXPECT_EQ(finding["kind"], "cell");
            EXPECT_EQ(finding["bit"], 3);
            EXPECT_EQ(finding["value"], 1);
        }
        EXPECT_EQ(run.report["findings"][0]["address"], CELL);
        EXPECT_EQ(run.report["findings"][0]["patterns"], Json::parse("[1, 4, 5]"));
        EXPECT_EQ(run.report["findings"][1]["address"], 0xFFFFF234u);
        ExpectEveryMismatchAccounted(run.report);
    }
}

} // namespace

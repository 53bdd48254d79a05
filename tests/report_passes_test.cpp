// The passes of the findings, on hand-made loop logs: in which passes each finding showed, in which
// its patterns covered it, and an intermittent one named so in the summary, the JSON and JUnit;
// and the pass sets they are kept in.
#include "clean_run_text.h"
#include "report_test_support.h"

#include "kv7report/write/junit_output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

namespace
{

typedef nlohmann::json Json;

// ---- the pass sets ----

std::vector<std::pair<uint32_t, uint32_t>> Ranges(const PassSet& set)
{
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const PassRange& range : set.ranges)
        ranges.emplace_back(range.first, range.last);
    return ranges;
}

TEST(PassSets, PassesInARowAreOneRangeAndAnyOrderGivesTheSameSet)
{
    uint64_t budget = PASS_RANGE_BUDGET;
    PassSet rising;
    for (uint32_t pass : {2u, 2u, 3u, 4u, 7u, 9u, 9u, 10u})
        AddPass(&rising, pass, &budget);
    EXPECT_EQ(Ranges(rising), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 4}, {7, 7}, {9, 10}}));
    EXPECT_EQ(rising.count, 6u);
    EXPECT_FALSE(rising.cut);
    // A second run in the same log counts its passes from 1 again.
    PassSet mixed;
    for (uint32_t pass : {9u, 10u, 2u, 3u, 7u, 4u, 3u, 8u})
        AddPass(&mixed, pass, &budget);
    EXPECT_EQ(Ranges(mixed), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 4}, {7, 10}}));
    EXPECT_EQ(mixed.count, 7u);
    AddPasses(&rising, mixed);
    EXPECT_EQ(Ranges(rising), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 4}, {7, 10}}));
    EXPECT_EQ(rising.count, 7u);
}

// An 8-hour burn-in of a cell that fails every other pass: the list ends at its limit, the count
// goes on exact, and all sets together keep within their budget.
TEST(PassSets, PastItsLimitASetCountsItsPassesAndListsTheFirst)
{
    uint64_t budget = PASS_RANGE_BUDGET;
    PassSet every;
    PassSet everyOther;
    for (uint32_t pass = 1; pass <= 7200; ++pass)
    {
        AddPass(&every, pass, &budget);
        if (pass % 2 == 1)
            AddPass(&everyOther, pass, &budget);
    }
    EXPECT_EQ(Ranges(every), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 7200}}));
    EXPECT_EQ(everyOther.count, 3600u);
    EXPECT_TRUE(everyOther.cut);
    ASSERT_EQ(everyOther.ranges.size(), PASS_RANGE_LIMIT);
    EXPECT_EQ(everyOther.ranges.back().first, 2 * PASS_RANGE_LIMIT - 1);
    const std::string text = PassesText(everyOther, every.count);
    EXPECT_EQ(text.substr(0, 30), "3600 of 7200 passes: 1, 3, 5, ");
    EXPECT_EQ(text.substr(text.size() - 8), " 39, ...") << text; // the first SUMMARY_PASS_ITEMS

    uint64_t small = 2;
    PassSet tight;
    for (uint32_t pass : {1u, 3u, 5u, 6u})
        AddPass(&tight, pass, &small);
    EXPECT_EQ(Ranges(tight), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {3, 3}}));
    EXPECT_EQ(tight.count, 4u);
    EXPECT_EQ(small, 0u);
}

// ---- findings on loop logs ----

std::string LoopLine(unsigned pass, uint64_t count)
{
    char line[80];
    snprintf(line, sizeof line, MSG_LOOP_LINE, pass, static_cast<unsigned long long>(count));
    return line;
}

// A pass over the window's first 8 KiB in which bit 3 of the byte at 80001234h reads 1 (patterns
// 1, 4 and 5 write it 0 there), or a clean pass.
std::string CellPass(bool shows)
{
    auto read = [shows](uint32_t offset, uint64_t word)
    { return shows && offset == 0x1230 ? word | uint64_t(1) << 35 : word; };
    return FaultyPass(read, 0x2000);
}

uint64_t MismatchLines(const std::string& text)
{
    uint64_t lines = 0;
    for (size_t at = text.find("\nError: Error at"); at != std::string::npos;
         at = text.find("\nError: Error at", at + 1))
        ++lines;
    return lines;
}

// A loop log of `passes` passes (and their loop lines), the cell showing in the passes given;
// `tail` is added after the last loop line, a pass cut short.
std::string CellLoopLog(unsigned passes, const std::set<unsigned>& shown,
                        const std::string& tail = "")
{
    std::string text = CleanBanner();
    for (unsigned pass = 1; pass <= passes; ++pass)
    {
        text += CellPass(shown.count(pass) != 0);
        text += LoopLine(pass, MismatchLines(text));
    }
    return text + tail;
}

struct PassesCase
{
    const char* name;
    std::string log;
    bool intermittent;
    const char* text; // of the cell's summary line, after "cell: "
    Json passes;
    Json covered;
};

std::string JsonOf(const ReadResult& r)
{
    return JsonReport(*r.analysis, r.diagnosis, ReportContext());
}

TEST(FindingPasses, ACellKnowsThePassesItShowedInAndThoseThatCoveredIt)
{
    const std::string cutInPattern1 = CleanPassTitles().substr(0, strlen(MSG_TITLE_1));
    const PassesCase cases[] = {
        {"in passes 2, 5 and 9 of 10", CellLoopLog(10, {2, 5, 9}), true,
         "bit 3 of the byte at 80001234h reads 1 in 3 of 10 passes: 2, 5, 9; patterns 1, 4, 5; "
         "9 mismatches",
         {{2, 2}, {5, 5}, {9, 9}}, {{1, 10}}},
        {"in passes 3 to 7, 9 and 10 of 10", CellLoopLog(10, {3, 4, 5, 6, 7, 9, 10}), true,
         "bit 3 of the byte at 80001234h reads 1 in 7 of 10 passes: 3 to 7, 9, 10; patterns 1, 4, "
         "5; 21 mismatches",
         {{3, 7}, {9, 10}}, {{1, 10}}},
        {"in every pass", CellLoopLog(10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), false,
         "bit 3 of the byte at 80001234h reads 1; patterns 1, 4, 5; 30 mismatches", {{1, 10}},
         {{1, 10}}},
        // The fourth pass is cut before pattern 1 read the cell: it covered nothing.
        {"in every pass the patterns read whole", CellLoopLog(3, {1, 2, 3}, cutInPattern1), false,
         "bit 3 of the byte at 80001234h reads 1; patterns 1, 4, 5; 9 mismatches", {{1, 3}},
         {{1, 3}}},
        {"a single pass", CleanBanner() + CellPass(true) + MSG_RUN_END, false,
         "bit 3 of the byte at 80001234h reads 1; patterns 1, 4, 5; 3 mismatches", {{1, 1}},
         {{1, 1}}},
    };
    for (const PassesCase& c : cases)
    {
        const ReadResult r = ReadLog(c.log);
        const std::string summary = Summary(r);
        EXPECT_EQ(r.diagnosis.verdict, VERDICT_FAIL) << c.name;
        ASSERT_EQ(r.diagnosis.findings.size(), 1u) << c.name << "\n" << summary;
        EXPECT_EQ(r.diagnosis.findings[0].intermittent, c.intermittent) << c.name;
        EXPECT_NE(summary.find(std::string("\n  cell: ") + c.text + "\n"), std::string::npos)
            << c.name << "\n"
            << summary;
        const Json finding = Json::parse(JsonOf(r))["findings"][0];
        EXPECT_EQ(finding["passes"], c.passes) << c.name;
        EXPECT_EQ(finding["passesCovered"], c.covered) << c.name;
        EXPECT_EQ(finding["intermittent"], c.intermittent) << c.name;
        EXPECT_EQ(finding["passesCoveredCount"], c.covered[0][1]) << c.name;
    }
}

// Two cells of one kind of mismatch (the same bit at the same place of the 8-byte word): each
// keeps the passes of its own address.
TEST(FindingPasses, CellsOfOneKindKeepThePassesOfTheirOwnAddress)
{
    std::string log = CleanBanner();
    for (unsigned pass = 1; pass <= 6; ++pass)
    {
        const bool second = pass == 2 || pass == 5;
        auto read = [second](uint32_t offset, uint64_t word)
        {
            const bool cell = offset == 0x1230 || (second && offset == 0x1A30);
            return cell ? word | uint64_t(1) << 35 : word;
        };
        log += FaultyPass(read, 0x2000);
        log += LoopLine(pass, MismatchLines(log));
    }
    const ReadResult r = ReadLog(log);
    const std::string summary = Summary(r);
    ASSERT_EQ(r.diagnosis.findings.size(), 2u) << summary;
    EXPECT_NE(summary.find("cell: bit 3 of the byte at 80001234h reads 1; patterns 1, 4, 5; 18 "
                           "mismatches\n"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("cell: bit 3 of the byte at 80001A34h reads 1 in 2 of 6 passes: 2, 5;"),
              std::string::npos)
        << summary;
}

// The JSON of a finding gains its passes after its fields of before, which stay as they were.
TEST(FindingPasses, TheJsonAddsThePassesAfterTheFieldsOfBefore)
{
    const ReadResult r = ReadLog(CellLoopLog(10, {2, 5, 9}));
    const Json finding = Json::parse(JsonOf(r))["findings"][0];
    EXPECT_EQ(finding.dump(),
              R"({"address":2147488308,"bit":3,"count":9,"intermittent":true,"kind":"cell",)"
              R"("mismatchLines":9,"passCount":3,"passes":[[2,2],[5,5],[9,9]],)"
              R"("passesCovered":[[1,10]],"passesCoveredCount":10,"patterns":[1,4,5],"value":1})");
    const std::string text = JsonOf(r);
    EXPECT_NE(text.find(R"("kind": "cell",)" "\n"
                        R"(      "address": 2147488308,)" "\n"
                        R"(      "bit": 3,)" "\n"
                        R"(      "value": 1,)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("mismatchLines": 9,)" "\n" R"(      "passes": [)"), std::string::npos)
        << text;
}

// Another kind than a cell: a read that failed in pass 2 of 3 says so at the end of its line.
TEST(FindingPasses, AnyKindOfFindingThatShowedInSomePassesIsIntermittent)
{
    char failure[120];
    snprintf(failure, sizeof failure, MSG_READ_FAILURE, 0x80000000u, 0x2000u);
    const std::string failedPass = MSG_TITLE_1 + std::string(failure) +
                                   CleanPassTitles().substr(strlen(MSG_TITLE_1));
    const std::string log = CleanBanner() + CleanPassTitles() + LoopLine(1, 0) + failedPass +
                            LoopLine(2, 0) + CleanPassTitles() + LoopLine(3, 0);
    const ReadResult r = ReadLog(log);
    const std::string summary = Summary(r);
    ASSERT_EQ(r.diagnosis.findings.size(), 1u) << summary;
    EXPECT_TRUE(r.diagnosis.findings[0].intermittent);
    EXPECT_NE(summary.find("transfer-failure: read (C2H0) at 80000000h, 2000h bytes; pattern 1; "
                           "1 time; in 1 of 3 passes: 2\n"),
              std::string::npos)
        << summary;
}

TEST(FindingPasses, JunitNamesTheIntermittentFindingAndItsPasses)
{
    const ReadResult r = ReadLog(CellLoopLog(10, {2, 5, 9}));
    const std::string xml = JunitReport({{"kv7memtest", Json::parse(JsonOf(r))}});
    EXPECT_NE(xml.find("cell bit=3 value=1 address=80001234h count=9 intermittent in 3 of 10 "
                       "passes: 2, 5, 9\n"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("message=\"verdict FAIL; 1 intermittent finding\""), std::string::npos)
        << xml;
    const ReadResult steady = ReadLog(CellLoopLog(3, {1, 2, 3}));
    const std::string plain = JunitReport({{"kv7memtest", Json::parse(JsonOf(steady))}});
    EXPECT_EQ(plain.find("intermittent"), std::string::npos) << plain;
}

} // namespace

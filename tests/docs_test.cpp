// The documentation's tables that repeat a fact of the code, checked against the code: a status
// or a finding added or changed shows here until the text follows.
#include "kv7report/judge/diagnosis.h"
#include "kv7report/judge/fault_classes.h"
#include "kv7report/count/pattern_facts.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Every `constexpr int... NAME = VALUE;` of a header whose name matches namePattern, by name.
std::map<std::string, int> IntegerConstants(const std::string& headerText,
                                            const std::string& namePattern)
{
    std::map<std::string, int> constants;
    const std::regex definition("constexpr int(?:32_t)? (" + namePattern + ") = (-?[0-9]+);");
    for (std::sregex_iterator it(headerText.begin(), headerText.end(), definition), end; it != end;
         ++it)
        constants[(*it)[1]] = std::stoi((*it)[2]);
    return constants;
}

std::string Between(const std::string& text, const std::string& from, const std::string& to)
{
    const size_t start = text.find(from);
    if (start == std::string::npos)
        return "";
    const size_t stop = text.find(to, start + from.size());
    return text.substr(start + from.size(),
                       stop == std::string::npos ? std::string::npos : stop - start - from.size());
}

// The cells of each Markdown table row in text, trimmed; the header and rule rows included.
std::vector<std::vector<std::string>> TableRows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.empty() || line[0] != '|')
            continue;
        std::vector<std::string> cells;
        std::istringstream parts(line.substr(1));
        std::string cell;
        while (std::getline(parts, cell, '|'))
        {
            const size_t first = cell.find_first_not_of(' ');
            const size_t last = cell.find_last_not_of(' ');
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        }
        rows.push_back(cells);
    }
    return rows;
}

bool IsNumber(const std::string& text)
{
    return std::regex_match(text, std::regex("-?[0-9]+"));
}

std::set<int> Values(const std::map<std::string, int>& constants)
{
    std::set<int> values;
    for (const auto& constant : constants)
        values.insert(constant.second);
    return values;
}

std::map<std::string, int> ToolExitStatuses()
{
    const auto statuses = IntegerConstants(
        FileText(SOURCE_DIR "/tools/memtest/driver/run_options.h"), "EXIT_[A-Z_]+");
    EXPECT_GE(statuses.size(), 6u) << "run_options.h: the exit statuses were not found";
    return statuses;
}

} // namespace

// The README's table: one row per status of run_options.h, the Linux shell's column its low
// 8 bits, the Windows column the signed number.
TEST(DocsTest, ReadmeExitStatusTableHoldsEveryStatusOfTheTool)
{
    const std::string table = Between(FileText(SOURCE_DIR "/README.md"), "<!-- exit-status table",
                                      "<!-- end of exit-status table");
    ASSERT_FALSE(table.empty()) << "README.md: the exit-status table's marker lines are missing";
    std::set<int> documented;
    for (const auto& row : TableRows(table))
    {
        if (row.empty() || !IsNumber(row[0]))
            continue;
        ASSERT_GE(row.size(), 4u) << row[0];
        const int status = std::stoi(row[0]);
        documented.insert(status);
        EXPECT_EQ(row[1], std::to_string(status & 0xFF))
            << "the Linux shell's column of " << status;
        EXPECT_EQ(row[2], std::to_string(status)) << "the Windows column of " << status;
    }
    EXPECT_EQ(documented, Values(ToolExitStatuses()));
}

// The technician's read-me in the release zip lists the same statuses.
TEST(DocsTest, ReleaseReadMeListsEveryStatusOfTheTool)
{
    const std::string section = Between(FileText(SOURCE_DIR "/cmake/package/ReadMe.txt"),
                                        "Exit status\n-----------\n", "\n\n\n");
    ASSERT_FALSE(section.empty()) << "ReadMe.txt: the \"Exit status\" section is missing";
    std::set<int> documented;
    const std::regex row("\n +(-?[0-9]+) {2,}\\S");
    for (std::sregex_iterator it(section.begin(), section.end(), row), end; it != end; ++it)
        documented.insert(std::stoi((*it)[1]));
    EXPECT_EQ(documented, Values(ToolExitStatuses()));
}

// The README's table of kv7report's statuses: each verdict with its word, and the usage error.
TEST(DocsTest, ReadmeReportStatusTableHoldsEveryVerdict)
{
    const std::string section =
        Between(FileText(SOURCE_DIR "/README.md"), "| exit status | verdict | when |", "\n\n");
    ASSERT_FALSE(section.empty()) << "README.md: kv7report's status table is missing";
    std::map<int, std::string> documented;
    for (const auto& row : TableRows(section))
        if (row.size() >= 2 && IsNumber(row[0]))
            documented[std::stoi(row[0])] = row[1];

    std::map<int, std::string> expected;
    for (Verdict verdict : {VERDICT_PASS, VERDICT_FAIL, VERDICT_NOT_TESTED, VERDICT_INCOMPLETE})
        expected[VerdictExitStatus(verdict)] = std::string("`") + VerdictWord(verdict) + "`";
    const auto usage =
        IntegerConstants(FileText(SOURCE_DIR "/tools/kv7report/main.cpp"), "EXIT_USAGE");
    ASSERT_EQ(usage.size(), 1u) << "tools/kv7report/main.cpp: EXIT_USAGE was not found";
    expected[usage.begin()->second] = "";
    const auto lost = IntegerConstants(FileText(SOURCE_DIR "/tools/kv7report/write/report_output.h"),
                                       "REPORT_EXIT_OUTPUT_LOST");
    ASSERT_EQ(lost.size(), 1u) << "report_output.h: REPORT_EXIT_OUTPUT_LOST was not found";
    expected[lost.begin()->second] = "";
    EXPECT_EQ(documented, expected);
}

// docs/kv7report.md's findings table: one row per finding kind, by the name the report writes,
// in the order of explanation.
TEST(DocsTest, FindingsTableHoldsEveryKind)
{
    const std::string section =
        Between(FileText(SOURCE_DIR "/docs/kv7report.md"), "\n## Findings\n", "\n## ");
    ASSERT_FALSE(section.empty()) << "docs/kv7report.md: the Findings section is missing";
    std::vector<std::string> documented;
    for (const auto& row : TableRows(section))
        if (!row.empty() && row[0].size() > 2 && row[0].front() == '`')
            documented.push_back(row[0].substr(1, row[0].size() - 2));

    std::vector<std::string> kinds;
    for (const FindingKindRow& row : FINDING_KINDS)
        kinds.push_back(row.name);
    EXPECT_EQ(documented, kinds);
}

// The README's table of the packages each command needs: the groups of .ci/packages.sh.
TEST(DocsTest, ReadmePackageTableHoldsThePackageGroups)
{
    const std::string table = Between(FileText(SOURCE_DIR "/README.md"), "<!-- packages table",
                                      "<!-- end of packages table");
    ASSERT_FALSE(table.empty()) << "README.md: the packages table's marker lines are missing";
    const std::map<std::string, std::string> groupsOfRow = {
        {"`make run`", "run"},
        {"`make test`, `make test-sanitize`", "windows test"},
        {"the fuzz step of `.ci/run`", "fuzz"},
    };
    std::map<std::string, std::string> documented;
    const std::regex name("`([a-z0-9][a-z0-9.+-]*)`");
    for (const auto& row : TableRows(table))
    {
        if (row.size() < 2 || groupsOfRow.count(row[0]) == 0)
            continue;
        // The names in backticks, before any remark in brackets.
        const std::string names = row[1].substr(0, row[1].find(" ("));
        std::string list;
        for (std::sregex_iterator it(names.begin(), names.end(), name), end; it != end; ++it)
            list += (list.empty() ? "" : " ") + (*it)[1].str();
        documented[groupsOfRow.at(row[0])] = list;
    }

    std::map<std::string, std::string> expected;
    for (const auto& row : groupsOfRow)
    {
        const std::string command = "bash '" SOURCE_DIR "/.ci/packages.sh' list " + row.second;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string list;
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            list.append(buffer, n);
        ASSERT_EQ(pclose(pipe), 0) << command;
        expected[row.second] = list.substr(0, list.find('\n'));
    }
    EXPECT_EQ(documented, expected);
}

// docs/kv7report.md's coverage table is what `make coverage` printed (a run of minutes, not a
// test): its rows are the fault classes of fault_classes.h, in their order, with their verdicts.
TEST(DocsTest, CoverageTableNamesTheFaultClassesOfMakeCoverage)
{
    std::vector<std::string> expected;
    for (const FaultClass& fault : FAULT_CLASSES)
    {
        const std::string arguments = fault.arguments;
        expected.push_back(std::string(fault.name) + " | `" + fault.settings + "` | " +
                           (arguments.empty() ? "" : "`" + arguments + "`") + " | " +
                           fault.verdict + " | " +
                           (fault.extendedVerdict != nullptr ? fault.extendedVerdict : ""));
    }

    const std::string section = Between(FileText(SOURCE_DIR "/docs/kv7report.md"),
                                        "\n## Coverage: what each pattern sees\n", "\n## ");
    ASSERT_FALSE(section.empty()) << "docs/kv7report.md: the coverage section is missing";
    std::vector<std::string> documented;
    for (const auto& row : TableRows(section))
        if (row.size() >= 9 && row[1].size() > 2 && row[1].front() == '`')
            documented.push_back(row[0] + " | " + row[1] + " | " + row[2] + " | " + row[5] +
                                 " | " + row[8]);
    EXPECT_EQ(documented, expected);
}

namespace
{

// "1, 2, 4 and 5" of patterns (bit p for pattern p + 1).
std::string SpokenPatterns(uint32_t patterns)
{
    std::vector<std::string> numbers;
    for (int p = 0; p < ALL_TEST_PATTERN_COUNT; ++p)
    {
        if (patterns >> p & 1)
            numbers.push_back(std::to_string(p + 1));
    }
    std::string text;
    for (size_t i = 0; i < numbers.size(); ++i)
        text += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ") + numbers[i];
    return text;
}

std::string CoverageSection()
{
    return Between(FileText(SOURCE_DIR "/docs/kv7report.md"),
                   "\n## Coverage: what each pattern sees\n", "\n## ");
}

// The text with its line breaks and the indents after them as single spaces.
std::string Flowed(const std::string& text)
{
    return std::regex_replace(text, std::regex("\n *"), " ");
}

} // namespace

// The blind-spot list says what the pattern table computes (pattern_facts.h).
TEST(DocsTest, TheBlindSpotsAreTheComputedOnes)
{
    const std::string section = Flowed(CoverageSection());
    ASSERT_FALSE(section.empty());
    const uint32_t six = (1u << TEST_PATTERN_COUNT) - 1;
    const uint32_t all = (1u << ALL_TEST_PATTERN_COUNT) - 1;
    // A stuck cell's patterns depend on its address; patterns 1 and 3 always split.
    for (uint32_t offset : {4u, 0xCu})
    {
        const std::string claim =
            std::string(offset == 4 ? "at 80000004h is seen by patterns " : "at 8000000Ch by ") +
            SpokenPatterns(PatternsWritingCellBit(offset, 3, 0, TEST_PATTERN_COUNT));
        EXPECT_NE(section.find(claim), std::string::npos) << claim;
    }
    for (uint32_t offset = 0; offset < 4096; ++offset)
    {
        for (int bit = 0; bit < 8; ++bit)
        {
            const uint32_t split = PatternsWritingCellBit(offset, bit, 0, 3) & 5u;
            EXPECT_TRUE(split == 1u || split == 4u) << offset << " " << bit;
        }
    }
    EXPECT_NE(section.find("Only the split between patterns 1 and 3 is fixed"), std::string::npos);
    // Which address bits each pattern separates.
    EXPECT_EQ(SeparatedAddressBits(TEST_PATTERNS[1]), (1u << 31) - 1);
    EXPECT_NE(section.find("Pattern 2 separates every window-offset bit 0 to 30"),
              std::string::npos);
    EXPECT_EQ(SeparatedAddressBits(TEST_PATTERNS[3]), 0xFFu);
    EXPECT_EQ(SeparatedAddressBits(TEST_PATTERNS[4]), 1u << 3);
    EXPECT_EQ(SeparatedAddressBits(TEST_PATTERNS[5]), 1u << 3);
    EXPECT_EQ(SeparatedAddressBits(TEST_PATTERNS[0]), 1u);
    EXPECT_EQ(SeparatedAddressBits(TEST_PATTERNS[2]), 1u);
    EXPECT_NE(section.find("pattern 4 sees only bits 0 to 7 (the low byte of the address), "
                           "patterns 5 and 6 bit 3 (the two halves of a group), patterns 1 and 3 "
                           "bit 0"),
              std::string::npos);
    // Bridges: B and B + 32 never written differently by the six for most B; 0 and 1 never
    // both 1; with the bus test every pair both ways and both 1.
    const PairFacts sixFacts = PairFactsOf(six);
    int unseen = 0;
    for (int b = 0; b < 32; ++b)
        unseen += (sixFacts.different[b] >> (b + 32) & 1) == 0;
    EXPECT_GT(unseen, 16);
    EXPECT_EQ(sixFacts.different[3] >> 35 & 1, 0u);
    EXPECT_NE(section.find("Bits B and B + 32 are, for most B, never written differently by any "
                           "of the six patterns"),
              std::string::npos);
    EXPECT_EQ(sixFacts.bothOne[0] >> 1 & 1, 0u);
    EXPECT_NE(section.find("(0 and 1 is one of them)"), std::string::npos);
    const PairFacts allFacts = PairFactsOf(all);
    for (int b = 0; b < DATA_BITS; ++b)
    {
        const uint64_t others = ~(uint64_t(1) << b);
        EXPECT_EQ(allFacts.different[b] & others, others) << b;
        EXPECT_EQ(allFacts.bothOne[b] & others, others) << b;
    }
    EXPECT_NE(section.find("writes every pair of data bits both ways, and 0 and 1 together"),
              std::string::npos);
}

// The loop option of the built program, run as a child process on a faulty simulated card until
// its third pass has begun, then ended from outside as a person would end it.
#include "memory_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

namespace
{

// Bounds a child that hangs; a healthy one prints well within it.
const int SILENCE_LIMIT_MS = 300000;
// Bounds a child whose reports run away; two passes print about 2 MiB.
const size_t OUTPUT_LIMIT = 64u << 20;

const char FIRST_TITLE[] = "\nPattern 1 - 0xAA55AA55.";

// The text between the end of `from` and the start of `to`, or "" when either is missing.
std::string Between(const std::string& text, const std::string& from, const std::string& to)
{
    const size_t start = text.find(from);
    if (start == std::string::npos)
        return "";
    const size_t end = text.find(to, start + from.size());
    if (end == std::string::npos)
        return "";
    return text.substr(start + from.size(), end - start - from.size());
}

// The loop's output until its second loop line is whole (the next message, which starts with a
// line end, shows), then the loop is ended from outside; it must still have been running.
std::string UntilSecondLoopLine(const std::vector<std::string>& arguments, const std::string& card)
{
    ChildProcess child;
    if (!StartChild(KV7MEMTEST_PATH, arguments, {"KV7SIM=" + card}, &child))
    {
        ADD_FAILURE() << "the program could not be started";
        return "";
    }
    std::string output;
    for (;;)
    {
        const size_t at = output.find("\nLoop #2, error count ");
        if (at != std::string::npos && output.find('\n', at + 1) != std::string::npos)
            break;
        if (output.size() > OUTPUT_LIMIT || ReadChildOutput(&child, SILENCE_LIMIT_MS, &output) != 1)
            break;
    }
    kill(child.pid, SIGKILL);
    EXPECT_EQ(FinishChild(&child, SILENCE_LIMIT_MS, &output), 1000 + SIGKILL)
        << "the loop must still be running";
    return output;
}

TEST(LoopOption, EveryFurtherPassOpensWithThePassesDoneAndTheErrorsSoFar)
{
    // A blank read of the last chunk gives the same reports in every pass, and enough of them
    // to fill the output buffer, so the text behind a loop line arrives soon after it.
    const std::string output =
        UntilSecondLoopLine({"-loop"}, "clock=virtual;blank-read=0xFFFFE000");
    ASSERT_LE(output.size(), OUTPUT_LIMIT);

    const std::string firstPass = FIRST_TITLE + Between(output, FIRST_TITLE, "\nLoop #1, ");
    const std::string secondPass = Between(output, "\nLoop #1, error count 16352", "\nLoop #2, ");
    // 2048 words in each of patterns 1 to 3, 8192 - 32 bytes in pattern 4, 1024 units in each
    // of patterns 5 and 6.
    EXPECT_EQ(CountMismatches(firstPass), 16352u);
    EXPECT_NE(output.find("\nLoop #1, error count 16352\nPattern 1 - "), std::string::npos);
    EXPECT_NE(output.find("\nLoop #2, error count 32704\nPattern 1 - "), std::string::npos);
    EXPECT_EQ(secondPass, firstPass);
}

// With -bustest every pass runs the eight patterns before the loop line: the walking one and
// zero each find their read fill in all 1024 units of the blank chunk too.
TEST(LoopOption, WithTheBusTestEachPassRunsEightPatterns)
{
    ChildProcess child;
    ASSERT_TRUE(StartChild(KV7MEMTEST_PATH, {"-loop", "-bustest"},
                           {"KV7SIM=clock=virtual;blank-read=0xFFFFE000"}, &child));
    const std::string secondLoopLine = "\nLoop #2, error count 36800\nPattern 1 - ";
    std::string output;
    while (output.find(secondLoopLine) == std::string::npos)
    {
        if (output.size() > OUTPUT_LIMIT || ReadChildOutput(&child, SILENCE_LIMIT_MS, &output) != 1)
            break;
    }
    kill(child.pid, SIGKILL);
    EXPECT_EQ(FinishChild(&child, SILENCE_LIMIT_MS, &output), 1000 + SIGKILL)
        << "the loop must still be running";
    ASSERT_LE(output.size(), OUTPUT_LIMIT);
    const std::string firstPass = FIRST_TITLE + Between(output, FIRST_TITLE, "\nLoop #1, ");
    const std::string secondPass = Between(output, "\nLoop #1, error count 18400", "\nLoop #2, ");
    EXPECT_EQ(CountMismatches(firstPass), 18400u);
    const std::vector<std::string> lines = SplitLines(firstPass);
    const size_t walkingOne =
        std::find(lines.begin(), lines.end(), "Pattern 7 - walking one.") - lines.begin();
    const size_t walkingZero =
        std::find(lines.begin(), lines.end(), "Pattern 8 - walking zero.") - lines.begin();
    ASSERT_EQ(walkingZero, walkingOne + 1025) << "the walking one's reports, then the zero's";
    ASSERT_EQ(lines.size(), walkingZero + 1025);
    EXPECT_EQ(lines[walkingOne + 1],
              "Error: Error at address FFFFE000h, value FFFFFFFFFFFFFFFFh!=1h.");
    EXPECT_EQ(lines[walkingZero - 1],
              "Error: Error at address FFFFFFF8h, value FFFFFFFFFFFFFFFFh!=8000000000000000h.");
    EXPECT_EQ(lines[walkingZero + 1],
              "Error: Error at address FFFFE000h, value 0h!=FFFFFFFFFFFFFFFEh.");
    EXPECT_EQ(lines.back(), "Error: Error at address FFFFFFF8h, value 0h!=7FFFFFFFFFFFFFFFh.");
    EXPECT_EQ(secondPass, firstPass);
}

// The seed lines of a piece of output.
std::vector<std::string> SeedLines(const std::string& text)
{
    std::vector<std::string> seeds;
    for (const std::string& line : SplitLines(text))
    {
        if (line.rfind("Seed ", 0) == 0)
            seeds.push_back(line);
    }
    return seeds;
}

// With -extended every pass runs the elements after the patterns, each on new seeds; the loop
// line counts their mismatches with the patterns'. The waits pass on the virtual clock at once.
TEST(LoopOption, WithTheExtendedTestEachPassRunsTheElementsAndCountsTheirMismatches)
{
    const std::string output =
        UntilSecondLoopLine({"-loop", "-extended"}, "clock=virtual;stuck=0x80001234:3:1");
    ASSERT_LE(output.size(), OUTPUT_LIMIT);

    const std::string firstPass = FIRST_TITLE + Between(output, FIRST_TITLE, "\nLoop #1, ");
    const std::string afterFirst = Between(output, "\nLoop #1, ", "\nLoop #2, ");
    const std::string secondPass = afterFirst.substr(afterFirst.find('\n'));
    const uint64_t first = CountMismatches(firstPass);
    const uint64_t second = CountMismatches(secondPass);
    // Three of the six patterns see the bit; the elements see it where their data hold it clear.
    const uint64_t patterns = CountMismatches(Between(firstPass, FIRST_TITLE, "\nPattern 9 - "));
    EXPECT_EQ(patterns, 3u);
    EXPECT_GT(first, patterns) << "the elements' mismatches";
    EXPECT_EQ(afterFirst.substr(0, afterFirst.find('\n')), "error count " + std::to_string(first));
    EXPECT_NE(
        output.find("\nLoop #2, error count " + std::to_string(first + second) + "\nPattern 1 - "),
        std::string::npos);
    const std::vector<std::string> seeds = SeedLines(firstPass);
    ASSERT_EQ(seeds.size(), 2u);
    EXPECT_NE(seeds[0], seeds[1]);
    const std::vector<std::string> nextSeeds = SeedLines(secondPass);
    ASSERT_EQ(nextSeeds.size(), 2u);
    EXPECT_NE(nextSeeds[0], seeds[0]) << "a new seed each pass";
    EXPECT_NE(nextSeeds[1], seeds[1]);
    EXPECT_LT(firstPass.find("\nPattern 6 - "), firstPass.find("\nPattern 9 - "));
    EXPECT_LT(firstPass.find("\nPattern 9 - "), firstPass.find("\nPattern 10 - "));
}

} // namespace

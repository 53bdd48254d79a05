// The built program as a separate process: its exit code, its redirected output, and the pause
// before exit, which reads the real standard input.
#include "memtest/console_messages.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

const char PROGRAM[] = KV7MEMTEST_PATH;
// Bounds a program that hangs; one that behaves answers at once.
const int HANG_TIMEOUT_MS = 20000;

const char BANNER_FIRST_LINE[] =
    "<<<XJ KV7 Memtest>>> Memory tester for Kestrix from Trelvane R:0.4\n";
const char NO_CARD[] =
    "KV7 device No:-1 cannot be opened\n"
    "Please note that you MUST CLOSE ALL KV7 CAMERA connections before running this tool.\n";
const char PROMPT[] = "\nPress enter to exit.";

std::string AfterBanner(const std::string& output)
{
    const std::string first = BANNER_FIRST_LINE;
    const size_t secondEnd = output.find('\n', first.size());
    if (output.compare(0, first.size(), first) != 0 || secondEnd == std::string::npos ||
        output.compare(first.size(), 14, std::string(14, ' ')) != 0)
    {
        ADD_FAILURE() << "no banner in: " << output;
        return output;
    }
    return output.substr(secondEnd + 1);
}

std::vector<std::string> Settings(const std::string& kv7sim)
{
    return {"KV7SIM=clock=virtual;" + kv7sim};
}

struct ExitCase
{
    const char* settings;
    std::vector<std::string> arguments;
    std::string output; // after the banner
    int exitCode;
};

// The entry's status is the process exit code, and redirected output arrives complete.
TEST(Program, ExitCodeIsTheRunsStatus)
{
    const std::vector<ExitCase> cases = {
        {"cards=1",
         {"-help"},
         "This program tests internal RAM on KV7.\n\n Kv7Memtest [parameters]\n"
         " -help              Print this help\n"
         " -deviceorder nnn   Choose device number for manipulation\n"
         " -pause             Wait for key stroke before application exit.\n"
         " -loop              Run continuous loop.\n"
         " -bustest           Add the bus test: walking one, walking zero.\n"
         " -extended          Add the extended test: 10 s waits, reads twice, March C-.",
         0},
        {"cards=1", {"-deviceorder"}, "Missing argument!\nUnknown argument \"-deviceorder\"!", -2},
        {"cards=1", {"/DeviceOrder", "0"}, "\nDevice order must be higher or equal 1!", -2},
        {"cards=0", {}, NO_CARD, -12},
        {"cards=2", {}, "More KV7 devices detected, you have to exactly specify device!\n", -12},
        {"resources=0", {}, "FATAL: Cannot obtain KV7 resources!\n", -13},
        {"buffer=0;alloc=0",
         {},
         "FATAL: Cannot allocate sufficient memory for DMA operation.",
         -14},
    };
    for (const ExitCase& row : cases)
    {
        SCOPED_TRACE(row.settings + (row.arguments.empty() ? "" : " " + row.arguments[0]));
        const ChildResult run =
            RunChild(PROGRAM, row.arguments, Settings(row.settings), "", HANG_TIMEOUT_MS);
        EXPECT_EQ(run.exitStatus, row.exitCode);
        EXPECT_EQ(AfterBanner(run.output), row.output + MSG_RUN_END);
    }
}

// The prompt is out before the program reads; it then waits until a line or the end of input.
TEST(Program, PausePromptsThenWaitsForInput)
{
    const struct
    {
        const char* name;
        const char* input; // null: the input is closed instead
    } cases[] = {{"Enter", "\n"}, {"end of input", nullptr}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        ChildProcess child;
        ASSERT_TRUE(StartChild(PROGRAM, {"-pause"}, Settings("cards=0"), &child));
        std::string output;
        EXPECT_TRUE(ReadChildOutputUntil(&child, PROMPT, HANG_TIMEOUT_MS, &output)) << output;
        EXPECT_EQ(AfterBanner(output), std::string(NO_CARD) + PROMPT);
        // Still waiting: no end of output while the input stays open.
        EXPECT_EQ(ReadChildOutput(&child, 200, &output), -1) << output;
        if (row.input != nullptr)
            WriteChildInput(&child, row.input);
        else
            CloseChildInput(&child);
        EXPECT_EQ(FinishChild(&child, HANG_TIMEOUT_MS, &output), -12);
        // The run's end is the last byte, after the read.
        EXPECT_EQ(AfterBanner(output), std::string(NO_CARD) + PROMPT + MSG_RUN_END);
    }
}

// Without -pause the program ends with its input still open, and reads none of it.
TEST(Program, NoPauseNoRead)
{
    for (const char* arguments : {"", "-help"})
    {
        SCOPED_TRACE(arguments);
        ChildProcess child;
        std::vector<std::string> list;
        if (*arguments != '\0')
            list.push_back(arguments);
        // With -help the pause is not honoured, even when asked for first.
        if (*arguments != '\0')
            list.insert(list.begin(), "-pause");
        ASSERT_TRUE(StartChild(PROGRAM, list, Settings("cards=0"), &child));
        std::string output;
        int read = 1;
        while (read == 1)
            read = ReadChildOutput(&child, HANG_TIMEOUT_MS, &output);
        EXPECT_EQ(read, 0) << "the program waited: " << output;
        EXPECT_EQ(output.find(PROMPT), std::string::npos);
        EXPECT_EQ(FinishChild(&child, HANG_TIMEOUT_MS, &output), *arguments != '\0' ? 0 : -12);
    }
}

} // namespace

// Run mode's live view, as a person sees it: a flood of mismatches (a dead card's) shows as a
// bounded screen, the first lines of each pattern and a count of the rest, while the log and the
// report get every byte. On a terminal (tmux, its screen read back with capture-pane) and into a
// file (one line per pattern started and per pass ended); with --cards, a status line per card.
// The status line fits the terminal's width (60, 80, 120 columns, and after a resize), and each
// finding shows once, the first pass's lines alone.
#include "test_support.h"

#include "kv7report/count/pattern_facts.h"
#include "memtest/console_messages.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

typedef nlohmann::json Json;

const int LIMIT_MS = 60000;
const uint32_t FLOOD = 5000; // mismatch lines in pattern 1

std::string TempPath(const std::string& name)
{
    return testing::TempDir() + "kv7report_live_" + std::to_string(getpid()) + "_" + name;
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A pass whose pattern 1 reads FLOOD wrong words and pattern 3 three, as the tool prints it.
std::string FloodLog()
{
    std::string text = FileText(std::string(KV7_REPORT_LOGS) + "/stuck_cells.log");
    text = text.substr(0, text.find(MSG_TITLE_1)) + MSG_TITLE_1;
    char line[160];
    for (uint32_t i = 0; i < FLOOD; ++i)
    {
        snprintf(line, sizeof line, MSG_MISMATCH_AA55AA55, 0x80000000u + 8 * i, 0xAA55AA54u);
        text += line;
    }
    text += MSG_TITLE_2;
    text += MSG_TITLE_3;
    for (uint32_t i = 0; i < 3; ++i)
    {
        snprintf(line, sizeof line, MSG_MISMATCH_55AA55AA, 0x80000000u + 8 * i, 0x55AA55ABu);
        text += line;
    }
    return text + MSG_TITLE_4 + MSG_TITLE_5 + MSG_TITLE_6 + "\n";
}

struct Files
{
    std::string input = TempPath("flood.log");
    std::string log = TempPath("kept.log");
    std::string json = TempPath("report.json");

    Files()
    {
        std::ofstream(input, std::ios::binary) << FloodLog();
    }
    ~Files()
    {
        remove(input.c_str());
        remove(log.c_str());
        remove(json.c_str());
    }
};

// What the log and the report got: every byte, every mismatch.
void ExpectEverythingKept(const Files& f)
{
    EXPECT_EQ(FileText(f.log), FileText(f.input));
    const Json report = Json::parse(FileText(f.json), nullptr, false);
    EXPECT_EQ(report["mismatches"], FLOOD + 3);
    EXPECT_EQ(report["input"]["bytes"], FileText(f.input).size());
}

TEST(LiveView, NotOnATerminalALinePerPatternAndPassAndNoFlood)
{
    const Files f;
    const ChildResult r = RunChild(
        KV7REPORT_PATH,
        {"--run", "--log", f.log, "--json", f.json, "--", FAKE_TOOL_PATH, "print", f.input, "0"},
        {}, "", LIMIT_MS);
    EXPECT_EQ(r.exitStatus, 1);
    const std::string shown = r.output.substr(0, r.output.find("\nkv7report: "));
    for (int pattern = 1; pattern <= 6; ++pattern)
    {
        EXPECT_EQ(Occurrences(shown, "] pass 1, pattern " + std::to_string(pattern) + " of 8 (" +
                                         PatternName(pattern - 1) + ") started\n"),
                  1u)
            << shown;
    }
    EXPECT_EQ(Occurrences(shown, "Error: "), 0u);
    // Pattern 1's finding named as soon as the pattern ends, before pattern 2 is.
    const size_t named =
        shown.find("] finding 1: column: bit 0 at 80000000h reads 0 (pass 1, pattern 1)\n");
    EXPECT_LT(named, shown.find("] pass 1, pattern 2 of 8")) << shown;
    EXPECT_EQ(shown.rfind("<<<XJ KV7 Memtest>>>", 0), 0u) << shown; // the banner as it came
    EXPECT_LT(shown.size(), 1500u);
    ExpectEverythingKept(f);
    // --echo keeps the copy of every byte.
    const ChildResult echo = RunChild(
        KV7REPORT_PATH, {"--run", "--echo", "--", FAKE_TOOL_PATH, "print", f.input, "0"}, {}, "");
    EXPECT_EQ(echo.output.substr(0, FileText(f.input).size()), FileText(f.input));
}

// tmux's screen, as a person sees it.
std::string Screen(const std::string& session)
{
    const std::string path = TempPath("screen");
    const std::string command =
        "tmux capture-pane -p -t " + session + " -S - -E - > '" + path + "' 2>/dev/null";
    const std::string screen = system(command.c_str()) == 0 ? FileText(path) : std::string();
    remove(path.c_str());
    return screen;
}

bool HaveTmux()
{
    return system("tmux -V > /dev/null 2>&1") == 0;
}

// Runs the shell command in a tmux session `columns` wide until the screen shows `until`
// (polled, not slept for: the runs take milliseconds), then calls `meanwhile` with the session's
// name and the screen, for as long as it asks for another look (returns a new `until`, "" when
// done). Returns the last screen.
std::string RunInTmux(const std::string& command, int columns, std::string until,
                      std::string (*meanwhile)(const std::string& session,
                                               const std::string& screen) = nullptr)
{
    static int sessions = 0;
    const std::string session =
        "kv7report_live_" + std::to_string(getpid()) + "_" + std::to_string(++sessions);
    setenv("TMUX_TMPDIR", testing::TempDir().c_str(), 1);
    const std::string start = "tmux new-session -d -s " + session + " -x " +
                              std::to_string(columns) + " -y 40 \"" + command + "\"";
    std::string screen;
    if (system(start.c_str()) != 0)
        return screen;
    while (!until.empty())
    {
        for (int waited = 0;
             waited < LIMIT_MS && (screen = Screen(session)).find(until) == std::string::npos;
             waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        until = meanwhile != nullptr && screen.find(until) != std::string::npos
                    ? meanwhile(session, screen)
                    : "";
    }
    system(("tmux kill-session -t " + session + " 2>/dev/null").c_str());
    return screen;
}

TEST(LiveView, OnATerminalTheFirstLinesOfEachPatternAndACountOfTheRest)
{
    if (!HaveTmux())
        GTEST_SKIP() << "no tmux";
    const Files f;
    // The marker comes after the run's last byte, and tmux shows the output in its order.
    const std::string screen = RunInTmux(
        std::string(KV7REPORT_PATH) + " --run --log '" + f.log + "' --json '" + f.json + "' -- " +
            FAKE_TOOL_PATH + " print '" + f.input + "' 0; echo RUN-OVER; sleep 600",
        132, "\nRUN-OVER");
    const std::string shown = screen.substr(0, screen.find("\nkv7report: "));
    EXPECT_EQ(Occurrences(shown, "Error: Error at address "), 10u + 3u) << screen;
    EXPECT_EQ(Occurrences(shown, "\n... " + std::to_string(FLOOD - 10) + " more\n"), 1u) << screen;
    EXPECT_EQ(Occurrences(shown, "\npass 1, pattern 1:\n"), 1u) << screen;
    EXPECT_EQ(Occurrences(shown, "\npass 1, pattern 3:\n"), 1u) << screen;
    EXPECT_NE(shown.find("\npass 1; pattern 6 of 8, 0xAAAAAAAA 0xAAAAAAAA 0x55555555 0x55555555; "
                         "5003 mismatches, 0 transfer failures, "),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\nVerdict: FAIL"), std::string::npos) << screen;
    ExpectEverythingKept(f);
}

// The screen's lines.
std::vector<std::string> ScreenLines(const std::string& screen)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = screen.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(screen.substr(at, end - at));
    return lines;
}

// The rows that hold a status line (its mismatch count).
std::vector<std::string> StatusLines(const std::string& screen)
{
    std::vector<std::string> found;
    for (const std::string& line : ScreenLines(screen))
    {
        if (line.find(" mismatch") != std::string::npos && line.rfind("pass ", 0) == 0)
            found.push_back(line);
    }
    return found;
}

// After a resize to 120 columns: the long forms and the name come back.
std::string WidenTo120(const std::string& session, const std::string& screen)
{
    if (screen.find("pass 2 of 3") != std::string::npos)
        return std::string(); // seen
    system(("tmux resize-window -t " + session + " -x 120").c_str());
    return "pass 2 of 3";
}

// The second of three passes begun (the tool holds there): one status line that fits the
// terminal, however wide, and the parts it has room for; at 60 columns, the terminal made wider
// while it runs, and the line with it.
TEST(LiveView, TheStatusLineFitsTheTerminalsWidth)
{
    if (!HaveTmux())
        GTEST_SKIP() << "no tmux";
    struct Case
    {
        int columns;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {60, {"pass 2/3; pattern 1/6; 0 mismatches; 00:00:0", ", < 1 min left"}},
        {80, {"pass 2 of 3; pattern 1 of 6, 0xAA55AA55; 0 mismatches; 00:00:0", ", < 1 min left"}},
        {120,
         {"pass 2 of 3", "; pattern 1 of 6, 0xAA55AA55; 0 mismatches, 0 transfer failures; 00:00:0",
          ", < 1 min left"}},
    };
    const std::string run = std::string(KV7REPORT_PATH) + " --run --six-patterns --passes 3 -- " +
                            FAKE_TOOL_PATH + " holdnext";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.columns);
        const std::string screen = RunInTmux(run, c.columns, "pass 2");
        const std::vector<std::string> statuses = StatusLines(screen);
        ASSERT_EQ(statuses.size(), 1u) << screen; // no copy left by a wrapped line
        EXPECT_LT(statuses[0].size(), static_cast<size_t>(c.columns)) << screen;
        for (const std::string& part : c.parts)
            EXPECT_NE(statuses[0].find(part), std::string::npos) << part << "\n" << screen;
    }
    const std::string wider = RunInTmux(run, 60, "pass 2/3", WidenTo120);
    EXPECT_EQ(StatusLines(wider).size(), 1u) << wider;
    EXPECT_NE(wider.find("; pattern 1 of 6, 0xAA55AA55; 0 mismatches, 0 transfer failures; "),
              std::string::npos)
        << wider;
}

// Three passes of the same two stuck cells: each finding once, with its number, and the mismatch
// lines of the first pass alone.
TEST(LiveView, EachFindingOnceAndTheFirstPassesLinesAlone)
{
    if (!HaveTmux())
        GTEST_SKIP() << "no tmux";
    const std::string text = FileText(std::string(KV7_REPORT_LOGS) + "/stuck_cells.log");
    const size_t body = text.find(MSG_TITLE_1);
    std::string log = text.substr(0, body);
    char line[80];
    for (unsigned pass = 1; pass <= 3; ++pass)
    {
        snprintf(line, sizeof line, MSG_LOOP_LINE, pass, 6ull * pass);
        log += text.substr(body, text.size() - body - 1) + line; // without the run's end
    }
    const std::string input = TempPath("three_passes.log");
    std::ofstream(input, std::ios::binary) << log + MSG_RUN_END;
    const std::string screen =
        RunInTmux(std::string(KV7REPORT_PATH) + " --run -- " + FAKE_TOOL_PATH + " print '" +
                      input + "' 0; echo RUN-OVER; sleep 600",
                  132, "\nRUN-OVER");
    remove(input.c_str());
    const std::string shown = screen.substr(0, screen.find("\nkv7report: "));
    EXPECT_EQ(Occurrences(shown, "Error: Error at address "), 6u) << screen;
    EXPECT_EQ(Occurrences(shown, "\npass 2, pattern "), 0u) << screen;
    EXPECT_EQ(Occurrences(shown, "finding 1: cell: bit 3 of the byte at 80001234h reads 1 (pass 1, "
                                 "pattern 1)\n"),
              1u)
        << screen;
    EXPECT_EQ(Occurrences(shown, "finding 2: cell: bit 6 of the byte at 9ABCDEF1h reads 0 (pass 1, "
                                 "pattern "),
              1u)
        << screen;
    EXPECT_EQ(Occurrences(shown, "finding 3"), 0u) << screen;
    const std::vector<std::string> statuses = StatusLines(screen);
    ASSERT_EQ(statuses.size(), 1u) << screen;
    EXPECT_NE(statuses[0].find("; 18 mismatches, 0 transfer failures, 2 findings; "),
              std::string::npos)
        << screen;
}

// A dead data line, its first pattern still under way (the tool waits there): named while the
// pass runs, not only in the report after it.
TEST(LiveView, ADeadDataLineIsNamedWhileTheFirstPassRuns)
{
    if (!HaveTmux())
        GTEST_SKIP() << "no tmux";
    const std::string text = FileText(std::string(KV7_REPORT_LOGS) + "/stuck_cells.log");
    std::string log = text.substr(0, text.find(MSG_TITLE_1)) + MSG_TITLE_1;
    char line[160];
    for (uint32_t i = 0; i < FLOOD; ++i)
    {
        snprintf(line, sizeof line, MSG_MISMATCH_AA55AA55, 0x80000000u + 8 * i, 0xAA55AA5Du);
        log += line;
    }
    const std::string input = TempPath("dead_line.log");
    std::ofstream(input, std::ios::binary) << log;
    const std::string screen =
        RunInTmux(std::string(KV7REPORT_PATH) + " --run -- " + FAKE_TOOL_PATH + " printwait '" +
                      input + "'",
                  132, "finding 1: data-bit: bit 3 reads 1 (pass 1, pattern 1)");
    remove(input.c_str());
    const std::vector<std::string> statuses = StatusLines(screen);
    ASSERT_EQ(statuses.size(), 1u) << screen;
    // The last line waits for its line end, which comes with the tool's next message.
    EXPECT_EQ(statuses[0].rfind("pass 1; pattern 1 of 8, 0xAA55AA55; " + std::to_string(FLOOD - 1) +
                                    " mismatches, 0 transfer failures, 1 finding; 00:00:",
                                0),
              0u)
        << screen;
}

// The rows of the cards' status lines on a screen, each card's by its number.
std::map<int, std::vector<size_t>> StatusRows(const std::vector<std::string>& lines)
{
    std::map<int, std::vector<size_t>> rows;
    for (size_t row = 0; row < lines.size(); ++row)
    {
        int card = 0;
        if (lines[row].find(" mismatch") != std::string::npos &&
            sscanf(lines[row].c_str(), "card %d: pass ", &card) == 1)
            rows[card].push_back(row);
    }
    return rows;
}

// --cards on a terminal: a status line per card at the bottom, rewritten in place, the faulty
// card's first lines above them, named, and no card's line broken into by another's.
TEST(LiveView, OnATerminalEachCardHasAStatusLineAndItsLinesAbove)
{
    if (system("tmux -V > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no tmux";
    const std::string session = "kv7report_cards_" + std::to_string(getpid());
    const std::string run = "KV7SIM='clock=virtual;cards=2;faulty-card=2;stuck=0x80000010:3:1' " +
                            std::string(KV7REPORT_PATH) +
                            " --run --six-patterns --cards 1-2 --passes 1 -- " + KV7MEMTEST_PATH +
                            "; echo RUN-OVER; sleep 600";
    setenv("TMUX_TMPDIR", testing::TempDir().c_str(), 1);
    ASSERT_EQ(
        system(("tmux new-session -d -s " + session + " -x 132 -y 50 \"" + run + "\"").c_str()), 0);
    // While it runs: each card's status line once on the screen, the two in the cards' order at
    // the bottom, and what card 1's says changes.
    std::set<std::string> card1Statuses;
    std::string screen;
    size_t bothSeen = 0;
    for (int waited = 0;
         waited < LIMIT_MS && (screen = Screen(session)).find("\nRUN-OVER") == std::string::npos;
         waited += 20)
    {
        const std::vector<std::string> lines = ScreenLines(screen);
        std::map<int, std::vector<size_t>> rows = StatusRows(lines);
        if (screen.find("\nCard 1:") == std::string::npos && rows.size() == 2)
        {
            ++bothSeen;
            EXPECT_EQ(rows[1].size(), 1u) << screen;
            EXPECT_EQ(rows[2].size(), 1u) << screen;
            EXPECT_EQ(rows[2][0], rows[1][0] + 1) << screen;
            for (size_t row = rows[2][0] + 1; row < lines.size(); ++row)
                EXPECT_EQ(lines[row], "") << screen;
            card1Statuses.insert(lines[rows[1][0]]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    system(("tmux kill-session -t " + session + " 2>/dev/null").c_str());
    EXPECT_GT(bothSeen, 0u) << screen;
    EXPECT_GE(card1Statuses.size(), 2u) << screen;

    // After it: the last status lines stay, the faulty card's lines above them, then the table.
    const std::vector<std::string> lines = ScreenLines(screen);
    std::map<int, std::vector<size_t>> rows = StatusRows(lines);
    ASSERT_EQ(rows[1].size(), 1u) << screen;
    ASSERT_EQ(rows[2].size(), 1u) << screen;
    const size_t block = rows[1][0];
    EXPECT_EQ(rows[2][0], block + 1) << screen;
    EXPECT_NE(lines[block + 1].find("; 4 mismatches"), std::string::npos) << screen;
    EXPECT_NE(lines[block + 1].find(", 1 finding; 00:00:"), std::string::npos) << screen;
    EXPECT_EQ(Occurrences(screen, "card 2: finding 1: cell: bit 3 of the byte at 80000010h reads 1 "
                                  "(pass 1 of 1, pattern 1)\n"),
              1u)
        << screen;
    size_t errors = 0;
    for (size_t row = 0; row < lines.size(); ++row)
    {
        const std::string& line = lines[row];
        if (line.find("Error: Error at address") != std::string::npos)
        {
            EXPECT_EQ(line.rfind("card 2: Error: Error at address 80000010h, value ", 0), 0u)
                << screen;
            EXPECT_LT(row, block) << screen;
            ++errors;
        }
        // Each card's line whole: no other card's name inside it.
        if (line.rfind("card ", 0) == 0)
        {
            EXPECT_EQ(line.find("card ", 1), std::string::npos) << screen;
        }
    }
    // The summaries below the block.
    EXPECT_GT(std::find(lines.begin(), lines.end(), "Card 1:") - lines.begin(),
              static_cast<ptrdiff_t>(block + 1))
        << screen;
    EXPECT_EQ(errors, 4u) << screen;
    EXPECT_NE(screen.find("\n1     1        0            0                  PASS        none\n"
                          "2     1        4            0                  FAIL        cell bit 3 "
                          "at 80000010h\nVerdict: FAIL (the worst of 2 cards)\n"),
              std::string::npos)
        << screen;
}

// The tool is in a session of its own (its group ended as a whole), yet -pause still reads the
// terminal: a process group of the terminal's session that is not in the foreground would be
// stopped at its read.
TEST(LiveView, TheToolsPauseStillReadsTheTerminal)
{
    if (system("tmux -V > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no tmux";
    const std::string session = "kv7report_pause_" + std::to_string(getpid());
    const std::string done = TempPath("pause_done");
    remove(done.c_str());
    const std::string run = "KV7SIM=cards=0 " + std::string(KV7REPORT_PATH) + " --run -- " +
                            KV7MEMTEST_PATH + " -pause; echo status \\$? > '" + done +
                            "'; echo RUN-OVER; sleep 600";
    setenv("TMUX_TMPDIR", testing::TempDir().c_str(), 1);
    ASSERT_EQ(
        system(("tmux new-session -d -s " + session + " -x 132 -y 50 \"" + run + "\"").c_str()), 0);
    int waited = 0;
    for (; waited < LIMIT_MS && Screen(session).find("Press enter to exit.") == std::string::npos;
         waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LT(waited, LIMIT_MS) << Screen(session);
    EXPECT_EQ(system(("tmux send-keys -t " + session + " Enter").c_str()), 0);
    std::string screen;
    for (waited = 0;
         waited < LIMIT_MS && (screen = Screen(session)).find("\nRUN-OVER") == std::string::npos;
         waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    system(("tmux kill-session -t " + session + " 2>/dev/null").c_str());
    EXPECT_EQ(FileText(done), "status 2\n") << screen;
    EXPECT_NE(screen.find("\nVerdict: NOT TESTED"), std::string::npos) << screen;
    remove(done.c_str());
}

} // namespace

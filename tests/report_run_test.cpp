// kv7report's run mode and command line: the tool started, shown live, ended after its passes or
// by Ctrl+C, its status telling a finished run from a cut one; a stand-in tool plays it, and the
// real tool on the simulated card once.
#include "clean_run_text.h"
#include "test_support.h"

#include "kv7report/count/analysis.h"
#include "memtest/console_messages.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>

namespace
{

typedef nlohmann::json Json;

const int LIMIT_MS = 60000;

std::string TempPath(const std::string& name)
{
    return testing::TempDir() + "kv7report_run_" + std::to_string(getpid()) + "_" + name;
}

std::string Log(const std::string& name)
{
    return std::string(KV7_REPORT_LOGS) + "/" + name;
}

// A JUnit file as a real JUnit reader reads it (Debian's python3-junitparser): a line per suite
// ("suite NAME TESTS FAILURES") and per case ("case NAME RESULT MESSAGE TIMED", RESULT "passed"
// or the failure's type), or the reader's complaint.
std::string JunitAsRead(const std::string& path)
{
    const std::string script =
        testing::TempDir() + "kv7report_junit_" + std::to_string(getpid()) + ".py";
    std::ofstream(script) << "import sys\n"
                             "from junitparser import JUnitXml, Failure\n"
                             "xml = JUnitXml.fromfile(sys.argv[1])\n"
                             "for suite in xml:\n"
                             "    print('suite', suite.name, suite.tests, suite.failures)\n"
                             "    for case in suite:\n"
                             "        kinds = [r for r in case.result if isinstance(r, Failure)]\n"
                             "        print('case', case.name, kinds[0].type if kinds else "
                             "'passed', kinds[0].message if kinds else '', case.time > 0)\n";
    const ChildResult r = RunChild("/usr/bin/python3", {script, path}, {}, "");
    remove(script.c_str());
    return r.exitStatus == 0 ? r.output : "reader failed: " + r.output;
}

struct Report
{
    ChildResult run;
    Json json;
};

// kv7report with these arguments, its JSON report read back.
Report RunReport(std::vector<std::string> arguments,
                 const std::vector<std::string>& environment = {})
{
    const std::string json = TempPath("report.json");
    arguments.insert(arguments.begin(), {"--json", json});
    Report r = {RunChild(KV7REPORT_PATH, arguments, environment, "", LIMIT_MS), Json()};
    r.json = Json::parse(FileText(json), nullptr, false);
    remove(json.c_str());
    return r;
}

TEST(RunMode, AFinishedRunIsShownUnchangedThenReported)
{
    const Report r =
        RunReport({"--run", "--echo", "--", FAKE_TOOL_PATH, "print", Log("stuck_cells.log"), "0"});
    const std::string log = FileText(Log("stuck_cells.log"));
    EXPECT_EQ(r.run.exitStatus, 1);
    ASSERT_GT(r.run.output.size(), log.size());
    EXPECT_EQ(r.run.output.substr(0, log.size() + 1),
              log + "\n"); // the report on a line of its own
    EXPECT_NE(r.run.output.find("Tool: ended by itself, status 0 (finished)\n"), std::string::npos);
    EXPECT_EQ(r.json["tool"]["ended"], "by-itself");
    EXPECT_EQ(r.json["passesCompleted"], 1);
    EXPECT_EQ(r.json["passesCertain"], true);
    EXPECT_EQ(r.json["findings"].size(), 2u);
}

TEST(RunMode, JunitHasACaseForTheDevicePhaseEachPatternAndTheVerdict)
{
    const std::string junit = TempPath("report.xml");
    const Report r = RunReport(
        {"--run", "--junit", junit, "--", FAKE_TOOL_PATH, "print", Log("stuck_cells.log"), "0"});
    EXPECT_EQ(r.run.exitStatus, 1);
    const std::string read = JunitAsRead(junit);
    // (A pattern's time, the line's last word, is how fast this machine ran the stand-in.)
    EXPECT_EQ(read.rfind("suite kv7memtest 8 5\n"
                         "case device phase passed  False\n"
                         "case pattern 1 FAIL 1 mismatch, 0 transfer failures; in pass 1 of 1 ",
                         0),
              0u)
        << read;
    EXPECT_NE(read.find("case pattern 4 FAIL 2 mismatches, 0 transfer failures; in pass 1 of 1"),
              std::string::npos);
    EXPECT_NE(read.find("case pattern 6 passed"), std::string::npos);
    EXPECT_NE(read.find("case verdict FAIL verdict FAIL"), std::string::npos);
    // The findings of the pattern are its failure's text, without their count of every pattern,
    // which the verdict's gives.
    const std::string xml = FileText(junit);
    EXPECT_NE(xml.find("1 of 1\">cell bit=3 value=1 address=80001234h\n</failure>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("cell bit=3 value=1 address=80001234h count=3\n"), std::string::npos)
        << xml;
    // A card that could not be opened: the device phase failed.
    const Report none = RunReport(
        {"--run", "--junit", junit, "--", FAKE_TOOL_PATH, "print", Log("no_card.log"), "-12"});
    EXPECT_NE(JunitAsRead(junit).find("case device phase NOT TESTED not tested: cannot-open"),
              std::string::npos)
        << JunitAsRead(junit);
    // No PASS with nothing found: the verdict's case says why.
    const Report cut = RunReport(
        {"--run", "--junit", junit, "--", FAKE_TOOL_PATH, "print", Log("healthy.log"), "1"});
    EXPECT_NE(JunitAsRead(junit).find("case verdict INCOMPLETE verdict INCOMPLETE: tool-status"),
              std::string::npos)
        << JunitAsRead(junit);
    remove(junit.c_str());
}

TEST(RunMode, TheToolsStatusSaysWhatTheRunWas)
{
    // A device failure: nothing tested.
    Report r = RunReport({"--run", "--", FAKE_TOOL_PATH, "print", Log("no_card.log"), "-12"});
    EXPECT_EQ(r.run.exitStatus, 2);
    EXPECT_EQ(r.json["tool"]["exitStatus"], -12);
    EXPECT_NE(r.run.output.find("status -12 (no card chosen or opened)"), std::string::npos);
    // Output the tool could not write: whatever came is not a finished pass.
    r = RunReport({"--run", "--", FAKE_TOOL_PATH, "print", Log("healthy.log"), "-15"});
    EXPECT_EQ(r.run.exitStatus, 3);
    EXPECT_NE(r.run.output.find("status -15 (its output could not be written)"), std::string::npos);
    // A clean pass shown to its end, status 0: the one PASS.
    r = RunReport({"--run", "--", FAKE_TOOL_PATH, "print", Log("healthy.log"), "0"});
    EXPECT_EQ(r.run.exitStatus, 0);
    // The same output with another status: the tool's end does not agree.
    r = RunReport({"--run", "--", FAKE_TOOL_PATH, "print", Log("healthy.log"), "1"});
    EXPECT_EQ(r.run.exitStatus, 3);
    EXPECT_EQ(r.json["incomplete"]["reason"], "tool-status");
    r = RunReport({"--run", "--", FAKE_TOOL_PATH, "die"});
    EXPECT_EQ(r.run.exitStatus, 3);
    EXPECT_EQ(r.json["tool"]["signal"], SIGKILL);
    EXPECT_NE(r.run.output.find("Tool: ended by signal 9\n"), std::string::npos);
}

// A status of 0 proves nothing by itself: the output must show the clean run to its end.
TEST(RunMode, AStatusOf0WithoutACleanRunShownToItsEndIsNoPass)
{
    // Not the tool at all: a title alone.
    Report r = RunReport({"--run", "--six-patterns", "--", "printf", "\nPattern 1 - 0xAA55AA55."});
    EXPECT_EQ(r.run.exitStatus, 3);
    EXPECT_EQ(r.json["incomplete"]["reason"], "no-banner");
    // A wrapper whose tool dies in pattern 2, and which ends with 0 all the same.
    const std::string wrapper = std::string(FAKE_TOOL_PATH) + " die; exit 0";
    r = RunReport({"--run", "--six-patterns", "--", "sh", "-c", wrapper});
    EXPECT_EQ(r.run.exitStatus, 3);
    EXPECT_EQ(r.json["tool"]["exitStatus"], 0);
    EXPECT_EQ(r.json["incomplete"]["reason"], "end-not-shown");
    // A whole pass that lacks the run's end, status 0 (an older tool, or a wrapper).
    const std::string cut = TempPath("cut.log");
    const std::string healthy = FileText(Log("healthy.log"));
    std::ofstream(cut, std::ios::binary) << healthy.substr(0, healthy.size() - 1);
    r = RunReport({"--run", "--", FAKE_TOOL_PATH, "print", cut, "0"});
    remove(cut.c_str());
    EXPECT_EQ(r.run.exitStatus, 3);
    EXPECT_EQ(r.json["incomplete"]["reason"], "end-not-shown");
}

TEST(RunMode, PassesEndTheToolOnceThatManyAreComplete)
{
    // No -loop given: kv7report adds it, or the stand-in would end by itself after one pass.
    const Report r = RunReport({"--run", "--passes", "3", "--", FAKE_TOOL_PATH, "loop"});
    EXPECT_EQ(r.run.exitStatus, 0) << r.run.output.substr(r.run.output.rfind("kv7report:"));
    EXPECT_EQ(r.json["tool"]["ended"], "after-passes");
    const Json command = r.json["tool"]["command"];
    EXPECT_EQ(std::count(command.begin(), command.end(), "-loop"), 1) << command.dump();
    EXPECT_GE(r.json["passesCompleted"].get<int>(), 3);
    EXPECT_EQ(r.json["verdict"], "PASS");
}

// The bus test is added unless the six patterns are asked for, and never twice.
TEST(RunMode, TheBusTestIsAddedUnlessSixPatternsAreAsked)
{
    const struct
    {
        std::vector<std::string> words;
        int busTests;
    } CASES[] = {
        {{"--run", "--", FAKE_TOOL_PATH, "print", Log("healthy.log"), "0"}, 1},
        {{"--run", "--six-patterns", "--", FAKE_TOOL_PATH, "print", Log("healthy.log"), "0"}, 0},
        {{"--run", "--", FAKE_TOOL_PATH, "print", Log("healthy.log"), "0", "-BusTest"}, 1},
    };
    for (const auto& c : CASES)
    {
        const Report r = RunReport(c.words);
        int busTests = 0;
        for (const Json& word : r.json["tool"]["command"])
            busTests += word == "-bustest" || word == "-BusTest";
        EXPECT_EQ(busTests, c.busTests) << r.json["tool"]["command"].dump();
    }
}

// The extended test is added only when asked, and never twice.
TEST(RunMode, TheExtendedTestIsAddedOnlyWhenAsked)
{
    const struct
    {
        std::vector<std::string> words;
        int extended;
    } CASES[] = {
        {{"--run", "--", FAKE_TOOL_PATH, "print", Log("healthy.log"), "0"}, 0},
        {{"--run", "--extended", "--", FAKE_TOOL_PATH, "print", Log("healthy.log"), "0"}, 1},
        {{"--run", "--extended", "--", FAKE_TOOL_PATH, "print", Log("healthy.log"), "0",
          "/Extended"},
         1},
    };
    for (const auto& c : CASES)
    {
        const Report r = RunReport(c.words);
        int extended = 0;
        for (const Json& word : r.json["tool"]["command"])
            extended += word == "-extended" || word == "/Extended";
        EXPECT_EQ(extended, c.extended) << r.json["tool"]["command"].dump();
    }
}

// The time is checked at each pass's end: the first loop line after it ends the tool. The
// stand-in's passes take 40 ms, the time asked is a quarter of a second.
TEST(RunMode, ADurationEndsTheToolAtTheFirstPassEndAfterIt)
{
    Report r = RunReport({"--run", "--duration", "0.25s", "--", FAKE_TOOL_PATH, "paced", "40"});
    EXPECT_EQ(r.run.exitStatus, 0);
    EXPECT_EQ(r.json["tool"]["ended"], "after-duration");
    const Json command = r.json["tool"]["command"];
    EXPECT_EQ(std::count(command.begin(), command.end(), "-loop"), 1) << command.dump();
    // About 6 passes fit; a loaded machine fits fewer, but the run lasts the time asked at least.
    EXPECT_GE(r.json["passesCompleted"].get<int>(), 1);
    EXPECT_GE(r.json["seconds"].get<double>(), 0.25);
    EXPECT_EQ(r.json["verdict"], "PASS");
    EXPECT_NE(r.run.output.find("Tool: ended by kv7report at the first pass end after 0.25 s\n"),
              std::string::npos);
    // With --passes as well, whichever comes first.
    r = RunReport(
        {"--run", "--duration", "1000h", "--passes", "2", "--", FAKE_TOOL_PATH, "paced", "1"});
    EXPECT_EQ(r.json["tool"]["ended"], "after-passes");
    // The tool is ended at the second loop line; a pass it finished before the end reached it
    // (its passes take a millisecond) is in the log and counted too.
    EXPECT_GE(r.json["passesCompleted"].get<int>(), 2);
}

// When, how long and where: UTC times, the run's length and each pass's, the computer's name.
TEST(RunMode, TheReportSaysWhenHowLongAndWhere)
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const Report r = RunReport({"--run", "--passes", "3", "--", FAKE_TOOL_PATH, "paced", "20"});
    const std::regex iso("20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z");
    EXPECT_TRUE(std::regex_match(r.json["startedAt"].get<std::string>(), iso)) << r.json;
    EXPECT_TRUE(std::regex_match(r.json["endedAt"].get<std::string>(), iso));
    EXPECT_LE(r.json["startedAt"].get<std::string>(), r.json["endedAt"].get<std::string>());
    EXPECT_EQ(r.json["host"], host);
    EXPECT_EQ(r.json["card"], nullptr);
    ASSERT_EQ(r.json["passes"].size(), 3u);
    double passes = 0;
    for (const Json& pass : r.json["passes"])
    {
        EXPECT_GE(pass["seconds"].get<double>(), 0.01); // each pass waits 20 ms, give or take
        passes += pass["seconds"].get<double>();
    }
    EXPECT_GE(r.json["seconds"].get<double>(), passes);
    // Each pattern's time, the passes' patterns in order (the stand-in waits before its loop line,
    // so within pattern 6).
    ASSERT_GE(r.json["patternTimes"].size(), 18u) << r.json["patternTimes"];
    for (size_t i = 0; i < 18; ++i)
    {
        const Json& t = r.json["patternTimes"][i];
        EXPECT_EQ(t["pass"], i / 6 + 1);
        EXPECT_EQ(t["pattern"], i % 6 + 1);
        EXPECT_GE(t["seconds"].get<double>(), 0.0);
    }
    EXPECT_GE(r.json["patternTimes"][11]["seconds"].get<double>(), 0.01);
    EXPECT_NE(r.run.output.find("\nTime: " + r.json["startedAt"].get<std::string>() + " to "),
              std::string::npos);
    EXPECT_NE(r.run.output.find("\nPass times: "), std::string::npos);
    // A single pass that the tool ended by itself counts too; a log read has no times.
    const Report single = RunReport({"--run", "--", FAKE_TOOL_PATH, "paced", "20"});
    EXPECT_EQ(single.json["passes"].size(), 1u);
    const Report read = RunReport({Log("stuck_cells.log")});
    EXPECT_EQ(read.json["startedAt"], nullptr);
    EXPECT_EQ(read.json["passes"], nullptr);
}

TEST(RunMode, ALoopLineCountsOnceItsNumberIsThereBeforeItsLineEnd)
{
    const Report r = RunReport({"--run", "--passes", "1", "--", FAKE_TOOL_PATH, "hold"});
    EXPECT_EQ(r.json["tool"]["ended"], "after-passes");
    EXPECT_EQ(r.json["passesCompleted"], 1);
    EXPECT_EQ(r.run.exitStatus, 0);
}

TEST(RunMode, AToolThatIgnoresSigtermIsKilledAfterTheGraceTime)
{
    const Report r = RunReport(
        {"--run", "--passes", "1", "--grace", "0.2", "--", FAKE_TOOL_PATH, "stubborn", "-loop"});
    EXPECT_EQ(r.json["tool"]["ended"], "after-passes");
    EXPECT_EQ(r.json["tool"]["signal"], SIGKILL);
    EXPECT_EQ(r.run.exitStatus, 0);
}

TEST(RunMode, TheLogKeepsTheFirstBytesWhileTheReportSeesAll)
{
    const std::string log = TempPath("tool.log");
    const Report r = RunReport({"--run", "--log", log, "--log-limit", "100", "--", FAKE_TOOL_PATH,
                                "print", Log("stuck_cells.log"), "0"});
    const std::string whole = FileText(Log("stuck_cells.log"));
    // The cut falls inside a line: a line end, then kv7report's own last line.
    ASSERT_NE(whole[99], '\n');
    EXPECT_EQ(FileText(log), whole.substr(0, 100) + "\n" + LOG_CUT_LINE + "\n");
    EXPECT_EQ(r.json["tool"]["log"]["bytes"], 100);
    EXPECT_EQ(r.json["input"]["bytes"], whole.size());
    EXPECT_EQ(r.json["mismatches"], 6);
    remove(log.c_str());
}

// A log cut at --log-limit says so in itself: read again, it is never a PASS, though its bytes up
// to the limit are a clean run (the run's final line end is the byte that begins a mismatch
// line of pattern 6). A log the limit did not cut is the whole output, and reads as the run did.
TEST(RunMode, ALogCutAtTheLimitIsNeverAPassReadAgain)
{
    const std::string healthy = FileText(Log("healthy.log"));
    const std::string faulty = TempPath("faulty.log");
    std::ofstream(faulty, std::ios::binary)
        << healthy.substr(0, healthy.size() - 1)
        << "\nError: Error at address 80001230h, value AAAAAAAAAAAAAAABh!=0xAAAAAAAAAAAAAAAA.\n";
    const std::string log = TempPath("cut.log");
    const std::string limit = std::to_string(healthy.size());
    const struct
    {
        std::vector<std::string> tool;
        int runStatus;
        int readStatus;
        const char* reason;
    } CASES[] = {
        {{"print", faulty, "0"}, 1, 3, "log-cut"},
        {{"print", Log("healthy.log"), "0"}, 0, 0, nullptr},
    };
    for (const auto& c : CASES)
    {
        std::vector<std::string> words = {"--run", "--log", log, "--log-limit", limit, "--",
                                          FAKE_TOOL_PATH};
        words.insert(words.end(), c.tool.begin(), c.tool.end());
        const Report run = RunReport(words);
        EXPECT_EQ(run.run.exitStatus, c.runStatus) << run.run.output;
        EXPECT_EQ(FileText(log).substr(0, healthy.size()), healthy);
        const Report again = RunReport({log});
        EXPECT_EQ(again.run.exitStatus, c.readStatus) << again.run.output;
        EXPECT_EQ(again.json["incomplete"].is_null() ? Json() : again.json["incomplete"]["reason"],
                  c.reason != nullptr ? Json(c.reason) : Json());
        if (c.reason != nullptr)
        {
            EXPECT_NE(again.run.output.find("the log was cut at --log-limit when it was saved"),
                      std::string::npos);
        }
    }
    remove(faulty.c_str());
    remove(log.c_str());
}

TEST(RunMode, CtrlCEndsTheToolAndReportsWhatWasSeen)
{
    ChildProcess child;
    ASSERT_TRUE(StartChild(KV7REPORT_PATH,
                           {"--run", "--echo", "--", FAKE_TOOL_PATH, "loop", "-loop"}, {}, &child));
    // The stand-in prints passes as fast as it can: Ctrl+C once the second loop line shows.
    std::string output;
    while (output.find("\nLoop #2, error count 0") == std::string::npos &&
           ReadChildOutput(&child, LIMIT_MS, &output) == 1)
        ;
    kill(child.pid, SIGINT);
    output.clear(); // only the end matters, and the output goes on until the stand-in ends
    std::string rest;
    int status = -1;
    for (;;)
    {
        const int read = ReadChildOutput(&child, LIMIT_MS, &rest);
        if (rest.size() > (1u << 20))
            rest.erase(0, rest.size() - (1u << 16));
        if (read != 1)
        {
            status = FinishChild(&child, LIMIT_MS, &rest);
            break;
        }
    }
    output = rest;
    // The whole clean passes shown stand, as they do when Ctrl+C ends `kv7memtest -loop |
    // kv7report`; the report says the PASS is for them alone.
    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find("Tool: ended by Ctrl+C\n"), std::string::npos);
    const std::regex stopped("\nStopped by the user \\(Ctrl\\+C\\) after ([0-9]+) clean passes: "
                             "the PASS is for those \\1 alone\nVerdict: PASS: \\1 clean passes in [^\n]*"
                             "; stopped by Ctrl\\+C, the PASS is for those alone\n$");
    EXPECT_TRUE(std::regex_search(output, stopped))
        << output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
}

// PASS in run mode needs what was asked: the passes of --passes, the time of --duration. A tool
// that ends by itself sooner, or Ctrl+C before it, gives INCOMPLETE in plain words.
TEST(RunMode, FewerPassesOrLessTimeThanAskedIsNoPass)
{
    const struct
    {
        std::vector<std::string> asked;
        const char* said;
    } CASES[] = {
        {{"--passes", "3"}, "  (ended after 1 of the 3 passes asked)\n"},
        {{"--duration", "8h"}, " s of the 28800 s asked)\n"},
        {{"--passes", "2", "--duration", "1000h"}, "(ended after 1 of the 2 passes asked, "},
    };
    for (const auto& c : CASES)
    {
        std::vector<std::string> words = {"--run"};
        words.insert(words.end(), c.asked.begin(), c.asked.end());
        // A program that ends by itself after one clean pass, whatever -loop says.
        words.insert(words.end(), {"--", "sh", "-c",
                                   std::string(FAKE_TOOL_PATH) + " print " + Log("healthy.log") +
                                       " 0"});
        const Report r = RunReport(words);
        EXPECT_EQ(r.run.exitStatus, 3) << r.run.output;
        EXPECT_EQ(r.json["incomplete"]["reason"], "fewer-than-asked");
        EXPECT_NE(r.run.output.find("Not shown to be a complete clean run: the run ended before "
                                    "what --passes or --duration asked\n"),
                  std::string::npos);
        EXPECT_NE(r.run.output.find(c.said), std::string::npos) << r.run.output;
    }
    // Ctrl+C before the passes asked: the same.
    ChildProcess child;
    ASSERT_TRUE(StartChild(KV7REPORT_PATH,
                           {"--run", "--echo", "--passes", "4000000000", "--", FAKE_TOOL_PATH,
                            "loop", "-loop"},
                           {}, &child));
    std::string output;
    while (output.find("\nLoop #2, error count 0") == std::string::npos &&
           ReadChildOutput(&child, LIMIT_MS, &output) == 1)
        ;
    kill(child.pid, SIGINT);
    std::string rest;
    int read = 1;
    while (read == 1)
    {
        read = ReadChildOutput(&child, LIMIT_MS, &rest);
        if (rest.size() > (1u << 20))
            rest.erase(0, rest.size() - (1u << 16));
    }
    EXPECT_EQ(FinishChild(&child, LIMIT_MS, &rest), 3);
    EXPECT_TRUE(std::regex_search(rest, std::regex("\n  \\(ended after [0-9]+ of the 4000000000 "
                                                   "passes asked\\)\nVerdict: INCOMPLETE: [^\n]*"
                                                   "\\(ended after [0-9]+ of the 4000000000 "
                                                   "passes asked\\)\n$")))
        << rest.substr(rest.size() > 2000 ? rest.size() - 2000 : 0);
}

TEST(RunMode, AProgramThatCannotStartIsAUsageError)
{
    const ChildResult r = RunChild(KV7REPORT_PATH, {"--run", "--", "/nonexistent/tool"}, {}, "");
    EXPECT_EQ(r.exitStatus, 64);
    EXPECT_EQ(r.output, "");
}

TEST(RunMode, TheToolOnTheSimulatedCardForOnePass)
{
    const Report r = RunReport({"--run", "--passes", "1", "--", KV7MEMTEST_PATH},
                               {"KV7SIM=clock=virtual;stuck=0x80000010:3:1"});
    EXPECT_EQ(r.run.exitStatus, 1);
    EXPECT_EQ(r.json["passesCompleted"], 1);
    EXPECT_EQ(r.json["tool"]["ended"], "after-passes");
    ASSERT_EQ(r.json["findings"].size(), 1u) << r.json.dump(2);
    EXPECT_EQ(r.json["findings"][0]["kind"], "cell");
    EXPECT_EQ(r.json["findings"][0]["address"], 0x80000010u);
}

// With --extended a healthy card passes the extended pass as well (its waits on the virtual
// clock), and a cell that the patterns pass is named for what it is.
TEST(RunMode, TheExtendedTestOnTheSimulatedCard)
{
    Report r = RunReport({"--run", "--extended", "--six-patterns", "--passes", "2", "--",
                          KV7MEMTEST_PATH},
                         {"KV7SIM=clock=virtual"});
    EXPECT_EQ(r.json["verdict"], "PASS") << r.run.output.substr(r.run.output.rfind("kv7report:"));
    int elementsEnded = 0; // of the two passes shown whole (the third may have begun)
    for (const Json& p : r.json["patterns"])
        elementsEnded += p["pattern"] >= 9 && p["ended"] == true && p["pass"] <= 2;
    EXPECT_EQ(elementsEnded, 4) << r.json["patterns"].dump();
    r = RunReport({"--run", "--extended", "--six-patterns", "--", KV7MEMTEST_PATH},
                  {"KV7SIM=clock=virtual;read-flip=0x80A00002:5"});
    EXPECT_EQ(r.run.exitStatus, 1);
    ASSERT_EQ(r.json["findings"].size(), 1u) << r.json.dump(2);
    EXPECT_EQ(r.json["findings"][0]["kind"], "deceptive-read");
    EXPECT_EQ(r.json["findings"][0]["address"], 0x80A00002u);
}

// Every card in the PC at once: one tool per card, each with its own -deviceorder, log and JSON;
// a card that cannot be opened is NOT TESTED and stops no other; the status is the worst.
TEST(RunMode, CardsAreTestedAtOnceEachApartWithTheWorstVerdictAsStatus)
{
    const std::string json = TempPath("cards.json");
    const std::string junit = TempPath("cards.xml");
    const std::string log = TempPath("cards"); // no extension: the number goes at the end
    const std::string page = TempPath("cards.html");
    const ChildResult run =
        RunChild(KV7REPORT_PATH,
                 {"--run", "--six-patterns", "--cards", "3,1-2", "--passes", "1", "--json", json,
                  "--log", log, "--junit", junit, "--html", page, "--", KV7MEMTEST_PATH},
                 {"KV7SIM=clock=virtual;cards=2;faulty-card=2;stuck=0x80000010:3:1"}, "", LIMIT_MS);
    EXPECT_EQ(run.exitStatus, 1);
    const Json summary = Json::parse(FileText(json), nullptr, false);
    ASSERT_EQ(summary["cards"].size(), 3u) << summary.dump(2);
    EXPECT_EQ(summary["format"], "kv7report-cards/1");
    EXPECT_EQ(summary["verdict"], "FAIL");
    EXPECT_EQ(summary["exitStatus"], 1);
    // When and where: the first card's start, the last one's end, each card's own.
    EXPECT_TRUE(summary["host"].is_string());
    ASSERT_TRUE(summary["startedAt"].is_string() && summary["endedAt"].is_string());
    EXPECT_LE(summary["startedAt"].get<std::string>(), summary["endedAt"].get<std::string>());
    for (const Json& row : summary["cards"])
        EXPECT_GE(row["startedAt"].get<std::string>(), summary["startedAt"].get<std::string>());
    // One page for every card, in the order given.
    const std::string html = FileText(page);
    EXPECT_NE(html.find("FAIL: the worst of 3 cards"), std::string::npos);
    EXPECT_LT(html.find("<h2>Card 3</h2>"), html.find("<h2>Card 1</h2>"));
    EXPECT_NE(html.find("FAIL: 1 bad bit, bit 3 of the byte at 80000010h"), std::string::npos);
    remove(page.c_str());
    const struct
    {
        uint32_t card;
        const char* verdict;
        int mismatches;
    } EXPECTED[] = {{3, "NOT TESTED", 0}, {1, "PASS", 0}, {2, "FAIL", 4}};
    for (size_t i = 0; i < 3; ++i)
    {
        const uint32_t card = EXPECTED[i].card;
        SCOPED_TRACE(card);
        const Json& row = summary["cards"][i];
        EXPECT_EQ(row["card"], card);
        EXPECT_EQ(row["verdict"], EXPECTED[i].verdict);
        EXPECT_EQ(row["mismatches"], EXPECTED[i].mismatches);
        const std::string cardJson = TempPath("cards-" + std::to_string(card) + ".json");
        const std::string cardLog = log + "-" + std::to_string(card);
        EXPECT_EQ(row["json"], cardJson);
        const Json report = Json::parse(FileText(cardJson), nullptr, false);
        EXPECT_EQ(report["card"], card);
        EXPECT_EQ(report["verdict"], EXPECTED[i].verdict);
        EXPECT_EQ(report["tool"]["command"].back(), std::to_string(card));
        EXPECT_EQ(report["input"]["bytes"], FileText(cardLog).size());
        remove(cardJson.c_str());
        remove(cardLog.c_str());
    }
    EXPECT_EQ(summary["cards"][0]["mainFinding"], "cannot-open");
    EXPECT_EQ(summary["cards"][2]["mainFinding"], "cell bit 3 at 80000010h");
    EXPECT_NE(run.output.find("\n3     0        0            0                  NOT TESTED  "
                              "cannot-open\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\nVerdict: FAIL (the worst of 3 cards)\n"), std::string::npos);
    // One JUnit suite per card, the pattern times measured.
    const std::string read = JunitAsRead(junit);
    EXPECT_NE(read.find("suite card 3 2 2\ncase device phase NOT TESTED not tested: cannot-open"),
              std::string::npos)
        << read;
    // The pass that --passes stopped is no test: how far it got before the tool was ended is
    // the machine's timing, so only the whole pass is looked at here.
    EXPECT_NE(read.find("suite card 1 8 0\n"), std::string::npos) << read;
    // One case per pattern, whatever the passes: the pass the tool was ended in may have reached
    // the faulty cell again.
    EXPECT_TRUE(std::regex_search(read, std::regex("case pattern 1 FAIL [12] mismatch(es)?, 0 "
                                                   "transfer failures; in pass(es)? 1(-2)? of [12]")))
        << read;
    EXPECT_NE(read.find("case pattern 3 passed  True\n"), std::string::npos) << read;
    remove(junit.c_str());
    remove(json.c_str());
}

// A pattern that was stopped before its read sweep ended tested nothing whole: it is listed for
// what it found, never as passed.
TEST(RunMode, APatternStoppedBeforeItsEndIsNoPassedCase)
{
    const std::string loop = FileText(Log("loop.log"));
    const std::string stopAt = "Loop #2, error count 2\nPattern 1 - 0xAA55AA55.\n";
    const size_t cut = loop.find(stopAt) + stopAt.size();
    const std::string mismatch = "Error: Error at address 80001234h, value AA55AA5Dh!=0xAA55AA55.";
    const struct
    {
        std::string text;
        const char* listed; // the stopped pattern's case, but for its time (the machine's)
    } CASES[] = {
        {loop.substr(0, cut),
         "case pattern 1 FAIL 2 mismatches, 0 transfer failures; in passes 1-2 of 2 "},
        {loop.substr(0, cut) + mismatch,
         "case pattern 1 FAIL 3 mismatches, 0 transfer failures; in passes 1-3 of 3 (pass 3 "
         "stopped before its end)"},
    };
    for (const auto& c : CASES)
    {
        SCOPED_TRACE(c.text.size());
        const std::string log = TempPath("stopped.log");
        const std::string junit = TempPath("stopped.xml");
        std::ofstream(log, std::ios::binary) << c.text;
        const Report r = RunReport({"--run", "--junit", junit, "--", FAKE_TOOL_PATH, "print", log,
                                    "1"});
        const std::string read = JunitAsRead(junit);
        EXPECT_NE(read.find("case pattern 6 passed"), std::string::npos) << read;
        EXPECT_NE(read.find(c.listed), std::string::npos) << read;
        const Json& last = r.json["patterns"].back();
        EXPECT_EQ(last["pass"], 3);
        EXPECT_EQ(last["ended"], false);
        EXPECT_EQ(r.json["patterns"][0]["ended"], true);
        EXPECT_NE(r.run.output.find("  pattern 1: "), std::string::npos);
        EXPECT_NE(r.run.output.find(" (stopped before its end: not a whole test)\n"),
                  std::string::npos)
            << r.run.output;
        remove(log.c_str());
        remove(junit.c_str());
    }
}

// ---- the command line ----

struct UsageCase
{
    std::vector<std::string> arguments;
    int status;
};

TEST(CommandLine, UsageErrorsAndUnreadableInputEndWith64AndOneLine)
{
    const UsageCase CASES[] = {
        {{"--passes", "2"}, 64},              // needs --run
        {{"--frobnicate"}, 64},               // no such option
        {{"--run"}, 64},                      // no tool to start
        {{"/nonexistent/log"}, 64},           // cannot be read
        {{"--log-limit", "1M", "x.log"}, 64}, // needs --log
        {{"--cards", "1-2", "x.log"}, 64},    // needs --run
        {{"--run", "--cards", "2-1", "--", "tool"}, 64},
        {{"--run", "--cards", "1,1", "--", "tool"}, 64},
        {{"--run", "--cards", "0", "--", "tool"}, 64},
        {{"--run", "--cards", "65", "--", "tool"}, 64},
        {{"--run", "--cards", "1,", "--", "tool"}, 64},
        {{"--run", "--cards", "1-2", "--", "tool", "-DeviceOrder", "2"}, 64},
        {{"--help"}, 0},
    };
    for (const UsageCase& c : CASES)
    {
        const std::string errors = TempPath("stderr");
        std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" 2>" + errors, KV7REPORT_PATH};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        const ChildResult r = RunChild("/bin/sh", words, {}, "");
        EXPECT_EQ(r.exitStatus, c.status) << c.arguments[0];
        const std::string text = FileText(errors);
        if (c.status == 64)
        {
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
            EXPECT_EQ(text.rfind("kv7report: ", 0), 0u) << text;
        }
        remove(errors.c_str());
    }
}

TEST(CommandLine, LogsNamedAreReadAsOneOutput)
{
    // A log split in two, as a rotated log would be.
    const std::string whole = FileText(Log("stuck_cells.log"));
    const std::string first = TempPath("first.log");
    const std::string second = TempPath("second.log");
    std::ofstream(first, std::ios::binary) << whole.substr(0, 300);
    std::ofstream(second, std::ios::binary) << whole.substr(300);
    const Report r = RunReport({first, second});
    EXPECT_EQ(r.run.exitStatus, 1);
    EXPECT_EQ(r.json["mismatches"], 6);
    EXPECT_EQ(r.json["input"]["unrecognised"], 0);
    remove(first.c_str());
    remove(second.c_str());
}

// A log of several megabytes, so that the reader cuts it into many blocks: lines
// of changing lengths, in LF and in CR LF, an unrecognised line longer than a block, and a last
// line cut inside its message.
std::string ManyBatchesLog()
{
    std::string text = FileText(Log("stuck_cells.log"));
    text = text.substr(0, text.find(MSG_TITLE_1)) + MSG_TITLE_1;
    char line[160];
    for (uint32_t i = 0; i < 60000; ++i)
    {
        // Values of one to eight digits, so that lines end at every place of a block.
        const uint32_t value = 0xAA55AA55u >> (1 + i % 28);
        snprintf(line, sizeof line, MSG_MISMATCH_AA55AA55, 0x80000000u + 8 * i, value);
        text += line;
        if (i == 30000)
            text += "\n" + std::string(3 << 20, 'x'); // a foreign line over three blocks long
    }
    text += MSG_TITLE_2;
    for (uint32_t i = 0; i < 60000; ++i)
    {
        snprintf(line, sizeof line, MSG_MISMATCH_NUMBER, 0x80000000u + 4 * i, i ^ 0x10u, i);
        text += line;
        if (i % 7 == 0)
            text += "\r"; // this message's line ends in CR LF
    }
    return text + "\nError: Error at address 8";
}

// Named logs and standard input are read the same way, block by block. The lines that run across
// the blocks and the files, the foreign line over several blocks
// and the cut last line must give the same report both ways, also for the log cut in two files.
TEST(CommandLine, NamedLogsGiveTheReportOfStandardInput)
{
    const std::string text = ManyBatchesLog();
    const std::string whole = TempPath("whole.log");
    const std::string first = TempPath("first.log");
    const std::string second = TempPath("second.log");
    std::ofstream(whole, std::ios::binary) << text;
    std::ofstream(first, std::ios::binary) << text.substr(0, 1234567);
    std::ofstream(second, std::ios::binary) << text.substr(1234567);
    const std::string json = TempPath("stdin.json");
    const ChildResult piped = RunChild(KV7REPORT_PATH, {"--json", json}, {}, text, LIMIT_MS);
    Json expected = Json::parse(FileText(json), nullptr, false);
    remove(json.c_str());
    ASSERT_FALSE(expected.is_discarded());
    EXPECT_EQ(piped.exitStatus, 1);
    EXPECT_EQ(expected["mismatches"], 120000);
    EXPECT_EQ(expected["input"]["unrecognised"], 1);
    EXPECT_EQ(expected["input"]["bytes"], text.size());
    for (const std::vector<std::string>& logs :
         {std::vector<std::string>{whole}, std::vector<std::string>{first, second}})
    {
        SCOPED_TRACE(logs.size() == 1 ? "one log" : "the log in two files");
        Report named = RunReport(logs);
        EXPECT_EQ(named.run.exitStatus, 1);
        named.json["input"]["sources"] = expected["input"]["sources"];
        EXPECT_EQ(named.json, expected);
    }
    remove(whole.c_str());
    remove(first.c_str());
    remove(second.c_str());
}

// A clean loop run long enough for many blocks: the proof of a clean run reads every byte in
// order, named or piped.
TEST(CommandLine, ACleanLoopOfManyBatchesIsAPassNamedOrPiped)
{
    const std::string pass = CleanPassTitles();
    std::string text = CleanBanner() + pass;
    unsigned passes = 0;
    while (text.size() < (5u << 20))
        text += CleanLoopLine(++passes) + pass;
    const std::string log = TempPath("clean_loop.log");
    std::ofstream(log, std::ios::binary) << text;
    const Report named = RunReport({log});
    EXPECT_EQ(named.run.exitStatus, 0) << named.run.output;
    EXPECT_EQ(named.json["passesCompleted"], passes);
    const std::string json = TempPath("clean_loop.json");
    const ChildResult piped = RunChild(KV7REPORT_PATH, {"--json", json}, {}, text, LIMIT_MS);
    EXPECT_EQ(piped.exitStatus, 0);
    remove(json.c_str());
    // One line more in the middle, and neither reads as a PASS.
    text.insert(text.size() / 2 - text.size() / 2 % pass.size(), "\nnoise");
    std::ofstream(log, std::ios::binary) << text;
    const Report noisy = RunReport({log});
    EXPECT_EQ(noisy.run.exitStatus, 3);
    EXPECT_EQ(noisy.json["incomplete"]["reason"], "unexpected-line");
    EXPECT_EQ(RunChild(KV7REPORT_PATH, {}, {}, text, LIMIT_MS).exitStatus, 3);
    remove(log.c_str());
}

// A mismatch line padded with spaces past the line limit, in front or behind, across the blocks
// of a named log: still a failure.
TEST(CommandLine, AMismatchLinePaddedAcrossBatchesStillFails)
{
    const std::string stuck = FileText(Log("stuck_cells.log"));
    const size_t at = stuck.find("Error: ");
    const size_t end = stuck.find('\n', at);
    const std::string padding(3u << 20, ' ');
    const std::string log = TempPath("padded.log");
    for (const std::string& text : {stuck.substr(0, at) + padding + stuck.substr(at),
                                    stuck.substr(0, end) + padding + stuck.substr(end)})
    {
        std::string lone = text; // the only mismatch line left is the padded one
        for (size_t other = lone.find("\nError: ", lone.find("Error: ") + 1);
             other != std::string::npos; other = lone.find("\nError: ", other))
            lone.erase(other, lone.find('\n', other + 1) - other);
        std::ofstream(log, std::ios::binary) << lone;
        const Report r = RunReport({log});
        EXPECT_EQ(r.run.exitStatus, 1) << r.run.output;
        EXPECT_EQ(r.json["input"]["damagedFailures"], 1);
    }
    remove(log.c_str());
}

// UTF-16 little-endian with its mark, as Windows PowerShell 5's > writes a log.
std::string Utf16Le(const std::string& text)
{
    std::string out = "\xFF\xFE";
    for (char c : text)
    {
        if (c == '\n')
            out += std::string("\r\0", 2);
        out += std::string(1, c) + '\0';
    }
    return out;
}

TEST(CommandLine, AUtf16LogIsReadNamedPipedOrInParts)
{
    const std::string text = Utf16Le(FileText(Log("stuck_cells.log")));
    const std::string whole = TempPath("utf16.log");
    const std::string first = TempPath("utf16_first.log");
    const std::string second = TempPath("utf16_second.log");
    std::ofstream(whole, std::ios::binary) << text;
    // Each part saved by the shell has its own mark.
    const size_t half = text.size() / 2 & ~size_t(1);
    std::ofstream(first, std::ios::binary) << text.substr(0, half);
    std::ofstream(second, std::ios::binary) << "\xFF\xFE" + text.substr(half);
    for (const std::vector<std::string>& logs :
         {std::vector<std::string>{whole}, std::vector<std::string>{first, second}})
    {
        const Report r = RunReport(logs);
        EXPECT_EQ(r.run.exitStatus, 1) << r.run.output;
        EXPECT_EQ(r.json["mismatches"], 6);
        EXPECT_EQ(r.json["input"]["byteOrderMark"], true);
    }
    const ChildResult piped = RunChild(KV7REPORT_PATH, {}, {}, text, LIMIT_MS);
    EXPECT_EQ(piped.exitStatus, 1);
    EXPECT_NE(piped.output.find("Mismatches: 6;"), std::string::npos) << piped.output;
    remove(whole.c_str());
    remove(first.c_str());
    remove(second.c_str());
}

} // namespace

// How kv7report's run mode ends: the tool's whole group ended and nothing of it left running, with
// a report, whatever the tool does (closes its output and goes on, leaves a process holding the
// pipe, ignores SIGTERM behind a wrapper) and whatever happens to kv7report (Ctrl+C, SIGTERM, its
// own output lost); the files it writes are never the ones it reads; option values are checked.
// A stand-in plays the tool, with grace times of a tenth of a second.
#include "clean_run_text.h"
#include "test_support.h"

#include "kv7report/count/analysis.h"
#include "memtest/console_messages.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

typedef nlohmann::json Json;

const int LIMIT_MS = 60000;
const int GONE_LIMIT_MS = 10000; // for processes that should end at once

std::string TempPath(const std::string& name)
{
    return testing::TempDir() + "kv7report_end_" + std::to_string(getpid()) + "_" + name;
}

std::string Log(const std::string& name)
{
    return std::string(KV7_REPORT_LOGS) + "/" + name;
}

// Words as one shell command line, each quoted.
std::string ShellWords(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& word : words)
        line += " '" + word + "'";
    return line;
}

struct ReportRun
{
    int status;
    std::string output;
    std::string errors;
    Json json;
};

// kv7report with these arguments in a shell, standard output as `redirect` says (empty: read by
// the test), standard error kept, the JSON report read back when asked for with json.
ReportRun RunReport(const std::vector<std::string>& arguments, const std::string& redirect = "",
                    const std::string& json = "",
                    const std::vector<std::string>& environment = {})
{
    const std::string errors = TempPath("stderr");
    const std::string line = "exec" + ShellWords({KV7REPORT_PATH}) + ShellWords(arguments) +
                             " 2>'" + errors + "' " + redirect;
    const ChildResult r = RunChild("/bin/sh", {"-c", line}, environment, "", LIMIT_MS);
    ReportRun run = {r.exitStatus, r.output, FileText(errors), Json()};
    if (!json.empty())
        run.json = Json::parse(FileText(json), nullptr, false);
    remove(errors.c_str());
    return run;
}

// The processes whose ids the stand-in recorded that still run (an ended one not yet waited for
// by its parent counts as gone).
std::vector<int> StillRunning(const std::string& pidFile)
{
    std::vector<int> running;
    std::ifstream in(pidFile);
    int pid = 0;
    while (in >> pid)
    {
        const std::string stat = FileText("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z')
            running.push_back(pid);
    }
    return running;
}

void KillAll(const std::vector<int>& pids)
{
    for (int pid : pids)
        kill(pid, SIGKILL);
}

size_t CountLines(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// ---- the tool's group is ended, and nothing of it is left ----

struct GroupCase
{
    const char* name;
    std::vector<std::string> options; // kv7report's, before --
    std::vector<std::string> tool;    // the stand-in's words
    const char* ended;                // the JSON's tool.ended
    const char* said;                 // on standard error, or ""
};

TEST(RunEnd, TheToolsWholeGroupEndsAndNothingIsLeftRunning)
{
    const GroupCase CASES[] = {
        {"closes its output and goes on", {}, {"closeout"}, "by-signal", "closed its output"},
        {"leaves a process holding the pipe", {}, {"grandchild"}, "by-itself", "processes it"},
        {"a wrapper that ignores SIGTERM, after passes",
         {"--passes", "2"},
         {"wrapper", "loop", "-loop"},
         "after-passes",
         ""},
        {"a tool that ignores SIGTERM",
         {"--passes", "1"},
         {"stubborn", "-loop"},
         "after-passes",
         ""},
    };
    for (const GroupCase& c : CASES)
    {
        SCOPED_TRACE(c.name);
        const std::string pids = TempPath("pids");
        const std::string json = TempPath("report.json");
        remove(pids.c_str());
        std::vector<std::string> arguments = {"--run", "--grace", "0.1", "--json", json};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(),
                         {"--", "/usr/bin/env", "FAKE_TOOL_PIDS=" + pids, FAKE_TOOL_PATH});
        arguments.insert(arguments.end(), c.tool.begin(), c.tool.end());
        const ReportRun r = RunReport(arguments, "", json);
        EXPECT_EQ(r.json["tool"]["ended"], c.ended) << r.errors;
        EXPECT_NE(r.output.find("\nVerdict: "), std::string::npos);
        EXPECT_NE(r.errors.find(c.said), std::string::npos) << r.errors;
        const std::vector<int> left = StillRunning(pids);
        EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first " << left[0];
        KillAll(left);
        EXPECT_GE(CountLines(FileText(pids)), 1u);
        remove(pids.c_str());
        remove(json.c_str());
    }
}

// A started kv7report whose tool is the stand-in, its pids recorded; waits until the second loop
// line has come.
struct LiveRun
{
    ChildProcess child;
    std::string pids = TempPath("live_pids");
    std::string json = TempPath("live.json");
    std::string errors = TempPath("live_stderr");
    std::string output;
};

void StartLive(LiveRun* live, const std::vector<std::string>& tool)
{
    remove(live->pids.c_str());
    std::vector<std::string> words = {"-c",           "exec \"$0\" \"$@\" 2>'" + live->errors + "'",
                                      KV7REPORT_PATH, "--run",
                                      "--echo",       "--grace",
                                      "0.1",          "--json",
                                      live->json,     "--",
                                      "/usr/bin/env", "FAKE_TOOL_PIDS=" + live->pids,
                                      FAKE_TOOL_PATH};
    words.insert(words.end(), tool.begin(), tool.end());
    ASSERT_TRUE(StartChild("/bin/sh", words, {}, &live->child));
    while (live->output.find("\nLoop #2, error count 0") == std::string::npos &&
           ReadChildOutput(&live->child, LIMIT_MS, &live->output) == 1)
        ;
    // Only the end matters from here on, and a tool printing passes goes on until it is ended.
    live->output.clear();
}

// Reads the rest of the output, keeping only its end, and waits for kv7report's end.
int FinishLive(LiveRun* live)
{
    for (;;)
    {
        const int read = ReadChildOutput(&live->child, LIMIT_MS, &live->output);
        if (live->output.size() > (1u << 20))
            live->output.erase(0, live->output.size() - (1u << 16));
        if (read != 1)
            return FinishChild(&live->child, LIMIT_MS, &live->output);
    }
}

// A stop ends the tool's whole group, and the output is read to its end: the whole clean passes
// it shows stand (the same as when the stop ends `kv7memtest -loop | kv7report`).
TEST(RunEnd, CtrlCOrSigtermEndTheGroupBehindAWrapperWithAReport)
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(strsignal(signalNumber));
        LiveRun live;
        StartLive(&live, {"wrapper", "loop", "-loop"});
        kill(live.child.pid, signalNumber);
        const int status = FinishLive(&live);
        EXPECT_EQ(status, 0) << live.output;
        EXPECT_NE(live.output.find(signalNumber == SIGINT ? "Stopped by the user (Ctrl+C) after "
                                                          : "Stopped by a signal (SIGTERM or "
                                                            "SIGHUP) after "),
                  std::string::npos)
            << live.output;
        EXPECT_NE(live.output.find("\nVerdict: PASS: "), std::string::npos);
        const Json json = Json::parse(FileText(live.json), nullptr, false);
        EXPECT_EQ(json["tool"]["ended"], signalNumber == SIGINT ? "interrupted" : "terminated");
        EXPECT_EQ(json["input"]["interrupted"], true);
        EXPECT_GE(json["passesCompleted"].get<int>(), 2);
        if (signalNumber != SIGINT)
        {
            EXPECT_NE(FileText(live.errors).find("ended by a signal"), std::string::npos);
        }
        const std::vector<int> left = StillRunning(live.pids);
        EXPECT_TRUE(left.empty());
        KillAll(left);
        remove(live.pids.c_str());
        remove(live.json.c_str());
        remove(live.errors.c_str());
    }
}

// --duration bounds the run in time: a tool that prints nothing more (behind a wrapper that
// ignores SIGTERM too) is ended once the time asked and the grace are over, and the report says
// how long it had been silent.
TEST(RunEnd, TheDurationEndsTheGroupWhateverTheToolPrinted)
{
    const std::vector<std::string> CASES[] = {{"banner"}, {"wrapper", "banner"}};
    for (const std::vector<std::string>& tool : CASES)
    {
        SCOPED_TRACE(tool[0]);
        const std::string pids = TempPath("silent_pids");
        const std::string json = TempPath("silent.json");
        remove(pids.c_str());
        std::vector<std::string> arguments = {"--run",  "--duration",   "0.2s",
                                              "--grace", "0.1",         "--json",
                                              json,      "--",          "/usr/bin/env",
                                              "FAKE_TOOL_PIDS=" + pids, FAKE_TOOL_PATH};
        arguments.insert(arguments.end(), tool.begin(), tool.end());
        const ReportRun r = RunReport(arguments, "", json);
        EXPECT_EQ(r.status, 3) << r.errors; // no pass was shown
        EXPECT_EQ(r.json["tool"]["ended"], "after-duration");
        EXPECT_TRUE(r.json["tool"]["silentSeconds"].is_number()) << r.json["tool"];
        EXPECT_NE(r.output.find(", not at a pass end: the tool printed nothing for "),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.errors.find("reached no pass end in the time asked"), std::string::npos)
            << r.errors;
        const std::vector<int> left = StillRunning(pids);
        EXPECT_TRUE(left.empty());
        KillAll(left);
        remove(pids.c_str());
        remove(json.c_str());
    }
}

// kv7report killed outright (SIGKILL: no handler, no report) takes its tool's whole group with
// it, a process that does not write behind a wrapper that ignores SIGTERM included.
TEST(RunEnd, Kv7reportKilledLeavesNothingOfTheToolRunning)
{
    const std::vector<std::string> CASES[] = {{"banner"}, {"wrapper", "banner"}};
    for (const std::vector<std::string>& tool : CASES)
    {
        SCOPED_TRACE(tool[0]);
        const std::string pids = TempPath("killed_pids");
        remove(pids.c_str());
        std::vector<std::string> arguments = {"--run", "--echo", "--", "/usr/bin/env",
                                              "FAKE_TOOL_PIDS=" + pids, FAKE_TOOL_PATH};
        arguments.insert(arguments.end(), tool.begin(), tool.end());
        ChildProcess child;
        ASSERT_TRUE(StartChild(KV7REPORT_PATH, arguments, {}, &child));
        // The banner comes from the last process the stand-in starts, after it recorded its id.
        std::string output;
        while (output.find("All rights reserved.") == std::string::npos &&
               ReadChildOutput(&child, LIMIT_MS, &output) == 1)
            ;
        kill(child.pid, SIGKILL);
        EXPECT_EQ(FinishChild(&child, LIMIT_MS, &output), 1000 + SIGKILL);
        EXPECT_EQ(CountLines(FileText(pids)), tool.size());
        std::vector<int> left = StillRunning(pids);
        for (int waited = 0; !left.empty() && waited < GONE_LIMIT_MS; waited += 5)
        {
            usleep(5000); // only until they are gone; a live one fails at the limit
            left = StillRunning(pids);
        }
        EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first " << left[0];
        KillAll(left);
        remove(pids.c_str());
    }
}

// ---- a read stopped before its end ----

// A clean loop run: the banner, `passes` passes with their loop lines, and the next pass begun.
std::string CleanLoopLog(unsigned passes)
{
    const std::string pass = CleanPassTitles();
    std::string text = CleanBanner() + pass;
    for (unsigned loop = 1; loop <= passes; ++loop)
        text += CleanLoopLine(loop) + (loop < passes ? pass : std::string(MSG_TITLE_1));
    return text;
}

// Whether the process's signal mask `field` of /proc/PID/status (SigCgt: handled, ShdPnd: sent
// and not yet taken) holds the signal.
bool HasSignal(pid_t pid, const char* field, int signalNumber)
{
    const std::string status = FileText("/proc/" + std::to_string(pid) + "/status");
    const std::string key = std::string("\n") + field + ":";
    const size_t at = status.find(key);
    return at != std::string::npos &&
           (std::stoull(status.substr(at + key.size()), nullptr, 16) >> (signalNumber - 1) & 1);
}

// Waits until the mask holds the signal, or no longer holds it: the order of things a test sets
// up, not a time.
void AwaitSignalState(pid_t pid, const char* field, int signalNumber, bool held)
{
    for (int polled = 0; polled < LIMIT_MS && HasSignal(pid, field, signalNumber) != held;
         ++polled)
        usleep(1000);
}

struct StopCase
{
    const char* name;
    bool named; // the log named, a FIFO the test writes; else standard input, a pipe
    std::string text;
    int signalNumber;
    bool writerEnds; // the test ends its writing after the stop, as Ctrl+C ends the tool too
    int status;
    const char* reason; // the JSON's incomplete.reason, null for none
    const char* said;   // in the summary
};

// An input not read to its end is never a PASS. A pipe, standard input or named, is read on for
// its end after a stop (the tool that writes it gets the same Ctrl+C); a writer still there when
// a second stop comes leaves it not read to its end. Every signal says so in the JSON.
TEST(ReadStop, AnInputNotReadToItsEndIsNeverAPass)
{
    const std::string clean = CleanLoopLog(2);
    const std::string failing =
        clean + "\nError: Error at address 80001234h, value AA55AA5Dh!=0xAA55AA55.";
    const StopCase CASES[] = {
        {"standard input, its writer ended by the same Ctrl+C", false, clean, SIGINT, true, 0,
         nullptr, "Stopped by the user (Ctrl+C) after 2 clean passes: the PASS is for those 2 "
                  "alone\n"},
        {"standard input, its writer still there", false, clean, SIGINT, false, 3, "interrupted",
         "Stopped by the user (Ctrl+C) before the input was read to its end: no PASS\n"},
        {"standard input, its writer still there, a mismatch read", false, failing, SIGTERM,
         false, 1, nullptr, "Stopped by a signal (SIGTERM or SIGHUP) before the input"},
        {"a named pipe, its writer still there", true, clean, SIGTERM, false, 3, "interrupted",
         "Not shown to be a complete clean run: the input was not read to its end"},
        {"a named pipe, its writer ended by the same Ctrl+C", true, clean, SIGINT, true, 0,
         nullptr, "Stopped by the user (Ctrl+C) after 2 clean passes"},
    };
    const std::string fifo = TempPath("stop.fifo");
    const std::string json = TempPath("stop.json");
    for (const StopCase& c : CASES)
    {
        SCOPED_TRACE(c.name);
        remove(fifo.c_str());
        std::vector<std::string> arguments = {"--json", json};
        if (c.named)
        {
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            arguments.push_back(fifo);
        }
        ChildProcess child;
        ASSERT_TRUE(StartChild(KV7REPORT_PATH, arguments, {}, &child));
        int writer = child.input;
        if (c.named)
        {
            // kv7report opens its logs once its handlers are set.
            writer = open(fifo.c_str(), O_WRONLY);
            ASSERT_GE(writer, 0);
        }
        else
        {
            AwaitSignalState(child.pid, "SigCgt", c.signalNumber, true);
        }
        ASSERT_EQ(write(writer, c.text.data(), c.text.size()),
                  static_cast<ssize_t>(c.text.size()));
        kill(child.pid, c.signalNumber);
        AwaitSignalState(child.pid, "ShdPnd", c.signalNumber, false);
        if (c.writerEnds)
        {
            CloseChildInput(&child);
            if (c.named)
                close(writer);
        }
        else
            kill(child.pid, c.signalNumber); // a second stop: what is there is read, no more
        // The writing end stays open until kv7report has ended.
        std::string output;
        while (ReadChildOutput(&child, LIMIT_MS, &output) == 1)
            ;
        const int status = FinishChild(&child, LIMIT_MS, &output);
        if (c.named && !c.writerEnds)
            close(writer);
        EXPECT_EQ(status, c.status) << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
        const Json report = Json::parse(FileText(json), nullptr, false);
        EXPECT_EQ(report["input"]["interrupted"], true);
        EXPECT_EQ(report["incomplete"].is_null() ? Json() : report["incomplete"]["reason"],
                  c.reason != nullptr ? Json(c.reason) : Json());
        remove(json.c_str());
    }
    remove(fifo.c_str());
}

// ---- kv7report's own output lost ----

TEST(RunEnd, ItsOwnReaderGoneEndsTheToolAndTheJsonStillComes)
{
    LiveRun live;
    StartLive(&live, {"loop", "-loop"});
    close(live.child.output); // the reader of kv7report's output goes away
    live.child.output = -1;
    int waitStatus = 0;
    waitpid(live.child.pid, &waitStatus, 0);
    CloseChildInput(&live.child);
    EXPECT_EQ(ExitCode(waitStatus), 4);
    const Json json = Json::parse(FileText(live.json), nullptr, false);
    EXPECT_EQ(json["tool"]["ended"], "output-lost");
    EXPECT_EQ(json["exitStatus"], 4);
    EXPECT_NE(FileText(live.errors).find("standard output cannot be written"), std::string::npos);
    const std::vector<int> left = StillRunning(live.pids);
    EXPECT_TRUE(left.empty());
    KillAll(left);
    remove(live.pids.c_str());
    remove(live.json.c_str());
    remove(live.errors.c_str());
}

// Whether one of the process's threads waits in a write to its standard output.
bool WaitsInWriteToOutput(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    for (int tid = pid; tid < pid + 64; ++tid)
    {
        // write(2) is system call 1 on x86-64, its first argument the descriptor.
        if (FileText(tasks + std::to_string(tid) + "/syscall").rfind("1 0x1 ", 0) == 0)
            return true;
    }
    return false;
}

// The tool's end comes while kv7report waits to write to a slow reader (a terminal a busy machine
// draws late): the write goes on, and nothing of the output is lost.
TEST(RunEnd, TheToolsEndDuringASlowWriteLosesNoOutput)
{
    const std::string log = TempPath("slow.log");
    const std::string errors = TempPath("slow_stderr");
    std::string text = FileText(Log("healthy.log"));
    while (text.size() < (1u << 19))
        text += "a line that is no message of the tool, to fill the reader's pipe\n";
    std::ofstream(log, std::ios::binary) << text;
    ChildProcess child;
    ASSERT_TRUE(StartChild("/bin/sh",
                           {"-c", "exec \"$0\" \"$@\" 2>'" + errors + "'", KV7REPORT_PATH, "--run",
                            "--echo", "--", FAKE_TOOL_PATH, "printwait", log},
                           {}, &child));
    // Nothing is read until kv7report waits in a write to its output; then the tool ends.
    for (int polled = 0; polled < LIMIT_MS && !WaitsInWriteToOutput(child.pid); polled += 5)
        usleep(5000);
    EXPECT_TRUE(WaitsInWriteToOutput(child.pid));
    CloseChildInput(&child);
    std::string output;
    const int status = FinishChild(&child, LIMIT_MS, &output);
    EXPECT_EQ(status, 3) << FileText(errors); // INCOMPLETE: the log's foreign lines
    EXPECT_EQ(output.substr(0, text.size()), text);
    EXPECT_NE(output.find("\nVerdict: INCOMPLETE: "), std::string::npos);
    EXPECT_EQ(FileText(errors), "");
    remove(log.c_str());
    remove(errors.c_str());
}

struct LostCase
{
    const char* name;
    std::vector<std::string> options; // before --run
    const char* redirect;             // of standard output
    const char* said;                 // on standard error
};

// A FAIL stays 1 whatever output was lost; a PASS gives way to 4, and so does any other verdict.
TEST(RunEnd, LostOutputIsSaidAndAFailStaysAFail)
{
    const std::string json = TempPath("lost.json");
    const LostCase CASES[] = {
        {"standard output on a full device",
         {"--json", json},
         ">/dev/full",
         "standard output cannot be written"},
        {"standard output closed", {"--json", json}, ">&-", "standard output is closed"},
        {"the log on a full device",
         {"--json", json, "--log", "/dev/full"},
         ">/dev/null",
         "/dev/full cannot be written"},
        {"the JSON on a full device",
         {"--json", "/dev/full"},
         ">/dev/null",
         "/dev/full cannot be written"},
    };
    for (const LostCase& c : CASES)
    {
        for (const char* log : {"stuck_cells.log", "healthy.log"})
        {
            SCOPED_TRACE(std::string(c.name) + ", " + log);
            std::vector<std::string> arguments = c.options;
            arguments.insert(arguments.end(),
                             {"--run", "--", FAKE_TOOL_PATH, "print", Log(log), "0"});
            const ReportRun r = RunReport(arguments, c.redirect, json);
            const bool fail = std::string(log) == "stuck_cells.log";
            EXPECT_EQ(r.status, fail ? 1 : 4);
            EXPECT_NE(r.errors.find(c.said), std::string::npos) << r.errors;
            EXPECT_EQ(CountLines(r.errors), 1u) << r.errors;
            // With its standard output lost the tool may be ended before it ends by itself.
            if (fail && std::string(c.name) != "the JSON on a full device")
            {
                EXPECT_EQ(r.json["verdict"], "FAIL");
            }
            remove(json.c_str());
        }
    }
    // Reading a log, the summary lost.
    const ReportRun r = RunReport({Log("healthy.log")}, ">/dev/full");
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.errors.find("standard output cannot be written"), std::string::npos);
}

// ---- the files written are not the ones read ----

TEST(CommandLineFiles, AnOutputFileThatIsAnInputIsRefusedBeforeAnythingIsWritten)
{
    const std::string folder = TempPath("files");
    const std::string input = folder + "/card.log";
    const std::string link = folder + "/link.log";
    const std::string other = folder + "/other.json";
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::ofstream(input, std::ios::binary) << FileText(Log("stuck_cells.log"));
    remove(link.c_str());
    ASSERT_EQ(::link(input.c_str(), link.c_str()), 0);
    const std::vector<std::vector<std::string>> CASES = {
        {"--json", input, input},
        {"--json", folder + "/../" + folder.substr(folder.rfind('/') + 1) + "/card.log", input},
        {"--json", link, input},
        {"--json", other, "--run", "--log", folder + "/./other.json", "--", FAKE_TOOL_PATH, "loop"},
    };
    for (const std::vector<std::string>& arguments : CASES)
    {
        SCOPED_TRACE(arguments[1]);
        const ReportRun r = RunReport(arguments);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(CountLines(r.errors), 1u) << r.errors;
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(FileText(input), FileText(Log("stuck_cells.log")));
        EXPECT_EQ(FileText(other), "");
    }
    // Standard input, read as the log.
    const ReportRun r = RunReport({"--json", link}, "<'" + input + "'");
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(FileText(input), FileText(Log("stuck_cells.log")));
    remove(input.c_str());
    remove(link.c_str());
    remove(folder.c_str());
}

// Every file kv7report will write, --cards' numbered ones too, is checked against the others
// and against the program to run (found on the PATH as the shell finds it), and each is opened
// for writing only once all have passed: a refusal leaves every file as it was.
TEST(CommandLineFiles, OutputsThatCollideOrCannotBeWrittenAreRefusedBeforeAnyIsWritten)
{
    const std::string folder = TempPath("outputs");
    ASSERT_EQ(system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "/bin'").c_str()), 0);
    const std::string program = folder + "/bin/tool";
    ASSERT_EQ(system(("cp '" FAKE_TOOL_PATH "' '" + program + "'").c_str()), 0);
    const std::string kept = "kept as it was\n";
    const std::vector<std::string> files = {"c.json", "c-1.json", "c-2.json", "x", "x-1",
                                            "s.json"};
    const struct
    {
        const char* name;
        std::vector<std::string> arguments; // "@" before a name: in the folder
        const char* said;
    } CASES[] = {
        {"card 2's JSON is the JUnit file",
         {"--run", "--cards", "1-2", "--json", "@c.json", "--junit", "@c-2.json", "--", "tool",
          "loop"},
         "card 2's --json and --junit must name different files"},
        {"card 1's log is the summary JSON",
         {"--run", "--cards", "1-2", "--json", "@x-1", "--log", "@x", "--", "tool", "loop"},
         "--json and card 1's --log must name different files"},
        {"the log is the program, found on the PATH",
         {"--run", "--log", "@bin/tool", "--", "tool", "loop"},
         "is the program to run"},
        {"the JSON is the program, named",
         {"--run", "--json", "@bin/tool", "--", "@bin/tool", "loop"},
         "is the program to run"},
        {"the JUnit file is a folder",
         {"--json", "@s.json", "--junit", "@bin", KV7_REPORT_LOGS "/healthy.log"},
         "cannot be written"},
        {"a card's JSON is in no folder",
         {"--run", "--cards", "1", "--json", "@c.json", "--junit", "@none/c.xml", "--", "tool",
          "loop"},
         "cannot be written"},
    };
    for (const auto& c : CASES)
    {
        SCOPED_TRACE(c.name);
        for (const std::string& file : files)
            std::ofstream(folder + "/" + file, std::ios::binary) << kept;
        std::vector<std::string> arguments;
        for (const std::string& word : c.arguments)
            arguments.push_back(word[0] == '@' ? folder + "/" + word.substr(1) : word);
        const ReportRun r =
            RunReport(arguments, "", "", {"PATH=" + folder + "/bin:" + getenv("PATH")});
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(CountLines(r.errors), 1u) << r.errors;
        EXPECT_NE(r.errors.find(c.said), std::string::npos) << r.errors;
        EXPECT_EQ(r.output, "");
        for (const std::string& file : files)
            EXPECT_EQ(FileText(folder + "/" + file), kept) << file;
        EXPECT_EQ(FileText(program), FileText(FAKE_TOOL_PATH));
    }
    // The file a refused run would have made first is not left behind either.
    const ReportRun r = RunReport({"--json", folder + "/new.json", "--junit", folder + "/bin",
                                   KV7_REPORT_LOGS "/healthy.log"});
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(access((folder + "/new.json").c_str(), F_OK), 0);
    ASSERT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
}

// A closed standard input is no empty log: there is nothing to read.
TEST(CommandLineFiles, AClosedStandardInputIsUnreadableInput)
{
    const std::string json = TempPath("closed.json");
    std::ofstream(json) << "kept\n";
    const ReportRun r = RunReport({"--json", json}, "<&-");
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(CountLines(r.errors), 1u) << r.errors;
    EXPECT_NE(r.errors.find("standard input is closed"), std::string::npos) << r.errors;
    EXPECT_EQ(FileText(json), "kept\n");
    remove(json.c_str());
}

// ---- option values ----

TEST(CommandLineValues, AValueNotAcceptedIsOneLineNamingTheOptionAndWhatItAccepts)
{
    const std::vector<std::vector<std::string>> BAD = {
        {"--log-limit", "0"},
        {"--log-limit", "-5"},
        {"--log-limit", "99999999999999999999"},
        {"--log-limit", "16777216T"},
        {"--log-limit", "M"},
        {"--log-limit", "1.5M"},
        {"--log-limit", "10Q"},
        {"--grace", "nan"},
        {"--grace", "inf"},
        {"--grace", "1e300"},
        {"--grace", "-1"},
        {"--grace", "3601"},
        {"--grace", "61m"},
        {"--grace", "2x"},
        {"--grace", "s"},
        {"--passes", "0"},
        {"--passes", "-1"},
        {"--passes", "4294967296"},
        {"--duration", "0"},
        {"--duration", "10"},
        {"--duration", "h"},
        {"--duration", "nans"},
        {"--duration", "1001h"},
    };
    for (const std::vector<std::string>& bad : BAD)
    {
        SCOPED_TRACE(bad[0] + " " + bad[1]);
        std::vector<std::string> arguments = {"--run", "--log", TempPath("never.log")};
        arguments.insert(arguments.end(), bad.begin(), bad.end());
        arguments.insert(arguments.end(), {"--", FAKE_TOOL_PATH, "loop"});
        const ReportRun r = RunReport(arguments);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(CountLines(r.errors), 1u) << r.errors;
        EXPECT_EQ(r.errors.rfind("kv7report: " + bad[0] + ": \"" + bad[1] + "\" is not ", 0), 0u)
            << r.errors;
        EXPECT_EQ(r.output, "");
    }
    // The grace time in the forms the duration takes, as well as plain seconds.
    for (const char* grace : {"2s", "1.5m", "1h", "0s", "0.5"})
    {
        SCOPED_TRACE(grace);
        const ReportRun r = RunReport(
            {"--run", "--grace", grace, "--", FAKE_TOOL_PATH, "print", Log("healthy.log"), "0"});
        EXPECT_EQ(r.status, 0) << r.errors;
    }
    // Values it takes. Four passes print more than 1k before the tool is ended, whenever that
    // comes, so the log holds exactly its limit, then kv7report's line that says it was cut.
    const std::string log = TempPath("taken.log");
    const ReportRun r =
        RunReport({"--run", "--log", log, "--log-limit", "1k", "--grace", "0.25", "--passes", "4",
                   "--duration", "1.5h", "--", FAKE_TOOL_PATH, "loop"});
    EXPECT_EQ(r.status, 0) << r.errors;
    const std::string text = FileText(log);
    ASSERT_GT(text.size(), 1024u);
    const std::string cut = std::string(text[1023] == '\n' ? "" : "\n") + LOG_CUT_LINE + "\n";
    EXPECT_EQ(text.substr(1024), cut);
    remove(log.c_str());
}

// ---- the tool's output ----

// A stream socket, whose writer and reader copy at once (through a pipe the tool waits while
// kv7report copies out), with a send buffer as large as the system lets a program ask for
// (Linux reports twice what was asked).
TEST(RunOutput, TheToolWritesToALargeSocket)
{
    const ReportRun r = RunReport({"--run", "--", FAKE_TOOL_PATH, "outputbuffer"});
    const int allowed = std::stoi(FileText("/proc/sys/net/core/wmem_max"));
    const int expected = 2 * std::min(allowed, 1 << 20);
    EXPECT_NE(r.output.find("output socket, send buffer " + std::to_string(expected) + "\n"),
              std::string::npos)
        << r.output.substr(0, 200);
}

} // namespace

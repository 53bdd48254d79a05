// kv7report: the verdict and the diagnosis from kv7memtest's console output, read from logs or
// standard input, or taken live from the tool it starts (--run).
#include "kv7report/count/analysis.h"
#include "kv7report/run/card_runs.h"
#include "kv7report/judge/diagnosis.h"
#include "kv7report/write/html_output.h"
#include "kv7report/write/junit_output.h"
#include "kv7report/read/log_scanner.h"
#include "kv7report/option_values.h"
#include "kv7report/run/platform.h"
#include "kv7report/write/report_output.h"
#include "kv7report/run/run_mode.h"
#include "memtest/version.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace
{

constexpr int EXIT_USAGE = 64; // a usage error or unreadable input

struct Options
{
    std::vector<std::string> words; // the logs, or in run mode the command
    std::string json;
    std::string junit;
    std::string html;
    bool run = false;
    RunOptions runOptions;
    std::vector<uint32_t> cards; // --cards: one tool per card
    bool echo = false;
};

// The block must be resized to READ_BLOCK before ReadInput runs, since fread writes that many
// bytes straight through block.data().
struct Reader
{
    LogScanner scanner;
    Analysis analysis;
    std::vector<char> block;
};

// Prints the message and hands back EXIT_USAGE, so a caller can report an error and set its status
// in one statement.
int UsageError(const std::string& message)
{
    fprintf(stderr, "kv7report: %s\n", message.c_str());
    return EXIT_USAGE;
}

// An option whose value is read by one of option_values.h's parsers after CLI11 has taken it.
struct CheckedValue
{
    const char* name;
    std::string text;
    // Its count tells an option that was not given from one given with an empty text.
    CLI::Option* option;
};

// Reads the checked values that were given. Returns 1, or 0 with *status set.
int ReadCheckedValues(const std::vector<CheckedValue>& values, Options* o, int* status)
{
    RunOptions& r = o->runOptions;
    for (const CheckedValue& v : values)
    {
        // An option left out is skipped, so its field in RunOptions or Options keeps its default
        // instead of an empty text being parsed.
        if (v.option->count() == 0)
            continue;
        const std::string name = v.name;
        std::string accepts;
        // The last branch has no test of its own: every name not matched above it is parsed as a
        // duration, so a new checked option needs its own branch here. On failure the parser's
        // text in accepts completes the message below.
        const int read = name == "--passes"      ? ParsePassCount(v.text, &r.passes, &accepts)
                         : name == "--log-limit" ? ParseByteSize(v.text, &r.logLimit, &accepts)
                         : name == "--grace"     ? ParseGraceSeconds(v.text, &r.grace, &accepts)
                         : name == "--cards"     ? ParseCardList(v.text, &o->cards, &accepts)
                                             : ParseDuration(v.text, &r.durationSeconds, &accepts);
        if (!read)
        {
            *status = UsageError(name + ": \"" + v.text + "\" is not " + accepts);
            return 0;
        }
    }
    return 1;
}

// A file kv7report writes, and what names it on the command line.
struct OutputFile
{
    std::string path;
    std::string what; // "--json", "card 2's --log", ...
};

// Every file kv7report will write. With --cards: each card's log and JSON, named with the card's
// number, beside the summary JSON and the one JUnit file.
std::vector<OutputFile> OutputFiles(const Options& o)
{
    const struct
    {
        const std::string& path;
        const char* option;
        bool whole;   // written as named, with --cards too
        bool perCard; // with --cards, one per card
    } NAMED[] = {
        {o.json, "--json", true, true},
        {o.runOptions.log, "--log", o.cards.empty(), true},
        {o.junit, "--junit", true, false},
        {o.html, "--html", true, false},
    };
    std::vector<OutputFile> files;
    for (const auto& named : NAMED)
    {
        if (named.path.empty())
            continue;
        if (named.whole)
            files.push_back({named.path, named.option});
        for (uint32_t card : named.perCard ? o.cards : std::vector<uint32_t>())
            files.push_back({CardFileName(named.path, card),
                             "card " + std::to_string(card) + "'s " + named.option});
    }
    return files;
}

// Whether the file can be opened for writing, found by opening it to add to it: nothing in it is
// changed. *created tells that the file was not there before (and now is, empty).
bool Writable(const std::string& path, bool* created, int* why)
{
    struct stat info;
    *created = stat(path.c_str(), &info) != 0;
    FILE* out = fopen(path.c_str(), "ab");
    *why = errno;
    *created = *created && out != nullptr;
    return out != nullptr && fclose(out) == 0;
}

// Each output checked, before any is opened to be written: a file that cannot be written is
// refused with every file as it was (those the check made are removed again).
int CheckOutputsWritable(const std::vector<OutputFile>& files, int* status)
{
    std::vector<std::string> created;
    for (const OutputFile& file : files)
    {
        bool made = false;
        int why = 0;
        const bool writable = Writable(file.path, &made, &why);
        if (made)
            created.push_back(file.path);
        if (!writable)
        {
            for (const std::string& path : created)
                remove(path.c_str());
            *status = UsageError(file.path + " cannot be written: " + strerror(why));
            return 0;
        }
    }
    return 1;
}

// The files kv7report writes must not be the ones it reads, the program it runs, nor each
// other; and each must be one that can be written.
int CheckOutputFiles(const Options& o, int* status)
{
    const std::vector<OutputFile> files = OutputFiles(o);
    const std::string program =
        o.run && !o.words.empty() ? ProgramFile(o.words[0]) : std::string();
    for (const OutputFile& output : files)
    {
        for (const std::string& input : o.run ? std::vector<std::string>() : o.words)
        {
            if (SameFile(output.path, input))
            {
                *status =
                    UsageError(output.path + " is one of the logs read: it would be overwritten");
                return 0;
            }
        }
        if (!o.run && o.words.empty() && StandardInputIs(output.path))
        {
            *status = UsageError(output.path + " is standard input: it would be overwritten");
            return 0;
        }
        if (!program.empty() && SameFile(output.path, program))
        {
            *status = UsageError(output.path + " is the program to run: it would be overwritten");
            return 0;
        }
    }
    for (size_t i = 0; i < files.size(); ++i)
    {
        for (size_t k = i + 1; k < files.size(); ++k)
        {
            if (SameFile(files[i].path, files[k].path))
            {
                *status = UsageError(files[i].what + " and " + files[k].what +
                                     " must name different files: " + files[i].path);
                return 0;
            }
        }
    }
    return CheckOutputsWritable(files, status);
}

// Returns 1 to go on, or 0 with *status set (0 after --help or --version).
int ParseOptions(int argc, char** argv, Options* o, int* status)
{
    CLI::App app("The verdict and a diagnosis from kv7memtest's console output.", "kv7report");
    app.set_version_flag("--version", std::string("kv7report ") + RELEASE_TEXT);
    app.add_option("words", o->words,
                   "Logs of the tool to read, as one output (standard input when none); with "
                   "--run, after --, the tool and its arguments");
    app.add_option("--json", o->json, "Write the report as JSON to this file");
    app.add_option("--junit", o->junit,
                   "Write the report as JUnit XML to this file (a test suite per card)");
    app.add_option("--html", o->html,
                   "Write the report as a page for people to this file (every card on one page)");
    CLI::Option* run =
        app.add_flag("--run", o->run, "Start the tool, show its output live and analyse it");
    std::vector<CheckedValue> values = {{"--passes", "", nullptr},
                                        {"--duration", "", nullptr},
                                        {"--log-limit", "", nullptr},
                                        {"--grace", "", nullptr},
                                        {"--cards", "", nullptr}};
    values[0].option =
        app.add_option("--passes", values[0].text,
                       "End the tool once this many passes are complete (adds -loop)")
            ->needs(run);
    values[1].option =
        app.add_option("--duration", values[1].text,
                       "End the tool at the first pass end after this time (90s, 30m, 8h; adds "
                       "-loop), or at this time plus --grace whatever it printed")
            ->needs(run);
    CLI::Option* log =
        app.add_option("--log", o->runOptions.log, "Save the tool's output to this file")
            ->needs(run);
    values[2].option =
        app.add_option("--log-limit", values[2].text, "Keep only the first SIZE bytes in the log")
            ->needs(log);
    values[3].option = app.add_option("--grace", values[3].text,
                                      "Time the tool's group has to end before it is killed "
                                      "(POSIX: between SIGTERM and SIGKILL; 0.5, 2s, 1m; default "
                                      "3 s)")
                           ->needs(run);
    app.add_flag("--six-patterns", o->runOptions.sixPatterns,
                 "Run the tool's six patterns only (without it, -bustest is added)")
        ->needs(run);
    app.add_flag("--extended", o->runOptions.extended,
                 "Add the tool's extended test (-extended: 10 s waits, reads twice, March C-)")
        ->needs(run);
    app.add_flag("--echo", o->echo,
                 "Copy every byte of the tool's output to standard output, in place of the live "
                 "view")
        ->needs(run);
    values[4].option = app.add_option("--cards", values[4].text,
                                      "Test these cards at once, one tool each with -deviceorder "
                                      "(1-4, 1,3); --log and --json files get the card's number")
                           ->needs(run);
    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        // CLI11 reports through exceptions: here they become a status.
        if (e.get_exit_code() == 0)
        {
            *status = app.exit(e);
            return 0;
        }
        *status = UsageError(std::string(e.what()) + " (see kv7report --help)");
        return 0;
    }
    if (!ReadCheckedValues(values, o, status))
        return 0;
    if (o->run && o->words.empty())
    {
        *status = UsageError("--run needs the tool to start: kv7report --run -- PROGRAM [ARGS]");
        return 0;
    }
    if (!o->run && o->words.empty() && StandardInputClosed())
    {
        *status = UsageError("standard input is closed: there is no log to read");
        return 0;
    }
    o->runOptions.command = o->words;
    o->runOptions.live = o->echo                      ? LIVE_ECHO
                         : StandardOutputIsTerminal() ? LIVE_TERMINAL
                                                      : LIVE_PLAIN;
    if (!o->cards.empty() && o->echo)
    {
        *status =
            UsageError("--echo would mix the cards' outputs: each card's --log keeps its own");
        return 0;
    }
    if (!o->cards.empty() && HasDeviceOrderOption(o->words))
    {
        *status = UsageError("--cards gives each tool its -deviceorder: the tool's arguments "
                             "must not have one");
        return 0;
    }
    return CheckOutputFiles(*o, status);
}

// The summary's verdict in colour: on a terminal that takes ANSI sequences, unless NO_COLOR is set
// (to anything but nothing).
bool SummaryInColour()
{
    const char* noColour = getenv("NO_COLOR");
    return (noColour == nullptr || noColour[0] == '\0') && EnableTerminalCursorMoves();
}

// After a stop, how long a pipe is read on for its end: Ctrl+C ends the writer of
// `kv7memtest -loop | kv7report` too, and what it printed last is judged with the rest.
constexpr double STOP_READ_SECONDS = 2.0;

bool StopAsked()
{
    return Interrupted() || Terminated();
}

void NoteStop(ReportContext* context)
{
    context->interrupted = Interrupted();
    context->terminated = Terminated() && !context->interrupted;
}

// After a stop: reads the pipe on to its end, for STOP_READ_SECONDS at most, or until another
// stop (then only what it holds already). Returns whether its end came.
bool ReadOnAfterStop(FILE* in, Reader* r)
{
    fprintf(stderr,
            "kv7report: %s: reading what is left of the input (%g s at most; another stop ends "
            "it now)\n",
            Interrupted() ? "Ctrl+C" : "ended by a signal", STOP_READ_SECONDS);
    const double until = MonotonicSeconds() + STOP_READ_SECONDS;
    for (;;)
    {
        const double left = until - MonotonicSeconds();
        if (left <= 0)
            return false;
        const bool now = StopsCome() > 1;
        const long got = ReadPipeWithin(in, r->block.data(), r->block.size(),
                                        now ? 0 : static_cast<int>(left * 1000) + 1);
        if (got == 0)
        {
            EndLogInput(&r->scanner, &r->analysis);
            return true;
        }
        if (got == CHILD_READ_WAIT ? now : got < 0)
            return false;
        if (got > 0)
            ReadLogBytes(&r->scanner, r->block.data(), static_cast<size_t>(got), &r->analysis);
    }
}

// A pipe, its blocks filled as fread would fill them, a stop looked at whenever it waits: a stop
// is followed by a read on for its end.
int ReadPipeInput(FILE* in, Reader* r, ReportContext* context, bool* ended)
{
    char* const block = r->block.data();
    size_t held = 0; // read into the block, not yet scanned
    for (;;)
    {
        long got = CHILD_READ_WAIT;
        if (!StopAsked())
            got = ReadPipeWithin(in, block + held, r->block.size() - held, RUN_POLL_MS);
        if (got < 0 && got != CHILD_READ_WAIT)
            return 0;
        held += got > 0 ? static_cast<size_t>(got) : 0;
        const bool stop = StopAsked();
        if (held == r->block.size() || got == 0 || stop)
        {
            ReadLogBytes(&r->scanner, block, held, &r->analysis);
            held = 0;
        }
        if (got == 0)
        {
            EndLogInput(&r->scanner, &r->analysis);
            NoteStop(context);
            *ended = true;
            return 1;
        }
        if (stop)
        {
            NoteStop(context);
            *ended = ReadOnAfterStop(in, r);
            return 1;
        }
    }
}

// Reads one input to its end, or until a stop (which *context then says): a file stops there, a
// pipe is read on for its end. *ended: whether the input was read to its end. Returns 1, or 0
// when it could not be read (errno says why).
int ReadInput(FILE* in, Reader* r, ReportContext* context, bool* ended)
{
    if (IsPipe(in))
        return ReadPipeInput(in, r, context, ended);
    for (;;)
    {
        const size_t got = fread(r->block.data(), 1, READ_BLOCK, in);
        const int why = errno;
        ReadLogBytes(&r->scanner, r->block.data(), got, &r->analysis);
        *ended = got < READ_BLOCK && feof(in);
        if (*ended)
        {
            EndLogInput(&r->scanner, &r->analysis);
            NoteStop(context);
            return 1;
        }
        if (StopAsked())
        {
            NoteStop(context);
            return 1;
        }
        if (got < READ_BLOCK)
        {
            errno = why;
            return 0;
        }
    }
}

// The named logs, all opened first, read one after the other as one output.
int ReadFiles(const std::vector<std::string>& paths, Reader* r, ReportContext* context,
              bool* allRead)
{
    std::vector<FILE*> inputs;
    int status = 0;
    for (const std::string& path : paths)
    {
        FILE* in = fopen(path.c_str(), "rb");
        if (in == nullptr)
        {
            status = UsageError(path + " cannot be read: " + strerror(errno));
            break;
        }
        inputs.push_back(in);
    }
    bool ended = true;
    for (size_t i = 0; status == 0 && ended && i < inputs.size(); ++i)
    {
        if (!ReadInput(inputs[i], r, context, &ended))
            status = UsageError(paths[i] + " cannot be read: " + strerror(errno));
    }
    *allRead = ended;
    for (FILE* in : inputs)
        fclose(in);
    return status;
}

int ReadLogs(const Options& o, Reader* r, ReportContext* context, RunEnd* end)
{
    context->sources = o.words;
    int status = 0;
    bool ended = true;
    if (o.words.empty())
    {
        if (!ReadInput(stdin, r, context, &ended))
            status = UsageError(std::string("standard input cannot be read: ") + strerror(errno));
    }
    else
    {
        status = ReadFiles(o.words, r, context, &ended);
    }
    // An input not read to its end is never judged as if it were whole.
    *end = ended ? END_UNKNOWN : END_INTERRUPTED;
    return status;
}

// The JSON or JUnit file, opened before anything runs so that a path that cannot be written is a
// usage error, and written at the end. A failed write is said on standard error and is lost
// output.
void WriteJson(FILE* out, const std::string& path, const std::string& text, ReportContext* context)
{
    const bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
    // Kept before fclose, which may overwrite the reason for a short write.
    const int why = errno;
    // fclose comes first in the condition so that the file is closed even after a short write. It
    // also flushes the buffer, so a full disk may show only here; the message then uses the errno
    // of fclose.
    if (fclose(out) == 0 && written)
        return;
    fprintf(stderr, "kv7report: %s cannot be written: %s\n", path.c_str(),
            strerror(written ? errno : why));
    context->outputLost = true;
}

// The report files, opened before anything runs so that a path that cannot be written is a
// usage error; null where none is named.
struct ReportFiles
{
    FILE* json = nullptr;
    FILE* junit = nullptr;
    FILE* html = nullptr;
};

void CloseReportFiles(const ReportFiles& files)
{
    for (FILE* file : {files.json, files.junit, files.html})
    {
        if (file != nullptr)
            fclose(file);
    }
}

// Opens the files named. Returns 1, or 0 with *status set (the files opened closed again).
int OpenReportFiles(const Options& o, ReportFiles* files, int* status)
{
    const struct
    {
        const std::string& path;
        FILE** file;
    } named[] = {{o.json, &files->json}, {o.junit, &files->junit}, {o.html, &files->html}};
    for (const auto& n : named)
    {
        if (n.path.empty() || (*n.file = fopen(n.path.c_str(), "wb")) != nullptr)
            continue;
        const int why = errno;
        CloseReportFiles(*files);
        *status = UsageError(n.path + " cannot be written: " + strerror(why));
        return 0;
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const bool outputClosed = ReserveStandardStreams();
    SetBinaryStandardStreams();
    Options o;
    int status = 0;
    if (!ParseOptions(argc, argv, &o, &status))
        return status;
    if (!o.cards.empty())
    {
        InstallInterruptHandler();
        ReportContext context;
        if (outputClosed)
            LoseStandardOutput(&context, "is closed");
        return RunCards(o.runOptions, o.cards, {o.json, o.junit, o.html, SummaryInColour()});
    }
    std::unique_ptr<Reader> r(new Reader);
    r->block.resize(READ_BLOCK);
    if (!InitLogScanner(&r->scanner))
        return UsageError("a message of the tool has a conversion this reader cannot read");
    InitAnalysis(&r->analysis);
    ReportFiles files;
    if (!OpenReportFiles(o, &files, &status))
        return status;
    InstallInterruptHandler();

    ReportContext context;
    context.colour = SummaryInColour();
    if (outputClosed)
        LoseStandardOutput(&context, "is closed");
    RunEnd end = END_UNKNOWN;
    status = o.run ? RunTool(o.runOptions, &r->scanner, &r->analysis, &context, &end)
                   : ReadLogs(o, r.get(), &context, &end);
    if (status != 0)
    {
        CloseReportFiles(files);
        return status;
    }
    if (context.terminated && !o.run)
        fprintf(stderr, "kv7report: ended by a signal: the report of what was read follows\n");
    FinishLogScan(&r->scanner, &r->analysis);
    FinishAnalysis(&r->analysis, end);
    const Diagnosis diagnosis = Diagnose(r->analysis);
    // The report starts on a line of its own after the tool's output, which may end inside one.
    if (o.run && r->analysis.input.bytes != 0)
        WriteStandardOutput("\n", 1, &context);
    if (!StandardOutputLost())
        PrintSummary(stdout, r->analysis, diagnosis, context);
    FlushStandardOutput(&context);
    const std::string report = JsonReport(r->analysis, diagnosis, context);
    if (files.json != nullptr)
        WriteJson(files.json, o.json, report, &context);
    if (files.junit != nullptr)
        WriteJson(files.junit, o.junit,
                  JunitReport({{"kv7memtest", nlohmann::json::parse(report, nullptr, false)}}),
                  &context);
    if (files.html != nullptr)
        WriteJson(files.html, o.html, HtmlReport({{0, &r->analysis, &diagnosis, &context}}),
                  &context);
    return ReportExitStatus(diagnosis.verdict, context.outputLost);
}

// kv7report: the verdict and the diagnosis from kv7memtest's console output, read from logs or
// standard input, or taken live from the tool it starts (--run).
#include "kv7report/analysis.h"
#include "kv7report/block_reader.h"
#include "kv7report/diagnosis.h"
#include "kv7report/log_scanner.h"
#include "kv7report/message_table.h"
#include "kv7report/platform.h"
#include "kv7report/report_output.h"
#include "kv7report/scan_pipeline.h"
#include "kv7report/text_decoding.h"
#include "memtest/version.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

constexpr int EXIT_USAGE = 64; // a usage error or unreadable input

struct Options
{
    std::vector<std::string> words; // the logs, or in run mode the command
    std::string json;
    bool run = false;
    uint32_t passes = 0;
    std::string log;
    uint64_t logLimit = 0;
    double grace = 3.0;
};

struct Reader
{
    LogScanner scanner;
    Analysis analysis;
    std::vector<char> block;
};

int UsageError(const std::string& message)
{
    fprintf(stderr, "kv7report: %s\n", message.c_str());
    return EXIT_USAGE;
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
    CLI::Option* run =
        app.add_flag("--run", o->run, "Start the tool, show its output live and analyse it");
    app.add_option("--passes", o->passes,
                   "End the tool once this many passes are complete (adds -loop)")
        ->check(CLI::PositiveNumber)
        ->needs(run);
    CLI::Option* log =
        app.add_option("--log", o->log, "Save the tool's output to this file")->needs(run);
    app.add_option("--log-limit", o->logLimit, "Keep only the first SIZE bytes in the log")
        ->transform(CLI::AsSizeValue(false))
        ->needs(log);
    app.add_option("--grace", o->grace,
                   "Seconds the tool has to end after SIGTERM before SIGKILL (POSIX)")
        ->check(CLI::NonNegativeNumber)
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
    if (o->run && o->words.empty())
    {
        *status = UsageError("--run needs the tool to start: kv7report --run -- PROGRAM [ARGS]");
        return 0;
    }
    return 1;
}

// Whether the tool's arguments ask for the loop (as the tool matches its options).
bool HasLoopOption(const std::vector<std::string>& command)
{
    for (size_t i = 1; i < command.size(); ++i)
    {
        const std::string& word = command[i];
        if (word.size() != 5 || (word[0] != '-' && word[0] != '/'))
            continue;
        std::string name = word.substr(1);
        for (char& c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (name == "loop")
            return true;
    }
    return false;
}

// Standard input, read here: it may be a terminal, which only Ctrl+C ends.
int ReadStandardInput(Reader* r, ReportContext* context)
{
    TextDecoder decoder; // a log saved as UTF-16 (text_decoding.h)
    std::vector<char> decoded;
    for (;;)
    {
        const size_t got = fread(r->block.data(), 1, READ_BLOCK, stdin);
        size_t length = 0;
        const char* text = DecodeText(&decoder, r->block.data(), got, &decoded, &length);
        ScanLogBytes(&r->scanner, text, length, &r->analysis);
        if (Interrupted())
        {
            context->interrupted = true;
            return 1;
        }
        if (got < READ_BLOCK)
        {
            length = FinishTextDecoder(&decoder, &decoded);
            ScanLogBytes(&r->scanner, decoded.data(), length, &r->analysis);
            r->analysis.input.byteOrderMark = HadMark(decoder);
            return ferror(stdin) ? 0 : 1;
        }
    }
}

// The named logs, one after the other as one output, read ahead on a thread.
int ReadFiles(const std::vector<std::string>& paths, Reader* r, ReportContext* context)
{
    BlockReader reader;
    for (const std::string& path : paths)
    {
        FILE* in = fopen(path.c_str(), "rb");
        if (in == nullptr)
        {
            const int why = errno;
            FinishBlockReader(&reader);
            return UsageError(path + " cannot be read: " + strerror(why));
        }
        reader.inputs.push_back(in);
    }
    // Read ahead on one thread, scanned on others, analysed on one more (scan_pipeline.h).
    StartBlockReader(&reader);
    std::unique_ptr<ScanPipeline> pipeline(new ScanPipeline);
    StartScanPipeline(pipeline.get(), r->scanner, &r->analysis, &reader);
    context->interrupted = RunScanPipeline(pipeline.get(), Interrupted) || Interrupted();
    FinishBlockReader(&reader);
    r->analysis.input.byteOrderMark = reader.byteOrderMark;
    if (reader.failedInput >= 0)
        return UsageError(paths[reader.failedInput] +
                          " cannot be read: " + strerror(reader.failedErrno));
    return 0;
}

int ReadLogs(const Options& o, Reader* r, ReportContext* context, RunEnd* end)
{
    context->sources = o.words;
    int status = 0;
    if (o.words.empty())
    {
        if (!ReadStandardInput(r, context))
            status = UsageError(std::string("standard input cannot be read: ") + strerror(errno));
    }
    else
    {
        status = ReadFiles(o.words, r, context);
    }
    *end = context->interrupted ? END_INTERRUPTED : END_UNKNOWN;
    return status;
}

// The passes the loop lines show so far, the last one counted as soon as its number is there.
uint32_t PassesSeen(Reader* r)
{
    MessageMatch match;
    const int message = PeekUnendedLine(&r->scanner, &match);
    if (message >= 0 && TOOL_MESSAGES[message].kind == MESSAGE_LOOP_LINE)
        return static_cast<uint32_t>(match.values[0]);
    return r->analysis.lastLoopNumber;
}

// Writes what the tool printed to the log, up to the limit.
void KeepInLog(FILE* log, const Options& o, const char* data, size_t length, ReportContext* context)
{
    if (log == nullptr)
        return;
    size_t keep = length;
    if (o.logLimit != 0 && context->logBytes + keep > o.logLimit)
        keep = static_cast<size_t>(o.logLimit - context->logBytes);
    context->logBytes += fwrite(data, 1, keep, log);
}

int RunTool(const Options& o, Reader* r, ReportContext* context, RunEnd* end)
{
    context->runMode = true;
    context->command = o.words;
    if (o.passes != 0 && !HasLoopOption(context->command))
        context->command.push_back("-loop");
    context->passesAsked = o.passes;
    context->logFile = o.log;
    context->logLimit = o.logLimit;
    FILE* log = nullptr;
    if (!o.log.empty() && (log = fopen(o.log.c_str(), "wb")) == nullptr)
        return UsageError(o.log + " cannot be written: " + strerror(errno));
    ChildProcess child;
    std::string error;
    if (!StartChild(context->command, &child, &error))
    {
        if (log != nullptr)
            fclose(log);
        return UsageError(context->command[0] + " cannot be started: " + error);
    }
    bool ended = false;
    for (;;)
    {
        const long got = ReadChild(&child, r->block.data(), READ_BLOCK);
        if (got > 0)
        {
            // The tool's output as it comes, unchanged.
            fwrite(r->block.data(), 1, static_cast<size_t>(got), stdout);
            fflush(stdout);
            KeepInLog(log, o, r->block.data(), static_cast<size_t>(got), context);
            ScanLogBytes(&r->scanner, r->block.data(), static_cast<size_t>(got), &r->analysis);
        }
        if (!ended && o.passes != 0 && PassesSeen(r) >= o.passes)
        {
            context->endedAfterPasses = true;
            EndChild(&child, o.grace);
            ended = true;
        }
        if (!ended && Interrupted())
        {
            context->interrupted = true;
            EndChild(&child, o.grace);
            ended = true;
        }
        if (got == 0 || (got < 0 && !Interrupted()))
            break;
    }
    WaitChild(&child);
    if (log != nullptr)
        fclose(log);
    context->toolExited = child.exited && !ended;
    context->toolStatus = child.status;
    context->toolSignal = child.signal;
    *end = context->toolExited && child.status == 0 ? END_FINISHED
           : context->endedAfterPasses              ? END_AFTER_PASSES
                                                    : END_CUT;
    return 0;
}

int WriteJson(const std::string& path, const std::string& text)
{
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr)
        return UsageError(path + " cannot be written: " + strerror(errno));
    const bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
    if (fclose(out) != 0 || !written)
        return UsageError(path + " cannot be written: " + strerror(errno));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    SetBinaryStandardStreams();
    Options o;
    int status = 0;
    if (!ParseOptions(argc, argv, &o, &status))
        return status;
    std::unique_ptr<Reader> r(new Reader);
    r->block.resize(READ_BLOCK);
    if (!InitLogScanner(&r->scanner))
        return UsageError("a message of the tool has a conversion this reader cannot read");
    InitAnalysis(&r->analysis);
    InstallInterruptHandler();

    ReportContext context;
    RunEnd end = END_UNKNOWN;
    status = o.run ? RunTool(o, r.get(), &context, &end) : ReadLogs(o, r.get(), &context, &end);
    if (status != 0)
        return status;
    FinishLogScan(&r->scanner, &r->analysis);
    FinishAnalysis(&r->analysis, end);
    const Diagnosis diagnosis = Diagnose(r->analysis);
    // The report starts on a line of its own after the tool's output, which may end inside one.
    if (o.run && r->analysis.input.bytes != 0)
        fputc('\n', stdout);
    PrintSummary(stdout, r->analysis, diagnosis, context);
    fflush(stdout);
    if (!o.json.empty())
    {
        status = WriteJson(o.json, JsonReport(r->analysis, diagnosis, context));
        if (status != 0)
            return status;
    }
    return VerdictExitStatus(diagnosis.verdict);
}

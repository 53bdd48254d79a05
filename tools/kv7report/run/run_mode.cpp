#include "kv7report/run/run_mode.h"

#include "kv7report/read/clean_run.h"
#include "kv7report/read/message_table.h"
#include "kv7report/run/platform.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace
{

std::atomic<bool> standardOutputLost(false); // read by the runs of --cards too

// Why kv7report ends the tool's group, in the order they are looked at.
enum Ending
{
    ENDING_NONE,
    ENDING_PASSES,        // --passes reached
    ENDING_DURATION,      // --duration over at a pass's end
    ENDING_TIME_UP,       // --duration and --grace over without a pass end, whatever it printed
    ENDING_INTERRUPT,     // Ctrl+C
    ENDING_TERMINATE,     // SIGTERM or SIGHUP to kv7report
    ENDING_OUTPUT_LOST,   // kv7report's own standard output
    ENDING_OUTPUT_CLOSED, // the tool closed its output and went on running
    ENDING_LEFTOVERS,     // the tool ended, processes it started did not
};

// The tool's pipe is read on a thread of its own into a few buffers of a whole pipe's worth,
// while the run's thread scans the one read before: the scan does not wait for the reads, and
// each read takes what the tool wrote meanwhile, so the two do not run in lockstep.
constexpr int PIPE_BUFFERS = 4;

struct PipeReader
{
    ChildProcess* child = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<char> buffers[PIPE_BUFFERS];
    size_t lengths[PIPE_BUFFERS] = {};
    int oldest = 0;     // the first full buffer
    int full = 0;       // buffers read and not yet scanned, from oldest on
    bool ended = false; // the output's end, or a pipe that failed
    bool stop = false;  // the run is over
    std::thread thread;
};

struct RunState
{
    ChildProcess child;
    LiveView view;
    FILE* log = nullptr;
    bool logLost = false;
    bool logCut = false;       // output past --log-limit was left out
    char logLastByte = '\n';   // the last byte kept in the log
    double started = 0;
    double lastOutputAt = 0; // when the tool last printed
    uint32_t passesSeen = 0;
    double lastPassEnd = 0;
    bool outputEnded = false;
    double outputEndedAt = 0;
    Ending ending = ENDING_NONE;
    double endAskedAt = 0;
    bool forced = false;
    double forcedAt = 0;
};

// Whether the tool's arguments hold this option (as the tool matches its options: "-" or "/",
// any letter case).
bool HasOption(const std::vector<std::string>& command, const std::string& option)
{
    for (size_t i = 1; i < command.size(); ++i)
    {
        const std::string& word = command[i];
        if (word.size() != option.size() + 1 || (word[0] != '-' && word[0] != '/'))
            continue;
        std::string name = word.substr(1);
        for (char& c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (name == option)
            return true;
    }
    return false;
}

// The passes the loop lines show so far, the last one counted as soon as its number is there.
uint32_t PassesSeen(LogScanner* scanner, const Analysis& analysis)
{
    MessageMatch match;
    const int message = PeekUnendedLine(scanner, &match);
    if (message >= 0 && TOOL_MESSAGES[message].kind == MESSAGE_LOOP_LINE)
        return static_cast<uint32_t>(match.values[0]);
    return analysis.lastLoopNumber;
}

// Writes what the tool printed to the log, up to the limit; a failed write is said once, and
// the log ends there.
void KeepInLog(RunState* s, const RunOptions& o, const char* data, size_t length,
               ReportContext* context)
{
    if (s->log == nullptr || s->logLost)
        return;
    size_t keep = length;
    if (o.logLimit != 0 && context->logBytes + keep > o.logLimit)
        keep = static_cast<size_t>(o.logLimit - context->logBytes);
    s->logCut |= keep < length;
    const size_t written = fwrite(data, 1, keep, s->log);
    context->logBytes += written;
    if (written != 0)
        s->logLastByte = data[written - 1];
    if (written == keep)
        return;
    fprintf(stderr, "kv7report: %s cannot be written: %s; the log ends after %llu bytes\n",
            o.log.c_str(), strerror(errno), static_cast<unsigned long long>(context->logBytes));
    s->logLost = true;
    context->outputLost = true;
}

// A log cut at the limit says so in a last line of its own, so that read again it is never taken
// for the whole output (the limit may fall just after a line end a clean run ends with).
void MarkLogCut(RunState* s, const RunOptions& o, ReportContext* context)
{
    if (!s->logCut || s->logLost)
        return;
    const std::string line =
        std::string(s->logLastByte == '\n' ? "" : "\n") + LOG_CUT_LINE + "\n";
    if (fwrite(line.data(), 1, line.size(), s->log) == line.size())
        return;
    fprintf(stderr, "kv7report: %s cannot be written: %s\n", o.log.c_str(), strerror(errno));
    s->logLost = true;
    context->outputLost = true;
}

void CloseLog(RunState* s, const RunOptions& o, ReportContext* context)
{
    if (s->log == nullptr)
        return;
    MarkLogCut(s, o, context);
    const bool flushed = fflush(s->log) == 0;
    const int why = errno;
    const bool closed = fclose(s->log) == 0;
    s->log = nullptr;
    if ((flushed && closed) || s->logLost)
        return;
    fprintf(stderr, "kv7report: %s cannot be written: %s\n", o.log.c_str(),
            strerror(flushed ? errno : why));
    context->outputLost = true;
}

void TakeOutput(RunState* s, const RunOptions& o, const char* data, size_t length,
                LogScanner* scanner, Analysis* analysis, ReportContext* context)
{
    // The tool's output as it comes, unchanged, or the live view of it.
    if (o.live == LIVE_ECHO)
        WriteStandardOutput(data, length, context);
    KeepInLog(s, o, data, length, context);
    // Scanned in blocks that stay in the cache, the live view looked at after each as before.
    for (size_t at = 0; at < length; at += READ_BLOCK)
    {
        const size_t part = length - at < READ_BLOCK ? length - at : READ_BLOCK;
        // Once the tool is being ended, what it still prints is analysed but not shown or timed.
        if (s->ending != ENDING_NONE)
            ReadLogBytes(scanner, data + at, part, analysis);
        else
        {
            ReadLogBytes(scanner, data + at, part, LiveOutput(&s->view));
            PeekLiveView(&s->view, scanner);
        }
    }
}

void ReadPipe(PipeReader* r)
{
    for (;;)
    {
        int slot = 0;
        {
            std::unique_lock<std::mutex> held(r->lock);
            r->changed.wait(held, [r] { return r->stop || r->full < PIPE_BUFFERS; });
            if (r->stop)
                return;
            slot = (r->oldest + r->full) % PIPE_BUFFERS;
        }
        std::vector<char>& buffer = r->buffers[slot];
        const long got = ReadChild(r->child, buffer.data(), buffer.size(), RUN_POLL_MS);
        if (got == CHILD_READ_WAIT)
            continue;
        {
            std::lock_guard<std::mutex> held(r->lock);
            if (got > 0)
            {
                r->lengths[slot] = static_cast<size_t>(got);
                ++r->full;
            }
            else
                r->ended = true;
        }
        r->changed.notify_all();
        if (got <= 0)
            return;
    }
}

void StartPipeReader(PipeReader* r, ChildProcess* child)
{
    r->child = child;
    for (std::vector<char>& buffer : r->buffers)
        buffer.resize(CHILD_OUTPUT_SIZE);
    r->thread = std::thread(ReadPipe, r);
}

void StopPipeReader(PipeReader* r)
{
    {
        std::lock_guard<std::mutex> held(r->lock);
        r->stop = true;
    }
    r->changed.notify_all();
    r->thread.join();
}

// The oldest buffer read, waiting up to RUN_POLL_MS for one; or null, with *ended set once the
// output has ended and every buffer has been taken.
const std::vector<char>* NextRead(PipeReader* r, size_t* length, bool* ended)
{
    std::unique_lock<std::mutex> held(r->lock);
    r->changed.wait_for(held, std::chrono::milliseconds(RUN_POLL_MS),
                        [r] { return r->full > 0 || r->ended; });
    *ended = r->full == 0 && r->ended;
    if (r->full == 0)
        return nullptr;
    *length = r->lengths[r->oldest];
    return &r->buffers[r->oldest];
}

// The oldest buffer has been scanned: it may be read into again.
void DoneWithRead(PipeReader* r)
{
    {
        std::lock_guard<std::mutex> held(r->lock);
        r->oldest = (r->oldest + 1) % PIPE_BUFFERS;
        --r->full;
    }
    r->changed.notify_all();
}

void NotePassEnd(RunState* s, double now, ReportContext* context)
{
    if (context->passSeconds.size() < MAX_PASS_TIMES)
        context->passSeconds.push_back(now - s->lastPassEnd);
    s->lastPassEnd = now;
}

// Why the run should end now, if it should.
Ending WhyEnd(RunState* s, const RunOptions& o, double now, uint32_t passes, ReportContext* context)
{
    const bool passEnded = passes > s->passesSeen;
    s->passesSeen = passes;
    if (passEnded)
        NotePassEnd(s, now, context);
    if (o.passes != 0 && passes >= o.passes)
        return ENDING_PASSES;
    if (o.durationSeconds != 0 && passEnded && now - s->started >= o.durationSeconds)
        return ENDING_DURATION;
    // The time asked bounds the run: a tool that hangs, or prints nothing, is not waited for.
    if (o.durationSeconds != 0 && now - s->started >= o.durationSeconds + o.grace)
        return ENDING_TIME_UP;
    if (Interrupted())
        return ENDING_INTERRUPT;
    if (Terminated())
        return ENDING_TERMINATE;
    if (StandardOutputLost())
        return ENDING_OUTPUT_LOST;
    if (s->outputEnded && !ChildEnded(&s->child) && now - s->outputEndedAt >= o.grace)
        return ENDING_OUTPUT_CLOSED;
    if (ChildEnded(&s->child) && !ChildGroupGone(&s->child))
        return ENDING_LEFTOVERS;
    return ENDING_NONE;
}

void SayEnding(const RunState& s, const RunOptions& o, double now)
{
    const Ending ending = s.ending;
    const char* const program = o.command[0].c_str();
    if (ending == ENDING_TIME_UP)
        fprintf(stderr,
                "kv7report: %s reached no pass end in the time asked and its grace (it printed "
                "nothing for %.1f s): ended\n",
                program, now - s.lastOutputAt);
    else if (ending == ENDING_TERMINATE)
        fprintf(stderr, "kv7report: ended by a signal: %s ended, the report follows\n", program);
    else if (ending == ENDING_OUTPUT_CLOSED)
        fprintf(stderr, "kv7report: %s closed its output but went on running: ended\n", program);
    else if (ending == ENDING_LEFTOVERS)
        fprintf(stderr, "kv7report: %s ended, but processes it started went on: ended\n", program);
}

// One look at the group: asks it to end when there is a reason, forces it after the grace
// time. Returns whether the run is over: the output ended and the whole group gone (or the
// group would not go even after SIGKILL).
bool RunOver(RunState* s, const RunOptions& o, uint32_t passes, ReportContext* context)
{
    const double now = MonotonicSeconds();
    if (s->ending == ENDING_NONE)
    {
        s->ending = WhyEnd(s, o, now, passes, context);
        if (s->ending != ENDING_NONE)
        {
            SayEnding(*s, o, now);
            SignalChildGroup(&s->child, false);
            s->endAskedAt = now;
        }
    }
    if (s->ending != ENDING_NONE && !s->forced && now - s->endAskedAt >= o.grace)
    {
        SignalChildGroup(&s->child, true);
        s->forced = true;
        s->forcedAt = now;
    }
    if (s->outputEnded && ChildGroupGone(&s->child))
        return true;
    if (s->forced && now - s->forcedAt >= RUN_KILL_WAIT_SECONDS)
    {
        fprintf(stderr, "kv7report: processes of %s did not end after SIGKILL\n",
                o.command[0].c_str());
        return true;
    }
    return false;
}

void FillContext(const RunState& s, ReportContext* context, RunEnd* end)
{
    const bool endedByReader = s.ending != ENDING_NONE && s.ending != ENDING_LEFTOVERS;
    context->endedAfterPasses = s.ending == ENDING_PASSES;
    context->endedAfterDuration = s.ending == ENDING_DURATION || s.ending == ENDING_TIME_UP;
    context->endedAtTimeLimit = s.ending == ENDING_TIME_UP;
    context->silentSeconds = s.endAskedAt - s.lastOutputAt;
    context->interrupted = s.ending == ENDING_INTERRUPT;
    context->terminated = s.ending == ENDING_TERMINATE;
    context->endedOnLostOutput = s.ending == ENDING_OUTPUT_LOST;
    context->toolExited = s.child.ended && s.child.exited && !endedByReader;
    context->toolStatus = s.child.status;
    context->toolSignal = s.child.signal;
    // Ended by kv7report as asked (--passes, --duration, the time limit): the passes shown stand.
    const bool atPassEnd =
        s.ending == ENDING_PASSES || s.ending == ENDING_DURATION || s.ending == ENDING_TIME_UP;
    // Ended at a stop, its output read to its end: the passes shown whole stand, as they do
    // when the same stop ends `kv7memtest -loop | kv7report`.
    const bool stopped =
        (s.ending == ENDING_INTERRUPT || s.ending == ENDING_TERMINATE) && s.outputEnded;
    *end = context->toolExited && s.child.status == 0 ? END_FINISHED
           : atPassEnd                                ? END_AFTER_PASSES
           : stopped                                  ? END_STOPPED
                                                      : END_CUT;
}

} // namespace

bool HasDeviceOrderOption(const std::vector<std::string>& command)
{
    return HasOption(command, "deviceorder");
}

bool StandardOutputLost()
{
    return standardOutputLost;
}

void LoseStandardOutput(ReportContext* context, const char* why)
{
    if (!standardOutputLost)
        fprintf(stderr, "kv7report: standard output %s: the report goes to --json alone\n", why);
    standardOutputLost = true;
    context->outputLost = true;
}

bool WriteStandardOutput(const char* data, size_t length, ReportContext* context)
{
    if (standardOutputLost)
        return false;
    if (fwrite(data, 1, length, stdout) == length && fflush(stdout) == 0)
        return true;
    const std::string why = std::string("cannot be written (") + strerror(errno) + ")";
    LoseStandardOutput(context, why.c_str());
    return false;
}

bool FlushStandardOutput(ReportContext* context)
{
    if (standardOutputLost)
        return false;
    if (fflush(stdout) == 0 && !ferror(stdout))
        return true;
    const std::string why = std::string("cannot be written (") + strerror(errno) + ")";
    LoseStandardOutput(context, why.c_str());
    return false;
}

int RunTool(const RunOptions& o, LogScanner* scanner, Analysis* analysis, ReportContext* context,
            RunEnd* end)
{
    context->runMode = true;
    context->command = o.command;
    if ((o.passes != 0 || o.durationSeconds != 0) && !HasOption(context->command, "loop"))
        context->command.push_back("-loop");
    // The bus test's patterns write every pair of data lines both ways: the six alone miss
    // bridges such as bits B and B + 32.
    if (!o.sixPatterns && !HasOption(context->command, "bustest"))
        context->command.push_back("-bustest");
    // The extended test's waits add 20 s to a pass: only when asked.
    if (o.extended && !HasOption(context->command, "extended"))
        context->command.push_back("-extended");
    context->card = o.card;
    if (o.card != 0)
        context->command.insert(context->command.end(), {"-deviceorder", std::to_string(o.card)});
    context->passesAsked = o.passes;
    context->durationAsked = o.durationSeconds;
    context->graceAsked = o.grace;
    context->logFile = o.log;
    context->logLimit = o.logLimit;
    std::unique_ptr<RunState> s(new RunState);
    if (!o.log.empty() && (s->log = fopen(o.log.c_str(), "wb")) == nullptr)
    {
        fprintf(stderr, "kv7report: %s cannot be written: %s\n", o.log.c_str(), strerror(errno));
        return 64;
    }
    std::string error;
    if (!StartChild(context->command, &s->child, &error))
    {
        if (s->log != nullptr)
            fclose(s->log);
        fprintf(stderr, "kv7report: %s cannot be started: %s\n", context->command[0].c_str(),
                error.c_str());
        return 64;
    }
    context->host = HostName();
    context->startedAt = static_cast<int64_t>(time(nullptr));
    s->started = MonotonicSeconds();
    s->lastPassEnd = s->started;
    s->lastOutputAt = s->started;
    LiveAsked asked;
    asked.passes = o.passes;
    asked.seconds = o.durationSeconds;
    asked.patternsPerPass =
        HasOption(context->command, "bustest") ? ALL_TEST_PATTERN_COUNT : TEST_PATTERN_COUNT;
    StartLiveView(&s->view, o.live, analysis, context,
                  o.card != 0 ? "card " + std::to_string(o.card) + ": " : std::string(), asked,
                  s->started);
    s->view.screen = o.screen;
    std::unique_ptr<PipeReader> reader(new PipeReader);
    StartPipeReader(reader.get(), &s->child);
    for (;;)
    {
        if (!s->outputEnded)
        {
            size_t length = 0;
            bool ended = false;
            const std::vector<char>* read = NextRead(reader.get(), &length, &ended);
            if (read != nullptr)
            {
                TakeOutput(s.get(), o, read->data(), length, scanner, analysis, context);
                DoneWithRead(reader.get());
                s->lastOutputAt = MonotonicSeconds();
            }
            else if (ended)
            {
                s->outputEnded = true;
                s->outputEndedAt = MonotonicSeconds();
            }
        }
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (RunOver(s.get(), o, PassesSeen(scanner, *analysis), context))
            break;
        TickLiveView(&s->view, MonotonicSeconds());
    }
    StopPipeReader(reader.get());
    EndLogInput(scanner, analysis);
    FinishLiveView(&s->view);
    CloseChild(&s->child);
    CloseLog(s.get(), o, context);
    FillContext(*s, context, end);
    const double ended = MonotonicSeconds();
    context->endedAt = static_cast<int64_t>(time(nullptr));
    context->seconds = ended - s->started;
    analysis->asked = {o.passes, o.durationSeconds,
                       o.durationSeconds != 0 && context->seconds >= o.durationSeconds};
    // A pass the tool finished by ending by itself; a loop shows each of its passes by its line.
    if (*end == END_FINISHED && analysis->testStarted && analysis->loopLines == 0)
        NotePassEnd(s.get(), ended, context);
    return 0;
}

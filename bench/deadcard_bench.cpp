// A dead card's report at the speed of the output (`make bench-deadcard`, bench/deadcard.sh).
//
// One pass of the built tool on a simulated card with a dead data line prints 805,306,377
// lines (54 GB), all but a few of them mismatches. Each round times, as child processes on the same
// card:
// - the tool with its output into the null device;
// - its floor: the same number of bytes, already formatted (the first 16 MiB of the tool's own
//   mismatch lines, over and over), copied through a buffer of the console buffer's size and
//   written to the null device, plus a healthy pass of the tool (the card's traffic);
// - `kv7report --run --six-patterns -- kv7memtest`, its output into the null device (run mode
//   adds the bus test's two patterns unless told not to: the tool then prints the same lines as
//   when it runs alone);
// - the tool into a pipe of 1 MiB that this program reads in blocks of 1 MiB, counting lines,
//   and the same through a stream socket pair of 1 MiB buffers (as run mode reads it);
// - and when a command is given (--shipped), the shipped program the same way;
// - a card with a short between neighbouring data lines (both units of every group of patterns
//   5 and 6 wrong, under two messages) into the null device, against its floor measured as the
//   dead line's.
// A part of a pass (--share BYTES) ends each piped run after that many bytes, for a program too
// slow for a whole pass. After the rounds, each pattern's seconds and bytes in one pass of the
// dead line, the short and every fault class of the report's table (kv7report/judge/fault_classes.h),
// the tool into a socket pair read here, so that a pattern of some fault that left the fast path
// shows. The last lines are the ratios of the medians:
//
//   dead-card/floor ratio: R     (goal <= 2)
//   short/floor ratio: R         (goal <= 2)
//   run-mode/tool ratio: R       (goal <= 1.3)
//   run-mode/socket ratio: R     (run mode against the tool into a socket pair read here)
//   socket/tool ratio: R         (what the channel alone costs: the tool into it against
//                                 /dev/null)
//   pipe/tool ratio: R           (the same through a pipe)
//   shipped/linux dead-card ratio: R   (lines per second into a pipe; goal >= 0.5)
//
// The channel's ratios tell the reader's part of run mode from the system's: run mode reads the
// tool through a stream socket on POSIX (a pipe's writer and reader copy under one lock, a
// socket's at once), and can be no faster than the tool into a socket that is only read.
//
// Before them, one line's formatting alone (pattern 2's message, three numbers that change every
// line) by the tool's split form, by {fmt} where its headers are installed, and by snprintf; and
// each pattern's check (the bus test's too) of one dead chunk and of one shorted chunk (its lines
// formatted into the console buffer and written to the null device), in nanoseconds per line.
//
// Usage: kv7memtest_deadcard_bench [ROUNDS] [--share BYTES] [--shipped PROGRAM [ARGS...]]
#include "bench.h"
#include "kv7report/judge/fault_classes.h"
#include "memtest/console_messages.h"
#include "memtest/driver/console_output.h"
#include "memtest/driver/fast_format.h"
#include "memtest/memory_test/test_patterns.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if __has_include(<fmt/compile.h>)
#define FMT_HEADER_ONLY
#include <fmt/compile.h>
#define HAVE_FMT 1
#endif

namespace
{

const char DEAD_CARD[] = "clock=virtual;dataline=3:0";
// A short between neighbouring data lines: every unit of patterns 5 and 6 reads wrong, its two
// halves under two messages.
const char SHORT_CARD[] = "clock=virtual;short=58:59";
// The stand-in library under Wine has the system's clock only; the clock changes no line.
const char SHIPPED_DEAD_CARD[] = "dataline=3:0";
const char HEALTHY_CARD[] = "clock=virtual";
const size_t SAMPLE_SIZE = size_t(16) << 20;
const size_t READ_BLOCK = size_t(1) << 20;

// Starts program with KV7SIM=card, its standard output on output. Returns the process, or -1.
pid_t Start(const std::vector<std::string>& program, const char* card, int output)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    setenv("KV7SIM", card, 1);
    dup2(output, STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : program)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

int Wait(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Seconds of a run of program into the null device.
double TimeIntoNull(const std::vector<std::string>& program, const char* card)
{
    const int null = open("/dev/null", O_WRONLY);
    const double start = Seconds();
    const pid_t child = Start(program, card, null);
    close(null);
    const int status = Wait(child);
    const double seconds = Seconds() - start;
    if (status != 0 && status != 1) // kv7report ends with 1 (FAIL) for a dead card
        fprintf(stderr, "%s ended with status %d\n", program[0].c_str(), status);
    return seconds;
}

// Where a pattern's title came in a piped run: the pattern's share runs to the next title.
struct PatternMark
{
    int pattern;
    double seconds; // since the run's start
    uint64_t byte;
};

struct PipedRun
{
    double seconds;
    uint64_t bytes;
    uint64_t lines;
    std::vector<PatternMark> marks;
};

const char TITLE_START[] = "\nPattern ";
const size_t TITLE_ROOM = sizeof TITLE_START; // the start and the pattern's digit

// Marks the titles that begin in text[0, starts) (whose first byte is the run's byte `at`), read
// `seconds` after the start.
void MarkTitles(const char* text, size_t starts, size_t size, uint64_t at, double seconds,
                std::vector<PatternMark>* marks)
{
    for (const char* p = text; p < text + starts;)
    {
        const void* found = memmem(p, size_t(text + size - p), TITLE_START, TITLE_ROOM - 1);
        if (found == nullptr)
            return;
        p = static_cast<const char*>(found);
        if (p >= text + starts || p + TITLE_ROOM > text + size)
            return;
        marks->push_back({p[TITLE_ROOM - 1] - '0', seconds, at + uint64_t(p - text)});
        ++p;
    }
}

enum Channel
{
    CHANNEL_PIPE,   // as kv7report's run mode makes it on Windows
    CHANNEL_SOCKET, // and on POSIX
};

// A run of program into a pipe or a stream socket read here, up to share bytes (0: to its end).
// Keeps the first SAMPLE_SIZE bytes from the first mismatch on in *sample when sample is not
// null.
PipedRun TimeIntoChannel(const std::vector<std::string>& program, const char* card, uint64_t share,
                         std::string* sample, Channel channel = CHANNEL_PIPE)
{
    int ends[2];
    const int size = static_cast<int>(CONSOLE_BUFFER_SIZE);
    if (channel == CHANNEL_SOCKET)
    {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
            return {0, 0, 0, {}};
        setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    else if (pipe(ends) != 0)
        return {0, 0, 0, {}};
    // The pipe as kv7report's run mode makes it on Windows (and as the Linux build makes its own
    // output pipe): a program that cannot resize the pipe it is given, as the shipped build under
    // Wine cannot, would otherwise be measured on 64 KiB.
    if (channel == CHANNEL_PIPE)
        fcntl(ends[0], F_SETPIPE_SZ, size);
    std::vector<char> block(READ_BLOCK);
    PipedRun run = {0, 0, 0, {}};
    std::string edge; // the last bytes read, for a title cut between two reads
    const double start = Seconds();
    const pid_t child = Start(program, card, ends[1]);
    close(ends[1]);
    for (;;)
    {
        const ssize_t got = read(ends[0], block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // The titles: those that begin in the bytes kept from the reads before, then this read's
        // but for its last bytes, which are kept for the next (a read may be shorter than them).
        const double now = Seconds() - start;
        const size_t room = TITLE_ROOM - 1;
        const uint64_t edgeAt = run.bytes - edge.size();
        edge.append(block.data(), std::min(size_t(got), room));
        const size_t ready = edge.size() > room ? edge.size() - room : 0;
        MarkTitles(edge.data(), ready, edge.size(), edgeAt, now, &run.marks);
        if (size_t(got) > room)
        {
            MarkTitles(block.data(), size_t(got) - room, size_t(got), run.bytes, now, &run.marks);
            edge.assign(block.data() + (size_t(got) - room), room);
        }
        else
            edge.erase(0, ready);
        run.bytes += uint64_t(got);
        run.lines += uint64_t(std::count(block.data(), block.data() + got, '\n'));
        if (sample != nullptr && sample->size() < SAMPLE_SIZE)
        {
            sample->append(block.data(), size_t(got));
            const size_t first = sample->find("\nError: Error at");
            sample->erase(0, first == std::string::npos ? sample->size() - 16 : first);
        }
        if (share != 0 && run.bytes >= share)
        {
            kill(child, SIGKILL);
            break;
        }
    }
    run.seconds = Seconds() - start;
    close(ends[0]);
    Wait(child);
    return run;
}

// The floor's writes: bytes from sample, over and over, through a buffer of the console
// buffer's size into the null device.
double TimeFloorWrites(const std::string& sample, uint64_t bytes)
{
    const int null = open("/dev/null", O_WRONLY);
    std::vector<char> buffer(CONSOLE_BUFFER_SIZE);
    size_t from = 0;
    const double start = Seconds();
    for (uint64_t left = bytes; left != 0;)
    {
        const size_t size = size_t(std::min<uint64_t>(left, buffer.size()));
        for (size_t filled = 0; filled < size;)
        {
            const size_t piece = std::min(size - filled, sample.size() - from);
            memcpy(buffer.data() + filled, sample.data() + from, piece);
            filled += piece;
            from = (from + piece) % sample.size();
        }
        if (write(null, buffer.data(), size) != ssize_t(size))
            break;
        left -= size;
    }
    const double seconds = Seconds() - start;
    close(null);
    return seconds;
}

const int FORMAT_LINES = 20000000;
char formatBuffer[CONSOLE_BUFFER_SIZE + 4096];

// Nanoseconds per line of write(line, address, value, expected, out) -> end, into a buffer of
// the console buffer's size, over and over.
template <typename Write> double FormatNanoseconds(Write write)
{
    char* out = formatBuffer;
    uint64_t bytes = 0;
    const double start = Seconds();
    for (int i = 0; i < FORMAT_LINES; ++i)
    {
        const uint32_t number = 0x1000000 + uint32_t(i);
        out = write(0x80000000u + 4u * uint32_t(i), number & ~8u, number, out);
        if (out >= formatBuffer + CONSOLE_BUFFER_SIZE)
        {
            bytes += uint64_t(out - formatBuffer);
            out = formatBuffer;
        }
    }
    const double seconds = Seconds() - start;
    benchSink += bytes + uint64_t(out - formatBuffer);
    return seconds * 1e9 / FORMAT_LINES;
}

void RunFormatBenchmark()
{
    SplitFormat split;
    SplitMessageFormat(MSG_MISMATCH_NUMBER, "\n", &split);
    const double fast = FormatNanoseconds(
        [&](uint32_t a, uint32_t v, uint32_t e, char* out)
        {
            const uint64_t numbers[3] = {a, v, e};
            return FormatSplitMessage(split, numbers, out);
        });
    const double printed =
        FormatNanoseconds([](uint32_t a, uint32_t v, uint32_t e, char* out)
                          { return out + snprintf(out, 128, MSG_MISMATCH_NUMBER, a, v, e); });
    printf("One mismatch line of pattern 2, ns: split form %.1f", fast);
#ifdef HAVE_FMT
    // The same text in {fmt}'s syntax, its format compiled.
    const double withFmt = FormatNanoseconds(
        [](uint32_t a, uint32_t v, uint32_t e, char* out)
        {
            return fmt::format_to(
                out, FMT_COMPILE("\nError: Error at address {:X}h, value {:X}h!={:X}h."), a, v, e);
        });
    printf(", {fmt} (compiled format) %.1f", withFmt);
#endif
    printf(", snprintf %.1f\n\n", printed);
}

const uint32_t DEAD_CHUNK = 0x800000;
const int DEAD_CHUNK_ROUNDS = 20;

// Data bit 3 of every 8-byte unit stuck at 0.
void KillDataLine(uint8_t* chunk, uint32_t size)
{
    for (uint32_t p = 0; p < size; p += 8)
        chunk[p] &= ~8u;
}

// Data bits 58 and 59 of every 8-byte unit shorted: both read the AND of the two.
void ShortDataLines(uint8_t* chunk, uint32_t size)
{
    for (uint32_t p = 7; p < size; p += 8)
        chunk[p] = (chunk[p] & ~0x0Cu) | (chunk[p] & (chunk[p] << 1) & 0x08 ? 0x0C : 0);
}

// Nanoseconds per line of each pattern's check (the bus test's too) of a chunk read back with
// the fault `spoil` makes, the chunk checked over and over (fastest of the rounds).
void RunFaultyChunkBenchmark(const char* name, void (*spoil)(uint8_t*, uint32_t))
{
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    BufferConsoleOutput("\n");
    std::vector<uint8_t> chunk(DEAD_CHUNK);
    double nanoseconds[ALL_TEST_PATTERN_COUNT];
    for (int i = 0; i < ALL_TEST_PATTERN_COUNT; ++i)
    {
        const TestPattern& pattern = TEST_PATTERNS[i];
        uint64_t errors = 0;
        PatternRun run = {&pattern, 0, 0, &errors};
        FillBuffer(pattern, chunk.data(), DEAD_CHUNK);
        PrepareChunk(&run, chunk.data(), DEAD_CHUNK);
        spoil(chunk.data(), DEAD_CHUNK);
        double fastest = 0;
        for (int round = 0; round < DEAD_CHUNK_ROUNDS; ++round)
        {
            run.readCounter = 0;
            errors = 0;
            const double start = Seconds();
            CheckChunk(&run, 0, DEAD_CHUNK, chunk.data());
            FlushConsole();
            const double seconds = Seconds() - start;
            if (round == 0 || seconds < fastest)
                fastest = seconds;
        }
        nanoseconds[i] = errors != 0 ? fastest * 1e9 / double(errors) : 0;
    }
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    printf("%s chunk's check, ns per line:", name);
    for (int i = 0; i < ALL_TEST_PATTERN_COUNT; ++i)
        printf(" pattern %d %.1f", i + 1, nanoseconds[i]);
    printf("\n\n");
}

std::string Load()
{
    double load[3] = {0, 0, 0};
    FILE* file = fopen("/proc/loadavg", "r");
    if (file != nullptr)
    {
        if (fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3)
            load[0] = 0;
        fclose(file);
    }
    char text[64];
    snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

void Row(const char* name, const std::vector<double>& seconds, double lines)
{
    const double median = Median(seconds);
    printf("%-34s %9.2f %9.2f %8.2f %14.0f\n", name, median, Fastest(seconds), Spread(seconds),
           median > 0 ? lines / median : 0);
}

// A row of the pattern table: each pattern's seconds and GB from its title to the next (the last
// to the run's end), and the lowest rate of the patterns that printed a GB or more.
void PatternRow(const std::string& name, const PipedRun& run)
{
    printf("%-34s", name.c_str());
    double lowest = 0;
    int slowest = 0;
    for (int pattern = 1; pattern <= ALL_TEST_PATTERN_COUNT; ++pattern)
    {
        size_t i = 0;
        while (i < run.marks.size() && run.marks[i].pattern != pattern)
            ++i;
        if (i == run.marks.size())
        {
            printf(" %12s", "-");
            continue;
        }
        const bool last = i + 1 == run.marks.size();
        const double seconds =
            (last ? run.seconds : run.marks[i + 1].seconds) - run.marks[i].seconds;
        const double gb =
            double((last ? run.bytes : run.marks[i + 1].byte) - run.marks[i].byte) / 1e9;
        printf(" %5.2f/%6.2f", seconds, gb);
        if (gb >= 1 && seconds > 0 && (slowest == 0 || gb / seconds < lowest))
        {
            lowest = gb / seconds;
            slowest = pattern;
        }
    }
    if (slowest != 0)
        printf(" %6.2f (%d)\n", lowest, slowest);
    else
        printf(" %6s\n", "-");
}

// Each pattern's share of a pass of every fault class of the report's table (the dead line among
// them) and of the short (from its run above), the tool into a socket pair read here: a pattern
// that fell off the fast path shows as a rate far below the others'.
void RunPatternTable(const std::vector<std::string>& tool, const PipedRun& shorted)
{
    printf("\nEach pattern of a pass into a socket pair read here, seconds/GB, and the lowest GB/s "
           "of a pattern that printed 1 GB or more (the pattern)\n");
    printf("%-34s", "KV7SIM (after clock=virtual)");
    for (int pattern = 1; pattern <= ALL_TEST_PATTERN_COUNT; ++pattern)
        printf(" %12s", ("pattern " + std::to_string(pattern)).c_str());
    printf(" %11s\n", "lowest GB/s");
    PatternRow(SHORT_CARD + strlen("clock=virtual;"), shorted);
    for (const FaultClass& fault : FAULT_CLASSES)
    {
        std::vector<std::string> program = tool;
        std::string name = fault.settings;
        if (fault.arguments[0] != '\0')
        {
            program.push_back(fault.arguments);
            name += std::string(" ") + fault.arguments;
        }
        const std::string card = std::string("clock=virtual;") + fault.settings;
        PatternRow(name, TimeIntoChannel(program, card.c_str(), 0, nullptr, CHANNEL_SOCKET));
    }
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 3;
    uint64_t share = 0;
    std::vector<std::string> shipped;
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp(argv[i], "--share") == 0 && i + 1 < argc)
            share = strtoull(argv[++i], nullptr, 0);
        else if (strcmp(argv[i], "--shipped") == 0)
        {
            shipped.assign(argv + i + 1, argv + argc);
            break;
        }
        else
            rounds = std::max(0, atoi(argv[i]));
    }
    const std::vector<std::string> tool = {KV7MEMTEST_PATH};
    const std::vector<std::string> runMode = {KV7REPORT_PATH, "--run", "--six-patterns", "--",
                                              KV7MEMTEST_PATH};
    const std::string loadBefore = Load();
    RunFormatBenchmark();
    RunFaultyChunkBenchmark("A dead", KillDataLine);
    RunFaultyChunkBenchmark("A shorted", ShortDataLines);
    if (rounds == 0)
        return 0;

    std::vector<double> toolSeconds, floorSeconds, writeSeconds, healthySeconds, runModeSeconds;
    std::vector<double> pipeSeconds, socketSeconds;
    std::vector<double> linuxRate, shippedRate;
    std::vector<double> shortSeconds, shortWriteSeconds, shortFloorSeconds;
    std::string sample, shortSample;
    uint64_t bytes = 0, lines = 0;
    PipedRun shortRun = {0, 0, 0, {}};
    for (int round = 0; round < rounds; ++round)
    {
        // The piped run first: its bytes and lines are the pass's, its sample the floor's.
        const PipedRun piped = TimeIntoChannel(tool, DEAD_CARD, 0, round == 0 ? &sample : nullptr);
        bytes = piped.bytes;
        lines = piped.lines;
        pipeSeconds.push_back(piped.seconds);
        socketSeconds.push_back(
            TimeIntoChannel(tool, DEAD_CARD, 0, nullptr, CHANNEL_SOCKET).seconds);
        if (share != 0)
        {
            const PipedRun part = TimeIntoChannel(tool, DEAD_CARD, share, nullptr);
            linuxRate.push_back(part.lines / part.seconds);
        }
        else
            linuxRate.push_back(piped.lines / piped.seconds);
        if (!shipped.empty())
        {
            const PipedRun run = TimeIntoChannel(shipped, SHIPPED_DEAD_CARD, share, nullptr);
            shippedRate.push_back(run.lines / run.seconds);
        }
        toolSeconds.push_back(TimeIntoNull(tool, DEAD_CARD));
        healthySeconds.push_back(TimeIntoNull(tool, HEALTHY_CARD));
        writeSeconds.push_back(TimeFloorWrites(sample, bytes));
        floorSeconds.push_back(healthySeconds.back() + writeSeconds.back());
        runModeSeconds.push_back(TimeIntoNull(runMode, DEAD_CARD));
        // The short's pass against its floor, measured as the dead line's; its bytes and sample
        // from one run into a socket pair.
        if (round == 0)
            shortRun = TimeIntoChannel(tool, SHORT_CARD, 0, &shortSample, CHANNEL_SOCKET);
        shortSeconds.push_back(TimeIntoNull(tool, SHORT_CARD));
        shortWriteSeconds.push_back(TimeFloorWrites(shortSample, shortRun.bytes));
        shortFloorSeconds.push_back(healthySeconds.back() + shortWriteSeconds.back());
    }

    printf("Dead-card pass, KV7SIM='%s': %llu lines, %llu bytes; %d rounds\n", DEAD_CARD,
           static_cast<unsigned long long>(lines), static_cast<unsigned long long>(bytes), rounds);
    printf("Load average before %s, after %s\n\n", loadBefore.c_str(), Load().c_str());
    printf("%-34s %9s %9s %8s %14s\n", "run", "median s", "fastest", "spread", "lines/s");
    Row("tool into /dev/null", toolSeconds, double(lines));
    Row("floor: writes + healthy pass", floorSeconds, double(lines));
    Row("  writes of the same bytes", writeSeconds, double(lines));
    Row("  healthy pass", healthySeconds, 0);
    Row("kv7report --run into /dev/null", runModeSeconds, double(lines));
    Row("tool into a pipe, read here", pipeSeconds, double(lines));
    Row("tool into a socket pair, read here", socketSeconds, double(lines));
    Row("short into /dev/null", shortSeconds, double(shortRun.lines));
    Row("short floor: writes + healthy pass", shortFloorSeconds, double(shortRun.lines));
    Row("  writes of the same bytes", shortWriteSeconds, double(shortRun.lines));
    const double linux = Median(linuxRate);
    printf("%-34s %9s %9s %8s %14.0f\n", share ? "linux into a pipe (share)" : "linux into a pipe",
           "", "", "", linux);
    if (!shipped.empty())
        printf("%-34s %9s %9s %8s %14.0f\n",
               share ? "shipped into a pipe (share)" : "shipped into a pipe", "", "", "",
               Median(shippedRate));
    printf("(the short: KV7SIM='%s', %llu lines, %llu bytes)\n", SHORT_CARD,
           static_cast<unsigned long long>(shortRun.lines),
           static_cast<unsigned long long>(shortRun.bytes));
    RunPatternTable(tool, shortRun);
    printf("\ndead-card/floor ratio: %.3f\n", Median(toolSeconds) / Median(floorSeconds));
    printf("short/floor ratio: %.3f\n", Median(shortSeconds) / Median(shortFloorSeconds));
    printf("run-mode/tool ratio: %.3f\n", Median(runModeSeconds) / Median(toolSeconds));
    printf("run-mode/socket ratio: %.3f\n", Median(runModeSeconds) / Median(socketSeconds));
    printf("socket/tool ratio: %.3f\n", Median(socketSeconds) / Median(toolSeconds));
    printf("pipe/tool ratio: %.3f\n", Median(pipeSeconds) / Median(toolSeconds));
    if (!shipped.empty())
        printf("shipped/linux dead-card ratio: %.3f\n", Median(shippedRate) / linux);
    return 0;
}

// kv7report's benchmark: a log of mismatch lines, at least 1 GB, read by kv7report and counted
// by `wc -l`, in turns, in the same run. The log is what the tool prints for a dead data line
// (bit 3 of the 8-byte words reads 1), every pattern that reports it in the share of a real pass:
// pattern 1 a third of the lines, patterns 2, 4, 5 and 6 a sixth each.
//
// Usage: kv7report_bench [ROUNDS] [DIRECTORY]   (at least 3 rounds, default 5; the log is made in
// DIRECTORY, default $TMPDIR or /tmp, and removed at the end)
#include "bench.h"
#include "kv7report/count/pattern_facts.h"
#include "memtest/card/card_window.h"
#include "memtest/console_messages.h"
#include "memtest/version.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

const int DEFAULT_ROUNDS = 5;
const int MIN_ROUNDS = 3;
const uint64_t LOG_BYTES = 1100000000; // a little over 1 GB of mismatch lines
const int DEAD_BIT = 3;                // of the 8-byte words, reading 1

// Writes the pattern's title and its mismatch lines for the dead bit until `share` bytes of
// lines are written or the window ends.
uint64_t WritePattern(FILE* out, const TestPattern& pattern, uint64_t share)
{
    fputs(pattern.title, out);
    const uint32_t size = PatternUnitSize(pattern);
    const uint32_t byte = DEAD_BIT / 8;
    const uint64_t bit = uint64_t(1) << (8 * (byte % size) + DEAD_BIT % 8);
    uint64_t written = 0;
    for (uint64_t word = 0; word < CARD_WINDOW_SIZE && written < share; word += 8)
    {
        // The unit that holds the bit, in this 8-byte word.
        const uint32_t offset = static_cast<uint32_t>(word + byte / size * size);
        const uint64_t expected = PatternUnit(pattern, offset, size);
        const uint64_t value = expected | bit;
        if (value == expected)
            continue;
        const unsigned address = offset | CARD_WINDOW_BASE;
        const char* message = pattern.mismatch[(offset % 16) / 8];
        int length;
        if (size == 8)
            length = fprintf(out, message, address, static_cast<unsigned long long>(value));
        else
            length = fprintf(out, message, address, static_cast<unsigned>(value),
                             static_cast<unsigned>(expected));
        written += static_cast<uint64_t>(length);
    }
    return written;
}

int MakeLog(const std::string& path)
{
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr)
        return 0;
    fprintf(out, MSG_BANNER, RELEASE_MAJOR, RELEASE_MINOR);
    const uint64_t sixth = LOG_BYTES / 6 + 1;
    uint64_t total = 0;
    for (int p = 0; p < TEST_PATTERN_COUNT; ++p)
    {
        // Pattern 3 writes 1 there: it reports nothing.
        total += WritePattern(out, TEST_PATTERNS[p], p == 0 ? 2 * sixth : sixth);
    }
    const bool written = fclose(out) == 0;
    return written && total >= LOG_BYTES;
}

// Runs the command with its standard output on the null device. Returns its seconds, or -1.
double TimeCommand(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    std::vector<std::string> words = command;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    fflush(stdout);
    const double start = Seconds();
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 127)
        return -1;
    return Seconds() - start;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : DEFAULT_ROUNDS;
    if (rounds < MIN_ROUNDS)
        rounds = MIN_ROUNDS;
    const char* tmp = getenv("TMPDIR");
    const std::string directory = argc > 2 ? argv[2] : tmp != nullptr ? tmp : "/tmp";
    const std::string log = directory + "/kv7report_bench_" + std::to_string(getpid()) + ".log";
    printf("Making %s\n", log.c_str());
    if (!MakeLog(log))
    {
        fprintf(stderr, "The log could not be made.\n");
        remove(log.c_str());
        return 1;
    }
    struct stat info;
    stat(log.c_str(), &info);
    const double gigabytes = static_cast<double>(info.st_size) / BYTES_PER_GB;

    // Both read the file from the page cache: one untimed read of each first.
    const std::vector<std::string> report = {KV7REPORT_PATH, log};
    const std::vector<std::string> count = {"wc", "-l", log};
    TimeCommand(count);
    TimeCommand(report);
    std::vector<double> reportTimes;
    std::vector<double> countTimes;
    for (int round = 0; round < rounds; ++round)
    {
        // The two take turns going first.
        const bool reportFirst = round % 2 == 0;
        const double a = TimeCommand(reportFirst ? report : count);
        const double b = TimeCommand(reportFirst ? count : report);
        if (a < 0 || b < 0)
        {
            fprintf(stderr, "kv7report or wc could not be run.\n");
            remove(log.c_str());
            return 1;
        }
        reportTimes.push_back(reportFirst ? a : b);
        countTimes.push_back(reportFirst ? b : a);
    }
    remove(log.c_str());

    const double reportMedian = Median(reportTimes);
    const double countMedian = Median(countTimes);
    printf("log: %.3f GB of mismatch lines, %d rounds\n", gigabytes, rounds);
    printf("%-10s %9s %9s %9s %7s\n", "", "median s", "fastest s", "GB/s", "spread");
    printf("%-10s %9.3f %9.3f %9.2f %7.2f\n", "kv7report", reportMedian, Fastest(reportTimes),
           gigabytes / reportMedian, Spread(reportTimes));
    printf("%-10s %9.3f %9.3f %9.2f %7.2f\n", "wc -l", countMedian, Fastest(countTimes),
           gigabytes / countMedian, Spread(countTimes));
    printf("fastest rounds: report/wc %.2f\n", Fastest(reportTimes) / Fastest(countTimes));
    printf("report/wc ratio: %.2f\n", reportMedian / countMedian);
    return 0;
}

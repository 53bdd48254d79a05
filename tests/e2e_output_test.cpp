// The built program with its standard output somewhere that loses what it is given: a full
// device, a closed output, a pipe whose reader has gone. A lost report is never a success.
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

const char PROGRAM[] = KV7MEMTEST_PATH;

// Where the child's standard output goes.
enum Output
{
    TO_FULL_DEVICE,
    CLOSED,
    TO_PIPE_WITHOUT_READER, // with SIGPIPE ignored, as a service or a shell may leave it
};

struct Lost
{
    int exitCode; // as ExitCode gives it
    std::string standardError;
};

// Runs the program to its end. Standard input is empty; standard error is kept.
Lost RunWithOutput(Output output, const std::vector<std::string>& arguments,
                   const std::string& kv7sim)
{
    int errors[2];
    int sink[2] = {-1, -1};
    if (pipe(errors) != 0 || (output == TO_PIPE_WITHOUT_READER && pipe(sink) != 0))
        return {-1, "pipe failed"};
    if (output == TO_PIPE_WITHOUT_READER)
        close(sink[0]);
    std::vector<std::string> copies;
    const std::vector<char*> argv = ArgumentVector(PROGRAM, arguments, &copies);
    std::string setting = "KV7SIM=" + kv7sim;

    const pid_t pid = fork();
    if (pid == 0)
    {
        const int input = open("/dev/null", O_RDONLY);
        dup2(input, STDIN_FILENO);
        dup2(errors[1], STDERR_FILENO);
        if (output == TO_FULL_DEVICE)
            dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
        else if (output == CLOSED)
            close(STDOUT_FILENO);
        else
        {
            signal(SIGPIPE, SIG_IGN); // kept across exec
            dup2(sink[1], STDOUT_FILENO);
        }
        putenv(&setting[0]);
        execv(PROGRAM, argv.data());
        _exit(127);
    }
    close(errors[1]);
    if (sink[1] >= 0)
        close(sink[1]);
    Lost lost = {-1, std::string()};
    char piece[256];
    for (ssize_t got; (got = read(errors[0], piece, sizeof piece)) > 0;)
        lost.standardError.append(piece, static_cast<size_t>(got));
    close(errors[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    lost.exitCode = ExitCode(status);
    return lost;
}

const int OUTPUT_LOST = -15;

TEST(LostOutput, EndsWithItsOwnStatusAndOneLineOnStandardError)
{
    const struct
    {
        const char* name;
        Output output;
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {"help into a full device", TO_FULL_DEVICE, {"-help"}, "No space left on device"},
        {"help into a closed output", CLOSED, {"-help"}, "Bad file descriptor"},
        {"help into a pipe nobody reads", TO_PIPE_WITHOUT_READER, {"-help"}, "Broken pipe"},
        {"an argument error into a full device",
         TO_FULL_DEVICE,
         {"-deviceorder"},
         "No space left on device"},
        {"no card, into a full device",
         TO_FULL_DEVICE,
         {"-deviceorder", "3"},
         "No space left on device"},
        // A pass whose every line is lost; with the loop the run ends instead of going on
        // without end, and the card is released and closed as after a single pass.
        {"a whole pass into a full device", TO_FULL_DEVICE, {}, "No space left on device"},
        {"the loop into a pipe nobody reads", TO_PIPE_WITHOUT_READER, {"-loop"}, "Broken pipe"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Lost lost = RunWithOutput(c.output, c.arguments, "clock=virtual");
        EXPECT_EQ(lost.exitCode, OUTPUT_LOST);
        EXPECT_EQ(lost.standardError,
                  std::string("Output could not be written: ") + c.reason + "\n");
    }
}

} // namespace

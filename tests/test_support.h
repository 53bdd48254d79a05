// Small helpers shared by the tests: capture what a piece of code prints in this process, and run
// a program as a child process with its own environment, arguments and standard input.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Everything that call() prints to standard output, stdio buffers included.
template <typename Call> std::string CaptureStdout(Call&& call)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    call();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// A file's bytes, or nothing when it cannot be read.
inline std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The argument vector of a program run with these arguments (argument 0 is the program itself):
// pointers into *copies, which must outlive it, ended by null as C gives it.
inline std::vector<char*> ArgumentVector(const std::string& program,
                                         const std::vector<std::string>& arguments,
                                         std::vector<std::string>* copies)
{
    *copies = {program};
    copies->insert(copies->end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& copy : *copies)
        argv.push_back(&copy[0]);
    argv.push_back(nullptr);
    return argv;
}

// A child's end as waitpid reports it: the exit code as the program returned it from main (a
// signed 8-bit value), or 1000 + the signal number for a child ended by a signal.
inline int ExitCode(int waitStatus)
{
    if (WIFSIGNALED(waitStatus))
        return 1000 + WTERMSIG(waitStatus);
    return static_cast<signed char>(WEXITSTATUS(waitStatus));
}

// A child process whose standard input and output are pipes held by the test.
struct ChildProcess
{
    pid_t pid = -1;
    int input = -1;  // write end of the child's standard input; -1 once closed
    int output = -1; // read end of the child's standard output
};

// Starts program with arguments (argument 0 is the program itself) and with each "NAME=value"
// of environment set on top of this process's environment. Returns 1, or 0 on failure.
inline int StartChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, ChildProcess* child)
{
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0)
        return 0;
    if (pipe(fromChild) != 0)
    {
        close(toChild[0]);
        close(toChild[1]);
        return 0;
    }
    // Everything the child needs is built before the fork.
    std::vector<std::string> argumentCopies;
    const std::vector<char*> argv = ArgumentVector(program, arguments, &argumentCopies);
    std::vector<std::string> environmentCopies = environment;

    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return 0;
    if (pid == 0)
    {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        close(toChild[0]);
        close(toChild[1]);
        close(fromChild[0]);
        close(fromChild[1]);
        for (std::string& setting : environmentCopies)
            putenv(&setting[0]);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    signal(SIGPIPE, SIG_IGN); // a child that has already ended must not end the test
    child->pid = pid;
    child->input = toChild[1];
    child->output = fromChild[0];
    return 1;
}

inline void WriteChildInput(ChildProcess* child, const std::string& text)
{
    if (child->input >= 0)
        (void)!write(child->input, text.data(), text.size());
}

inline void CloseChildInput(ChildProcess* child)
{
    if (child->input >= 0)
        close(child->input);
    child->input = -1;
}

// Appends what the child prints next to *output. Returns 1 after some output, 0 at its end, -1
// when nothing came for timeoutMs.
inline int ReadChildOutput(ChildProcess* child, int timeoutMs, std::string* output)
{
    for (;;)
    {
        pollfd ready = {child->output, POLLIN, 0};
        const int polled = poll(&ready, 1, timeoutMs);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return -1;
        char chunk[4096];
        const ssize_t got = read(child->output, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 0;
        output->append(chunk, static_cast<size_t>(got));
        return 1;
    }
}

// Reads the child's output into *output until it ends with text. Returns 1 when the text came, 0
// when the output ended or paused for timeoutMs first. The time-out only bounds a child that
// hangs; a child that behaves answers at once.
inline int ReadChildOutputUntil(ChildProcess* child, const std::string& text, int timeoutMs,
                                std::string* output)
{
    for (;;)
    {
        if (output->size() >= text.size() &&
            output->compare(output->size() - text.size(), text.size(), text) == 0)
            return 1;
        if (ReadChildOutput(child, timeoutMs, output) != 1)
            return 0;
    }
}

// Closes the child's input, reads the rest of its output and waits for its end. Returns the exit
// code as the program returned it from main (a signed 8-bit value), or 1000 + the signal number
// for a child ended by a signal. A child whose output stays silent for timeoutMs is killed.
inline int FinishChild(ChildProcess* child, int timeoutMs, std::string* output)
{
    CloseChildInput(child);
    int read = 1;
    while (read == 1)
        read = ReadChildOutput(child, timeoutMs, output);
    if (read < 0)
        kill(child->pid, SIGKILL);
    close(child->output);
    child->output = -1;
    int status = 0;
    waitpid(child->pid, &status, 0);
    child->pid = -1;
    return ExitCode(status);
}

struct ChildResult
{
    int exitStatus; // as FinishChild returns it
    std::string output;
};

// Runs program to its end with input as its whole standard input.
inline ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, const std::string& input,
                            int timeoutMs = 30000)
{
    ChildResult result = {-1, std::string()};
    ChildProcess child;
    if (!StartChild(program, arguments, environment, &child))
        return result;
    WriteChildInput(&child, input);
    result.exitStatus = FinishChild(&child, timeoutMs, &result.output);
    return result;
}

/*
 * Runs a child process with its standard output on a pipe, and notes Ctrl+C in a flag that
 * ReadChild consults when a read fails. A caller starts the child, reads until 0 or -1, may call
 * EndChild to stop it early, and finishes with WaitChild, which closes the pipe. The system hands
 * out an exit status once, so Reaped and WaitChild both test child->ended before waiting and store
 * the result through Record.
 */
#include "kv7report/platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{

// Lock-free, so the handler may set it.
std::atomic<bool> interrupted(false);

void OnInterrupt(int)
{
    interrupted.store(true);
}

// Setting ended stops later waits and signals on a process id the system may have reused. A tool
// that returned -1 arrives as 255 and is stored as -1.
void Record(ChildProcess* child, int status)
{
    child->ended = true;
    child->exited = WIFEXITED(status);
    // The low 8 bits the system keeps, as the signed value the tool returned from main.
    child->status = child->exited ? static_cast<signed char>(WEXITSTATUS(status)) : 0;
    child->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Reaps the child if it has ended. Returns whether it has.
bool Reaped(ChildProcess* child)
{
    int status = 0;
    // WNOHANG makes waitpid return 0 at once while the child still runs, which lets EndChild poll.
    if (!child->ended && waitpid(static_cast<pid_t>(child->process), &status, WNOHANG) > 0)
        Record(child, status);
    return child->ended;
}

} // namespace

void SetBinaryStandardStreams() {}

void InstallInterruptHandler()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a waiting read returns
    sigaction(SIGINT, &action, nullptr);
}

bool Interrupted()
{
    return interrupted.load();
}

int StartChild(const std::vector<std::string>& command, ChildProcess* child, std::string* error)
{
    *child = ChildProcess{-1, -1, false, false, 0, 0};
    int output[2];
    int execError[2]; // the child reports here why it could not start; exec closes it
    if (pipe(output) != 0)
    {
        *error = strerror(errno);
        return 0;
    }
    if (pipe(execError) != 0 || fcntl(execError[1], F_SETFD, FD_CLOEXEC) != 0)
    {
        *error = strerror(errno);
        close(output[0]);
        close(output[1]);
        return 0;
    }
    // argv points into this copy, because execvp wants writable char pointers; words must stay
    // unchanged until then.
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        close(execError[0]);
        execvp(argv[0], argv.data());
        const int why = errno;
        (void)!write(execError[1], &why, sizeof why);
        // Unlike exit, _exit does not flush stdio buffers copied from the parent, which would
        // print their contents twice.
        _exit(127);
    }
    // A pipe reports its end only when every write end is closed; with these left open, the read
    // below and ReadChild would wait forever.
    close(output[1]);
    close(execError[1]);
    if (pid < 0)
    {
        *error = strerror(errno);
        close(output[0]);
        close(execError[0]);
        return 0;
    }
    child->process = pid;
    child->output = output[0];
    int why = 0;
    ssize_t got;
    do
        got = read(execError[0], &why, sizeof why);
    while (got < 0 && errno == EINTR);
    close(execError[0]);
    // A successful exec closes the pipe and read gives 0; a full int is the errno of a failed one.
    if (got == sizeof why)
    {
        *error = strerror(why);
        WaitChild(child);
        return 0;
    }
    return 1;
}

long ReadChild(ChildProcess* child, char* buffer, size_t size)
{
    for (;;)
    {
        const ssize_t got = read(static_cast<int>(child->output), buffer, size);
        if (got >= 0)
            return static_cast<long>(got);
        if (errno != EINTR || Interrupted())
            return -1;
    }
}

void EndChild(ChildProcess* child, double graceSeconds)
{
    const pid_t pid = static_cast<pid_t>(child->process);
    if (Reaped(child))
        return;
    kill(pid, SIGTERM);
    const timespec step = {0, 10 * 1000 * 1000};
    // Time is counted in sleeps: 2 seconds is about 200 polls. With 0 the loop is skipped and
    // SIGKILL follows at once unless the child has already ended. WaitChild must still collect the
    // killed child.
    for (double waited = 0; waited < graceSeconds; waited += 0.01)
    {
        if (Reaped(child))
            return;
        nanosleep(&step, nullptr);
    }
    if (!Reaped(child))
        kill(pid, SIGKILL);
}

void WaitChild(ChildProcess* child)
{
    if (child->output >= 0)
        close(static_cast<int>(child->output));
    // Keeps a second call from closing a descriptor number that has since been reused.
    child->output = -1;
    int status = 0;
    while (!child->ended)
    {
        if (waitpid(static_cast<pid_t>(child->process), &status, 0) > 0)
            Record(child, status);
        else if (errno != EINTR)
            break;
    }
}

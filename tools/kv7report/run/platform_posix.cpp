#include "kv7report/run/platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if __has_include(<sys/prctl.h>)
#include <sys/prctl.h>
#endif

namespace
{

#ifdef PR_SET_CHILD_SUBREAPER
const int SET_SUBREAPER = PR_SET_CHILD_SUBREAPER; // Linux
#else
const int SET_SUBREAPER = -1;
#endif
#ifdef PR_SET_PDEATHSIG
const int SET_PARENT_DEATH_SIGNAL = PR_SET_PDEATHSIG; // Linux
#else
const int SET_PARENT_DEATH_SIGNAL = -1;
#endif

// The descriptors the keeper closes: all it can have inherited (a reader holds a few per card).
const long KEEPER_CLOSES = 65536;

bool inputClosed = false; // standard input, when the reader started

// Lock-free, so the handlers may set them.
std::atomic<bool> interrupted(false);
std::atomic<bool> terminated(false);
std::atomic<int> stops(0);
// The terminal's width as last read, and whether it must be read again (a resize came, or it
// was never read).
std::atomic<int> columnsRead(0);
std::atomic<bool> resized(true);
std::once_flag resizeHandled;

// One child started at a time (--cards starts them on several threads): a child started while
// another one's pipe is open in the reader would inherit its write end, and that pipe would not
// end before both children did.
std::mutex starting;

void OnInterrupt(int)
{
    interrupted.store(true);
    ++stops;
}

void OnTerminate(int)
{
    terminated.store(true);
    ++stops;
}

void OnChildEnd(int) {} // only so that a waiting poll returns when the program ends

void OnResize(int)
{
    resized.store(true);
}

// restart: whether a call the signal interrupts goes on. Ctrl+C and SIGTERM must cut a waiting
// read short; the end of a child must not cut short a write to a slow terminal (poll returns
// early whatever the flag says, which is all the child's end is handled for).
void Handle(int number, void (*handler)(int), bool restart)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart ? SA_RESTART : 0;
    sigaction(number, &action, nullptr);
}

void Record(ChildProcess* child, int status)
{
    child->ended = true;
    child->exited = WIFEXITED(status);
    // The low 8 bits the system keeps, as the signed value the tool returned from main.
    child->status = child->exited ? static_cast<signed char>(WEXITSTATUS(status)) : 0;
    child->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Makes the reader the parent of the processes its child leaves behind when their parent ends,
// so that it can wait for them as they end (a system whose first process does not wait for
// orphans would keep them as zombies, and their group would never be gone).
void AdoptOrphans()
{
    if (SET_SUBREAPER >= 0)
        prctl(SET_SUBREAPER, 1, 0, 0, 0);
}

// Waits for every process of the child's group that has ended (the orphans are the reader's).
void ReapGroup(ChildProcess* child)
{
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-static_cast<pid_t>(child->process), &status, WNOHANG)) > 0)
    {
        if (pid == static_cast<pid_t>(child->process))
            Record(child, status);
    }
}

// A file's identity, or that of its folder and its name when there is no such file yet.
struct FileKey
{
    dev_t device;
    ino_t inode;
    std::string name; // empty for a file that exists
};

bool KeyOf(const std::string& path, FileKey* key)
{
    struct stat info;
    if (stat(path.c_str(), &info) == 0)
    {
        *key = FileKey{info.st_dev, info.st_ino, std::string()};
        return true;
    }
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (stat(folder.c_str(), &info) != 0)
        return false;
    *key = FileKey{info.st_dev, info.st_ino,
                   slash == std::string::npos ? path : path.substr(slash + 1)};
    return true;
}

// In the child between fork and exec: it is killed when the reader ends (the signal comes when
// the thread that started it ends, and a child's run ends before its thread's does; a reader
// that ended before the request was made is no longer its parent); what the reader changed for
// itself goes back to the defaults, and the program leads a session of its own (a new group,
// and no controlling terminal whose Ctrl+C or job control would reach it: it still reads the
// terminal at -pause).
void PrepareChild(int output, pid_t reader)
{
    if (SET_PARENT_DEATH_SIGNAL >= 0)
        prctl(SET_PARENT_DEATH_SIGNAL, SIGKILL, 0, 0, 0);
    if (getppid() != reader)
        _exit(127);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    setsid();
    dup2(output, STDOUT_FILENO);
}

// The keeper: a process outside the group that waits on a pipe only the reader writes to. The
// pipe's end comes when the reader's descriptor closes, however the reader ends; the keeper then
// kills the whole group, processes the program started that do not write included (the
// program's parent-death signal reaches it alone). The reader kills the keeper once the group is
// gone. Between fork and _exit only calls that are safe in a child of a process with threads.
void StartKeeper(ChildProcess* child)
{
    int ends[2];
    if (pipe(ends) != 0)
        return;
    fcntl(ends[1], F_SETFD, FD_CLOEXEC); // a program started later does not hold it
    const pid_t group = static_cast<pid_t>(child->process);
    const pid_t pid = fork();
    if (pid == 0)
    {
        for (int stream = 0; stream < KEEPER_CLOSES; ++stream)
        {
            if (stream != ends[0])
                close(stream); // kv7report's output and other cards' pipes end without it
        }
        for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            signal(number, SIG_IGN);
        char byte;
        while (read(ends[0], &byte, 1) < 0 && errno == EINTR)
            continue;
        killpg(group, SIGKILL);
        _exit(0);
    }
    close(ends[0]);
    if (pid < 0)
    {
        close(ends[1]);
        return;
    }
    child->keeper = pid;
    child->keeperPipe = ends[1];
}

void StopKeeper(ChildProcess* child)
{
    if (child->keeper == 0)
        return;
    kill(static_cast<pid_t>(child->keeper), SIGKILL);
    while (waitpid(static_cast<pid_t>(child->keeper), nullptr, 0) < 0 && errno == EINTR)
        continue;
    close(static_cast<int>(child->keeperPipe));
    child->keeper = 0;
    child->keeperPipe = -1;
}

} // namespace

void SetBinaryStandardStreams() {}

bool ReserveStandardStreams()
{
    bool outputClosed = false;
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream)
    {
        if (fcntl(stream, F_GETFD) != -1 || errno != EBADF)
            continue;
        outputClosed |= stream == STDOUT_FILENO;
        inputClosed |= stream == STDIN_FILENO;
        const int null = open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != stream)
        {
            dup2(null, stream);
            close(null);
        }
    }
    signal(SIGPIPE, SIG_IGN);
    return outputClosed;
}

bool StandardInputClosed()
{
    return inputClosed;
}

void InstallInterruptHandler()
{
    Handle(SIGINT, OnInterrupt, false);
    Handle(SIGTERM, OnTerminate, false);
    Handle(SIGHUP, OnTerminate, false);
    Handle(SIGCHLD, OnChildEnd, true);
}

bool Interrupted()
{
    return interrupted.load();
}

bool Terminated()
{
    return terminated.load();
}

int StopsCome()
{
    return stops.load();
}

bool IsPipe(FILE* input)
{
    struct stat info;
    return fstat(fileno(input), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

long ReadPipeWithin(FILE* input, char* buffer, size_t size, int timeoutMs)
{
    pollfd ready = {fileno(input), POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0)
        return CHILD_READ_WAIT;
    const ssize_t got = read(fileno(input), buffer, size);
    if (got >= 0)
        return static_cast<long>(got);
    return errno == EINTR ? CHILD_READ_WAIT : -1;
}

bool StandardOutputIsTerminal()
{
    return isatty(STDOUT_FILENO) != 0;
}

bool EnableTerminalCursorMoves()
{
    const char* term = getenv("TERM");
    return StandardOutputIsTerminal() && (term == nullptr || strcmp(term, "dumb") != 0);
}

void TerminalSize(int* columns, int* rows)
{
    winsize size = {};
    const bool told = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0;
    *columns = told ? size.ws_col : 0;
    *rows = told ? size.ws_row : 0;
}

int TerminalColumns()
{
    std::call_once(resizeHandled, [] { Handle(SIGWINCH, OnResize, true); });
    if (resized.exchange(false))
    {
        int columns = 0;
        int rows = 0;
        TerminalSize(&columns, &rows);
        columnsRead.store(columns);
    }
    return columnsRead.load();
}

std::string HostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

double MonotonicSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool SameFile(const std::string& first, const std::string& second)
{
    FileKey a;
    FileKey b;
    return KeyOf(first, &a) && KeyOf(second, &b) && a.device == b.device && a.inode == b.inode &&
           a.name == b.name;
}

bool StandardInputIs(const std::string& path)
{
    struct stat input;
    struct stat file;
    return fstat(STDIN_FILENO, &input) == 0 && stat(path.c_str(), &file) == 0 &&
           input.st_dev == file.st_dev && input.st_ino == file.st_ino;
}

std::string ProgramFile(const std::string& program)
{
    if (program.empty() || program.find('/') != std::string::npos)
        return program;
    const char* path = getenv("PATH");
    const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    for (size_t start = 0; start <= folders.size();)
    {
        size_t end = folders.find(':', start);
        end = end == std::string::npos ? folders.size() : end;
        const std::string folder = folders.substr(start, end - start);
        const std::string file = (folder.empty() ? "." : folder) + "/" + program;
        struct stat info;
        if (stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(file.c_str(), X_OK) == 0)
            return file;
        start = end + 1;
    }
    return std::string();
}

int StartChild(const std::vector<std::string>& command, ChildProcess* child, std::string* error)
{
    const std::lock_guard<std::mutex> one(starting);
    *child = ChildProcess{-1, -1, 0, false, false, 0, 0, 0, -1};
    int output[2];
    int execError[2]; // the child reports here why it could not start; exec closes it
    // A stream socket pair, not a pipe: a pipe's writer and reader copy under one lock, so the
    // tool waits while the reader copies out; a socket's two ends copy at once (a dead card's
    // pass through run mode: 41 s against 70 s, the tool alone 15 to 19 s).
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, output) != 0)
    {
        *error = strerror(errno);
        return 0;
    }
    if (pipe(execError) != 0 || fcntl(execError[1], F_SETFD, FD_CLOEXEC) != 0 ||
        fcntl(output[0], F_SETFD, FD_CLOEXEC) != 0)
    {
        *error = strerror(errno);
        close(output[0]);
        close(output[1]);
        return 0;
    }
    AdoptOrphans();
    // As big as the system allows; the tool's end only writes, the reader's only reads.
    const int size = static_cast<int>(CHILD_OUTPUT_SIZE);
    setsockopt(output[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(output[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    shutdown(output[0], SHUT_WR);
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const pid_t reader = getpid();
    const pid_t pid = fork();
    if (pid == 0)
    {
        PrepareChild(output[1], reader);
        close(output[1]);
        close(execError[0]);
        execvp(argv[0], argv.data());
        const int why = errno;
        (void)!write(execError[1], &why, sizeof why);
        _exit(127);
    }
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
    if (got == sizeof why)
    {
        *error = strerror(why);
        while (!ChildEnded(child))
            poll(nullptr, 0, 1);
        CloseChild(child);
        return 0;
    }
    StartKeeper(child);
    return 1;
}

long ReadChild(ChildProcess* child, char* buffer, size_t size, int timeoutMs)
{
    pollfd ready = {static_cast<int>(child->output), POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0)
        return CHILD_READ_WAIT;
    for (;;)
    {
        const ssize_t got = read(static_cast<int>(child->output), buffer, size);
        if (got >= 0)
            return static_cast<long>(got);
        if (errno != EINTR)
            return -1;
        if (Interrupted() || Terminated())
            return CHILD_READ_WAIT;
    }
}

bool ChildEnded(ChildProcess* child)
{
    int status = 0;
    if (!child->ended && waitpid(static_cast<pid_t>(child->process), &status, WNOHANG) > 0)
        Record(child, status);
    return child->ended;
}

void SignalChildGroup(ChildProcess* child, bool force)
{
    // The group keeps the program's id while any of it is left, even once the program has been
    // waited for: the id is no other process's yet.
    const pid_t group = static_cast<pid_t>(child->process);
    killpg(group, force ? SIGKILL : SIGTERM);
    if (!force)
        killpg(group, SIGCONT); // a stopped process must run to end
}

bool ChildGroupGone(ChildProcess* child)
{
    // A process left ended but not waited for by its parent still counts until its parent ends.
    ReapGroup(child);
    return ChildEnded(child) && killpg(static_cast<pid_t>(child->process), 0) != 0 &&
           errno == ESRCH;
}

void CloseChild(ChildProcess* child)
{
    if (child->output >= 0)
        close(static_cast<int>(child->output));
    child->output = -1;
    if (ChildGroupGone(child))
        StopKeeper(child);
}

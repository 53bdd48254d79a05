// What the reader needs of the system, one file per platform (platform_posix.cpp,
// platform_win32.cpp), the build picks one: binary standard streams, Ctrl+C, the terminal's
// cursor and size, a monotonic clock, files told apart, and the tool run as a child process whose
// standard output goes to the reader (a stream socket on POSIX, a pipe on Windows), in a process
// group (POSIX) or job (Windows) of its own that is ended as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Standard input and output pass bytes unchanged (Windows would drop CRs and stop at ^Z).
void SetBinaryStandardStreams();

// Opens the null device on any of the three standard streams the reader was started without,
// so that no file or pipe it opens takes their place. Returns whether standard output was
// closed. Writes to a reader that has gone fail (EPIPE) instead of ending the reader.
bool ReserveStandardStreams();
// Whether standard input was closed when ReserveStandardStreams() looked (the null device took
// its place: it reads as an empty log, which it is not).
bool StandardInputClosed();

// From now on Ctrl+C does not end the reader; Interrupted() tells it came. POSIX: SIGTERM and
// SIGHUP do not either; Terminated() tells one came. A read that waits returns early.
void InstallInterruptHandler();
bool Interrupted();
bool Terminated();
// How many of those stops have come (a second one ends a wait the first began).
int StopsCome();

// Whether an input is a pipe (a FIFO, a socket): its writer says when it ends, and a read of
// it may wait.
bool IsPipe(FILE* input);
// Reads what the pipe holds next, bypassing stdio, waiting up to timeoutMs (or until a signal
// comes); the same returns as ReadChild.
long ReadPipeWithin(FILE* input, char* buffer, size_t size, int timeoutMs);

// Whether standard output is a terminal (a console window on Windows).
bool StandardOutputIsTerminal();

// Prepares standard output's terminal for the ANSI cursor sequences kv7report uses (cursor up
// and down, erase to the line's and the screen's end). Returns whether it obeys them: a POSIX
// terminal does unless TERM says it is dumb; a Windows console does in its virtual-terminal
// mode, switched on here (a console too old for it says no).
bool EnableTerminalCursorMoves();
// The terminal's size in characters, or 0 and 0 when it cannot be told.
void TerminalSize(int* columns, int* rows);
// The terminal's width in characters as it is now, 0 when it cannot be told: read again after
// the terminal was resized (POSIX: once SIGWINCH came; Windows: asked of the console each time).
int TerminalColumns();

// The computer's name.
std::string HostName();

// Seconds from a fixed point that only moves forward.
double MonotonicSeconds();

// Whether the two paths name one file (also through another path or a hard link). A path that
// names nothing yet is the same as another only through its folder and name.
bool SameFile(const std::string& first, const std::string& second);
// Whether standard input is this file.
bool StandardInputIs(const std::string& path);

// The file StartChild would start for this command word, looked up as the system's shell would
// (POSIX: the PATH's folders, in order, when it holds no slash), or "" when none is found.
std::string ProgramFile(const std::string& program);

struct ChildProcess
{
    intptr_t process; // POSIX: the process id, also its group's; Windows: the process handle
    intptr_t output;  // the read end of the child's standard output
    intptr_t job;     // Windows: the job that holds it and all it starts (0: none could be had)
    bool ended;       // the program itself has ended (its end waited for)
    bool exited;      // it ended by itself, with status (as the program returned it)
    int status;
    int signal; // POSIX: the signal that ended it
    // POSIX: the keeper, a process of the reader's own that ends the whole group should the
    // reader end without doing so (SIGKILL), and the pipe it waits on (0, -1: none).
    intptr_t keeper;
    intptr_t keeperPipe;
};

// The buffer asked for the tool's output (the socket's on POSIX, the pipe's on Windows), as the
// system allows it, so that the tool and the reader do not take turns on a few pages; run mode
// reads it a buffer of this size at a time.
constexpr size_t CHILD_OUTPUT_SIZE = 1u << 20;

// Starts command[0] (looked up as the system's shell would) with the other words as its
// arguments, standard input and error shared with the reader, in a group of its own that
// Ctrl+C at the console does not reach: the reader ends it, and should the reader itself be
// killed, the group goes with it (Linux: the keeper, and the child's parent-death signal;
// Windows: the job, which ends when its last handle closes). Returns 1, or 0 with *error set.
int StartChild(const std::vector<std::string>& command, ChildProcess* child, std::string* error);

constexpr long CHILD_READ_WAIT = -2;

// Reads what the child printed next, waiting up to timeoutMs. Returns the bytes read, 0 at the
// end of its output, CHILD_READ_WAIT when nothing came in that time (or a signal came), or -1
// when the pipe failed.
long ReadChild(ChildProcess* child, char* buffer, size_t size, int timeoutMs);

// Whether the program itself has ended; fills ended, exited, status and signal once it has.
bool ChildEnded(ChildProcess* child);

// Asks the child's whole group to end (POSIX SIGTERM), or ends it at once (force: SIGKILL;
// Windows always: the job, or the process where there is no job, terminated).
void SignalChildGroup(ChildProcess* child, bool force);

// Whether every process of the group has ended, the program itself included.
bool ChildGroupGone(ChildProcess* child);

// Closes the pipe and, when the program has ended, what else the child holds.
void CloseChild(ChildProcess* child);

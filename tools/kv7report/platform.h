// What the reader needs of the system, one file per platform (platform_posix.cpp,
// platform_win32.cpp), the build picks one: binary standard streams, Ctrl+C, and the tool run
// as a child process whose standard output is a pipe to the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Standard input and output pass bytes unchanged (Windows would drop CRs and stop at ^Z).
void SetBinaryStandardStreams();

// From now on Ctrl+C does not end the reader; Interrupted() tells it came. A read that waits
// returns early when it comes.
void InstallInterruptHandler();
bool Interrupted();

struct ChildProcess
{
    intptr_t process; // POSIX: the process id; Windows: the process handle
    intptr_t output;  // the read end of the child's standard output
    bool ended;       // its end has been waited for
    bool exited;      // it ended by itself, with status (as the program returned it)
    int status;
    int signal; // POSIX: the signal that ended it
};

// Starts command[0] (looked up as the system's shell would) with the other words as its
// arguments, standard input and error shared with the reader. Returns 1, or 0 with *error set.
int StartChild(const std::vector<std::string>& command, ChildProcess* child, std::string* error);

// Reads what the child printed next. Returns the bytes read, 0 at the end of its output, or -1
// when Ctrl+C came (nothing read) or the pipe failed.
long ReadChild(ChildProcess* child, char* buffer, size_t size);

// Ends the child: POSIX SIGTERM, then SIGKILL after graceSeconds; Windows TerminateProcess.
void EndChild(ChildProcess* child, double graceSeconds);

// Waits for the child's end and fills exited, status and signal. The output pipe is closed.
void WaitChild(ChildProcess* child);

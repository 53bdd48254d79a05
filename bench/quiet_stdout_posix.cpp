// The null device on POSIX systems: the benchmarks run only where the simulated card is native.
#include "bench.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{

int savedStdout = -1; // the real standard output while it is silenced

} // namespace

int SilenceStdout()
{
    fflush(stdout);
    const int nullDevice = open("/dev/null", O_WRONLY);
    if (nullDevice < 0)
        return 0;
    savedStdout = dup(STDOUT_FILENO);
    const int redirected = savedStdout >= 0 && dup2(nullDevice, STDOUT_FILENO) >= 0;
    close(nullDevice);
    return redirected;
}

void RestoreStdout()
{
    // What the tool left in the stream's buffer belongs to the null device too.
    fflush(stdout);
    if (savedStdout < 0)
        return;
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    savedStdout = -1;
}

#include "memtest/driver/console_output.h"

#include "memtest/console_messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

int lostError = 0; // errno of the first loss; 0 while nothing was lost
uint64_t flushCount = 0;

} // namespace

int FlushConsole()
{
    ++flushCount;
    errno = 0;
    // The error flag also records a write that failed inside an earlier printf.
    if (fflush(stdout) == 0 && !ferror(stdout))
        return 1;
    if (lostError == 0)
        lostError = errno != 0 ? errno : EIO;
    return 0;
}

int ConsoleOutputLost()
{
    return lostError != 0;
}

int FinishConsole()
{
    if (FlushConsole())
        return 1;
    fprintf(stderr, MSG_OUTPUT_LOST, strerror(lostError));
    return 0;
}

uint64_t ConsoleFlushCount()
{
    return flushCount;
}

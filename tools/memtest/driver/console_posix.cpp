#include "memtest/driver/console.h"

#include "memtest/driver/console_output.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

void SetUpConsole()
{
    // Most messages end without a line end, so a line-buffered terminal would hold them back.
    if (isatty(fileno(stdout)))
        setvbuf(stdout, nullptr, _IONBF, 0);
    else
        BufferConsoleOutput("\n");
}

int WriteConsoleFile(const char* bytes, size_t size, int* error)
{
    const int file = fileno(stdout);
    while (size != 0)
    {
        const ssize_t written = write(file, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            *error = written < 0 ? errno : EIO;
            return 0;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return 1;
}

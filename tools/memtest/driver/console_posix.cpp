#include "memtest/driver/console.h"

#include "memtest/driver/console_output.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void SetUpConsole()
{
    // Most messages end without a line end, so a line-buffered terminal would hold them back.
    const int file = fileno(stdout);
    if (isatty(file))
    {
        setvbuf(stdout, nullptr, _IONBF, 0);
        return;
    }
    BufferConsoleOutput("\n");
    // A pipe of the buffer's size, where the system allows it: through the default 64 KiB the
    // tool and its reader take turns at every 64 KiB of a buffer's write.
    struct stat status;
    if (fstat(file, &status) == 0 && S_ISFIFO(status.st_mode))
        fcntl(file, F_SETPIPE_SZ, static_cast<int>(CONSOLE_BUFFER_SIZE));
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

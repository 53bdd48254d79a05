#include "memtest/driver/console.h"

#include "memtest/driver/console_output.h"

#include <cerrno>
#include <cstdio>
#include <io.h>
#include <windows.h>

namespace
{

// The C library's reason for a failed write, as its own write would give it.
int ErrnoOfWriteError(DWORD error)
{
    switch (error)
    {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_HANDLE:
    case ERROR_ACCESS_DENIED:
        return EBADF;
    default:
        return EIO;
    }
}

} // namespace

void SetUpConsole()
{
    // Most messages end without a line end, so a buffered console would hold them back.
    if (_isatty(_fileno(stdout)))
        setvbuf(stdout, nullptr, _IONBF, 0);
    else
        BufferConsoleOutput("\r\n"); // what the C library's text mode writes for '\n'
}

// One WriteFile for the whole buffer: the C library wrote each message of a redirected output
// with a WriteFile of its own, a system call per line, which was most of a dead card's time.
int WriteConsoleFile(const char* bytes, size_t size, int* error)
{
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
    while (size != 0)
    {
        DWORD written = 0;
        if (!WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr))
        {
            *error = ErrnoOfWriteError(GetLastError());
            return 0;
        }
        if (written == 0)
        {
            *error = ENOSPC; // what the C library reports for a write that took nothing
            return 0;
        }
        bytes += written;
        size -= written;
    }
    return 1;
}

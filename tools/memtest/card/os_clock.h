// The operating system's high-resolution counter and tick count, by their Windows names.
// On Windows they come from the system; elsewhere a platform file supplies them (on Linux the
// simulated card does, from the monotonic clock or its virtual clock).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdint>

typedef int BOOL;
typedef uint32_t DWORD;
union LARGE_INTEGER
{
    struct
    {
        uint32_t LowPart;
        int32_t HighPart;
    } u;
    int64_t QuadPart;
};

// Nonzero on success.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
// Milliseconds, wrapping modulo 2^32.
DWORD GetTickCount(void);
#endif

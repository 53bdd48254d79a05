// The system's high-resolution counter, tick count and sleep by their Windows names and types,
// where the system has none of them and the simulated card supplies them: on Linux,
// sim_clock_posix.cpp, from the monotonic clock or the virtual clock. On Windows they are the
// system's own, and this header is not used (memtest/card/os_clock.h picks).
#pragma once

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
// Returns after ms milliseconds: on the virtual clock at once, the clock advanced by ms; on the
// real clock after sleeping that long.
void Sleep(DWORD milliseconds);

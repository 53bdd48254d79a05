// The operating system's high-resolution counter, tick count and sleep, by their Windows names:
// QueryPerformanceFrequency, QueryPerformanceCounter, GetTickCount and Sleep. On Windows they come
// from the system. Elsewhere the program runs on the simulated card, which supplies them and
// declares them in its own header.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include "kv7sim/sim_system_clock.h"
#endif

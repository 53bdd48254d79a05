// The console's platform part, chosen per platform: messages on a terminal show at once;
// redirected output goes through the console buffer (console_output.h), and the program flushes
// it wherever a log cut short must keep what came before (FlushConsole: after each pattern's
// title, after each chunk that printed, after each loop line, before the pause's wait and at the
// end of the run).
#pragma once

#include <cstddef>

// Call once, before anything is printed.
void SetUpConsole();

// Writes all of bytes to the file of standard output, past the C library's buffer. Returns 1,
// or 0 with *error set to the reason (an errno value).
int WriteConsoleFile(const char* bytes, size_t size, int* error);

// The command line, banner, help, argument errors and the pause before the program ends.
#pragma once

#include "memtest/driver/run_options.h"

#include <cstdint>

void PrintBanner();

// Fills options. Returns 1 to go on with the run, or 0 with *exitStatus set: EXIT_OK after the
// help, EXIT_ARGUMENT_ERROR after an argument error.
int ParseCommandLine(int argumentCount, char** arguments, RunOptions* options, int32_t* exitStatus);

// Advances index by one, always. Returns 1 when the new index names an argument; otherwise
// prints "Missing argument!" and returns 0.
int RequireNextArgument(int* index, int argumentCount);

// A signed decimal in the C library's manner (leading white space, one sign, digits up to the
// first other character, 0 for no digits), saturating at the 32-bit limits.
int32_t ReadDecimal(const char* text);

// With OPT_PAUSE: shows the prompt and waits for one character (or the end of input).
void PauseBeforeExit(const RunOptions& options);

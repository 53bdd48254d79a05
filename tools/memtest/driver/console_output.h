// Whether the console output reaches its destination. A report that is lost (a full disk, a
// closed output, a pipe whose reader has gone) must not end as a run that succeeded.
#pragma once

#include <cstdint>

// Flushes standard output. Returns 1 when everything printed so far was written; otherwise 0,
// and the first reason for the loss is kept for FinishConsole.
int FlushConsole();

// Whether some output has been lost so far (by a flush that failed).
int ConsoleOutputLost();

// At the end of the run: flushes, and when any output was lost prints one line on standard
// error with the reason. Returns 1 when all output was written.
int FinishConsole();

// How often FlushConsole has been called: the benchmark shows what a clean pass costs.
uint64_t ConsoleFlushCount();

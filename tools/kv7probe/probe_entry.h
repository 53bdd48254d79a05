// kv7probe's entry: its command line, the device phase it shares with the memory test, the
// reads of the engine's read-only registers and the report.
#pragma once

#include "memtest/driver/run_options.h"

#include <cstdint>

// The probe's own statuses; its argument errors and the device phase's failures end with the
// tool's (EXIT_ARGUMENT_ERROR, EXIT_NO_DEVICE, EXIT_NO_RESOURCES, EXIT_NO_DMA_BUFFER), and lost
// output (the console or the JSON file) with EXIT_OUTPUT_LOST.
constexpr int32_t PROBE_EXIT_READY = 0;
constexpr int32_t PROBE_EXIT_NOT_READY = 1;

struct ProbeOptions
{
    RunOptions run;       // the card's order; no flags
    const char* jsonFile; // null: no JSON report
};

// Fills options. Returns 1 to go on, or 0 with *exitStatus set: EXIT_OK after the help,
// EXIT_ARGUMENT_ERROR after one line that names the argument.
int ParseProbeCommandLine(int argumentCount, char** arguments, ProbeOptions* options,
                          int32_t* exitStatus);

// The whole run. Returns the exit status.
int32_t ProbeEntry(int argumentCount, char** arguments);

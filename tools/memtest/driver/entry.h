// The program's entry: the whole run, from the banner to the exit status.
#pragma once

#include <cstdint>

// Banner, options, device phase, pause, the run's final line end. Returns the exit status.
int32_t MemtestEntry(int argumentCount, char** arguments);

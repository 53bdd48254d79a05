#include "memtest/driver/entry.h"

#include "memtest/console_messages.h"
#include "memtest/driver/command_line.h"
#include "memtest/driver/console_output.h"
#include "memtest/driver/device_phase.h"

#include <cstdio>

int32_t MemtestEntry(int argumentCount, char** arguments)
{
    PrintBanner();
    RunOptions options = {DEVICE_ORDER_NOT_GIVEN, 0};
    int32_t exitStatus = EXIT_OK;
    if (ParseCommandLine(argumentCount, arguments, &options, &exitStatus))
    {
        exitStatus = RunDevicePhase(options);
        PauseBeforeExit(options);
    }
    printf(MSG_RUN_END);
    // A report that did not reach its reader is no result, whatever the run found.
    if (!FinishConsole())
        return EXIT_OUTPUT_LOST;
    return exitStatus;
}

// Fuzz target: the program's command line, the input as its arguments (fuzz_arguments.h).
// What a parse may leave is checked too: an abort is a finding.
#include "memtest/driver/command_line.h"
#include "memtest/driver/run_options.h"

#include "fuzz_arguments.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

const char PROGRAM_NAME[] = "kv7memtest";

void CheckOutcome(int goOn, const RunOptions& options, int32_t exitStatus)
{
    const bool orderSound =
        options.deviceOrder == DEVICE_ORDER_NOT_GIVEN || options.deviceOrder >= 1;
    const bool flagsSound =
        (options.flags & ~(OPT_LOOP | OPT_PAUSE | OPT_BUS_TEST | OPT_EXTENDED)) == 0;
    const bool statusSound = exitStatus == EXIT_OK || exitStatus == EXIT_ARGUMENT_ERROR;
    if ((goOn == 1 && (!orderSound || !flagsSound)) || (goOn == 0 && !statusSound) ||
        (goOn != 0 && goOn != 1))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char*> arguments = FuzzArguments(PROGRAM_NAME, data, size);

    RunOptions options = {DEVICE_ORDER_NOT_GIVEN, 0};
    int32_t exitStatus = EXIT_OK;
    const int goOn = ParseCommandLine(static_cast<int>(arguments.size() - 1), arguments.data(),
                                      &options, &exitStatus);
    CheckOutcome(goOn, options, exitStatus);
    FreeFuzzArguments(&arguments);
    return 0;
}

// Fuzz target: kv7probe's command line, the input as its arguments (fuzz_arguments.h). What a
// parse may leave is checked too: an abort is a finding.
#include "kv7probe/probe_entry.h"

#include "fuzz_arguments.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

const char PROGRAM_NAME[] = "kv7probe";

// The JSON file, when given, is one of the arguments.
bool IsArgument(const char* text, const std::vector<char*>& arguments)
{
    for (const char* argument : arguments)
    {
        if (argument == text)
            return true;
    }
    return false;
}

void CheckOutcome(int goOn, const ProbeOptions& options, int32_t exitStatus,
                  const std::vector<char*>& arguments)
{
    const bool orderSound =
        options.run.deviceOrder == DEVICE_ORDER_NOT_GIVEN || options.run.deviceOrder >= 1;
    const bool jsonSound = options.jsonFile == nullptr || IsArgument(options.jsonFile, arguments);
    const bool statusSound = exitStatus == EXIT_OK || exitStatus == EXIT_ARGUMENT_ERROR;
    if ((goOn == 1 && (!orderSound || !jsonSound || options.run.flags != 0)) ||
        (goOn == 0 && !statusSound) || (goOn != 0 && goOn != 1))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char*> arguments = FuzzArguments(PROGRAM_NAME, data, size);

    ProbeOptions options;
    int32_t exitStatus = EXIT_OK;
    const int goOn = ParseProbeCommandLine(static_cast<int>(arguments.size() - 1),
                                           arguments.data(), &options, &exitStatus);
    CheckOutcome(goOn, options, exitStatus, arguments);
    FreeFuzzArguments(&arguments);
    return 0;
}

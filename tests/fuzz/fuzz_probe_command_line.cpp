// Fuzz target: kv7probe's command line. The input is the arguments after the program's name,
// each ended by a zero byte (the last by the input's end), as the C runtime hands them over;
// each one is a heap allocation of its own size, so that a read past its end is caught. What a
// parse may leave is checked too: an abort is a finding.
#include "kv7probe/probe_entry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

const char PROGRAM_NAME[] = "kv7probe";

char* Copy(const void* text, size_t length)
{
    char* copy = new char[length + 1];
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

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
    std::vector<char*> arguments = {Copy(PROGRAM_NAME, sizeof PROGRAM_NAME - 1)};
    size_t start = 0;
    for (size_t end = 0; end <= size; ++end)
    {
        if (end == size || data[end] == 0)
        {
            arguments.push_back(Copy(data + start, end - start));
            start = end + 1;
        }
    }
    arguments.push_back(nullptr); // argv[argc], as C gives it

    ProbeOptions options;
    int32_t exitStatus = EXIT_OK;
    const int goOn = ParseProbeCommandLine(static_cast<int>(arguments.size() - 1),
                                           arguments.data(), &options, &exitStatus);
    CheckOutcome(goOn, options, exitStatus, arguments);
    for (char* argument : arguments)
        delete[] argument;
    return 0;
}

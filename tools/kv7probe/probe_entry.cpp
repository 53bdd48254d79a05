/*
 * Takes the probe from its arguments to its exit status. ProbeEntry prints the banner, has the
 * arguments parsed and gives ProbeOpenCard to RunWithTestDevice as the work to do on the card.
 * That callback reads the registers in the table's order, has CheckEngine judge them, prints the
 * report and may write it as JSON. The JSON file's name travels beside the call in a file-scope
 * variable, so it must be set before the device phase starts.
 */
#include "kv7probe/probe_entry.h"

#include "kv7probe/probe_checks.h"
#include "kv7probe/probe_output.h"
#include "memtest/card/register_access.h"
#include "memtest/driver/command_line.h"
#include "memtest/driver/device_phase.h"
#include "memtest/version.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{

const char BANNER[] =
    "kv7probe R:%u.%u: the KV7 card's DMA engine against what Kv7Memtest needs of it\n\n";
const char HELP[] =
    "kv7probe [-deviceorder nnn] [--json FILE]\n"
    "Reads the identifiers and alignments of the card's DMA engine (it writes no register and\n"
    "starts no transfer) and says whether Kv7Memtest can drive it: READY (status 0) or\n"
    "NOT READY with the reasons (status 1).\n"
    " -deviceorder nnn   the card with this order number; without it the only card present\n"
    " --json FILE        the same report as JSON in FILE\n"
    " -help              this text\n";
const size_t MAX_ECHO = 60;

enum ProbeOption
{
    OPTION_HELP,
    OPTION_DEVICE_ORDER,
    OPTION_JSON,
};

const struct
{
    const char* name;
    ProbeOption option;
} OPTION_NAMES[] = {
    {"help", OPTION_HELP},
    {"deviceorder", OPTION_DEVICE_ORDER},
    {"json", OPTION_JSON},
};

// Where the work on the open card writes its JSON report (the device phase hands it the run's
// options alone).
const char* jsonFile = nullptr;

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const char* text, const char* name)
{
    for (; *text != '\0' && *name != '\0'; ++text, ++name)
    {
        if (LowerAscii(*text) != LowerAscii(*name))
            return false;
    }
    // Equal only when both strings end together: "js" is at its end while "json" still has an 'o',
    // so it is no match.
    return *text == *name;
}

// An option is "-name", "--name" or "/name", in any letter case. Returns -1 for none.
int FindOption(const char* argument)
{
    // The double dash is tested first: with one dash stripped, "--json" would become "-json",
    // which matches no name.
    if (argument[0] == '-' && argument[1] == '-')
        argument += 2;
    else if (argument[0] == '-' || argument[0] == '/')
        argument += 1;
    else
        return -1;
    for (const auto& entry : OPTION_NAMES)
    {
        if (SameName(argument, entry.name))
            return entry.option;
    }
    return -1;
}

// The argument as given, safe to print on one line.
std::string Echo(const char* text)
{
    std::string echo;
    size_t i = 0;
    for (; text[i] != '\0' && i < MAX_ECHO; ++i)
        echo += (text[i] >= 0x20 && text[i] < 0x7F) ? text[i] : '?';
    // A character is left only when the limit stopped the loop, so an argument of exactly 60
    // characters gets no dots.
    return text[i] != '\0' ? echo + "..." : echo;
}

int ArgumentError(const std::string& line, int32_t* exitStatus)
{
    printf("kv7probe: %s (kv7probe -help shows the options)\n", line.c_str());
    *exitStatus = EXIT_ARGUMENT_ERROR;
    return 0;
}

// Reads the engine's read-only registers, checks them against the buffer, and reports.
int32_t ProbeOpenCard(DeviceHandle, const DeviceResources& resources, const DmaBufferInfo& buffer,
                      const RunOptions&)
{
    std::vector<uint32_t> values(ProbeRegisterCount());
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = ReadRegister(resources.dmaRegisters, ProbeRegisterOffset(i));
    const ProbeReport report =
        CheckEngine(values.data(), ProbeBuffer{buffer.busAddress, buffer.size});
    // Printed before the JSON file is opened, so a file that cannot be written does not cost the
    // console report.
    fputs(ProbeReportText(report).c_str(), stdout);
    if (jsonFile != nullptr)
    {
        FILE* file = fopen(jsonFile, "wb");
        const std::string json = ProbeReportJson(report);
        const bool written =
            file != nullptr && fwrite(json.data(), 1, json.size(), file) == json.size();
        // fclose comes first in the condition so that an opened file is closed even after a short
        // write; it also reports buffered data that could not be written out. A file that did not
        // open leaves written false.
        if ((file != nullptr && fclose(file) != 0) || !written)
        {
            fprintf(stderr, "kv7probe: %s could not be written\n", jsonFile);
            return EXIT_OUTPUT_LOST;
        }
    }
    return report.ready ? PROBE_EXIT_READY : PROBE_EXIT_NOT_READY;
}

} // namespace

// Arguments are taken from left to right and the first help or error ends the parsing, so "-help"
// before a bad argument still succeeds. A repeated option overwrites the earlier value.
int ParseProbeCommandLine(int argumentCount, char** arguments, ProbeOptions* options,
                          int32_t* exitStatus)
{
    *options = ProbeOptions{{DEVICE_ORDER_NOT_GIVEN, 0}, nullptr};
    for (int i = 1; i < argumentCount; ++i)
    {
        const int option = FindOption(arguments[i]);
        if (option < 0)
            return ArgumentError("unknown argument \"" + Echo(arguments[i]) + "\"", exitStatus);
        if (option == OPTION_HELP)
        {
            fputs(HELP, stdout);
            *exitStatus = EXIT_OK;
            return 0;
        }
        if (i + 1 >= argumentCount)
            return ArgumentError(Echo(arguments[i]) + " needs a value", exitStatus);
        // The next argument is the value whatever it looks like: "--json -help" names a file
        // "-help".
        const char* value = arguments[++i];
        if (option == OPTION_JSON)
            options->jsonFile = value;
        else if (ReadDecimal(value) < 1)
            return ArgumentError("-deviceorder needs a number of 1 or more, not \"" + Echo(value) +
                                     "\"",
                                 exitStatus);
        else
            options->run.deviceOrder = ReadDecimal(value);
    }
    return 1;
}

// After the help or an argument error the device phase is skipped and the parser's status stands.
// The final flush runs on either path, since buffered output can fail as late as there, and its
// failure replaces even a ready verdict.
int32_t ProbeEntry(int argumentCount, char** arguments)
{
    printf(BANNER, RELEASE_MAJOR, RELEASE_MINOR);
    ProbeOptions options;
    int32_t exitStatus = EXIT_OK;
    if (ParseProbeCommandLine(argumentCount, arguments, &options, &exitStatus))
    {
        jsonFile = options.jsonFile;
        exitStatus = RunWithTestDevice(options.run, ProbeOpenCard);
    }
    // A report that did not reach its reader is no result.
    if (fflush(stdout) != 0 || ferror(stdout))
        return EXIT_OUTPUT_LOST;
    return exitStatus;
}

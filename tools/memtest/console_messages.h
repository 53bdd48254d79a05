// Every text the tool prints on its console, as printf formats. The tool prints them from here,
// and the report reader (tools/kv7report) recognises the tool's output by them, so the two
// cannot drift apart.
//
// The formats are constant arrays, so the compiler checks each printf that uses one against its
// arguments; a table that holds formats checks them with FormatConversions at compile time.
#pragma once

#include <cstddef>

// ---- Entry and command line ----

constexpr char MSG_BANNER[] =
    "<<<XJ KV7 Memtest>>> Memory tester for Kestrix from Trelvane R:%u.%u\n"
    "              Copyright (c) Trelvane. All rights reserved.\n";
constexpr char MSG_HELP[] =
    "This program tests internal RAM on KV7.\n\n"
    " Kv7Memtest [parameters]\n"
    " -help              Print this help\n"
    " -deviceorder nnn   Choose device number for manipulation\n"
    " -pause             Wait for key stroke before application exit.\n"
    " -loop              Run continuous loop.\n"
    " -bustest           Add the bus test: walking one, walking zero.\n"
    " -extended          Add the extended test: 10 s waits, reads twice, March C-.";
constexpr char MSG_MISSING_ARGUMENT[] = "Missing argument!";
constexpr char MSG_UNKNOWN_DEVICE_ORDER[] = "\nUnknown argument \"-deviceorder\"!";
constexpr char MSG_DEVICE_ORDER_BELOW_1[] = "\nDevice order must be higher or equal 1!";
constexpr char MSG_PAUSE_PROMPT[] = "\nPress enter to exit.";
// The last output of every run that ends by itself (after the pause's read too): the console's
// line ends, and a log that holds it shows that the run came to its end. A killed run has none.
constexpr char MSG_RUN_END[] = "\n";
// On standard error, the one message that goes there: the console output itself was lost.
constexpr char MSG_OUTPUT_LOST[] = "Output could not be written: %s\n";

// ---- Device phase ----

constexpr char MSG_SECOND_CARD[] =
    "More KV7 devices detected, you have to exactly specify device!\n";
constexpr char MSG_CANNOT_OPEN[] = "KV7 device No:%d cannot be opened\n";
constexpr char MSG_CLOSE_CONNECTIONS[] =
    "Please note that you MUST CLOSE ALL KV7 CAMERA connections before running this tool.\n";
constexpr char MSG_NO_RESOURCES[] = "FATAL: Cannot obtain KV7 resources!\n";
constexpr char MSG_NO_DMA_BUFFER[] = "FATAL: Cannot allocate sufficient memory for DMA operation.";

// ---- Binding of KV7Service.dll (Windows) ----

constexpr char MSG_LIBRARY_NOT_FOUND[] =
    "KV7Service.dll not found beside the program or in the system folder.\n";
constexpr char MSG_LIBRARY_NOT_LOADED[] = "KV7Service.dll cannot be loaded (Windows error %lu).\n";
// The file is in one of the two folders but does not load: which folder, and the Windows error.
constexpr char MSG_LIBRARY_FOUND_NOT_LOADED[] =
    "KV7Service.dll was found %s but cannot be loaded (Windows error %lu).\n";
constexpr char MSG_LIBRARY_BESIDE_PROGRAM[] = "beside the program";
constexpr char MSG_LIBRARY_IN_SYSTEM_FOLDER[] = "in the system folder";
// The missing functions, in one line: the first, then each further one, then the line's end.
constexpr char MSG_LIBRARY_LACKS_FIRST[] = "KV7Service.dll does not provide %s";
constexpr char MSG_LIBRARY_LACKS_NEXT[] = ", %s";
constexpr char MSG_LIBRARY_LACKS_END[] = ".\n";

// ---- Memory test ----

constexpr char MSG_TITLE_1[] = "\nPattern 1 - 0xAA55AA55.";
constexpr char MSG_TITLE_2[] = "\nPattern 2 - DWORD number.";
constexpr char MSG_TITLE_3[] = "\nPattern 3 - 0x55AA55AA.";
constexpr char MSG_TITLE_4[] = "\nPattern 4 - BYTE number.";
constexpr char MSG_TITLE_5[] = "\nPattern 5 - 0x55555555 0x55555555 0xAAAAAAAA 0xAAAAAAAA.";
constexpr char MSG_TITLE_6[] = "\nPattern 6 - 0xAAAAAAAA 0xAAAAAAAA 0x55555555 0x55555555.";
// The bus test's patterns (-bustest), after the six.
constexpr char MSG_TITLE_7[] = "\nPattern 7 - walking one.";
constexpr char MSG_TITLE_8[] = "\nPattern 8 - walking zero.";
// The extended test's elements (-extended), after the six and the bus test's two: scrambled word
// numbers, each element on a seed of its own, printed after its title.
constexpr char MSG_TITLE_9[] = "\nPattern 9 - scrambled DWORD number, 10 s waits, reads twice.";
constexpr char MSG_TITLE_10[] = "\nPattern 10 - scrambled DWORD number, March C-.";
constexpr char MSG_SEED[] = "\nSeed %Xh.";

// Transfer failures: the chunk's card address and length (the read failure of the numbered
// patterns takes the address alone). The numbered patterns' write failure has no leading line
// end: it continues the line on the console.
constexpr char MSG_WRITE_FAILURE[] = "\nError: H2C0 DMA transfer failure at offset %Xh, size %Xh.";
constexpr char MSG_WRITE_FAILURE_SAME_LINE[] =
    "Error: H2C0 DMA transfer failure at offset %Xh, size %Xh.";
constexpr char MSG_READ_FAILURE[] = "\nError: C2H0 DMA transfer failure at offset %Xh, size %Xh.";
constexpr char MSG_READ_FAILURE_ADDRESS_ONLY[] =
    "\nError: C2H0 DMA transfer failure at offset %Xh.";

// Mismatches: the unit's card address, the value read and, for the patterns whose value varies
// with the address (the numbered and the walking ones), the value expected.
constexpr char MSG_MISMATCH_AA55AA55[] = "\nError: Error at address %Xh, value %Xh!=0xAA55AA55.";
constexpr char MSG_MISMATCH_55AA55AA[] = "\nError: Error at address %Xh, value %Xh!=0x55AA55AA.";
constexpr char MSG_MISMATCH_NUMBER[] = "\nError: Error at address %Xh, value %Xh!=%Xh.";
constexpr char MSG_MISMATCH_ALL_55[] =
    "\nError: Error at address %Xh, value %llXh!=0x5555555555555555.";
constexpr char MSG_MISMATCH_ALL_AA[] =
    "\nError: Error at address %Xh, value %llXh!=0xAAAAAAAAAAAAAAAA.";
constexpr char MSG_MISMATCH_WALKING[] = "\nError: Error at address %Xh, value %llXh!=%llXh.";
// The extended test's mismatches, by the read of the chunk that found it: its first read, the
// read at once after it, or the read after the chunk was written again with the same data.
constexpr char MSG_MISMATCH_FIRST_READ[] =
    "\nError: Error at address %Xh, value %Xh!=%Xh, first read.";
constexpr char MSG_MISMATCH_SECOND_READ[] =
    "\nError: Error at address %Xh, value %Xh!=%Xh, second read.";
constexpr char MSG_MISMATCH_AFTER_REWRITE[] =
    "\nError: Error at address %Xh, value %Xh!=%Xh, read after a rewrite.";

// Opens every pass after the first: passes done, mismatches so far.
constexpr char MSG_LOOP_LINE[] = "\nLoop #%u, error count %llu";

// ---- Compile-time check of a format ----

namespace console_messages_detail
{

constexpr bool IsLengthModifier(char c)
{
    return c == 'l' || c == 'h';
}

} // namespace console_messages_detail

// Whether format's conversions are exactly `conversions`, each written as in the format without
// its %: FormatConversions("at %Xh, value %llXh", "X llX") is true. "%%" is no conversion.
constexpr bool FormatConversions(const char* format, const char* conversions)
{
    using console_messages_detail::IsLengthModifier;
    size_t c = 0;
    for (size_t f = 0; format[f] != '\0'; ++f)
    {
        if (format[f] != '%')
            continue;
        ++f;
        if (format[f] == '%')
            continue;
        if (c != 0)
        {
            if (conversions[c] != ' ')
                return false;
            ++c;
        }
        while (IsLengthModifier(format[f]))
        {
            if (conversions[c] != format[f])
                return false;
            ++f;
            ++c;
        }
        if (format[f] == '\0' || conversions[c] != format[f])
            return false;
        ++c;
    }
    return conversions[c] == '\0';
}

static_assert(FormatConversions(MSG_MISMATCH_ALL_55, "X llX"), "the checker reads lengths");
static_assert(!FormatConversions(MSG_MISMATCH_ALL_55, "X X"), "and tells them apart");
static_assert(FormatConversions("100%% %u", "u") && FormatConversions("none", ""),
              "%% takes no argument");

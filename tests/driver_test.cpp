// The program's entry, command line and device phase, run in this process on the simulated card.
// RunMemoryTest is a stand-in here: it records its arguments and where in the library calls it
// ran, so that no pass over the card's memory is made.
#include "kv7sim/kv7sim.h"
#include "memtest/card/card_window.h"
#include "memtest/card/dma_transfer.h"
#include "memtest/card/register_access.h"
#include "memtest/card/xdma_regs.h"
#include "memtest/console_messages.h"
#include "memtest/driver/command_line.h"
#include "memtest/driver/entry.h"
#include "memtest/driver/device_phase.h"
#include "memtest/memory_test/memory_test.h"
#include "test_support.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// The pause reads standard input; here it finds the end of input at once.
const bool stdinAtEnd = freopen("/dev/null", "r", stdin) != nullptr;

// The mark shares the log with the library's call lines and is found again by comparing text, so
// it must differ from every line that the library can record.
const char MEMORY_TEST_MARK[] = "RunMemoryTest";

struct MemoryTestCall
{
    DeviceHandle handle;
    DmaBufferInfo buffer;
    RunOptions options;
    void* libraryHostAddress; // the card's buffer as the library reports it meanwhile
};

std::vector<MemoryTestCall> memoryTestCalls;
// The library calls of a run, with MEMORY_TEST_MARK where the stand-in ran.
std::vector<std::string> callLog;

void TakeLibraryCalls()
{
    for (std::string& line : Kv7SimTakeCalls())
        callLog.push_back(line);
}

// What a test may have the stand-in do with the card, after it has recorded its call.
void (*memoryTestAction)(DeviceHandle handle, const DmaBufferInfo& buffer) = nullptr;

} // namespace

// Defined outside the unnamed namespace because the program's device phase links against this
// name. With internal linkage it would no longer take the place of the real memory test.
void RunMemoryTest(DeviceHandle handle, const DmaBufferInfo& buffer, const RunOptions& options)
{
    // Taken before the mark is pushed, so the calls that led up to the memory test stand ahead of
    // it in the log. Taken later, they would land behind the mark and every expected sequence
    // would fail.
    TakeLibraryCalls();
    // Asked unrecorded: the query is the test's, not the program's.
    Kv7SimRecordCalls(0);
    DmaBufferInfo library = {0, nullptr, 0};
    TavexGetDMAinfo(handle, &library.busAddress, &library.hostAddress, &library.size);
    Kv7SimRecordCalls(1);
    memoryTestCalls.push_back({handle, buffer, options, library.hostAddress});
    callLog.push_back(MEMORY_TEST_MARK);
    // By now the call is logged and recording is on again, so library calls made by the action are
    // logged after the mark, like the program's own.
    if (memoryTestAction != nullptr)
        memoryTestAction(handle, buffer);
}

namespace
{

// The line break belongs to the constant, since AfterBanner starts its search for the second line
// right behind it.
const char BANNER_FIRST_LINE[] =
    "<<<XJ KV7 Memtest>>> Memory tester for Kestrix from Trelvane R:0.4\n";

const char HELP_TEXT[] = "This program tests internal RAM on KV7.\n\n Kv7Memtest [parameters]\n"
                         " -help              Print this help\n"
                         " -deviceorder nnn   Choose device number for manipulation\n"
                         " -pause             Wait for key stroke before application exit.\n"
                         " -loop              Run continuous loop.\n"
                         " -bustest           Add the bus test: walking one, walking zero.\n"
                         " -extended          Add the extended test: 10 s waits, reads twice, "
                         "March C-.";

// The text comes in two pieces: RequireNextArgument prints "Missing argument!" with no line break,
// as its own test shows, and the rest is added after it.
const char MISSING_ORDER[] = "Missing argument!\nUnknown argument \"-deviceorder\"!";
const char ORDER_TOO_LOW[] = "\nDevice order must be higher or equal 1!";
const char PROMPT[] = "\nPress enter to exit.";

// The -1 is the starting device order, still in place because no order was given. With an explicit
// order the first line names that order and the second line is left out, as the row for order 3
// shows.
const char NO_CARD_NO_ORDER[] =
    "KV7 device No:-1 cannot be opened\n"
    "Please note that you MUST CLOSE ALL KV7 CAMERA connections before running this tool.\n";
const char MORE_CARDS[] = "More KV7 devices detected, you have to exactly specify device!\n";
const char NO_RESOURCES[] = "FATAL: Cannot obtain KV7 resources!\n";
const char NO_BUFFER[] = "FATAL: Cannot allocate sufficient memory for DMA operation.";

// Every run's card settings start with these; a case adds its own after them.
const char BASE_SETTINGS[] = "clock=virtual;bus=0x2f0000000;";
// Must equal the bus= value in BASE_SETTINGS. It lies above 4 GiB, so its upper half is not zero:
// 0x2f0000000 splits into high 0x2 and low 0xf0000000, and code that drops the high half gives a
// wrong address.
const uint64_t BUS_ADDRESS = 0x2f0000000;

struct RunResult
{
    int32_t status;
    std::string output;
    std::vector<std::string> calls;
};

// Runs the program's entry on the simulated card as it stands.
RunResult RunEntryOnCard(const std::vector<std::string>& arguments)
{
    // The card must have been configured before. This function does not configure it, so a test
    // can first bring the card into a special state and then run the program on it.
    memoryTestCalls.clear();
    callLog.clear();
    Kv7SimRecordCalls(1);
    // The result is dropped on purpose: whatever was recorded before this run, such as a test's
    // own preparation, must not show up in its log.
    Kv7SimTakeCalls();

    // These strings have to stay alive until the entry returns, together with argv. Their number
    // serves as argc and includes the program name, so a run without arguments passes 1.
    std::vector<std::string> copies;
    std::vector<char*> argv = ArgumentVector("kv7memtest", arguments, &copies);

    // The status starts at 1, which no test here expects, so a status that was never set cannot
    // pass for a real one.
    RunResult result = {1, std::string(), {}};
    result.output = CaptureStdout(
        [&] { result.status = MemtestEntry(static_cast<int>(copies.size()), argv.data()); });
    // Picks up the calls made after the memory test, normally the release and the close. In a run
    // that never reached the test, this one take collects all the calls.
    TakeLibraryCalls();
    Kv7SimRecordCalls(0);
    result.calls = callLog;
    return result;
}

RunResult RunEntry(const std::string& settings, const std::vector<std::string>& arguments)
{
    const std::string allSettings = BASE_SETTINGS + settings;
    // A failed configuration is reported with the full settings text, but the run goes on:
    // googletest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(Kv7SimConfigure(allSettings.c_str()), 1) << allSettings;
    return RunEntryOnCard(arguments);
}

// Checks that the output opens with the banner: its fixed first line, then one line indented
// by 14 spaces. Returns what follows the banner.
std::string AfterBanner(const std::string& output)
{
    const std::string first = BANNER_FIRST_LINE;
    EXPECT_EQ(output.substr(0, first.size()), first);
    const size_t secondEnd = output.find('\n', first.size());
    // Covers output that is empty or cut short as well: the search then finds no line break and
    // the whole output goes back to the caller, without a substr at a position past the end, which
    // would throw.
    if (output.compare(0, first.size(), first) != 0 || secondEnd == std::string::npos)
    {
        ADD_FAILURE() << "no banner in: " << output;
        return output;
    }
    const std::string second = output.substr(first.size(), secondEnd - first.size());
    // A second line made up of spaces alone fails here too, because the search then returns npos
    // instead of 14.
    EXPECT_EQ(second.find_first_not_of(' '), 14u) << "second banner line: " << second;
    EXPECT_GT(second.size(), 14u);
    return output.substr(secondEnd + 1);
}

// Builds the log line expected for one open. Open("KV7", 2, 0) gives: TavexOpenDevice "KV7" 2 1 =
// 0. A handle of 0 stands for an open that found no card, and 1 is the handle of the card that was
// opened.
std::string Open(const char* type, int32_t order, DeviceHandle handle)
{
    return "TavexOpenDevice \"" + std::string(type) + "\" " + std::to_string(order) +
           " 1 = " + std::to_string(handle);
}

// Builds the log line expected for a buffer query that succeeds. For 0x800000 it ends in
// size=0x800000 bus=0x2f0000000; without a buffer the bus address is 0 as well, hence the separate
// case. A failing query ends in -1 and is written out in its row.
std::string DmaInfo(uint32_t size)
{
    char line[96];
    if (size == 0)
        snprintf(line, sizeof line, "TavexGetDMAinfo 1 = 0 size=0x0 bus=0x0");
    else
        snprintf(line, sizeof line, "TavexGetDMAinfo 1 = 0 size=0x%x bus=0x%llx", size,
                 static_cast<unsigned long long>(BUS_ADDRESS));
    return line;
}

// A query that reports a buffer's size with no host address.
std::string HostlessDmaInfo(uint32_t size)
{
    return DmaInfo(size) + " host=null";
}

// The line carries no result. Whether an allocation worked is seen from the query that follows it,
// so the rows list the two as a pair.
std::string Allocate(uint32_t size)
{
    char line[64];
    snprintf(line, sizeof line, "TavexAllocateDMAmem 1 0x%x", size);
    return line;
}

const char RESOURCES[] = "TavexGetDeviceResources 1 = 1";
const char NO_RESOURCES_CALL[] = "TavexGetDeviceResources 1 = 0";
const char RELEASE[] = "TavexReleaseDMAmem 1";
const char CLOSE[] = "TavexCloseDevice 1";

// Takes the first list by value and extends that copy, so a shared constant such as OPENS_ONE_CARD
// can be passed again and again without growing.
std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// Right before the memory test, and only then, both channels are stopped and their status
// cleared, so that a channel that an ended run left running cannot fool the first transfer.
const std::vector<std::string> CHANNELS_STOPPED = {"W 0x0004 0x00000000", "W 0x1004 0x00000000",
                                                   "W 0x0040 0xffffffff", "W 0x1040 0xffffffff"};

// The calls of a row, with the channels stopped where the memory test runs.
std::vector<std::string> WithChannelsStopped(const std::vector<std::string>& calls)
{
    std::vector<std::string> full;
    for (const std::string& call : calls)
    {
        // The four register writes go in front of the mark and nowhere else. A row without the
        // mark comes back unchanged, which makes the test also prove that a run ending early
        // writes no channel register.
        if (call == MEMORY_TEST_MARK)
            full.insert(full.end(), CHANNELS_STOPPED.begin(), CHANNELS_STOPPED.end());
        full.push_back(call);
    }
    return full;
}

// The opens of a run with no order given on one card of the default type.
const std::vector<std::string> OPENS_ONE_CARD = {Open("KV7", 2, 0), Open("XJ KV7", 2, 0),
                                                 Open("KV7", 1, 1)};

// One path through the device phase: the card it meets, the arguments it gets and all that must be
// seen from outside. Keeping the calls in order matters, since the release has to come before the
// close.
struct DeviceCase
{
    const char* name;
    const char* settings;
    std::vector<std::string> arguments;
    std::string output; // after the banner, without the pause's prompt
    std::vector<std::string> calls;
    // In these rows 0 means that the memory test ran, -12 that no single card could be chosen or
    // opened, -13 that the resources were missing and -14 that no usable buffer was found.
    int32_t status;
    uint32_t testedBufferSize; // the size that RunMemoryTest is given; 0: it must not run
};

// Without an order, the rows expect order 2 to be tried first under both type names; a hit there
// means more than one card and ends the run. Order 1 is tried after that. A given order is opened
// directly, with no look for further cards. Wherever a card was opened, the buffer release and the
// close end the sequence, even if no buffer was obtained.
const std::vector<DeviceCase>& DeviceCases()
{
    // An attached buffer is kept from 1 MiB (0x100000) upwards; at 0xFFFFF it is released and
    // replaced. Allocation tries 8 MiB, 2 MiB and 1 MiB in turn, moving on when the query shows
    // size 0 or no host address. A buffer that exists but is too small, such as 0x80000, ends the
    // series at once. After a failed query nothing is released before the first allocation.
    static const std::vector<DeviceCase> cases = {
        {"no card, no order: four opens, nothing closed",
         "cards=0",
         {},
         NO_CARD_NO_ORDER,
         {Open("KV7", 2, 0), Open("XJ KV7", 2, 0), Open("KV7", 1, 0), Open("XJ KV7", 1, 0)},
         -12,
         0},
        {"one card that opens only as XJ KV7",
         "cards=1;type=XJ KV7;buffer=0x800000",
         {},
         "",
         {Open("KV7", 2, 0), Open("XJ KV7", 2, 0), Open("KV7", 1, 0), Open("XJ KV7", 1, 1),
          RESOURCES, DmaInfo(0x800000), MEMORY_TEST_MARK, RELEASE, CLOSE},
         0,
         0x800000},
        {"two cards, no order: the order-2 card is closed again",
         "cards=2;buffer=0x800000",
         {},
         MORE_CARDS,
         {Open("KV7", 2, 1), RELEASE, CLOSE},
         -12,
         0},
        {"two XJ KV7 cards, no order",
         "cards=2;type=XJ KV7;buffer=0x800000",
         {},
         MORE_CARDS,
         {Open("KV7", 2, 0), Open("XJ KV7", 2, 1), RELEASE, CLOSE},
         -12,
         0},
        {"two cards, order 1: no test for a second card",
         "cards=2;buffer=0x800000",
         {"-deviceorder", "1"},
         "",
         {Open("KV7", 1, 1), RESOURCES, DmaInfo(0x800000), MEMORY_TEST_MARK, RELEASE, CLOSE},
         0,
         0x800000},
        {"order 3 with one card: no note line",
         "cards=1",
         {"-deviceorder", "3"},
         "KV7 device No:3 cannot be opened\n",
         {Open("KV7", 3, 0), Open("XJ KV7", 3, 0)},
         -12,
         0},
        {"a later order replaces an earlier one",
         "cards=1",
         {"-deviceorder", "2", "-deviceorder", "5"},
         "KV7 device No:5 cannot be opened\n",
         {Open("KV7", 5, 0), Open("XJ KV7", 5, 0)},
         -12,
         0},
        {"an order beyond 32 bits saturates",
         "cards=1",
         {"-deviceorder", "99999999999999999999"},
         "KV7 device No:2147483647 cannot be opened\n",
         {Open("KV7", INT32_MAX, 0), Open("XJ KV7", INT32_MAX, 0)},
         -12,
         0},
        {"resources missing: an existing buffer is released before the close",
         "resources=0;buffer=0x1000000",
         {},
         NO_RESOURCES,
         Join(OPENS_ONE_CARD, {NO_RESOURCES_CALL, RELEASE, CLOSE}),
         -13,
         0},
        {"existing buffer of exactly 1 MiB: used, nothing allocated",
         "buffer=0x100000",
         {},
         "",
         Join(OPENS_ONE_CARD, {RESOURCES, DmaInfo(0x100000), MEMORY_TEST_MARK, RELEASE, CLOSE}),
         0,
         0x100000},
        {"existing buffer one byte below 1 MiB: released, 8 MiB allocated",
         "buffer=0xFFFFF",
         {},
         "",
         Join(OPENS_ONE_CARD, {RESOURCES, DmaInfo(0xFFFFF), RELEASE, Allocate(0x800000),
                               DmaInfo(0x800000), MEMORY_TEST_MARK, RELEASE, CLOSE}),
         0,
         0x800000},
        {"existing buffer of 16 MiB: used unchanged",
         "buffer=0x1000000",
         {},
         "",
         Join(OPENS_ONE_CARD, {RESOURCES, DmaInfo(0x1000000), MEMORY_TEST_MARK, RELEASE, CLOSE}),
         0,
         0x1000000},
        {"no buffer: the 8 MiB allocation",
         "buffer=0",
         {},
         "",
         Join(OPENS_ONE_CARD, {RESOURCES, DmaInfo(0), Allocate(0x800000), DmaInfo(0x800000),
                               MEMORY_TEST_MARK, RELEASE, CLOSE}),
         0,
         0x800000},
        {"an allocation of 512 KiB ends the series and the run",
         "buffer=0;alloc=0x80000",
         {},
         NO_BUFFER,
         Join(OPENS_ONE_CARD,
              {RESOURCES, DmaInfo(0), Allocate(0x800000), DmaInfo(0x80000), RELEASE, CLOSE}),
         -14,
         0},
        {"all three allocations fail",
         "buffer=0;alloc=0",
         {},
         NO_BUFFER,
         Join(OPENS_ONE_CARD,
              {RESOURCES, DmaInfo(0), Allocate(0x800000), DmaInfo(0), Allocate(0x200000),
               DmaInfo(0), Allocate(0x100000), DmaInfo(0), RELEASE, CLOSE}),
         -14,
         0},
        {"a failed buffer query counts as no buffer, also with one attached",
         "buffer=0x1000000;dmainfo-fail=1",
         {},
         "",
         Join(OPENS_ONE_CARD, {RESOURCES, "TavexGetDMAinfo 1 = -1", Allocate(0x800000),
                               DmaInfo(0x800000), MEMORY_TEST_MARK, RELEASE, CLOSE}),
         0,
         0x800000},
        // A size without a host address cannot be written through: no buffer.
        {"an existing buffer without a host address: released, 8 MiB allocated",
         "buffer=0x800000;null-host=1",
         {},
         "",
         Join(OPENS_ONE_CARD, {RESOURCES, HostlessDmaInfo(0x800000), RELEASE, Allocate(0x800000),
                               DmaInfo(0x800000), MEMORY_TEST_MARK, RELEASE, CLOSE}),
         0,
         0x800000},
        {"no allocation gives a host address",
         "buffer=0x800000;null-host=1,2,3,4",
         {},
         NO_BUFFER,
         Join(OPENS_ONE_CARD,
              {RESOURCES, HostlessDmaInfo(0x800000), RELEASE, Allocate(0x800000),
               HostlessDmaInfo(0x800000), Allocate(0x200000), HostlessDmaInfo(0x200000),
               Allocate(0x100000), HostlessDmaInfo(0x100000), RELEASE, CLOSE}),
         -14,
         0},
        {"arguments that name no option are skipped",
         "buffer=0x800000",
         {"--help", "help", "-help=1", "-foo", "bar", "", "-deviceorder=2", "/", "-"},
         "",
         Join(OPENS_ONE_CARD, {RESOURCES, DmaInfo(0x800000), MEMORY_TEST_MARK, RELEASE, CLOSE}),
         0,
         0x800000},
    };
    return cases;
}

// Works out the options a row should lead to. It knows just the exact spelling "-deviceorder",
// which is enough for the rows of DeviceCases; a new row with another spelling or another flag
// would need more here.
RunOptions OptionsOf(const std::vector<std::string>& arguments, bool pause)
{
    RunOptions options = {-1, pause ? OPT_PAUSE : 0};
    // Written as i + 1 < size because size - 1 would wrap around for an empty list. The last match
    // wins, as it does in the program, and an argument like "-deviceorder=2" does not match, so
    // the order stays -1.
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
    {
        if (arguments[i] == "-deviceorder")
            options.deviceOrder = ReadDecimal(arguments[i + 1].c_str());
    }
    return options;
}

// Every row runs twice: as given, and with "-pause", which adds the prompt at the very end.
TEST(DevicePhase, EachPathGivesItsOutputCallsAndStatus)
{
    // If the redirection had failed, each run with "-pause" would wait for somebody to press a
    // key.
    ASSERT_TRUE(stdinAtEnd);
    for (const DeviceCase& row : DeviceCases())
    {
        for (bool pause : {false, true})
        {
            SCOPED_TRACE(std::string(row.name) + (pause ? ", with -pause" : ""));
            std::vector<std::string> arguments = row.arguments;
            // Added at the end so that it cannot be taken as the value of a "-deviceorder" in the
            // row.
            if (pause)
                arguments.push_back("-pause");
            const RunResult run = RunEntry(row.settings, arguments);
            // The prompt stands between the row's own output and the closing message, so the pause
            // has to come after the device phase and before the end of the run is announced.
            EXPECT_EQ(AfterBanner(run.output), row.output + (pause ? PROMPT : "") + MSG_RUN_END);
            EXPECT_EQ(run.calls, WithChannelsStopped(row.calls));
            EXPECT_EQ(run.status, row.status);
            if (row.testedBufferSize == 0)
            {
                EXPECT_TRUE(memoryTestCalls.empty());
                continue;
            }
            // Fatal on purpose: the next line reads the first element, which must exist.
            ASSERT_EQ(memoryTestCalls.size(), 1u);
            const MemoryTestCall& call = memoryTestCalls[0];
            const RunOptions expected = OptionsOf(row.arguments, pause);
            EXPECT_EQ(call.handle, 1u);
            EXPECT_EQ(call.buffer.size, row.testedBufferSize);
            EXPECT_EQ(call.buffer.busAddress, BUS_ADDRESS);
            EXPECT_NE(call.buffer.hostAddress, nullptr);
            EXPECT_EQ(call.buffer.hostAddress, call.libraryHostAddress);
            EXPECT_EQ(call.options.deviceOrder, expected.deviceOrder);
            EXPECT_EQ(call.options.flags, expected.flags);
        }
    }
}

TEST(DevicePhase, MemoryTestGetsTheOrderAndTheFlags)
{
    // Mixes both prefixes, several letter cases and a signed number: "+2" is read as 2. With the
    // order given, the very first open goes to order 2, and two cards are no error. The 2 MiB
    // buffer is above the 1 MiB limit and is used as it is.
    const RunResult run =
        RunEntry("cards=2;buffer=0x200000", {"/LOOP", "-Pause", "/deviceOrder", "+2"});
    EXPECT_EQ(AfterBanner(run.output), std::string(PROMPT) + MSG_RUN_END);
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(run.calls.empty());
    EXPECT_EQ(run.calls.front(), Open("KV7", 2, 1));
    ASSERT_EQ(memoryTestCalls.size(), 1u);
    const MemoryTestCall& call = memoryTestCalls[0];
    EXPECT_EQ(call.options.deviceOrder, 2);
    EXPECT_EQ(call.options.flags, OPT_LOOP | OPT_PAUSE);
    EXPECT_EQ(call.buffer.size, 0x200000u);
}

// The ended run's read: a descriptor for the first 64 bytes of the window, started and never
// stopped, as a process ended during a transfer leaves its channel.
void LeaveReadRunning()
{
    const DeviceHandle handle = TavexOpenDevice("KV7", 1, 1);
    const uintptr_t registers = TavexGetDeviceResources(handle)->dmaRegisters;
    DmaBufferInfo buffer = {0, nullptr, 0};
    TavexGetDMAinfo(handle, &buffer.busAddress, &buffer.hostAddress, &buffer.size);
    // The start of the DMA buffer holds the descriptor itself, so the data goes right behind it.
    // Both are named by bus address, since the card reads the one and writes the other.
    const uint64_t data = buffer.busAddress + DESCRIPTOR_SIZE;
    // Source is the card window and destination the host buffer, each as a low and a high half.
    // The two zeros at the end are the address of a next descriptor, which a single one does not
    // have.
    const TransferDescriptor descriptor = {SINGLE_DESCRIPTOR_CONTROL,
                                           64,
                                           CARD_WINDOW_BASE,
                                           0,
                                           static_cast<uint32_t>(data),
                                           static_cast<uint32_t>(data >> 32),
                                           0,
                                           0};
    memcpy(buffer.hostAddress, &descriptor, sizeof descriptor);
    // The descriptor must be in memory and both halves of its address in the registers before the
    // run bit is written, because setting that bit makes the engine fetch it.
    WriteRegister(registers, C2H_SGDMA_BASE + SGDMA_DESCRIPTOR_LOW,
                  static_cast<uint32_t>(buffer.busAddress));
    WriteRegister(registers, C2H_SGDMA_BASE + SGDMA_DESCRIPTOR_HIGH,
                  static_cast<uint32_t>(buffer.busAddress >> 32));
    WriteRegister(registers, C2H_CHANNEL_BASE + CHANNEL_CONTROL,
                  CONTROL_RUN | CONTROL_IE_DESCRIPTOR_COMPLETED);
    // The device is closed with the run bit still set and without a buffer release, which is the
    // state the next run has to cope with.
    TavexCloseDevice(handle);
}

// Lies 0x1000 bytes past the window's start, clear of the 64 bytes that the ended run reads, so
// data left from that read does not come from the marked place.
const uint32_t MARKED_ADDRESS = CARD_WINDOW_BASE + 0x1000;
const uint8_t MARK = 0x3C;
// Global because memoryTestAction is a plain function pointer and cannot capture a local variable
// of the test.
std::vector<uint8_t> receivedByTheTest;

// The memory test's first transfer: a read of 64 bytes the card holds at MARKED_ADDRESS.
void ReadMarkedBytes(DeviceHandle handle, const DmaBufferInfo& buffer)
{
    // Overwrites the old descriptor and any old data. If the transfer then moves nothing, the test
    // finds 0xF0 and not the mark 0x3C.
    memset(buffer.hostAddress, 0xF0, buffer.size);
    const uint8_t* data = DmaCardToHost(handle, 0, MARKED_ADDRESS, 64, 0);
    // Zeros stay in place when the transfer returns null, so a failed read does not match the mark
    // either.
    receivedByTheTest.assign(64, 0);
    if (data != nullptr)
        memcpy(receivedByTheTest.data(), data, 64);
}

// A run ended from outside during a transfer leaves that channel running. The next run's first
// start would then fetch no descriptor and take the old completed count as its own; the device
// phase stops both channels first, so the first transfer moves what the card holds.
TEST(DevicePhase, AChannelLeftRunningByAnEndedRunCannotFoolTheFirstTransfer)
{
    const std::string settings = std::string(BASE_SETTINGS) + "buffer=0x800000";
    // Configured here and not through RunEntry, which would configure the card a second time
    // between the abandoned read and the run.
    ASSERT_EQ(Kv7SimConfigure(settings.c_str()), 1);
    const std::vector<uint8_t> marked(64, MARK);
    ASSERT_EQ(Kv7SimPokeCardMemory(1, MARKED_ADDRESS, marked.data(), 64), 1);
    LeaveReadRunning();

    memoryTestAction = ReadMarkedBytes;
    const RunResult run = RunEntryOnCard({});
    memoryTestAction = nullptr;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(receivedByTheTest, marked);
}

struct ArgumentCase
{
    std::vector<std::string> arguments;
    std::string output; // after the banner
    int32_t status;
};

// The help and the argument errors end the run before any device is touched, with no pause.
TEST(CommandLine, HelpAndArgumentErrorsEndTheRunAtOnce)
{
    // Arguments are handled from left to right and the first help or error decides: "-help
    // -deviceorder 0" prints the help with status 0, while "-deviceorder 0 -help" fails with -2.
    // The argument after "-deviceorder" is taken as its value whatever it looks like, so "-loop"
    // and "abc" both read as 0 and are too low.
    const std::vector<ArgumentCase> cases = {
        {{"-help"}, HELP_TEXT, 0},
        {{"-HELP"}, HELP_TEXT, 0},
        {{"/help"}, HELP_TEXT, 0},
        {{"/Help"}, HELP_TEXT, 0},
        {{"-pause", "-help"}, HELP_TEXT, 0},
        {{"-help", "-deviceorder", "0"}, HELP_TEXT, 0},
        {{"-foo", "-help", "-deviceorder"}, HELP_TEXT, 0},
        {{"-deviceorder", "0", "-help"}, ORDER_TOO_LOW, -2},
        {{"-deviceorder"}, MISSING_ORDER, -2},
        {{"-pause", "/DEVICEORDER"}, MISSING_ORDER, -2},
        {{"-deviceorder", "-loop"}, ORDER_TOO_LOW, -2},
        {{"-deviceorder", "abc"}, ORDER_TOO_LOW, -2},
        {{"-deviceorder", ""}, ORDER_TOO_LOW, -2},
        {{"-deviceorder", "-1"}, ORDER_TOO_LOW, -2},
        {{"-deviceorder", "-99999999999999999999"}, ORDER_TOO_LOW, -2},
        {{"-pause", "-deviceorder", "0"}, ORDER_TOO_LOW, -2},
        {{"-deviceorder", "2", "-deviceorder", "0"}, ORDER_TOO_LOW, -2},
    };
    for (const ArgumentCase& row : cases)
    {
        std::string name;
        // The brackets make an empty argument visible in a failure message.
        for (const std::string& argument : row.arguments)
            name += "[" + argument + "] ";
        SCOPED_TRACE(name);
        const RunResult run = RunEntry("cards=1;buffer=0x800000", row.arguments);
        EXPECT_EQ(AfterBanner(run.output), row.output + MSG_RUN_END);
        EXPECT_EQ(run.status, row.status);
        // A usable card is configured, so an empty log shows that the run stopped by itself and
        // not for want of a device.
        EXPECT_TRUE(run.calls.empty());
        EXPECT_TRUE(memoryTestCalls.empty());
    }
}

TEST(CommandLine, NoArgumentsLeavesTheStartingOptions)
{
    RunOptions options = {-1, 0};
    // 99 is a value the parser has no reason to write. Finding it again shows that the status is
    // left alone when parsing returns 1, so the caller may use the status only after a return of
    // 0.
    int32_t status = 99;
    char program[] = "kv7memtest";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(ParseCommandLine(1, argv, &options, &status), 1);
    EXPECT_EQ(options.deviceOrder, -1);
    EXPECT_EQ(options.flags, 0u);
    EXPECT_EQ(status, 99);
}

TEST(CommandLine, MissingArgumentIsSkipped)
{
    RunOptions options = {-1, 0};
    int32_t status = 0;
    char program[] = "kv7memtest";
    char pause[] = "-pause";
    // A null pointer sits in the middle while argc is 3. The parser must step over it and still
    // read "-pause" behind it.
    char* argv[] = {program, nullptr, pause, nullptr};
    std::string output;
    int result = 0;
    output = CaptureStdout([&] { result = ParseCommandLine(3, argv, &options, &status); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(output, "");
    EXPECT_EQ(options.flags, OPT_PAUSE);
}

TEST(CommandLine, OrderValueIsNeverTakenAsAnOption)
{
    RunOptions options = {-1, 0};
    int32_t status = 0;
    char program[] = "kv7memtest";
    char order[] = "-deviceorder";
    char loop[] = "-loop";
    // "-loop" is consumed as the order and read as the number 0, which ends parsing with -2. The
    // loop bit must stay clear, since the same argument may not count twice.
    char* argv[] = {program, order, loop, nullptr};
    CaptureStdout([&] { EXPECT_EQ(ParseCommandLine(3, argv, &options, &status), 0); });
    EXPECT_EQ(status, -2);
    EXPECT_EQ(options.flags & OPT_LOOP, 0u);
}

// -bustest and -extended are matched like the other options: either prefix, any letter case,
// the whole name.
TEST(CommandLine, TheBusTestAndExtendedOptionsSetTheirBitsAlone)
{
    // Names that are shorter, longer, without a prefix or with two dashes set no bit, and they are
    // no errors either: parsing still returns 1 and prints nothing. Giving an option twice has the
    // same effect as giving it once.
    const struct
    {
        std::vector<std::string> arguments;
        uint32_t flags;
    } cases[] = {
        {{"-bustest"}, OPT_BUS_TEST},
        {{"/BUSTEST"}, OPT_BUS_TEST},
        {{"/BusTest", "-loop"}, OPT_BUS_TEST | OPT_LOOP},
        {{"-pause", "-bustest", "-bustest"}, OPT_BUS_TEST | OPT_PAUSE},
        {{"--bustest"}, 0},
        {{"bustest"}, 0},
        {{"-bustest=1"}, 0},
        {{"-bus"}, 0},
        {{"-bustests"}, 0},
        {{"-extended"}, OPT_EXTENDED},
        {{"/EXTENDED"}, OPT_EXTENDED},
        {{"/Extended", "-bustest", "-loop"}, OPT_EXTENDED | OPT_BUS_TEST | OPT_LOOP},
        {{"-extend"}, 0},
        {{"-extendedtest"}, 0},
        {{"extended"}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arguments[0]);
        std::vector<std::string> copies;
        std::vector<char*> argv = ArgumentVector("kv7memtest", c.arguments, &copies);
        RunOptions options = {-1, 0};
        int32_t status = 99;
        std::string output;
        output = CaptureStdout(
            [&]
            {
                EXPECT_EQ(ParseCommandLine(static_cast<int>(copies.size()), argv.data(), &options,
                                           &status),
                          1);
            });
        EXPECT_EQ(output, "");
        EXPECT_EQ(options.flags, c.flags);
        EXPECT_EQ(options.deviceOrder, -1);
        EXPECT_EQ(status, 99);
    }
}

TEST(CommandLine, RequireNextArgumentAlwaysAdvances)
{
    int index = 0;
    // With a count of 2 the index goes from 0 to 1, which is still an argument. The second call
    // moves it to 2, past the end, and returns 0; the index has advanced there as well, so callers
    // must not use it after a failure.
    std::string output = CaptureStdout([&] { EXPECT_EQ(RequireNextArgument(&index, 2), 1); });
    EXPECT_EQ(index, 1);
    EXPECT_EQ(output, "");
    output = CaptureStdout([&] { EXPECT_EQ(RequireNextArgument(&index, 2), 0); });
    EXPECT_EQ(index, 2);
    EXPECT_EQ(output, "Missing argument!");
}

TEST(CommandLine, ReadDecimalReadsLikeTheCLibraryAndSaturates)
{
    // Leading white space is skipped, one sign is accepted, and digits are read up to the first
    // other character; without digits the result is 0. 18446744073709551617 is 2^64 + 1, so a
    // 64-bit sum that wrapped would give 1 where INT32_MAX is expected.
    const struct
    {
        const char* text;
        int32_t value;
    } cases[] = {
        {"7", 7},
        {" +7", 7},
        {"\t\n\v\f\r 12", 12},
        {"-5", -5},
        {"007", 7},
        {"3x", 3},
        {"1e3", 1},
        {"12 34", 12},
        {"abc", 0},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"+-3", 0},
        {"- 3", 0},
        {"x3", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999", INT32_MAX},
        {"-99999999999999999999", INT32_MIN},
        {"18446744073709551617", INT32_MAX},
        {"-0", 0},
    };
    for (const auto& row : cases)
        EXPECT_EQ(ReadDecimal(row.text), row.value) << "[" << row.text << "]";
    // Far more digits than any integer holds.
    EXPECT_EQ(ReadDecimal(std::string(4000, '9').c_str()), INT32_MAX);
    // The negative side has its own limit, and INT32_MIN is one further from zero than INT32_MAX,
    // so negating a value clamped to INT32_MAX would be off by one.
    EXPECT_EQ(ReadDecimal(("-" + std::string(4000, '9')).c_str()), INT32_MIN);
}

TEST(CommandLine, PauseWithoutTheFlagPrintsNothing)
{
    // A different flag is set here, so the test also fails if the pause merely checks that the
    // flags are not zero.
    const RunOptions options = {-1, OPT_LOOP};
    EXPECT_EQ(CaptureStdout([&] { PauseBeforeExit(options); }), "");
    const RunOptions pause = {-1, OPT_PAUSE};
    // The prompt is printed before the read. Standard input is already at its end, so the call
    // returns without waiting.
    EXPECT_EQ(CaptureStdout([&] { PauseBeforeExit(pause); }), PROMPT);
}

} // namespace

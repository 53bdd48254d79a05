// The simulated card as a model of the hardware, driven through the seven library functions and
// the register pair as the program drives them, on the virtual clock: configuration, cards and
// buffers, the trace, the DMA engine's gating and checks, stalls and the memory faults.
#include "kv7sim/kv7sim.h"
#include "kv7sim/sim_config.h"
#include "kv7sim/sim_engine.h"
#include "kv7sim/sim_system_clock.h"
#include "memtest/card/kv7_service.h"
#include "memtest/card/register_access.h"
#include "memtest/card/xdma_regs.h"
#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

const uint32_t CARD_BASE = 0x80000000;
const uint32_t TEST_BUFFER_SIZE = 0x10000;
const uint64_t DEFAULT_BUS = 0x2f0000000;
const uint32_t DATA_OFFSET = DESCRIPTOR_SIZE; // data right behind the descriptor
const uint32_t WAIT_MS = 300;
const uint8_t HOST_FILL = 0xEE;

struct Card
{
    DeviceHandle handle;
    uintptr_t registers;
    uint8_t* host;
    uint64_t bus;
    uint32_t size;
};

struct Channel
{
    const char* name;
    uint32_t channelBase;
    uint32_t sgdmaBase;
    uint32_t irqBit;
    uint32_t otherIrqBit;
    bool hostIsSource;
};

const Channel H2C = {"H2C0",           H2C_CHANNEL_BASE, H2C_SGDMA_BASE,
                     IRQ_CHANNEL_H2C0, IRQ_CHANNEL_C2H0, true};
const Channel C2H = {"C2H0",           C2H_CHANNEL_BASE, C2H_SGDMA_BASE,
                     IRQ_CHANNEL_C2H0, IRQ_CHANNEL_H2C0, false};

// What the program writes to start a channel.
struct Start
{
    uint32_t control;
    uint32_t mask;
    uint32_t irqEnable;
};

const Start PROGRAM_START_CONTROL = {CONTROL_RUN | CONTROL_IE_DESCRIPTOR_COMPLETED,
                                     MASK_DESCRIPTOR_COMPLETED, 0};

class Kv7SimTest : public testing::Test
{
  protected:
    void TearDown() override
    {
        Kv7SimRecordCalls(0);
        Kv7SimTakeCalls();
        Kv7SimConfigure(nullptr);
    }
};

// Configures and opens card 1 with a buffer of `size` bytes.
Card OpenCard(const std::string& settings, uint32_t size = TEST_BUFFER_SIZE)
{
    Card card = {0, 0, nullptr, 0, 0};
    EXPECT_EQ(1, Kv7SimConfigure(("clock=virtual;" + settings).c_str()));
    card.handle = TavexOpenDevice("KV7", 1, 1);
    const DeviceResources* resources = TavexGetDeviceResources(card.handle);
    EXPECT_NE(nullptr, resources);
    if (resources == nullptr)
        return card;
    card.registers = resources->dmaRegisters;
    TavexAllocateDMAmem(card.handle, size);
    void* host = nullptr;
    EXPECT_EQ(0, TavexGetDMAinfo(card.handle, &card.bus, &host, &card.size));
    card.host = static_cast<uint8_t*>(host);
    return card;
}

// A descriptor that passes every check: length bytes between the data area and cardAddress.
TransferDescriptor GoodDescriptor(const Channel& channel, const Card& card, uint32_t cardAddress,
                                  uint32_t length)
{
    const uint64_t hostData = card.bus + DATA_OFFSET;
    TransferDescriptor d = {};
    d.control = SINGLE_DESCRIPTOR_CONTROL;
    d.length = length;
    const uint32_t hostLow = static_cast<uint32_t>(hostData);
    const uint32_t hostHigh = static_cast<uint32_t>(hostData >> 32);
    d.sourceAddressLow = channel.hostIsSource ? hostLow : cardAddress;
    d.sourceAddressHigh = channel.hostIsSource ? hostHigh : 0;
    d.destinationAddressLow = channel.hostIsSource ? cardAddress : hostLow;
    d.destinationAddressHigh = channel.hostIsSource ? 0 : hostHigh;
    return d;
}

// Places the descriptor at the start of the buffer and starts the channel with the program's
// register sequence (fetch address, mask, interrupt enable, control).
void StartChannel(const Card& card, const Channel& channel, const TransferDescriptor& d,
                  Start start, uint64_t descriptorBus)
{
    memcpy(card.host, &d, sizeof d);
    WriteRegister(card.registers, channel.sgdmaBase + SGDMA_DESCRIPTOR_LOW,
                  static_cast<uint32_t>(descriptorBus));
    WriteRegister(card.registers, channel.sgdmaBase + SGDMA_DESCRIPTOR_HIGH,
                  static_cast<uint32_t>(descriptorBus >> 32));
    WriteRegister(card.registers, channel.channelBase + CHANNEL_INTERRUPT_MASK, start.mask);
    WriteRegister(card.registers, IRQ_BLOCK_BASE + IRQ_CHANNEL_ENABLE, start.irqEnable);
    WriteRegister(card.registers, channel.channelBase + CHANNEL_CONTROL, start.control);
}

void StartProgramTransfer(const Card& card, const Channel& channel, uint32_t cardAddress,
                          uint32_t length)
{
    Start start = PROGRAM_START_CONTROL;
    start.irqEnable = channel.irqBit;
    StartChannel(card, channel, GoodDescriptor(channel, card, cardAddress, length), start,
                 card.bus);
}

void StopChannel(const Card& card, const Channel& channel)
{
    WriteRegister(card.registers, channel.channelBase + CHANNEL_CONTROL, 0);
    WriteRegister(card.registers, channel.channelBase + CHANNEL_STATUS, STATUS_ALL);
}

uint32_t Count(const Card& card, const Channel& channel)
{
    return ReadRegister(card.registers, channel.channelBase + CHANNEL_COMPLETED_COUNT);
}

uint32_t Status(const Card& card, const Channel& channel)
{
    return ReadRegister(card.registers, channel.channelBase + CHANNEL_STATUS);
}

// Whether the card's interrupt was pending: a wait then returns at once (1 ms of virtual time)
// instead of running to its time-out.
bool InterruptWasPending(const Card& card)
{
    const uint64_t before = Kv7SimVirtualElapsedMs();
    TavexWaitForIrq(card.handle, WAIT_MS, 1);
    return Kv7SimVirtualElapsedMs() - before < WAIT_MS;
}

// One whole transfer as the program makes it. Returns the completed count.
uint32_t Transfer(const Card& card, const Channel& channel, uint32_t cardAddress, uint32_t length)
{
    StartProgramTransfer(card, channel, cardAddress, length);
    TavexWaitForIrq(card.handle, WAIT_MS, 1);
    const uint32_t count = Count(card, channel);
    StopChannel(card, channel);
    return count;
}

// Bytes whose every bit varies, so that a bit held either way shows.
std::vector<uint8_t> Pattern(uint32_t length)
{
    std::vector<uint8_t> bytes(length);
    uint32_t state = 12345;
    for (uint32_t i = 0; i < length; ++i)
    {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

uint8_t* Data(const Card& card)
{
    return card.host + DATA_OFFSET;
}

std::vector<uint8_t> Peek(uint32_t cardAddress, uint32_t length)
{
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(1, Kv7SimPeekCardMemory(1, cardAddress, bytes.data(), length));
    return bytes;
}

int CountLines(const std::string& text)
{
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

// ---- Configuration ----

struct BadSetting
{
    const char* text;
    const char* named; // what the error line must name
};

const BadSetting BAD_SETTINGS[] = {
    {"cards=9", "cards"},
    {"cards=-1", "cards"},
    {"cards=", "cards"},
    {"cards=1x", "cards"},
    {"cards=99999999999999999999999", "cards"},
    {"cards=1;cards=9", "cards"},
    {"cards", "cards"},
    {"bogus=1", "bogus"},
    {"=1", "=1"},
    {"type=kv7", "type"},
    {"type=XJKV7", "type"},
    {"resources=2", "resources"},
    {"buffer=4G", "buffer"},
    {"buffer=12Q", "buffer"},
    {"buffer=0x", "buffer"},
    {"alloc=K", "alloc"},
    {"alloc=5000M", "alloc"},
    {"bus=0x2f0000001", "bus"},
    {"bus=0xffffffffffffffe0", "bus"},
    {"bus=0x10000000000000000", "bus"},
    {"dmainfo-fail=0", "dmainfo-fail"},
    {"dmainfo-fail=1,,2", "dmainfo-fail"},
    {"dmainfo-fail=", "dmainfo-fail"},
    {"null-host=0", "null-host"},
    {"null-host=2,x", "null-host"},
    {"trace=", "trace"},
    {"trace=/nonexistent-directory/trace.txt", "trace"},
    {"stall-write=0x7fffffff", "stall-write"},
    {"stall-read=0x100000000", "stall-read"},
    {"blank-read=abc", "blank-read"},
    {"blank-write=0x7fffffff", "blank-write"},
    {"clock=fast", "clock"},
    {"stuck=0x80000000:8:1", "stuck"},
    {"stuck=0x80000000:1", "stuck"},
    {"stuck=0x80000000:1:2", "stuck"},
    {"stuck=0x1000:1:1", "stuck"},
    {"dataline=64:1", "dataline"},
    {"dataline=1:1:1", "dataline"},
    {"short=5:5", "short"},
    {"short=64:1", "short"},
    {"short=1", "short"},
    {"short=1:2:3", "short"},
    {"addrline=31:0", "addrline"},
    {"addrline=:0", "addrline"},
    {"memsize=3M", "memsize"},
    {"memsize=4G", "memsize"},
    {"memsize=0", "memsize"},
    {"cards=2;cards=3", "cards is given twice"}, // the second would undo the first
    {"stall-read=0x80000000;clock=real;stall-read=0x80001000", "stall-read is given twice"},
    {"faulty-card=9", "faulty-card"},
    {"seed=0x10000000000000000", "seed"},
    {"seed=-1", "seed"},
    {"flaky=0x80000000:1:1", "flaky"},
    {"flaky=0x80000000:1:1:1.5", "flaky"},
    {"flaky=0x80000000:1:1:2", "flaky"},
    {"flaky=0x80000000:1:1:1.", "flaky"},
    {"flaky=0x80000000:1:1:.", "flaky"},
    {"flaky=0x80000000:1:1:-0.5", "flaky"},
    {"flaky=0x80000000:1:1:0.1234567891", "flaky"}, // ten decimals
    {"flaky=0x80000000:1:1:0,5", "flaky"},
    {"fade=0x80000000:8:1:5", "fade"},
    {"fade=0x80000000:1:1:0x100000000", "fade"},
    {"fade=0x80000000:1:1", "fade"},
    {"read-flip=0x80000000", "read-flip"},
    {"read-flip=0x80000000:0:0", "read-flip"},
    {"write-flip=0x7fffffff:0", "write-flip"},
    {"couple=0x80000000:1:0x80000000:1:inv", "couple"}, // a bit coupled to itself
    {"couple=0x80000000:1:0x80000001:1:2", "couple"},
    {"couple=0x80000000:1:0x80000001:1:INV", "couple"},
    {"couple=0x80000000:1:0x80000001:1", "couple"},
    {"alias=0x80000000:0x80000000", "alias"},
    {"alias=0x80000000", "alias"},
    {"alias=0x80000000:0x100000000", "alias"},
};

// A bad text: one line on standard error naming the setting, and no card opens under either
// name, until a good configuration comes.
TEST_F(Kv7SimTest, EachBadSettingIsNamedOnOneLineAndEveryOpenFails)
{
    for (const BadSetting& bad : BAD_SETTINGS)
    {
        SCOPED_TRACE(bad.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, Kv7SimConfigure(bad.text));
        const std::string error = testing::internal::GetCapturedStderr();
        EXPECT_EQ(1, CountLines(error)) << error;
        EXPECT_NE(std::string::npos, error.find(bad.named)) << error;
        EXPECT_EQ(0u, TavexOpenDevice("KV7", 1, 1));
        EXPECT_EQ(0u, TavexOpenDevice("XJ KV7", 1, 1));
    }
    EXPECT_EQ(1, Kv7SimConfigure(nullptr));
    EXPECT_NE(0u, TavexOpenDevice("KV7", 1, 1));
}

TEST_F(Kv7SimTest, GoodTextsAllowBlanksEmptyItemsHexAndSizeSuffixes)
{
    EXPECT_EQ(1, Kv7SimConfigure(" cards = 0x2 ; type=XJ KV7;;buffer=1M;alloc=0;bus=0x100000020;"));
    const DeviceHandle handle = TavexOpenDevice("XJ KV7", 2, 1);
    ASSERT_NE(0u, handle);
    uint64_t bus = 0;
    void* host = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(0, TavexGetDMAinfo(handle, &bus, &host, &size));
    EXPECT_EQ(0x100000u, size);
    EXPECT_EQ(0x100000020u, bus);
}

std::string Hex(uint64_t value)
{
    char text[24];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The values a row's kind and bounds name (taken) and those just past its bounds (refused).
void ValuesOfRow(const SimSetting& s, std::vector<std::string>* taken,
                 std::vector<std::string>* refused)
{
    const std::string min = Hex(s.min);
    const std::string max = Hex(s.max);
    // Past the widest bound (seed's) is a number that 64 bits do not hold.
    const std::string above = s.max == ~0ull ? "0x10000000000000000" : Hex(s.max + 1);
    const bool hasBelow = s.min > 0;
    const std::string below = Hex(s.min - 1);
    switch (s.kind)
    {
    case SIM_NUMBER:
    case SIM_SIZE:
    case SIM_NUMBER_LIST:
        *taken = {min, max};
        *refused = {above};
        if (s.kind == SIM_NUMBER_LIST)
            taken->push_back(min + "," + max);
        if (hasBelow)
            refused->push_back(below);
        break;
    case SIM_CHOICE:
        for (const char* word = s.form; *word != '\0';)
        {
            const char* end = strchr(word, '|');
            const std::string choice(word, end != nullptr ? end - word : strlen(word));
            taken->push_back(choice);
            refused->push_back(choice + "x");
            word = end != nullptr ? end + 1 : word + choice.size();
        }
        break;
    case SIM_FILE_NAME:
        *taken = {"x"};
        *refused = {""};
        break;
    case SIM_STUCK_LIST:
        *taken = {min + ":7:1," + max + ":0:0"};
        *refused = {above + ":0:0"};
        if (hasBelow)
            refused->push_back(below + ":0:0");
        break;
    case SIM_FLAKY_LIST:
        *taken = {min + ":7:1:0," + max + ":0:0:1", min + ":0:1:0.3", min + ":0:1:.25",
                  min + ":0:1:1.000000000", min + ":0:0:0.000000001"};
        *refused = {above + ":0:0:0", min + ":0:0:1.000000001"};
        if (hasBelow)
            refused->push_back(below + ":0:0:0");
        break;
    case SIM_FADE_LIST:
        *taken = {min + ":7:1:0," + max + ":0:0:0xffffffff"};
        *refused = {above + ":0:0:0", min + ":0:0:0x100000000"};
        if (hasBelow)
            refused->push_back(below + ":0:0:0");
        break;
    case SIM_FLIP_LIST:
        *taken = {min + ":7," + max + ":0"};
        *refused = {above + ":0", min + ":8"};
        if (hasBelow)
            refused->push_back(below + ":0");
        break;
    case SIM_COUPLE_LIST:
        *taken = {min + ":7:" + max + ":0:inv", min + ":0:" + min + ":1:0",
                  max + ":0:" + min + ":0:1"};
        *refused = {above + ":0:" + min + ":0:inv", min + ":0:" + above + ":0:inv",
                    min + ":0:" + min + ":0:inv", min + ":0:" + max + ":0:2"};
        if (hasBelow)
            refused->push_back(below + ":0:" + min + ":0:inv");
        break;
    case SIM_ALIAS_LIST:
        *taken = {min + ":" + max, max + ":" + min};
        *refused = {min + ":" + above, min + ":" + min};
        if (hasBelow)
            refused->push_back(below + ":" + min);
        break;
    case SIM_LINE:
        *taken = {min + ":0", max + ":1"};
        *refused = {above + ":0"};
        break;
    case SIM_BIT_PAIR:
        *taken = {min + ":" + max, max + ":" + min};
        *refused = {min + ":" + above};
        break;
    }
    if (s.defaultValue[0] != '\0')
        taken->push_back(s.defaultValue);
}

// Each row's own parse function reads what the row's Values column (its kind and bounds) names,
// into a member wide enough for its bounds, and its default; and nothing past its bounds.
TEST_F(Kv7SimTest, EverySettingTakesTheValuesItsRowNamesAndNoneBeyond)
{
    size_t count = 0;
    const SimSetting* settings = SimSettings(&count);
    for (size_t i = 0; i < count; ++i)
    {
        std::vector<std::string> taken;
        std::vector<std::string> refused;
        ValuesOfRow(settings[i], &taken, &refused);
        for (const std::string& value : taken)
        {
            const std::string text = std::string(settings[i].key) + "=" + value;
            SimConfig config;
            EXPECT_EQ(1, SimParseConfig(text.c_str(), &config)) << text;
        }
        for (const std::string& value : refused)
        {
            const std::string text = std::string(settings[i].key) + "=" + value;
            SimConfig config;
            testing::internal::CaptureStderr();
            EXPECT_EQ(0, SimParseConfig(text.c_str(), &config)) << text;
            testing::internal::GetCapturedStderr();
        }
    }
}

// Odd texts never crash; whatever they give is either a working configuration or exactly one
// error line with every open failing.
TEST_F(Kv7SimTest, OddTextsNeverCrashTheParser)
{
    const char* const pieces[] = {"cards",   "type",        "KV7",      "XJ KV7",
                                  "buffer",  "alloc",       "bus",      "stuck",
                                  "clock",   "memsize",     "addrline", "dataline",
                                  "=",       ";",           ",",        ":",
                                  "0x",      "1",           "9",        "f",
                                  "G",       "K",           " ",        "-",
                                  "\x01",    "\xff",        "\n",       "99999999999999999999",
                                  "virtual", "dmainfo-fail"};
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round)
    {
        std::string text;
        const int count = static_cast<int>(random() % 10);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        SCOPED_TRACE(text);
        testing::internal::CaptureStderr();
        const int ok = Kv7SimConfigure(text.c_str());
        const std::string error = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok ? 0 : 1, CountLines(error)) << error;
        if (!ok)
        {
            EXPECT_EQ(0u, TavexOpenDevice("KV7", 1, 1));
        }
    }
}

// What lies between the line that holds `begin` and the line that starts with `end`, without
// the blank lines at either side.
std::string Between(const std::string& text, const std::string& begin, const std::string& end)
{
    const size_t beginAt = text.find(begin);
    if (beginAt == std::string::npos)
        return "(no line " + begin + ")";
    size_t first = text.find('\n', beginAt) + 1;
    const size_t last = text.find("\n" + end, first);
    if (last == std::string::npos)
        return "(no line " + end + ")";
    std::string block = text.substr(first, last + 1 - first);
    while (!block.empty() && block[0] == '\n')
        block.erase(0, 1);
    while (block.size() > 1 && block[block.size() - 2] == '\n')
        block.pop_back();
    return block;
}

// The README's table is the one the settings table makes: a setting added, a bound or a help
// text changed shows here until the README follows.
TEST_F(Kv7SimTest, ReadmeShowsTheSettingsTable)
{
    const std::string readme = FileText(KV7SIM_README);
    const std::string expected = SimSettingsMarkdown();
    EXPECT_EQ(expected, Between(readme, "<!-- settings table", "<!-- end of settings table -->"))
        << "tools/kv7sim/README.md: put this table between its marker lines:\n"
        << expected;
}

// The settings fuzzer's dictionary names every key, so that a new setting is fuzzed too.
TEST_F(Kv7SimTest, FuzzDictionaryHoldsEveryKey)
{
    const std::string dictionary = FileText(KV7SIM_FUZZ_DICTIONARY);
    size_t count = 0;
    const SimSetting* settings = SimSettings(&count);
    for (size_t i = 0; i < count; ++i)
    {
        EXPECT_NE(std::string::npos, dictionary.find("\"" + std::string(settings[i].key) + "=\""))
            << settings[i].key;
    }
}

// ---- Cards, handles and buffers ----

TEST_F(Kv7SimTest, HandlesAreDistinctAndAnOpenCardCannotBeOpenedAgain)
{
    ASSERT_EQ(1, Kv7SimConfigure("cards=2"));
    EXPECT_EQ(0u, TavexOpenDevice("XJ KV7", 1, 1)); // not the configured type name
    EXPECT_EQ(0u, TavexOpenDevice(nullptr, 1, 1));
    EXPECT_EQ(1u, TavexOpenDevice("KV7", 1, 1));
    EXPECT_EQ(0u, TavexOpenDevice("KV7", 1, 1)); // in use
    EXPECT_EQ(2u, TavexOpenDevice("KV7", 2, 1));
    EXPECT_EQ(0u, TavexOpenDevice("KV7", 3, 1));
    EXPECT_EQ(0u, TavexOpenDevice("KV7", 0, 1));
    TavexCloseDevice(1);
    EXPECT_EQ(3u, TavexOpenDevice("KV7", 1, 1));

    ASSERT_EQ(1, Kv7SimConfigure("cards=0"));
    EXPECT_EQ(0u, TavexOpenDevice("KV7", 1, 1));
    ASSERT_EQ(1, Kv7SimConfigure("type=XJ KV7"));
    EXPECT_EQ(0u, TavexOpenDevice("KV7", 1, 1));
    EXPECT_EQ(1u, TavexOpenDevice("XJ KV7", 1, 1)); // handles restart with the configuration
}

TEST_F(Kv7SimTest, ResourcesGiveEachCardItsOwnWindowBelowFourGiB)
{
    ASSERT_EQ(1, Kv7SimConfigure("cards=2"));
    const DeviceHandle first = TavexOpenDevice("KV7", 1, 1);
    const DeviceHandle second = TavexOpenDevice("KV7", 2, 1);
    const DeviceResources* a = TavexGetDeviceResources(first);
    const DeviceResources* b = TavexGetDeviceResources(second);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(0u, a->dmaRegisters);
    EXPECT_NE(a->dmaRegisters, b->dmaRegisters);
    EXPECT_EQ(nullptr, TavexGetDeviceResources(99));

    // The window reaches its card while it is open, and nothing after the close.
    WriteRegister(a->dmaRegisters, H2C_CHANNEL_BASE + CHANNEL_INTERRUPT_MASK, 0x4);
    EXPECT_EQ(0x4u, ReadRegister(a->dmaRegisters, H2C_CHANNEL_BASE + CHANNEL_INTERRUPT_MASK));
    EXPECT_EQ(0u, ReadRegister(b->dmaRegisters, H2C_CHANNEL_BASE + CHANNEL_INTERRUPT_MASK));
    EXPECT_EQ(0u, ReadRegister(a->dmaRegisters, 0x3004));          // no register there
    EXPECT_EQ(0xFFFFFFFFu, ReadRegister(a->dmaRegisters, 0x6000)); // past the engine
    const uintptr_t window = a->dmaRegisters;
    TavexCloseDevice(first);
    EXPECT_EQ(0xFFFFFFFFu, ReadRegister(window, H2C_CHANNEL_BASE + CHANNEL_INTERRUPT_MASK));

    ASSERT_EQ(1, Kv7SimConfigure("resources=0"));
    EXPECT_EQ(nullptr, TavexGetDeviceResources(TavexOpenDevice("KV7", 1, 1)));
}

// The read-only registers read as the published engine's, or as the settings give them, and no
// write changes them; a card that is gone reads all ones everywhere.
TEST_F(Kv7SimTest, ReadOnlyRegistersReadAsTheEngineIsBuiltAndAGoneCardReadsAllOnes)
{
    const uint32_t published[][2] = {
        {H2C_CHANNEL_BASE + BLOCK_IDENTIFIER, 0x1FC00006},
        {C2H_CHANNEL_BASE + BLOCK_IDENTIFIER, 0x1FC10006},
        {IRQ_BLOCK_BASE + BLOCK_IDENTIFIER, 0x1FC20006},
        {CONFIG_BLOCK_BASE + BLOCK_IDENTIFIER, 0x1FC30006},
        {H2C_SGDMA_BASE + BLOCK_IDENTIFIER, 0x1FC40006},
        {C2H_SGDMA_BASE + BLOCK_IDENTIFIER, 0x1FC50006},
        {H2C_CHANNEL_BASE + CHANNEL_ALIGNMENTS, 0x00010140},
        {C2H_CHANNEL_BASE + CHANNEL_ALIGNMENTS, 0x00010140},
    };
    Card card = OpenCard("");
    for (const auto& reg : published)
    {
        WriteRegister(card.registers, reg[0], 0x12345678);
        EXPECT_EQ(reg[1], ReadRegister(card.registers, reg[0])) << std::hex << reg[0];
    }

    card = OpenCard("h2c-id=0x1fc08006;c2h-id=0x1fc10106;alignment=0x400420");
    EXPECT_EQ(0x1FC08006u, ReadRegister(card.registers, H2C_CHANNEL_BASE + BLOCK_IDENTIFIER));
    EXPECT_EQ(0x1FC10106u, ReadRegister(card.registers, C2H_CHANNEL_BASE + BLOCK_IDENTIFIER));
    EXPECT_EQ(0x400420u, ReadRegister(card.registers, H2C_CHANNEL_BASE + CHANNEL_ALIGNMENTS));
    EXPECT_EQ(0x400420u, ReadRegister(card.registers, C2H_CHANNEL_BASE + CHANNEL_ALIGNMENTS));
    EXPECT_EQ(0x1FC20006u, ReadRegister(card.registers, IRQ_BLOCK_BASE + BLOCK_IDENTIFIER));

    card = OpenCard("gone=1");
    WriteRegister(card.registers, H2C_CHANNEL_BASE + CHANNEL_INTERRUPT_MASK, 0x4);
    for (const auto& reg : published)
        EXPECT_EQ(0xFFFFFFFFu, ReadRegister(card.registers, reg[0]));
    EXPECT_EQ(0xFFFFFFFFu, ReadRegister(card.registers, H2C_CHANNEL_BASE + CHANNEL_INTERRUPT_MASK));
}

struct BufferInfo
{
    int32_t result;
    uint64_t bus;
    void* host;
    uint32_t size;
};

BufferInfo QueryBuffer(DeviceHandle handle)
{
    BufferInfo info = {0, 0xBAD, reinterpret_cast<void*>(0x1), 0xBAD};
    info.result = TavexGetDMAinfo(handle, &info.bus, &info.host, &info.size);
    return info;
}

TEST_F(Kv7SimTest, BuffersAreAttachedReplacedReleasedAndKeptAcrossReopen)
{
    ASSERT_EQ(1, Kv7SimConfigure("buffer=2M"));
    DeviceHandle handle = TavexOpenDevice("KV7", 1, 1);
    BufferInfo info = QueryBuffer(handle);
    EXPECT_EQ(0, info.result);
    EXPECT_EQ(0x200000u, info.size);
    EXPECT_EQ(DEFAULT_BUS, info.bus);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(info.host) % 4096);
    memset(info.host, 0x5A, info.size); // real memory, all of it

    TavexCloseDevice(handle);
    handle = TavexOpenDevice("KV7", 1, 1);
    const BufferInfo again = QueryBuffer(handle);
    EXPECT_EQ(info.host, again.host);
    EXPECT_EQ(0x5A, static_cast<uint8_t*>(again.host)[info.size - 1]);

    TavexAllocateDMAmem(handle, 0x800000); // replaces the buffer
    EXPECT_EQ(0x800000u, QueryBuffer(handle).size);
    TavexReleaseDMAmem(handle);
    TavexReleaseDMAmem(handle); // harmless with none
    info = QueryBuffer(handle);
    EXPECT_EQ(0, info.result);
    EXPECT_EQ(0u, info.size);
    EXPECT_EQ(0u, info.bus);
    EXPECT_EQ(nullptr, info.host);

    // alloc decides what is attached, whatever is asked for.
    ASSERT_EQ(1, Kv7SimConfigure("alloc=0"));
    handle = TavexOpenDevice("KV7", 1, 1);
    TavexAllocateDMAmem(handle, 0x800000);
    EXPECT_EQ(0u, QueryBuffer(handle).size);
    ASSERT_EQ(1, Kv7SimConfigure("alloc=0x100000"));
    handle = TavexOpenDevice("KV7", 1, 1);
    TavexAllocateDMAmem(handle, 0x800000);
    EXPECT_EQ(0x100000u, QueryBuffer(handle).size);
}

TEST_F(Kv7SimTest, ChosenDmaInfoCallsFailAndStoreNothing)
{
    ASSERT_EQ(1, Kv7SimConfigure("buffer=1M;dmainfo-fail=2,4"));
    const DeviceHandle handle = TavexOpenDevice("KV7", 1, 1);
    const int32_t expected[] = {0, -1, 0, -1, 0};
    for (int32_t result : expected)
    {
        const BufferInfo info = QueryBuffer(handle);
        EXPECT_EQ(result, info.result);
        EXPECT_EQ(result == 0 ? 0x100000u : 0xBADu, info.size);
    }
    EXPECT_EQ(-1, QueryBuffer(99).result); // no such handle: the 6th call
}

// The chosen calls report the buffer's size and bus address with a null host address; they
// count with dmainfo-fail's calls, which win where both name one.
TEST_F(Kv7SimTest, ChosenDmaInfoCallsReportANullHostAddress)
{
    ASSERT_EQ(1, Kv7SimConfigure("buffer=1M;null-host=2,4;dmainfo-fail=3,4"));
    Kv7SimRecordCalls(1);
    const DeviceHandle handle = TavexOpenDevice("KV7", 1, 1);
    const BufferInfo first = QueryBuffer(handle);
    ASSERT_EQ(0, first.result);
    ASSERT_NE(nullptr, first.host);
    const BufferInfo second = QueryBuffer(handle);
    EXPECT_EQ(0, second.result);
    EXPECT_EQ(nullptr, second.host);
    EXPECT_EQ(0x100000u, second.size);
    EXPECT_EQ(DEFAULT_BUS, second.bus);
    EXPECT_EQ(-1, QueryBuffer(handle).result);
    const BufferInfo fourth = QueryBuffer(handle);
    EXPECT_EQ(-1, fourth.result);
    EXPECT_EQ(0xBADu, fourth.size);
    EXPECT_EQ(first.host, QueryBuffer(handle).host); // the buffer itself is still there
    const std::vector<std::string> expected = {
        "TavexOpenDevice \"KV7\" 1 1 = 1",
        "TavexGetDMAinfo 1 = 0 size=0x100000 bus=0x2f0000000",
        "TavexGetDMAinfo 1 = 0 size=0x100000 bus=0x2f0000000 host=null",
        "TavexGetDMAinfo 1 = -1",
        "TavexGetDMAinfo 1 = -1",
        "TavexGetDMAinfo 1 = 0 size=0x100000 bus=0x2f0000000",
    };
    EXPECT_EQ(expected, Kv7SimTakeCalls());
}

TEST_F(Kv7SimTest, CardMemoryIsKeptAcrossCloseAndReopen)
{
    const Card first = OpenCard("");
    const std::vector<uint8_t> written = Pattern(256);
    memcpy(Data(first), written.data(), written.size());
    ASSERT_EQ(1u, Transfer(first, H2C, CARD_BASE + 0x400, 256));
    TavexCloseDevice(first.handle);

    const DeviceHandle handle = TavexOpenDevice("KV7", 1, 1);
    const Card second = {handle, TavexGetDeviceResources(handle)->dmaRegisters, first.host,
                         first.bus, first.size};
    memset(Data(second), 0, 256);
    ASSERT_EQ(1u, Transfer(second, C2H, CARD_BASE + 0x400, 256));
    EXPECT_EQ(0, memcmp(written.data(), Data(second), 256));
}

Card Reopen(const Card& before)
{
    Card card = before;
    card.handle = TavexOpenDevice("KV7", 1, 1);
    card.registers = TavexGetDeviceResources(card.handle)->dmaRegisters;
    return card;
}

// Stops both channels and clears their status, as the tool does once before its memory test.
void StopBothChannels(const Card& card)
{
    WriteRegister(card.registers, H2C_CHANNEL_BASE + CHANNEL_CONTROL, 0);
    WriteRegister(card.registers, C2H_CHANNEL_BASE + CHANNEL_CONTROL, 0);
    WriteRegister(card.registers, H2C_CHANNEL_BASE + CHANNEL_STATUS, STATUS_ALL);
    WriteRegister(card.registers, C2H_CHANNEL_BASE + CHANNEL_STATUS, STATUS_ALL);
}

// A card closed while a channel runs keeps its engine, as a process ended mid-transfer leaves
// the hardware: the next start finds the run bit set, fetches nothing, and the old completed
// count reads as done although no data moved. Stopping both channels and clearing their status
// after the open makes the next transfer sound; a card closed with both channels stopped opens
// with a fresh engine.
TEST_F(Kv7SimTest, AChannelLeftRunningAtCloseFoolsTheNextStartUntilStopped)
{
    const uint32_t oldAddress = CARD_BASE;
    const uint32_t newAddress = CARD_BASE + 0x1000;
    for (const Channel& channel : {H2C, C2H})
    {
        for (bool stopFirst : {false, true})
        {
            SCOPED_TRACE(std::string(channel.name) + (stopFirst ? ", stopped first" : ""));
            const Card first = OpenCard("");
            StartProgramTransfer(first, channel, oldAddress, 64); // never stopped
            ASSERT_EQ(1u, Count(first, channel));
            TavexCloseDevice(first.handle);

            const Card card = Reopen(first);
            if (stopFirst)
                StopBothChannels(card);
            const std::vector<uint8_t> onCard = Pattern(64);
            ASSERT_EQ(1, Kv7SimPokeCardMemory(1, newAddress, onCard.data(), 64));
            memset(Data(card), HOST_FILL, 64);
            StartProgramTransfer(card, channel, newAddress, 64);
            EXPECT_EQ(1u, Count(card, channel)); // done, or so it seems
            const std::vector<uint8_t> host(Data(card), Data(card) + 64);
            const std::vector<uint8_t> moved = channel.hostIsSource ? Peek(newAddress, 64) : host;
            const std::vector<uint8_t> sent = channel.hostIsSource ? host : onCard;
            EXPECT_EQ(stopFirst, moved == sent);
            StopChannel(card, channel);
        }
    }

    // Closed with both channels stopped: the engine's registers start afresh.
    const Card first = OpenCard("");
    WriteRegister(first.registers, H2C_CHANNEL_BASE + CHANNEL_INTERRUPT_MASK, 0x4);
    TavexCloseDevice(first.handle);
    const Card card = Reopen(first);
    uint32_t mask = 0xBAD;
    ASSERT_EQ(1,
              Kv7SimRegisterValue(card.handle, H2C_CHANNEL_BASE + CHANNEL_INTERRUPT_MASK, &mask));
    EXPECT_EQ(0u, mask);
}

// ---- Trace ----

TEST_F(Kv7SimTest, TraceWritesOneLinePerCallAndRegisterAccess)
{
    const std::string path = testing::TempDir() + "kv7sim_trace_" + std::to_string(getpid());
    ASSERT_EQ(1, Kv7SimConfigure(("clock=virtual;cards=2;dmainfo-fail=3;trace=" + path).c_str()));
    Kv7SimRecordCalls(1);
    TavexOpenDevice("XJ KV7", 2, 1);
    const DeviceHandle handle = TavexOpenDevice("KV7", 2, 1);
    const uintptr_t registers = TavexGetDeviceResources(handle)->dmaRegisters;
    TavexGetDeviceResources(7);
    BufferInfo info = QueryBuffer(handle);
    TavexAllocateDMAmem(handle, 0x800000);
    info = QueryBuffer(handle);
    info = QueryBuffer(handle);
    WriteRegister(registers, 0x4080, 0xf0000000);
    ReadRegister(registers, 0x0048);
    ReadRegister(0x1000, 0x0040); // no card's window
    TavexWaitForIrq(handle, 1000, 1);
    TavexReleaseDMAmem(handle);
    TavexCloseDevice(handle);

    const std::vector<std::string> expected = {
        "TavexOpenDevice \"XJ KV7\" 2 1 = 0",
        "TavexOpenDevice \"KV7\" 2 1 = 1",
        "TavexGetDeviceResources 1 = 1",
        "TavexGetDeviceResources 7 = 0",
        "TavexGetDMAinfo 1 = 0 size=0x0 bus=0x0",
        "TavexAllocateDMAmem 1 0x800000",
        "TavexGetDMAinfo 1 = 0 size=0x800000 bus=0x2f0000000",
        "TavexGetDMAinfo 1 = -1",
        "W 0x4080 0xf0000000",
        "R 0x0048 0x00000000",
        "R 0x0040 0xffffffff",
        "TavexWaitForIrq 1 1000 1",
        "TavexReleaseDMAmem 1",
        "TavexCloseDevice 1",
    };
    EXPECT_EQ(expected, Kv7SimTakeCalls());
    // The file holds the same lines, complete, while it is still open.
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    EXPECT_EQ(expected, lines);
    Kv7SimConfigure(nullptr);
    remove(path.c_str());
}

// ---- The DMA engine ----

struct GatingCase
{
    const char* name;
    uint32_t control;
    uint32_t mask;
    bool ownChannelEnabled; // otherwise only the other channel's bit
    uint32_t expectedStatus;
    bool expectedInterrupt;
};

const GatingCase GATING_CASES[] = {
    {"all allowed", 0x5, 0x4, true, STATUS_DESCRIPTOR_COMPLETED, true},
    {"no control enable", 0x1, 0x4, true, 0, false},
    {"masked", 0x5, 0x0, true, STATUS_DESCRIPTOR_COMPLETED, false},
    {"other channel enabled", 0x5, 0x4, false, STATUS_DESCRIPTOR_COMPLETED, false},
};

// A completed descriptor always counts; the status bit needs the control enable, and the
// interrupt needs the mask and the channel's enable bit as well.
TEST_F(Kv7SimTest, CompletionCountsAlwaysAndRaisesTheInterruptOnlyWhenAllowed)
{
    for (const Channel& channel : {H2C, C2H})
    {
        for (const GatingCase& gate : GATING_CASES)
        {
            SCOPED_TRACE(std::string(channel.name) + ": " + gate.name);
            const Card card = OpenCard("");
            const Start start = {gate.control, gate.mask,
                                 gate.ownChannelEnabled ? channel.irqBit : channel.otherIrqBit};
            StartChannel(card, channel, GoodDescriptor(channel, card, CARD_BASE, 64), start,
                         card.bus);
            EXPECT_EQ(1u, Count(card, channel));
            EXPECT_EQ(gate.expectedStatus, Status(card, channel));
            EXPECT_EQ(gate.expectedInterrupt, InterruptWasPending(card));
            EXPECT_FALSE(InterruptWasPending(card)); // a wait consumes the interrupt
        }
    }
}

TEST_F(Kv7SimTest, StatusIsWriteOneToClearAndRunStaysSetAfterTheStopDescriptor)
{
    const Card card = OpenCard("");
    StartProgramTransfer(card, H2C, CARD_BASE, 64);
    EXPECT_EQ(STATUS_DESCRIPTOR_COMPLETED, Status(card, H2C));
    EXPECT_EQ(STATUS_DESCRIPTOR_COMPLETED, Status(card, H2C)); // reading clears nothing
    WriteRegister(card.registers, H2C_CHANNEL_BASE + CHANNEL_STATUS, ~STATUS_DESCRIPTOR_COMPLETED);
    EXPECT_EQ(STATUS_DESCRIPTOR_COMPLETED, Status(card, H2C));
    WriteRegister(card.registers, H2C_CHANNEL_BASE + CHANNEL_STATUS, STATUS_DESCRIPTOR_COMPLETED);
    EXPECT_EQ(0u, Status(card, H2C));

    uint32_t control = 0;
    ASSERT_EQ(1, Kv7SimRegisterValue(card.handle, H2C_CHANNEL_BASE + CHANNEL_CONTROL, &control));
    EXPECT_EQ(0x5u, control);
    WriteRegister(card.registers, H2C_CHANNEL_BASE + CHANNEL_COMPLETED_COUNT, 7); // read-only
    EXPECT_EQ(1u, Count(card, H2C));
    // Writing RUN again while it is set starts nothing; a fresh start counts from 0 again.
    WriteRegister(card.registers, H2C_CHANNEL_BASE + CHANNEL_CONTROL, 0x5);
    EXPECT_EQ(1u, Count(card, H2C));
    WriteRegister(card.registers, H2C_CHANNEL_BASE + CHANNEL_CONTROL, 0);
    WriteRegister(card.registers, H2C_CHANNEL_BASE + CHANNEL_CONTROL, 0x5);
    EXPECT_EQ(1u, Count(card, H2C));
    EXPECT_EQ(0, Kv7SimRegisterValue(card.handle, 0x3000, &control));
    EXPECT_EQ(0, Kv7SimRegisterValue(99, H2C_CHANNEL_BASE + CHANNEL_CONTROL, &control));
}

struct BadDescriptor
{
    const char* name;
    const Channel* channel;
    void (*spoil)(TransferDescriptor* d, uint64_t* descriptorBus, const Card& card);
    uint32_t expectedStatus;
};

const uint32_t ERROR_BIT = STATUS_DESCRIPTOR_ERROR;

const BadDescriptor BAD_DESCRIPTORS[] = {
    {"bad magic", &H2C,
     [](TransferDescriptor* d, uint64_t*, const Card&) { d->control ^= 0x10000; },
     STATUS_MAGIC_STOPPED},
    {"no stop flag", &H2C,
     [](TransferDescriptor* d, uint64_t*, const Card&) { d->control &= ~DESCRIPTOR_STOP; },
     ERROR_BIT},
    {"adjacent descriptors", &H2C,
     [](TransferDescriptor* d, uint64_t*, const Card&) { d->control |= 0x100; }, ERROR_BIT},
    {"next descriptor", &H2C,
     [](TransferDescriptor* d, uint64_t*, const Card&) { d->nextDescriptorLow = 0x40; }, ERROR_BIT},
    {"next descriptor high", &C2H,
     [](TransferDescriptor* d, uint64_t*, const Card&) { d->nextDescriptorHigh = 1; }, ERROR_BIT},
    {"length of 2^28", &H2C,
     [](TransferDescriptor* d, uint64_t*, const Card&) { d->length = DESCRIPTOR_LENGTH_LIMIT; },
     ERROR_BIT},
    {"host data before the buffer", &H2C,
     [](TransferDescriptor* d, uint64_t*, const Card& card)
     {
         d->sourceAddressLow = static_cast<uint32_t>(card.bus - 32);
         d->sourceAddressHigh = static_cast<uint32_t>((card.bus - 32) >> 32);
     },
     ERROR_BIT},
    {"host data past the buffer", &C2H,
     [](TransferDescriptor* d, uint64_t*, const Card& card)
     {
         const uint64_t host = card.bus + card.size - 32; // 64 bytes do not fit
         d->destinationAddressLow = static_cast<uint32_t>(host);
         d->destinationAddressHigh = static_cast<uint32_t>(host >> 32);
     },
     ERROR_BIT},
    {"host high word", &H2C,
     [](TransferDescriptor* d, uint64_t*, const Card&) { d->sourceAddressHigh += 1; }, ERROR_BIT},
    {"card below the window", &H2C,
     [](TransferDescriptor* d, uint64_t*, const Card&) { d->destinationAddressLow = 0x7FFFFFF0; },
     ERROR_BIT},
    {"card past 4 GiB", &C2H,
     [](TransferDescriptor* d, uint64_t*, const Card&) { d->sourceAddressLow = 0xFFFFFFF0; },
     ERROR_BIT},
    {"card high word", &C2H,
     [](TransferDescriptor* d, uint64_t*, const Card&) { d->sourceAddressHigh = 1; }, ERROR_BIT},
    {"descriptor before the buffer", &H2C,
     [](TransferDescriptor*, uint64_t* bus, const Card&) { *bus -= 32; }, ERROR_BIT},
    {"descriptor across the buffer end", &C2H,
     [](TransferDescriptor*, uint64_t* bus, const Card& card) { *bus += card.size - 16; },
     ERROR_BIT},
};

// A descriptor that fails a check is not completed: no count, no interrupt, no data moved.
TEST_F(Kv7SimTest, DescriptorsFailingACheckAreNotCompleted)
{
    // Big enough that only the length check refuses a 2^28-byte descriptor; never touched.
    const uint32_t bigBuffer = DESCRIPTOR_LENGTH_LIMIT + 0x1000;
    for (const BadDescriptor& bad : BAD_DESCRIPTORS)
    {
        SCOPED_TRACE(bad.name);
        const Card card = OpenCard("", bigBuffer);
        ASSERT_NE(nullptr, card.host);
        const std::vector<uint8_t> onCard(64, 0x11);
        ASSERT_EQ(1, Kv7SimPokeCardMemory(1, CARD_BASE, onCard.data(), 64));
        memset(Data(card), HOST_FILL, 64);
        TransferDescriptor d = GoodDescriptor(*bad.channel, card, CARD_BASE, 64);
        uint64_t descriptorBus = card.bus;
        bad.spoil(&d, &descriptorBus, card);
        Start start = PROGRAM_START_CONTROL;
        start.irqEnable = bad.channel->irqBit;
        StartChannel(card, *bad.channel, d, start, descriptorBus);

        EXPECT_EQ(bad.expectedStatus, Status(card, *bad.channel));
        EXPECT_FALSE(InterruptWasPending(card));
        EXPECT_EQ(0u, Count(card, *bad.channel));
        EXPECT_EQ(onCard, Peek(CARD_BASE, 64));
        EXPECT_EQ(std::vector<uint8_t>(64, HOST_FILL),
                  std::vector<uint8_t>(Data(card), Data(card) + 64));
    }
}

TEST_F(Kv7SimTest, StalledDescriptorsNeverCompleteUnlessTheHookLetsThemThroughLate)
{
    const Card card = OpenCard("stall-write=0x80001000;stall-read=0x80002000");
    const std::vector<uint8_t> written = Pattern(64);
    memcpy(Data(card), written.data(), 64);
    EXPECT_EQ(0u, Transfer(card, H2C, 0x80001000, 64));
    EXPECT_EQ(std::vector<uint8_t>(64, 0), Peek(0x80001000, 64));
    EXPECT_EQ(1u, Transfer(card, H2C, 0x80002000, 64)); // a stall names one direction

    memset(Data(card), HOST_FILL, 64);
    StartProgramTransfer(card, C2H, 0x80002000, 64);
    EXPECT_FALSE(InterruptWasPending(card));
    EXPECT_EQ(0u, Count(card, C2H));
    EXPECT_EQ(0u, Status(card, C2H));
    EXPECT_EQ(HOST_FILL, Data(card)[0]);
    StopChannel(card, C2H);

    Kv7SimTestHooks hooks = {};
    hooks.completeOnCountRead = 3;
    Kv7SimSetTestHooks(hooks);
    StartProgramTransfer(card, C2H, 0x80002000, 64);
    EXPECT_EQ(0u, Count(card, C2H));
    EXPECT_EQ(0u, Count(card, C2H));
    EXPECT_EQ(1u, Count(card, C2H)); // the third read since the start
    EXPECT_EQ(0, memcmp(written.data(), Data(card), 64));
    EXPECT_FALSE(InterruptWasPending(card));
    StopChannel(card, C2H);
}

TEST_F(Kv7SimTest, BlankReadCompletesButLeavesTheHostBufferAlone)
{
    const Card card = OpenCard("blank-read=0x80000100");
    const std::vector<uint8_t> onCard = Pattern(64);
    ASSERT_EQ(1, Kv7SimPokeCardMemory(1, 0x80000100, onCard.data(), 64));
    ASSERT_EQ(1, Kv7SimPokeCardMemory(1, 0x80000200, onCard.data(), 64));
    memset(Data(card), HOST_FILL, 64);
    StartProgramTransfer(card, C2H, 0x80000100, 64);
    EXPECT_EQ(1u, Count(card, C2H));
    EXPECT_TRUE(InterruptWasPending(card));
    EXPECT_EQ(std::vector<uint8_t>(64, HOST_FILL),
              std::vector<uint8_t>(Data(card), Data(card) + 64));
    StopChannel(card, C2H);
    EXPECT_EQ(1u, Transfer(card, C2H, 0x80000200, 64));
    EXPECT_EQ(0, memcmp(onCard.data(), Data(card), 64));
}

// A chunk need not start where a fault's address is (odd buffer sizes move every chunk): the
// fault fires on the transfer whose card range holds it, and on no other.
TEST_F(Kv7SimTest, TransferFaultsFireOnTheTransferThatHoldsTheirAddress)
{
    const Card card = OpenCard("stall-write=0x8000103F;blank-read=0x80000110");
    const std::vector<uint8_t> onCard = Pattern(64);
    ASSERT_EQ(1, Kv7SimPokeCardMemory(1, 0x80000100, onCard.data(), 64));
    memset(Data(card), HOST_FILL, 64);
    EXPECT_EQ(1u, Transfer(card, C2H, 0x80000100, 64)); // holds 0x80000110: blank
    EXPECT_EQ(std::vector<uint8_t>(64, HOST_FILL),
              std::vector<uint8_t>(Data(card), Data(card) + 64));
    EXPECT_EQ(1u, Transfer(card, C2H, 0x80000111, 64)); // starts past it: whole
    EXPECT_EQ(0, memcmp(onCard.data() + 0x11, Data(card), 64 - 0x11));
    EXPECT_EQ(1u, Transfer(card, C2H, 0x800000D0, 64)); // ends just before it (at 0x8000010F)
    EXPECT_EQ(0, memcmp(onCard.data(), Data(card) + 0x30, 0x10));
    EXPECT_EQ(0u, Transfer(card, H2C, 0x80001000, 64)); // its last byte is the stall's
    EXPECT_EQ(1u, Transfer(card, H2C, 0x80001040, 64));
}

// Several tools, one card each: faulty-card puts the card faults on one order number alone.
TEST_F(Kv7SimTest, FaultyCardPutsTheCardFaultsOnOneCardAlone)
{
    for (const char* faulty : {"1", "2", "0"})
    {
        SCOPED_TRACE(faulty);
        const Card card =
            OpenCard(std::string("cards=2;blank-read=0x80000100;faulty-card=") + faulty);
        const std::vector<uint8_t> onCard = Pattern(64);
        ASSERT_EQ(1, Kv7SimPokeCardMemory(1, 0x80000100, onCard.data(), 64));
        memset(Data(card), HOST_FILL, 64);
        EXPECT_EQ(1u, Transfer(card, C2H, 0x80000100, 64));
        // Card 1's read is blank unless the faults are card 2's alone.
        const bool blank = std::string(faulty) != "2";
        EXPECT_EQ(blank ? std::vector<uint8_t>(64, HOST_FILL) : onCard,
                  std::vector<uint8_t>(Data(card), Data(card) + 64));
        Kv7SimConfigure(nullptr);
    }
}

TEST_F(Kv7SimTest, BlankWriteCompletesButLeavesCardMemoryAlone)
{
    const Card card = OpenCard("blank-write=0x80000100");
    const std::vector<uint8_t> onCard = Pattern(64);
    ASSERT_EQ(1, Kv7SimPokeCardMemory(1, 0x80000100, onCard.data(), 64));
    memset(Data(card), HOST_FILL, 64);
    StartProgramTransfer(card, H2C, 0x80000100, 64);
    EXPECT_EQ(1u, Count(card, H2C));
    EXPECT_TRUE(InterruptWasPending(card));
    EXPECT_EQ(onCard, Peek(0x80000100, 64));
    StopChannel(card, H2C);
    EXPECT_EQ(1u, Transfer(card, H2C, 0x80000200, 64));
    EXPECT_EQ(std::vector<uint8_t>(64, HOST_FILL), Peek(0x80000200, 64));
    EXPECT_EQ(1u, Transfer(card, C2H, 0x80000100, 64)); // reads from there are whole
    EXPECT_EQ(0, memcmp(onCard.data(), Data(card), 64));
}

// ---- Card memory and its faults ----

// Bits 3 and 12 of each unit (bit 3 of its byte 0, bit 4 of its byte 1) both read their AND.
uint8_t Bridged3And12(const std::vector<uint8_t>& w, uint32_t i)
{
    const uint32_t unit = i / 8 * 8;
    const uint32_t both = (w[unit] >> 3) & (w[unit + 1] >> 4) & 1u;
    if (i % 8 == 0)
        return static_cast<uint8_t>((w[i] & ~0x08) | both << 3);
    if (i % 8 == 1)
        return static_cast<uint8_t>((w[i] & ~0x10) | both << 4);
    return w[i];
}

// Written from card offset 4 on, over cells that held zeros: bits 0 and 63 of each unit (bit 0
// of its byte 0, bit 7 of its byte 7) read their AND, also where a unit is only partly read.
uint8_t Bridged0And63From4(const std::vector<uint8_t>& w, uint32_t i)
{
    const auto cell = [&w](uint32_t offset) -> uint32_t
    { return offset >= 4 && offset - 4 < w.size() ? w[offset - 4] : 0; };
    const uint32_t offset = i + 4;
    const uint32_t unit = offset / 8 * 8;
    const uint32_t both = cell(unit) & (cell(unit + 7) >> 7) & 1u;
    if (offset % 8 == 0)
        return static_cast<uint8_t>((w[i] & ~0x01) | both);
    if (offset % 8 == 7)
        return static_cast<uint8_t>((w[i] & ~0x80) | both << 7);
    return w[i];
}

struct MemoryFault
{
    const char* settings;
    uint32_t cardAddress;
    uint32_t length;
    // The byte that reading back index i gives, after `written` was written from cardAddress on.
    uint8_t (*expected)(const std::vector<uint8_t>& written, uint32_t i);
};

const MemoryFault MEMORY_FAULTS[] = {
    {"", 0x80000040, 512, [](const std::vector<uint8_t>& w, uint32_t i) { return w[i]; }},
    {"stuck=0x80000045:1:1", 0x80000040, 64,
     [](const std::vector<uint8_t>& w, uint32_t i)
     { return static_cast<uint8_t>(i == 5 ? w[i] | 0x02 : w[i]); }},
    {"stuck=0x80000046:0:0,0x80000047:6:0", 0x80000040, 64,
     [](const std::vector<uint8_t>& w, uint32_t i) {
         return static_cast<uint8_t>(i == 6 ? w[i] & 0xFE : i == 7 ? w[i] & 0xBF : w[i]);
     }},
    // Card address 0x80000004 + i is byte 1 of its unit when i % 8 == 5.
    {"dataline=9:1", 0x80000004, 61,
     [](const std::vector<uint8_t>& w, uint32_t i)
     { return static_cast<uint8_t>(i % 8 == 5 ? w[i] | 0x02 : w[i]); }},
    {"dataline=63:0", 0x80000000, 64,
     [](const std::vector<uint8_t>& w, uint32_t i)
     { return static_cast<uint8_t>(i % 8 == 7 ? w[i] & 0x7F : w[i]); }},
    {"short=3:12", 0x80000000, 64, Bridged3And12},
    {"short=63:0", 0x80000004, 61, Bridged0And63From4},
    // Offsets i and i | 0x10 share a cell; the later write, i | 0x10, wins.
    {"addrline=4:1", 0x80000000, 64,
     [](const std::vector<uint8_t>& w, uint32_t i) { return w[i | 0x10]; }},
    {"addrline=0:0", 0x80000000, 64,
     [](const std::vector<uint8_t>& w, uint32_t i) { return w[i | 1]; }},
    // 4 KiB fitted: the second half of an 8 KiB write lands on the first.
    {"memsize=4K", 0x80000000, 0x2000,
     [](const std::vector<uint8_t>& w, uint32_t i) { return w[(i & 0xFFF) + 0x1000]; }},
    // A stuck cell reads stuck through every address that reaches it.
    {"memsize=4K;stuck=0x80000005:1:1", 0x80000000, 0x2000,
     [](const std::vector<uint8_t>& w, uint32_t i)
     {
         const uint8_t value = w[(i & 0xFFF) + 0x1000];
         return static_cast<uint8_t>((i & 0xFFF) == 5 ? value | 0x02 : value);
     }},
};

TEST_F(Kv7SimTest, EachMemoryFaultShowsOnASmallTransfer)
{
    for (const MemoryFault& fault : MEMORY_FAULTS)
    {
        SCOPED_TRACE(fault.settings);
        const Card card = OpenCard(fault.settings);
        const std::vector<uint8_t> written = Pattern(fault.length);
        memcpy(Data(card), written.data(), fault.length);
        ASSERT_EQ(1u, Transfer(card, H2C, fault.cardAddress, fault.length));
        memset(Data(card), HOST_FILL, fault.length);
        ASSERT_EQ(1u, Transfer(card, C2H, fault.cardAddress, fault.length));
        std::vector<uint8_t> expected(fault.length);
        for (uint32_t i = 0; i < fault.length; ++i)
            expected[i] = fault.expected(written, i);
        EXPECT_EQ(expected, std::vector<uint8_t>(Data(card), Data(card) + fault.length));
        if (fault.settings[0] != '\0')
        {
            EXPECT_NE(written, expected) << "the fault does not show on this data";
        }
    }
}

// ---- The cell faults ----

// One step of a script on card 1: a write or read through the registers, a poke, or an idle
// wait on the virtual clock.
struct CellStep
{
    char op; // 'W' write bytes, 'R' read bytes.size() bytes (expecting bytes), 'P' poke, 'Z' wait
    uint32_t cardAddress;
    std::vector<uint8_t> bytes;
    uint32_t ms; // 'Z'
};

CellStep W(uint32_t cardAddress, std::vector<uint8_t> bytes)
{
    return {'W', cardAddress, bytes, 0};
}

CellStep R(uint32_t cardAddress, std::vector<uint8_t> bytes)
{
    return {'R', cardAddress, bytes, 0};
}

CellStep P(uint32_t cardAddress, std::vector<uint8_t> bytes)
{
    return {'P', cardAddress, bytes, 0};
}

CellStep Z(uint32_t ms)
{
    return {'Z', 0, {}, ms};
}

// Runs the script on card 1 and gives what each read brought.
std::vector<std::vector<uint8_t>> RunCellScript(const std::string& settings,
                                                const std::vector<CellStep>& steps)
{
    const Card card = OpenCard(settings);
    std::vector<std::vector<uint8_t>> reads;
    for (const CellStep& step : steps)
    {
        const uint32_t length = static_cast<uint32_t>(step.bytes.size());
        if (step.op == 'W')
            memcpy(Data(card), step.bytes.data(), length);
        if (step.op == 'R')
            memset(Data(card), HOST_FILL, length);
        if (step.op == 'W' || step.op == 'R')
        {
            EXPECT_EQ(1u, Transfer(card, step.op == 'W' ? H2C : C2H, step.cardAddress, length));
        }
        if (step.op == 'R')
            reads.push_back(std::vector<uint8_t>(Data(card), Data(card) + length));
        if (step.op == 'P')
        {
            EXPECT_EQ(1, Kv7SimPokeCardMemory(1, step.cardAddress, step.bytes.data(), length));
        }
        if (step.op == 'Z')
            TavexWaitForIrq(card.handle, step.ms, 1);
    }
    return reads;
}

struct CellFaultCase
{
    const char* settings;
    std::vector<CellStep> steps; // over cells that hold zeros
};

const uint32_t C = 0x80000100; // the scripts' first byte

const CellFaultCase CELL_FAULTS[] = {
    // Flips after each read that holds it, not after one beside it.
    {"read-flip=0x80000101:2",
     {R(C, {0, 0, 0, 0}), R(C, {0, 4, 0, 0}), R(C + 2, {0, 0}), R(C, {0, 0, 0, 0}),
      R(C, {0, 4, 0, 0})}},
    // A new value is written; the value the bit holds inverts it.
    {"write-flip=0x80000102:0",
     {W(C, {1, 1, 1, 1}), R(C, {1, 1, 1, 1}), W(C, {1, 1, 1, 1}), R(C, {1, 1, 0, 1}),
      W(C, {1, 1, 0, 1}), R(C, {1, 1, 1, 1})}},
    // The victim above the aggressor is overwritten by the same write, one outside it is not.
    {"couple=0x80000101:0:0x80000103:5:inv",
     {W(C, {0, 1, 0, 0}), R(C, {0, 1, 0, 0}), W(C, {0, 0}), R(C, {0, 0, 0, 0x20}), W(C, {0, 1}),
      R(C, {0, 1, 0, 0})}},
    // The victim below the aggressor keeps what the transition did; no transition, no change.
    {"couple=0x80000103:0:0x80000101:5:1",
     {W(C, {0, 0, 0, 1}), R(C, {0, 0x20, 0, 1}), W(C, {0, 0, 0, 1}), R(C, {0, 0, 0, 1})}},
    {"couple=0x80000100:7:0x80000104:1:0",
     {P(C + 4, {0xFF}), W(C, {0x80}), R(C, {0x80, 0, 0, 0, 0xFD}), W(C, {0x80}), P(C + 4, {0xFF}),
      W(C, {0}), R(C, {0, 0, 0, 0, 0xFD})}},
    {"alias=0x80000101:0x80000108",
     {W(C, {0, 0xAB, 0, 0}), R(C, {0, 0xAB, 0, 0, 0, 0, 0, 0, 0xAB})}},
    // Within one write: the byte below was written before, the byte above is written after.
    {"alias=0x80000103:0x80000101", {W(C, {0, 0x11, 0, 0x33}), R(C, {0, 0x33, 0, 0x33})}},
    {"alias=0x80000101:0x80000103",
     {W(C, {0, 0x11, 0, 0x33}), R(C, {0, 0x11, 0, 0x33}), W(C, {0, 0x22}),
      R(C, {0, 0x22, 0, 0x22})}},
    // Never written: no fade. Each transfer's wait takes 1 ms: 1 ms after the write it holds,
    // 6 ms it fades, and a new write holds it again.
    {"fade=0x80000102:4:1:5",
     {R(C, {0, 0, 0, 0}), W(C, {0, 0, 0, 0}), R(C, {0, 0, 0, 0}), Z(4), R(C, {0, 0, 0x10, 0}),
      W(C, {0, 0, 0, 0}), R(C, {0, 0, 0, 0})}},
    // Rate 1 always, rate 0 never.
    {"flaky=0x80000101:6:1:1,0x80000102:0:1:0",
     {R(C, {0, 0x40, 0, 0}), R(C, {0, 0x40, 0, 0}), R(C + 2, {0})}},
};

// Each cell fault on small transfers through the registers; on card 2 of two alone with
// faulty-card=2, card 1 reads as a healthy card.
TEST_F(Kv7SimTest, EachCellFaultShowsOnSmallTransfersAndOnlyOnTheFaultyCard)
{
    for (const CellFaultCase& fault : CELL_FAULTS)
    {
        SCOPED_TRACE(fault.settings);
        std::vector<std::vector<uint8_t>> expected;
        for (const CellStep& step : fault.steps)
        {
            if (step.op == 'R')
                expected.push_back(step.bytes);
        }
        EXPECT_EQ(expected, RunCellScript(fault.settings, fault.steps));
        const std::vector<std::vector<uint8_t>> healthy = RunCellScript("", fault.steps);
        EXPECT_NE(expected, healthy) << "the fault does not show in this script";
        EXPECT_EQ(healthy, RunCellScript(std::string("cards=2;faulty-card=2;") + fault.settings,
                                         fault.steps));
    }
}

// A fading bit is timed per byte: it is moved SimTransferNs(offset) after its transfer starts,
// and fades only when strictly more than MS ms lie between its write and its read.
TEST_F(Kv7SimTest, FadeComparesTheTimesItsByteWasWrittenAndRead)
{
    const struct
    {
        uint32_t readOffset; // of the fading byte in the read
        bool fades;
    } cases[] = {
        {0, false}, // exactly 10 ms
        {6, false}, // 0.92 ns later: still 10 ms on the nanosecond clock
        {7, true},  // 1 ns more
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.readOffset);
        const Card card = OpenCard("fade=0x80000100:0:1:10");
        memset(Data(card), 0, 1);
        ASSERT_EQ(1u, Transfer(card, H2C, C, 1)); // written at 0, its wait ends at 1 ms
        TavexWaitForIrq(card.handle, 9, 1);
        ASSERT_EQ(10000000u, Kv7SimVirtualElapsedNs());
        ASSERT_EQ(1u, Transfer(card, C2H, C - row.readOffset, row.readOffset + 1));
        EXPECT_EQ(row.fades ? 1 : 0, Data(card)[row.readOffset]);
    }
}

// A wait that returns on a transfer's interrupt takes 1 ms and what is left of the transfer: its
// length at the engine's rate.
TEST_F(Kv7SimTest, TransferTimeAdvancesTheVirtualClockInItsWait)
{
    const struct
    {
        const Channel* channel;
        uint32_t length;
        uint64_t ns;
    } cases[] = {
        {&H2C, 13, 1000002},    // 13 bytes: 2 ns
        {&C2H, 64, 1000009},    // 9.8 ns, whole nanoseconds
        {&H2C, 65000, 1010000}, // 10 us
        {&C2H, 65000, 1010000},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(std::string(row.channel->name) + " " + std::to_string(row.length));
        const Card card = OpenCard("");
        ASSERT_EQ(1u, Transfer(card, *row.channel, C, row.length));
        EXPECT_EQ(row.ns, Kv7SimVirtualElapsedNs());
        EXPECT_EQ(1u, Kv7SimVirtualElapsedMs());
        EXPECT_EQ(SimTransferNs(row.length), row.ns - 1000000);
    }
    // A stalled transfer takes its wait's whole time-out, as before.
    const Card card = OpenCard("stall-read=0x80000100");
    EXPECT_EQ(0u, Transfer(card, C2H, C, 65000));
    EXPECT_EQ(uint64_t(WAIT_MS) * 1000000, Kv7SimVirtualElapsedNs());
}

// The reads of a flaky bit that give its value: a function of the seed, the item and the read
// number alone (so the same for any length of read that holds it), at about its rate.
std::vector<int> FlakyReads(const std::string& settings, uint32_t reads)
{
    const Card card = OpenCard(settings + "flaky=0x80000000:0:1:0,0x80000104:3:1:0.3");
    std::vector<int> given;
    for (uint32_t read = 1; read <= reads; ++read)
    {
        const uint32_t length = read % 3 == 0 ? 0x1000 : 8; // holds 0x80000104 either way
        EXPECT_EQ(1u, Transfer(card, C2H, C, length));
        given.push_back((Data(card)[4] >> 3) & 1);
        EXPECT_EQ(given.back(), Kv7SimFlakyGivesValue(1, read)) << read;
        EXPECT_EQ(1u, Transfer(card, C2H, C + 5, 8)); // beside it: not a read of it
    }
    uint64_t count = 0;
    uint64_t gave = 0;
    EXPECT_EQ(1, Kv7SimFlakyCounts(1, 1, &count, &gave));
    EXPECT_EQ(reads, count);
    EXPECT_EQ(uint64_t(std::count(given.begin(), given.end(), 1)), gave);
    EXPECT_EQ(1, Kv7SimFlakyCounts(1, 0, &count, &gave)); // item 0 lies elsewhere
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0, Kv7SimFlakyCounts(1, 2, &count, &gave));
    EXPECT_EQ(0, Kv7SimFlakyCounts(2, 1, &count, &gave));
    EXPECT_EQ(0, Kv7SimFlakyGivesValue(2, 1));
    return given;
}

TEST_F(Kv7SimTest, FlakyCellFailsOnTheReadsItsSeedChooses)
{
    const uint32_t reads = 300;
    const std::vector<int> first = FlakyReads("", reads);
    EXPECT_EQ(first, FlakyReads("seed=1;", reads)); // the default seed, configured afresh
    const std::vector<int> other = FlakyReads("seed=0xfedcba9876543210;", reads);
    EXPECT_NE(first, other);
    for (const std::vector<int>& given : {first, other})
    {
        const long count = std::count(given.begin(), given.end(), 1);
        EXPECT_GT(count, 60);
        EXPECT_LT(count, 120);
    }
}

// Rate 1 gives the value on every read, rate 0 on none, whatever the seed.
TEST_F(Kv7SimTest, FlakyRatesOfOneAndZeroAreAlwaysAndNever)
{
    const uint64_t reads = 200;
    for (const char* seed : {"seed=0;", "seed=0xffffffffffffffff;"})
    {
        SCOPED_TRACE(seed);
        const Card card = OpenCard(std::string(seed) + "flaky=0x80000101:6:1:1,0x80000102:0:1:0");
        for (uint64_t read = 1; read <= reads; ++read)
        {
            ASSERT_EQ(1u, Transfer(card, C2H, C, 4));
            EXPECT_EQ(0x40, Data(card)[1]);
            EXPECT_EQ(0, Data(card)[2]);
            EXPECT_EQ(1, Kv7SimFlakyGivesValue(0, read));
            EXPECT_EQ(0, Kv7SimFlakyGivesValue(1, read));
        }
        uint64_t count = 0;
        uint64_t given = 0;
        ASSERT_EQ(1, Kv7SimFlakyCounts(1, 0, &count, &given));
        EXPECT_EQ(reads, count);
        EXPECT_EQ(reads, given);
        ASSERT_EQ(1, Kv7SimFlakyCounts(1, 1, &count, &given));
        EXPECT_EQ(reads, count);
        EXPECT_EQ(0u, given);
    }
}

TEST_F(Kv7SimTest, PeekShowsTheCellsWithoutReadFaults)
{
    OpenCard("stuck=0x80000000:0:1;dataline=1:1");
    const std::vector<uint8_t> zeros(16, 0);
    EXPECT_EQ(zeros, Peek(CARD_BASE, 16));
    EXPECT_EQ(zeros, Peek(0xFFFFFFF0, 16));
    uint8_t byte = 0;
    EXPECT_EQ(0, Kv7SimPeekCardMemory(1, 0x7FFFFFFF, &byte, 1));
    EXPECT_EQ(0, Kv7SimPeekCardMemory(1, 0xFFFFFFFF, &byte, 2));
    EXPECT_EQ(0, Kv7SimPeekCardMemory(2, CARD_BASE, &byte, 1));
}

// ---- Clock ----

TEST_F(Kv7SimTest, VirtualClockMovesOnlyWithWaits)
{
    const Card card = OpenCard("");
    LARGE_INTEGER frequency = {};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(10000000, frequency.QuadPart);
    EXPECT_EQ(1u, Kv7SimFrequencyQueries());

    LARGE_INTEGER counter = {};
    ASSERT_TRUE(QueryPerformanceCounter(&counter));
    EXPECT_EQ(0, counter.QuadPart);
    TavexWaitForIrq(card.handle, 250, 1); // nothing pending: runs to its time-out
    StartProgramTransfer(card, H2C, CARD_BASE, 64);
    TavexWaitForIrq(card.handle, 1000, 1); // returns at once on the interrupt: 1 ms
    EXPECT_EQ(251u, Kv7SimVirtualElapsedMs());
    ASSERT_TRUE(QueryPerformanceCounter(&counter));
    EXPECT_EQ(2510000, counter.QuadPart);
    EXPECT_EQ(251u, GetTickCount());
}

TEST_F(Kv7SimTest, TestHooksShapeTheClockAndTheWait)
{
    const Card card = OpenCard("");
    Kv7SimTestHooks hooks = {};
    hooks.clockStartMs = 0xFFFFFF00;
    hooks.waitReturnsAtOnce = 1;
    Kv7SimSetTestHooks(hooks);
    EXPECT_EQ(0xFFFFFF00u, GetTickCount());
    TavexWaitForIrq(card.handle, 1000, 1);
    EXPECT_EQ(1u, Kv7SimVirtualElapsedMs());
    hooks.waitReturnsAtOnce = 0;
    Kv7SimSetTestHooks(hooks);
    TavexWaitForIrq(card.handle, 500, 1);
    EXPECT_EQ(0xF5u, GetTickCount()); // wrapped
    LARGE_INTEGER counter = {};
    ASSERT_TRUE(QueryPerformanceCounter(&counter));
    EXPECT_EQ(int64_t(0xFFFFFF00ull + 501) * 10000, counter.QuadPart);

    LARGE_INTEGER frequency = {};
    hooks.frequency = 1;
    Kv7SimSetTestHooks(hooks);
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(1, frequency.QuadPart);
    hooks.frequencyQueryFails = 1;
    hooks.counterQueryFails = 1;
    Kv7SimSetTestHooks(hooks);
    EXPECT_FALSE(QueryPerformanceFrequency(&frequency));
    EXPECT_FALSE(QueryPerformanceCounter(&counter));
    EXPECT_EQ(2u, Kv7SimFrequencyQueries());

    // A new configuration starts the clock, the counters and the hooks afresh.
    ASSERT_EQ(1, Kv7SimConfigure("clock=virtual"));
    EXPECT_EQ(0u, Kv7SimVirtualElapsedMs());
    EXPECT_EQ(0u, Kv7SimFrequencyQueries());
    EXPECT_TRUE(QueryPerformanceCounter(&counter));
    EXPECT_EQ(0u, GetTickCount());
}

} // namespace

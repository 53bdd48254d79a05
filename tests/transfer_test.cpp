// Card access: single-descriptor transfers, their register program and completion wait, and the
// millisecond clock that bounds the wait, on the simulated card and its virtual clock.
#include "clock_seam.h"
#include "kv7sim/kv7sim.h"
#include "memtest/card/dma_transfer.h"
#include "memtest/card/millisecond_clock.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

const uint64_t BUS_ADDRESS = 0x2f0000000;
const uint32_t CARD_ADDRESS = 0x80001000;

std::string W(uint32_t offset, uint32_t value)
{
    char line[32];
    snprintf(line, sizeof line, "W 0x%04x 0x%08x", offset, value);
    return line;
}

std::string R(uint32_t offset, uint32_t value)
{
    char line[32];
    snprintf(line, sizeof line, "R 0x%04x 0x%08x", offset, value);
    return line;
}

std::string Wait(uint32_t remainingMs)
{
    return "TavexWaitForIrq 1 " + std::to_string(remainingMs) + " 1";
}

std::string DmaInfo(uint32_t size, uint64_t bus)
{
    char line[96];
    snprintf(line, sizeof line, "TavexGetDMAinfo 1 = 0 size=0x%x bus=0x%llx", size,
             static_cast<unsigned long long>(bus));
    return line;
}

const char RESOURCES[] = "TavexGetDeviceResources 1 = 1";

std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// Where the two directions differ, as the engine's register layout has it.
struct Direction
{
    const char* name;
    bool hostToCard;
    uint32_t channel; // channel register block
    uint32_t sgdma;   // descriptor-fetch block
    uint32_t irqBit;
};

const Direction H2C = {"host to card", true, 0x0000, 0x4000, 0x1};
const Direction C2H = {"card to host", false, 0x1000, 0x5000, 0x4};
const Direction DIRECTIONS[] = {H2C, C2H};

// Register accesses from the first write up to and including the discarded status read.
std::vector<std::string> StartSequence(const Direction& d, uint64_t descriptorBus,
                                       uint32_t statusAfterStart)
{
    return {W(d.sgdma + 0x80, static_cast<uint32_t>(descriptorBus)),
            W(d.sgdma + 0x84, static_cast<uint32_t>(descriptorBus >> 32)),
            W(d.channel + 0x90, 0x4),
            W(0x2010, d.irqBit),
            W(d.channel + 0x04, 0x5),
            R(d.channel + 0x40, statusAfterStart)};
}

std::vector<std::string> StopSequence(const Direction& d)
{
    return {W(d.channel + 0x04, 0), W(d.channel + 0x40, 0xFFFFFFFF)};
}

// An engine that never completes: one wait runs out the whole budget, the count is read after
// it and once more at the budget's end, then the channel is stopped and cleared.
std::vector<std::string> StalledSequence(const Direction& d, uint64_t bus)
{
    return Join(
        Join({RESOURCES, DmaInfo(0x100000, bus)}, StartSequence(d, bus, 0)),
        Join({Wait(1000), R(d.channel + 0x48, 0), R(d.channel + 0x48, 0)}, StopSequence(d)));
}

class CardAccess : public testing::Test
{
  protected:
    void SetUp() override
    {
        counterFrequency = 0;
    }

    void TearDown() override
    {
        Kv7SimRecordCalls(0);
        counterFrequency = 0;
    }

    // One card on the virtual clock, opened; the library calls are recorded from here on.
    void Open(const std::string& settings, const Kv7SimTestHooks& hooks = Kv7SimTestHooks{})
    {
        const std::string all = "clock=virtual;cards=1;" + settings;
        ASSERT_EQ(Kv7SimConfigure(all.c_str()), 1) << all;
        Kv7SimSetTestHooks(hooks);
        handle = TavexOpenDevice("KV7", 1, 1);
        ASSERT_EQ(handle, 1u);
        // The set-up's own query: call 1 of the library's TavexGetDMAinfo count.
        TavexGetDMAinfo(handle, &busAddress, &host, &size);
        Kv7SimRecordCalls(1);
        Kv7SimTakeCalls();
    }

    uint8_t* Host()
    {
        return static_cast<uint8_t*>(host);
    }

    // Runs one transfer; returns the pointer it gave (0 for failure) as an integer.
    uintptr_t Run(const Direction& d, uint32_t descriptorOffset, uint32_t cardAddress,
                  uint32_t length, uint32_t dataOffset)
    {
        if (d.hostToCard)
            return DmaHostToCard(handle, descriptorOffset, cardAddress, length, dataOffset);
        return reinterpret_cast<uintptr_t>(
            DmaCardToHost(handle, descriptorOffset, cardAddress, length, dataOffset));
    }

    std::vector<uint32_t> DescriptorWords(uint32_t descriptorOffset)
    {
        std::vector<uint32_t> words(8);
        memcpy(words.data(), Host() + descriptorOffset, 32);
        return words;
    }

    std::vector<uint8_t> CardBytes(uint32_t cardAddress, uint32_t length)
    {
        std::vector<uint8_t> bytes(length);
        EXPECT_EQ(Kv7SimPeekCardMemory(1, cardAddress, bytes.data(), length), 1);
        return bytes;
    }

    std::vector<uint8_t> HostBytes(uint32_t offset, uint32_t length)
    {
        return std::vector<uint8_t>(Host() + offset, Host() + offset + length);
    }

    // Distinct bytes in the buffer and different ones on the card, so that a move shows.
    void FillBoth(uint32_t cardAddress, uint32_t length)
    {
        for (uint32_t i = 0; i < size; ++i)
            Host()[i] = static_cast<uint8_t>(i * 7 + 1);
        std::vector<uint8_t> card(length);
        for (uint32_t i = 0; i < length; ++i)
            card[i] = static_cast<uint8_t>(i * 13 + 5);
        ASSERT_EQ(Kv7SimPokeCardMemory(1, cardAddress, card.data(), length), 1);
    }

    DeviceHandle handle = 0;
    uint64_t busAddress = 0;
    void* host = nullptr;
    uint32_t size = 0;
};

struct SequenceCase
{
    Direction direction;
    std::vector<std::string> calls;
    std::vector<uint32_t> descriptor;
};

// One transfer each way: every library call and register access in order, and the descriptor
// left in the buffer.
TEST_F(CardAccess, OneTransferMakesExactlyTheseAccessesAndWritesThisDescriptor)
{
    const uint32_t length = 0x1000;
    const std::vector<SequenceCase> cases = {
        {H2C,
         {RESOURCES, DmaInfo(0x100000, BUS_ADDRESS), "W 0x4080 0xf0000000", "W 0x4084 0x00000002",
          "W 0x0090 0x00000004", "W 0x2010 0x00000001", "W 0x0004 0x00000005",
          "R 0x0040 0x00000004", "TavexWaitForIrq 1 1000 1", "R 0x0048 0x00000001",
          "W 0x0004 0x00000000", "W 0x0040 0xffffffff"},
         {0xAD4B0003, length, 0xf0000020, 0x2, CARD_ADDRESS, 0, 0, 0}},
        {C2H,
         {RESOURCES, DmaInfo(0x100000, BUS_ADDRESS), "W 0x5080 0xf0000000", "W 0x5084 0x00000002",
          "W 0x1090 0x00000004", "W 0x2010 0x00000004", "W 0x1004 0x00000005",
          "R 0x1040 0x00000004", "TavexWaitForIrq 1 1000 1", "R 0x1048 0x00000001",
          "W 0x1004 0x00000000", "W 0x1040 0xffffffff"},
         {0xAD4B0003, length, CARD_ADDRESS, 0, 0xf0000020, 0x2, 0, 0}},
    };
    for (const SequenceCase& row : cases)
    {
        SCOPED_TRACE(row.direction.name);
        Open("buffer=0x100000;bus=0x2f0000000");
        FillBoth(CARD_ADDRESS, length);
        const std::vector<uint8_t> sent =
            row.direction.hostToCard ? HostBytes(32, length) : CardBytes(CARD_ADDRESS, length);
        EXPECT_EQ(Run(row.direction, 0, CARD_ADDRESS, length, 0),
                  reinterpret_cast<uintptr_t>(Host() + 32));
        EXPECT_EQ(Kv7SimTakeCalls(), row.calls);
        EXPECT_EQ(DescriptorWords(0), row.descriptor);
        EXPECT_EQ(CardBytes(CARD_ADDRESS, length), sent);
        EXPECT_EQ(HostBytes(32, length), sent);
        EXPECT_EQ(Kv7SimVirtualElapsedMs(), 1u);
    }
}

struct CarryCase
{
    uint64_t bus;
    uint32_t descriptorOffset;
    uint32_t dataOffset;
    uint64_t descriptorBus; // registers 0x80/0x84 of the descriptor-fetch block
    uint64_t hostDataBus;   // the descriptor's host-side address
};

// Both bus addresses are 64-bit sums: a low word that wraps carries into the high word.
TEST_F(CardAccess, BusAddressesCarryIntoTheHighWord)
{
    const CarryCase cases[] = {
        {0x1ffffffe0, 0, 0, 0x1ffffffe0, 0x200000000},
        {0x1ffffffe0, 0x20, 0, 0x200000000, 0x200000020},
        {0x1ffffffe0, 0, 0x20, 0x1ffffffe0, 0x200000020},
        {0x0ffffffc0, 0x20, 0x40, 0x0ffffffe0, 0x100000040},
        {0x0ffffffe0, 0, 0, 0x0ffffffe0, 0x100000000},
    };
    const uint32_t length = 0x100;
    for (const Direction& d : DIRECTIONS)
    {
        for (const CarryCase& row : cases)
        {
            SCOPED_TRACE(std::string(d.name) + ", descriptor offset " +
                         std::to_string(row.descriptorOffset) + ", data offset " +
                         std::to_string(row.dataOffset) + ", bus " + std::to_string(row.bus));
            char settings[96];
            snprintf(settings, sizeof settings, "buffer=0x100000;bus=0x%llx",
                     static_cast<unsigned long long>(row.bus));
            Open(settings);
            EXPECT_NE(Run(d, row.descriptorOffset, CARD_ADDRESS, length, row.dataOffset), 0u);
            const std::vector<std::string> calls = Kv7SimTakeCalls();
            ASSERT_GE(calls.size(), 4u);
            EXPECT_EQ(calls[2], W(d.sgdma + 0x80, static_cast<uint32_t>(row.descriptorBus)));
            EXPECT_EQ(calls[3], W(d.sgdma + 0x84, static_cast<uint32_t>(row.descriptorBus >> 32)));
            const std::vector<uint32_t> words = DescriptorWords(row.descriptorOffset);
            const uint32_t hostWord = d.hostToCard ? 2 : 4;
            const uint32_t cardWord = d.hostToCard ? 4 : 2;
            EXPECT_EQ(words[hostWord], static_cast<uint32_t>(row.hostDataBus));
            EXPECT_EQ(words[hostWord + 1], static_cast<uint32_t>(row.hostDataBus >> 32));
            EXPECT_EQ(words[cardWord], CARD_ADDRESS);
            EXPECT_EQ(words[cardWord + 1], 0u);
        }
    }
}

// Only the channel used last may raise the interrupt; between transfers both channels stand
// stopped with their status cleared.
TEST_F(CardAccess, InterruptEnableHoldsOnlyTheLastChannelsBit)
{
    const struct
    {
        Direction first;
        Direction last;
    } cases[] = {{H2C, C2H}, {C2H, H2C}, {H2C, H2C}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(std::string(row.first.name) + " then " + row.last.name);
        Open("buffer=0x100000");
        ASSERT_NE(Run(row.first, 0, CARD_ADDRESS, 0x100, 0), 0u);
        ASSERT_NE(Run(row.last, 0, CARD_ADDRESS, 0x100, 0), 0u);
        uint32_t value = 0;
        ASSERT_EQ(Kv7SimRegisterValue(handle, 0x2010, &value), 1);
        EXPECT_EQ(value, row.last.irqBit);
        for (uint32_t channel : {0x0000u, 0x1000u})
        {
            ASSERT_EQ(Kv7SimRegisterValue(handle, channel + 0x04, &value), 1);
            EXPECT_EQ(value, 0u) << "control of channel block " << channel;
            ASSERT_EQ(Kv7SimRegisterValue(handle, channel + 0x40, &value), 1);
            EXPECT_EQ(value, 0u) << "status of channel block " << channel;
        }
    }
}

// A stalled engine: failure once the 1000 ms budget is spent, after the stop and the clear. The
// wait ends with exactly 0 ms left, which is spent: no wait of 0 is asked for.
TEST_F(CardAccess, StalledEngineFailsAfterTheBudgetAndStillStopsTheChannel)
{
    for (const Direction& d : DIRECTIONS)
    {
        SCOPED_TRACE(d.name);
        Open("buffer=0x100000;bus=0x2f0000000;stall-write=0x80001000;stall-read=0x80001000");
        EXPECT_EQ(Run(d, 0, CARD_ADDRESS, 0x100, 0), 0u);
        EXPECT_EQ(Kv7SimTakeCalls(), StalledSequence(d, BUS_ADDRESS));
        EXPECT_EQ(Kv7SimVirtualElapsedMs(), 1000u);
        // The next transfer starts afresh and succeeds.
        EXPECT_NE(Run(d, 0, CARD_ADDRESS + 0x100, 0x100, 0), 0u);
    }
}

TEST_F(CardAccess, CompletionSeenOnlyAtTheLastReadIsASuccess)
{
    for (const Direction& d : DIRECTIONS)
    {
        SCOPED_TRACE(d.name);
        Kv7SimTestHooks hooks = {};
        hooks.completeOnCountRead = 2;
        Open("buffer=0x100000;bus=0x2f0000000;stall-write=0x80001000;stall-read=0x80001000", hooks);
        FillBoth(CARD_ADDRESS, 0x100);
        EXPECT_EQ(Run(d, 0, CARD_ADDRESS, 0x100, 0), reinterpret_cast<uintptr_t>(Host() + 32));
        std::vector<std::string> expected = StalledSequence(d, BUS_ADDRESS);
        expected[expected.size() - 3] = R(d.channel + 0x48, 1);
        EXPECT_EQ(Kv7SimTakeCalls(), expected);
        EXPECT_EQ(CardBytes(CARD_ADDRESS, 0x100), HostBytes(32, 0x100));
    }
}

struct EarlyReturnCase
{
    const char* name;
    uint32_t clockStartMs;
    uint32_t completeOnCountRead; // 0: never completes
    uint32_t waits;               // waits made, each given what is left of the 1000 ms
};

// An interrupt wait that returns at once (1 ms on the virtual clock) is simply asked again with
// what is left of the budget, also while the 32-bit clock wraps.
TEST_F(CardAccess, EarlyReturningWaitsShareOneBudget)
{
    const EarlyReturnCase cases[] = {
        {"never completes", 0, 0, 1000},
        {"completes at the fifth count read", 0, 5, 5},
        {"clock wraps during the wait", 0xFFFFFFFFu - 499, 0, 1000},
        {"clock wraps, then completes", 0xFFFFFFFFu - 2, 7, 7},
    };
    for (const EarlyReturnCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        Kv7SimTestHooks hooks = {};
        hooks.waitReturnsAtOnce = 1;
        hooks.completeOnCountRead = row.completeOnCountRead;
        hooks.clockStartMs = row.clockStartMs;
        Open("buffer=0x100000;bus=0x2f0000000;stall-write=0x80001000", hooks);
        const bool completes = row.completeOnCountRead != 0;
        EXPECT_EQ(Run(H2C, 0, CARD_ADDRESS, 0x100, 0) != 0, completes);
        std::vector<std::string> expected =
            Join({RESOURCES, DmaInfo(0x100000, BUS_ADDRESS)}, StartSequence(H2C, BUS_ADDRESS, 0));
        for (uint32_t i = 0; i < row.waits; ++i)
        {
            expected.push_back(Wait(1000 - i));
            expected.push_back(R(0x0048, completes && i + 1 == row.waits ? 1 : 0));
        }
        if (!completes)
            expected.push_back(R(0x0048, 0));
        expected = Join(expected, StopSequence(H2C));
        EXPECT_EQ(Kv7SimTakeCalls(), expected);
        EXPECT_EQ(Kv7SimVirtualElapsedMs(), row.waits);
    }
}

struct ClockSourceCase
{
    const char* name;
    int frequencyQueryFails;
    int64_t frequency;
    int counterQueryFails;
    int64_t counterFrequencyAfter;
};

// The frequency is asked for once; a failed query or a frequency of 1 leaves the clock on the
// tick count, and so does a failing counter query. Every source keeps the 1000 ms budget.
TEST_F(CardAccess, ClockFallsBackToTheTickCount)
{
    const ClockSourceCase cases[] = {
        {"performance counter", 0, 0, 0, 10000000},
        {"frequency query fails", 1, 0, 0, 1},
        {"frequency of 1", 0, 1, 0, 1},
        {"counter query fails", 0, 0, 1, 10000000},
    };
    for (const ClockSourceCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        counterFrequency = 0;
        Kv7SimTestHooks hooks = {};
        hooks.frequencyQueryFails = row.frequencyQueryFails;
        hooks.frequency = row.frequency;
        hooks.counterQueryFails = row.counterQueryFails;
        hooks.clockStartMs = 123456789;
        Open("buffer=0x100000;bus=0x2f0000000;stall-write=0x80001000", hooks);
        EXPECT_EQ(GetMillisecondTime(), 123456789u);
        EXPECT_EQ(counterFrequency, row.counterFrequencyAfter);
        EXPECT_EQ(Run(H2C, 0, CARD_ADDRESS, 0x100, 0), 0u);
        EXPECT_EQ(Kv7SimTakeCalls(), StalledSequence(H2C, BUS_ADDRESS));
        EXPECT_NE(Run(H2C, 0, CARD_ADDRESS + 0x100, 0x100, 0), 0u);
        EXPECT_EQ(GetMillisecondTime(), 123456789u + 1001);
        EXPECT_EQ(Kv7SimFrequencyQueries(), 1u);
        EXPECT_EQ(counterFrequency, row.counterFrequencyAfter);
    }
}

struct LengthCase
{
    uint32_t descriptorOffset;
    uint32_t dataOffset;
    uint32_t length;
    bool accepted;
};

// The largest request fills the buffer from byte 32 to its end; anything past the buffer, or
// beyond what one descriptor can count, is refused without touching the card.
TEST_F(CardAccess, RequestsMustFitTheBufferAndOneDescriptor)
{
    const uint32_t bufferSize = 0x100000;
    const LengthCase cases[] = {
        {0, 0, bufferSize - 32, true},    {0, 0, bufferSize - 31, false},
        {0x20, 0, bufferSize - 64, true}, {0x20, 0, bufferSize - 63, false},
        {0, 0x20, bufferSize - 64, true}, {0, 0x20, bufferSize - 63, false},
        {bufferSize - 64, 0, 32, true},   {bufferSize - 64, 0, 33, false},
        {0xFFFFFFFF, 0, 0x40, false},     {0, 0xFFFFFFFF, 0x40, false},
        {0, 0, 0xFFFFFFFF, false},        {0x40, 0xFFFFFFC0, 0x40, false},
    };
    for (const Direction& d : DIRECTIONS)
    {
        for (const LengthCase& row : cases)
        {
            SCOPED_TRACE(std::string(d.name) + ": descriptor offset " +
                         std::to_string(row.descriptorOffset) + ", data offset " +
                         std::to_string(row.dataOffset) + ", length " + std::to_string(row.length));
            Open("buffer=0x100000;bus=0x2f0000000");
            const uint32_t cardAddress = 0x80000000;
            if (row.accepted)
                FillBoth(cardAddress, row.length);
            else
                memset(Host(), 0x5A, size);
            const std::vector<uint8_t> before = HostBytes(0, size);
            const uintptr_t result =
                Run(d, row.descriptorOffset, cardAddress, row.length, row.dataOffset);
            const std::vector<std::string> calls = Kv7SimTakeCalls();
            if (!row.accepted)
            {
                EXPECT_EQ(result, 0u);
                EXPECT_EQ(calls,
                          (std::vector<std::string>{RESOURCES, DmaInfo(bufferSize, BUS_ADDRESS)}));
                EXPECT_TRUE(HostBytes(0, size) == before);
                continue;
            }
            EXPECT_NE(result, 0u);
            EXPECT_EQ(DescriptorWords(row.descriptorOffset)[1], row.length);
            const uint32_t data = row.descriptorOffset + 32 + row.dataOffset;
            EXPECT_TRUE(CardBytes(cardAddress, row.length) == HostBytes(data, row.length));
        }
    }
}

TEST_F(CardAccess, LengthOfOneDescriptorsLimitIsRefused)
{
    // A buffer large enough for 2^28 bytes: only the descriptor's 28-bit count refuses them.
    for (const Direction& d : DIRECTIONS)
    {
        SCOPED_TRACE(d.name);
        Open("buffer=0x10001000;bus=0x2f0000000");
        EXPECT_EQ(Run(d, 0, 0x80000000, 0x10000000, 0), 0u);
        EXPECT_EQ(Kv7SimTakeCalls(),
                  (std::vector<std::string>{RESOURCES, DmaInfo(0x10001000, BUS_ADDRESS)}));
    }
}

// Failures of the library's queries: no register is touched, and nothing is remembered.
TEST_F(CardAccess, FailedQueriesFailTheTransferWithoutTouchingTheCard)
{
    const struct
    {
        const char* name;
        const char* settings;
        std::vector<std::string> calls;
    } cases[] = {
        {"no resources record",
         "resources=0;buffer=0x100000",
         {"TavexGetDeviceResources 1 = 0", DmaInfo(0x100000, BUS_ADDRESS)}},
        {"buffer query fails",
         "buffer=0x100000;dmainfo-fail=2",
         {RESOURCES, "TavexGetDMAinfo 1 = -1"}},
        {"no buffer", "buffer=0", {RESOURCES, "TavexGetDMAinfo 1 = 0 size=0x0 bus=0x0"}},
    };
    for (const Direction& d : DIRECTIONS)
    {
        for (const auto& row : cases)
        {
            SCOPED_TRACE(std::string(d.name) + ": " + row.name);
            Open(std::string("bus=0x2f0000000;") + row.settings);
            EXPECT_EQ(Run(d, 0, CARD_ADDRESS, 0x100, 0), 0u);
            EXPECT_EQ(Kv7SimTakeCalls(), row.calls);
        }
    }
}

TEST_F(CardAccess, NextTransferAsksForTheBufferAgain)
{
    Open("buffer=0x100000;bus=0x2f0000000;dmainfo-fail=2");
    EXPECT_EQ(DmaHostToCard(handle, 0, CARD_ADDRESS, 0x100, 0), 0u);
    EXPECT_EQ(Kv7SimTakeCalls(), (std::vector<std::string>{RESOURCES, "TavexGetDMAinfo 1 = -1"}));
    EXPECT_NE(DmaHostToCard(handle, 0, CARD_ADDRESS, 0x100, 0), 0u);
    const std::vector<std::string> calls = Kv7SimTakeCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], RESOURCES);
    EXPECT_EQ(calls[1], DmaInfo(0x100000, BUS_ADDRESS));
}

// With a data offset the data lies that far behind the descriptor: the card-to-host result
// points at it, the host-to-card result stays the first byte behind the descriptor.
TEST_F(CardAccess, DataOffsetMovesTheDataAndTheCardToHostResult)
{
    const uint32_t length = 0x40;
    for (uint32_t descriptorOffset : {0u, 0x60u})
    {
        SCOPED_TRACE("descriptor offset " + std::to_string(descriptorOffset));
        Open("buffer=0x100000;bus=0x2f0000000");
        FillBoth(CARD_ADDRESS, length);
        const uint32_t data = descriptorOffset + 32 + 0x10;
        uint8_t* received = DmaCardToHost(handle, descriptorOffset, CARD_ADDRESS, length, 0x10);
        EXPECT_EQ(received, Host() + data);
        EXPECT_TRUE(HostBytes(data, length) == CardBytes(CARD_ADDRESS, length));

        FillBoth(CARD_ADDRESS, length);
        EXPECT_EQ(DmaHostToCard(handle, descriptorOffset, CARD_ADDRESS, length, 0x10),
                  reinterpret_cast<uintptr_t>(Host() + descriptorOffset + 32));
        EXPECT_TRUE(CardBytes(CARD_ADDRESS, length) == HostBytes(data, length));
    }
}

} // namespace

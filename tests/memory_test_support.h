// Helpers of the memory-test tests: a simulated card opened and given a DMA buffer as the device
// phase would leave it, and console text cut into its lines.
#pragma once

#include "kv7sim/kv7sim.h"
#include "memtest/card/kv7_service.h"

#include <cstdint>
#include <string>
#include <vector>

struct SimulatedCard
{
    DeviceHandle handle;
    DmaBufferInfo buffer;
};

// Replaces the simulation with one configured by settings, opens card 1 and makes sure it has a
// DMA buffer (8 MiB unless the settings give it one). Returns 1, or 0 when any step fails.
inline int OpenSimulatedCard(const std::string& settings, SimulatedCard* card)
{
    *card = SimulatedCard{0, {0, nullptr, 0}};
    if (Kv7SimConfigure(settings.c_str()) != 1)
        return 0;
    card->handle = TavexOpenDevice("KV7", 1, 1);
    if (card->handle == 0)
        return 0;
    DmaBufferInfo& buffer = card->buffer;
    TavexGetDMAinfo(card->handle, &buffer.busAddress, &buffer.hostAddress, &buffer.size);
    if (buffer.size == 0)
    {
        TavexAllocateDMAmem(card->handle, 0x800000);
        TavexGetDMAinfo(card->handle, &buffer.busAddress, &buffer.hostAddress, &buffer.size);
    }
    return buffer.size != 0;
}

inline void CloseSimulatedCard(SimulatedCard* card)
{
    TavexReleaseDMAmem(card->handle);
    TavexCloseDevice(card->handle);
    card->handle = 0;
}

// The memory test's messages begin with a line end: the text cut at every line end, without the
// empty piece before the first one.
inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = text.empty() || text[0] != '\n' ? 0 : 1;
    while (start <= text.size())
    {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
        {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The mismatch reports in a piece of console text.
inline uint32_t CountMismatches(const std::string& text)
{
    const std::string report = "Error: Error at address ";
    uint32_t count = 0;
    for (size_t at = text.find(report); at != std::string::npos; at = text.find(report, at + 1))
        ++count;
    return count;
}

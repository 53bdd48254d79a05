// Fuzz target: the simulated card's KV7SIM text, through its parser alone (which opens no trace
// file and touches no card). The input is the text, in a heap allocation of its own size plus
// its end; a text the parser takes must give a configuration the card can work with: an abort
// is a finding.
#include "kv7sim/sim_config.h"
#include "memtest/card/card_window.h"
#include "memtest/card/xdma_regs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

bool IsPowerOfTwo(uint64_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

bool InWindow(const std::vector<uint32_t>& addresses)
{
    for (uint32_t address : addresses)
    {
        if (address < CARD_WINDOW_BASE)
            return false;
    }
    return true;
}

bool InWindow(uint32_t address)
{
    return address >= CARD_WINDOW_BASE;
}

// The cell faults: addresses in the window, bits of a byte, rates and kinds as parsed.
bool CellFaultsSound(const SimConfig& config)
{
    for (const SimFlakyBit& flaky : config.flaky)
    {
        if (!InWindow(flaky.cardAddress) || flaky.bit > 7 || flaky.value > 1 ||
            flaky.ratePpb > SIM_RATE_ALWAYS)
            return false;
    }
    for (const SimFadingBit& fade : config.fade)
    {
        if (!InWindow(fade.cardAddress) || fade.bit > 7 || fade.value > 1)
            return false;
    }
    for (const std::vector<SimCellBit>* flips : {&config.readFlip, &config.writeFlip})
    {
        for (const SimCellBit& flip : *flips)
        {
            if (!InWindow(flip.cardAddress) || flip.bit > 7)
                return false;
        }
    }
    for (const SimCoupling& couple : config.couple)
    {
        if (!InWindow(couple.aggressorAddress) || !InWindow(couple.victimAddress) ||
            couple.aggressorBit > 7 || couple.victimBit > 7 || couple.kind > SIM_COUPLE_ONE ||
            (couple.aggressorAddress == couple.victimAddress &&
             couple.aggressorBit == couple.victimBit))
            return false;
    }
    for (const SimAlias& alias : config.alias)
    {
        if (!InWindow(alias.from) || !InWindow(alias.to) || alias.from == alias.to)
            return false;
    }
    return true;
}

void CheckConfig(const SimConfig& config)
{
    const bool sound =
        config.cards <= SIM_MAX_CARDS && config.resources <= 1 &&
        (config.typeName == "KV7" || config.typeName == "XJ KV7") &&
        config.busAddress % DESCRIPTOR_ALIGNMENT == 0 && IsPowerOfTwo(config.memorySize) &&
        config.memorySize <= CARD_WINDOW_SIZE && config.dataLine.bit <= 63 &&
        config.addressLine.bit <= 30 && config.shortLines.first <= 63 &&
        config.shortLines.second <= 63 &&
        (!config.shortLines.enabled || config.shortLines.first != config.shortLines.second) &&
        InWindow(config.stallWrite) && InWindow(config.stallRead) && InWindow(config.blankWrite) &&
        InWindow(config.blankRead) && CellFaultsSound(config) &&
        (config.clock == SIM_CLOCK_REAL || config.clock == SIM_CLOCK_VIRTUAL) && config.gone <= 1;
    if (!sound)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char* text = new char[size + 1];
    memcpy(text, data, size);
    text[size] = '\0';
    SimConfig config;
    const int parsed = SimParseConfig(text, &config);
    if (parsed != 0 && parsed != 1)
        abort();
    if (parsed)
        CheckConfig(config);
    delete[] text;
    return 0;
}

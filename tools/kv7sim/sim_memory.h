// Card memory: the 2 GiB window of cells with the configuration's faults. sim_memory.cpp.
#pragma once

#include "kv7sim/sim_config.h"

#include <cstdint>
#include <vector>

struct SimCard;

// What the cell faults remember of a card's transfers, kept with its memory: for each flaky
// item (by its place in the list) the reads that held its address and those in which it gave
// its value, and for each fading item when its byte was last written on the card's clock.
struct SimCellHistory
{
    std::vector<uint64_t> flakyReads;
    std::vector<uint64_t> flakyGiven;
    std::vector<uint64_t> fadeWrittenNs;
    std::vector<uint8_t> fadeWritten; // 0 until the byte's first write
};

// Whether the card range [cardAddress, cardAddress + length) lies inside the card window.
int SimMemoryInWindow(uint32_t cardAddress, uint32_t length);
// Host-to-card and card-to-host data moves, with the configuration's memory faults, of a
// transfer that starts at startNs on the card's clock and moves its bytes in ascending order at
// the engine's rate. The card range lies inside the card window. Return 0 when the card memory
// cannot be had.
int SimMemoryWrite(SimCard* card, const SimConfig& config, uint64_t startNs, uint32_t cardAddress,
                   const uint8_t* from, uint32_t length);
int SimMemoryRead(SimCard* card, const SimConfig& config, uint64_t startNs, uint32_t cardAddress,
                  uint8_t* to, uint32_t length);
// Whether read number `read` (from 1) of the flaky item at this place of the list gives the
// item's value, for this seed and rate in parts per billion: a hash of the four, the same on
// every platform and card.
int SimFlakyGivesValue(uint64_t seed, uint32_t item, uint64_t read, uint32_t ratePpb);
// The reads of the flaky item at this place of the list on this card, and how many gave its
// value (0 and 0 before its first read). Returns 1.
int SimMemoryFlakyCounts(const SimCard& card, uint32_t item, uint64_t* reads, uint64_t* given);
// The cells as the card holds them: addresses wrap and alias as configured, no read faults, and
// none of the cell faults (flaky to alias): they act in transfers alone.
// Return 0 as well for a range outside the card window.
int SimMemoryPeek(SimCard* card, const SimConfig& config, uint32_t cardAddress, uint8_t* to,
                  uint32_t length);
int SimMemoryPoke(SimCard* card, const SimConfig& config, uint32_t cardAddress, const uint8_t* from,
                  uint32_t length);
void SimMemoryFree(SimCard* card);

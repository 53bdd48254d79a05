// Card memory: the 2 GiB window of cells with the configuration's faults. sim_memory.cpp.
#pragma once

#include "kv7sim/sim_config.h"

#include <cstdint>

struct SimCard;

// Whether the card range [cardAddress, cardAddress + length) lies inside the card window.
int SimMemoryInWindow(uint32_t cardAddress, uint32_t length);
// Host-to-card and card-to-host data moves, with the configuration's memory faults. The card
// range lies inside the card window. Return 0 when the card memory cannot be had.
int SimMemoryWrite(SimCard* card, const SimConfig& config, uint32_t cardAddress,
                   const uint8_t* from, uint32_t length);
int SimMemoryRead(SimCard* card, const SimConfig& config, uint32_t cardAddress, uint8_t* to,
                  uint32_t length);
// The cells as the card holds them: addresses wrap and alias as configured, no read faults.
// Return 0 as well for a range outside the card window.
int SimMemoryPeek(SimCard* card, const SimConfig& config, uint32_t cardAddress, uint8_t* to,
                  uint32_t length);
int SimMemoryPoke(SimCard* card, const SimConfig& config, uint32_t cardAddress, const uint8_t* from,
                  uint32_t length);
void SimMemoryFree(SimCard* card);

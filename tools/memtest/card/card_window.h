// The card's memory under test, as the DMA engine addresses it.
#pragma once

#include <cstdint>

// Card addresses 0x80000000 to 0xFFFFFFFF: a window offset's card address is the offset OR
// CARD_WINDOW_BASE.
constexpr uint32_t CARD_WINDOW_BASE = 0x80000000;
constexpr uint32_t CARD_WINDOW_SIZE = 0x80000000;

// Card addresses are 32 bits wide: the window ends where they do, at 4 GiB.
constexpr uint64_t CARD_WINDOW_END = uint64_t(CARD_WINDOW_BASE) + CARD_WINDOW_SIZE;
static_assert(CARD_WINDOW_END == 0x100000000ull, "the window reaches the end of card addresses");

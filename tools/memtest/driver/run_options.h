// What the command line asks of a run, and the run's exit statuses.
#pragma once

#include <cstdint>

// The option bits. Their values are fixed: the loop and the pause have held these two bits of
// the bit set from the start, and a value that moved would change what a given set means. A new
// option takes a free bit above them.
constexpr uint32_t OPT_LOOP = 0x20;      // repeat the memory test's pass without end
constexpr uint32_t OPT_PAUSE = 0x40;     // wait for Enter before the program ends
constexpr uint32_t OPT_BUS_TEST = 0x80;  // run the walking one and walking zero after the six
constexpr uint32_t OPT_EXTENDED = 0x100; // run the extended test's elements after the patterns

struct RunOptions
{
    int32_t deviceOrder; // 1-based order of the card to open; -1: the only card present
    uint32_t flags;      // OPT_LOOP, OPT_PAUSE, OPT_BUS_TEST, OPT_EXTENDED
};

constexpr int32_t DEVICE_ORDER_NOT_GIVEN = -1;

// Exit statuses. A finished pass ends with EXIT_OK whatever it found: callers rely on it.
constexpr int32_t EXIT_OK = 0;
constexpr int32_t EXIT_ARGUMENT_ERROR = -2;
constexpr int32_t EXIT_NO_DEVICE = -12;
constexpr int32_t EXIT_NO_RESOURCES = -13;
constexpr int32_t EXIT_NO_DMA_BUFFER = -14;
constexpr int32_t EXIT_OUTPUT_LOST = -15; // the console output could not be written

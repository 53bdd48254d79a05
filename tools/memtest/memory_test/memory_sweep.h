// The sweep of the card's memory window through the host DMA buffer, one chunk per transfer.
#pragma once

#include "memtest/card/card_window.h"
#include "memtest/card/kv7_service.h"

#include <cstdint>

struct PatternRun; // a pattern's state across the chunks of its sweeps

// Writes a chunk's data (length bytes) into the data area before the chunk is sent.
typedef void (*ChunkPreparation)(PatternRun* run, uint8_t* data, uint32_t length);

// Checks a received chunk, or only accounts for it when its read failed (data null). Returns
// whether it reported anything.
typedef bool (*ChunkCheck)(PatternRun* run, uint32_t windowOffset, uint32_t length,
                           const uint8_t* data);

// The longest chunk: one descriptor moves less than DESCRIPTOR_LENGTH_LIMIT bytes, and chunks
// stay whole 16-byte groups.
constexpr uint32_t MAX_CHUNK_LENGTH = 0x0FFFFFF0;

// The length of the chunk at this window offset: the data area, at most MAX_CHUNK_LENGTH, cut
// at the window's end.
uint32_t ChunkLength(uint32_t windowOffset, uint32_t bufferSize);

// The sweeps flush the console after every chunk whose transfer or check printed anything, so a
// log cut short by the end of the process keeps every report made before.

// Sends the whole window, chunk by chunk. prepare may be null: every chunk then sends the data
// area as it stands. writeFailureMessage takes the chunk's card address and length.
void WriteSweep(DeviceHandle handle, const DmaBufferInfo& buffer, const char* writeFailureMessage,
                ChunkPreparation prepare, PatternRun* run);

// Reads the whole window back, chunk by chunk, filling the whole buffer with readFill before
// each read. readFailureMessage takes the chunk's card address and may print its length too.
void ReadSweep(DeviceHandle handle, const DmaBufferInfo& buffer, uint8_t readFill,
               const char* readFailureMessage, ChunkCheck check, PatternRun* run);

// Single-descriptor transfers between the host DMA buffer and card memory.
//
// A transfer places its descriptor at descriptorOffset in the DMA buffer and moves length bytes
// between card memory and the buffer, starting 32 + dataOffset bytes behind the descriptor. It
// waits for the card's interrupt at most TRANSFER_TIMEOUT_MS and prints nothing.
#pragma once

#include "memtest/card/kv7_service.h"

#include <cstdint>

constexpr uint32_t TRANSFER_TIMEOUT_MS = 1000;

// Nonzero (the first byte behind the descriptor) on success, 0 on failure.
uintptr_t DmaHostToCard(DeviceHandle handle, uint32_t descriptorOffset, uint32_t cardAddress,
                        uint32_t length, uint32_t dataOffset);

// Where the received data lies in the buffer on success, null on failure.
uint8_t* DmaCardToHost(DeviceHandle handle, uint32_t descriptorOffset, uint32_t cardAddress,
                       uint32_t length, uint32_t dataOffset);

// Stops both channels and clears their status: a run that was ended during a transfer leaves
// its channel running, and a start would then fetch no new descriptor and take the old
// completed count for the new transfer's. Called once, before the first transfer.
void StopDmaChannels(const DeviceResources& resources);

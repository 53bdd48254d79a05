// The device phase: choose and open one card, check its resources, make sure it has a DMA
// buffer of at least 1 MiB, run the memory test, and release buffer and card again. The steps
// around the test are shared with kv7probe (tools/kv7probe), which reads the engine's
// identifiers in the test's place: both programs open, check and close a card the same way.
#pragma once

#include "memtest/card/kv7_service.h"
#include "memtest/driver/run_options.h"

#include <cstdint>

constexpr uint32_t DMA_BUFFER_MIN_SIZE = 0x100000;

// What a program does with the card once its resources and a buffer are in place. Returns the
// exit status.
typedef int32_t OpenCardWork(DeviceHandle handle, const DeviceResources& resources,
                             const DmaBufferInfo& buffer, const RunOptions& options);

// Opens the card, checks its resources, prepares the buffer, runs work, and closes the card.
// Returns the exit status: work's, or the failed step's after its message. Every path that
// obtained a handle ends with CloseTestDevice.
int32_t RunWithTestDevice(const RunOptions& options, OpenCardWork* work);

// The memory test's phase (memory_test_phase.cpp): RunWithTestDevice with the memory test as
// its work.
int32_t RunDevicePhase(const RunOptions& options);

// Returns the handle to test with *exitStatus untouched; or 0 after printing why no card opened
// (*exitStatus EXIT_NO_DEVICE); or, when no order was given and a second card answered, that
// card's handle with *exitStatus EXIT_NO_DEVICE: it is to be closed, not tested.
DeviceHandle OpenTestDevice(const RunOptions& options, int32_t* exitStatus);

// Returns 1 when a buffer of at least DMA_BUFFER_MIN_SIZE is in place, described by *buffer.
int PrepareDmaBuffer(DeviceHandle handle, DmaBufferInfo* buffer);

// Release the DMA buffer, then close the card.
void CloseTestDevice(DeviceHandle handle);

#include "memtest/memory_test/memory_sweep.h"

#include "memtest/card/dma_transfer.h"
#include "memtest/card/xdma_regs.h"
#include "memtest/driver/console_output.h"

#include <cstdio>
#include <cstring>

static_assert(MAX_CHUNK_LENGTH < DESCRIPTOR_LENGTH_LIMIT && MAX_CHUNK_LENGTH % 16 == 0 &&
                  DESCRIPTOR_LENGTH_LIMIT - MAX_CHUNK_LENGTH == 16,
              "the longest chunk is the last whole group one descriptor can move");

uint32_t ChunkLength(uint32_t windowOffset, uint32_t bufferSize)
{
    const uint32_t dataArea = bufferSize - DESCRIPTOR_SIZE;
    const uint32_t length = dataArea < MAX_CHUNK_LENGTH ? dataArea : MAX_CHUNK_LENGTH;
    if (uint64_t(windowOffset) + length > CARD_WINDOW_SIZE)
        return CARD_WINDOW_SIZE - windowOffset;
    return length;
}

void WriteSweep(DeviceHandle handle, const DmaBufferInfo& buffer, const char* writeFailureMessage,
                ChunkPreparation prepare, PatternRun* run)
{
    if (buffer.size <= DESCRIPTOR_SIZE)
        return; // no data area: no chunk could ever advance the sweep
    uint8_t* const data = static_cast<uint8_t*>(buffer.hostAddress) + DESCRIPTOR_SIZE;
    for (uint32_t offset = 0; offset < CARD_WINDOW_SIZE;)
    {
        const uint32_t length = ChunkLength(offset, buffer.size);
        if (prepare != nullptr)
            prepare(run, data, length);
        const uint32_t cardAddress = offset | CARD_WINDOW_BASE;
        // A failed chunk is reported, not retried and not counted; the read sweep then reports
        // whatever the card held there.
        if (DmaHostToCard(handle, 0, cardAddress, length, 0) == 0)
        {
            PrintConsoleMessage(writeFailureMessage, cardAddress, length);
            FlushConsole();
        }
        offset += length;
    }
}

void ReadSweep(DeviceHandle handle, const DmaBufferInfo& buffer, uint8_t readFill,
               const char* readFailureMessage, ChunkCheck check, PatternRun* run)
{
    if (buffer.size <= DESCRIPTOR_SIZE)
        return;
    for (uint32_t offset = 0; offset < CARD_WINDOW_SIZE;)
    {
        const uint32_t length = ChunkLength(offset, buffer.size);
        // Whatever the card does not write then holds the fill byte, never the data written.
        memset(buffer.hostAddress, readFill, buffer.size);
        const uint32_t cardAddress = offset | CARD_WINDOW_BASE;
        const uint8_t* received = DmaCardToHost(handle, 0, cardAddress, length, 0);
        // The message may take the address alone; the length is ignored then.
        if (received == nullptr)
            PrintConsoleMessage(readFailureMessage, cardAddress, length);
        // Called for a failed read too, with no data, so that running counters stay in step.
        const bool reported = check(run, offset, length, received);
        if (received == nullptr || reported)
            FlushConsole();
        offset += length;
    }
}

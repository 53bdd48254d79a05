// Card memory cells in the process's address space: zero pages that take physical memory only
// once touched.
#include "kv7sim/sim_platform.h"
#include "kv7sim/sim_storage.h"

#include <cstring>
#include <new>

// Opening reserves the whole block and a small heap record for it; reads and writes check their
// range before copying, and closing gives both back.
struct SimStorage
{
    uint8_t* cells;
    uint64_t size;
};

namespace
{

bool Inside(const SimStorage& storage, uint64_t offset, uint32_t length)
{
    // Subtracting avoids a wrapping offset + length, and the first test keeps the difference from
    // underflowing: at size 100 and offset 96, length 4 passes and 5 fails.
    return offset <= storage.size && length <= storage.size - offset;
}

} // namespace

SimStorage* SimStorageOpen(uint64_t size)
{
    void* cells = SimPlatformReserveMemory(size);
    if (cells == nullptr)
        return nullptr;
    SimStorage* storage = new (std::nothrow) SimStorage{static_cast<uint8_t*>(cells), size};
    // Without a record nothing would hold the address for a later release.
    if (storage == nullptr)
        SimPlatformReleaseMemory(cells, size);
    return storage;
}

void SimStorageClose(SimStorage* storage)
{
    if (storage == nullptr)
        return;
    // The cells go first, because their address and size are read from the record.
    SimPlatformReleaseMemory(storage->cells, storage->size);
    delete storage;
}

int SimStorageRead(SimStorage* storage, uint64_t offset, void* to, uint32_t length)
{
    if (!Inside(*storage, offset, length))
        return 0;
    memcpy(to, storage->cells + offset, length);
    return 1;
}

int SimStorageWrite(SimStorage* storage, uint64_t offset, const void* from, uint32_t length)
{
    if (!Inside(*storage, offset, length))
        return 0;
    memcpy(storage->cells + offset, from, length);
    return 1;
}

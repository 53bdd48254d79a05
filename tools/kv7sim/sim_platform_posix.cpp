// The simulated card's operating-system services on Linux.
#include "kv7sim/sim_platform.h"

#include "memtest/card/kv7_service.h"

#include <sys/mman.h>
#include <time.h>

namespace
{

// MAP_32BIT places a mapping in the first 2 GiB on x86-64; elsewhere the address is checked.
#ifdef MAP_32BIT
const int LOW_MAPPING = MAP_32BIT;
#else
const int LOW_MAPPING = 0;
#endif

void* MapAnonymous(uint64_t size, int protection, int extraFlags)
{
    void* memory = mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS | extraFlags, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

} // namespace

uintptr_t SimPlatformMapRegisterWindow(uint32_t size)
{
    // No access at all: the program reaches the registers through ReadRegister/WriteRegister,
    // and a stray dereference should fault rather than read a plausible value.
    void* window = MapAnonymous(size, PROT_NONE, LOW_MAPPING | MAP_NORESERVE);
    if (window == nullptr)
        return 0;
    const uintptr_t address = reinterpret_cast<uintptr_t>(window);
    if (uint64_t(address) + size > DMA_REGISTERS_ADDRESS_END)
    {
        munmap(window, size);
        return 0;
    }
    return address;
}

void SimPlatformUnmapRegisterWindow(uintptr_t window, uint32_t size)
{
    munmap(reinterpret_cast<void*>(window), size);
}

void* SimPlatformAllocateBuffer(uint32_t size)
{
    return MapAnonymous(size, PROT_READ | PROT_WRITE, 0);
}

void SimPlatformFreeBuffer(void* buffer, uint32_t size)
{
    munmap(buffer, size);
}

void* SimPlatformReserveMemory(uint64_t size)
{
    void* memory = MapAnonymous(size, PROT_READ | PROT_WRITE, MAP_NORESERVE);
    // Huge pages where the system allows them: a full pass touches every page, and 2 MiB pages
    // take that many fewer faults. Without them the memory works the same.
    if (memory != nullptr)
        madvise(memory, size, MADV_HUGEPAGE);
    return memory;
}

void SimPlatformReleaseMemory(void* memory, uint64_t size)
{
    munmap(memory, size);
}

void SimPlatformSleepMs(uint32_t ms)
{
    timespec rest = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0)
    {
    }
}

int SimPlatformVirtualClockAvailable()
{
    return 1;
}

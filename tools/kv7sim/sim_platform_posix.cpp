// The simulated card's operating-system services on Linux.
#include "kv7sim/sim_platform.h"

#include "memtest/card/kv7_service.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{

// Where the system knows it, a mapping at a hint address that is taken fails instead of
// landing elsewhere; where it does not, the hint may be passed over, and the result is checked.
#ifdef MAP_FIXED_NOREPLACE
const int AT_HINT_ONLY = MAP_FIXED_NOREPLACE;
#else
const int AT_HINT_ONLY = 0;
#endif

struct AddressRange
{
    uint64_t start;
    uint64_t end;
};

void* MapAnonymous(void* hint, uint64_t size, int protection, int extraFlags)
{
    void* memory = mmap(hint, size, protection, MAP_PRIVATE | MAP_ANONYMOUS | extraFlags, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

// The ranges below `limit` that no mapping of the process holds: the gaps between the lines of
// /proc/self/maps, which lists the mappings in address order.
std::vector<AddressRange> FreeRangesBelow(uint64_t limit)
{
    std::vector<AddressRange> free;
    std::ifstream maps("/proc/self/maps");
    uint64_t taken = 0; // everything below this is known to be mapped or tried
    for (std::string line; taken < limit && std::getline(maps, line);)
    {
        char* dash = nullptr;
        const uint64_t start = strtoull(line.c_str(), &dash, 16);
        if (*dash != '-')
            continue;
        const uint64_t end = strtoull(dash + 1, nullptr, 16);
        if (start > taken)
            free.push_back(AddressRange{taken, std::min(start, limit)});
        taken = std::max(taken, end);
    }
    if (taken < limit)
        free.push_back(AddressRange{taken, limit});
    return free;
}

// Reserves size bytes at the top of a free range that ends below 4 GiB, trying the highest
// range first (the lowest addresses are refused to every process). Returns 0 when there is none.
uintptr_t ReserveBelowFourGiB(uint32_t size)
{
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    std::vector<AddressRange> free = FreeRangesBelow(DMA_REGISTERS_ADDRESS_END);
    for (auto range = free.rbegin(); range != free.rend(); ++range)
    {
        if (range->end - range->start < size)
            continue;
        const uint64_t hint = (range->end - size) / page * page;
        if (hint < range->start)
            continue;
        // No access at all: the program reaches the registers through ReadRegister and
        // WriteRegister, and a stray dereference should fault rather than read a plausible value.
        void* window = MapAnonymous(reinterpret_cast<void*>(hint), size, PROT_NONE,
                                    MAP_NORESERVE | AT_HINT_ONLY);
        const uint64_t address = reinterpret_cast<uintptr_t>(window);
        if (window != nullptr && address + size <= DMA_REGISTERS_ADDRESS_END)
            return static_cast<uintptr_t>(address);
        if (window != nullptr)
            munmap(window, size);
    }
    return 0;
}

} // namespace

uintptr_t SimPlatformMapRegisterWindow(uint32_t size)
{
    return ReserveBelowFourGiB(size);
}

void SimPlatformUnmapRegisterWindow(uintptr_t window, uint32_t size)
{
    munmap(reinterpret_cast<void*>(window), size);
}

void* SimPlatformAllocateBuffer(uint32_t size)
{
    return MapAnonymous(nullptr, size, PROT_READ | PROT_WRITE, 0);
}

void SimPlatformFreeBuffer(void* buffer, uint32_t size)
{
    munmap(buffer, size);
}

void* SimPlatformReserveMemory(uint64_t size)
{
    void* memory = MapAnonymous(nullptr, size, PROT_READ | PROT_WRITE, MAP_NORESERVE);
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

uint64_t SimPlatformMonotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * SIM_NS_PER_SECOND + uint64_t(now.tv_nsec);
}

int SimPlatformVirtualClockAvailable()
{
    return 1;
}

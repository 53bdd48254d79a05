// The simulated card's Linux platform file: a card's register window lies below 4 GiB however
// the low address space is taken, also where no mapping flag asks for low addresses.
#include "kv7sim/kv7sim.h"
#include "memtest/card/kv7_service.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace
{

const uint64_t TWO_GIB = 0x80000000ull;
const uint32_t WINDOW_SIZE = 0x10000;

// AddressSanitizer's shadow memory fills the range from 2 GiB to 4 GiB: with the low 2 GiB
// taken as well, no window below 4 GiB is left.
#if defined(__SANITIZE_ADDRESS__)
const bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool ADDRESS_SANITIZER = true;
#else
const bool ADDRESS_SANITIZER = false;
#endif
#else
const bool ADDRESS_SANITIZER = false;
#endif

#ifdef MAP_32BIT
const int FIRST_TWO_GIB = MAP_32BIT;
#else
const int FIRST_TWO_GIB = 0;
#endif

uint64_t LowestMappableAddress()
{
    std::ifstream file("/proc/sys/vm/mmap_min_addr");
    uint64_t lowest = 0x10000;
    file >> lowest;
    return lowest;
}

struct Reservation
{
    void* address;
    uint64_t size;
};

// Reserves (no access, no memory) every range of the low 2 GiB that no mapping holds.
std::vector<Reservation> TakeTheLowTwoGiB()
{
    std::vector<Reservation> taken;
    std::ifstream maps("/proc/self/maps");
    uint64_t next = LowestMappableAddress();
    for (std::string line; next < TWO_GIB;)
    {
        uint64_t start = TWO_GIB;
        uint64_t end = TWO_GIB;
        if (std::getline(maps, line))
        {
            char* dash = nullptr;
            start = std::min<uint64_t>(strtoull(line.c_str(), &dash, 16), TWO_GIB);
            if (*dash != '-')
                continue;
            end = strtoull(dash + 1, nullptr, 16);
        }
        if (start > next)
        {
            void* at =
                mmap(reinterpret_cast<void*>(next), start - next, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
            if (at != MAP_FAILED)
                taken.push_back(Reservation{at, start - next});
        }
        next = std::max(next, end);
    }
    return taken;
}

void Release(const std::vector<Reservation>& taken)
{
    for (const Reservation& reservation : taken)
        munmap(reservation.address, reservation.size);
}

// A mapping that asks for the first 2 GiB (where the system has such a flag). Whether it could
// be had.
bool LowMappingPossible()
{
    if (FIRST_TWO_GIB == 0)
        return false;
    void* at = mmap(nullptr, WINDOW_SIZE, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | FIRST_TWO_GIB, -1, 0);
    if (at == MAP_FAILED)
        return false;
    munmap(at, WINDOW_SIZE);
    return true;
}

TEST(Kv7SimPlatform, ACardOpensWithItsWindowBelowFourGiBWhenTheLowTwoGiBAreTaken)
{
    if (ADDRESS_SANITIZER)
        GTEST_SKIP() << "AddressSanitizer's shadow memory takes the range up to 4 GiB";
    ASSERT_EQ(1, Kv7SimConfigure("cards=2")); // no window mapped yet
    const std::vector<Reservation> taken = TakeTheLowTwoGiB();
    const bool lowMappingPossible = LowMappingPossible();
    const DeviceHandle first = TavexOpenDevice("KV7", 1, 1);
    const DeviceHandle second = TavexOpenDevice("KV7", 2, 1);
    const DeviceResources* a = TavexGetDeviceResources(first);
    const DeviceResources* b = TavexGetDeviceResources(second);
    const uint64_t windowA = a != nullptr ? a->dmaRegisters : 0;
    const uint64_t windowB = b != nullptr ? b->dmaRegisters : 0;
    Kv7SimConfigure(nullptr); // unmaps the windows
    Release(taken);

    EXPECT_FALSE(lowMappingPossible) << "the low 2 GiB were not all taken";
    for (uint64_t window : {windowA, windowB})
    {
        EXPECT_GE(window, TWO_GIB);
        EXPECT_LE(window + WINDOW_SIZE, DMA_REGISTERS_ADDRESS_END);
    }
    EXPECT_NE(windowA, windowB);
}

} // namespace

// What the simulated card needs from the operating system. sim_platform_posix.cpp supplies it
// on Linux, sim_platform_win32.cpp on Windows; both define the same functions:
//
// - SimPlatformMapRegisterWindow: reserve (never commit, never touch) `size` bytes of address
//   space whose end lies below 4 GiB, so that the address fits the resources record's 32-bit
//   word. In a 32-bit process any VirtualAlloc(MEM_RESERVE, PAGE_NOACCESS) does; a 64-bit
//   process walks its address space for a free range below 4 GiB (VirtualQuery on Windows, the
//   gaps of /proc/self/maps on Linux) and maps there, checking where the mapping landed.
// - SimPlatformAllocateBuffer / SimPlatformFreeBuffer: page-aligned, zero-filled memory
//   (VirtualAlloc MEM_COMMIT | MEM_RESERVE).
// - SimPlatformReserveMemory / SimPlatformReleaseMemory: `size` bytes (up to 2 GiB) of zeros that
//   cost physical memory only where touched, for the memory storage of card cells
//   (sim_storage_memory.cpp). Committed VirtualAlloc pages are zero on first touch; a 32-bit
//   process has no room for 2 GiB and needs another storage (sim_storage.h).
// - SimPlatformSleepMs: Sleep().
// - SimPlatformMonotonicNs: a clock that never goes back, in nanoseconds (CLOCK_MONOTONIC on
//   Linux, QueryPerformanceCounter on Windows): the card's clock on the real clock.
// - SimPlatformVirtualClockAvailable: 0 on Windows. The program's clock comes from the system
//   there (QueryPerformanceCounter and GetTickCount are not the simulation's), so a virtual
//   clock could not advance it and clock=virtual is refused.
#pragma once

#include <cstdint>

// 0 on failure.
uintptr_t SimPlatformMapRegisterWindow(uint32_t size);
void SimPlatformUnmapRegisterWindow(uintptr_t window, uint32_t size);

// Null on failure.
void* SimPlatformAllocateBuffer(uint32_t size);
void SimPlatformFreeBuffer(void* buffer, uint32_t size);

// Null on failure.
void* SimPlatformReserveMemory(uint64_t size);
void SimPlatformReleaseMemory(void* memory, uint64_t size);

void SimPlatformSleepMs(uint32_t ms);

constexpr uint64_t SIM_NS_PER_MS = 1000000;
constexpr uint64_t SIM_NS_PER_SECOND = 1000000000;
uint64_t SimPlatformMonotonicNs();

// 1 where the simulation supplies the program's clock functions itself.
int SimPlatformVirtualClockAvailable();

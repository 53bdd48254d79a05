// Where card memory keeps its cells: the seam under the fault model (sim_memory.cpp), which
// works on cell offsets alone. A build picks one implementation of these functions:
//
// - sim_storage_memory.cpp: the cells in the process's address space, from
//   SimPlatformReserveMemory (Linux, 64-bit Windows). A read or write is one memcpy.
// - a 32-bit process has no room for 2 GiB of cells: there an implementation may keep them in a
//   sparse temporary file, one read or write of the file at a 64-bit offset per call.
//
// Every call is for whole cells inside the storage: offset + length <= the size it was opened
// with (the fault model wraps and splits a transfer before it gets here).
#pragma once

#include <cstdint>

struct SimStorage;

// size bytes of zeros, up to 2 GiB, that cost only where written. Null on failure.
SimStorage* SimStorageOpen(uint64_t size);
void SimStorageClose(SimStorage* storage);

// Copy length bytes from the cells at offset, or to them. Return 1, or 0 on failure (then the
// descriptor fails as a bus error would make it).
int SimStorageRead(SimStorage* storage, uint64_t offset, void* to, uint32_t length);
int SimStorageWrite(SimStorage* storage, uint64_t offset, const void* from, uint32_t length);

// Control API of the simulated card, for tests and benchmarks in the same process.
//
// The simulation stands in for KV7Service.dll and the cards behind it. Left alone it configures
// itself from the KV7SIM environment variable at the first library call; a test calls
// Kv7SimConfigure instead, with the same "key=value;key=value" text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Replaces the whole simulation: every card is closed, card memory and buffers are freed, the
// call counters (such as the one dmainfo-fail counts) restart and the test hooks are cleared, as
// if the library had just been loaded with KV7SIM set to this text (null or "" for the
// defaults). Returns 1; or 0 after one line on standard error naming the bad setting, and then
// every open fails until the next successful call.
int Kv7SimConfigure(const char* settings);

// With 1, every line that trace=FILE would write is also kept in memory (library calls and
// register accesses, in program order); with 0 nothing more is kept. Kv7SimConfigure leaves
// this switch and the lines kept as they are.
void Kv7SimRecordCalls(int enable);
// The lines kept since the last call, which are then forgotten.
std::vector<std::string> Kv7SimTakeCalls();

// Behaviour that only tests need. Zero-initialised, the hooks change nothing.
struct Kv7SimTestHooks
{
    int waitReturnsAtOnce;        // TavexWaitForIrq returns at once every time, with no interrupt
    uint32_t completeOnCountRead; // N > 0: a stalled descriptor shows as completed (count 1, no
                                  // interrupt) from the N-th read of its channel's completed
                                  // count since the channel was started
    int frequencyQueryFails;      // QueryPerformanceFrequency fails
    int64_t frequency;            // 0: 10 MHz; otherwise the frequency reported (1, say)
    int counterQueryFails;        // QueryPerformanceCounter fails
    uint32_t clockStartMs;        // the virtual clock starts here (just below a wrap, say)
};
void Kv7SimSetTestHooks(const Kv7SimTestHooks& hooks);

// How often QueryPerformanceFrequency has been called since the last Kv7SimConfigure.
uint32_t Kv7SimFrequencyQueries();

// Milliseconds (whole ones) and nanoseconds the virtual clock has advanced since the last
// Kv7SimConfigure. A wait that returns on a transfer's interrupt advances it by what is left of
// that transfer (its length at the engine's rate, SIM_TRANSFER_BYTES_PER_SECOND) and 1 ms.
uint64_t Kv7SimVirtualElapsedMs();
uint64_t Kv7SimVirtualElapsedNs();

// Card memory of the card with this order, as the card holds it (no read faults applied).
// Returns 1, or 0 for a card or range that does not exist.
// The card need not be open. Addresses reach the cells as a transfer's would: through a held
// address line (addrline) and wrapped onto the fitted memory (memsize). Stuck bits, a stuck
// data line and bridged data lines (short) show only in card-to-host transfers, never in a
// peek; a poke, like a write, goes through the storage of the cells. The cell faults (flaky,
// fade, read-flip, write-flip, couple, alias) act in transfers alone: a peek or poke neither
// sets them off nor counts as a read or write of theirs.
int Kv7SimPeekCardMemory(int32_t order, uint32_t cardAddress, void* out, uint32_t length);
int Kv7SimPokeCardMemory(int32_t order, uint32_t cardAddress, const void* data, uint32_t length);

// The flaky items of the configuration (flaky=, by their place in its list, from 0). On each
// card, read number `read` of an item (1 for the first transfer to the host whose card range
// holds its address) gives the item's value exactly when Kv7SimFlakyGivesValue says so: a
// function of the seed, the place, the read number and the rate alone, the same on every
// platform, so that a test can tell which reads of a run failed, a run of the tool in another
// process with the same settings too. Returns 1 or 0; 0 as well for no such item.
int Kv7SimFlakyGivesValue(uint32_t item, uint64_t read);
// How many reads of card `order` have held the flaky item's address so far, and in how many it
// gave its value. Returns 1, or 0 for no such card or item.
int Kv7SimFlakyCounts(int32_t order, uint32_t item, uint64_t* reads, uint64_t* given);

// The register values of an open card's engine, for assertions after a transfer. Returns 0 for
// a handle that is not open or an offset the engine does not have.
int Kv7SimRegisterValue(uint32_t handle, uint32_t offset, uint32_t* value);

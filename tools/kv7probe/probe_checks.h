// kv7probe's checks: what each read-only register of the card's DMA engine says, against what
// the memory test's register program and sweeps need of the engine, for the DMA buffer the
// memory test would use. The registers and their checks are one table (probe_checks.cpp); the
// engine's facts are in memtest/card/xdma_regs.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Why a card is not ready for the memory test, or (PROBE_UNKNOWN_VERSION) what only warns.
enum ProbeCause
{
    PROBE_NO_ANSWER,          // a register reads all ones: the link is down or the card is gone
    PROBE_NOT_THE_ENGINE,     // an identifier without the engine's subsystem
    PROBE_WRONG_BLOCK,        // a block that is not the one the program expects at its offset
    PROBE_NOT_CHANNEL_0,      // a block of another channel than 0
    PROBE_STREAMING,          // a streaming channel, where card memory needs a memory-mapped one
    PROBE_ADDRESS_ALIGNMENT,  // an address the sweep uses is not aligned as the channel needs
    PROBE_LENGTH_GRANULARITY, // a chunk length is not a multiple of the channel's granularity
    PROBE_ADDRESS_BITS,    // the buffer or the card window lies beyond the channel's address bits
    PROBE_UNKNOWN_VERSION, // a version the published layout does not name: a warning
    PROBE_CAUSES
};

// The cause as the JSON report names it ("no-answer", "streaming", ...).
const char* ProbeCauseName(ProbeCause cause);

struct ProbeFinding
{
    ProbeCause cause;
    int fatal; // 0: a warning, the card may still be ready
    std::string text;
};

enum ProbeResult
{
    PROBE_OK,
    PROBE_WARNING,
    PROBE_FAILED
};

// One register of the table, as read and checked.
struct ProbeRow
{
    const char* name;
    uint32_t offset;
    uint32_t value;
    std::string means; // what the value says
    std::string needs; // what the memory test needs there
    ProbeResult result;
};

// The DMA buffer the memory test would use: where the card sees it, and its size.
struct ProbeBuffer
{
    uint64_t busAddress;
    uint32_t size;
};

struct ProbeReport
{
    ProbeBuffer buffer;
    uint32_t
        chunkLength; // the sweep's chunk: the buffer less the descriptor, at most MAX_CHUNK_LENGTH
    uint32_t lastChunkLength; // the chunk that ends at the window's end
    std::vector<ProbeRow> rows;
    std::vector<ProbeFinding> findings; // the failures and warnings, in the table's order
    int ready;                          // no fatal finding
};

// The registers the probe reads, in the order it reads them.
size_t ProbeRegisterCount();
uint32_t ProbeRegisterOffset(size_t index);

// Checks the values read (one per register, in the table's order) for this buffer.
ProbeReport CheckEngine(const uint32_t* values, const ProbeBuffer& buffer);

// The result as the table shows it: "OK", "WARNING", "NOT OK".
const char* ProbeResultText(ProbeResult result);

// The extended test (OPT_EXTENDED): elements after the patterns that find what a pattern's one
// write and one read a third of a second later cannot. Cells that lose their charge within
// seconds (a refresh that does not run) are read 10 s after their write; reads that return the
// right value but upset the cell are followed by a second read; cells coupled to, or written
// with, cells of another chunk meet a march over the chunks in both directions.
//
// The data are scrambled word numbers (scramble.h): random to the cells, yet every value read
// back names the word it was written for. Each element takes a seed of its own each pass and
// prints it, so that a log's data can be worked out again.
//
// An element is one row of EXTENDED_TESTS: a list of steps, each a sweep of the window chunk by
// chunk (the sweeps' own chunks, ascending or descending) that takes every chunk through a few
// transfers, or a wait. A chunk's transfers are the patterns' transfers; every one is checked and
// its failure reported as theirs.
#pragma once

#include "memtest/card/kv7_service.h"

#include <cstdint>

// The elements, in the order a pass runs them.
constexpr int EXTENDED_TEST_COUNT = 2;
// The steps of an element and the transfers of a chunk in one step, at most.
constexpr int MAX_EXTENDED_STEPS = 8;
constexpr int MAX_CHUNK_TRANSFERS = 5;

// The element's data: the scrambled numbers as written (DATA_PLAIN), or each bit inverted.
constexpr uint32_t DATA_PLAIN = 0;
constexpr uint32_t DATA_INVERTED = ~0u;

enum ChunkTransferKind
{
    TRANSFER_NONE, // the end of the step's transfers
    TRANSFER_WRITE,
    TRANSFER_READ,
};

// One transfer of each chunk: the write of the element's data (plain or inverted), or a read
// that expects them, its mismatches reported with its own message.
struct ChunkTransfer
{
    ChunkTransferKind kind;
    uint32_t data; // DATA_PLAIN or DATA_INVERTED
    const char* mismatch;
};

enum SweepOrder
{
    SWEEP_NONE, // no sweep: a wait
    SWEEP_ASCENDING,
    SWEEP_DESCENDING,
};

// A sweep of the window that takes each chunk through the transfers in order before the next
// chunk; or, with SWEEP_NONE, a wait of waitMs on the program's clock.
struct ExtendedStep
{
    SweepOrder order;
    uint32_t waitMs;
    ChunkTransfer transfers[MAX_CHUNK_TRANSFERS];
};

struct ExtendedRun;

struct ExtendedTest
{
    const char* title;
    // Makes the element's seed from the pass's.
    uint32_t seedSalt;
    // Writes a chunk's data (its words' scrambled numbers, each xor-ed with data) before it is
    // sent.
    void (*prepare)(const ExtendedRun* run, uint8_t* chunk, uint32_t windowOffset, uint32_t length,
                    uint32_t data);
    // Checks a received chunk against its data; reports each word that differs with mismatch.
    void (*check)(ExtendedRun* run, uint32_t windowOffset, uint32_t length, const uint8_t* chunk,
                  uint32_t data, const char* mismatch);
    // Fills the buffer before each read: what the card does not deliver shows as a mismatch in
    // every word but one whose data happen to be four such bytes.
    uint8_t readFill;
    const char* writeFailure;
    const char* readFailure;
    ExtendedStep steps[MAX_EXTENDED_STEPS];
};

extern const ExtendedTest EXTENDED_TESTS[EXTENDED_TEST_COUNT];

// An element's state in a pass.
struct ExtendedRun
{
    const ExtendedTest* test;
    uint32_t seed;
    uint64_t* errorCount; // mismatching words, across patterns, elements and passes
};

// The pass's seed, from the clock and the pass number (a new one each pass); an element's seed
// from it.
uint32_t ExtendedPassSeed(uint32_t milliseconds, uint32_t passNumber);
uint32_t ExtendedSeed(const ExtendedTest& test, uint32_t passSeed);

// The data of the word at this window offset (a multiple of 4), for a seed.
uint32_t ExtendedWord(uint32_t windowOffset, uint32_t seed, uint32_t data);

// Title, seed line and steps of one element.
void RunExtendedTest(DeviceHandle handle, const DmaBufferInfo& buffer, const ExtendedTest& test,
                     uint32_t seed, uint64_t* errorCount);

// One chunk's transfers of a sweep step (window offset and length of one of the sweeps' chunks),
// reports flushed; for tests on single chunks.
void RunExtendedChunk(DeviceHandle handle, const DmaBufferInfo& buffer, const ExtendedStep& step,
                      ExtendedRun* run, uint32_t offset, uint32_t length);

// One step of an element (a sweep or a wait), for tests and benchmarks.
void RunExtendedStep(DeviceHandle handle, const DmaBufferInfo& buffer, const ExtendedStep& step,
                     ExtendedRun* run);

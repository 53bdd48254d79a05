// The analysis on a thread of its own, fed by the scanner through batches of what it read, one
// batch per block: the scanning of the next block overlaps the analysis of the one before. The
// batches keep the order, so the analysis sees exactly what it would see on the scanner's thread.
#pragma once

#include "kv7report/analysis.h"
#include "kv7report/block_reader.h"
#include "kv7report/log_scanner.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr int EVENT_BATCHES = 2;
// Blocks whose events go in one batch: few enough for the batch to stay in the cache, enough for
// the handing over to cost little.
constexpr int BLOCKS_PER_BATCH = 16;
constexpr int WAIT_SPINS = 20000; // a wait checks this often before it sleeps
static_assert(EVENT_BATCHES * BLOCKS_PER_BATCH + 2 <= READ_BLOCKS,
              "the blocks of the batches in use, one being read and one being scanned");

enum ScanEventType : uint8_t
{
    EVENT_MESSAGE,
    EVENT_UNRECOGNISED,
    EVENT_CUT,
};

// A MessageMatch, its line and what it was, in as few bytes as the batch can hold them.
struct ScanEvent
{
    uint16_t message;
    uint8_t type; // ScanEventType
    uint8_t fragment;
    uint8_t valueCount;
    bool inArena; // the line is a copy in the batch's arena (it was not in the block)
    uint32_t changed;
    uint32_t length;
    uint64_t where; // the line's address in the block, or its offset in the arena
    uint64_t values[MAX_MESSAGE_VALUES];
};

struct EventBatch
{
    std::vector<ScanEvent> events; // the first count of them
    size_t count;
    std::string arena;
    const char* block; // the block being scanned into it
    size_t blockLength;
    std::vector<int> blocks; // the BlockReader's, released once analysed
    std::atomic<bool> filled;
    bool last;
};

struct AnalysisQueue
{
    Analysis* analysis;
    BlockReader* reader;
    EventBatch batches[EVENT_BATCHES];
    int produced;      // the batch the scanner fills next
    InputTally counts; // bytes and lines, counted on the scanner's side
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
};

void StartAnalysisQueue(AnalysisQueue* queue, Analysis* analysis, BlockReader* reader);

// The next batch to fill. Waits while all are in use.
EventBatch* NextBatch(AnalysisQueue* queue);

// The block whose lines go into the batch next (index -1: none).
void AddBlock(EventBatch* batch, const char* block, size_t length, int index);

// What the scanner writes into a batch.
ScanOutput BatchOutput(AnalysisQueue* queue, EventBatch* batch);

// Hands the batch to the analysis; the last one ends its thread.
void SubmitBatch(AnalysisQueue* queue, EventBatch* batch, bool last);

// Waits for the analysis of every batch handed over, and adds the counts to the analysis.
void FinishAnalysisQueue(AnalysisQueue* queue);

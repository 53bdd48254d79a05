// Named logs read on threads: one thread reads blocks ahead (block_reader.h), SCAN_THREADS
// threads scan batches of blocks, each batch on its own, and one thread analyses the batches in
// their order. A dead data line prints hundreds of millions of lines; scanning them is the
// costly part, and batches can be scanned side by side because a line depends on no other.
//
// A batch's scanner leaves its first line (the bytes before its first line end) and its last,
// unended one to the analysis thread, which joins each line that runs across two batches and
// scans it there, in its place between the two batches' messages. The analysis thus sees
// exactly what one scanner reading the whole log would hand it, but for the layouts' record of
// which values changed (after a batch's first line, they all count as changed).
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

constexpr int SCAN_THREADS = 3;
// Per scanner: one batch being scanned, one waiting for the analysis.
constexpr int EVENT_BATCHES = 2 * SCAN_THREADS;
// Blocks whose events go in one batch: few enough for the batch to stay in the cache, enough for
// the handing over to cost little.
constexpr int BLOCKS_PER_BATCH = 16;
constexpr int WAIT_SPINS = 20000; // a wait checks this often before it sleeps
static_assert(EVENT_BATCHES * BLOCKS_PER_BATCH + 2 <= READ_BLOCKS,
              "the blocks of the batches in use, one being read and one being taken");
static_assert(EVENT_BATCHES % SCAN_THREADS == 0, "each batch slot has one scanner");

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

enum BatchState
{
    BATCH_FREE,     // the dispatcher may give it blocks
    BATCH_ASSIGNED, // its blocks wait for its scanner
    BATCH_SCANNED,  // its events wait for the analysis
};

struct EventBatch
{
    std::vector<const char*> blockData; // the blocks to scan, in order
    std::vector<size_t> blockLengths;
    std::vector<int> blocks; // the BlockReader's, released once analysed
    bool last;               // no batch follows

    // What the scanner found.
    std::vector<ScanEvent> events; // the first count of them
    size_t count;
    std::string arena;
    const char* block; // the block being scanned
    size_t blockLength;
    OpenLine head;          // the bytes before the batch's first line end: the end of an open line
    bool headEnded;         // a line end came in the batch
    OpenLine tail;          // the line the batch leaves open
    InputTally counts;      // bytes and the lines that ended inside the batch
    std::atomic<int> state; // BatchState
};

struct ScanPipeline
{
    Analysis* analysis;
    BlockReader* reader;
    EventBatch batches[EVENT_BATCHES];
    LogScanner scanners[SCAN_THREADS];
    LogScanner seamScanner;      // on the analysis thread: the lines that run across batches
    OpenLine open;               // the line open across batches, on the analysis thread
    std::atomic<bool> handedOut; // the last batch has been handed out
    std::mutex lock;
    std::condition_variable changed;
    std::thread scanThreads[SCAN_THREADS];
    std::thread analysisThread;
};

// Starts the threads, each scanner a copy of `scanner`, whose recogniser is built.
void StartScanPipeline(ScanPipeline* pipeline, const LogScanner& scanner, Analysis* analysis,
                       BlockReader* reader);

// Hands every block of the reader to the scanners, batch by batch, until its end or until
// stop() says so; then waits for the analysis of all of it, the last line included. Returns
// whether stop() ended it.
bool RunScanPipeline(ScanPipeline* pipeline, bool (*stop)());

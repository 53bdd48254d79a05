// The logs read ahead on a thread of their own, in blocks of fixed size, so that the system's
// copying of the data overlaps the scanning of the block before.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

constexpr size_t READ_BLOCK = 1u << 16; // a block stays in the cache while it is scanned
constexpr int READ_BLOCKS = 104;        // read, being scanned, and waiting to be analysed

struct BlockReader
{
    std::vector<FILE*> inputs; // read one after the other, as one stream
    std::vector<char> blocks[READ_BLOCKS];
    size_t lengths[READ_BLOCKS];
    bool filled[READ_BLOCKS];
    bool finished;      // no more blocks come
    bool byteOrderMark; // an input began with one (text_decoding.h)
    int failedInput;    // the input that could not be read, or -1
    int failedErrno;
    int next;  // the block the scanner takes next
    bool stop; // the scanner wants no more
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
};

// Starts reading the inputs (opened by the caller; closed by FinishBlockReader).
void StartBlockReader(BlockReader* reader);

// The next block, or null at the end of the input. It stays valid until ReleaseBlocks gives
// *index back: blocks are taken and released in order.
const char* TakeBlock(BlockReader* reader, size_t* length, int* index);
void ReleaseBlocks(BlockReader* reader, const std::vector<int>& indices);

// Stops the reading, waits for the thread and closes the inputs.
void FinishBlockReader(BlockReader* reader);

/*
 * Passes what the scanner found to an analysis thread through a small ring of batches. The
 * scanner's side takes a free batch with NextBatch, names each block with AddBlock, lets the
 * BatchOutput callbacks append events, and hands the batch over with SubmitBatch. Analyse replays
 * the events in order, gives the blocks back to the reader and frees the batch. The filled flag
 * decides which thread owns a batch. FinishAnalysisQueue returns only after a batch submitted as
 * the last one has been replayed.
 */
#include "kv7report/analysis_queue.h"

namespace
{

// Where a line given to the batch is kept: in the block, or copied.
void KeepLine(EventBatch* b, const char* line, size_t length, ScanEvent* event)
{
    event->length = static_cast<uint32_t>(length);
    // A line stays in place only if it lies wholly inside the current block: with a block of 100
    // bytes, a line of 10 at offset 90 does. With no block set, any non-empty line is copied.
    event->inArena = !(line >= b->block && line + length <= b->block + b->blockLength);
    event->where = reinterpret_cast<uintptr_t>(line);
    if (event->inArena)
    {
        // An offset, since appending may move the arena. With 40 bytes held, a line of 25 gets 40
        // and the next one 65.
        event->where = b->arena.size();
        b->arena.append(line, length);
    }
}

// A new event at the batch's end, its fields to be set.
ScanEvent& NewEvent(EventBatch* b)
{
    // The vector never shrinks, so later batches reuse its slots, and a slot holds old values
    // until its fields are set. Growth moves the events: a reference lasts only until the next
    // call.
    if (b->count == b->events.size())
        b->events.resize(b->events.empty() ? 4096 : 2 * b->events.size());
    return b->events[b->count++];
}

void BatchMessage(void* target, const MessageMatch& match, const char* line, size_t length)
{
    EventBatch* b = static_cast<EventBatch*>(target);
    ScanEvent& event = NewEvent(b);
    event.type = EVENT_MESSAGE;
    event.message = static_cast<uint16_t>(match.message);
    event.fragment = static_cast<uint8_t>(match.fragment);
    event.valueCount = static_cast<uint8_t>(match.valueCount);
    event.changed = match.changed;
    // Value by value, as the scanner stored them: one wide load of several would wait until
    // those stores are done.
    for (int v = 0; v < match.valueCount; ++v)
        event.values[v] = match.values[v];
    KeepLine(b, line, length, &event);
}

// Leaves the message fields as an earlier event left them; Replay does not read them for these
// types.
void BatchOther(EventBatch* b, ScanEventType type, const char* line, size_t length)
{
    ScanEvent& event = NewEvent(b);
    event.type = type;
    KeepLine(b, line, length, &event);
}

void BatchUnrecognised(void* target, const char* line, size_t length)
{
    BatchOther(static_cast<EventBatch*>(target), EVENT_UNRECOGNISED, line, length);
}

void BatchCut(void* target, const char* line, size_t length)
{
    BatchOther(static_cast<EventBatch*>(target), EVENT_CUT, line, length);
}

void Replay(Analysis* a, const EventBatch& b)
{
    MessageMatch match;
    for (size_t i = 0; i < b.count; ++i)
    {
        const ScanEvent& event = b.events[i];
        const char* line = event.inArena ? b.arena.data() + event.where
                                         : reinterpret_cast<const char*>(event.where);
        switch (event.type)
        {
        case EVENT_MESSAGE:
            match.message = event.message;
            match.fragment = event.fragment;
            match.valueCount = event.valueCount;
            match.changed = event.changed;
            for (int v = 0; v < event.valueCount; ++v)
                match.values[v] = event.values[v];
            AnalyseMessage(a, match, line, event.length);
            break;
        case EVENT_UNRECOGNISED:
            AnalyseUnrecognised(a, line, event.length);
            break;
        case EVENT_CUT:
            AnalyseCutMessage(a, line, event.length);
            break;
        }
    }
}

// Waits until the batch is filled (or free): a spin first, as the other side is usually about to
// get there and waking a sleeping thread takes longer than a block's scan; then asleep.
void WaitFor(AnalysisQueue* q, EventBatch& b, bool filled)
{
    for (int spin = 0; spin < WAIT_SPINS; ++spin)
    {
        // Acquire pairs with the release in SetFilled, so whoever sees the flag also sees the
        // batch's contents.
        if (b.filled.load(std::memory_order_acquire) == filled)
            return;
    }
    std::unique_lock<std::mutex> hold(q->lock);
    q->changed.wait(hold, [&b, filled] { return b.filled.load() == filled; });
}

void SetFilled(AnalysisQueue* q, EventBatch& b, bool filled)
{
    {
        // Stored under the lock, so that the change cannot fall between a waiter's check and its
        // sleep and go unnoticed.
        std::lock_guard<std::mutex> hold(q->lock);
        b.filled.store(filled, std::memory_order_release);
    }
    q->changed.notify_all();
}

void Analyse(AnalysisQueue* q)
{
    for (int next = 0;; next = (next + 1) % EVENT_BATCHES)
    {
        EventBatch& b = q->batches[next];
        WaitFor(q, b, true);
        // The batch is this thread's alone until it is marked free.
        Replay(q->analysis, b);
        // Only after the replay, as events point into these blocks, and before the batch is freed,
        // as NextBatch clears the list.
        ReleaseBlocks(q->reader, b.blocks);
        const bool last = b.last;
        SetFilled(q, b, false);
        if (last)
            return;
    }
}

} // namespace

void StartAnalysisQueue(AnalysisQueue* q, Analysis* analysis, BlockReader* reader)
{
    q->analysis = analysis;
    q->reader = reader;
    for (EventBatch& b : q->batches)
    {
        b.filled = false;
        b.last = false;
        b.count = 0;
    }
    q->produced = 0;
    q->counts = InputTally();
    q->thread = std::thread(Analyse, q);
}

EventBatch* NextBatch(AnalysisQueue* q)
{
    EventBatch& b = q->batches[q->produced];
    q->produced = (q->produced + 1) % EVENT_BATCHES;
    WaitFor(q, b, false);
    // Only after the wait: until then the analysis may still be reading these. Clearing drops the
    // previous round's contents.
    b.count = 0;
    b.arena.clear();
    b.blocks.clear();
    b.block = nullptr;
    b.blockLength = 0;
    return &b;
}

void AddBlock(EventBatch* b, const char* block, size_t length, int index)
{
    b->block = block;
    b->blockLength = length;
    if (index >= 0)
        b->blocks.push_back(index);
}

ScanOutput BatchOutput(AnalysisQueue* q, EventBatch* batch)
{
    return ScanOutput{batch, BatchMessage, BatchUnrecognised, BatchCut, &q->counts};
}

void SubmitBatch(AnalysisQueue* q, EventBatch* batch, bool last)
{
    // Set before the flag, which gives the batch away; the scanner's side must not touch it
    // afterwards.
    batch->last = last;
    SetFilled(q, *batch, true);
}

void FinishAnalysisQueue(AnalysisQueue* q)
{
    // The join comes first, so the analysis thread no longer uses the analysis when the counts are
    // added.
    if (q->thread.joinable())
        q->thread.join();
    q->analysis->input.bytes += q->counts.bytes;
    q->analysis->input.lines += q->counts.lines;
}

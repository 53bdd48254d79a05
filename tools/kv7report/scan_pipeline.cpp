#include "kv7report/scan_pipeline.h"

#include <cstring>
#include <utility>

namespace
{

// ---- What a scanner writes into its batch ----

// Where a line given to the batch is kept: in the block, or copied.
void KeepLine(EventBatch* b, const char* line, size_t length, ScanEvent* event)
{
    event->length = static_cast<uint32_t>(length);
    event->inArena = !(line >= b->block && line + length <= b->block + b->blockLength);
    event->where = reinterpret_cast<uintptr_t>(line);
    if (event->inArena)
    {
        event->where = b->arena.size();
        b->arena.append(line, length);
    }
}

// A new event at the batch's end, its fields to be set.
ScanEvent& NewEvent(EventBatch* b)
{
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

void Extend(OpenLine* line, const OpenLine& more)
{
    ExtendLine(line, more.text.data(), more.text.size());
    if (!more.overlong)
        return;
    // The bytes past more's own limit came last: its scan goes on from there.
    TraceScan found = line->dropped;
    line->overlong = true;
    line->dropped = more.dropped;
    AddTraces(&line->dropped, found);
}

// Scans the batch's blocks from the line after its first line end; what comes before goes to the
// batch's head, the line left open at its end to its tail.
void ScanBatch(LogScanner* s, EventBatch* b)
{
    ResetLogScanner(s);
    b->count = 0;
    b->arena.clear();
    b->head = OpenLine();
    b->headEnded = false;
    b->counts = InputTally();
    const ScanOutput out = {b, BatchMessage, BatchUnrecognised, BatchCut, &b->counts};
    uint64_t bytes = 0;
    for (size_t i = 0; i < b->blockData.size(); ++i)
    {
        const char* p = b->blockData[i];
        size_t length = b->blockLengths[i];
        bytes += length;
        b->block = p;
        b->blockLength = length;
        if (!b->headEnded)
        {
            const char* newline = static_cast<const char*>(memchr(p, '\n', length));
            const size_t before = newline != nullptr ? static_cast<size_t>(newline - p) : length;
            ExtendLine(&b->head, p, before);
            if (newline == nullptr)
                continue;
            b->headEnded = true;
            p = newline + 1;
            length -= before + 1;
        }
        ScanLogBytes(s, p, length, out);
    }
    std::swap(b->tail, s->carry);
    ClearLine(&s->carry);
    b->counts.bytes = bytes; // every byte of the blocks, the head's included
}

// ---- The analysis, in the batches' order ----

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

// The line open across batches, now ended: scanned as one scanner reading on would scan it.
void EndOpenLine(ScanPipeline* q)
{
    ScanKeptLine(&q->seamScanner, q->open, false, AnalysisOutput(q->analysis));
    q->open = OpenLine();
}

void AnalyseBatch(ScanPipeline* q, EventBatch& b)
{
    // The proof of a clean run reads the bytes themselves, in their order.
    for (size_t i = 0; i < b.blockData.size(); ++i)
        ProveBytes(&q->analysis->proof, b.blockData[i], b.blockLengths[i]);
    Extend(&q->open, b.head);
    if (b.headEnded)
    {
        EndOpenLine(q);
        Replay(q->analysis, b);
        q->open = b.tail;
    }
    q->analysis->input.bytes += b.counts.bytes;
    q->analysis->input.lines += b.counts.lines;
    q->analysis->input.damagedFailures += b.counts.damagedFailures;
    if (b.last)
    {
        // The end of the output: its last line, without a line end, as it stands.
        std::swap(q->seamScanner.carry, q->open);
        FinishLogScan(&q->seamScanner, q->analysis);
        q->open = OpenLine();
    }
}

// ---- Handing the batches round ----

// Waits until ready() holds: a spin first, as the other side is usually about to get there and
// waking a sleeping thread takes longer than a batch's scan; then asleep.
template <typename Ready> void WaitUntil(ScanPipeline* q, Ready ready)
{
    for (int spin = 0; spin < WAIT_SPINS; ++spin)
    {
        if (ready())
            return;
    }
    std::unique_lock<std::mutex> hold(q->lock);
    q->changed.wait(hold, ready);
}

bool InState(const EventBatch& b, BatchState state)
{
    return b.state.load(std::memory_order_acquire) == state;
}

void SetState(ScanPipeline* q, EventBatch& b, BatchState state)
{
    {
        std::lock_guard<std::mutex> hold(q->lock);
        b.state.store(state, std::memory_order_release);
    }
    q->changed.notify_all();
}

// Scanner `index` takes the batch slots index, index + SCAN_THREADS, ... in turn, until the last
// batch has been handed out.
void Scan(ScanPipeline* q, int index)
{
    for (int slot = index;; slot = (slot + SCAN_THREADS) % EVENT_BATCHES)
    {
        EventBatch& b = q->batches[slot];
        // Each batch that comes to this slot after the one before is there for this scanner;
        // once all are handed out, none comes.
        WaitUntil(q, [q, &b] { return InState(b, BATCH_ASSIGNED) || q->handedOut.load(); });
        if (!InState(b, BATCH_ASSIGNED))
            return;
        ScanBatch(&q->scanners[index], &b);
        const bool last = b.last;
        SetState(q, b, BATCH_SCANNED);
        if (last)
            return;
    }
}

void Analyse(ScanPipeline* q)
{
    for (int slot = 0;; slot = (slot + 1) % EVENT_BATCHES)
    {
        EventBatch& b = q->batches[slot];
        WaitUntil(q, [&b] { return InState(b, BATCH_SCANNED); });
        // The batch is this thread's alone until it is marked free.
        AnalyseBatch(q, b);
        ReleaseBlocks(q->reader, b.blocks);
        const bool last = b.last;
        SetState(q, b, BATCH_FREE);
        if (last)
            return;
    }
}

} // namespace

void StartScanPipeline(ScanPipeline* q, const LogScanner& scanner, Analysis* analysis,
                       BlockReader* reader)
{
    q->analysis = analysis;
    q->reader = reader;
    for (EventBatch& b : q->batches)
    {
        b.state = BATCH_FREE;
        b.last = false;
        b.count = 0;
    }
    q->handedOut = false;
    q->seamScanner = scanner;
    ResetLogScanner(&q->seamScanner);
    q->open = OpenLine();
    for (int i = 0; i < SCAN_THREADS; ++i)
    {
        q->scanners[i] = scanner;
        q->scanThreads[i] = std::thread(Scan, q, i);
    }
    q->analysisThread = std::thread(Analyse, q);
}

bool RunScanPipeline(ScanPipeline* q, bool (*stop)())
{
    bool stopped = false;
    for (int slot = 0;; slot = (slot + 1) % EVENT_BATCHES)
    {
        EventBatch& b = q->batches[slot];
        WaitUntil(q, [&b] { return InState(b, BATCH_FREE); });
        b.blockData.clear();
        b.blockLengths.clear();
        b.blocks.clear();
        bool end = false;
        while (b.blocks.size() < BLOCKS_PER_BATCH && !end)
        {
            size_t length = 0;
            int index = -1;
            const char* block = TakeBlock(q->reader, &length, &index);
            end = block == nullptr;
            if (end)
                break;
            b.blockData.push_back(block);
            b.blockLengths.push_back(length);
            b.blocks.push_back(index);
        }
        stopped = stop();
        b.last = end || stopped;
        SetState(q, b, BATCH_ASSIGNED);
        if (b.last)
            break;
    }
    {
        std::lock_guard<std::mutex> hold(q->lock);
        q->handedOut.store(true);
    }
    q->changed.notify_all();
    for (std::thread& thread : q->scanThreads)
        thread.join();
    q->analysisThread.join();
    return stopped;
}

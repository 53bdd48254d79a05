#include "kv7report/block_reader.h"

#include "kv7report/platform.h"

#include <cerrno>

namespace
{

void ReadAll(BlockReader* r)
{
    int slot = 0;
    for (size_t input = 0; input < r->inputs.size(); ++input)
    {
        for (;;)
        {
            {
                std::unique_lock<std::mutex> hold(r->lock);
                r->changed.wait(hold, [r, slot] { return !r->filled[slot] || r->stop; });
                if (r->stop)
                    return;
            }
            // The block is the reader's alone until it is marked filled.
            const size_t got = fread(r->blocks[slot].data(), 1, READ_BLOCK, r->inputs[input]);
            const int why = errno;
            const bool failed = got < READ_BLOCK && ferror(r->inputs[input]) && !Interrupted();
            std::lock_guard<std::mutex> hold(r->lock);
            if (got > 0)
            {
                r->lengths[slot] = got;
                r->filled[slot] = true;
                slot = (slot + 1) % READ_BLOCKS;
                r->changed.notify_all();
            }
            if (failed)
            {
                r->failedInput = static_cast<int>(input);
                r->failedErrno = why;
            }
            if (failed || Interrupted())
            {
                r->finished = true;
                r->changed.notify_all();
                return;
            }
            if (got < READ_BLOCK)
                break;
        }
    }
    std::lock_guard<std::mutex> hold(r->lock);
    r->finished = true;
    r->changed.notify_all();
}

} // namespace

void StartBlockReader(BlockReader* r)
{
    for (int b = 0; b < READ_BLOCKS; ++b)
    {
        r->blocks[b].resize(READ_BLOCK);
        r->lengths[b] = 0;
        r->filled[b] = false;
    }
    r->finished = false;
    r->failedInput = -1;
    r->failedErrno = 0;
    r->next = 0;
    r->stop = false;
    r->thread = std::thread(ReadAll, r);
}

const char* TakeBlock(BlockReader* r, size_t* length, int* index)
{
    std::unique_lock<std::mutex> hold(r->lock);
    r->changed.wait(hold, [r] { return r->filled[r->next] || r->finished; });
    if (!r->filled[r->next])
        return nullptr;
    *index = r->next;
    *length = r->lengths[r->next];
    r->next = (r->next + 1) % READ_BLOCKS;
    return r->blocks[*index].data();
}

void ReleaseBlocks(BlockReader* r, const std::vector<int>& indices)
{
    {
        std::lock_guard<std::mutex> hold(r->lock);
        for (int index : indices)
            r->filled[index] = false;
    }
    r->changed.notify_all();
}

void FinishBlockReader(BlockReader* r)
{
    {
        std::lock_guard<std::mutex> hold(r->lock);
        r->stop = true;
        r->changed.notify_all();
    }
    if (r->thread.joinable())
        r->thread.join();
    for (FILE* input : r->inputs)
        fclose(input);
    r->inputs.clear();
}

/*
 * Reads the inputs one after another on a separate thread, decodes them to text and puts the text
 * into a ring of blocks. TakeBlock hands the blocks out in ring order, and ReleaseBlocks lets the
 * thread fill them again. One lock guards the flags and lengths, while a block's bytes are read
 * and written outside it. The inputs must be in place before StartBlockReader and stay unchanged
 * until FinishBlockReader has joined the thread.
 */
#include "kv7report/block_reader.h"

#include "kv7report/platform.h"
#include "kv7report/text_decoding.h"

#include <cerrno>
#include <cstring>

namespace
{

// Reads the next piece of the input into block as the text it stands for (text_decoding.h):
// less at a time where decoding makes more of it. Returns the bytes read, and the block's length
// in *length; at the input's end the decoder's last bytes join it.
size_t ReadText(FILE* input, TextDecoder* decoder, std::vector<char>* decoded, char* block,
                size_t* length)
{
    const size_t asked = DecodingExpands(*decoder) ? READ_BLOCK / 2 : READ_BLOCK;
    static_assert(DecodedLimit(READ_BLOCK / 2) + 6 <= READ_BLOCK, "decoded text fits a block");
    const size_t got = fread(block, 1, asked, input);
    const char* text = DecodeText(decoder, block, got, decoded, length);
    // DecodeText may return the block itself, in which case the text is already in place.
    if (text != block)
        memcpy(block, text, *length);
    // A short read means the end or an error. The result is then 0 even if bytes came: 1000 bytes
    // read of 65536 still leave their text in *length, which the caller must use.
    if (got < asked)
    {
        const size_t rest = FinishTextDecoder(decoder, decoded);
        memcpy(block + *length, decoded->data(), rest);
        *length += rest;
    }
    return got < asked ? 0 : got;
}

void ReadAll(BlockReader* r)
{
    int slot = 0;
    std::vector<char> decoded;
    decoded.reserve(READ_BLOCK);
    for (size_t input = 0; input < r->inputs.size(); ++input)
    {
        // A new decoder for each input, so no decoding state carries over from one to the next.
        TextDecoder decoder;
        for (;;)
        {
            {
                std::unique_lock<std::mutex> hold(r->lock);
                r->changed.wait(hold, [r, slot] { return !r->filled[slot] || r->stop; });
                if (r->stop)
                    return;
            }
            // The block is the reader's alone until it is marked filled.
            size_t length = 0;
            const bool more = ReadText(r->inputs[input], &decoder, &decoded, r->blocks[slot].data(),
                                       &length) != 0;
            // Kept at once, before later calls can change errno.
            const int why = errno;
            const bool failed = !more && ferror(r->inputs[input]) && !Interrupted();
            std::lock_guard<std::mutex> hold(r->lock);
            // A read without text leaves the slot unfilled and is tried again with the same slot,
            // so TakeBlock never hands out an empty block.
            if (length > 0)
            {
                r->lengths[slot] = length;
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
            if (!more)
            {
                r->byteOrderMark = r->byteOrderMark || HadMark(decoder);
                break;
            }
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
    r->byteOrderMark = false;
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
    // Checked before the end is reported, so blocks filled before finished was set are still
    // delivered. A block stays marked filled while the caller holds it: the caller must hold fewer
    // than READ_BLOCKS when calling, or the ring comes round to one it still has.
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
    // The thread must have ended before the files it reads are closed.
    if (r->thread.joinable())
        r->thread.join();
    for (FILE* input : r->inputs)
        fclose(input);
    r->inputs.clear();
}

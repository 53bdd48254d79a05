// The cards: orders 1 to N, their handles, register windows and DMA buffers.
//
// An open card cannot be opened again; handles count from 1 with each configuration. A card
// keeps its buffer and its memory across close and reopen. Its engine starts afresh at an open,
// unless a channel was left running: a process ended during a transfer leaves the engine's
// registers as they were (the run bit, the completed count, the status), and so does a close
// here.
#include "kv7sim/sim_cards.h"

#include "kv7sim/sim_config.h"
#include "kv7sim/sim_engine.h"
#include "kv7sim/sim_memory.h"
#include "kv7sim/sim_platform.h"
#include "kv7sim/sim_state.h"

void SimCardsSetUp(SimState* state)
{
    const SimConfig& config = state->config;
    for (uint32_t i = 0; i < config.cards; ++i)
    {
        SimCard& card = state->cards[i];
        card.order = static_cast<int32_t>(i + 1);
        SimCardAttachBuffer(&card, config.initialBufferSize, config.busAddress);
    }
}

void SimCardsTearDown(SimState* state)
{
    for (SimCard& card : state->cards)
    {
        SimCardReleaseBuffer(&card);
        SimMemoryFree(&card);
        if (card.registerWindow != 0)
            SimPlatformUnmapRegisterWindow(card.registerWindow, SIM_REGISTER_WINDOW_SIZE);
        card = SimCard{};
    }
}

DeviceHandle SimCardOpen(SimState* state, const char* deviceType, int32_t order)
{
    SimCard* card = SimCardByOrder(state, order);
    if (card == nullptr || card->handle != 0 || deviceType == nullptr ||
        state->config.typeName != deviceType)
        return 0;
    if (card->registerWindow == 0)
        card->registerWindow = SimPlatformMapRegisterWindow(SIM_REGISTER_WINDOW_SIZE);
    if (card->registerWindow == 0)
        return 0;
    card->handle = state->nextHandle++;
    card->resources = DeviceResources{{0, 0, 0}, static_cast<uint32_t>(card->registerWindow)};
    if (!SimEngineRunning(card->engine))
        SimEngineReset(&card->engine);
    card->engine.irqPending = 0; // an interrupt raised before belonged to the closed handle
    return card->handle;
}

void SimCardClose(SimCard* card)
{
    card->handle = 0;
}

void SimCardAttachBuffer(SimCard* card, uint32_t size, uint64_t busAddress)
{
    SimCardReleaseBuffer(card);
    if (size == 0)
        return;
    void* host = SimPlatformAllocateBuffer(size);
    if (host != nullptr)
        card->buffer = SimBuffer{static_cast<uint8_t*>(host), size, busAddress};
}

void SimCardReleaseBuffer(SimCard* card)
{
    SimBuffer& buffer = card->buffer;
    // A stalled descriptor's data move has nowhere to go once its buffer is gone.
    SimEngineDropHeldTransfers(&card->engine);
    if (buffer.host != nullptr)
        SimPlatformFreeBuffer(buffer.host, buffer.size);
    buffer = SimBuffer{nullptr, 0, 0};
}

SimCard* SimCardByOrder(SimState* state, int32_t order)
{
    if (!state->configOk || order < 1 || uint32_t(order) > state->config.cards)
        return nullptr;
    return &state->cards[order - 1];
}

SimCard* SimCardByWindow(SimState* state, uintptr_t registerWindow)
{
    for (SimCard& card : state->cards)
    {
        if (card.handle != 0 && card.registerWindow == registerWindow)
            return &card;
    }
    return nullptr;
}

SimCard* SimCardByHandle(SimState* state, DeviceHandle handle)
{
    for (SimCard& card : state->cards)
    {
        if (handle != 0 && card.handle == handle)
            return &card;
    }
    return nullptr;
}

// The seven library functions of the simulated card. Each one is traced, with its arguments and
// (where the program reads it) its result.
//
// The virtual clock (clock=virtual) stands still but for the interrupt waits, which advance it
// instead of sleeping: a wait that runs to its time-out by the time-out; one that returns on an
// interrupt by what is left of the card's last transfer (SimTransferNs of its length from its
// start) and 1 ms; any other by 1 ms.
#include "memtest/card/kv7_service.h"

#include "kv7sim/sim_cards.h"
#include "kv7sim/sim_config.h"
#include "kv7sim/sim_platform.h"
#include "kv7sim/sim_state.h"
#include "kv7sim/sim_trace.h"

namespace
{

const int32_t RESULT_OK = 0;
const int32_t RESULT_FAILED = -1;
// A wait that returns before its time-out still takes this long on the virtual clock, so that
// a transfer's time budget always runs out.
const uint64_t EARLY_RETURN_NS = 1 * SIM_NS_PER_MS;

// Lets time pass in an interrupt wait: on the virtual clock by advancing it, on the real clock
// by sleeping sleepMs.
void PassWait(SimState* state, uint64_t virtualNs, uint32_t sleepMs)
{
    if (state->config.clock == SIM_CLOCK_VIRTUAL)
        state->clock.elapsedNs += virtualNs;
    else if (sleepMs != 0)
        SimPlatformSleepMs(sleepMs);
}

// What is left on the card's clock of the last transfer the card completed.
uint64_t TransferLeftNs(const SimState& state, const SimCard& card)
{
    const uint64_t now = SimClockNs(state);
    return card.engine.busyUntilNs > now ? card.engine.busyUntilNs - now : 0;
}

} // namespace

DeviceHandle TavexOpenDevice(const char* deviceType, int32_t order, int32_t flag)
{
    SimState& state = SimEnsureConfigured();
    const DeviceHandle handle = SimCardOpen(&state, deviceType, order);
    SimTraceLine(&state.trace, "TavexOpenDevice \"%s\" %d %d = %u",
                 deviceType != nullptr ? deviceType : "(null)", order, flag, handle);
    return handle;
}

DeviceResources* TavexGetDeviceResources(DeviceHandle handle)
{
    SimState& state = SimEnsureConfigured();
    SimCard* card = SimCardByHandle(&state, handle);
    DeviceResources* resources =
        card != nullptr && state.config.resources ? &card->resources : nullptr;
    SimTraceLine(&state.trace, "TavexGetDeviceResources %u = %d", handle,
                 resources != nullptr ? 1 : 0);
    return resources;
}

int32_t TavexGetDMAinfo(DeviceHandle handle, uint64_t* busAddress, void** hostAddress,
                        uint32_t* size)
{
    SimState& state = SimEnsureConfigured();
    const uint32_t call = ++state.dmaInfoCalls;
    const SimCard* card = SimCardByHandle(&state, handle);
    if (card == nullptr || SimIsListed(state.config.dmaInfoFailCalls, call))
    {
        SimTraceLine(&state.trace, "TavexGetDMAinfo %u = %d", handle, RESULT_FAILED);
        return RESULT_FAILED;
    }
    const SimBuffer& buffer = card->buffer;
    const uint64_t bus = buffer.host != nullptr ? buffer.busAddress : 0;
    void* const host = SimIsListed(state.config.nullHostCalls, call) ? nullptr : buffer.host;
    if (busAddress != nullptr)
        *busAddress = bus;
    if (hostAddress != nullptr)
        *hostAddress = host;
    if (size != nullptr)
        *size = buffer.size;
    // A size without a host address is marked; every other line is as the program expects it.
    SimTraceLine(&state.trace, "TavexGetDMAinfo %u = %d size=0x%x bus=0x%llx%s", handle, RESULT_OK,
                 buffer.size, static_cast<unsigned long long>(bus),
                 host == nullptr && buffer.size != 0 ? " host=null" : "");
    return RESULT_OK;
}

int32_t TavexAllocateDMAmem(DeviceHandle handle, uint32_t size)
{
    SimState& state = SimEnsureConfigured();
    SimTraceLine(&state.trace, "TavexAllocateDMAmem %u 0x%x", handle, size);
    SimCard* card = SimCardByHandle(&state, handle);
    if (card == nullptr)
        return RESULT_FAILED;
    const SimOptionalSize& alloc = state.config.allocSize;
    SimCardAttachBuffer(card, alloc.given ? static_cast<uint32_t>(alloc.size) : size,
                        state.config.busAddress);
    return card->buffer.host != nullptr ? RESULT_OK : RESULT_FAILED;
}

int32_t TavexReleaseDMAmem(DeviceHandle handle)
{
    SimState& state = SimEnsureConfigured();
    SimTraceLine(&state.trace, "TavexReleaseDMAmem %u", handle);
    SimCard* card = SimCardByHandle(&state, handle);
    if (card == nullptr)
        return RESULT_FAILED;
    SimCardReleaseBuffer(card);
    return RESULT_OK;
}

int32_t TavexCloseDevice(DeviceHandle handle)
{
    SimState& state = SimEnsureConfigured();
    SimTraceLine(&state.trace, "TavexCloseDevice %u", handle);
    SimCard* card = SimCardByHandle(&state, handle);
    if (card == nullptr)
        return RESULT_FAILED;
    SimCardClose(card);
    return RESULT_OK;
}

int32_t TavexWaitForIrq(DeviceHandle handle, uint32_t timeoutMs, int32_t flag)
{
    SimState& state = SimEnsureConfigured();
    SimTraceLine(&state.trace, "TavexWaitForIrq %u %u %d", handle, timeoutMs, flag);
    SimCard* card = SimCardByHandle(&state, handle);
    if (card != nullptr && card->engine.irqPending)
    {
        card->engine.irqPending = 0;
        PassWait(&state, TransferLeftNs(state, *card) + EARLY_RETURN_NS, 0);
        return RESULT_OK;
    }
    if (state.hooks.waitReturnsAtOnce)
    {
        PassWait(&state, EARLY_RETURN_NS, 0);
        return RESULT_FAILED;
    }
    // Every wait takes at least 1 ms of virtual time, a zero time-out included.
    PassWait(&state, timeoutMs != 0 ? timeoutMs * SIM_NS_PER_MS : EARLY_RETURN_NS, timeoutMs);
    return RESULT_FAILED;
}

// The seven library functions of the simulated card, its control API and its trace.
//
// The simulation is configured once per load from KV7SIM (at the first call into it) or by
// Kv7SimConfigure. Cards keep their DMA buffer and their memory across close and reopen; the
// engine's registers start afresh at every open.
#include "sim_internal.h"
#include "sim_platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

const size_t TRACE_LINE_MAX = 512;
const int32_t RESULT_OK = 0;
const int32_t RESULT_FAILED = -1;
// A wait that returns before its time-out still takes this long on the virtual clock, so that
// a transfer's time budget always runs out.
const uint64_t EARLY_RETURN_MS = 1;

struct SimState
{
    int32_t configured;
    int32_t configOk; // 0 after a bad configuration: every open fails
    SimConfig config;
    SimCard cards[SIM_MAX_CARDS];
    DeviceHandle nextHandle;
    uint32_t dmaInfoCalls;
    FILE* trace;
    int32_t recording;
    std::vector<std::string> recorded;
    Kv7SimTestHooks hooks;
    uint64_t virtualElapsedMs;
    uint32_t frequencyQueries;
};

SimState& State()
{
    static SimState state = SimState{0, 0, SimDefaultConfig(), {}, 1, 0, nullptr, 0, {}, {}, 0, 0};
    return state;
}

void FreeBuffer(SimBuffer* buffer)
{
    if (buffer->host != nullptr)
        SimPlatformFreeBuffer(buffer->host, buffer->size);
    *buffer = SimBuffer{nullptr, 0, 0};
}

// Attaches a buffer of this size (none for 0, or when the memory cannot be had).
void AttachBuffer(SimCard* card, uint32_t size)
{
    FreeBuffer(&card->buffer);
    if (size == 0)
        return;
    void* host = SimPlatformAllocateBuffer(size);
    if (host != nullptr)
        card->buffer = SimBuffer{static_cast<uint8_t*>(host), size, State().config.busAddress};
}

void TearDownCards(SimState& state)
{
    for (SimCard& card : state.cards)
    {
        FreeBuffer(&card.buffer);
        SimMemoryFree(&card);
        if (card.registerWindow != 0)
            SimPlatformUnmapRegisterWindow(card.registerWindow, SIM_REGISTER_WINDOW_SIZE);
        card = SimCard{};
    }
}

void SetUpCards(SimState& state)
{
    for (int32_t i = 0; i < state.config.cards; ++i)
    {
        SimCard& card = state.cards[i];
        card.order = i + 1;
        AttachBuffer(&card, state.config.initialBufferSize);
    }
}

// Opens the trace file, if one is asked for. Returns 0 after the error line.
int OpenTrace(SimState& state)
{
    if (state.config.traceFile.empty())
        return 1;
    state.trace = fopen(state.config.traceFile.c_str(), "w");
    if (state.trace != nullptr)
        return 1;
    fprintf(stderr, "kv7sim: bad KV7SIM setting trace: cannot open \"%s\" for writing\n",
            state.config.traceFile.c_str());
    return 0;
}

void CloseTrace(SimState& state)
{
    if (state.trace != nullptr)
        fclose(state.trace);
    state.trace = nullptr;
}

SimCard* CardByOrder(int32_t order)
{
    SimState& state = State();
    if (!state.configOk || order < 1 || order > state.config.cards)
        return nullptr;
    return &state.cards[order - 1];
}

DeviceHandle OpenCard(const char* deviceType, int32_t order)
{
    SimState& state = State();
    SimCard* card = CardByOrder(order);
    if (card == nullptr || card->handle != 0 || deviceType == nullptr ||
        state.config.typeName != deviceType)
        return 0;
    if (card->registerWindow == 0)
        card->registerWindow = SimPlatformMapRegisterWindow(SIM_REGISTER_WINDOW_SIZE);
    if (card->registerWindow == 0)
        return 0;
    card->handle = state.nextHandle++;
    card->resources = DeviceResources{{0, 0, 0}, static_cast<uint32_t>(card->registerWindow)};
    SimEngineReset(&card->engine);
    return card->handle;
}

// Lets time pass in an interrupt wait: on the virtual clock by advancing it, on the real clock
// by sleeping when the wait runs to its time-out.
void PassWaitTime(uint64_t virtualMs, uint32_t sleepMs)
{
    if (SimClockIsVirtual())
        SimClockAdvanceMs(virtualMs);
    else if (sleepMs != 0)
        SimPlatformSleepMs(sleepMs);
}

} // namespace

// ---- Shared with the other files of the simulation ----

const SimConfig& SimCurrentConfig()
{
    return State().config;
}

const Kv7SimTestHooks& SimHooks()
{
    return State().hooks;
}

void SimEnsureConfigured()
{
    if (!State().configured)
        Kv7SimConfigure(getenv("KV7SIM"));
}

SimCard* SimCardByWindow(uintptr_t registerWindow)
{
    for (SimCard& card : State().cards)
    {
        if (card.handle != 0 && card.registerWindow == registerWindow)
            return &card;
    }
    return nullptr;
}

SimCard* SimCardByHandle(DeviceHandle handle)
{
    for (SimCard& card : State().cards)
    {
        if (handle != 0 && card.handle == handle)
            return &card;
    }
    return nullptr;
}

int SimTracing()
{
    const SimState& state = State();
    return state.trace != nullptr || state.recording;
}

void SimTrace(const char* format, ...)
{
    SimState& state = State();
    if (!SimTracing())
        return;
    char line[TRACE_LINE_MAX];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (state.trace != nullptr)
    {
        // Flushed line by line: a process ended from outside leaves only complete lines.
        fprintf(state.trace, "%s\n", line);
        fflush(state.trace);
    }
    if (state.recording)
        state.recorded.push_back(line);
}

int SimClockIsVirtual()
{
    return State().config.virtualClock;
}

uint64_t SimClockVirtualMs()
{
    const SimState& state = State();
    return uint64_t(state.hooks.clockStartMs) + state.virtualElapsedMs;
}

void SimClockAdvanceMs(uint64_t ms)
{
    State().virtualElapsedMs += ms;
}

void SimClockCountFrequencyQuery()
{
    ++State().frequencyQueries;
}

// ---- The library functions ----

DeviceHandle TavexOpenDevice(const char* deviceType, int32_t order, int32_t flag)
{
    SimEnsureConfigured();
    const DeviceHandle handle = OpenCard(deviceType, order);
    SimTrace("TavexOpenDevice \"%s\" %d %d = %u", deviceType != nullptr ? deviceType : "(null)",
             order, flag, handle);
    return handle;
}

DeviceResources* TavexGetDeviceResources(DeviceHandle handle)
{
    SimEnsureConfigured();
    SimCard* card = SimCardByHandle(handle);
    DeviceResources* resources =
        card != nullptr && State().config.resources ? &card->resources : nullptr;
    SimTrace("TavexGetDeviceResources %u = %d", handle, resources != nullptr ? 1 : 0);
    return resources;
}

int32_t TavexGetDMAinfo(DeviceHandle handle, uint64_t* busAddress, void** hostAddress,
                        uint32_t* size)
{
    SimEnsureConfigured();
    SimState& state = State();
    const uint32_t call = ++state.dmaInfoCalls;
    const SimCard* card = SimCardByHandle(handle);
    if (card == nullptr || SimIsListed(state.config.dmaInfoFailCalls, call))
    {
        SimTrace("TavexGetDMAinfo %u = %d", handle, RESULT_FAILED);
        return RESULT_FAILED;
    }
    const SimBuffer& buffer = card->buffer;
    const uint64_t bus = buffer.host != nullptr ? buffer.busAddress : 0;
    if (busAddress != nullptr)
        *busAddress = bus;
    if (hostAddress != nullptr)
        *hostAddress = buffer.host;
    if (size != nullptr)
        *size = buffer.size;
    SimTrace("TavexGetDMAinfo %u = %d size=0x%x bus=0x%llx", handle, RESULT_OK, buffer.size,
             static_cast<unsigned long long>(bus));
    return RESULT_OK;
}

int32_t TavexAllocateDMAmem(DeviceHandle handle, uint32_t size)
{
    SimEnsureConfigured();
    SimTrace("TavexAllocateDMAmem %u 0x%x", handle, size);
    SimCard* card = SimCardByHandle(handle);
    if (card == nullptr)
        return RESULT_FAILED;
    const SimConfig& config = State().config;
    AttachBuffer(card, config.allocSizeGiven ? config.allocSize : size);
    return card->buffer.host != nullptr ? RESULT_OK : RESULT_FAILED;
}

int32_t TavexReleaseDMAmem(DeviceHandle handle)
{
    SimEnsureConfigured();
    SimTrace("TavexReleaseDMAmem %u", handle);
    SimCard* card = SimCardByHandle(handle);
    if (card == nullptr)
        return RESULT_FAILED;
    FreeBuffer(&card->buffer);
    return RESULT_OK;
}

int32_t TavexCloseDevice(DeviceHandle handle)
{
    SimEnsureConfigured();
    SimTrace("TavexCloseDevice %u", handle);
    SimCard* card = SimCardByHandle(handle);
    if (card == nullptr)
        return RESULT_FAILED;
    card->handle = 0;
    return RESULT_OK;
}

int32_t TavexWaitForIrq(DeviceHandle handle, uint32_t timeoutMs, int32_t flag)
{
    SimEnsureConfigured();
    SimTrace("TavexWaitForIrq %u %u %d", handle, timeoutMs, flag);
    SimCard* card = SimCardByHandle(handle);
    if (card != nullptr && card->engine.irqPending)
    {
        card->engine.irqPending = 0;
        PassWaitTime(EARLY_RETURN_MS, 0);
        return RESULT_OK;
    }
    if (State().hooks.waitReturnsAtOnce)
    {
        PassWaitTime(EARLY_RETURN_MS, 0);
        return RESULT_FAILED;
    }
    // Every wait takes at least 1 ms of virtual time, a zero time-out included.
    PassWaitTime(timeoutMs != 0 ? timeoutMs : EARLY_RETURN_MS, timeoutMs);
    return RESULT_FAILED;
}

// ---- Control API ----

int Kv7SimConfigure(const char* settings)
{
    SimState& state = State();
    TearDownCards(state);
    CloseTrace(state);
    state.configured = 1;
    state.nextHandle = 1;
    state.dmaInfoCalls = 0;
    state.hooks = Kv7SimTestHooks{};
    state.virtualElapsedMs = 0;
    state.frequencyQueries = 0;
    state.configOk = SimParseConfig(settings, &state.config) && OpenTrace(state);
    if (!state.configOk)
    {
        state.config = SimDefaultConfig();
        return 0;
    }
    SetUpCards(state);
    return 1;
}

void Kv7SimRecordCalls(int enable)
{
    State().recording = enable != 0;
}

std::vector<std::string> Kv7SimTakeCalls()
{
    std::vector<std::string> calls;
    calls.swap(State().recorded);
    return calls;
}

void Kv7SimSetTestHooks(const Kv7SimTestHooks& hooks)
{
    SimEnsureConfigured();
    State().hooks = hooks;
}

uint32_t Kv7SimFrequencyQueries()
{
    return State().frequencyQueries;
}

uint64_t Kv7SimVirtualElapsedMs()
{
    return State().virtualElapsedMs;
}

int Kv7SimPeekCardMemory(int32_t order, uint32_t cardAddress, void* out, uint32_t length)
{
    SimEnsureConfigured();
    SimCard* card = CardByOrder(order);
    return card != nullptr && SimMemoryPeek(card, cardAddress, static_cast<uint8_t*>(out), length);
}

int Kv7SimPokeCardMemory(int32_t order, uint32_t cardAddress, const void* data, uint32_t length)
{
    SimEnsureConfigured();
    SimCard* card = CardByOrder(order);
    return card != nullptr &&
           SimMemoryPoke(card, cardAddress, static_cast<const uint8_t*>(data), length);
}

int Kv7SimRegisterValue(uint32_t handle, uint32_t offset, uint32_t* value)
{
    SimEnsureConfigured();
    const SimCard* card = SimCardByHandle(handle);
    return card != nullptr && SimEnginePeek(card->engine, offset, value);
}

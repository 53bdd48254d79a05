// The card maker's device service library, as this program uses it.
//
// Linux builds link the simulated card (tools/kv7sim) behind these declarations; the Windows
// build binds KV7Service.dll at run time and forwards each call to it. Either way the program
// calls the same seven functions.
#pragma once

#include <cstdint>

// Opaque value of an open card; 0 means no device.
typedef uint32_t DeviceHandle;

// The library's record for an open card. Only the fourth word is read: the address at which the
// process reaches the card's DMA-engine registers (a pointer of the library's 32-bit process).
struct DeviceResources
{
    uint32_t reserved[3];
    uint32_t dmaRegisters;
};

// The record's word holds 32 bits: the register window lies below 4 GiB.
constexpr uint64_t DMA_REGISTERS_ADDRESS_END = 0x100000000ull;

// The host DMA buffer as the library reports it. size 0 means no buffer.
struct DmaBufferInfo
{
    uint64_t busAddress; // the buffer as the card sees it; may lie above 4 GiB
    void* hostAddress;   // the same buffer in this process
    uint32_t size;       // bytes
};

// The last argument of TavexOpenDevice and of TavexWaitForIrq. The library's interface asks for
// 1 there and defines no other value, so every call passes exactly that.
constexpr int32_t OPEN_FLAG = 1;
constexpr int32_t WAIT_FLAG = 1;

extern "C"
{
    // Returns the handle, or 0 when the card cannot be opened.
    DeviceHandle TavexOpenDevice(const char* deviceType, int32_t order, int32_t flag);
    // Returns the card's record, or null. The record stays valid while the card is open.
    DeviceResources* TavexGetDeviceResources(DeviceHandle handle);
    // Negative on failure. With no buffer attached the size stored is 0 (or nothing is stored).
    int32_t TavexGetDMAinfo(DeviceHandle handle, uint64_t* busAddress, void** hostAddress,
                            uint32_t* size);
    // Only the next TavexGetDMAinfo shows what was attached.
    int32_t TavexAllocateDMAmem(DeviceHandle handle, uint32_t size);
    // Harmless when no buffer is attached.
    int32_t TavexReleaseDMAmem(DeviceHandle handle);
    int32_t TavexCloseDevice(DeviceHandle handle);
    // Returns on the card's interrupt or at the time-out; the caller reads the engine itself.
    int32_t TavexWaitForIrq(DeviceHandle handle, uint32_t timeoutMs, int32_t flag);
}

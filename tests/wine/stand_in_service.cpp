// The simulated card as a KV7Service.dll for the tests under Wine. Its seven functions are
// exported under the library's plain names (see the .def files) in the calling convention that
// KV7_EXPORT_CONVENTION names, __cdecl or __stdcall: the maker's convention is not known, and
// the program must work with either.
#include "memtest/card/kv7_service.h"

#define EXPORTED KV7_EXPORT_CONVENTION

extern "C"
{

    DeviceHandle EXPORTED ExportOpenDevice(const char* deviceType, int32_t order, int32_t flag)
    {
        return TavexOpenDevice(deviceType, order, flag);
    }

    DeviceResources* EXPORTED ExportGetDeviceResources(DeviceHandle handle)
    {
        return TavexGetDeviceResources(handle);
    }

    int32_t EXPORTED ExportGetDMAinfo(DeviceHandle handle, uint64_t* busAddress, void** hostAddress,
                                      uint32_t* size)
    {
        return TavexGetDMAinfo(handle, busAddress, hostAddress, size);
    }

    int32_t EXPORTED ExportAllocateDMAmem(DeviceHandle handle, uint32_t size)
    {
        return TavexAllocateDMAmem(handle, size);
    }

    int32_t EXPORTED ExportReleaseDMAmem(DeviceHandle handle)
    {
        return TavexReleaseDMAmem(handle);
    }

    int32_t EXPORTED ExportCloseDevice(DeviceHandle handle)
    {
        return TavexCloseDevice(handle);
    }

    int32_t EXPORTED ExportWaitForIrq(DeviceHandle handle, uint32_t timeoutMs, int32_t flag)
    {
        return TavexWaitForIrq(handle, timeoutMs, flag);
    }
}

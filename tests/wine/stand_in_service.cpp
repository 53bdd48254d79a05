// The simulated card as a KV7Service.dll for the tests under Wine. Its seven functions are
// exported under the names that the .def file gives them, in the calling convention that
// KV7_EXPORT_CONVENTION names, __cdecl or __stdcall: the maker's convention is not known, and
// the program must work with either. The program reaches the card's registers through the
// window's address, where the library traps every access for the card's engine.
#include "kv7sim/sim_window_trap_win32.h"
#include "memtest/card/kv7_service.h"

#include <windows.h>

#define EXPORTED KV7_EXPORT_CONVENTION

extern "C"
{

    BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
    {
        if (reason == DLL_PROCESS_ATTACH)
            return SimInstallWindowTrap();
        if (reason == DLL_PROCESS_DETACH)
            SimRemoveWindowTrap();
        return TRUE;
    }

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

// Accesses to the stand-in library's trapped register window that the trap cannot account for,
// each of which must end the process with SIM_WINDOW_FAULT_EXIT and a trace line; and one plain
// read, which must not. Usage: window_faults MODE, with KV7Service.dll (__cdecl) beside it.
//
//   read           a 32-bit read of H2C0's control register: prints the value, exit status 0
//   wide-read      an 8-byte read of it
//   wide-write     an 8-byte write of it
//   misaligned     a 32-bit read two bytes into it
//   second-thread  a read, then a read from a second thread
#include "memtest/card/kv7_service.h"
#include "memtest/card/xdma_regs.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace
{

const uint32_t REGISTER = H2C_CHANNEL_BASE + CHANNEL_CONTROL;

typedef DeviceHandle (*OpenDeviceFunction)(const char*, int32_t, int32_t);
typedef DeviceResources* (*GetDeviceResourcesFunction)(DeviceHandle);

uintptr_t OpenWindow()
{
    const HMODULE library = LoadLibraryW(L"KV7Service.dll");
    if (library == nullptr)
        return 0;
    const auto open = reinterpret_cast<OpenDeviceFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "TavexOpenDevice")));
    const auto resources = reinterpret_cast<GetDeviceResourcesFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "TavexGetDeviceResources")));
    const DeviceHandle handle = open != nullptr ? open("KV7", 1, 1) : 0;
    const DeviceResources* record =
        handle != 0 && resources != nullptr ? resources(handle) : nullptr;
    return record != nullptr ? record->dmaRegisters : 0;
}

uint32_t ReadWord(uintptr_t address)
{
    return *reinterpret_cast<volatile uint32_t*>(address);
}

// One 8-byte SSE2 access each, as written: a compiler may split an intrinsic's.
uint32_t ReadEightBytes(uintptr_t address)
{
    uint32_t low;
    asm volatile("movq (%1), %%xmm0\n\tmovd %%xmm0, %0"
                 : "=r"(low)
                 : "r"(address)
                 : "xmm0", "memory");
    return low;
}

void WriteEightBytes(uintptr_t address)
{
    const uint32_t words[2] = {0x5, 0x5};
    asm volatile("movq (%0), %%xmm0\n\tmovq %%xmm0, (%1)"
                 :
                 : "r"(words), "r"(address)
                 : "xmm0", "memory");
}

DWORD WINAPI ReadFromThread(void* address)
{
    return ReadWord(reinterpret_cast<uintptr_t>(address));
}

} // namespace

int main(int argc, char** argv)
{
    const uintptr_t window = OpenWindow();
    if (argc < 2 || window == 0)
    {
        printf("no window\n");
        return 1;
    }
    const char* mode = argv[1];
    const uintptr_t address = window + REGISTER;
    if (strcmp(mode, "read") == 0)
        printf("0x%08x\n", static_cast<unsigned>(ReadWord(address)));
    else if (strcmp(mode, "wide-read") == 0)
        printf("0x%08x\n", static_cast<unsigned>(ReadEightBytes(address)));
    else if (strcmp(mode, "wide-write") == 0)
        WriteEightBytes(address);
    else if (strcmp(mode, "misaligned") == 0)
        printf("0x%08x\n", static_cast<unsigned>(ReadWord(address + 2)));
    else if (strcmp(mode, "second-thread") == 0)
    {
        ReadWord(address);
        const HANDLE thread =
            CreateThread(nullptr, 0, ReadFromThread, reinterpret_cast<void*>(address), 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
    }
    else
        return 1;
    return 0;
}

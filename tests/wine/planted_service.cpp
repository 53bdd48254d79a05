// A KV7Service.dll planted where the tool is started from, or on PATH, which the tool must never
// load. Should it be loaded all the same, it leaves the file planted-dll-loaded.txt in the
// current folder. It exports nothing.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        const HANDLE marker = CreateFileA("planted-dll-loaded.txt", GENERIC_WRITE, 0, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (marker != INVALID_HANDLE_VALUE)
            CloseHandle(marker);
    }
    return TRUE;
}

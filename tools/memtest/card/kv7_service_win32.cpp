// KV7Service.dll, bound at run time.
//
// The library is loaded at the first call, from the program's own folder or the system folder
// only, and its seven functions are resolved by name into one table. The maker publishes no
// header, so the calling convention is not known: every call goes through a thunk that takes
// the stack pointer back from its own frame afterwards, which works whether the callee pops its
// arguments (__stdcall) or leaves them to the caller (__cdecl). Nor is it known how the names
// are exported: plain, or decorated as __stdcall names are.
#include "memtest/card/kv7_service.h"
#include "memtest/console_messages.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#if !defined(__i386__)
#error "KV7Service.dll is a 32-bit library: build this file with cmake/mingw-w64-i686.cmake"
#endif

// Calls function with count 32-bit argument words (words[0] lowest on the stack, as C passes
// them) and returns its EAX. ESP is restored from EBP after the call, so it does not matter
// whether the callee popped its arguments. The stack is 16-byte aligned at the call.
extern "C" uint32_t CallWithStackRestored(const void* function, const uint32_t* words,
                                          uint32_t count) asm("kv7CallWithStackRestored");

asm(R"(
    .text
    .p2align 4
kv7CallWithStackRestored:
    pushl %ebp
    movl  %esp, %ebp
    pushl %edi
    movl  12(%ebp), %edx
    movl  16(%ebp), %ecx
    leal  0(,%ecx,4), %eax
    subl  %eax, %esp
    andl  $-16, %esp
1:  testl %ecx, %ecx
    jz    2f
    decl  %ecx
    movl  (%edx,%ecx,4), %edi
    movl  %edi, (%esp,%ecx,4)
    jmp   1b
2:  call  *8(%ebp)
    leal  -4(%ebp), %esp
    popl  %edi
    popl  %ebp
    ret
)");

namespace
{

const wchar_t LIBRARY_FILE[] = L"KV7Service.dll";

// Never the current folder or PATH: a library planted where the tool is started is not run.
const DWORD LIBRARY_SEARCH = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

// The library's functions, with the types the program declares for them. All null while the
// library is not bound.
struct ServiceFunctions
{
    decltype(&TavexOpenDevice) openDevice;
    decltype(&TavexGetDeviceResources) getDeviceResources;
    decltype(&TavexGetDMAinfo) getDMAinfo;
    decltype(&TavexAllocateDMAmem) allocateDMAmem;
    decltype(&TavexReleaseDMAmem) releaseDMAmem;
    decltype(&TavexCloseDevice) closeDevice;
    decltype(&TavexWaitForIrq) waitForIrq;
};

ServiceFunctions boundFunctions = {};
bool loadTried = false;

// Reports the first missing function with the line's start, every further one after a comma.
void ReportMissingFunction(const char* name, int* missingCount)
{
    if (*missingCount == 0)
        printf(MSG_LIBRARY_LACKS_FIRST, name);
    else
        printf(MSG_LIBRARY_LACKS_NEXT, name);
    ++*missingCount;
}

// Every argument of the seven functions is one 32-bit word in this process.
template <typename Result, typename... Arguments>
constexpr uint32_t ArgumentBytes(Result (*)(Arguments...))
{
    return 4 * sizeof...(Arguments);
}

// The decorated forms of a __stdcall name, tried after the plain name: "_Name@N" and "Name@N",
// N being the bytes of its arguments.
const char* const DECORATED_NAMES[] = {"_%s@%u", "%s@%u"};
const size_t DECORATED_NAME_MAX = 64;

FARPROC FindFunction(HMODULE library, const char* name, uint32_t argumentBytes)
{
    FARPROC address = GetProcAddress(library, name);
    for (const char* form : DECORATED_NAMES)
    {
        if (address != nullptr)
            break;
        char decorated[DECORATED_NAME_MAX];
        snprintf(decorated, sizeof decorated, form, name, static_cast<unsigned>(argumentBytes));
        address = GetProcAddress(library, decorated);
    }
    return address;
}

template <typename Function>
void Resolve(HMODULE library, const char* name, Function* slot, int* missingCount)
{
    const FARPROC address = FindFunction(library, name, ArgumentBytes(Function()));
    // Through the generic function pointer type, which converts to any other without warning.
    *slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    if (address == nullptr)
        ReportMissingFunction(name, missingCount);
}

// Fills the table. Returns 1 when all seven are there; otherwise one line names the missing.
int ResolveAll(HMODULE library, ServiceFunctions* functions)
{
    int missingCount = 0;
    Resolve(library, "TavexOpenDevice", &functions->openDevice, &missingCount);
    Resolve(library, "TavexGetDeviceResources", &functions->getDeviceResources, &missingCount);
    Resolve(library, "TavexGetDMAinfo", &functions->getDMAinfo, &missingCount);
    Resolve(library, "TavexAllocateDMAmem", &functions->allocateDMAmem, &missingCount);
    Resolve(library, "TavexReleaseDMAmem", &functions->releaseDMAmem, &missingCount);
    Resolve(library, "TavexCloseDevice", &functions->closeDevice, &missingCount);
    Resolve(library, "TavexWaitForIrq", &functions->waitForIrq, &missingCount);
    if (missingCount != 0)
        printf(MSG_LIBRARY_LACKS_END);
    return missingCount == 0;
}

// The folder this program was started from, with its closing backslash; empty if unknown.
std::wstring ProgramFolder()
{
    std::vector<wchar_t> path(UNICODE_STRING_MAX_CHARS + 1);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    const std::wstring program(path.data(), length < path.size() ? length : 0);
    return program.substr(0, program.rfind(L'\\') + 1);
}

// The system folder with its closing backslash, by the name the library search uses (for a
// 32-bit program on 64-bit Windows, System32 stands for SysWOW64); empty if unknown.
std::wstring SystemFolder()
{
    std::vector<wchar_t> path(MAX_PATH + 1);
    const UINT length = GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
    return length != 0 && length < path.size() ? std::wstring(path.data(), length) + L'\\' : L"";
}

bool HoldsLibraryFile(const std::wstring& folder)
{
    if (folder.empty())
        return false;
    const DWORD attributes = GetFileAttributesW((folder + LIBRARY_FILE).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Which of the two folders searched holds the library's file, as the message says it; null for
// neither. A file that is there and does not load may lack a library it needs, or not be a
// 32-bit library.
const char* FolderHoldingLibrary()
{
    if (HoldsLibraryFile(ProgramFolder()))
        return MSG_LIBRARY_BESIDE_PROGRAM;
    if (HoldsLibraryFile(SystemFolder()))
        return MSG_LIBRARY_IN_SYSTEM_FOLDER;
    return nullptr;
}

HMODULE LoadServiceLibrary()
{
    const HMODULE library = LoadLibraryExW(LIBRARY_FILE, nullptr, LIBRARY_SEARCH);
    if (library != nullptr)
        return library;
    const DWORD error = GetLastError();
    const char* const folder = FolderHoldingLibrary();
    if (folder != nullptr)
        printf(MSG_LIBRARY_FOUND_NOT_LOADED, folder, error);
    else if (error == ERROR_MOD_NOT_FOUND)
        printf(MSG_LIBRARY_NOT_FOUND);
    else
        printf(MSG_LIBRARY_NOT_LOADED, error);
    return nullptr;
}

// Loads the library at the first call. A library that lacks a function is not used at all, so
// the open fails and the run ends as when no card answers.
const ServiceFunctions& BoundFunctions()
{
    if (loadTried)
        return boundFunctions;
    loadTried = true;
    const HMODULE library = LoadServiceLibrary();
    if (library == nullptr)
        return boundFunctions;
    ServiceFunctions resolved = {};
    if (ResolveAll(library, &resolved))
        boundFunctions = resolved;
    else
        FreeLibrary(library);
    return boundFunctions;
}

// Each argument as the 32-bit word it is passed as.
uint32_t Word(const void* pointer)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

uint32_t Word(uint32_t value)
{
    return value;
}

uint32_t Word(int32_t value)
{
    return static_cast<uint32_t>(value);
}

// So is every result, returned in EAX.
template <typename Result> Result FromWord(uint32_t word)
{
    if constexpr (std::is_pointer_v<Result>)
        return reinterpret_cast<Result>(static_cast<uintptr_t>(word));
    else
        return static_cast<Result>(word);
}

// Calls a bound function in either convention; an unbound one gives failure.
template <typename Result, typename... Arguments>
Result CallService(Result (*function)(Arguments...), Result failure, Arguments... arguments)
{
    if (function == nullptr)
        return failure;
    const uint32_t words[] = {Word(arguments)...};
    return FromWord<Result>(CallWithStackRestored(reinterpret_cast<const void*>(function), words,
                                                  sizeof...(Arguments)));
}

const int32_t CALL_FAILED = -1;

} // namespace

extern "C"
{

    DeviceHandle TavexOpenDevice(const char* deviceType, int32_t order, int32_t flag)
    {
        return CallService(BoundFunctions().openDevice, DeviceHandle(0), deviceType, order, flag);
    }

    DeviceResources* TavexGetDeviceResources(DeviceHandle handle)
    {
        return CallService(BoundFunctions().getDeviceResources,
                           static_cast<DeviceResources*>(nullptr), handle);
    }

    int32_t TavexGetDMAinfo(DeviceHandle handle, uint64_t* busAddress, void** hostAddress,
                            uint32_t* size)
    {
        return CallService(BoundFunctions().getDMAinfo, CALL_FAILED, handle, busAddress,
                           hostAddress, size);
    }

    int32_t TavexAllocateDMAmem(DeviceHandle handle, uint32_t size)
    {
        return CallService(BoundFunctions().allocateDMAmem, CALL_FAILED, handle, size);
    }

    int32_t TavexReleaseDMAmem(DeviceHandle handle)
    {
        return CallService(BoundFunctions().releaseDMAmem, CALL_FAILED, handle);
    }

    int32_t TavexCloseDevice(DeviceHandle handle)
    {
        return CallService(BoundFunctions().closeDevice, CALL_FAILED, handle);
    }

    int32_t TavexWaitForIrq(DeviceHandle handle, uint32_t timeoutMs, int32_t flag)
    {
        return CallService(BoundFunctions().waitForIrq, CALL_FAILED, handle, timeoutMs, flag);
    }
}

// Card memory cells in a sparse temporary file, for the 32-bit stand-in KV7Service.dll: a 32-bit
// process has no room for 2 GiB of cells. The file is sparse, so that it takes space only where
// written and reads zeros elsewhere, and is deleted when closed, also when the process ends
// without closing it. Each read or write is one ReadFile or WriteFile at a 64-bit offset.
#include "kv7sim/sim_storage.h"

#include <windows.h>
#include <winioctl.h>

#include <new>

struct SimStorage
{
    HANDLE file;
    uint64_t size;
};

namespace
{

const wchar_t FILE_PREFIX[] = L"kv7";

bool Inside(const SimStorage& storage, uint64_t offset, uint32_t length)
{
    return offset <= storage.size && length <= storage.size - offset;
}

// A new temporary file of its own, opened for reading and writing. INVALID_HANDLE_VALUE on
// failure.
HANDLE CreateTemporaryFile()
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    const DWORD folderLength = GetTempPathW(MAX_PATH + 1, folder);
    if (folderLength == 0 || folderLength > MAX_PATH ||
        GetTempFileNameW(folder, FILE_PREFIX, 0, path) == 0)
        return INVALID_HANDLE_VALUE;
    // GetTempFileName made the file; this opens it again, to be deleted with its last handle.
    const HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        DeleteFileW(path);
    return file;
}

// Sparse where the file system allows it; elsewhere the file reads zeros all the same.
bool SizeSparsely(HANDLE file, uint64_t size)
{
    DWORD returned = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

OVERLAPPED At(uint64_t offset)
{
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

} // namespace

SimStorage* SimStorageOpen(uint64_t size)
{
    const HANDLE file = CreateTemporaryFile();
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    SimStorage* storage =
        SizeSparsely(file, size) ? new (std::nothrow) SimStorage{file, size} : nullptr;
    if (storage == nullptr)
        CloseHandle(file);
    return storage;
}

void SimStorageClose(SimStorage* storage)
{
    if (storage == nullptr)
        return;
    CloseHandle(storage->file);
    delete storage;
}

int SimStorageRead(SimStorage* storage, uint64_t offset, void* to, uint32_t length)
{
    OVERLAPPED position = At(offset);
    DWORD done = 0;
    return Inside(*storage, offset, length) &&
           ReadFile(storage->file, to, length, &done, &position) && done == length;
}

int SimStorageWrite(SimStorage* storage, uint64_t offset, const void* from, uint32_t length)
{
    OVERLAPPED position = At(offset);
    DWORD done = 0;
    return Inside(*storage, offset, length) &&
           WriteFile(storage->file, from, length, &done, &position) && done == length;
}

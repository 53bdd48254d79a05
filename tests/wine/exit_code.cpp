// Runs the command line that follows its own name and then prints that process's exit code as
// Windows reports it, a signed 32-bit number, on a last line of its own: "exit code -12". Exits
// with the same code.
//
// Under Wine the Linux shell sees only the low 8 bits of an exit code (-12 shows as 244); this
// shows the whole value.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace
{

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// The command line behind the program's own name (quoted or not) and the blanks after it.
const wchar_t* SkipProgramName(const wchar_t* commandLine)
{
    bool quoted = false;
    for (; *commandLine != L'\0' && (quoted || !IsBlank(*commandLine)); ++commandLine)
    {
        if (*commandLine == L'"')
            quoted = !quoted;
    }
    while (IsBlank(*commandLine))
        ++commandLine;
    return commandLine;
}

// The child writes to the same standard handles, so its output comes before the code line.
HANDLE InheritableStandardHandle(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

} // namespace

int main()
{
    const wchar_t* childCommand = SkipProgramName(GetCommandLineW());
    // CreateProcessW may write into the command line it is given.
    std::vector<wchar_t> commandLine(childCommand, childCommand + wcslen(childCommand) + 1);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = InheritableStandardHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = InheritableStandardHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = InheritableStandardHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
    {
        printf("cannot start the program (Windows error %lu)\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The program's output need not end with a line end.
    printf("\nexit code %ld\n", static_cast<long>(static_cast<int32_t>(exitCode)));
    return static_cast<int>(exitCode);
}

/*
 * Runs a child process with its output on a pipe, and sets up this process's own console and
 * standard streams, on Win32. StartChild stores the process handle and the pipe's read end in the
 * ChildProcess as integers; ReadChild then drains the pipe until it returns 0. WaitChild comes
 * last, also after EndChild, since it closes both handles and records the exit status. The
 * interrupt flag is separate from this: Interrupted only reports it, and the caller decides what
 * to do.
 */
#include "kv7report/platform.h"

#include <atomic>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

namespace
{

std::atomic<bool> interrupted(false); // set on the console's control thread

BOOL WINAPI OnConsoleControl(DWORD event)
{
    // FALSE hands other events, such as closing the console, to the next handler.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    interrupted.store(true);
    return TRUE; // the reader goes on and reports; the tool gets its own Ctrl+C
}

// One word of a command line as the C runtime's argument splitting reads it back.
std::string QuoteWord(const std::string& word)
{
    // An empty word falls through to be quoted, as it would otherwise vanish from the command
    // line.
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos)
        return word;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : word)
    {
        if (c == '\\')
        {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

std::string WindowsError(DWORD code)
{
    char text[256];
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, sizeof text, nullptr) == 0)
        return "Windows error " + std::to_string(code);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message;
}

} // namespace

void SetBinaryStandardStreams()
{
    // Text mode would turn CR LF into LF and stop at Ctrl+Z on input, and write LF as CR LF.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

void InstallInterruptHandler()
{
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool Interrupted()
{
    return interrupted.load();
}

int StartChild(const std::vector<std::string>& command, ChildProcess* child, std::string* error)
{
    *child = ChildProcess{0, 0, false, false, 0, 0};
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
    {
        *error = WindowsError(GetLastError());
        return 0;
    }
    // The child inherits only the write end of the pipe.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::string line;
    for (const std::string& word : command)
        line += (line.empty() ? "" : " ") + QuoteWord(word);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    const BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // Read before CloseHandle, which may overwrite the last error.
    const DWORD why = GetLastError();
    // While this process held a write end, ReadChild would never see the pipe break.
    CloseHandle(writeEnd);
    if (!started)
    {
        CloseHandle(readEnd);
        *error = WindowsError(why);
        return 0;
    }
    CloseHandle(process.hThread);
    child->process = reinterpret_cast<intptr_t>(process.hProcess);
    child->output = reinterpret_cast<intptr_t>(readEnd);
    return 1;
}

long ReadChild(ChildProcess* child, char* buffer, size_t size)
{
    DWORD got = 0;
    // The cap keeps the count within long, which has 32 bits on Windows.
    const DWORD ask = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (ReadFile(reinterpret_cast<HANDLE>(child->output), buffer, ask, &got, nullptr))
        return static_cast<long>(got);
    // The child's end closes the pipe: the end of its output.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

void EndChild(ChildProcess* child, double)
{
    TerminateProcess(reinterpret_cast<HANDLE>(child->process), 1);
}

void WaitChild(ChildProcess* child)
{
    // Closed before the wait, so that a child blocked on a full pipe fails its write instead of
    // hanging both.
    if (child->output != 0)
        CloseHandle(reinterpret_cast<HANDLE>(child->output));
    child->output = 0;
    // A second call must not touch the closed process handle.
    if (child->ended)
        return;
    const HANDLE process = reinterpret_cast<HANDLE>(child->process);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    child->ended = true;
    child->exited = true;
    child->status = static_cast<int>(code); // the full signed status
}

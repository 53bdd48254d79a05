#include "kv7report/run/platform.h"

#include <atomic>
#include <cctype>
#include <fcntl.h>
#include <io.h>
#include <mutex>
#include <stdio.h>
#include <windows.h>

namespace
{

std::atomic<bool> interrupted(false); // set on the console's control thread
std::atomic<int> stops(0);

bool inputClosed = false; // standard input, when the reader started

const DWORD PIPE_WAIT_MS = 1; // how long a read waits between looks at an empty pipe

// ENABLE_VIRTUAL_TERMINAL_PROCESSING (Windows 10 and later), which older headers lack.
const DWORD VIRTUAL_TERMINAL_PROCESSING = 0x0004;
// The sequence the console is tried with: erase to the line's end, which moves no cursor.
const char SEQUENCE_TRIED[] = "\x1b[K";

// One child started at a time (--cards starts them on several threads): a child started while
// another one's inheritable write end is open would inherit it, and that pipe would not end
// before both children did.
std::mutex starting;

BOOL WINAPI OnConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    interrupted.store(true);
    ++stops;
    return TRUE; // the reader goes on and reports; the tool gets its own Ctrl+C
}

// Whether the console obeys the ANSI sequences written to it. Its virtual-terminal mode says it
// should, but a console may take the mode and still print a sequence as text, which then moves
// its cursor: the sequence that moves none is written, and where the cursor moved, what it left
// is blanked through the console's own calls and the cursor put back.
bool ObeysSequences(HANDLE out)
{
    fflush(stdout);
    CONSOLE_SCREEN_BUFFER_INFO before;
    CONSOLE_SCREEN_BUFFER_INFO after;
    DWORD written = 0;
    if (!GetConsoleScreenBufferInfo(out, &before) ||
        !WriteConsoleA(out, SEQUENCE_TRIED, sizeof SEQUENCE_TRIED - 1, &written, nullptr) ||
        !GetConsoleScreenBufferInfo(out, &after))
        return false;
    if (after.dwCursorPosition.X == before.dwCursorPosition.X &&
        after.dwCursorPosition.Y == before.dwCursorPosition.Y)
        return true;
    DWORD blanked = 0;
    FillConsoleOutputCharacterA(out, ' ', written, before.dwCursorPosition, &blanked);
    SetConsoleCursorPosition(out, before.dwCursorPosition);
    return false;
}

// A job that ends everything in it when its last handle closes: when the reader ends, however
// it ends, nothing it started is left running.
HANDLE CreateKillingJob()
{
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ZeroMemory(&limits, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

bool ProcessEnded(HANDLE process)
{
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// A file's identity: its volume and its index there.
bool FileKey(HANDLE file, uint64_t* volume, uint64_t* index)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return false;
    *volume = info.dwVolumeSerialNumber;
    *index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool PathKey(const std::string& path, uint64_t* volume, uint64_t* index)
{
    const HANDLE file =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool known = FileKey(file, volume, index);
    CloseHandle(file);
    return known;
}

std::string FullPath(const std::string& path)
{
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    std::string text = length == 0 || length >= sizeof full ? path : std::string(full, length);
    for (char& c : text)
        c = c == '/' ? '\\' : static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// One word of a command line as the C runtime's argument splitting reads it back.
std::string QuoteWord(const std::string& word)
{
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
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

bool ReserveStandardStreams()
{
    // A handle the reader was started without is no file descriptor a later open could take.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    inputClosed = input == nullptr || input == INVALID_HANDLE_VALUE;
    return GetStdHandle(STD_OUTPUT_HANDLE) == nullptr ||
           GetStdHandle(STD_OUTPUT_HANDLE) == INVALID_HANDLE_VALUE;
}

bool StandardInputClosed()
{
    return inputClosed;
}

void InstallInterruptHandler()
{
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool Interrupted()
{
    return interrupted.load();
}

bool Terminated()
{
    return false; // Windows has no SIGTERM; the job ends the tool with the reader
}

int StopsCome()
{
    return stops.load();
}

bool IsPipe(FILE* input)
{
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)))) ==
           FILE_TYPE_PIPE;
}

bool StandardOutputIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool EnableTerminalCursorMoves()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode) == 0)
        return false;
    const bool switched = (mode & VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                          SetConsoleMode(out, mode | VIRTUAL_TERMINAL_PROCESSING) != 0;
    return switched && ObeysSequences(out);
}

void TerminalSize(int* columns, int* rows)
{
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    const bool told = GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0;
    *columns = told ? info.srWindow.Right - info.srWindow.Left + 1 : 0;
    *rows = told ? info.srWindow.Bottom - info.srWindow.Top + 1 : 0;
}

int TerminalColumns()
{
    int columns = 0;
    int rows = 0;
    TerminalSize(&columns, &rows);
    return columns;
}

std::string HostName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

double MonotonicSeconds()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool SameFile(const std::string& first, const std::string& second)
{
    uint64_t volumes[2];
    uint64_t indexes[2];
    const bool firstExists = PathKey(first, &volumes[0], &indexes[0]);
    const bool secondExists = PathKey(second, &volumes[1], &indexes[1]);
    if (firstExists && secondExists)
        return volumes[0] == volumes[1] && indexes[0] == indexes[1];
    return !firstExists && !secondExists && FullPath(first) == FullPath(second);
}

bool StandardInputIs(const std::string& path)
{
    uint64_t volumes[2];
    uint64_t indexes[2];
    return FileKey(GetStdHandle(STD_INPUT_HANDLE), &volumes[0], &indexes[0]) &&
           PathKey(path, &volumes[1], &indexes[1]) && volumes[0] == volumes[1] &&
           indexes[0] == indexes[1];
}

std::string ProgramFile(const std::string& program)
{
    // CreateProcess's search for a name without a folder, ".exe" added where it has no extension.
    char found[MAX_PATH * 4];
    const DWORD length =
        SearchPathA(nullptr, program.c_str(), ".exe", sizeof found, found, nullptr);
    return length == 0 || length >= sizeof found ? std::string() : std::string(found, length);
}

int StartChild(const std::vector<std::string>& command, ChildProcess* child, std::string* error)
{
    const std::lock_guard<std::mutex> one(starting);
    *child = ChildProcess{0, 0, 0, false, false, 0, 0, 0, 0};
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, static_cast<DWORD>(CHILD_OUTPUT_SIZE)))
    {
        *error = WindowsError(GetLastError());
        return 0;
    }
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
    // Suspended until it is in the job, so that nothing it starts can escape it.
    const BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                        nullptr, nullptr, &startup, &process);
    const DWORD why = GetLastError();
    CloseHandle(writeEnd);
    if (!started)
    {
        CloseHandle(readEnd);
        *error = WindowsError(why);
        return 0;
    }
    HANDLE job = CreateKillingJob();
    if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess))
    {
        CloseHandle(job); // a system that cannot nest jobs: the process alone is ended
        job = nullptr;
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    child->process = reinterpret_cast<intptr_t>(process.hProcess);
    child->output = reinterpret_cast<intptr_t>(readEnd);
    child->job = reinterpret_cast<intptr_t>(job);
    return 1;
}

namespace
{

// An anonymous pipe has no waiting with a time-out: look, and sleep a little while it is empty.
// stopEarly: Ctrl+C ends the wait, so that it is seen while nothing comes.
long ReadPipe(HANDLE pipe, char* buffer, size_t size, int timeoutMs, bool stopEarly)
{
    const DWORD start = GetTickCount();
    for (;;)
    {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        if (available != 0)
        {
            const DWORD ask = size < available ? static_cast<DWORD>(size) : available;
            DWORD got = 0;
            if (ReadFile(pipe, buffer, ask, &got, nullptr))
                return static_cast<long>(got);
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        }
        if ((stopEarly && Interrupted()) || GetTickCount() - start >= static_cast<DWORD>(timeoutMs))
            return CHILD_READ_WAIT;
        Sleep(PIPE_WAIT_MS);
    }
}

} // namespace

long ReadChild(ChildProcess* child, char* buffer, size_t size, int timeoutMs)
{
    return ReadPipe(reinterpret_cast<HANDLE>(child->output), buffer, size, timeoutMs, true);
}

long ReadPipeWithin(FILE* input, char* buffer, size_t size, int timeoutMs)
{
    return ReadPipe(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input))), buffer, size,
                    timeoutMs, false);
}

bool ChildEnded(ChildProcess* child)
{
    const HANDLE process = reinterpret_cast<HANDLE>(child->process);
    if (child->ended || !ProcessEnded(process))
        return child->ended;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    child->ended = true;
    child->exited = true;
    child->status = static_cast<int>(code); // the full signed status
    return true;
}

void SignalChildGroup(ChildProcess* child, bool)
{
    if (child->job != 0)
        TerminateJobObject(reinterpret_cast<HANDLE>(child->job), 1);
    else if (!ChildEnded(child))
        TerminateProcess(reinterpret_cast<HANDLE>(child->process), 1);
}

bool ChildGroupGone(ChildProcess* child)
{
    if (!ChildEnded(child))
        return false;
    if (child->job == 0)
        return true;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
    if (!QueryInformationJobObject(reinterpret_cast<HANDLE>(child->job),
                                   JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr))
        return true;
    return accounting.ActiveProcesses == 0;
}

void CloseChild(ChildProcess* child)
{
    if (child->output != 0)
        CloseHandle(reinterpret_cast<HANDLE>(child->output));
    child->output = 0;
    if (!child->ended)
        return;
    CloseHandle(reinterpret_cast<HANDLE>(child->process));
    if (child->job != 0)
        CloseHandle(reinterpret_cast<HANDLE>(child->job)); // ends what is left in it
    child->job = 0;
}

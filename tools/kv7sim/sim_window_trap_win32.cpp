// The trapped register window of the stand-in KV7Service.dll (32-bit): the program reads and
// writes the card's registers through the window's address, and every access reaches the card's
// engine through ReadRegister/WriteRegister, the same code and trace as a program that links
// the simulated card.
//
// The window's pages stay inaccessible. A vectored exception handler, ahead of every other,
// takes each access violation inside an open card's window: it opens that page, fills it with a
// marker and stores in it the register's word (for a read, the engine's value; for a write, the
// register's current value, so that an instruction that reads and writes the word comes out
// right), and lets the instruction run with the trap flag set. At the single-step exception that
// follows, a write's word goes to the engine, and the page is closed again. The page is only
// scratch: the engine's state lives in the model.
//
// No instruction is decoded; the marker shows what the scheme cannot account for. Each of these
// ends the process at once with a trace line, a line on standard error and the exit status
// SIM_WINDOW_FAULT_EXIT, never with a wrong value: an access that is not one aligned 32-bit word
// (a misaligned address, a page's marker overwritten, a register that received the marker, an
// instruction that reaches a second page of the window), an access from a second thread, and
// an exception inside the handler. A narrower access to the word's first bytes is taken as the
// word's access.
#include "kv7sim/sim_window_trap_win32.h"

#include "kv7sim/sim_cards.h"
#include "kv7sim/sim_engine.h"
#include "kv7sim/sim_state.h"
#include "kv7sim/sim_trace.h"
#include "memtest/card/register_access.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#if !defined(__i386__)
#error "the trapped register window serves the 32-bit program: build it with mingw-w64-i686.cmake"
#endif

namespace
{

const uint32_t PAGE_BYTES = 0x1000;
const uint32_t PAGE_WORDS = PAGE_BYTES / 4;
const DWORD TRAP_FLAG = 0x100; // EFlags: a single-step exception after the next instruction
// ExceptionInformation[0] of an access violation.
const ULONG_PTR ACCESS_READ = 0;
const ULONG_PTR ACCESS_WRITE = 1;
// The x87/MMX and XMM registers in CONTEXT.ExtendedRegisters, the processor's FXSAVE image.
const size_t FXSAVE_REGISTERS_BEGIN = 32;
const size_t FXSAVE_REGISTERS_END = 288;
const size_t GENERAL_REGISTERS = 7;
const size_t REGISTER_WORDS =
    GENERAL_REGISTERS + (FXSAVE_REGISTERS_END - FXSAVE_REGISTERS_BEGIN) / 4;
const uint32_t MARKER_BASE = 0x5EA40000; // the low half counts the accesses

// The one access that runs, from its access violation to its single step.
struct OpenAccess
{
    uintptr_t window;
    uint32_t offset;
    bool write;
    uint32_t found;                     // the word as the instruction found it
    uint32_t marker;                    // every other word of the page
    uint32_t registers[REGISTER_WORDS]; // the thread's registers before a read
};

PVOID installedHandler = nullptr;
std::atomic<DWORD> windowThread{0};   // the first thread in a window, the only one allowed
std::atomic<DWORD> handlingThread{0}; // the thread inside the handler for a window access
std::atomic<bool> failing{false};      // a fault ends the process: no access is served after it
bool accessOpen = false;
OpenAccess access = {};
uint32_t accessCount = 0;

// Waits for the process's end, which a fault has asked for.
[[noreturn]] void AwaitTheEnd()
{
    for (;;)
        Sleep(INFINITE);
}

[[noreturn]] void Fail(const char* what, uintptr_t address, const CONTEXT& context)
{
    if (failing.exchange(true))
        AwaitTheEnd(); // another thread's fault is already ending the process
    char line[256];
    snprintf(line, sizeof line, "register window: %s, address 0x%08lx, instruction at 0x%08lx",
             what, static_cast<unsigned long>(address), static_cast<unsigned long>(context.Eip));
    SimTraceLine(&SimEnsureConfigured().trace, "! %s", line);
    fprintf(stderr, "kv7sim: %s\n", line);
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), SIM_WINDOW_FAULT_EXIT);
    AwaitTheEnd();
}

// The thread's general, x87/MMX and XMM registers as 32-bit words.
void RegisterWords(const CONTEXT& context, uint32_t* words)
{
    const DWORD general[GENERAL_REGISTERS] = {context.Eax, context.Ebx, context.Ecx, context.Edx,
                                              context.Esi, context.Edi, context.Ebp};
    memcpy(words, general, sizeof general);
    const bool extended =
        (context.ContextFlags & CONTEXT_EXTENDED_REGISTERS) == CONTEXT_EXTENDED_REGISTERS;
    const size_t extendedBytes = FXSAVE_REGISTERS_END - FXSAVE_REGISTERS_BEGIN;
    if (extended)
        memcpy(words + GENERAL_REGISTERS, context.ExtendedRegisters + FXSAVE_REGISTERS_BEGIN,
               extendedBytes);
    else
        memset(words + GENERAL_REGISTERS, 0, extendedBytes);
}

// Whether some register holds the marker now that did not before: the read took more than the
// word, the marker beside it.
bool ReceivedMarker(const CONTEXT& context)
{
    uint32_t now[REGISTER_WORDS];
    RegisterWords(context, now);
    for (size_t i = 0; i < REGISTER_WORDS; ++i)
    {
        if (now[i] == access.marker && access.registers[i] != access.marker)
            return true;
    }
    return false;
}

uint32_t* PageOf(uintptr_t window, uint32_t offset)
{
    return reinterpret_cast<uint32_t*>(window + (offset & ~(PAGE_BYTES - 1)));
}

uint32_t WordIndex(uint32_t offset)
{
    return (offset % PAGE_BYTES) / 4;
}

// The window is reserved, its pages committed at their first access.
bool OpenPage(uint32_t* page)
{
    DWORD previous;
    return VirtualProtect(page, PAGE_BYTES, PAGE_READWRITE, &previous) ||
           VirtualAlloc(page, PAGE_BYTES, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

bool ClosePage(uint32_t* page)
{
    DWORD previous;
    return VirtualProtect(page, PAGE_BYTES, PAGE_NOACCESS, &previous) != 0;
}

bool MarkerIntact(const uint32_t* page, uint32_t wordIndex, uint32_t marker)
{
    for (uint32_t i = 0; i < PAGE_WORDS; ++i)
    {
        if (i != wordIndex && page[i] != marker)
            return false;
    }
    return true;
}

// A register's value without the side effects of a read (0 for no register).
uint32_t CurrentValue(SimCard* card, uint32_t offset)
{
    uint32_t value = 0;
    SimEnginePeek(card->engine, offset, &value);
    return value;
}

LONG OnAccessViolation(const EXCEPTION_RECORD& record, CONTEXT& context, DWORD thread)
{
    if (record.NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const uintptr_t address = record.ExceptionInformation[1];
    // Each window is a reservation of its own, whose size is the allocation granularity.
    const uintptr_t window = address & ~uintptr_t(SIM_REGISTER_WINDOW_SIZE - 1);
    SimCard* card = SimCardByWindow(&SimEnsureConfigured(), window);
    if (card == nullptr)
        return EXCEPTION_CONTINUE_SEARCH;
    handlingThread = thread;
    DWORD first = 0;
    if (!windowThread.compare_exchange_strong(first, thread) && first != thread)
        Fail("an access from a second thread", address, context);
    if (accessOpen)
        Fail("an instruction that reaches a second page of the window", address, context);
    const ULONG_PTR kind = record.ExceptionInformation[0];
    const uint32_t offset = static_cast<uint32_t>(address - window);
    if (kind != ACCESS_READ && kind != ACCESS_WRITE)
        Fail("an instruction fetched from the window", address, context);
    if (offset % 4 != 0)
        Fail("an access that is not one aligned 32-bit word", address, context);
    uint32_t* page = PageOf(window, offset);
    if (!OpenPage(page))
        Fail("a page of the window that cannot be opened", address, context);

    access.window = window;
    access.offset = offset;
    access.write = kind == ACCESS_WRITE;
    access.found = access.write ? CurrentValue(card, offset) : ReadRegister(window, offset);
    access.marker = MARKER_BASE | (++accessCount & 0xFFFF);
    if (access.marker == access.found)
        access.marker ^= 1;
    RegisterWords(context, access.registers);
    for (uint32_t i = 0; i < PAGE_WORDS; ++i)
        page[i] = access.marker;
    page[WordIndex(offset)] = access.found;
    accessOpen = true;
    context.EFlags |= TRAP_FLAG;
    handlingThread = 0;
    return EXCEPTION_CONTINUE_EXECUTION;
}

LONG OnSingleStep(CONTEXT& context, DWORD thread)
{
    if (!accessOpen || thread != windowThread)
        return EXCEPTION_CONTINUE_SEARCH;
    handlingThread = thread;
    const uintptr_t address = access.window + access.offset;
    uint32_t* page = PageOf(access.window, access.offset);
    const uint32_t word = page[WordIndex(access.offset)];
    if (!MarkerIntact(page, WordIndex(access.offset), access.marker))
        Fail("an access that wrote beside the 32-bit word", address, context);
    if (!access.write && ReceivedMarker(context))
        Fail("a read of more than the 32-bit word", address, context);
    // A read whose instruction also wrote the word is a read and a write.
    if (access.write || word != access.found)
        WriteRegister(access.window, access.offset, word);
    if (!ClosePage(page))
        Fail("a page of the window that cannot be closed", address, context);
    accessOpen = false;
    context.EFlags &= ~TRAP_FLAG;
    handlingThread = 0;
    return EXCEPTION_CONTINUE_EXECUTION;
}

LONG CALLBACK TrapWindowAccess(EXCEPTION_POINTERS* exception)
{
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    CONTEXT& context = *exception->ContextRecord;
    const DWORD thread = GetCurrentThreadId();
    // The fault's line stays the trace's last: while the process ends, other threads' accesses
    // are not served.
    if (failing)
        AwaitTheEnd();
    if (handlingThread == thread)
        Fail("an exception inside the trap's handler",
             reinterpret_cast<uintptr_t>(record.ExceptionAddress), context);
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION)
        return OnAccessViolation(record, context, thread);
    if (record.ExceptionCode == EXCEPTION_SINGLE_STEP)
        return OnSingleStep(context, thread);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

int SimInstallWindowTrap()
{
    const ULONG FIRST_HANDLER = 1;
    if (installedHandler == nullptr)
        installedHandler = AddVectoredExceptionHandler(FIRST_HANDLER, TrapWindowAccess);
    return installedHandler != nullptr;
}

void SimRemoveWindowTrap()
{
    if (installedHandler != nullptr)
        RemoveVectoredExceptionHandler(installedHandler);
    installedHandler = nullptr;
}

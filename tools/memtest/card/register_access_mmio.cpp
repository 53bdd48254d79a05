// Register access on the real card: the library maps the engine's registers into this process.
#include "memtest/card/register_access.h"

uint32_t ReadRegister(uintptr_t registerWindow, uint32_t offset)
{
    return *reinterpret_cast<volatile uint32_t*>(registerWindow + offset);
}

void WriteRegister(uintptr_t registerWindow, uint32_t offset, uint32_t value)
{
    *reinterpret_cast<volatile uint32_t*>(registerWindow + offset) = value;
}

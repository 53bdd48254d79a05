// Register access on the simulated card: the window address names the open card, whose engine
// answers the access. Every access is traced, also one that reaches no card.
#include "memtest/card/register_access.h"
#include "sim_internal.h"

uint32_t ReadRegister(uintptr_t registerWindow, uint32_t offset)
{
    SimEnsureConfigured();
    SimCard* card = SimCardByWindow(registerWindow);
    const uint32_t value = card != nullptr ? SimEngineRead(card, offset) : SIM_NO_DEVICE_READ;
    SimTrace("R 0x%04x 0x%08x", offset, value);
    return value;
}

void WriteRegister(uintptr_t registerWindow, uint32_t offset, uint32_t value)
{
    SimEnsureConfigured();
    SimTrace("W 0x%04x 0x%08x", offset, value);
    SimCard* card = SimCardByWindow(registerWindow);
    if (card != nullptr)
        SimEngineWrite(card, offset, value);
}

// The one pair of functions through which the program reaches the card's DMA-engine registers.
// Each call is exactly one 32-bit access, made when called and never merged or left out.
//
// register_access_mmio.cpp implements them as volatile accesses to the mapped window (the real
// card); the simulated card supplies its own pair that hands each access to its engine.
#pragma once

#include <cstdint>

uint32_t ReadRegister(uintptr_t registerWindow, uint32_t offset);
void WriteRegister(uintptr_t registerWindow, uint32_t offset, uint32_t value);

// The simulated card's register window for a program that reaches the registers itself through
// the window's address, as the shipped Kv7Memtest.exe does: the stand-in KV7Service.dll traps
// every access and hands it to the card's engine (sim_window_trap_win32.cpp).
#pragma once

#include <cstdint>

// The exit status of a process that made an access to the window the trap cannot account for.
constexpr uint32_t SIM_WINDOW_FAULT_EXIT = 3;

// Installs the trap, ahead of every other exception handler of the process. Returns 1, or 0.
int SimInstallWindowTrap();
void SimRemoveWindowTrap();

/*
 * Prepares the console before the entry runs, whose result becomes the exit status.
 */
#include "memtest/driver/entry.h"
#include "memtest/driver/console.h"

int main(int argc, char** argv)
{
    SetUpConsole();
    return MemtestEntry(argc, argv);
}

#include "command_line.h"
#include "console.h"

int main(int argc, char** argv)
{
    SetUpConsole();
    return MemtestEntry(argc, argv);
}

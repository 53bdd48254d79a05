#include "memtest/driver/console.h"

#include <cstdio>
#include <io.h>

void SetUpConsole()
{
    // Most messages end without a line end, so a buffered console would hold them back.
    if (_isatty(_fileno(stdout)))
        setvbuf(stdout, nullptr, _IONBF, 0);
}

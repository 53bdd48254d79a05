#include "memtest/driver/console.h"

#include <cstdio>
#include <unistd.h>

void SetUpConsole()
{
    // Most messages end without a line end, so a line-buffered terminal would hold them back.
    if (isatty(fileno(stdout)))
        setvbuf(stdout, nullptr, _IONBF, 0);
}

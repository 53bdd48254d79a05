// The text a clean run of the tool's release 0.4 prints, in its parts, for tests that make logs.
#pragma once

#include "memtest/console_messages.h"

#include <cstdio>
#include <string>

inline std::string CleanBanner()
{
    char banner[200];
    snprintf(banner, sizeof banner, MSG_BANNER, 0u, 4u);
    return banner;
}

// The six patterns' titles, a clean pass of the six.
inline std::string CleanPassTitles()
{
    std::string pass;
    for (const char* title :
         {MSG_TITLE_1, MSG_TITLE_2, MSG_TITLE_3, MSG_TITLE_4, MSG_TITLE_5, MSG_TITLE_6})
        pass += title;
    return pass;
}

inline std::string CleanLoopLine(unsigned number)
{
    char line[80];
    snprintf(line, sizeof line, MSG_LOOP_LINE, number, 0ull);
    return line;
}

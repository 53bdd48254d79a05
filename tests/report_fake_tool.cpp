// A stand-in for the tool in the run-mode tests of kv7report: it prints what a test asks and
// ends as the test asks, in less than a pass's time.
//
//   report_fake_tool print FILE STATUS   prints FILE, then ends with STATUS
//   report_fake_tool loop [-loop]        a healthy pass; with -loop passes without end
//   report_fake_tool stubborn -loop      the same, ignoring SIGTERM
//   report_fake_tool die                 begins a pass, then is killed (SIGKILL)
//   report_fake_tool hold                one pass and its loop line, then waits without end
#include "memtest/console_messages.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{

const char* const TITLES[] = {MSG_TITLE_1, MSG_TITLE_2, MSG_TITLE_3,
                              MSG_TITLE_4, MSG_TITLE_5, MSG_TITLE_6};

void PrintPass()
{
    for (const char* title : TITLES)
    {
        fputs(title, stdout);
        fflush(stdout);
    }
}

bool HasLoop(int argc, char** argv)
{
    for (int i = 2; i < argc; ++i)
    {
        if (strcmp(argv[i], "-loop") == 0)
            return true;
    }
    return false;
}

int Print(const char* path, int status)
{
    FILE* in = fopen(path, "rb");
    if (in == nullptr)
        return 100;
    char block[4096];
    size_t got;
    while ((got = fread(block, 1, sizeof block, in)) > 0)
        fwrite(block, 1, got, stdout);
    fclose(in);
    fflush(stdout);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 100;
    const char* mode = argv[1];
    if (strcmp(mode, "print") == 0 && argc == 4)
        return Print(argv[2], atoi(argv[3]));
    printf(MSG_BANNER, 0u, 4u);
    if (strcmp(mode, "die") == 0)
    {
        fputs(TITLES[0], stdout);
        fputs(TITLES[1], stdout);
        fflush(stdout);
        raise(SIGKILL);
    }
    if (strcmp(mode, "hold") == 0)
    {
        // The loop line is the last thing printed: its line end would come with the next title.
        PrintPass();
        printf(MSG_LOOP_LINE, 1u, 0ull);
        fflush(stdout);
        for (;;)
            pause();
    }
    if (strcmp(mode, "stubborn") == 0)
        signal(SIGTERM, SIG_IGN);
    const bool loop = HasLoop(argc, argv);
    unsigned pass = 0;
    do
    {
        if (pass != 0)
        {
            printf(MSG_LOOP_LINE, pass, 0ull);
            fflush(stdout);
        }
        PrintPass();
        ++pass;
    } while (loop);
    fputs(MSG_RUN_END, stdout); // as the tool ends a run that ended by itself
    return 0;
}

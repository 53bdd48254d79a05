// A stand-in for the tool in the run-mode tests of kv7report: it prints what a test asks and
// ends as the test asks, in less than a pass's time.
//
//   report_fake_tool print FILE STATUS   prints FILE, then ends with STATUS
//   report_fake_tool printwait FILE      prints FILE, then reads standard input to its end and
//                                        ends with 0 (the test says when)
//   report_fake_tool loop [-loop]        a healthy pass; with -loop passes without end
//   report_fake_tool stubborn -loop      the same, ignoring SIGTERM
//   report_fake_tool die                 begins a pass, then is killed (SIGKILL)
//   report_fake_tool hold                one pass and its loop line, then waits without end
//   report_fake_tool holdnext            the same with the next pass's first title
//   report_fake_tool banner              the banner, then waits without end (prints nothing)
//   report_fake_tool closeout            one pass, then closes its output and waits without end
//   report_fake_tool grandchild          starts a process that holds the output and waits
//                                        without end, then one pass and ends with 0
//   report_fake_tool wrapper MODE...     ignores SIGTERM, SIGINT and SIGHUP, runs the stand-in
//                                        with MODE... and waits for it, then waits without end
//   report_fake_tool paced MS -loop      passes without end, each taking MS milliseconds
//   report_fake_tool outputbuffer        prints its output's kind (socket or other) and send
//                                        buffer, then a pass
//
// With FAKE_TOOL_PIDS=FILE in the environment, every process it starts and itself add their
// process ids to FILE, one a line, so that a test can see that none is left.
#include "memtest/console_messages.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

void RecordPid()
{
    const char* path = getenv("FAKE_TOOL_PIDS");
    if (path == nullptr)
        return;
    FILE* out = fopen(path, "a");
    if (out == nullptr)
        return;
    fprintf(out, "%d\n", static_cast<int>(getpid()));
    fclose(out);
}

[[noreturn]] void WaitWithoutEnd()
{
    for (;;)
        pause();
}

int Wrapper(char** argv)
{
    signal(SIGTERM, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    const pid_t pid = fork();
    if (pid == 0)
    {
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        argv[1] = argv[0]; // the stand-in again, with the words after "wrapper"
        execv(argv[0], argv + 1);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        ;
    WaitWithoutEnd();
}

} // namespace

int main(int argc, char** argv)
{
    // Run mode adds the tool's -bustest: the stand-in prints what it prints all the same.
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp(argv[i], "-bustest") != 0)
            argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    argc = kept;
    if (argc < 2)
        return 100;
    RecordPid();
    const char* mode = argv[1];
    if (strcmp(mode, "wrapper") == 0 && argc > 2)
        return Wrapper(argv);
    if (strcmp(mode, "print") == 0 && argc == 4)
        return Print(argv[2], atoi(argv[3]));
    if (strcmp(mode, "printwait") == 0 && argc == 3)
    {
        const int status = Print(argv[2], 0);
        while (getchar() != EOF)
            continue;
        return status;
    }
    printf(MSG_BANNER, 0u, 4u);
    if (strcmp(mode, "banner") == 0)
    {
        fflush(stdout);
        WaitWithoutEnd();
    }
    if (strcmp(mode, "die") == 0)
    {
        fputs(TITLES[0], stdout);
        fputs(TITLES[1], stdout);
        fflush(stdout);
        raise(SIGKILL);
    }
    if (strcmp(mode, "hold") == 0 || strcmp(mode, "holdnext") == 0)
    {
        // The loop line is the last thing printed: its line end would come with the next title.
        PrintPass();
        printf(MSG_LOOP_LINE, 1u, 0ull);
        if (strcmp(mode, "holdnext") == 0)
            fputs(TITLES[0], stdout);
        fflush(stdout);
        for (;;)
            pause();
    }
    if (strcmp(mode, "closeout") == 0)
    {
        PrintPass();
        fclose(stdout);
        WaitWithoutEnd();
    }
    if (strcmp(mode, "grandchild") == 0 && fork() == 0)
    {
        RecordPid();
        WaitWithoutEnd();
    }
    if (strcmp(mode, "outputbuffer") == 0)
    {
        int size = -1;
        socklen_t length = sizeof size;
        const bool socket = getsockopt(1, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0;
        printf("output %s, send buffer %d\n", socket ? "socket" : "other", size);
    }
    if (strcmp(mode, "stubborn") == 0)
        signal(SIGTERM, SIG_IGN);
    const bool loop = HasLoop(argc, argv);
    const long paceMs = strcmp(mode, "paced") == 0 && argc > 2 ? atol(argv[2]) : 0;
    unsigned pass = 0;
    do
    {
        if (paceMs != 0)
            usleep(static_cast<useconds_t>(paceMs * 1000));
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

/*
 * Hands the command line to ProbeEntry and returns its exit status.
 */
#include "kv7probe/probe_entry.h"

int main(int argc, char** argv)
{
    return ProbeEntry(argc, argv);
}

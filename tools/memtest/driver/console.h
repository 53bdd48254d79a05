// Console set-up, chosen per platform: messages on a terminal show at once; redirected output
// is buffered, and the program flushes it wherever a log cut short must keep what came before
// (FlushConsole in console_output.h: after each pattern's title, after each chunk that printed,
// after each loop line, before the pause's wait and at the end of the run).
#pragma once

// Call once, before anything is printed.
void SetUpConsole();

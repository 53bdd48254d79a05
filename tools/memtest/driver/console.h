// Console set-up, chosen per platform: messages on a terminal show at once; redirected output
// is buffered and flushed at the normal end and after each loop line.
#pragma once

// Call once, before anything is printed.
void SetUpConsole();

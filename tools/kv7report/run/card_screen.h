// The live view of --cards on a terminal: a block of status lines at the bottom of the screen,
// one per card in the order given, each rewritten in place, and every card's other lines (its
// banner, device phase and first mismatch lines, the card named in front) printed above the
// block. The cards' threads write to standard output only through it, under its one lock, so
// that no card's line breaks into another's. The cursor moves by ANSI sequences, which the
// platform prepares (EnableTerminalCursorMoves).
#pragma once

#include "kv7report/write/report_output.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct CardScreen
{
    std::mutex lock;
    std::vector<uint32_t> cards;       // in the order of their status lines
    std::vector<std::string> statuses; // each card's, "" until it has one (no line shown)
    size_t columns = 0;                // a status line is cut to fewer, lest it wrap (read anew)
    size_t drawn = 0;                  // status lines on the screen; the cursor ends the last
};

// The widest line that does not wrap on the terminal as it is now (std::string::npos where its
// width cannot be told): what a status line may take.
size_t UnwrappedWidth();

// Whether the cards' status lines can be shown as a block: standard output is a terminal that
// moves its cursor as told, and the block fits on its screen.
bool CardScreenPossible(size_t cards);

void StartCardScreen(CardScreen* screen, const std::vector<uint32_t>& cards);
// A line above the block (the card's name in front already).
void ShowCardLine(CardScreen* screen, const std::string& line, ReportContext* context);
// The card's status line, rewritten.
void ShowCardStatus(CardScreen* screen, uint32_t card, const std::string& status,
                    ReportContext* context);
// After the last card: the block stays, what follows begins below it.
void FinishCardScreen(CardScreen* screen, ReportContext* context);

// --cards: one tool per card, each given -deviceorder K, all running at once on threads of their
// own; each card's output is kept apart (its own log, JSON and analysis, named with the card's
// number), and one table ends the report. A card that cannot be opened is NOT TESTED and stops
// no other; kv7report's status is the worst verdict of all.
#pragma once

#include "kv7report/run/run_mode.h"

#include <cstdint>
#include <string>
#include <vector>

// A file name with the card's number added before its extension: card.log, 2 -> card-2.log.
std::string CardFileName(const std::string& path, uint32_t card);

// What RunCards writes besides the summaries on standard output.
struct CardReports
{
    std::string jsonPath;  // each card's JSON, named with its number, and the summary JSON
    std::string junitPath; // one JUnit file, a test suite per card
    std::string htmlPath;  // one page, every card on it
    bool colour = false;   // the summaries' verdicts in colour
};

// Runs the tool once per card, prints each card's summary and the table, and writes the files
// asked for. Returns kv7report's exit status.
int RunCards(const RunOptions& options, const std::vector<uint32_t>& cards,
             const CardReports& reports);

// The live view's status line and its estimates, from the run's progress alone (no clock, no
// screen): the times come in as numbers, so that a test sets them. The line holds the pass
// ("pass 3 of 20" where a count was asked) and how far into it, the pattern with its number and
// name, the mismatches, transfer failures and findings so far, the time since the start and the
// time left, and the last whole pass's time; cut to the width given, the least needed parts go
// first, by a table of steps: the last pass's time, a count of no transfer failures, the share
// of the pass, the pattern's name (shortened, then left out), "pass 3 of 20" for "pass 3/20",
// then the findings, the pattern, the time left, ... (STEPS in live_status.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int LIVE_PATTERN_SLOTS = 8; // the patterns of a pass whose times are kept

struct LiveProgress
{
    std::string prefix;       // "card K: " with --cards
    uint32_t pass = 0;        // the pass under way, from 1 (0: none yet)
    uint32_t passesAsked = 0; // --passes, 0: none
    double secondsAsked = 0;  // --duration, 0: none
    int pattern = -1;         // index of the pattern under way, -1: none yet
    int patternsPerPass = 6;
    uint64_t mismatches = 0;
    uint64_t failures = 0; // transfer failures
    uint64_t findings = 0;
    double elapsed = 0;        // seconds since the start
    double passStarted = 0;    // when the pass under way began, seconds since the start
    double patternStarted = 0; // when the pattern under way began
    uint32_t passesEnded = 0;
    // The last whole pass's pattern times (by index, -1 where not timed) and its length (-1:
    // no pass ended yet).
    double lastPatterns[LIVE_PATTERN_SLOTS] = {-1, -1, -1, -1, -1, -1, -1, -1};
    double lastPassSeconds = -1;
};

// How much of the pass under way is done, 0 to 1, from the last pass's pattern times: the
// patterns before the current one whole, the current one by its time so far (at most its last
// time). -1 while no pass has ended.
double PassShareDone(const LiveProgress& p);

// Seconds until the run ends as asked: --passes from the mean of the passes so far and what is
// left of the one under way; --duration at the first pass end after its time (its time alone
// while no pass has ended); the sooner of the two. -1 where it cannot be told (nothing asked,
// or --passes before its first pass ended).
double SecondsLeft(const LiveProgress& p);

// Whether the passes asked have all ended (no time is left to show).
bool AllPassesDone(const LiveProgress& p);

// "00:01:02" (hours grow past two digits).
std::string ClockText(double seconds);
// An estimate of the time left, to the minute: "< 1 min left", "25 min left", "3 h 05 min left".
std::string LeftText(double seconds);

// The status line, at most `width` characters (std::string::npos: no limit).
std::string LiveStatusLine(const LiveProgress& p, size_t width);

// "pass 3 of 20"; "pass 3" where no count is known (0).
std::string NumberedText(const char* word, uint32_t number, uint32_t count);

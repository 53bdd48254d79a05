// The live view's status line and estimates (run/live_status.h), on progress the test sets,
// times included: how far into the pass, the time left for --passes and --duration, and the
// line cut to the terminal's width, the least needed parts first.
#include "kv7report/run/live_status.h"
#include "kv7report/write/report_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Pass 3 under way, two passes of 100 s behind it; its pattern 3 of 6 began at 220 s, now 225 s.
LiveProgress ThirdPass()
{
    LiveProgress p;
    p.pass = 3;
    p.pattern = 2;
    p.patternsPerPass = 6;
    p.passesEnded = 2;
    p.passStarted = 200;
    p.patternStarted = 220;
    p.elapsed = 225;
    const double times[] = {10, 10, 20, 20, 20, 20};
    for (int i = 0; i < 6; ++i)
        p.lastPatterns[i] = times[i];
    p.lastPassSeconds = 100;
    return p;
}

TEST(LiveStatus, TimeLeftFromThePassesSoFarAndTheLastPassesPatterns)
{
    struct Case
    {
        const char* name;
        uint32_t passes;
        double seconds;
        double elapsed; // of the third pass's pattern 3, from 220 s
        double share;
        double left;
    };
    // 25 of the pass's 100 s done; a pattern past its last time counts as that time.
    const Case cases[] = {
        {"nothing asked", 0, 0, 225, 0.25, -1},
        {"--passes 5: the rest of this pass and two more", 5, 0, 225, 0.25, 75 + 200},
        {"--passes 3: the rest of this pass", 3, 0, 225, 0.25, 75},
        {"--duration 600: passes end at 300, 400, 500, 600", 0, 600, 225, 0.25, 375},
        {"--duration 290: the pass that ends at 300", 0, 290, 225, 0.25, 75},
        {"both: the sooner", 5, 600, 225, 0.25, 275},
        {"a pattern slower than last time", 3, 0, 300, 0.40, 60},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LiveProgress p = ThirdPass();
        p.passesAsked = c.passes;
        p.secondsAsked = c.seconds;
        p.elapsed = c.elapsed;
        EXPECT_DOUBLE_EQ(PassShareDone(p), c.share);
        EXPECT_DOUBLE_EQ(SecondsLeft(p), c.left);
    }
    // Before the first pass ends: --duration by its time alone, --passes not yet.
    LiveProgress first;
    first.pass = 1;
    first.elapsed = 100;
    first.secondsAsked = 600;
    EXPECT_EQ(PassShareDone(first), -1);
    EXPECT_DOUBLE_EQ(SecondsLeft(first), 500);
    first.secondsAsked = 0;
    first.passesAsked = 3;
    EXPECT_EQ(SecondsLeft(first), -1);
}

TEST(LiveStatus, TheLineFitsItsWidthGivingUpTheLeastNeededFirst)
{
    LiveProgress p = ThirdPass();
    p.passesAsked = 20;
    p.pattern = 4; // 0x55555555 0x55555555 0xAAAAAAAA 0xAAAAAAAA
    p.patternStarted = 240;
    p.elapsed = 245;
    p.mismatches = 1;
    p.findings = 1;
    EXPECT_EQ(
        LiveStatusLine(p, std::string::npos),
        "pass 3 of 20 (65%); pattern 5 of 6, 0x55555555 0x55555555 0xAAAAAAAA 0xAAAAAAAA; "
        "1 mismatch, 0 transfer failures, 1 finding; 00:04:05, 29 min left; last pass 100.0 s");
    struct Case
    {
        size_t width;
        std::string line;
    };
    const Case cases[] = {
        {125, "pass 3 of 20 (65%); pattern 5 of 6, 0x55555555 0x55555555 0xAAAAAAAA 0xAAAAAAAA; "
              "1 mismatch, 1 finding; 00:04:05, 29 min left"},
        {124, "pass 3 of 20; pattern 5 of 6, 0x55555555 0x55555555 0xAAAAAAAA 0xAAAAAAAA; "
              "1 mismatch, 1 finding; 00:04:05, 29 min left"},
        // The name shortened at a word's end, then left out where too little of it would stay.
        {110, "pass 3 of 20; pattern 5 of 6, 0x55555555 0x55555555...; 1 mismatch, 1 finding; "
              "00:04:05, 29 min left"},
        {79, "pass 3 of 20; pattern 5 of 6; 1 mismatch, 1 finding; 00:04:05, 29 min left"},
        {59, "pass 3/20; pattern 5/6; 1 mismatch; 00:04:05, 29 min left"},
        {40, "pass 3/20; 1 mismatch; 00:04:05"},
        {12, "1 mismatch"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.width);
        const std::string line = LiveStatusLine(p, c.width);
        EXPECT_LE(line.size(), c.width);
        EXPECT_EQ(line, c.line);
    }
    // Once the passes asked have all ended: neither the share of the last nor a time left.
    LiveProgress done = p;
    done.passesAsked = 3;
    done.passesEnded = 3;
    EXPECT_EQ(LiveStatusLine(done, 79),
              "pass 3 of 3; pattern 5 of 6, 0x55555555...; 1 mismatch, 1 finding; 00:04:05");
    // Failures stay while there are any, longer than the pattern and the time left; the card's name
    // stays always.
    p.failures = 2;
    p.prefix = "card 2: ";
    EXPECT_EQ(LiveStatusLine(p, 60),
              "card 2: pass 3/20; 1 mismatch, 2 transfer failures; 00:04:05");
}

TEST(LiveStatus, CountsAndTimesInWords)
{
    EXPECT_EQ(Count(1, "mismatch", "mismatches"), "1 mismatch");
    EXPECT_EQ(Count(0, "mismatch", "mismatches"), "0 mismatches");
    EXPECT_EQ(Count(2, "mismatch", "mismatches"), "2 mismatches");
    EXPECT_EQ(ClockText(3 * 3600 + 2 * 60 + 1.9), "03:02:01");
    EXPECT_EQ(ClockText(-1), "00:00:00");
    EXPECT_EQ(LeftText(59), "< 1 min left");
    EXPECT_EQ(LeftText(61), "2 min left");
    EXPECT_EQ(LeftText(3 * 3600 + 5 * 60), "3 h 05 min left");
}

} // namespace

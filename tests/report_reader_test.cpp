// The report reader on hand-made logs and on the tool's own messages: recognition, the run's
// outcome, passes and loop lines, cuts at any byte, CR LF, blocks, and the verdict.
#include "report_test_support.h"

#include "kv7report/judge/fault_classes.h"
#include "kv7report/read/message_table.h"
#include "memtest/console_messages.h"
#include "memtest/memory_test/scramble.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace
{

// ---- the messages ----

TEST(MessageTable, HoldsEveryMessageOfTheToolsHeader)
{
    const std::string source = FileText(KV7_CONSOLE_MESSAGES_HEADER);
    std::set<std::string> declared;
    const std::string declaration = "constexpr char MSG_";
    for (size_t at = source.find(declaration); at != std::string::npos;
         at = source.find(declaration, at + 1))
    {
        const size_t name = at + declaration.size() - 4;
        declared.insert(source.substr(name, source.find('[', name) - name));
    }
    ASSERT_FALSE(declared.empty());
    std::set<std::string> known;
    for (int m = 0; m < TOOL_MESSAGE_COUNT; ++m)
        known.insert(TOOL_MESSAGES[m].name);
    EXPECT_EQ(known, declared) << "a message of the tool that the reader does not know, or one "
                                  "it knows that the tool no longer prints";
}

// A format printed with sample values, as printf would print it (its %s as `argument`).
std::string Render(const char* format, const std::string& argument = "TavexWaitForIrq")
{
    std::string text;
    for (const char* p = format; *p != '\0'; ++p)
    {
        if (*p != '%')
        {
            text += *p;
            continue;
        }
        std::string conversion;
        while (*++p == 'l' || *p == 'h')
            conversion += *p;
        conversion += *p;
        if (conversion == "%")
            text += '%';
        else if (conversion == "X")
            text += "8000123C";
        else if (conversion == "llX")
            text += "5555555D55555555";
        else if (conversion == "d")
            text += "-1";
        else if (conversion == "s")
            text += argument;
        else
            text += "87";
    }
    return text;
}

TEST(MessageTable, EveryMessageIsRecognised)
{
    for (int m = 0; m < TOOL_MESSAGE_COUNT; ++m)
    {
        if (TOOL_MESSAGES[m].kind == MESSAGE_ARGUMENT)
            continue;
        // After a title, so that a pattern's messages are in place.
        const std::string text = "\nPattern 1 - 0xAA55AA55." + Render(TOOL_MESSAGES[m].format);
        const ReadResult r = ReadLog(text);
        EXPECT_EQ(r.analysis->input.unrecognised, r.analysis->input.outOfPlace)
            << TOOL_MESSAGES[m].name << ": " << text;
        EXPECT_FALSE(r.analysis->input.cutInMessage) << TOOL_MESSAGES[m].name;
    }
}

TEST(MessageTable, AMessagesTextArgumentIsReadWithin)
{
    // The folder names go into the %s of the library message, before more of its text.
    for (const char* folder : {MSG_LIBRARY_BESIDE_PROGRAM, MSG_LIBRARY_IN_SYSTEM_FOLDER})
    {
        char banner[200];
        char line[200];
        char open[100];
        snprintf(banner, sizeof banner, MSG_BANNER, 0u, 4u);
        snprintf(line, sizeof line, MSG_LIBRARY_FOUND_NOT_LOADED, folder, 193ul);
        snprintf(open, sizeof open, MSG_CANNOT_OPEN, -1);
        const ReadResult r = ReadLog(std::string(banner) + line + open);
        EXPECT_EQ(r.analysis->input.unrecognised, 0u) << line;
        EXPECT_EQ(r.analysis->reason, REASON_LIBRARY) << line;
        EXPECT_EQ(r.diagnosis.verdict, VERDICT_NOT_TESTED);
    }
}

TEST(MessageTable, NumbersMustBeAsPrintfPrintsThem)
{
    const char* const NOT_THE_TOOLS[] = {
        "\nError: Error at address 080001234h, value AA55AA5Dh!=0xAA55AA55.", // leading zero
        "\nError: Error at address 80001234h, value aa55aa5dh!=0xAA55AA55.",  // lower case
        "\nError: Error at address 180001234h, value AA55AA5Dh!=0xAA55AA55.", // 9 digits
        "\nLoop #01, error count 1",
        "\nLoop #1, error count 18446744073709551616", // past 64 bits
    };
    for (const char* line : NOT_THE_TOOLS)
    {
        const ReadResult r = ReadLog("\nPattern 1 - 0xAA55AA55." + std::string(line) + "\n");
        EXPECT_EQ(r.analysis->input.unrecognised, 1u) << line;
        EXPECT_EQ(r.analysis->mismatches, 0u) << line;
    }
}

// ---- hand-made logs ----

struct LogCase
{
    const char* file;
    Verdict verdict;
    uint32_t passes;
    uint64_t mismatches;
    uint64_t writeFailures;
    uint64_t readFailures;
    NotTestedReason reason;
};

const LogCase LOG_CASES[] = {
    {"healthy.log", VERDICT_PASS, 1, 0, 0, 0, REASON_NONE},
    {"stuck_cells.log", VERDICT_FAIL, 1, 6, 0, 0, REASON_NONE},
    {"help.log", VERDICT_NOT_TESTED, 0, 0, 0, 0, REASON_HELP},
    {"missing_argument.log", VERDICT_NOT_TESTED, 0, 0, 0, 0, REASON_ARGUMENT_ERROR},
    {"no_card.log", VERDICT_NOT_TESTED, 0, 0, 0, 0, REASON_CANNOT_OPEN},
    {"two_cards.log", VERDICT_NOT_TESTED, 0, 0, 0, 0, REASON_SECOND_CARD},
    {"no_resources.log", VERDICT_NOT_TESTED, 0, 0, 0, 0, REASON_NO_RESOURCES},
    {"no_dma_buffer.log", VERDICT_NOT_TESTED, 0, 0, 0, 0, REASON_NO_DMA_BUFFER},
    {"stalled_read.log", VERDICT_FAIL, 1, 0, 0, 6, REASON_NONE},
    {"write_failures.log", VERDICT_FAIL, 1, 3, 3, 1, REASON_NONE},
    {"loop.log", VERDICT_FAIL, 2, 3, 0, 0, REASON_NONE},
    {"loop_lines_lost.log", VERDICT_FAIL, 2, 0, 0, 0, REASON_NONE},
    {"foreign_lines.log", VERDICT_INCOMPLETE, 1, 0, 0, 0, REASON_NONE},
    {"cells_read_as_zero.log", VERDICT_FAIL, 1, 6, 0, 0, REASON_NONE},
};

TEST(HandMadeLogs, VerdictPassesAndCounts)
{
    for (const LogCase& c : LOG_CASES)
    {
        for (bool crlf : {false, true})
        {
            const std::string text = crlf ? WithCrLf(LogFile(c.file)) : LogFile(c.file);
            ASSERT_FALSE(text.empty()) << c.file;
            const ReadResult r = ReadLog(text);
            const Analysis& a = *r.analysis;
            const std::string name = std::string(c.file) + (crlf ? " (CR LF)" : "");
            EXPECT_EQ(r.diagnosis.verdict, c.verdict) << name;
            EXPECT_EQ(PassesCompleted(a), c.passes) << name;
            EXPECT_EQ(a.mismatches, c.mismatches) << name;
            EXPECT_EQ(a.writeFailures, c.writeFailures) << name;
            EXPECT_EQ(a.readFailures, c.readFailures) << name;
            EXPECT_EQ(a.testStarted ? REASON_NONE : a.reason, c.reason) << name;
            EXPECT_EQ(a.input.unrecognised, std::string(c.file) == "foreign_lines.log" ? 2u : 0u)
                << name;
            EXPECT_FALSE(a.input.cutInMessage) << name;
        }
    }
}

TEST(HandMadeLogs, TheSummaryEndsWithTheVerdictAndTheRunsMessages)
{
    const ReadResult r = ReadLog(LogFile("no_card.log"));
    const std::string summary = Summary(r);
    EXPECT_NE(summary.find("Run: not tested: the card could not be opened\n"
                           "  | KV7 device No:-1 cannot be opened\n"
                           "  | Please note that you MUST CLOSE ALL KV7 CAMERA connections"),
              std::string::npos)
        << summary;
    EXPECT_TRUE(r.analysis->pausePrompt);
    // The decision in plain words first and last.
    const std::string verdict = "NOT TESTED: the card could not be opened\n";
    EXPECT_EQ(summary.substr(0, verdict.size()), verdict) << summary;
    EXPECT_EQ(summary.substr(summary.size() - verdict.size() - 10), "\nVerdict: " + verdict);
}

TEST(HandMadeLogs, CellsOfTheReadmesExample)
{
    const ReadResult r = ReadLog(LogFile("stuck_cells.log"));
    ASSERT_EQ(CountFindings(r.diagnosis, FINDING_CELL), 2u) << Summary(r);
    const Finding* first = FirstFinding(r.diagnosis, FINDING_CELL);
    EXPECT_EQ(first->address, 0x80001234u);
    EXPECT_EQ(first->bit, 3);
    EXPECT_EQ(first->value, 1);
    EXPECT_EQ(first->patterns, 0x19); // patterns 1, 4, 5
    EXPECT_EQ(first->count, 3u);
    const Finding& second = first[1];
    EXPECT_EQ(second.address, 0x9ABCDEF1u);
    EXPECT_EQ(second.bit, 6);
    EXPECT_EQ(second.value, 0);
    EXPECT_EQ(second.patterns, 0x1C); // patterns 3, 4, 5
    EXPECT_EQ(r.diagnosis.findings.size(), 2u) << Summary(r);
}

// Pattern 2 reads 0 at both cells (what the card held before anything was written): the first
// such line must not be lost when the next one starts apart from it.
TEST(HandMadeLogs, CellsThatReadZeroInANumberedPatternKeepEveryLine)
{
    const ReadResult r = ReadLog(LogFile("cells_read_as_zero.log"));
    ASSERT_EQ(r.diagnosis.findings.size(), 2u) << Summary(r);
    for (const Finding& cell : r.diagnosis.findings)
    {
        EXPECT_EQ(cell.kind, FINDING_CELL);
        EXPECT_EQ(cell.patterns, 0x13) << Summary(r); // patterns 1, 2, 5
        EXPECT_EQ(cell.count, 3u);
        EXPECT_EQ(cell.lines, 3u);
    }
}

TEST(HandMadeLogs, WriteFailuresRunOnAfterTheTitleAndExplainTheOldData)
{
    const ReadResult r = ReadLog(LogFile("write_failures.log"));
    const Diagnosis& d = r.diagnosis;
    ASSERT_EQ(CountFindings(d, FINDING_TRANSFER_FAILURE), 4u) << Summary(r);
    const Finding* f = FirstFinding(d, FINDING_TRANSFER_FAILURE);
    // Pattern 1's write of the first chunk failed; its two mismatches are the old data.
    EXPECT_TRUE(f[0].write);
    EXPECT_EQ(f[0].pattern, 0);
    EXPECT_EQ(f[0].address, 0x80000000u);
    EXPECT_EQ(f[0].length, 0x7FFFE0u);
    EXPECT_EQ(f[0].staleMismatches, 2u);
    // Pattern 2's two, run on after its title; the read failure gives no length.
    EXPECT_EQ(f[1].pattern, 1);
    EXPECT_EQ(f[1].staleMismatches, 1u);
    EXPECT_EQ(f[2].address, 0x807FFFE0u);
    EXPECT_FALSE(f[3].write);
    EXPECT_EQ(f[3].address, 0xFFFFE000u);
    EXPECT_EQ(f[3].length, 0u);
    // Nothing is left for the other findings.
    EXPECT_EQ(d.findings.size(), 4u) << Summary(r);
}

TEST(HandMadeLogs, LoopLinesAreCheckedAgainstTheMismatchesBeforeThem)
{
    const ReadResult kept = ReadLog(LogFile("loop.log"));
    EXPECT_EQ(kept.analysis->loopLines, 2u);
    EXPECT_EQ(kept.analysis->loopDifferences, 0u);
    EXPECT_NE(Summary(kept).find("each error count equals the mismatches counted before it"),
              std::string::npos);

    // Lost mismatch lines still fail the card: the tool counted them.
    const ReadResult lost = ReadLog(LogFile("loop_lines_lost.log"));
    EXPECT_EQ(lost.analysis->loopDifferences, 2u);
    EXPECT_NE(Summary(lost).find("Loop #1 says 1, 0 counted before it: 1 mismatch lines lost"),
              std::string::npos)
        << Summary(lost);
    EXPECT_EQ(lost.diagnosis.verdict, VERDICT_FAIL);
}

TEST(HandMadeLogs, ForeignLinesAreCountedShownAndNeverFatal)
{
    const ReadResult r = ReadLog(LogFile("foreign_lines.log"));
    ASSERT_EQ(r.analysis->input.samples.size(), 2u);
    EXPECT_EQ(r.analysis->input.samples[0], "something else");
    const std::string summary = Summary(r);
    EXPECT_NE(summary.find("Unrecognised lines: 2\n  | something else\n  | ?[31mcolour?[0m"),
              std::string::npos)
        << summary;
}

// Lines of two lengths in turn, of one message, each repeating the line before it but one: the
// fast path for a repeat must not take one for the other. Bit 31 reads 0 in every unit, bit 29
// in every other one.
TEST(Mismatches, RepeatsOfTwoFormsInTurnKeepTheirOwnBits)
{
    std::string text = LogFile("healthy.log");
    const size_t title2 = text.find("\nPattern 2");
    std::string lines;
    char line[120];
    const uint32_t units = 2000;
    for (uint32_t i = 0; i < units; ++i)
    {
        snprintf(line, sizeof line, "\nError: Error at address %Xh, value %Xh!=0xAA55AA55.",
                 0x80000000u + 8 * i, i % 2 == 0 ? 0x2A55AA55u : 0x0A55AA55u);
        lines += line;
    }
    const ReadResult r = ReadLog(text.substr(0, title2) + lines + text.substr(title2));
    EXPECT_EQ(r.analysis->mismatches, units);
    EXPECT_EQ(r.analysis->bits[31][0].observed[0], units);
    EXPECT_EQ(r.analysis->bits[29][0].observed[0], units / 2);
}

// Pattern 2's word number 2^28 apart, at the same place in the word: below 1 GiB the read
// reached the upper half of the window, above it only the bit differs. The repeat of one is not
// the other's kind.
TEST(Mismatches, WordNumbersOfOneDifferenceKeepTheirOwnKinds)
{
    std::string text = LogFile("healthy.log");
    const size_t title3 = text.find("\nPattern 3");
    std::string lines;
    char line[120];
    const uint32_t units = 100;
    for (uint32_t offset : {0x3FFFF000u, 0x40000000u})
    {
        for (uint32_t i = 0; i < units; ++i)
        {
            const uint32_t expected = (offset >> 2) + 2 * i + 4;
            snprintf(line, sizeof line, MSG_MISMATCH_NUMBER, 0x80000000u + 4 * expected,
                     expected ^ 0x10000000u, expected);
            lines += line;
        }
    }
    const ReadResult r = ReadLog(text.substr(0, title3) + lines + text.substr(title3));
    EXPECT_EQ(r.analysis->mismatches, 2 * units);
    std::map<int, uint64_t> kinds;
    for (const Signature& s : r.analysis->signatures)
        kinds[s.signatureClass] += s.count;
    EXPECT_EQ(kinds,
              (std::map<int, uint64_t>{{SIGNATURE_PLAIN, units}, {SIGNATURE_TOP_SET, units}}));
}

// ---- blank and stale chunks ----

// Patterns 1 to 4 clean, then pattern 5's mismatches from `lines`.
std::string Pattern5Log(const std::string& lines)
{
    std::string text = LogFile("healthy.log");
    const size_t title6 = text.find("\nPattern 6");
    return text.substr(0, title6) + lines + text.substr(title6);
}

std::string Pattern5Line(uint32_t address, const char* value, const char* expected)
{
    char line[120];
    snprintf(line, sizeof line, "\nError: Error at address %Xh, value %sh!=0x%s.", address, value,
             expected);
    return line;
}

TEST(Chunks, UnitsInARowThatHoldAnotherPatternsDataAreALostWrite)
{
    // Every unit of 2 KiB holds what pattern 6 wrote there: its halves the other way round.
    std::string lines;
    for (uint32_t offset = 0; offset < 0x800; offset += 16)
    {
        lines += Pattern5Line(0x80100000 + offset, "AAAAAAAAAAAAAAAA", "5555555555555555");
        lines += Pattern5Line(0x80100008 + offset, "5555555555555555", "AAAAAAAAAAAAAAAA");
    }
    const ReadResult r = ReadLog(Pattern5Log(lines));
    ASSERT_EQ(CountFindings(r.diagnosis, FINDING_LOST_WRITE), 1u) << Summary(r);
    const Finding* f = FirstFinding(r.diagnosis, FINDING_LOST_WRITE);
    EXPECT_EQ(f->address, 0x80100000u);
    EXPECT_EQ(f->length, 0x800u);
    EXPECT_EQ(f->sources, 1u << 5); // pattern 6
}

TEST(Chunks, EveryOtherUnitOfAnotherPatternIsNoStaleChunk)
{
    // Only the first half of each group reads pattern 6's data: the unit between expects what
    // pattern 6 wrote there not, so a lost write would have shown it too (an address line, 3).
    std::string lines;
    for (uint32_t offset = 0; offset < 0x800; offset += 16)
        lines += Pattern5Line(0x80100000 + offset, "AAAAAAAAAAAAAAAA", "5555555555555555");
    const ReadResult r = ReadLog(Pattern5Log(lines));
    EXPECT_EQ(CountFindings(r.diagnosis, FINDING_LOST_WRITE), 0u) << Summary(r);
    EXPECT_EQ(CountFindings(r.diagnosis, FINDING_BLANK_READ), 0u) << Summary(r);
}

// ---- cuts, blocks, line ends ----

TEST(Cuts, EveryPrefixOfALogIsReadAsCutNotAsForeign)
{
    for (const char* file : {"stuck_cells.log", "write_failures.log", "loop.log"})
    {
        for (bool crlf : {false, true})
        {
            const std::string text = crlf ? WithCrLf(LogFile(file)) : LogFile(file);
            const uint64_t whole = ReadLog(text).analysis->mismatches;
            uint64_t previous = 0;
            for (size_t cut = 0; cut <= text.size(); ++cut)
            {
                const ReadResult r = ReadLog(text.substr(0, cut));
                const Analysis& a = *r.analysis;
                ASSERT_EQ(a.input.unrecognised, 0u) << file << " cut at " << cut;
                ASSERT_GE(a.mismatches, previous) << file << " cut at " << cut;
                ASSERT_LE(a.mismatches, whole);
                previous = a.mismatches;
            }
            EXPECT_EQ(previous, whole);
        }
    }
}

TEST(Cuts, APassCutInsideAMessageIsIncompleteAndSaysSo)
{
    const std::string text = LogFile("healthy.log");
    const size_t cut = text.find("Pattern 6") + 9; // inside the last title
    const ReadResult r = ReadLog(text.substr(0, cut));
    EXPECT_TRUE(r.analysis->input.cutInMessage);
    EXPECT_EQ(PassesCompleted(*r.analysis), 0u);
    EXPECT_EQ(r.diagnosis.verdict, VERDICT_INCOMPLETE);
    EXPECT_NE(Summary(r).find("The output ends inside a message: it was cut short."),
              std::string::npos);
}

TEST(Cuts, NothingOrNoPassIsIncomplete)
{
    EXPECT_EQ(ReadLog("").diagnosis.verdict, VERDICT_INCOMPLETE);
    const std::string text = LogFile("healthy.log");
    EXPECT_EQ(ReadLog(text.substr(0, text.find("\nPattern 4"))).diagnosis.verdict,
              VERDICT_INCOMPLETE);
}

TEST(Cuts, HowTheToolEndedDecidesWhetherItsPassCounts)
{
    const std::string text = LogFile("healthy.log");
    EXPECT_EQ(PassesCompleted(*ReadLog(text, ~size_t(0), END_FINISHED).analysis), 1u);
    const ReadResult cut = ReadLog(text, ~size_t(0), END_CUT);
    EXPECT_EQ(PassesCompleted(*cut.analysis), 0u);
    EXPECT_EQ(cut.diagnosis.verdict, VERDICT_INCOMPLETE);
}

TEST(Blocks, ALogReadInBlocksOfAnySizeGivesTheSameReport)
{
    for (const char* file : {"stuck_cells.log", "write_failures.log", "foreign_lines.log"})
    {
        const std::string text = LogFile(file);
        const ReadResult whole = ReadLog(text);
        const std::string expected = JsonReport(*whole.analysis, whole.diagnosis, ReportContext());
        for (size_t block = 1; block <= 80; ++block)
        {
            const ReadResult r = ReadLog(text, block);
            ASSERT_EQ(JsonReport(*r.analysis, r.diagnosis, ReportContext()), expected)
                << file << " in blocks of " << block;
        }
    }
}

TEST(Blocks, AnOverlongLineIsForeignAndKeptOnlyInPart)
{
    const std::string line(LINE_LIMIT + 100, 'x');
    const ReadResult r = ReadLog(LogFile("healthy.log") + "\n" + line + "\n", 4096);
    EXPECT_EQ(r.analysis->input.unrecognised, 1u);
    EXPECT_EQ(r.analysis->input.samples[0].size(), SAMPLE_LENGTH);
    EXPECT_EQ(r.diagnosis.verdict, VERDICT_INCOMPLETE); // no line of a clean run
}

// ---- the verdict: PASS only for a clean run shown to its end ----

std::string Banner()
{
    char text[200];
    snprintf(text, sizeof text, MSG_BANNER, 0u, 4u);
    return text;
}

// The titles of a pass: the six patterns', or with the bus test's two eight.
std::string Titles(int count = TEST_PATTERN_COUNT)
{
    std::string text;
    for (int p = 0; p < count; ++p)
        text += TEST_PATTERNS[p].title;
    return text;
}

std::string BusTitles()
{
    return Titles(ALL_TEST_PATTERN_COUNT);
}

// The extended test's titles, each with its seed line (as printf prints the seed).
std::string ElementTitles(uint32_t seed9 = 0x5E082F7A, uint32_t seed10 = 0x0)
{
    char seeds[2][32];
    snprintf(seeds[0], sizeof seeds[0], MSG_SEED, seed9);
    snprintf(seeds[1], sizeof seeds[1], MSG_SEED, seed10);
    return std::string(MSG_TITLE_9) + seeds[0] + MSG_TITLE_10 + seeds[1];
}

std::string LoopLine(unsigned pass, unsigned long long count)
{
    char text[80];
    snprintf(text, sizeof text, MSG_LOOP_LINE, pass, count);
    return text;
}

// A clean loop run cut after `passes` loop lines and `tail` bytes of the next pass.
std::string CleanLoop(unsigned passes, size_t tail = 0)
{
    std::string text = Banner() + Titles();
    for (unsigned pass = 1; pass <= passes; ++pass)
        text += LoopLine(pass, 0) + Titles();
    const size_t cut = text.size() - Titles().size() + tail;
    return text.substr(0, cut);
}

// ---- faults made into logs from the pattern table ----

// The 8-byte word with data bits a and b both reading the AND of the two written (a bridge).
uint64_t Bridged(uint64_t word, int a, int b)
{
    const uint64_t both = (uint64_t(1) << a) | (uint64_t(1) << b);
    return (word & both) == both ? word : word & ~both;
}

// A fault only in the window's first 256 KiB and in 256 KiB from 8 MiB on: two regions, few
// lines.
template <typename Fault> std::string TwoRegions(Fault fault, int patterns)
{
    const uint32_t size = 0x40000;
    const uint32_t second = 0x800000;
    auto read = [fault](uint32_t offset, uint64_t word)
    { return offset < size || (offset >= second && offset < second + size) ? fault(word) : word; };
    return Banner() + FaultyPass(read, second + size, patterns) + MSG_RUN_END;
}

struct AccountingCase
{
    const char* name;
    std::string text;
};

// Logs of the shape the faults print, where mismatch lines went missing from the findings before
// (a dead data line's, a bridge's), and others like them.
std::vector<AccountingCase> AccountingCases()
{
    auto whole = [](uint64_t (*fault)(uint64_t), int patterns)
    {
        auto read = [fault](uint32_t, uint64_t word) { return fault(word); };
        return Banner() + FaultyPass(read, 0x10000, patterns) + MSG_RUN_END;
    };
    return {
        {"data line 3 stuck at 0", whole([](uint64_t w) { return w & ~uint64_t(8); }, 6)},
        {"data line 40 stuck at 1", whole([](uint64_t w) { return w | uint64_t(1) << 40; }, 6)},
        {"data bits 7 and 8 bridged", whole([](uint64_t w) { return Bridged(w, 7, 8); }, 6)},
        {"data bits 7 and 8 bridged, bus test",
         whole([](uint64_t w) { return Bridged(w, 7, 8); }, ALL_TEST_PATTERN_COUNT)},
        {"data line 3 stuck at 0, bus test",
         whole([](uint64_t w) { return w & ~uint64_t(8); }, ALL_TEST_PATTERN_COUNT)},
        {"data bits 3 and 35 bridged, bus test",
         TwoRegions([](uint64_t w) { return Bridged(w, 3, 35); }, ALL_TEST_PATTERN_COUNT)},
    };
}

// ReadLog checks that the findings account for every line; the cases read in blocks too.
TEST(Accounting, EveryMismatchLineIsInOneFinding)
{
    for (const AccountingCase& c : AccountingCases())
    {
        SCOPED_TRACE(c.name);
        const ReadResult r = ReadLog(c.text);
        EXPECT_NE(r.analysis->mismatches, 0u);
        EXPECT_EQ(r.analysis->unplacedMismatches, 0u) << Summary(r);
        ReadLog(c.text, 4093);
    }
}

// With the bus test a bridge reads as one (which bits, which way), and two lines stuck at 0 do
// not: patterns 7 and 8 write each pair of bits both ways.
TEST(Accounting, TheBusTestNamesABridgeAndTellsItFromTwoStuckLines)
{
    const ReadResult bridge =
        ReadLog(TwoRegions([](uint64_t w) { return Bridged(w, 0, 1); }, ALL_TEST_PATTERN_COUNT));
    const Finding* s = FirstFinding(bridge.diagnosis, FINDING_SHORT);
    ASSERT_NE(s, nullptr) << Summary(bridge);
    EXPECT_EQ(s->bit, 0);
    EXPECT_EQ(s->otherBit, 1);
    EXPECT_EQ(s->value, 0);
    const ReadResult far =
        ReadLog(TwoRegions([](uint64_t w) { return Bridged(w, 3, 35); }, ALL_TEST_PATTERN_COUNT));
    s = FirstFinding(far.diagnosis, FINDING_SHORT);
    ASSERT_NE(s, nullptr) << Summary(far);
    EXPECT_EQ(s->bit, 3);
    EXPECT_EQ(s->otherBit, 35);
    EXPECT_EQ(s->patterns, 0xC0); // patterns 7, 8: the six never write them differently
    const ReadResult stuck =
        ReadLog(TwoRegions([](uint64_t w) { return w & ~uint64_t(3); }, ALL_TEST_PATTERN_COUNT));
    EXPECT_EQ(FirstFinding(stuck.diagnosis, FINDING_SHORT), nullptr) << Summary(stuck);
}

// Bit 3 of the byte at every 4 KiB from the window's start reading 0, in `cells` cells.
std::string StuckColumn(uint32_t cells)
{
    auto read = [cells](uint32_t offset, uint64_t word)
    { return offset % 0x1000 == 0 && offset / 0x1000 < cells ? word & ~uint64_t(8) : word; };
    return Banner() + FaultyPass(read, cells * 0x1000) + MSG_RUN_END;
}

// Past the cells a signature lists, the cells of one bit are one finding, whatever their
// number; up to it they are cells.
TEST(Accounting, ManyCellsOfOneBitAreOneColumn)
{
    for (uint32_t cells : {65u, 200u, 5000u})
    {
        const ReadResult r = ReadLog(StuckColumn(cells));
        ASSERT_EQ(r.diagnosis.findings.size(), 1u) << cells << "\n" << Summary(r);
        const Finding& f = r.diagnosis.findings[0];
        EXPECT_EQ(f.kind, FINDING_COLUMN);
        EXPECT_EQ(f.bit, 3);
        EXPECT_EQ(f.value, 0);
        EXPECT_EQ(f.addresses, cells);
        EXPECT_EQ(f.address, CARD_WINDOW_BASE);
        EXPECT_EQ(f.lastAddress, CARD_WINDOW_BASE + (cells - 1) * 0x1000);
        EXPECT_EQ(f.step, 0x1000u);
        EXPECT_EQ(f.lines, r.analysis->mismatches);
    }
    const ReadResult few = ReadLog(StuckColumn(64));
    EXPECT_EQ(CountFindings(few.diagnosis, FINDING_CELL), 64u) << Summary(few);
    EXPECT_EQ(few.diagnosis.findings.size(), 64u);
}

// ---- faults that explain each other ----

// The 8-byte word read at this offset in pattern p on a card whose window-offset bit `bit` is
// held (at either value): each byte comes from the cell that the offset with the bit set wrote
// last, as the write sweep rises.
uint64_t HeldAddressBitWord(int p, int bit, uint32_t offset)
{
    uint64_t word = 0;
    for (uint32_t i = 0; i < 8; ++i)
        word |= PatternUnit(TEST_PATTERNS[p], (offset + i) | (1u << bit), 1) << (8 * i);
    return word;
}

// A pass over the window's first 256 KiB and 256 KiB from 64 MiB on (pattern 2's word numbers
// with bytes 1 and 3 both 0, and with bytes 2 and 3 equal) on a card with window-offset bit
// `bit` held.
std::string HeldAddressBitPass(int bit, int patterns)
{
    const uint32_t size = 0x40000;
    const uint32_t second = 0x4040000;
    std::string text = Banner();
    for (int p = 0; p < patterns; ++p)
    {
        auto read = [p, bit](uint32_t offset, uint64_t) { return HeldAddressBitWord(p, bit, offset); };
        text += FaultyPattern(p, read, size) +
                FaultyPattern(p, read, second + size, second).substr(strlen(TEST_PATTERNS[p].title));
    }
    return text + MSG_RUN_END;
}

// Address bit 0 or 1 held: pattern 2's words read their own bytes shuffled, some to 0 (which
// looks unwritten) or to another offset's number (which looks like another address bit). The
// bit that explains them takes them as its evidence: one finding, whatever the patterns.
TEST(Explaining, AnAddressLineInsideAWordIsTheOneFinding)
{
    for (int bit : {0, 1})
    {
        for (int patterns : {TEST_PATTERN_COUNT, ALL_TEST_PATTERN_COUNT})
        {
            SCOPED_TRACE("bit " + std::to_string(bit) + ", patterns " + std::to_string(patterns));
            const ReadResult r = ReadLog(HeldAddressBitPass(bit, patterns));
            ASSERT_EQ(r.diagnosis.findings.size(), 1u) << Summary(r);
            const Finding& f = r.diagnosis.findings[0];
            EXPECT_EQ(f.kind, FINDING_ADDRESS_BIT);
            EXPECT_EQ(f.bit, bit);
            EXPECT_EQ(f.lines, r.analysis->mismatches);
        }
    }
    // Cut in the first pattern that shows the bit, as the fault test cuts the tool: pattern 1's
    // even bytes reading their odd neighbours are bit 0 held, not sixteen data lines stuck;
    // pattern 2's words read with bit 1 held are no bits bridged either.
    for (int bit : {0, 1})
    {
        SCOPED_TRACE("cut, bit " + std::to_string(bit));
        std::string text = Banner();
        for (int p = 0; p <= bit; ++p)
        {
            auto read = [p, bit](uint32_t offset, uint64_t)
            { return HeldAddressBitWord(p, bit, offset); };
            text += FaultyPattern(p, read, 0x80000); // pattern 2 reads 0 in the first 256 KiB
        }
        const ReadResult cut = ReadLog(text);
        ASSERT_EQ(cut.diagnosis.findings.size(), 1u) << Summary(cut);
        EXPECT_EQ(cut.diagnosis.findings[0].kind, FINDING_ADDRESS_BIT) << Summary(cut);
        EXPECT_EQ(cut.diagnosis.findings[0].bit, bit);
    }
}

// Bits B and B + 32 bridged, B of 0, 2, 10: of the six patterns only one writes the pair apart
// (pattern 2's even and odd word numbers differ in bit 0, pattern 4's bytes 1 and 5 in bit 2),
// so B + 32 reads 0 wherever it wrote it 1, across what its sweep covered, and nowhere else.
// That is no column; the patterns cannot pin the partner (B is one of several bits always 0
// there), the bus test can. The log is cut in that pattern, as the fault test cuts the tool.
TEST(Explaining, AShortThatTheSixPatternsHalfSeeNamesWhatIsKnown)
{
    const struct
    {
        int bit;
        int pattern; // the one that sees it
    } cases[] = {{0, 1}, {2, 3}, {10, 3}};
    for (const auto& c : cases)
    {
        const int b = c.bit;
        SCOPED_TRACE("bits " + std::to_string(b) + " and " + std::to_string(b + 32));
        auto bridged = [b](uint64_t w) { return Bridged(w, b, b + 32); };
        auto read = [bridged](uint32_t, uint64_t w) { return bridged(w); };
        const ReadResult six = ReadLog(Banner() + FaultyPass(read, 0x10000, c.pattern + 1));
        ASSERT_EQ(six.diagnosis.findings.size(), 1u) << Summary(six);
        const Finding& f = six.diagnosis.findings[0];
        EXPECT_EQ(f.kind, FINDING_SHORT_UNPINNED);
        EXPECT_EQ(f.bit, b + 32);
        EXPECT_EQ(f.value, 0);
        EXPECT_EQ(f.patterns, PatternBit(c.pattern));
        EXPECT_NE(f.partners & (uint64_t(1) << b), 0u);
        EXPECT_EQ(f.lines, six.analysis->mismatches);
        EXPECT_NE(Summary(six).find("-bustest"), std::string::npos) << Summary(six);

        const ReadResult bus = ReadLog(TwoRegions(bridged, ALL_TEST_PATTERN_COUNT));
        ASSERT_EQ(bus.diagnosis.findings.size(), 1u) << Summary(bus);
        EXPECT_EQ(bus.diagnosis.findings[0].kind, FINDING_SHORT);
        EXPECT_EQ(bus.diagnosis.findings[0].bit, b);
        EXPECT_EQ(bus.diagnosis.findings[0].otherBit, b + 32);
    }
}

// Data line 43 dead at 1 and, in [64 KiB, 128 KiB), a write that never came (the cells hold
// zeros) or a read that delivered nothing (the read fill): one pattern alone, cut after 192 KiB
// as the fault test cuts the tool. The dead line's bit is taken out before the chunk is judged:
// the chunk is the lost write or blank read it is, not thousands of cells and kinds past the
// table's size, and the data bit accounts for the lines it counts.
TEST(Explaining, AChunkOnADeadLineIsStillItsChunk)
{
    const uint64_t dead = uint64_t(1) << 43;
    for (bool blank : {false, true})
    {
        // Patterns 2 and 3 (pattern 1 writes bit 43 as 1 only; pattern 4's read fill is zeros,
        // what the card held before, so its lost write reads as either).
        for (int p : {1, 2})
        {
            SCOPED_TRACE(std::string(blank ? "blank read" : "lost write") + ", pattern " +
                         std::to_string(p + 1));
            const uint64_t fill = TEST_PATTERNS[p].readFill * 0x0101010101010101ull;
            auto read = [blank, fill, dead](uint32_t offset, uint64_t w)
            {
                const bool chunk = offset >= 0x10000 && offset < 0x20000;
                return (chunk ? (blank ? fill : 0) : w) | dead;
            };
            const ReadResult r = ReadLog(Banner() + FaultyPattern(p, read, 0x30000));
            const Finding* bit = FirstFinding(r.diagnosis, FINDING_DATA_BIT);
            const Finding* chunk =
                FirstFinding(r.diagnosis, blank ? FINDING_BLANK_READ : FINDING_LOST_WRITE);
            ASSERT_NE(bit, nullptr) << Summary(r);
            ASSERT_NE(chunk, nullptr) << Summary(r);
            EXPECT_EQ(r.diagnosis.findings.size(), 2u) << Summary(r);
            EXPECT_EQ(bit->bit, 43);
            EXPECT_EQ(bit->value, 1);
            EXPECT_EQ(bit->lines, bit->count);
            EXPECT_EQ(chunk->address, CARD_WINDOW_BASE + 0x10000);
            EXPECT_EQ(chunk->length, 0x10000u);
        }
    }
    // Pattern 1 writes bit 43 as 1 only: its part of the lost write reads as no chunk at all
    // (every other unit has the bit set), until pattern 2 shows the line dead.
    auto lost = [dead](uint32_t offset, uint64_t w)
    { return (offset >= 0x10000 && offset < 0x20000 ? 0 : w) | dead; };
    const ReadResult r = ReadLog(Banner() + FaultyPattern(0, lost, 0x30000) +
                                 FaultyPattern(1, lost, 0x30000));
    const Finding* chunk = FirstFinding(r.diagnosis, FINDING_LOST_WRITE);
    ASSERT_NE(chunk, nullptr) << Summary(r);
    EXPECT_EQ(r.diagnosis.findings.size(), 2u) << Summary(r);
    EXPECT_EQ(chunk->patterns, PatternBit(0) | PatternBit(1));
    const Finding* bit = FirstFinding(r.diagnosis, FINDING_DATA_BIT);
    ASSERT_NE(bit, nullptr) << Summary(r);
    EXPECT_EQ(bit->lines, bit->count);
}

// More kinds of mismatch than the table holds: those past it known by their bits only. In every
// other word, bits 0 and 1 read wrong at 100 words, then bit 0 and a number at 5000 more, each
// its own kind, in pattern 1 or pattern 2 alone: the histogram gives bit 0 once, with every
// count, and each sample is its own pattern's.
TEST(Explaining, TheUnexplainedHistogramGivesEachBitOnce)
{
    auto read = [](uint32_t offset, uint64_t w)
    {
        const uint64_t word = offset / 16;
        return offset % 16 != 0 ? w : word < 100 ? w ^ 3 : w ^ (word << 2 | 1);
    };
    for (int p : {0, 1})
    {
        SCOPED_TRACE("pattern " + std::to_string(p + 1));
        const ReadResult r = ReadLog(Banner() + FaultyPattern(p, read, 16 * 5100));
        const Finding* f = FirstFinding(r.diagnosis, FINDING_UNEXPLAINED);
        ASSERT_NE(f, nullptr) << Summary(r);
        std::set<std::pair<int, int>> seen;
        uint64_t bit0 = 0;
        for (const BitCount& c : f->histogram)
        {
            EXPECT_TRUE(seen.insert({c.bit, c.value}).second) << "bit " << c.bit << " twice";
            bit0 += c.bit == 0 ? c.count : 0;
        }
        EXPECT_EQ(bit0, f->lines) << Summary(r);
        for (const MismatchSample& sample : f->samples)
        {
            EXPECT_EQ(sample.pattern, p);
            EXPECT_EQ(sample.expected,
                      ExpectedUnit(TEST_PATTERNS[sample.pattern], sample.address - CARD_WINDOW_BASE));
        }
    }
}

// Every line of text that satisfies `which` changed by `edit`.
template <typename Which, typename Edit>
std::string EachLine(const std::string& text, Which which, Edit edit)
{
    std::string out;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        const bool ended = end != std::string::npos;
        end = ended ? end : text.size();
        const std::string line = text.substr(start, end - start);
        out += which(line) ? edit(line) : line;
        if (ended)
            out += '\n';
        start = end + 1;
    }
    return out;
}

bool IsMismatchLine(const std::string& line)
{
    return line.find("Error at address") != std::string::npos;
}

std::string CrOnly(std::string text)
{
    for (char& c : text)
        c = c == '\n' ? '\r' : c;
    return text;
}

struct VerdictCase
{
    const char* name;
    std::string text;
    Verdict verdict;
    IncompleteReason reason;
};

// What the tool prints on a clean run, and the logs that were read as PASS before though they
// prove nothing or show a fault.
std::vector<VerdictCase> VerdictCases()
{
    const std::string healthy = Banner() + Titles() + MSG_RUN_END;
    const std::string stuck = LogFile("stuck_cells.log");
    const std::string title6 = std::string(TEST_PATTERNS[5].title) + "\n";
    auto damaged = [&stuck](const char* name, std::string (*edit)(const std::string&)) {
        return VerdictCase{name, EachLine(stuck, IsMismatchLine, edit), VERDICT_FAIL,
                           INCOMPLETE_NONE};
    };
    return {
        {"a clean pass", healthy, VERDICT_PASS, INCOMPLETE_NONE},
        {"a clean pass, CR LF", WithCrLf(healthy), VERDICT_PASS, INCOMPLETE_NONE},
        {"a clean pass with the pause", Banner() + Titles() + MSG_PAUSE_PROMPT + MSG_RUN_END,
         VERDICT_PASS, INCOMPLETE_NONE},
        {"clean loop lines, the next pass cut", CleanLoop(3, 30), VERDICT_PASS, INCOMPLETE_NONE},
        {"clean loop lines, cut after the last", CleanLoop(2), VERDICT_PASS, INCOMPLETE_NONE},
        {"a clean pass with the bus test", Banner() + BusTitles() + MSG_RUN_END, VERDICT_PASS,
         INCOMPLETE_NONE},
        {"a clean loop with the bus test, the next pass cut",
         Banner() + BusTitles() + LoopLine(1, 0) + BusTitles() + LoopLine(2, 0) +
             BusTitles().substr(0, 40),
         VERDICT_PASS, INCOMPLETE_NONE},
        {"a loop whose second pass lacks the bus test",
         Banner() + BusTitles() + LoopLine(1, 0) + Titles() + LoopLine(2, 0) + BusTitles(),
         VERDICT_INCOMPLETE, INCOMPLETE_OUT_OF_SEQUENCE},
        {"a loop whose second pass has the bus test, the first not",
         Banner() + Titles() + LoopLine(1, 0) + BusTitles() + LoopLine(2, 0) + Titles(),
         VERDICT_INCOMPLETE, INCOMPLETE_OUT_OF_SEQUENCE},
        // The extended test: its elements after the patterns, each title with any seed.
        {"a clean pass with the extended test", Banner() + Titles() + ElementTitles() + MSG_RUN_END,
         VERDICT_PASS, INCOMPLETE_NONE},
        {"a clean loop with the bus and extended tests, CR LF, the next pass cut in a seed",
         WithCrLf(Banner() + BusTitles() + ElementTitles(0xFFFFFFFF, 7) + LoopLine(1, 0) +
                  BusTitles() + ElementTitles(1, 0xA) + LoopLine(2, 0) + BusTitles() +
                  MSG_TITLE_9 + "\nSeed 3"),
         VERDICT_PASS, INCOMPLETE_NONE},
        {"the extended test's second element missing",
         Banner() + Titles() + ElementTitles().substr(0, ElementTitles().find(MSG_TITLE_10)) +
             MSG_RUN_END,
         VERDICT_INCOMPLETE, INCOMPLETE_END_NOT_SHOWN},
        {"cut inside the extended test's second element",
         Banner() + Titles() + ElementTitles(), VERDICT_INCOMPLETE, INCOMPLETE_END_NOT_SHOWN},
        {"a loop whose second pass lacks the extended test",
         Banner() + Titles() + ElementTitles() + LoopLine(1, 0) + Titles() + LoopLine(2, 0),
         VERDICT_INCOMPLETE, INCOMPLETE_OUT_OF_SEQUENCE},
        {"a seed with a leading zero",
         Banner() + Titles() + MSG_TITLE_9 + "\nSeed 0Ah." + MSG_TITLE_10 + "\nSeed 1h." +
             MSG_RUN_END,
         VERDICT_INCOMPLETE, INCOMPLETE_UNEXPECTED_LINE},
        {"a seed in lower case",
         Banner() + Titles() + MSG_TITLE_9 + "\nSeed ah." + MSG_TITLE_10 + "\nSeed 1h." +
             MSG_RUN_END,
         VERDICT_INCOMPLETE, INCOMPLETE_UNEXPECTED_LINE},
        {"a seed of nine digits",
         Banner() + Titles() + MSG_TITLE_9 + "\nSeed 123456789h." + MSG_TITLE_10 +
             "\nSeed 1h." + MSG_RUN_END,
         VERDICT_INCOMPLETE, INCOMPLETE_UNEXPECTED_LINE},
        {"an element's title without its seed line",
         Banner() + Titles() + MSG_TITLE_9 + MSG_TITLE_10 + "\nSeed 1h." + MSG_RUN_END,
         VERDICT_INCOMPLETE, INCOMPLETE_OUT_OF_SEQUENCE},
        {"the bus test's second title alone",
         Banner() + Titles() + TEST_PATTERNS[7].title + MSG_RUN_END, VERDICT_INCOMPLETE,
         INCOMPLETE_OUT_OF_SEQUENCE},
        {"a mismatch of pattern 7",
         Banner() + BusTitles().substr(0, BusTitles().size() - strlen(TEST_PATTERNS[7].title)) +
             "\nError: Error at address 80000018h, value 0h!=8h." + TEST_PATTERNS[7].title +
             MSG_RUN_END,
         VERDICT_FAIL, INCOMPLETE_NONE},
        // Evidence of a fault wherever it is.
        {"a buffer of odd size: units off the grid", LogFile("odd_buffer.log") + MSG_RUN_END,
         VERDICT_FAIL, INCOMPLETE_NONE},
        {"a mismatch before any title",
         Banner() +
             "\nError: Error at address 80001234h, value "
             "AA55AA5Dh!=0xAA55AA55." +
             Titles() + "\n",
         VERDICT_FAIL, INCOMPLETE_NONE},
        {"a write failure before any title",
         Banner() + "\nError: H2C0 DMA transfer failure at offset 80000000h, size 7FFFE0h." +
             Titles() + "\n",
         VERDICT_FAIL, INCOMPLETE_NONE},
        {"a loop line counts mismatches, a later one none",
         CleanLoop(0) + Titles() + LoopLine(1, 7) + Titles() + LoopLine(2, 0), VERDICT_FAIL,
         INCOMPLETE_NONE},
        {"an earlier loop line counts mismatches lost",
         Banner() + Titles() + LoopLine(1, 7) + Titles() + LoopLine(2, 7), VERDICT_FAIL,
         INCOMPLETE_NONE},
        damaged("a time stamp in front", [](const std::string& l) { return "12:00:01 " + l; }),
        damaged("a leading space", [](const std::string& l) { return " " + l; }),
        damaged("a NUL inside",
                [](const std::string& l) { return l.substr(0, 10) + '\0' + l.substr(10); }),
        damaged("a doubled space",
                [](const std::string& l) { return l.substr(0, 6) + " " + l.substr(6); }),
        damaged("a leading zero",
                [](const std::string& l) { return l.substr(0, 24) + "0" + l.substr(24); }),
        damaged("lower-case hex",
                [](const std::string& l)
                {
                    std::string lower = l;
                    for (size_t i = 24; i < lower.size(); ++i)
                        lower[i] = static_cast<char>(tolower(lower[i]));
                    return lower;
                }),
        damaged("a line padded past 1 MiB after it",
                [](const std::string& l) { return l + std::string(LINE_LIMIT + 10, ' '); }),
        damaged("a line padded past 1 MiB in front",
                [](const std::string& l) { return std::string(LINE_LIMIT + 10, ' ') + l; }),
        damaged("broken in two",
                [](const std::string& l) { return l.substr(0, 15) + "\n" + l.substr(15); }),
        damaged("cut after the address",
                [](const std::string& l) { return l.substr(0, l.find(',')); }),
        {"CR-only line ends", CrOnly(stuck), VERDICT_FAIL, INCOMPLETE_NONE},
        // Logs that show no complete test.
        {"a lone last title", title6, VERDICT_INCOMPLETE, INCOMPLETE_NO_BANNER},
        {"a lone loop line", LoopLine(1, 0) + "\n", VERDICT_INCOMPLETE, INCOMPLETE_NO_BANNER},
        {"the banner and a loop line", Banner() + LoopLine(1, 0) + Titles(), VERDICT_INCOMPLETE,
         INCOMPLETE_OUT_OF_SEQUENCE},
        {"patterns 2 to 5 missing",
         Banner() + TEST_PATTERNS[0].title + TEST_PATTERNS[5].title + MSG_RUN_END,
         VERDICT_INCOMPLETE, INCOMPLETE_OUT_OF_SEQUENCE},
        {"a device-phase failure, then titles",
         Banner() + "KV7 device No:-1 cannot be opened\n" + Titles() + MSG_RUN_END,
         VERDICT_INCOMPLETE, INCOMPLETE_UNEXPECTED_LINE},
        {"loop numbers going back",
         Banner() + Titles() + LoopLine(1, 0) + Titles() + LoopLine(1, 0) + Titles(),
         VERDICT_INCOMPLETE, INCOMPLETE_OUT_OF_SEQUENCE},
        {"a loop number jumping", Banner() + Titles() + LoopLine(7, 0) + Titles(),
         VERDICT_INCOMPLETE, INCOMPLETE_OUT_OF_SEQUENCE},
        {"two runs in one file", healthy + healthy, VERDICT_INCOMPLETE, INCOMPLETE_OUT_OF_SEQUENCE},
        {"another release",
         "<<<XJ KV7 Memtest>>> Memory tester for Kestrix from Trelvane R:0.5" +
             healthy.substr(healthy.find('\n')),
         VERDICT_INCOMPLETE, INCOMPLETE_UNKNOWN_RELEASE},
        {"a foreign line", LogFile("foreign_lines.log"), VERDICT_INCOMPLETE,
         INCOMPLETE_UNEXPECTED_LINE},
        {"an empty line more", Banner() + Titles() + "\n" + MSG_RUN_END, VERDICT_INCOMPLETE,
         INCOMPLETE_UNEXPECTED_LINE},
        {"CR LF and LF mixed", WithCrLf(Banner()) + Titles() + MSG_RUN_END, VERDICT_INCOMPLETE,
         INCOMPLETE_UNEXPECTED_LINE},
        {"cut inside the last sweep", Banner() + Titles(), VERDICT_INCOMPLETE,
         INCOMPLETE_END_NOT_SHOWN},
        {"cut before the last title",
         Banner() + Titles().substr(0, Titles().size() - title6.size() + 1) + "\n",
         VERDICT_INCOMPLETE, INCOMPLETE_END_NOT_SHOWN},
        {"the pause prompt without the run's end", Banner() + Titles() + MSG_PAUSE_PROMPT,
         VERDICT_INCOMPLETE, INCOMPLETE_END_NOT_SHOWN},
        {"nothing", "", VERDICT_INCOMPLETE, INCOMPLETE_END_NOT_SHOWN},
        // A log that run mode cut at --log-limit ends with a line saying so: its bytes before
        // may be a clean run, the output went on.
        {"a clean pass, then the line of a log cut", healthy + LOG_CUT_LINE + "\n",
         VERDICT_INCOMPLETE, INCOMPLETE_LOG_CUT},
        {"cut inside a title, then the line of a log cut",
         Banner() + Titles().substr(0, 30) + "\n" + LOG_CUT_LINE + "\n", VERDICT_INCOMPLETE,
         INCOMPLETE_LOG_CUT},
        {"a log cut, then its next part", healthy + LOG_CUT_LINE + "\n" + Titles() + MSG_RUN_END,
         VERDICT_INCOMPLETE, INCOMPLETE_LOG_CUT},
        {"a mismatch, then the line of a log cut", stuck + LOG_CUT_LINE + "\n", VERDICT_FAIL,
         INCOMPLETE_NONE},
    };
}

TEST(Verdict, PassOnlyForACleanRunShownToItsEnd)
{
    for (const VerdictCase& c : VerdictCases())
    {
        for (size_t block : {~size_t(0), size_t(7)})
        {
            const ReadResult r = ReadLog(c.text, block);
            EXPECT_EQ(r.diagnosis.verdict, c.verdict) << c.name << "\n" << Summary(r);
            EXPECT_EQ(r.diagnosis.incomplete, c.reason) << c.name << "\n" << Summary(r);
        }
    }
}

// How the input came to its end and what run mode asked: an input not read to its end is no
// PASS, a stop read to its end keeps the whole clean passes shown, and PASS in run mode needs the
// passes or the time asked.
TEST(Verdict, HowTheInputEndedAndWhatWasAskedDecideAPass)
{
    const std::string healthy = Banner() + Titles() + MSG_RUN_END;
    const std::string stuck = LogFile("stuck_cells.log");
    const struct
    {
        const char* name;
        std::string text;
        RunEnd end;
        RunAsked asked;
        Verdict verdict;
        IncompleteReason reason;
    } CASES[] = {
        {"clean loop lines, not read to the end", CleanLoop(3, 30), END_INTERRUPTED, {},
         VERDICT_INCOMPLETE, INCOMPLETE_INTERRUPTED},
        {"a clean pass, not read to the end", healthy, END_INTERRUPTED, {}, VERDICT_INCOMPLETE,
         INCOMPLETE_INTERRUPTED},
        {"a mismatch, not read to the end", stuck, END_INTERRUPTED, {}, VERDICT_FAIL,
         INCOMPLETE_NONE},
        {"stopped after clean loop lines", CleanLoop(3, 30), END_STOPPED, {}, VERDICT_PASS,
         INCOMPLETE_NONE},
        {"stopped after a clean pass's end", healthy, END_STOPPED, {}, VERDICT_PASS,
         INCOMPLETE_NONE},
        {"stopped inside the first pass", Banner() + Titles(), END_STOPPED, {},
         VERDICT_INCOMPLETE, INCOMPLETE_END_NOT_SHOWN},
        {"stopped before the passes asked", CleanLoop(3, 30), END_STOPPED, {5, 0, false},
         VERDICT_INCOMPLETE, INCOMPLETE_FEWER_THAN_ASKED},
        {"stopped before the time asked", CleanLoop(3, 30), END_STOPPED, {0, 60, false},
         VERDICT_INCOMPLETE, INCOMPLETE_FEWER_THAN_ASKED},
        {"stopped after the time asked", CleanLoop(3, 30), END_STOPPED, {0, 60, true},
         VERDICT_PASS, INCOMPLETE_NONE},
        {"ended by itself after one of the passes asked", healthy, END_FINISHED, {3, 0, false},
         VERDICT_INCOMPLETE, INCOMPLETE_FEWER_THAN_ASKED},
        {"ended by itself before the time asked", healthy, END_FINISHED, {0, 28800, false},
         VERDICT_INCOMPLETE, INCOMPLETE_FEWER_THAN_ASKED},
        {"ended after the passes asked", CleanLoop(3), END_AFTER_PASSES, {3, 0, false},
         VERDICT_PASS, INCOMPLETE_NONE},
        {"ended after the time asked, before the passes", CleanLoop(2), END_AFTER_PASSES,
         {5, 1, true}, VERDICT_PASS, INCOMPLETE_NONE},
        {"a mismatch before the passes asked", stuck, END_FINISHED, {3, 0, false}, VERDICT_FAIL,
         INCOMPLETE_NONE},
    };
    for (const auto& c : CASES)
    {
        ReadResult r = ReadLog(c.text, ~size_t(0), c.end);
        r.analysis->asked = c.asked;
        r.diagnosis = Diagnose(*r.analysis);
        EXPECT_EQ(r.diagnosis.verdict, c.verdict) << c.name << "\n" << Summary(r);
        EXPECT_EQ(r.diagnosis.incomplete, c.reason) << c.name << "\n" << Summary(r);
    }
}

TEST(Verdict, TheReasonIsInTheSummaryAndTheJson)
{
    const std::string text = Banner() + "KV7 device No:-1 cannot be opened\n" + Titles() + "\n";
    const ReadResult r = ReadLog(text);
    EXPECT_NE(Summary(r).find("Not shown to be a complete clean run: a line that a clean run "
                              "does not print there\n  | line 3: KV7 device No:-1 cannot be "
                              "opened\nVerdict: INCOMPLETE: nothing found in 1 pass, but a line "
                              "that a clean run does not print there\n"),
              std::string::npos)
        << Summary(r);
    const nlohmann::json json =
        nlohmann::json::parse(JsonReport(*r.analysis, r.diagnosis, ReportContext()));
    EXPECT_EQ(json["incomplete"]["reason"], "unexpected-line");
    EXPECT_EQ(json["incomplete"]["line"], 3);
    EXPECT_EQ(json["incomplete"]["text"], "KV7 device No:-1 cannot be opened");
    const ReadResult pass = ReadLog(Banner() + Titles() + "\n");
    EXPECT_TRUE(nlohmann::json::parse(
                    JsonReport(*pass.analysis, pass.diagnosis, ReportContext()))["incomplete"]
                    .is_null());
}

// The mismatch lines of a buffer whose chunks are no multiple of the unit: every one counted and
// shown, each byte's bits on the data bits it was read on.
TEST(Verdict, MismatchesOffTheUnitsGridAreCountedWithTheirBits)
{
    const ReadResult r = ReadLog(LogFile("odd_buffer.log"));
    EXPECT_EQ(r.analysis->mismatches, 3u);
    EXPECT_EQ(r.analysis->unplacedMismatches, 3u);
    EXPECT_EQ(r.analysis->passes[0].patterns[1].mismatches, 1u);
    const Finding* f = FirstFinding(r.diagnosis, FINDING_UNEXPLAINED);
    ASSERT_NE(f, nullptr) << Summary(r);
    // The stuck cell is bit 3 of the byte at 80100008h: data bit 3 in each of the three.
    ASSERT_EQ(f->histogram.size(), 1u) << Summary(r);
    EXPECT_EQ(f->histogram[0].bit, 3);
    EXPECT_EQ(f->histogram[0].value, 1);
    EXPECT_EQ(f->histogram[0].count, 3u);
}

// No prefix of a clean run is a PASS but a whole clean run, whatever the block size. (The pause
// prompt's leading line end comes after the pass, as the run's end does.)
TEST(Verdict, NoCutOfACleanPassIsAPass)
{
    // A bus test's pass cut after the sixth title's line is, byte for byte, a clean pass of six.
    const std::string plain = Banner() + Titles() + MSG_RUN_END;
    const std::string bus = Banner() + BusTitles() + MSG_RUN_END;
    for (const std::string& text : {plain, Banner() + Titles() + MSG_PAUSE_PROMPT + MSG_RUN_END,
                                    bus, Banner() + BusTitles() + MSG_PAUSE_PROMPT + MSG_RUN_END})
    {
        for (bool crlf : {false, true})
        {
            const std::string log = crlf ? WithCrLf(text) : text;
            for (size_t cut = 0; cut < log.size(); ++cut)
            {
                const std::string part = log.substr(0, cut);
                if (part == (crlf ? WithCrLf(plain) : plain) ||
                    part == (crlf ? WithCrLf(bus) : bus))
                    continue;
                ASSERT_NE(ReadLog(part).diagnosis.verdict, VERDICT_PASS)
                    << "cut at " << cut << (crlf ? " (CR LF)" : "");
            }
            EXPECT_EQ(ReadLog(log, 5).diagnosis.verdict, VERDICT_PASS);
        }
    }
}

// The lines of text, each with its line end.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();)
    {
        const size_t end = std::min(text.find('\n', start), text.size() - 1);
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line;
    return text;
}

// No single edit of a faulty card's log (a line changed, removed, duplicated or moved) turns it
// into a PASS unless it removes every mismatch line.
TEST(Verdict, NoSingleEditOfAFaultyLogIsAPass)
{
    // A byte taken out, or replaced by one of these; or one of these put in before it.
    const std::string REPLACEMENTS[] = {"", "0", "\r", std::string(1, '\0')};
    const std::string INSERTIONS[] = {" ", "x"};
    for (const char* file : {"stuck_cells.log", "write_failures.log", "loop.log", "odd_buffer.log"})
    {
        const std::vector<std::string> lines = Lines(LogFile(file));
        std::vector<std::string> edits;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            std::vector<std::string> removed = lines;
            removed.erase(removed.begin() + static_cast<long>(i));
            edits.push_back(Joined(removed));
            std::vector<std::string> doubled = lines;
            doubled.insert(doubled.begin() + static_cast<long>(i), lines[i]);
            edits.push_back(Joined(doubled));
            for (size_t j = 0; j < removed.size(); ++j)
            {
                std::vector<std::string> moved = removed;
                moved.insert(moved.begin() + static_cast<long>(j), lines[i]);
                edits.push_back(Joined(moved));
            }
            // Changed: a byte replaced, put in or taken out, at each place.
            for (size_t k = 0; k < lines[i].size(); ++k)
            {
                for (const std::string& change : REPLACEMENTS)
                {
                    std::vector<std::string> changed = lines;
                    changed[i].replace(k, 1, change);
                    edits.push_back(Joined(changed));
                }
                for (const std::string& change : INSERTIONS)
                {
                    std::vector<std::string> changed = lines;
                    changed[i].insert(k, change);
                    edits.push_back(Joined(changed));
                }
            }
        }
        for (const std::string& edit : edits)
        {
            if (ReadLog(edit).diagnosis.verdict != VERDICT_PASS)
                continue;
            bool anyMismatch = false;
            for (const std::string& line : Lines(edit))
                anyMismatch = anyMismatch || line.find("Error") != std::string::npos ||
                              line.find("error count") != std::string::npos;
            ASSERT_FALSE(anyMismatch) << file << " edited:\n" << edit;
        }
    }
}

// ---- failures dressed as the tool never prints them ----

// A failure line of the tool (without its leading line end), in a log of its own: a pass whose
// first pattern shows it, or, for a loop line, between two passes.
struct FailureLine
{
    const char* name;
    std::string line;
    bool loopLine;
};

const FailureLine FAILURE_LINES[] = {
    {"a mismatch", "Error: Error at address 80001234h, value AA55AA5Dh!=0xAA55AA55.", false},
    {"a write failure", "Error: H2C0 DMA transfer failure at offset 80000000h, size 7FFFE0h.",
     false},
    {"a loop line counting errors", "Loop #1, error count 5", true},
};

std::string LogWith(const FailureLine& failure, const std::string& line)
{
    if (failure.loopLine)
        return Banner() + Titles() + "\n" + line + Titles();
    return Banner() + Titles(1) + "\n" + line + Titles().substr(Titles(1).size()) + MSG_RUN_END;
}

bool IsWordByte(char c)
{
    return isalnum(static_cast<unsigned char>(c)) != 0;
}

// Each word (letters and digits) of the line between open and close.
std::string EachWord(const std::string& line, const std::string& open, const std::string& close)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i)
    {
        const bool starts = IsWordByte(line[i]) && (i == 0 || !IsWordByte(line[i - 1]));
        const bool ends = IsWordByte(line[i]) && (i + 1 == line.size() || !IsWordByte(line[i + 1]));
        out += (starts ? open : "") + line[i] + (ends ? close : "");
    }
    return out;
}

std::string EveryOne(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Each letter and digit as a numeric entity, in decimal or in hex.
std::string AsEntities(const std::string& line, bool hex)
{
    std::string out;
    for (char c : line)
    {
        char entity[16];
        snprintf(entity, sizeof entity, hex ? "&#x%X;" : "&#%d;", c);
        out += IsWordByte(c) ? std::string(entity) : std::string(1, c);
    }
    return out;
}

struct Dressing
{
    const char* name;
    std::string (*dress)(const std::string&);
};

// What a terminal's colours and a saved web page make of a line.
const Dressing DRESSINGS[] = {
    {"grep -i's colour on each error",
     [](const std::string& l)
     {
         return EveryOne(EveryOne(l, "Error", "\x1b[01;31m\x1b[KError\x1b[m\x1b[K"), "error",
                         "\x1b[01;31m\x1b[Kerror\x1b[m\x1b[K");
     }},
    {"grep's colour on each word",
     [](const std::string& l) { return EachWord(l, "\x1b[01;31m\x1b[K", "\x1b[m\x1b[K"); }},
    {"bold red", [](const std::string& l) { return EachWord(l, "\x1b[1;31m", "\x1b[0m"); }},
    {"256 colours", [](const std::string& l) { return EachWord(l, "\x1b[38;5;196m", "\x1b[39m"); }},
    {"true colour",
     [](const std::string& l) { return EachWord(l, "\x1b[38;2;255;0;0m", "\x1b[m"); }},
    {"a character set switched",
     [](const std::string& l) { return EachWord(l, "\x1b(0", "\x1b(B"); }},
    {"&nbsp; for each space", [](const std::string& l) { return EveryOne(l, " ", "&nbsp;"); }},
    {"&#32; for each space", [](const std::string& l) { return EveryOne(l, " ", "&#32;"); }},
    {"&#x20; for each space", [](const std::string& l) { return EveryOne(l, " ", "&#x20;"); }},
    {"&NBSP; for each space", [](const std::string& l) { return EveryOne(l, " ", "&NBSP;"); }},
    {"&amp;nbsp; for each space",
     [](const std::string& l) { return EveryOne(l, " ", "&amp;nbsp;"); }},
    {"&lt; and &gt; around each word",
     [](const std::string& l) { return EachWord(l, "&lt;", "&gt;"); }},
    {"a tag around each word",
     [](const std::string& l) { return EachWord(l, "<span class=\"error\">", "</span>"); }},
    {"a bold Error, a line break tag after",
     [](const std::string& l) { return EveryOne(l, "Error", "<b>Error</b>") + "<br/>"; }},
    {"letters as decimal entities", [](const std::string& l) { return AsEntities(l, false); }},
    {"letters as hex entities", [](const std::string& l) { return AsEntities(l, true); }},
    {"colour and entities", [](const std::string& l)
     { return EveryOne(EachWord(l, "\x1b[31m", "\x1b[m"), " ", "&nbsp;"); }},
};

// Colour codes and entities are no output of the tool: a line they dress is a damaged one, read
// through them for its failure, and no clean run dressed in them is a PASS.
TEST(DressedFailures, ColourCodesAndEntitiesAreReadThrough)
{
    const std::string healthy = Banner() + Titles() + MSG_RUN_END;
    for (const Dressing& dressing : DRESSINGS)
    {
        for (const FailureLine& failure : FAILURE_LINES)
        {
            const std::string line = dressing.dress(failure.line);
            for (size_t block : {~size_t(0), size_t(7)})
            {
                const ReadResult r = ReadLog(LogWith(failure, line), block);
                EXPECT_EQ(r.diagnosis.verdict, VERDICT_FAIL)
                    << dressing.name << ", " << failure.name << "\n"
                    << Summary(r);
                EXPECT_EQ(r.analysis->input.damagedFailures, 1u)
                    << dressing.name << ", " << failure.name;
            }
        }
        const std::string dressed = EachLine(
            healthy, [](const std::string&) { return true; }, dressing.dress);
        if (dressed == healthy)
            continue; // no word it colours
        const ReadResult clean = ReadLog(dressed);
        EXPECT_EQ(clean.diagnosis.verdict, VERDICT_INCOMPLETE) << dressing.name;
        EXPECT_EQ(clean.analysis->input.damagedFailures, 0u) << dressing.name;
    }
}

// A %s of the tool takes a name or a system's text up to the next ',' or '.': a failure in its
// place is another message swallowed, so the line is no message of the tool as it prints it but
// a failure out of place; on the layouts' way too (a line of the same length and literal text
// before it).
TEST(DressedFailures, AFailureInAMessagesTextIsAMessageOutOfPlace)
{
    const std::string SWALLOWED[] = {
        "Error: Error at address 80001234h",
        "Error: H2C0 DMA transfer failure at offset 80000000h",
        "Error: C2H0 DMA transfer failure at offset 80000000h",
        "error count 5",
    };
    const std::string rest = Titles().substr(Titles(1).size()) + MSG_RUN_END;
    int messages = 0;
    for (int m = 0; m < TOOL_MESSAGE_COUNT; ++m)
    {
        const char* format = TOOL_MESSAGES[m].format;
        if (TOOL_MESSAGES[m].kind == MESSAGE_ARGUMENT || strstr(format, "%s") == nullptr)
            continue;
        ++messages;
        for (const std::string& text : SWALLOWED)
        {
            std::string line = Render(format, text);
            std::string named = Render(format, std::string(text.size(), 'T'));
            if (line.back() != '\n')
            {
                line += '\n';
                named += '\n';
            }
            const std::string logs[] = {
                Banner() + Titles(1) + line + rest,                // the title's line goes on
                Banner() + Titles(1) + "\n" + named + line + rest, // after one of its layout
            };
            for (const std::string& log : logs)
            {
                const ReadResult r = ReadLog(log);
                EXPECT_EQ(r.diagnosis.verdict, VERDICT_FAIL)
                    << TOOL_MESSAGES[m].name << ": " << line << Summary(r);
                EXPECT_EQ(r.analysis->input.damagedFailures, 1u) << line;
                EXPECT_EQ(r.analysis->input.outOfPlace, 1u) << line;
                EXPECT_EQ(r.analysis->input.unrecognised, 1u) << line;
            }
        }
    }
    EXPECT_GE(messages, 4);
    // The whole line after the title, and the library's message, as they were read.
    for (const std::string& line :
         {std::string(", Error: Error at address 80001234h, value AA55AA5Dh!=0xAA55AA55.\n"),
          std::string("\nKV7Service.dll does not provide Error: Error at address 80001234h, value "
                      "AA55AA5Dh!=0xAA55AA55.\n")})
    {
        const ReadResult r = ReadLog(Banner() + Titles(1) + line + rest);
        EXPECT_EQ(r.diagnosis.verdict, VERDICT_FAIL) << line << Summary(r);
        EXPECT_EQ(r.analysis->input.outOfPlace, 1u) << line;
    }
}

// A line end anywhere inside a failure line (LF or CR LF, whole or in blocks): its two halves
// are read together for the phrase the break split, and the failure counts once.
TEST(DressedFailures, AFailureLineBrokenAnywhereStillFailsOnce)
{
    for (const FailureLine& failure : FAILURE_LINES)
    {
        for (size_t at = 1; at < failure.line.size(); ++at)
        {
            const std::string broken = failure.line.substr(0, at) + "\n" + failure.line.substr(at);
            for (bool crlf : {false, true})
            {
                const std::string log =
                    crlf ? WithCrLf(LogWith(failure, broken)) : LogWith(failure, broken);
                for (size_t block : {~size_t(0), size_t(7)})
                {
                    const ReadResult r = ReadLog(log, block);
                    EXPECT_EQ(r.diagnosis.verdict, VERDICT_FAIL)
                        << failure.name << " broken after " << at << (crlf ? " (CR LF)" : "")
                        << "\n"
                        << Summary(r);
                    EXPECT_EQ(r.analysis->input.damagedFailures, 1u)
                        << failure.name << " broken after " << at;
                }
            }
        }
    }
}

// The lines are read together only where one follows the other: a time stamp on every line of a
// clean loop ("error count 0" and a line that begins with digits) is no failure, nor are the
// halves of a phrase with a line between them.
TEST(DressedFailures, OnlyALineAndTheNextAreReadTogether)
{
    const std::string stamped = EachLine(
        CleanLoop(3, 60), [](const std::string&) { return true; },
        [](const std::string& l) { return "12:00:01 " + l; });
    const ReadResult r = ReadLog(stamped);
    EXPECT_EQ(r.analysis->input.damagedFailures, 0u) << Summary(r);
    EXPECT_EQ(r.diagnosis.verdict, VERDICT_INCOMPLETE);
    for (const std::string& between :
         {std::string("\n\n"), "\n" + std::string(TEST_PATTERNS[1].title + 1) + "\n"})
    {
        const std::string split = Banner() + Titles(1) + "\nError: Er" + between +
                                  "ror at address 80001234h" + Titles().substr(Titles(1).size()) +
                                  MSG_RUN_END;
        EXPECT_EQ(ReadLog(split).analysis->input.damagedFailures, 0u) << split;
    }
}

// Windows PowerShell 5's > writes UTF-16 LE with a mark; UTF-16 BE and UTF-8 with a mark are read
// too. The log reads as the bytes the tool printed.
std::string Utf16(const std::string& text, bool little)
{
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : text)
    {
        const char zero = 0;
        out += little ? std::string(1, c) + zero : std::string(1, zero) + c;
    }
    return out;
}

TEST(Verdict, LogsWithAByteOrderMarkAreReadAsTheToolPrintedThem)
{
    const std::string stuck = WithCrLf(LogFile("stuck_cells.log"));
    const ReadResult plain = ReadLog(stuck);
    const std::string expected = JsonReport(*plain.analysis, plain.diagnosis, ReportContext());
    for (const std::string& text :
         {Utf16(stuck, true), Utf16(stuck, false), "\xEF\xBB\xBF" + stuck})
    {
        for (size_t block : {~size_t(0), size_t(1), size_t(3), size_t(64)})
        {
            const ReadResult r = ReadLog(text, block);
            EXPECT_EQ(r.diagnosis.verdict, VERDICT_FAIL);
            EXPECT_EQ(r.analysis->mismatches, 6u);
            EXPECT_EQ(CountFindings(r.diagnosis, FINDING_CELL), 2u);
            EXPECT_TRUE(r.analysis->input.byteOrderMark);
        }
    }
    // The shell ended every line itself: the last line end of a single pass shows nothing...
    const std::string healthy = WithCrLf(Banner() + Titles() + MSG_RUN_END);
    const ReadResult single = ReadLog(Utf16(healthy, true));
    EXPECT_EQ(single.diagnosis.verdict, VERDICT_INCOMPLETE);
    EXPECT_EQ(single.diagnosis.incomplete, INCOMPLETE_END_NOT_SHOWN);
    // ...while loop lines still show their passes.
    EXPECT_EQ(ReadLog(Utf16(WithCrLf(CleanLoop(2, 10)), true)).diagnosis.verdict, VERDICT_PASS);
}

TEST(Verdict, TextThatIsNoUtf16BecomesReplacementCharacters)
{
    // A lone high surrogate, a lone low one, and a last odd byte.
    const std::string text = std::string("\xFF\xFE"
                                         "A\0\x00\xD8"
                                         "B\0\x00\xDC"
                                         "C",
                                         11);
    const ReadResult r = ReadLog(text);
    ASSERT_EQ(r.analysis->input.samples.size(), 1u);
    EXPECT_EQ(r.analysis->input.samples[0], "A\xEF\xBF\xBD"
                                            "B\xEF\xBF\xBD\xEF\xBF\xBD");
    // A mark cut short is text, and text too short for a mark.
    EXPECT_EQ(ReadLog("\xEF\xBB").analysis->input.samples[0], "\xEF\xBB");
    EXPECT_EQ(ReadLog("x").analysis->input.samples[0], "x");
}

} // namespace

namespace
{

// ---- what the summary and the JSON say of a finding or a long loop ----

std::string SummaryWith(const Finding& finding)
{
    ReadResult r = ReadLog("");
    r.diagnosis.findings.push_back(finding);
    return Summary(r);
}

TEST(Wording, AMemorySizeIsGivenInItsUnit)
{
    const struct
    {
        uint64_t bytes;
        const char* text;
    } CASES[] = {
        {256, "(256 bytes fitted, not 2048 MiB)"},
        {4096, "(4 KiB fitted, not 2048 MiB)"},
        {512u << 20, "(512 MiB fitted, not 2048 MiB)"},
    };
    for (const auto& c : CASES)
    {
        Finding f;
        f.kind = FINDING_MEMORY_SIZE;
        f.bytes = c.bytes;
        const std::string summary = SummaryWith(f);
        EXPECT_NE(summary.find(c.text), std::string::npos) << summary;
    }
}

// Window-offset bit 30 held at 0 and 1 GiB fitted print the same: the JSON gives both readings.
TEST(Wording, TheTopAddressBitIsAlsoAMemorySize)
{
    ReadResult r = ReadLog("");
    Finding f;
    f.kind = FINDING_ADDRESS_BIT;
    f.bit = 30;
    r.diagnosis.findings.push_back(f);
    f.bit = 12;
    r.diagnosis.findings.push_back(f);
    const nlohmann::json j =
        nlohmann::json::parse(JsonReport(*r.analysis, r.diagnosis, ReportContext()));
    EXPECT_EQ(j["findings"][0]["readings"], nlohmann::json({"address-bit", "memory-size"}));
    EXPECT_EQ(j["findings"][0]["bytes"], 1u << 30);
    EXPECT_FALSE(j["findings"][1].contains("readings"));
}

// A numbered pattern's row says what a number read back tells about the address: setting the
// offset bit it names for a bit of the number sets that bit, as the pattern writes it, and a
// number of the whole offset names the unit that holds it. The address findings go by these.
TEST(PatternFacts, ANumberReadBackTellsTheAddressAsItsRowSays)
{
    int numbered = 0;
    for (const TestPattern& pattern : TEST_PATTERNS)
    {
        if (pattern.offsetBitOfNumberBit == nullptr)
        {
            EXPECT_EQ(pattern.offsetOfNumber, nullptr) << pattern.title;
            continue;
        }
        ++numbered;
        const uint32_t size = PatternUnitSize(pattern);
        for (uint32_t offset : {0u, 0x10u, 0x123450u, 0x7FFFFF00u})
        {
            const uint64_t unit = PatternUnit(pattern, offset, size);
            if (pattern.offsetOfNumber != nullptr)
                EXPECT_EQ(pattern.offsetOfNumber(unit), offset) << pattern.title;
            for (int bit = 0; bit < static_cast<int>(8 * size); ++bit)
            {
                const int offsetBit = pattern.offsetBitOfNumberBit(bit);
                if (offsetBit > 30 || ((offset >> offsetBit) & 1) != 0)
                    continue;
                EXPECT_EQ(PatternUnit(pattern, offset | (1u << offsetBit), size),
                          unit | (uint64_t(1) << bit))
                    << pattern.title << " offset " << offset << " bit " << bit;
            }
        }
        if (pattern.offsetOfNumber != nullptr)
            EXPECT_EQ(pattern.offsetOfNumber(CARD_WINDOW_SIZE / size), NO_NUMBERED_OFFSET);
    }
    EXPECT_EQ(numbered, 2); // patterns 2 and 4
}

// Passes that read the same are one line, the passes past the 1000 tallied one by one another;
// passes that differ get their own, ten runs of them, and the passes not shown are counted. The
// verdict's line says in how many passes the fault showed.
TEST(Wording, PassesThatReadTheSameAreOneLine)
{
    const std::string clean = Summary(ReadLog(CleanLoop(38)));
    EXPECT_NE(clean.find("\nPasses 1-38: no mismatch\nLoop lines: 38;"), std::string::npos)
        << clean;
    EXPECT_EQ(clean.substr(0, clean.find('\n')), "PASS: 38 clean passes (six patterns, no bus test)");
    const std::string many = Summary(ReadLog(CleanLoop(3000)));
    EXPECT_NE(many.find("\nPasses 1-1000: no mismatch\nPasses 1001-3000: no mismatch\n"),
              std::string::npos)
        << many;

    char mismatch[128];
    snprintf(mismatch, sizeof mismatch, MSG_MISMATCH_AA55AA55, 0x80001234u, 0xAA55AA5Du);
    const std::string first = TEST_PATTERNS[0].title;
    std::string text = Banner();
    for (unsigned pass = 1; pass <= 12; ++pass)
        text += first + (pass % 2 == 1 ? mismatch : "") + Titles().substr(first.size()) +
                LoopLine(pass, (pass + 1) / 2);
    // Pass 13 is ended in its first pattern: no pass of the 12 the fault is counted against.
    const std::string differing = Summary(ReadLog(text + first));
    EXPECT_NE(differing.find("\nPass 1:\n  pattern 1: 1 mismatch at 80001234h\n  patterns 2, 3, 4, "
                             "5, 6: none\nPass 2: no mismatch\nPass 3:\n"),
              std::string::npos)
        << differing;
    EXPECT_NE(differing.find("\nPass 10: no mismatch\n(3 more passes in the JSON report)\n"),
              std::string::npos)
        << differing;
    EXPECT_EQ(differing.substr(0, differing.find('\n')),
              "FAIL: 1 bad bit, bit 3 of the byte at 80001234h, in 6 of 12 passes");
}

// A single pass's end is shown by the tool's final line end (not in a shell's copy of the log,
// which ends every line itself): then its passes are certain, in the summary and the JSON.
TEST(Wording, TheFinalLineEndShowsThatThePassEnded)
{
    const std::string log = LogFile("stuck_cells.log");
    ASSERT_EQ(log.back(), '\n');
    const std::string note = "not certain that its last sweep finished";
    const struct
    {
        const char* name;
        std::string text;
        bool certain;
    } CASES[] = {
        {"the final line end", log, true},
        {"none", log.substr(0, log.size() - 1), false},
        {"a byte-order mark", "\xEF\xBB\xBF" + log, false},
    };
    for (const auto& c : CASES)
    {
        const ReadResult r = ReadLog(c.text);
        const std::string summary = Summary(r);
        EXPECT_EQ(summary.find(note) == std::string::npos, c.certain) << c.name << "\n" << summary;
        const nlohmann::json j =
            nlohmann::json::parse(JsonReport(*r.analysis, r.diagnosis, ReportContext()));
        EXPECT_EQ(j["passesCertain"], c.certain) << c.name;
        EXPECT_EQ(j["passesCompleted"], 1) << c.name;
    }
}

// The verdict's word in colour where asked (a terminal, no NO_COLOR), green for PASS and red for
// FAIL, first and last; never in the JSON.
TEST(Wording, TheVerdictIsInColourOnlyWhereAsked)
{
    ReportContext colour;
    colour.colour = true;
    const struct
    {
        const char* log;
        const char* word;
    } CASES[] = {{"healthy.log", "\x1b[1;32mPASS\x1b[0m: "}, {"stuck_cells.log", "\x1b[1;31mFAIL\x1b[0m: "}};
    for (const auto& c : CASES)
    {
        const ReadResult r = ReadLog(LogFile(c.log));
        const std::string shown = Summary(r, colour);
        EXPECT_EQ(shown.find(c.word), 0u) << shown;
        EXPECT_NE(shown.find(std::string("\nVerdict: ") + c.word), std::string::npos) << shown;
        EXPECT_EQ(Summary(r).find('\x1b'), std::string::npos);
        EXPECT_EQ(JsonReport(*r.analysis, r.diagnosis, colour).find("\\u001b"), std::string::npos);
    }
}

// ---- the speed paths against the plain path ----

// A byte of the line at this index in the text put in place of the one there, counted from
// the line's start (its leading line end excluded); the text unchanged past its lines.
std::string Damaged(std::string text, const char* after, size_t line, size_t at, char byte)
{
    size_t p = text.find(after);
    for (size_t i = 0; i <= line && p != std::string::npos; ++i)
        p = text.find('\n', p + 1);
    if (p != std::string::npos && p + 1 + at < text.size())
        text[p + 1 + at] = byte;
    return text;
}

// The text with the first `from` in it replaced.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A numbered pattern's mismatch line.
std::string NumberLine(uint32_t address, uint32_t value, uint32_t expected)
{
    char line[128];
    snprintf(line, sizeof line, MSG_MISMATCH_NUMBER, address, value, expected);
    return line;
}

// Pattern 1's mismatch lines at count addresses from `first` (a card address), step apart
// (modulo 2^32), each reading value.
std::string Pattern1Lines(uint32_t first, uint32_t step, int count, uint32_t value)
{
    std::string text;
    for (int i = 0; i < count; ++i, first += step)
    {
        char line[128];
        snprintf(line, sizeof line, MSG_MISMATCH_AA55AA55, first, value);
        text += line;
    }
    return text;
}

// Runs of lines that differ in the address alone, evenly apart, where what they count can
// change inside the run: an 8 MiB region's edge, another pattern's data read at one address, a
// failed write's chunk, addresses that rise into the window or fall, steps of 4 and 12, a
// second pass (the kinds' later sweep), and a pattern alone (its evidence not mixed with the
// others').
std::vector<AccountingCase> RunCases()
{
    const uint32_t base = CARD_WINDOW_BASE;
    const TestPattern& first = TEST_PATTERNS[0];
    auto dead = [](uint32_t, uint64_t word) { return word | 8; };
    // Bit 3 reads 1 only around the edge of the first 8 MiB region.
    auto edge = [](uint32_t offset, uint64_t word)
    { return offset >= 0x7FF000 && offset < 0x801000 ? word | 8 : word; };
    // Pattern 1's low units read pattern 2's number at 0x1000 from 0x800 to 0x1800.
    const uint64_t number = PatternUnit(TEST_PATTERNS[1], 0x1000, 4);
    auto stale = [number, &first](uint32_t offset, uint64_t word)
    {
        const bool inRun = offset >= 0x800 && offset < 0x1800 && word == PatternWord(first, offset);
        return inRun ? (word & ~uint64_t(0xFFFFFFFF)) | number : word;
    };
    // Both of pattern 1's units in each word read the same wrong value: a step of 4.
    auto both = [&first](uint32_t offset, uint64_t word)
    {
        return offset < 0x1000 && word == PatternWord(first, offset) ? word ^ 0x0000000800000008ull
                                                                     : word;
    };
    char failure[128];
    snprintf(failure, sizeof failure, MSG_WRITE_FAILURE, base + 0x1000, 0x1000u);
    const std::string deadLines = FaultyPattern(0, dead, 0x3000).substr(strlen(first.title));
    const std::string rest = FaultyPass(dead, 0x3000).substr(FaultyPattern(0, dead, 0x3000).size());
    return {
        {"a dead line in pattern 6 alone", Banner() + FaultyPattern(5, dead, 0x3000) + MSG_RUN_END},
        {"a run across a region's edge", Banner() + FaultyPattern(0, edge, 0x802000) + MSG_RUN_END},
        {"another pattern's data read inside a run",
         Banner() + FaultyPass(stale, 0x2000) + MSG_RUN_END},
        {"a failed write inside a run",
         Banner() + first.title + failure + deadLines + rest + MSG_RUN_END},
        {"a run that rises into the window",
         Banner() + first.title + Pattern1Lines(base - 0x100, 8, 64, 0xAA55AA5D) + MSG_RUN_END},
        {"a run that falls",
         Banner() + first.title + Pattern1Lines(base + 0x1000, -8u, 100, 0xAA55AA5D) + MSG_RUN_END},
        {"a run of a step of 12",
         Banner() + first.title + Pattern1Lines(base, 12, 100, 0xAA55AA5D) + MSG_RUN_END},
        {"a run of a step of 4", Banner() + FaultyPass(both, 0x2000) + MSG_RUN_END},
        {"a run in a second pass", Banner() + FaultyPass(dead, 0x2000) + LoopLine(1, 0) +
                                       FaultyPass(dead, 0x2000) + MSG_RUN_END},
    };
}

// Logs where the layouts (the tree's memo) could part from the tree: a dead data line (bit 3
// reads 1) in every pattern, a dead line at 0 whose numbers change their digit counts, one that reads right
// in every third word (the repeats unevenly apart), and damage that a single changed byte does
// to a line that repeats the one before or, in pattern 4, the one a period before (a lower-case
// digit, no digit, another digit, a leading zero, a literal, a line end, a NUL), each also with
// CR LF.
std::vector<AccountingCase> ReadingPathCases()
{
    auto pass = [](uint64_t (*fault)(uint64_t), uint32_t end)
    {
        auto read = [fault](uint32_t, uint64_t word) { return fault(word); };
        return Banner() + FaultyPass(read, end) + MSG_RUN_END;
    };
    const std::string one = pass([](uint64_t w) { return w | 8; }, 0x20000);
    const std::string zero = pass([](uint64_t w) { return w & ~uint64_t(8); }, 0x20000);
    // Every third word read right: the repeats' addresses unevenly apart.
    auto uneven = [](uint32_t offset, uint64_t word) { return offset % 24 != 0 ? word | 8 : word; };
    const std::string gaps = Banner() + FaultyPass(uneven, 0x20000) + MSG_RUN_END;
    // Line 100 of pattern 2 in zero: "Error: Error at address 80000660h, value 190h!=198h.", of
    // pattern 5 in one: "Error: Error at address 80000640h, value 555555555555555Dh!=0x...".
    const char* p2 = "\nPattern 2";
    const char* p4 = "\nPattern 4";
    const char* p5 = "\nPattern 5";
    // Pattern 4 with a failed write inside its run of 16-line periods, the run cut short, and
    // lines that repeat every 0x110 bytes (the data written under them differs period by period).
    const TestPattern& bytes = TEST_PATTERNS[3];
    char failure[128];
    snprintf(failure, sizeof failure, MSG_WRITE_FAILURE_SAME_LINE, CARD_WINDOW_BASE + 0x1000,
             0x1000u);
    auto dead = [](uint32_t, uint64_t word) { return word | 8; };
    auto edge = [](uint32_t offset, uint64_t word) { return offset >= 0x7FF000 ? word | 8 : word; };
    const std::string byteLines = FaultyPattern(3, dead, 0x3000).substr(strlen(bytes.title));
    const TestPattern& words = TEST_PATTERNS[1];
    const std::string wordLines = FaultyPattern(1, dead, 0x3000).substr(strlen(words.title));
    std::string apart = Banner() + bytes.title;
    for (uint32_t offset = 0; offset < 0x2000; offset += 0x110)
    {
        for (uint32_t k = 0; k < 2; ++k)
            apart += NumberLine(CARD_WINDOW_BASE + offset + 16 * k, 16 * k + 8, 16 * k);
    }
    // Pattern 2's last words read 1 in bit 3: near the window's top the numbers read name the
    // top, another kind.
    std::string topLines = Banner() + words.title;
    for (uint32_t offset = CARD_WINDOW_SIZE - 0x1000; offset < CARD_WINDOW_SIZE; offset += 8)
    {
        const uint32_t number = offset / 4;
        if ((number & 8) == 0)
            topLines += NumberLine(CARD_WINDOW_BASE + offset, number | 8, number);
    }
    // Pattern 5's values rising line by line in all 16 digits.
    std::string wideLines = Banner() + TEST_PATTERNS[4].title;
    for (uint32_t offset = 0; offset < 0x800; offset += 8)
    {
        char line[128];
        snprintf(line, sizeof line, MSG_MISMATCH_ALL_55, CARD_WINDOW_BASE + offset,
                 0x555555555555555Dull + 0x100ull * offset);
        wideLines += line;
    }
    // Pattern 4's numbers rising line by line, the bits they differ in changing with the carries.
    std::string risingBytes = Banner() + bytes.title;
    for (uint32_t k = 0; k < 64; ++k)
        risingBytes += NumberLine(CARD_WINDOW_BASE + 16 * k, 0x40 + k, 0x48 + k);
    // Pattern 2's lines of two numbers near the top in turns, repeated every 80 bytes: whether a
    // number read names the top depends on the address (bit 5), line by line and period by
    // period.
    std::string sameWords = Banner() + words.title;
    for (uint32_t m = 0; m < 64; ++m)
    {
        for (uint32_t k = 0; k < 2; ++k)
            sameWords += NumberLine(CARD_WINDOW_BASE + 80 * m + 16 * k, 0x1FFFFFF8 + 2 * k,
                                    0x1FFFFFF0 + 2 * k);
    }
    std::vector<AccountingCase> cases = {
        {"bit 3 reads 1", one},
        {"a failed write inside pattern 4's run",
         Banner() + bytes.title + failure + byteLines + MSG_RUN_END},
        {"the output cut inside pattern 4's run", one.substr(0, one.find("\nPattern 5") - 1000)},
        {"pattern 4's run across a region's edge",
         Banner() + FaultyPattern(3, edge, 0x800100) + MSG_RUN_END},
        {"pattern 4's lines repeated 0x110 bytes higher", apart + MSG_RUN_END},
        {"bit 3 reads 0", zero},
        {"bit 3 reads 1 in two words of three", gaps},
        {"a lower-case address digit", Damaged(one, p5, 100, 30, 'a')},
        {"a lower-case address digit and one more changed", Damaged(one, p5, 100, 29, 'b')},
        {"an address digit no digit", Damaged(one, p5, 101, 30, 'G')},
        {"a NUL in an address", Damaged(one, p5, 102, 30, '\0')},
        {"a repeated value's leading 0", Damaged(one, p5, 103, 41, '0')},
        {"a repeated value's last digit no digit", Damaged(one, p5, 104, 56, ':')},
        {"a literal after a repeated value", Damaged(one, p5, 105, 58, '?')},
        {"a value's leading 0", Damaged(zero, p2, 100, 41, '0')},
        {"an address's leading 0", Damaged(zero, p2, 102, 24, '0')},
        {"a value digit no digit", Damaged(zero, p2, 103, 42, ':')},
        {"a literal", Damaged(zero, p2, 104, 35, ';')},
        {"a line end in a value", Damaged(zero, p2, 105, 42, '\n')},
        // Pattern 4's lines repeat every 16 lines, 256 bytes higher: damage inside such a run.
        {"a byte number's value another digit", Damaged(one, p4, 100, 42, '9')},
        {"a byte number's address out of its turn", Damaged(one, p4, 101, 30, 'F')},
        {"a byte number's address digit no digit", Damaged(one, p4, 102, 29, 'g')},
        {"a literal in a byte number's line", Damaged(one, p4, 103, 36, 'V')},
        {"a line end in a byte number's line", Damaged(one, p4, 104, 20, '\n')},
        {"the letter after a byte number's address", Damaged(one, p4, 105, 32, 'H')},
        {"a byte number's line end's CR another byte", Damaged(WithCrLf(one), p4, 106, 50, 'X')},
        // Pattern 2's numbers rise with the address: runs of a period of 4 lines in one and zero,
        // of one line (bit 0), of 2 (bit 2), of one line inside blocks of 64 (bit 7), of odd
        // numbers (bit 35), and a failed write inside a run.
        {"bit 0 reads 1", pass([](uint64_t w) { return w | 1; }, 0x20000)},
        {"bit 2 reads 1", pass([](uint64_t w) { return w | 4; }, 0x20000)},
        {"bit 7 reads 0", pass([](uint64_t w) { return w & ~uint64_t(0x80); }, 0x20000)},
        {"bit 35 reads 1", pass([](uint64_t w) { return w | uint64_t(1) << 35; }, 0x20000)},
        {"bits 3 and 35 read 1",
         pass([](uint64_t w) { return w | 8 | uint64_t(1) << 35; }, 0x20000)},
        {"a failed write inside pattern 2's run",
         Banner() + words.title + failure + wordLines + MSG_RUN_END},
        {"pattern 2's run into the window's top", topLines + MSG_RUN_END},
        {"a rising value's leading digits lost where its digit count grows",
         Replaced(one, "value 108h!=100h.", "value 08h!=00h.")},
        {"a run whose 16-digit values rise", wideLines + MSG_RUN_END},
        {"pattern 4's numbers rising, their difference changing", risingBytes + MSG_RUN_END},
        {"pattern 2's numbers repeated, their kind changing with the address",
         sameWords + MSG_RUN_END},
        // A read of nothing (0) in the walking one's last unit, then the walking zero's first
        // mismatch of the same bit: no repeat of the pattern before.
        {"a mismatch right after a pattern that ends with a read of nothing",
         Banner() + MSG_TITLE_7 + NumberLine(CARD_WINDOW_BASE + 0x18, 0, 8) + MSG_TITLE_8 +
             NumberLine(CARD_WINDOW_BASE + 0x148, 0x5A, 0x52) + MSG_RUN_END},
        {"a rising value's digit another digit", Damaged(one, p2, 100, 42, '7')},
        {"a rising value's digit a letter", Damaged(zero, p2, 101, 43, 'F')},
    };
    for (const AccountingCase& c : RunCases())
        cases.push_back(c);
    for (size_t i = 0, n = cases.size(); i < n; ++i)
        cases.push_back({"CR LF", WithCrLf(cases[i].text)});
    return cases;
}

// The evidence the diagnosis weighs, as text: each data bit's and each kind's, the parts that
// only some findings look at included.
std::string EvidenceText(const Analysis& a)
{
    std::string text;
    auto add = [&text](uint64_t value) { text += std::to_string(value) + " "; };
    for (const auto& bit : a.bits)
    {
        for (const BitEvidence& e : bit)
        {
            for (int p = 0; p < PATTERNS; ++p)
            {
                add(e.observed[p]);
                add(e.expected[p]);
            }
            for (uint64_t word : e.regions)
                add(word);
            add(e.writtenAnd);
            add(e.writtenOr);
        }
        text += "\n";
    }
    std::vector<Signature> kinds = a.signatures;
    kinds.push_back(a.otherSignatures);
    for (const Signature& s : kinds)
    {
        for (uint64_t value :
             {uint64_t(s.count), uint64_t(s.addressCount), uint64_t(s.manyAddresses),
              uint64_t(s.firstAddress), uint64_t(s.lastAddress), uint64_t(s.previousAddress),
              uint64_t(s.step), uint64_t(s.irregular), uint64_t(s.laterSweep),
              uint64_t(s.sweepAddresses), uint64_t(s.mostAddresses)})
            add(value);
        for (uint32_t i = 0; i < s.addressCount; ++i)
        {
            add(s.addresses[i]);
            add(s.addressHits[i]);
        }
        text += "\n";
    }
    return text;
}

// What the scanner hands on, line by line, as text: each message's index, fragment and values,
// each unrecognised and cut line.
struct ScanRecord
{
    std::vector<std::string> items;
    InputTally counts = {};
};

void RecordMessage(void* target, const MessageMatch& match, const char*, size_t)
{
    std::string item = "message " + std::to_string(match.message) + "." +
                       std::to_string(match.fragment);
    for (int k = 0; k < match.valueCount; ++k)
        item += " " + std::to_string(match.values[k]);
    static_cast<ScanRecord*>(target)->items.push_back(item);
}

void RecordUnrecognised(void* target, const char* line, size_t length)
{
    static_cast<ScanRecord*>(target)->items.push_back("unrecognised " + std::string(line, length));
}

void RecordCut(void* target, const char* line, size_t length)
{
    static_cast<ScanRecord*>(target)->items.push_back("cut " + std::string(line, length));
}

ScanOutput RecordingOutput(ScanRecord* record)
{
    return ScanOutput{record, RecordMessage, RecordUnrecognised, RecordCut, &record->counts,
                      nullptr};
}

// The layouts are a memo of the tree: each case read whole hands on what the tree alone gives,
// each line read by a scanner that remembers no layout (so the tree reads it).
TEST(OneReadingPath, TheLayoutsHandOnWhatTheTreeReads)
{
    std::unique_ptr<LogScanner> scanner(new LogScanner);
    ASSERT_TRUE(InitLogScanner(scanner.get()));
    for (const AccountingCase& c : ReadingPathCases())
    {
        ScanRecord whole;
        ResetLogScanner(scanner.get());
        ScanLogBytes(scanner.get(), c.text.data(), c.text.size(), RecordingOutput(&whole));
        FinishLogScan(scanner.get(), RecordingOutput(&whole));
        ScanRecord tree;
        for (size_t at = 0; at < c.text.size();)
        {
            const size_t newline = c.text.find('\n', at);
            const size_t end = newline == std::string::npos ? c.text.size() : newline + 1;
            ResetLogScanner(scanner.get());
            ScanLogBytes(scanner.get(), c.text.data() + at, end - at, RecordingOutput(&tree));
            FinishLogScan(scanner.get(), RecordingOutput(&tree));
            at = end;
        }
        EXPECT_EQ(whole.items, tree.items) << c.name;
        EXPECT_EQ(whole.counts.lines, tree.counts.lines) << c.name;
    }
}

// Each case read whole and in blocks that cut lines at any place: the same report, from the same
// evidence; and with CR LF line ends the same evidence as with LF.
TEST(OneReadingPath, BlocksAndLineEndsGiveTheWholeLogsReport)
{
    const std::vector<AccountingCase> cases = ReadingPathCases();
    std::vector<std::string> evidenceOf;
    for (const AccountingCase& c : cases)
    {
        const ReadResult whole = ReadLog(c.text);
        const std::string json = JsonReport(*whole.analysis, whole.diagnosis, ReportContext());
        const std::string summary = Summary(whole);
        const std::string evidence = EvidenceText(*whole.analysis);
        for (size_t block : {size_t(4096), size_t(97), size_t(61)})
        {
            const ReadResult cut = ReadLog(c.text, block);
            EXPECT_EQ(JsonReport(*cut.analysis, cut.diagnosis, ReportContext()), json)
                << c.name << " in blocks of " << block;
            EXPECT_EQ(Summary(cut), summary) << c.name << " in blocks of " << block;
            EXPECT_EQ(EvidenceText(*cut.analysis), evidence) << c.name << " in blocks of " << block;
        }
        evidenceOf.push_back(evidence);
    }
    // The second half of the cases is the first with CR LF.
    for (size_t i = 0; i < cases.size() / 2; ++i)
        EXPECT_EQ(evidenceOf[i + cases.size() / 2], evidenceOf[i]) << cases[i].name << ", CR LF";
}

} // namespace

// ---- the extended test's elements: what the reads of a word say ----

namespace
{

constexpr uint32_t SEED_9 = 0x5E082F7A;
constexpr uint32_t SEED_10 = 0xB9A7D877;
constexpr uint32_t PLAIN = 0;
constexpr uint32_t INVERTED = ~0u;

// A mismatch of an element at the word at `address`: the data it expected on the seed, read with
// bits `flip` inverted, or read as the data of the word at `source`.
struct ElementRead
{
    int element; // 0: pattern 9, 1: pattern 10
    uint32_t address;
    uint32_t data;
    const char* message;
    uint32_t flip;
    uint32_t source; // 0: the word's own
};

std::string ElementLog(const std::vector<ElementRead>& reads, const std::string& patterns = "")
{
    const uint32_t seeds[2] = {SEED_9, SEED_10};
    std::string lines[2];
    for (const ElementRead& r : reads)
    {
        const uint32_t seed = seeds[r.element];
        const uint32_t expected = ScrambleNumber((r.address - 0x80000000u) / 4, seed) ^ r.data;
        const uint32_t value =
            r.source != 0 ? ScrambleNumber((r.source - 0x80000000u) / 4, seed) ^ r.data
                          : expected ^ r.flip;
        char line[120];
        snprintf(line, sizeof line, r.message, r.address, value, expected);
        lines[r.element] += line;
    }
    char seedLines[2][32];
    for (int e = 0; e < 2; ++e)
        snprintf(seedLines[e], sizeof seedLines[e], MSG_SEED, seeds[e]);
    const size_t first = strlen(TEST_PATTERNS[0].title);
    return Banner() + Titles().substr(0, first) + patterns + Titles().substr(first) +
           MSG_TITLE_9 + seedLines[0] + lines[0] + MSG_TITLE_10 + seedLines[1] + lines[1] +
           MSG_RUN_END;
}

constexpr const char* FIRST = MSG_MISMATCH_FIRST_READ;
constexpr const char* SECOND = MSG_MISMATCH_SECOND_READ;
constexpr const char* REWRITE = MSG_MISMATCH_AFTER_REWRITE;

} // namespace

// Each element's lines named for what they show; the other values of a finding as the JSON
// writes them. Every line in one finding.
TEST(ExtendedTest, EachWordIsNamedForWhatItsReadsShow)
{
    const uint32_t A = 0x80A00000;
    const uint32_t B = 0x80900000;
    const struct
    {
        const char* name;
        std::string log;
        nlohmann::json finding;
    } cases[] = {
        {"wrong only on the second read",
         ElementLog({{0, A, PLAIN, SECOND, 1u << 13, 0}, {0, A, INVERTED, SECOND, 1u << 13, 0}}),
         {{"kind", "deceptive-read"}, {"address", A + 1}, {"bit", 5}, {"patterns", {9}}}},
        {"wrong only after a rewrite (then the flipped cell on the other data)",
         ElementLog({{0, A, PLAIN, REWRITE, 2, 0},
                     {0, A, INVERTED, FIRST, 2, 0},
                     {0, A, INVERTED, SECOND, 2, 0},
                     {1, A, PLAIN, FIRST, 2, 0}}),
         {{"kind", "write-destructive"}, {"address", A}, {"bit", 1}, {"patterns", {9, 10}}}},
        {"wrong on both reads after a wait, a cell alone",
         ElementLog({{0, A, PLAIN, FIRST, 8, 0}, {0, A, PLAIN, SECOND, 8, 0}}),
         {{"kind", "weak-cell"}, {"address", A}, {"bit", 3}}},
        {"the same at a stride",
         ElementLog({{0, A, PLAIN, FIRST, 1, 0},
                     {0, A, PLAIN, SECOND, 1, 0},
                     {0, A + 0x100000, INVERTED, FIRST, 1, 0},
                     {0, A + 0x100000, INVERTED, SECOND, 1, 0},
                     {0, A + 0x200000, PLAIN, FIRST, 1, 0},
                     {0, A + 0x200000, PLAIN, SECOND, 1, 0}}),
         {{"kind", "refresh-failure"}, {"addresses", 3}, {"firstAddress", A},
          {"step", 0x100000}}},
        {"another word's data, on both seeds",
         ElementLog({{0, B, PLAIN, FIRST, 0, 0x80100000},
                     {0, B, PLAIN, SECOND, 0, 0x80100000},
                     {1, B, INVERTED, FIRST, 0, 0x80100000}}),
         {{"kind", "decoder"}, {"address", B}, {"otherAddress", 0x80100000}}},
        {"one bit, in both elements, never in the patterns",
         ElementLog({{0, B + 4, PLAIN, FIRST, 0x40, 0},
                     {0, B + 4, PLAIN, SECOND, 0x40, 0},
                     {1, B + 4, INVERTED, FIRST, 0x40, 0}}),
         {{"kind", "coupling"}, {"address", B + 4}, {"bit", 6}}},
        {"a cell the patterns show too: its lines go with the cell",
         ElementLog({{0, 0x80001234, PLAIN, FIRST, 1u << 3, 0}},
                    "\nError: Error at address 80001234h, value AA55AA5Dh!=0xAA55AA55."),
         {{"kind", "cell"}, {"address", 0x80001234}, {"bit", 3}, {"patterns", {1, 9}}}},
    };
    for (const auto& c : cases)
    {
        const ReadResult r = ReadLog(c.log);
        const nlohmann::json report =
            nlohmann::json::parse(JsonReport(*r.analysis, r.diagnosis, ReportContext()));
        EXPECT_EQ(report["verdict"], "FAIL") << c.name << "\n" << Summary(r);
        EXPECT_EQ(report["findings"].size(), 1u) << c.name << "\n" << Summary(r);
        EXPECT_TRUE(HasFinding(report, c.finding)) << c.name << "\n" << Summary(r);
        // The verdict's plain words name the finding, as they do the patterns' findings.
        EXPECT_EQ(report["verdictLine"].get<std::string>().find("no single fault"),
                  std::string::npos)
            << c.name << "\n" << Summary(r);
        EXPECT_EQ(r.analysis->input.unrecognised, 0u) << c.name;
        EXPECT_EQ(r.diagnosis.accountedMismatches, r.analysis->mismatches) << c.name;
        EXPECT_EQ(r.analysis->titlesOutOfOrder, 0u) << c.name;
    }
}

// A value that names another word by chance (a single bit's fault, on one seed and its inverse)
// names no decoder; without its seed line an element's mismatch is counted, not diagnosed.
TEST(ExtendedTest, ADecoderNeedsTwoValuesThatAreNoCopiesAndTheSeed)
{
    const uint32_t B = 0x80900000;
    const ReadResult copies = ReadLog(ElementLog({{0, B, PLAIN, FIRST, 0, 0x80100000},
                                                  {0, B, INVERTED, FIRST, 0, 0x80100000}}));
    for (const Finding& f : copies.diagnosis.findings)
        EXPECT_NE(f.kind, FINDING_DECODER) << Summary(copies);
    const std::string seedless = Banner() + Titles() + MSG_TITLE_9 +
                                 "\nError: Error at address 80900000h, value 1h!=0h, first read." +
                                 MSG_RUN_END;
    const ReadResult r = ReadLog(seedless);
    EXPECT_EQ(r.diagnosis.verdict, VERDICT_FAIL);
    EXPECT_EQ(r.analysis->unplacedMismatches, 1u);
}

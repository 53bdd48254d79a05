// The report reader on hand-made logs and on the tool's own messages: recognition, the run's
// outcome, passes and loop lines, cuts at any byte, CR LF, blocks, and the verdict.
#include "report_test_support.h"

#include "kv7report/message_table.h"
#include "memtest/console_messages.h"

#include <gtest/gtest.h>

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

// A format printed with sample values, as printf would print it.
std::string Render(const char* format)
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
            text += "TavexWaitForIrq";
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
    {"foreign_lines.log", VERDICT_PASS, 1, 0, 0, 0, REASON_NONE},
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
    EXPECT_EQ(summary.substr(summary.size() - 20), "Verdict: NOT TESTED\n");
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
    EXPECT_EQ(r.diagnosis.verdict, VERDICT_PASS);
}

} // namespace

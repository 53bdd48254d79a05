// kv7probe: its checks on a table of register values and buffers, and the built program on the
// simulated card, whose engine the settings build another way.
#include "kv7probe/probe_checks.h"
#include "kv7probe/probe_output.h"
#include "memtest/card/xdma_regs.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{

// The path is a macro that has to expand to a string literal, since it initialises a char array.
const char PROGRAM[] = KV7PROBE_PATH;
// Given to each RunChild call in milliseconds, so 20 seconds for one child process.
const int HANG_TIMEOUT_MS = 20000;

// What the published engine's read-only registers read.
const std::map<uint32_t, uint32_t> PUBLISHED = {
    {0x0000, 0x1FC00006}, {0x1000, 0x1FC10006}, {0x2000, 0x1FC20006}, {0x3000, 0x1FC30006},
    {0x4000, 0x1FC40006}, {0x5000, 0x1FC50006}, {0x004C, 0x00010140}, {0x104C, 0x00010140},
};
// Bus address first, then size: 8 MiB whose last byte is 0x2F07FFFFF, so it lies wholly above 4
// GiB and needs 34 address bits. The rows on address width rely on that.
const ProbeBuffer TOOL_BUFFER = {0x2F0000000, 0x800000}; // the tool's first allocation

// One row of the table: the published registers with a few replaced, a buffer, and the outcome
// expected from CheckEngine. Findings are compared by cause, in order and with duplicates, so a
// cause that hits both channels is listed twice.
struct EngineCase
{
    // Shown through SCOPED_TRACE when a check on the row fails.
    const char* name;
    std::map<uint32_t, uint32_t> changes; // offset: value, over the published engine's
    ProbeBuffer buffer;
    // 1 or 0, compared with the report's own ready. Warnings leave it at 1, as the two version
    // rows show.
    int ready;
    std::vector<ProbeCause> failures; // in the table's order
    std::vector<ProbeCause> warnings;
    // Searched for in the whole report text. An empty string is found in any text, so healthy rows
    // pass this check without naming anything.
    const char* named; // what the first finding's text names
};

// Builds the register values in the order of ProbeRegisterOffset, one for each register, because
// CheckEngine gets a bare pointer with no count. A nonzero `all` overrides everything, while 0
// means it is not used; a register is set to zero through `changes` instead.
std::vector<uint32_t> Values(const std::map<uint32_t, uint32_t>& changes, uint32_t all = 0)
{
    std::vector<uint32_t> values;
    for (size_t i = 0; i < ProbeRegisterCount(); ++i)
    {
        // The loop walks the registers, not the changes, so a change at an offset that is not a
        // probed register has no effect. A probed register missing from both maps makes
        // PUBLISHED.at throw, which fails the test.
        const uint32_t offset = ProbeRegisterOffset(i);
        const auto changed = changes.find(offset);
        values.push_back(all != 0                   ? all
                         : changed != changes.end() ? changed->second
                                                    : PUBLISHED.at(offset));
    }
    return values;
}

const uint32_t H2C_ALIGN = 0x004C;
const uint32_t C2H_ALIGN = 0x104C;

// Each identifier row alters one field of a published value. 0x1FC00006 reads as subsystem 0x1FC,
// block 0, channel 0, version 0x06; 0x1FC18006 differs from C2H's 0x1FC10006 in bit 15 alone,
// which marks streaming, and 0x1FC10106 puts 1 in the channel field.
TEST(ProbeChecks, VerdictAndReasonsFollowTheRegistersAndTheBuffer)
{
    using A = std::map<uint32_t, uint32_t>;
    // The arguments are address alignment, length granularity and address bits. The published
    // 0x00010140 holds 1, 1 and 0x40, that is 64 bits. Changing both channels yields each finding
    // twice.
    const A align64 = {{H2C_ALIGN, ChannelAlignments(64, 1, 64)},
                       {C2H_ALIGN, ChannelAlignments(64, 1, 64)}};
    const A granularity4 = {{H2C_ALIGN, ChannelAlignments(1, 4, 64)},
                            {C2H_ALIGN, ChannelAlignments(1, 4, 64)}};
    const A bits32 = {{H2C_ALIGN, ChannelAlignments(1, 1, 32)},
                      {C2H_ALIGN, ChannelAlignments(1, 1, 32)}};
    // Only H2C changes here, so one finding is expected. The buffer ends at 0x107FFFFF and fits in
    // 31 bits, which leaves the card window's end, 0xFFFFFFFF, as the sole failure.
    const A bits31 = {{H2C_ALIGN, ChannelAlignments(1, 1, 31)}};
    // The 32-byte descriptor sits at the buffer's start and data fills the rest. With 0x800000
    // bytes a chunk is 0x7FFFE0, so the second starts at 0x80000000 + 0x7FFFE0 = 0x807FFFE0, 32
    // bytes off a 64-byte boundary. With 0x100001 bytes a chunk is 0xFFFE1, a multiple of 3; 2048
    // of them leave 0xF800 bytes of the 2 GiB window, which is not.
    const std::vector<EngineCase> cases = {
        {"healthy", {}, TOOL_BUFFER, 1, {}, {}, ""},
        {"healthy, an odd buffer", {}, {0x2F0000000, 0x100001}, 1, {}, {}, ""},
        {"streaming C2H",
         {{0x1000, 0x1FC18006}},
         TOOL_BUFFER,
         0,
         {PROBE_STREAMING},
         {},
         "C2H0 identifier (0x1000) names a streaming channel"},
        {"streaming H2C SGDMA",
         {{0x4000, 0x1FC48006}},
         TOOL_BUFFER,
         0,
         {PROBE_STREAMING},
         {},
         "H2C0 SGDMA identifier (0x4000)"},
        {"a wrong subsystem",
         {{0x0000, 0x12300006}},
         TOOL_BUFFER,
         0,
         {PROBE_NOT_THE_ENGINE},
         {},
         "subsystem 0x123, not the DMA engine's 0x1FC"},
        {"the C2H block where H2C belongs",
         {{0x0000, 0x1FC10006}},
         TOOL_BUFFER,
         0,
         {PROBE_WRONG_BLOCK},
         {},
         "names the C2H channel, where the tool expects the H2C channel"},
        {"channel 1",
         {{0x1000, 0x1FC10106}},
         TOOL_BUFFER,
         0,
         {PROBE_NOT_CHANNEL_0},
         {},
         "names channel 1"},
        {"unknown version",
         {{0x0000, 0x1FC00007}},
         TOOL_BUFFER,
         1,
         {},
         {PROBE_UNKNOWN_VERSION},
         "has version 7"},
        {"version 0",
         {{0x2000, 0x1FC20000}},
         TOOL_BUFFER,
         1,
         {},
         {PROBE_UNKNOWN_VERSION},
         "IRQ block identifier (0x2000) has version 0"},
        {"64-byte alignment, a buffer at a 32-byte bus address: the second chunk's card address",
         align64,
         {0x2F0000020, 0x800000},
         0,
         {PROBE_ADDRESS_ALIGNMENT, PROBE_ADDRESS_ALIGNMENT},
         {},
         "the chunk of 0x7FFFE0 bytes at card address 0x807FFFE0"},
        {"64-byte alignment, a 64-byte bus address: the data behind the descriptor",
         align64,
         TOOL_BUFFER,
         0,
         {PROBE_ADDRESS_ALIGNMENT, PROBE_ADDRESS_ALIGNMENT},
         {},
         "starts at bus address 0x2F0000020"},
        {"64-byte alignment met", align64, {0x2F0000020, 0x800020}, 1, {}, {}, ""},
        {"granularity 4, an odd buffer",
         granularity4,
         {0x2F0000000, 0x100001},
         0,
         {PROBE_LENGTH_GRANULARITY, PROBE_LENGTH_GRANULARITY},
         {},
         "the chunk of 0xFFFE1 bytes at card address 0x80000000 (the DMA buffer of 0x100001 "
         "bytes less the 32-byte descriptor)"},
        {"granularity 3: the last chunk, cut at the window's end",
         {{C2H_ALIGN, ChannelAlignments(1, 3, 64)}},
         {0x2F0000000, 0x100001},
         0,
         {PROBE_LENGTH_GRANULARITY},
         {},
         "C2H0 alignments (0x104C) moves lengths in multiples of 3 bytes, but the chunk of 0xF800 "
         "bytes at card address 0xFFFF0800 (the last, cut at the window's end) is not one"},
        {"granularity 4 met", granularity4, TOOL_BUFFER, 1, {}, {}, ""},
        {"32 address bits, a buffer above 4 GiB",
         bits32,
         TOOL_BUFFER,
         0,
         {PROBE_ADDRESS_BITS, PROBE_ADDRESS_BITS},
         {},
         "drives 32 address bits, but the DMA buffer reaches bus address 0x2F07FFFFF, which "
         "needs 34"},
        {"32 address bits, a buffer below 4 GiB", bits32, {0x10000000, 0x800000}, 1, {}, {}, ""},
        {"32 address bits, a buffer that ends at 4 GiB",
         bits32,
         {0xFF800000, 0x800000},
         1,
         {},
         {},
         ""},
        {"31 address bits: the card window",
         bits31,
         {0x10000000, 0x800000},
         0,
         {PROBE_ADDRESS_BITS},
         {},
         "the card window reaches card address 0xFFFFFFFF"},
        {"alignments all zero",
         {{H2C_ALIGN, 0}},
         TOOL_BUFFER,
         0,
         {PROBE_ADDRESS_ALIGNMENT, PROBE_LENGTH_GRANULARITY, PROBE_ADDRESS_BITS,
          PROBE_ADDRESS_BITS},
         {},
         "H2C0 alignments (0x004C)"},
    };
    for (const EngineCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        // The vector from Values is a temporary that lives until the end of this statement, long
        // enough for CheckEngine to read through the pointer.
        const ProbeReport report = CheckEngine(Values(row.changes).data(), row.buffer);
        // Findings are split by their fatal flag, each list keeping the report's order, so a cause
        // reported with the wrong severity fails both comparisons below.
        std::vector<ProbeCause> failures, warnings;
        for (const ProbeFinding& finding : report.findings)
            (finding.fatal ? failures : warnings).push_back(finding.cause);
        EXPECT_EQ(row.ready, report.ready);
        EXPECT_EQ(row.failures, failures);
        EXPECT_EQ(row.warnings, warnings);
        const std::string text = ProbeReportText(report);
        EXPECT_NE(std::string::npos, text.find(row.named)) << text;
        // The last "Verdict: " is taken, so the same word earlier in the report does not matter.
        // Without one, substr throws and the test fails.
        const std::string verdict = text.substr(text.rfind("Verdict: "));
        // A ready report must end right after "READY\n", as its whole tail is compared. Otherwise
        // only the prefix counts: 20 is the length of "Verdict: NOT READY: ", and the first
        // finding's text must follow it. findings[0] is read only for rows that expect a failure,
        // since healthy rows have no findings.
        EXPECT_EQ(
            row.ready ? "Verdict: READY\n" : "Verdict: NOT READY: " + report.findings[0].text,
            verdict.substr(0, row.ready ? std::string::npos : 20 + report.findings[0].text.size()));
    }
}

// A card that does not answer reads all ones: one reason, not one per register.
TEST(ProbeChecks, AllOnesIsTheCardThatDoesNotAnswer)
{
    // Two passes: with no changes every register reads all ones, and in the second only the C2H
    // identifier does. Both must give the same single finding, so one silent register is enough to
    // suppress the others' reasons.
    for (const std::map<uint32_t, uint32_t>& changes :
         {std::map<uint32_t, uint32_t>{}, std::map<uint32_t, uint32_t>{{0x1000, 0xFFFFFFFF}}})
    {
        const ProbeReport report =
            CheckEngine(Values(changes, changes.empty() ? 0xFFFFFFFF : 0).data(), TOOL_BUFFER);
        ASSERT_EQ(1u, report.findings.size());
        EXPECT_EQ(PROBE_NO_ANSWER, report.findings[0].cause);
        EXPECT_EQ(0, report.ready);
        EXPECT_NE(std::string::npos,
                  ProbeReportText(report).find(
                      "Verdict: NOT READY: the card does not answer (link down or removed)"));
        // The rows still show which registers were silent: all of them in the first pass, exactly
        // one in the second. The comparison adds 1 for each matching row.
        size_t silent = 0;
        for (const ProbeRow& row : report.rows)
            silent += row.result == PROBE_FAILED && row.means == "no answer";
        EXPECT_EQ(changes.empty() ? ProbeRegisterCount() : 1u, silent);
    }
}

// ---- The built program ----

std::vector<std::string> Card(const std::string& kv7sim)
{
    // A single environment entry for the child, with settings separated by semicolons. The virtual
    // clock comes first, so callers pass only what differs, or an empty string.
    return {"KV7SIM=clock=virtual;" + kv7sim};
}

std::string TempPath(const std::string& name)
{
    // The prefix sets these files apart in the shared temporary folder. Names are fixed, so each
    // use within the tests needs its own.
    return testing::TempDir() + "kv7probe-" + name;
}

// The register lines of a trace.
std::vector<std::string> RegisterLines(const std::string& trace)
{
    // Writes are kept along with reads on purpose: a register write by the probe then shows up as
    // an extra line and breaks the exact comparison in the test. The size check comes first so
    // that both indexes are valid.
    std::vector<std::string> lines;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);)
    {
        if (line.size() > 2 && (line[0] == 'R' || line[0] == 'W') && line[1] == ' ')
            lines.push_back(line);
    }
    return lines;
}

// Runs the program once and checks its three outputs: the text, the simulator's trace and the JSON
// report.
TEST(ProbeProgram, ReadyOnThePublishedEngineReadingOnlyTheReadOnlyRegisters)
{
    const std::string trace = TempPath("ready.trace");
    const std::string json = TempPath("ready.json");
    const ChildResult run =
        RunChild(PROGRAM, {"--json", json}, Card("trace=" + trace), "", HANG_TIMEOUT_MS);
    EXPECT_EQ(0, run.exitStatus);
    EXPECT_NE(std::string::npos, run.output.find("\n\nVerdict: READY\n")) << run.output;
    EXPECT_EQ('\n', run.output.back());
    // Order and number count too: the six identifiers, then the two alignment registers, each read
    // once and nothing written.
    const std::vector<std::string> expected = {
        "R 0x0000 0x1fc00006", "R 0x1000 0x1fc10006", "R 0x2000 0x1fc20006", "R 0x3000 0x1fc30006",
        "R 0x4000 0x1fc40006", "R 0x5000 0x1fc50006", "R 0x004c 0x00010140", "R 0x104c 0x00010140"};
    EXPECT_EQ(expected, RegisterLines(FileText(trace)));
    const nlohmann::json report = nlohmann::json::parse(FileText(json));
    EXPECT_EQ("READY", report["verdict"]);
    EXPECT_EQ(8u, report["registers"].size());
    EXPECT_EQ("0x2F0000000", report["buffer"]["busAddress"]);
}

// One run of the program: simulator settings and arguments in, exit status and a piece of the
// output expected.
struct ProgramCase
{
    // Appended to the virtual clock setting by Card.
    const char* settings;
    std::vector<std::string> arguments;
    // 0 goes with a ready verdict, with or without warnings, and with the help text; 1 with a
    // verdict of not ready. Negative values are failures outside the verdict: -2 for the command
    // line, -12 to -14 for the device phase, -15 for a report file that cannot be written.
    int exitStatus;
    const char* output; // a part of it
};

// The failing engines, and the device phase's and the command line's failures, with the tool's
// messages and statuses.
TEST(ProbeProgram, StatusAndOutputOfEachOutcome)
{
    // Alignment values are raw registers: 0x400140 is alignment 0x40, granularity 1, 0x40 address
    // bits, and 0x10440 has granularity 4. The "/DEVICEORDER" row complains about the number, not
    // the argument, so a slash and capitals are accepted. The last row still prints READY, so the
    // verdict does not depend on the file being written.
    const std::vector<ProgramCase> cases = {
        {"c2h-id=0x1fc18006",
         {},
         1,
         "Verdict: NOT READY: C2H0 identifier (0x1000) names a streaming channel"},
        {"gone=1", {}, 1, "Verdict: NOT READY: the card does not answer (link down or removed)"},
        {"h2c-id=0x12300006", {}, 1, "subsystem 0x123, not the DMA engine's 0x1FC"},
        {"c2h-id=0x1fc10106", {}, 1, "C2H0 identifier (0x1000) names channel 1"},
        {"h2c-id=0x1fc00009", {}, 0, "Warning: H2C0 identifier (0x0000) has version 9"},
        {"alignment=0x400140;bus=0x2f0000020",
         {},
         1,
         "needs addresses aligned to 64 bytes, but the chunk of 0x7FFFE0 bytes at card address "
         "0x807FFFE0"},
        {"buffer=0x100001;alignment=0x10440", {}, 1, "the chunk of 0xFFFE1 bytes"},
        {"alignment=0x10120", {}, 1, "drives 32 address bits"},
        {"cards=2", {"-deviceorder", "2"}, 0, "Verdict: READY\n"},
        {"cards=0",
         {},
         -12,
         "KV7 device No:-1 cannot be opened\nPlease note that you MUST CLOSE ALL KV7 CAMERA "
         "connections before running this tool.\n"},
        {"cards=2", {}, -12, "More KV7 devices detected, you have to exactly specify device!\n"},
        {"resources=0", {}, -13, "FATAL: Cannot obtain KV7 resources!\n"},
        {"buffer=0;alloc=0",
         {},
         -14,
         "FATAL: Cannot allocate sufficient memory for DMA operation."},
        {"", {"-help"}, 0, "kv7probe [-deviceorder nnn] [--json FILE]\n"},
        {"", {"/DEVICEORDER", "0"}, -2, "-deviceorder needs a number of 1 or more"},
        {"", {"--json"}, -2, "--json needs a value"},
        {"", {"-loop"}, -2, "unknown argument \"-loop\""},
        {"", {"--json", "/nonexistent-folder/probe.json"}, -15, "Verdict: READY\n"},
    };
    for (const ProgramCase& row : cases)
    {
        // Rows with empty settings are told apart by their first argument.
        SCOPED_TRACE(std::string(row.settings) +
                     (row.arguments.empty() ? "" : " " + row.arguments[0]));
        const ChildResult run =
            RunChild(PROGRAM, row.arguments, Card(row.settings), "", HANG_TIMEOUT_MS);
        EXPECT_EQ(row.exitStatus, run.exitStatus);
        EXPECT_NE(std::string::npos, run.output.find(row.output)) << run.output;
    }
}

// The probe's device phase is the tool's: on a card whose buffer cannot be had, the two make the
// very same library calls.
TEST(ProbeProgram, DevicePhaseCallsAreTheTools)
{
    const std::string probeTrace = TempPath("phase-probe.trace");
    const std::string toolTrace = TempPath("phase-tool.trace");
    // Ends in "trace=" so that each run can append its own file; both otherwise get identical
    // settings.
    const std::string card = "buffer=0x80000;alloc=0x80000;trace=";
    RunChild(PROGRAM, {}, Card(card + probeTrace), "", HANG_TIMEOUT_MS);
    RunChild(KV7MEMTEST_PATH, {}, Card(card + toolTrace), "", HANG_TIMEOUT_MS);
    // Two empty traces would compare equal, so the tool's must first be shown to hold something.
    EXPECT_NE("", FileText(toolTrace));
    EXPECT_EQ(FileText(toolTrace), FileText(probeTrace));
}

} // namespace

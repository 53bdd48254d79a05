// The reader's conclusions, drawn once the output has ended: the findings, each with its
// evidence, and the verdict.
#pragma once

#include "kv7report/count/analysis.h"

#include <cstdint>
#include <string>
#include <vector>

// The finding kinds in their order of explanation: each mismatch goes to the finding of the
// first kind that explains it. FINDING_KINDS holds a row for each, in this order.
enum FindingKind : uint8_t
{
    FINDING_TRANSFER_FAILURE,
    FINDING_MEMORY_SIZE,
    FINDING_ADDRESS_BIT,
    FINDING_DATA_BIT,
    FINDING_SHORT,
    FINDING_SHORT_UNPINNED, // a bit the patterns show bridged or held, without pinning to what
    FINDING_BLANK_READ,
    FINDING_LOST_WRITE,
    FINDING_COLUMN, // more than SIGNATURE_ADDRESSES cells of one data bit reading one value
    FINDING_CELL,
    // The extended test's elements (extended_findings.h), in one step.
    FINDING_DECODER,           // a word's values hold another word's data
    FINDING_WRITE_DESTRUCTIVE, // wrong only on the read after a rewrite with the same data
    FINDING_DECEPTIVE_READ,    // wrong only on the second read
    FINDING_REFRESH,           // retention in many cells, or at a stride
    FINDING_WEAK_CELL,         // retention in a few scattered cells
    FINDING_COUPLING,          // one bit wrong only in the elements, the patterns never
    FINDING_UNEXPLAINED,
    FINDING_KIND_COUNT // no kind: the number of them
};

// A data bit's mismatches, as read.
struct BitCount
{
    int bit;
    int value;
    uint64_t count;
};

struct MismatchSample
{
    int pattern; // index
    uint32_t address;
    uint64_t value;
    uint64_t expected;
};

struct Finding
{
    FindingKind kind;
    int bit = -1;      // data bit 0-63; a cell's bit 0-7; an address bit 0-30
    int otherBit = -1; // a short's second data bit
    uint64_t partners = 0; // short-unpinned: the data bits written `value` wherever it read wrong
    int value = -1;    // what the bit reads
    bool hasAddress = false;
    uint32_t address = 0;     // card address
    uint64_t length = 0;      // bytes, where known
    uint64_t bytes = 0;       // memory-size: the cells repeat every so many bytes
    uint64_t addresses = 0;   // column: the cells, from address to lastAddress
    uint32_t lastAddress = 0; // column: the byte addresses of its first and last cell
    uint32_t step = 0;        // column: bytes between its cells where even, else 0
    bool write = false;       // transfer-failure
    int pattern = -1;         // transfer-failure: the pattern it happened in
    PatternSet patterns = 0;  // shown by these
    uint64_t count = 0; // mismatches (bits for data-bit and short; times for transfer-failure)
    // The mismatch lines this finding accounts for: each line of the log in one finding only.
    uint64_t lines = 0;
    uint64_t staleMismatches = 0;    // transfer-failure (write): the old data the read sweep showed
    uint32_t sources = 0;            // lost-write: whose data the chunk held (see SOURCE_*)
    uint32_t otherAddress = 0;       // decoder: the card address of the word whose data it held
    std::vector<BitCount> histogram; // unexplained
    std::vector<MismatchSample> samples;
    PassSet passes;        // the passes it showed in
    PassSet passesCovered; // those in which a pattern that showed it read its whole sweep, and those
    bool intermittent = false; // it showed in some of them only
};

enum Verdict : uint8_t
{
    VERDICT_PASS,
    VERDICT_FAIL,
    VERDICT_NOT_TESTED,
    VERDICT_INCOMPLETE,
};

// Why a run that showed no failure is no PASS: its output is not, line for line, a clean run of
// the tool's release shown to its end, or not all of it was read, or not what was asked.
enum IncompleteReason : uint8_t
{
    INCOMPLETE_NONE,
    INCOMPLETE_NO_BANNER,       // the output does not begin with the tool's banner
    INCOMPLETE_UNKNOWN_RELEASE, // the banner of a release this reader does not know
    INCOMPLETE_UNEXPECTED_LINE, // a line no clean run prints there
    INCOMPLETE_OUT_OF_SEQUENCE, // a title, loop line or banner out of its order
    INCOMPLETE_OUTPUT_LOST,     // the tool could not write all of its output
    INCOMPLETE_END_NOT_SHOWN,   // clean, but no pass shown to its end
    INCOMPLETE_TOOL_STATUS,     // run mode: the tool did not end by itself with status 0
    INCOMPLETE_INTERRUPTED,     // a stop came before the input was read to its end
    INCOMPLETE_LOG_CUT,         // a log that run mode cut at --log-limit
    INCOMPLETE_FEWER_THAN_ASKED, // run mode: fewer passes or less time than asked
};

struct Diagnosis
{
    std::vector<Finding> findings;
    uint64_t cellsNotListed;  // cells past the listing limit
    uint64_t rangesNotKept;   // blank and stale chunks past the table's size
    uint64_t failuresNotKept; // transfer failures past the table's size
    // The mismatch lines of the cells, chunks and failed writes past the tables' sizes.
    uint64_t notListedMismatches;
    // The lines the findings account for, with those not listed and the unplaced ones: the
    // output's mismatches, always.
    uint64_t accountedMismatches;
    Verdict verdict;
    IncompleteReason incomplete; // for INCOMPLETE
};

constexpr size_t CELL_LIST_LIMIT = 4096; // cells listed; the rest counted
constexpr size_t SUMMARY_CELLS = 20;     // cells shown in the summary

Diagnosis Diagnose(const Analysis& analysis);

// "PASS", "FAIL", "NOT TESTED", "INCOMPLETE".
const char* VerdictWord(Verdict verdict);

// The verdict that is worse of the two: FAIL, then NOT TESTED, then INCOMPLETE, then PASS.
Verdict WorseVerdict(Verdict first, Verdict second);

// The reader's exit status for the verdict: 0, 1, 2, 3.
int VerdictExitStatus(Verdict verdict);

// How the summary shows a kind's findings.
enum SummaryForm : uint8_t
{
    SUMMARY_LINE,   // a line each
    SUMMARY_MERGED, // first of all, one line per chunk and direction, whatever the pattern
    SUMMARY_FIRST,  // a line each for the first SUMMARY_CELLS, the rest counted
};

struct DiagnosisWork; // the explanation's state, within the diagnosis

// A finding kind: what the report calls it, how the summary shows it and the step that finds
// it. The rows' order is the order of explanation.
struct FindingKindRow
{
    FindingKind kind;
    const char* name; // as the text and the JSON write it ("data-bit", "cell", ...)
    SummaryForm form;
    void (*explain)(DiagnosisWork* work); // null where another kind's step finds it too
};

extern const FindingKindRow FINDING_KINDS[FINDING_KIND_COUNT];

// The finding kind's name as the report writes it.
const char* FindingKindName(FindingKind kind);

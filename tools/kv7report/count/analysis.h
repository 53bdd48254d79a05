// The analysis of the tool's output as it streams past: what the run did, per pass and pattern
// what it reported, and the evidence the diagnosis (diagnosis.h) works from, all in tables of
// fixed size, so that any length of output takes the same memory.
#pragma once

#include "kv7report/read/clean_run.h"
#include "kv7report/read/log_scanner.h"
#include "kv7report/count/pass_set.h"
#include "kv7report/count/extended_count.h"
#include "kv7report/count/pattern_facts.h"
#include "memtest/card/card_window.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int PATTERNS = ALL_TEST_PATTERN_COUNT; // the six and the bus test's two
// With the extended test's elements, which the tool numbers after them (9 and 10).
constexpr int REPORTED_PATTERNS = PATTERNS + EXTENDED_ELEMENTS;
constexpr uint32_t WINDOW_OFFSET_MASK = CARD_WINDOW_SIZE - 1; // the bits of a window offset
constexpr uint32_t REGION_SHIFT = 23; // the window in 8 MiB regions, to see how far a fault spreads
constexpr int REGIONS = CARD_WINDOW_SIZE >> REGION_SHIFT;
constexpr size_t PASS_DETAIL_LIMIT = 1000; // passes tallied one by one; later ones together
constexpr int SIGNATURE_LIMIT = 4096;      // kinds of mismatch told apart (the rest together)
constexpr int SIGNATURE_SLOTS = 2 * SIGNATURE_LIMIT;
constexpr int SIGNATURE_ADDRESSES = 64; // addresses a kind of mismatch may show and be cells
constexpr int RUN_COMMIT_UNITS = 64;    // units in a row that show a blank or stale chunk
constexpr size_t RANGE_LIMIT = 1024;    // blank and stale chunks kept
constexpr size_t TRANSFER_FAILURE_LIMIT = 4096;
constexpr size_t EXCLUDED_LIMIT = 65536; // ranges of one pattern left out of the bit counts
constexpr size_t SAMPLE_LINES = 10;      // unrecognised lines shown
constexpr size_t SAMPLE_LENGTH = 200;
constexpr size_t RUN_MESSAGE_LIMIT = 8; // device-phase and argument lines kept
constexpr size_t LOOP_DIFFERENCE_LIMIT = 100;
// A data line's fault: at least so many units read wrong, and this share of those written the
// other way in every pattern that wrote it so (the diagnosis's data-bit, and while streaming a
// dead line, which a chunk's units are read through).
constexpr uint64_t DATA_BIT_MIN_UNITS = 1024;
constexpr double DATA_BIT_SHARE = 0.9;
constexpr uint32_t DEAD_LINE_STEP = 0x10000; // bytes of a sweep between looks at its dead lines

// The messages of one pattern in one pass.
struct PatternTally
{
    bool reached; // its title came
    bool ended;   // its read sweep was shown to its end: a title, a loop line or the run's end came
    uint64_t mismatches;
    uint64_t writeFailures;
    uint64_t readFailures;
    uint32_t firstAddress; // of the mismatches, when there are any
    uint32_t lastAddress;
};

struct PassTally
{
    PatternTally patterns[REPORTED_PATTERNS];
};

// Data bit B reading V wrongly: where it did, and where it could have.
struct BitEvidence
{
    uint64_t observed[PATTERNS]; // units in which it read V where the other value was written
    uint64_t expected[PATTERNS]; // units checked in which the other value was written
    uint64_t regions[REGIONS / 64];
    uint64_t writtenAnd; // the 8-byte words written where it read wrong, ANDed and ORed
    uint64_t writtenOr;
};

// How a mismatch of pattern 2 relates to the word number it read (the number of the word whose
// cell the read reached).
enum SignatureClass : uint8_t
{
    SIGNATURE_PLAIN,
    SIGNATURE_TOP_SET,    // one offset bit apart, all higher offset bits of that word set
    SIGNATURE_BYTE_ALIAS, // each byte read from the offset with bit aliasBit (0 or 1) set
    SIGNATURE_TOP_WRAP,   // several high offset bits apart, the other word's high bits all set
};

// What tells one kind of mismatch from another.
struct SignatureKey
{
    uint64_t difference;
    uint64_t readBits;
    uint8_t pattern;
    uint8_t position;
    uint8_t signatureClass;
    uint8_t aliasBit;
};

// One kind of mismatch: pattern, place in the 8-byte word, bits that differ and how they read.
struct Signature
{
    uint8_t pattern;
    uint8_t position; // offset % 8 of the unit
    uint8_t signatureClass;
    uint8_t aliasBit;    // SIGNATURE_BYTE_ALIAS: the offset bit; SIGNATURE_TOP_WRAP: the lowest
    uint64_t difference; // value read XOR expected (0 for the alias classes, whose bits vary)
    uint64_t readBits;   // the differing bits as read
    uint64_t count;
    uint64_t differenceOr; // every bit that differed
    uint32_t addressCount;
    bool manyAddresses; // more than SIGNATURE_ADDRESSES
    uint32_t addresses[SIGNATURE_ADDRESSES];
    uint32_t addressHits[SIGNATURE_ADDRESSES];
    uint32_t sampleAddress; // the first one seen
    uint64_t sampleValue;
    uint64_t sampleExpected;
    // How far it spreads, whatever the number of addresses: a sweep's addresses rise, so the
    // addresses of one sweep are counted as they come.
    uint32_t firstAddress; // the lowest and the highest
    uint32_t lastAddress;
    uint32_t previousAddress;
    uint32_t step; // between the addresses of its first sweep, when they were evenly apart
    bool irregular;
    bool laterSweep;
    uint32_t sweepAddresses; // of the current sweep
    uint32_t mostAddresses;  // of any one sweep
    // The passes it showed in, and each listed address's: sets in Analysis::passSets, by number
    // from 1 (0: none yet).
    uint32_t lastPass;
    uint32_t passSet;
    uint32_t addressPassSets[SIGNATURE_ADDRESSES];
};

// Consecutive mismatches that read the fill or a stale value, while it is not known yet whether
// they make a chunk.
constexpr uint32_t SOURCE_NOTHING_WRITTEN = 1u << PATTERNS; // card memory as it starts: zeros

struct RunEvent
{
    uint32_t offset;
    uint64_t value;
    uint64_t expected;
};

struct PendingRun
{
    bool active;
    bool fill;        // every unit so far holds the read fill
    uint32_t sources; // patterns (bit p) whose data every unit so far holds; SOURCE_NOTHING_WRITTEN
    uint32_t start;   // window offsets
    uint32_t end;
    uint64_t units;
    int buffered;
    RunEvent events[RUN_COMMIT_UNITS];
};

enum RangeKind : uint8_t
{
    RANGE_BLANK,  // held the read fill: the read delivered nothing
    RANGE_STALE,  // held earlier data: the write did not arrive
    RANGE_EITHER, // the read fill is what the card held before (zeros in pattern 4)
};

struct RangeFinding
{
    RangeKind kind;
    PatternSet patterns;
    uint32_t sources;
    uint32_t offset;
    uint32_t end;
    uint64_t mismatches;
    PassSet passes;
};

struct TransferFailure
{
    bool write;
    uint8_t pattern;
    uint32_t address;
    uint32_t length; // 0 where the message gives none
    uint64_t count;
    uint64_t staleMismatches; // mismatches the read sweep then reported in the chunk
    PassSet passes;
};

struct OffsetRange
{
    uint32_t offset;
    uint32_t end;
    int64_t failure; // for a failed write: its TransferFailure, or -1
};

struct LoopDifference
{
    uint32_t number;
    uint64_t errorCount;
    uint64_t counted;
};

enum NotTestedReason : uint8_t
{
    REASON_NONE,
    REASON_HELP,
    REASON_ARGUMENT_ERROR,
    REASON_LIBRARY,
    REASON_SECOND_CARD,
    REASON_CANNOT_OPEN,
    REASON_NO_RESOURCES,
    REASON_NO_DMA_BUFFER,
};

// The line run mode writes at the end of a --log file it cut at the limit (after a line end of
// its own where the cut fell inside a line): a log read again shows that its output went on.
constexpr char LOG_CUT_LINE[] = "kv7report: the log was cut here at --log-limit; the tool's "
                                "output went on";

// The current pattern's facts in the form each mismatch needs them, worked out at its title.
// A unit's class is its offset % 16 in units: the repeated patterns' data depends on it alone.
constexpr int UNIT_CLASSES = 16;

// A mismatch of a pattern whose data repeats every 16 bytes, counted as a kind of its own: the
// same value read at the same place of the 16-byte group again is the same kind with the same
// bits, and only the other patterns that prepare each chunk can make it old data instead.
struct MismatchMemo
{
    bool valid; // cleared at each title
    uint64_t value;
    uint64_t expected;
    int signature; // its kind, in Analysis::signatures
};

struct PatternView
{
    uint32_t unitSize;
    uint32_t unitShift;              // log2 of unitSize
    uint64_t fill;                   // the unit as the read fill leaves it
    const uint8_t* mismatchHalves;   // per message, as PatternMismatchHalves gives them
    bool repeated;                   // the pattern's data repeats every 16 bytes (one fill)
    uint64_t expected[UNIT_CLASSES]; // then its unit per class
    uint64_t written[2];             // and 8-byte word, per half of the 16-byte group
    // The other patterns' data at a unit: those that fill once per class, those that prepare
    // each chunk (their data depends on the address) computed from their rows.
    int repeatedCount;
    uint64_t repeatedUnits[UNIT_CLASSES][PATTERNS];
    uint32_t repeatedSource[PATTERNS];
    uint32_t computedSources; // bit q: pattern q prepares each chunk (not the current one)
};

// How the output came to its end.
enum RunEnd : uint8_t
{
    END_UNKNOWN,      // a log or standard input read to its end: only the output shows the end
    END_FINISHED,     // run mode: the tool ended by itself with status 0
    END_CUT, // run mode: it ended with another status or by a signal, or the reader ended it for
             // another reason than what was asked or a stop
    END_AFTER_PASSES, // run mode: ended by the reader once the passes asked for were shown
    END_INTERRUPTED,  // a log or a pipe not read to its end: a stop came first
    END_STOPPED, // run mode: ended by the reader at a stop (Ctrl+C, SIGTERM, SIGHUP), its output
                 // read to its end: the passes shown whole stand, as in a log
};

// Run mode: what --passes and --duration asked for. A PASS needs it shown: the passes asked, or
// (whichever was to come first) the time asked run.
struct RunAsked
{
    uint32_t passes;      // 0: none asked
    double seconds;       // 0: none asked
    bool secondsReached;  // the run lasted that long
};

struct Analysis
{
    InputTally input;
    LineTraces damagedLines; // the failures of the unrecognised lines, read across their breaks
    RunEnd end;
    RunAsked asked;
    CleanRunProof proof; // whether the output is, byte for byte, a clean run

    // The run before the test.
    bool banner;
    uint32_t release[2];
    NotTestedReason reason;
    std::vector<std::string> runMessages;
    bool pausePrompt;
    bool outputLost;

    // The test.
    bool testStarted;
    int pattern;             // index of the current pattern, -1 before the first title of a pass
    uint32_t pass;           // passes the loop lines have closed
    bool lastPatternReached; // the last pattern's title in the current pass (6, or 8)
    bool busTest;            // a title of the bus test's patterns came
    uint32_t loopLines;
    uint32_t lastLoopNumber;
    uint64_t loopNumberGaps;
    uint64_t loopDifferences;
    std::vector<LoopDifference> loopDifferenceList;
    uint64_t titlesOutOfOrder;
    uint64_t mismatches;
    uint64_t writeFailures;
    uint64_t readFailures;
    uint64_t lastErrorCount;    // the last loop line's
    uint64_t largestErrorCount; // of all loop lines
    // Mismatch lines the analysis could not place in the current pattern's units (before any
    // title, off the units' grid where a chunk is no multiple of the unit, the message of the
    // other half): counted, not diagnosed.
    uint64_t unplacedMismatches;
    std::vector<PassTally> passes;
    uint64_t passesTallied; // passes with a title, those past PASS_DETAIL_LIMIT too
    uint32_t chunkLength; // the longest chunk a message gave, 0 while none did

    // The current pattern of the current pass.
    PatternView view;
    PatternTally* tally;
    uint32_t coveredEnd; // how far its read sweep is known to have come
    std::vector<OffsetRange> failedWrites;
    size_t failedWriteCursor;
    std::vector<OffsetRange> excluded; // failed reads and runs: left out of the bit counts
    PendingRun run;
    uint64_t deadBits;     // the current pattern's dead lines so far (see UpdateDeadBits)
    uint32_t deadBitsStep; // the DEAD_LINE_STEP of the sweep they were worked out at
    uint64_t observedAtTitle[DATA_BITS][2]; // bits[][].observed of the current pattern at its title

    // Evidence for the diagnosis.
    BitEvidence bits[DATA_BITS][2];
    std::vector<Signature> signatures;
    std::vector<int16_t> signatureSlots;
    // The counting routine's memo: per place in the 8-byte word, the kind found there last; and
    // per unit of the 16-byte group, the last mismatch there that was a kind of its own.
    int lastSignature[8];
    MismatchMemo memo[UNIT_CLASSES];
    Signature otherSignatures; // everything past SIGNATURE_LIMIT kinds
    PatternSet otherPatterns;
    uint64_t otherBits[DATA_BITS][2]; // their differing bits, as read
    std::vector<RangeFinding> ranges;
    uint64_t rangesNotKept;
    uint64_t rangeMismatchesNotKept; // the mismatches of those
    std::vector<TransferFailure> failures;
    uint64_t failuresNotKept;
    uint64_t staleMismatchesNotKept; // old data in the chunks of failed writes not kept
    uint64_t unplacedInOther;        // unplaced mismatches whose bits went with otherSignatures

    // The passes of the kinds of mismatch and their addresses (Signature::passSet), and per
    // pattern the passes in which its read sweep was shown to its end.
    std::vector<PassSet> passSets;
    uint64_t passRangeBudget;
    PassSet patternPasses[PATTERNS];
    // The extended test: the current element (-1 outside them; the pattern is -1 inside), its
    // seed once its seed line came, its tally; and its evidence (extended_count.h).
    bool extendedTest; // a title of an element came
    int element;
    bool seedKnown;
    uint32_t seed;
    PatternTally* elementTally;
    ExtendedEvidence extended;
};

// The passes a kind of mismatch showed in, and those of its listed address k.
const PassSet& SignaturePasses(const Analysis& analysis, const Signature& signature);
const PassSet& AddressPasses(const Analysis& analysis, const Signature& signature, uint32_t k);

// A fresh analysis, nothing seen yet.
void InitAnalysis(Analysis* analysis);

// The analysis as the scanner's output (log_scanner.h), and the scanner's calls with it.
ScanOutput AnalysisOutput(Analysis* analysis);
void ReadLogBytes(LogScanner* scanner, const char* data, size_t length, Analysis* analysis);
void EndLogInput(LogScanner* scanner, Analysis* analysis);
void ScanLogBytes(LogScanner* scanner, const char* data, size_t length, Analysis* analysis);
void FinishLogScan(LogScanner* scanner, Analysis* analysis);

// From the scanner: one recognised line of a message; a line that is no message of the tool;
// the output's last line, cut inside a message.
void AnalyseMessage(Analysis* analysis, const MessageMatch& match, const char* line, size_t length);
void AnalyseUnrecognised(Analysis* analysis, const char* line, size_t length);
void AnalyseCutMessage(Analysis* analysis, const char* line, size_t length);

// The end of the output, and how it came.
void FinishAnalysis(Analysis* analysis, RunEnd end);

// Passes the output shows completed: the loop lines count them; a single pass counts once its
// last pattern began.
uint32_t PassesCompleted(const Analysis& analysis);

// The pattern number the tool prints, 1 to 8, of a pattern index.
inline int PatternNumber(int pattern)
{
    return pattern + 1;
}

// The simulated card's settings: the configuration they make, the one table that states every
// setting (its key, its parse function, the kind of value, its bounds, its default and its help
// text), and the parser of the KV7SIM text that works from that table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t SIM_MAX_CARDS = 8;

// ---- The configuration ----

// A bit held at a value: a stuck data line (BIT 0..63) or address line (BIT 0..30).
struct SimBitFault
{
    int32_t enabled;
    uint32_t bit;
    uint32_t value;
};

// Two data lines of the 8-byte unit bridged: on reads both bits give the AND of the two bits
// written.
struct SimBitPair
{
    int32_t enabled;
    uint32_t first;
    uint32_t second;
};

// One bit of one byte of card memory that always reads as given.
struct SimStuckBit
{
    uint32_t cardAddress;
    uint32_t bit;
    uint32_t value;
};

// A flaky bit's share of reads, in parts per billion: this many reads in this many.
constexpr uint32_t SIM_RATE_ALWAYS = 1000000000;

// One bit of one byte that reads as given on a share of the reads that move it: ratePpb reads
// in SIM_RATE_ALWAYS (0: never), chosen from the seed.
struct SimFlakyBit
{
    uint32_t cardAddress;
    uint32_t bit;
    uint32_t value;
    uint32_t ratePpb;
};

// One bit of one byte that reads as given once more than ms milliseconds of the card's clock
// have passed since the byte was last written.
struct SimFadingBit
{
    uint32_t cardAddress;
    uint32_t bit;
    uint32_t value;
    uint32_t ms;
};

// One bit of one byte: a cell that flips when read (read-flip) or when written its own value
// again (write-flip).
struct SimCellBit
{
    uint32_t cardAddress;
    uint32_t bit;
};

// What a transition of a coupling's aggressor bit does to its victim bit, in the order of the
// couple row's KIND words.
enum SimCoupleKind
{
    SIM_COUPLE_INVERT = 0,
    SIM_COUPLE_ZERO = 1,
    SIM_COUPLE_ONE = 2
};

struct SimCoupling
{
    uint32_t aggressorAddress;
    uint32_t aggressorBit;
    uint32_t victimAddress;
    uint32_t victimBit;
    uint32_t kind; // SimCoupleKind
};

// A write to the byte at `from` also writes the byte at `to`.
struct SimAlias
{
    uint32_t from;
    uint32_t to;
};

// A size that may be left unset.
struct SimOptionalSize
{
    int32_t given;
    uint64_t size;
};

// The clock setting's values, in the order its table row lists them.
enum SimClockKind
{
    SIM_CLOCK_REAL = 0,
    SIM_CLOCK_VIRTUAL = 1
};

struct SimConfig
{
    uint32_t cards;
    std::string typeName;
    uint32_t resources;
    uint32_t initialBufferSize;
    SimOptionalSize allocSize; // not given: an allocation attaches the size asked for
    uint64_t busAddress;
    std::vector<uint32_t> dmaInfoFailCalls;
    std::vector<uint32_t> nullHostCalls;
    // The engine as its read-only registers describe it (kv7probe reads them; the memory test
    // never does): the two channels' identifiers, both channels' alignments, and a card that
    // no longer answers, whose every register reads all ones.
    uint32_t h2cIdentifier;
    uint32_t c2hIdentifier;
    uint32_t alignments;
    uint32_t gone;
    std::string traceFile;
    uint32_t clock; // SimClockKind
    uint64_t seed;  // of every random choice of the card (flaky)
    std::vector<uint32_t> stallWrite;
    std::vector<uint32_t> stallRead;
    std::vector<uint32_t> blankWrite;
    std::vector<uint32_t> blankRead;
    std::vector<SimStuckBit> stuck;
    std::vector<SimFlakyBit> flaky;
    std::vector<SimFadingBit> fade;
    std::vector<SimCellBit> readFlip;
    std::vector<SimCellBit> writeFlip;
    std::vector<SimCoupling> couple;
    std::vector<SimAlias> alias;
    SimBitFault dataLine;
    SimBitFault addressLine;
    SimBitPair shortLines;
    uint64_t memorySize;
    uint32_t faultyCard; // 0: the card faults above are every card's; K: card K's alone
};

// ---- The settings table ----

// How a setting's value is written: what its row's parse function reads, and in words the error
// line's "expected ..." and the README's Values column.
enum SimSettingKind
{
    SIM_NUMBER,      // decimal or 0x-hex, from min to max
    SIM_SIZE,        // a number that may end in K, M or G, from min to max
    SIM_CHOICE,      // one of the words of `form`, separated by '|'
    SIM_FILE_NAME,   // any text but an empty one
    SIM_NUMBER_LIST, // numbers from min to max, separated by ','
    SIM_STUCK_LIST,  // ADDRESS:BIT:VALUE items, ADDRESS from min to max, separated by ','
    SIM_FLAKY_LIST,  // ADDRESS:BIT:VALUE:RATE items, RATE a fraction from 0 to 1
    SIM_FADE_LIST,   // ADDRESS:BIT:VALUE:MS items, MS a number of milliseconds
    SIM_FLIP_LIST,   // ADDRESS:BIT items
    SIM_COUPLE_LIST, // ADDRESS:BIT:ADDRESS:BIT:KIND items, KIND one of the words of `form`'s end
    SIM_ALIAS_LIST,  // ADDRESS:ADDRESS items, two different addresses
    SIM_LINE,        // BIT:VALUE, BIT from min to max
    SIM_BIT_PAIR,    // BIT:BIT, two different bits from min to max
};

// What a value must be beyond its kind and bounds.
enum SimSettingRule
{
    SIM_ANY_VALUE,
    SIM_MULTIPLE_OF_32, // a bus address the engine can fetch descriptors from
    SIM_POWER_OF_TWO,
};

struct SimSetting;

// A row's own parse function: reads the value, written as the row's kind says and within its
// bounds and rule, into the member of SimConfig that the row sets. Returns 1, or 0 for a bad
// value (the configuration is then left as it was).
typedef int SimParseFunction(const SimSetting& setting, const std::string& value,
                             SimConfig* config);

struct SimSetting
{
    const char* key;
    SimParseFunction* parse;
    SimSettingKind kind;
    uint64_t min;
    uint64_t max;
    SimSettingRule rule;
    const char* form;         // the value as the settings table shows it (a choice's words)
    const char* defaultValue; // parsed into the defaults; "" leaves the member unset or empty
    const char* help;
};

// Every setting, in the order the README's table lists them.
const SimSetting* SimSettings(size_t* count);

// ---- Parsing ----

// The defaults: every setting's default value, one healthy card on the real clock.
SimConfig SimDefaultConfig();
// Parses "key=value;..." (null means the defaults). Returns 1, or 0 after one line on standard
// error that names the bad setting. Opens nothing: the trace file and the platform's clock are
// the library's to check.
int SimParseConfig(const char* text, SimConfig* config);
// The configuration of a healthy card: the same, without the faults of card memory and transfers
// (stall-*, blank-*, stuck, flaky, fade, read-flip, write-flip, couple, alias, dataline, short,
// addrline, memsize), which faulty-card may put on one card alone.
SimConfig SimWithoutCardFaults(const SimConfig& config);

// Whether a list setting (dmainfo-fail, null-host) holds this value.
int SimIsListed(const std::vector<uint32_t>& list, uint32_t value);
// Whether an address setting (stall-write, blank-read, ...) holds an address of the card range
// of length bytes from first (or first itself, for an empty range): a fault fires on the chunk
// that holds its address, wherever the chunks start.
int SimListedInRange(const std::vector<uint32_t>& list, uint32_t first, uint32_t length);

// The settings as a Markdown table (a header line, a rule line and one line per setting), as
// tools/kv7sim/README.md shows it between its marker lines.
std::string SimSettingsMarkdown();

// The reader's line scanner: splits the tool's console output into lines (LF or CR LF, cut at
// any byte) and each line into the tool's messages, recognised by a tree built from the
// tool's own printf formats (message_table.h), and hands them to the analysis.
#pragma once

#include "kv7report/read/failure_traces.h"
#include "kv7report/read/text_decoding.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CleanRunProof;

// Every input (a named log, standard input, the tool's pipe in run mode) is read in blocks of this
// size: a block stays in the cache while it is scanned (blocks of 128 KiB and more cost the
// system three times as long to fill from a file).
constexpr size_t READ_BLOCK = 1u << 16;

constexpr int MAX_MESSAGE_VALUES = 4;   // conversions in one line of a message
constexpr size_t LINE_LIMIT = 1u << 20; // longer lines are unrecognised, kept in part

// One line of one message, as recognised: the message's index in TOOL_MESSAGES, which of its
// lines, and the values of its conversions in order (a %s as offset << 32 | length in the line).
struct MessageMatch
{
    int message;
    int fragment;
    int valueCount;
    uint64_t values[MAX_MESSAGE_VALUES];
};

enum TokenType : uint8_t
{
    TOKEN_LITERAL,
    TOKEN_HEX32,     // %X
    TOKEN_HEX64,     // %llX
    TOKEN_DECIMAL32, // %u
    TOKEN_DECIMAL64, // %llu, %lu
    TOKEN_SIGNED32,  // %d
    TOKEN_STRING,    // %s
};

struct MatchEdge
{
    TokenType type;
    uint32_t literal; // offset in the literal pool
    uint32_t length;
    uint32_t child;
};

struct MatchNode
{
    uint32_t firstEdge;
    uint32_t edgeCount;
    uint32_t firstLeaf;
    uint32_t leafCount;
};

// Where a line of a message must stand in a console line.
enum LeafFlags : uint8_t
{
    LEAF_STARTS_LINE = 1, // a line end comes before it in the message
    LEAF_ENDS_LINE = 2,   // and after it
};

struct MatchLeaf
{
    uint16_t message;
    uint8_t fragment;
    uint8_t flags;
    uint8_t valueCount;
    uint32_t node;         // the node it hangs from
    uint32_t programStart; // its tokens from the root, literals joined, in Recogniser::program
    uint32_t programLength;
};

// A token of a leaf's program: the text its path spells, for the layout a line of it makes.
struct ProgramToken
{
    TokenType type;
    uint32_t literal;
    uint32_t length;
};

// The messages' lines as a radix tree over literal text and conversions.
struct Recogniser
{
    std::vector<MatchNode> nodes; // nodes[0] is the root
    std::vector<MatchEdge> edges;
    std::vector<MatchLeaf> leaves;
    std::vector<ProgramToken> program;
    std::string literals;
    int32_t rootLiteral[256]; // the root's literal edge for each first character, or -1
};

constexpr size_t LAYOUT_MINIMUM = 16; // shortest line a layout holds
constexpr size_t LAYOUT_LIMIT = 128;  // and longest: one bit per byte in two 64-bit words
constexpr int LAYOUTS = 4;            // layouts kept: lines of a few lengths take turns

// A memo of the tree: the form of a line the tree read as one fragment alone. A line of the
// same length and line end whose literal text is the same holds the same fragment, its
// conversions where they were. Each layout remembers the last line read with it; a line is
// compared with that one, and only the conversions whose text changed are read again, by the
// tree's own parsers. It only finds lines: every line goes on to the analysis as the tree's would.
struct LineLayout
{
    int leaf; // -1: unused
    uint32_t length;
    uint32_t lineEnd; // bytes of its line end: 1 (LF) or 2 (CR LF)
    int spanCount;
    uint32_t spanStart[MAX_MESSAGE_VALUES];
    uint32_t spanLength[MAX_MESSAGE_VALUES];
    TokenType spanType[MAX_MESSAGE_VALUES];
    uint64_t literalBits[2];                  // bit i: byte i of the line is literal text
    uint64_t spanBits[MAX_MESSAGE_VALUES][2]; // and of each conversion
    char text[LAYOUT_LIMIT];                  // a copy of the last line read with it
    const char* previous;                     // that line: in the block being read, or text
    MessageMatch match;                       // and what it was, its values among it
};

// What was read of the input, counted as it is read (the scanner's part) and recognised (the
// analysis's).
struct InputTally
{
    uint64_t bytes;
    uint64_t lines;
    uint64_t unrecognised;
    std::vector<std::string> samples; // the first unrecognised lines, cut to SAMPLE_LENGTH
    uint64_t outOfPlace; // recognised messages where the tool does not print them (in unrecognised)
    bool cutInMessage;   // the output ends inside a message
    bool byteOrderMark;  // a log written again by a shell: its last line end shows nothing
    // Mismatches, transfer failures and loop lines counting errors in lines that are no message
    // of the tool as it stands (a time stamp in front, a NUL, lower-case hex, a cut, ...).
    uint64_t damagedFailures;
    bool logCut; // a LOG_CUT_LINE: the output went on past a --log-limit
    // The output's last byte is a line end: the tool ends every run it ends by itself so, and its
    // other messages end without one.
    bool finalLineEnd;
};

// A line that runs on across blocks, as far as it has been seen.
struct OpenLine
{
    std::string text;       // at most LINE_LIMIT bytes
    bool overlong = false;  // the line passed LINE_LIMIT
    TraceScan dropped = {}; // the failure traces that end past LINE_LIMIT
};

// Forgets the line.
void ClearLine(OpenLine* line);

// Adds bytes to a line that runs on, as far as LINE_LIMIT keeps them; the rest is read for
// failure traces.
void ExtendLine(OpenLine* line, const char* bytes, size_t length);

struct LogScanner
{
    Recogniser recogniser;
    LineLayout layouts[LAYOUTS];
    int lastLayout; // the one that read the last line
    int nextLayout; // the one a new layout replaces
    OpenLine carry;            // a line begun in an earlier block
    TextDecoder decoder;       // the input being read (ReadLogBytes)
    std::vector<char> decoded; // and its decoded text, where it has a byte-order mark
};

// Builds the recogniser from the tool's messages. Returns 1, or 0 when a format holds a
// conversion the reader cannot read.
int InitLogScanner(LogScanner* scanner);

// Where the scanner hands what it reads: the analysis itself (AnalysisOutput, analysis.h), or the live view
// in front of it. The line may be handed on only as long as the call.
struct ScanOutput
{
    void* target;
    void (*message)(void* target, const MessageMatch& match, const char* line, size_t length);
    void (*unrecognised)(void* target, const char* line, size_t length);
    void (*cut)(void* target, const char* line, size_t length);
    InputTally* counts;                              // bytes and lines read, counted here
    CleanRunProof* proof; // given every byte read, in order (clean_run.h)
};

// Forgets the output read so far (the recogniser stays): for the next log.
void ResetLogScanner(LogScanner* scanner);

// The one way every input is read: the next block of an input as it was saved, decoded as the
// text it stands for (text_decoding.h) and scanned; EndLogInput at the input's end, before the
// next input or FinishLogScan. Inputs read one after the other are one output.
void ReadLogBytes(LogScanner* scanner, const char* data, size_t length, const ScanOutput& out);
void EndLogInput(LogScanner* scanner, const ScanOutput& out);

// Reads the next block of output text; a line may run on into the next block.
void ScanLogBytes(LogScanner* scanner, const char* data, size_t length, const ScanOutput& out);

// The end of the output: a last line without its line end is read as it stands.
void FinishLogScan(LogScanner* scanner, const ScanOutput& out);

// The line begun and not yet ended, if it is one fragment of a message as it stands: its
// message index, with the values in *match; or -1. Nothing is handed on. (The tool flushes right
// after a loop line, whose line end then waits for the next message.)
int PeekUnendedLine(LogScanner* scanner, MessageMatch* match);

// Recognises one line (without its line end) as one or more messages and hands them on.
// finalLine: the output ends here, so a message may be cut short.
void ScanLine(LogScanner* scanner, const char* line, size_t length, bool finalLine,
              const ScanOutput& out);

// A line kept while it ran on across blocks, now ended (one kept overlong is unrecognised).
void ScanKeptLine(LogScanner* scanner, const OpenLine& line, bool finalLine, const ScanOutput& out);

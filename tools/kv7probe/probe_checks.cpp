/*
 * Judges register values that were read beforehand: whether the DMA engine suits the tool's sweep
 * of card memory, told as table rows and findings. The REGISTERS table drives it by pairing an
 * offset with the check for its value. ProbeRegisterOffset gives out the offsets by index, and
 * CheckEngine expects the values in that same order. CheckEngine works out the chunk lengths once,
 * runs the checks with them and gathers their rows and findings in one report, which is ready only
 * when no finding is fatal. Nothing here accesses the card or keeps state between calls.
 */
#include "kv7probe/probe_checks.h"

#include "memtest/card/card_window.h"
#include "memtest/card/xdma_regs.h"
#include "memtest/memory_test/memory_sweep.h"

#include <cstdio>

namespace
{

// Indexed by ProbeCause, so the order must follow that enum. The fixed size does not catch a
// missing name: its entry would be a null pointer.
const char* const CAUSE_NAMES[PROBE_CAUSES] = {
    "no-answer",         "not-the-engine",     "wrong-block",  "not-channel-0",   "streaming",
    "address-alignment", "length-granularity", "address-bits", "unknown-version",
};

// The identifier's target field, by value.
const char* const TARGET_NAMES[] = {"H2C channel",  "C2H channel",     "IRQ block",
                                    "config block", "H2C SGDMA block", "C2H SGDMA block"};
const uint32_t TARGET_NAME_COUNT = sizeof TARGET_NAMES / sizeof TARGET_NAMES[0];

// The width of uint64_t. Shifting such a value by 64 is undefined, so BitsFor and Reaches compare
// with this before they shift.
const uint32_t WIDEST_ADDRESS = 64;

std::string Hex(uint64_t value)
{
    // The longest text is "0x", 16 digits and the terminator, 19 characters.
    char text[24];
    snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// A register's offset in the window, as the table shows it.
std::string Offset(uint32_t offset)
{
    char text[16];
    snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(offset));
    return text;
}

std::string Decimal(uint64_t value)
{
    return std::to_string(value);
}

// The target comes straight from a register and may be past the table, hence the bound: with six
// names, 6 gives "unknown block 6".
std::string TargetName(uint32_t target)
{
    if (target < TARGET_NAME_COUNT)
        return TARGET_NAMES[target];
    return "unknown block " + Decimal(target);
}

// What the check of one row works with.
struct Context
{
    ProbeBuffer buffer;
    // The length of the sweep's first chunk, and of the last one, which may be shorter. Both stay
    // 0 when the buffer has no room for data behind the descriptor.
    uint32_t chunkLength;
    uint32_t lastChunkLength;
};

// Declared ahead because RowCheck takes a ProbeRegister, which in turn holds a RowCheck pointer.
struct ProbeRegister;
typedef void RowCheck(const ProbeRegister& reg, const Context& context, ProbeRow* row,
                      std::vector<ProbeFinding>* findings);

struct ProbeRegister
{
    const char* name;
    uint32_t offset;
    RowCheck* check;
    // The alignments rows carry 0 here, which CheckAlignments does not read.
    uint32_t target; // an identifier's block
    int channel;     // 1: a channel's block, whose stream bit says how it moves data
};

// Adds a fatal finding, which makes CheckEngine clear the report's ready flag. The row ends as
// failed even if a warning came first.
void Fail(ProbeCause cause, const std::string& text, ProbeRow* row,
          std::vector<ProbeFinding>* findings)
{
    findings->push_back(ProbeFinding{cause, 1, text});
    row->result = PROBE_FAILED;
}

// Adds a finding that leaves the report ready. The result is raised only from PROBE_OK, so a
// warning after a failure does not hide the failure.
void Warn(ProbeCause cause, const std::string& text, ProbeRow* row,
          std::vector<ProbeFinding>* findings)
{
    findings->push_back(ProbeFinding{cause, 0, text});
    if (row->result == PROBE_OK)
        row->result = PROBE_WARNING;
}

// ---- Identifiers ----

std::string IdentifierNeeds(const ProbeRegister& reg)
{
    std::string needs = Hex(IDENTIFIER_SUBSYSTEM) + ", target " + Decimal(reg.target) + " (" +
                        TargetName(reg.target) + "), channel 0";
    return reg.channel ? needs + ", memory-mapped" : needs;
}

// Stops at a foreign subsystem, because the other fields can be read only in the engine's own
// layout. The stream bit is put into words only for rows that have reg.channel set.
std::string IdentifierMeans(const ProbeRegister& reg, uint32_t value)
{
    if (IdentifierSubsystem(value) != IDENTIFIER_SUBSYSTEM)
        return "subsystem " + Hex(IdentifierSubsystem(value)) + ": not the DMA engine";
    std::string means =
        TargetName(IdentifierTarget(value)) + ", channel " + Decimal(IdentifierChannel(value));
    if (reg.channel)
        means += (value & IDENTIFIER_STREAM) != 0 ? ", streaming" : ", memory-mapped";
    return means + ", version " + Decimal(IdentifierVersion(value));
}

// Past the subsystem test the checks are independent, so one word can yield several findings, for
// example a wrong block and a wrong channel together. The version comes last and only warns.
void CheckIdentifier(const ProbeRegister& reg, const Context&, ProbeRow* row,
                     std::vector<ProbeFinding>* findings)
{
    const uint32_t value = row->value;
    const std::string at = std::string(reg.name) + " (" + Offset(reg.offset) + ") ";
    row->means = IdentifierMeans(reg, value);
    row->needs = IdentifierNeeds(reg);
    if (IdentifierSubsystem(value) != IDENTIFIER_SUBSYSTEM)
    {
        // The rest of the word means nothing then.
        Fail(PROBE_NOT_THE_ENGINE,
             at + "reads " + Hex(value) + ": subsystem " + Hex(IdentifierSubsystem(value)) +
                 ", not the DMA engine's " + Hex(IDENTIFIER_SUBSYSTEM),
             row, findings);
        return;
    }
    if (IdentifierTarget(value) != reg.target)
        Fail(PROBE_WRONG_BLOCK,
             at + "names the " + TargetName(IdentifierTarget(value)) +
                 ", where the tool expects the " + TargetName(reg.target),
             row, findings);
    if (IdentifierChannel(value) != 0)
        Fail(PROBE_NOT_CHANNEL_0,
             at + "names channel " + Decimal(IdentifierChannel(value)) +
                 ", where the tool drives channel 0",
             row, findings);
    if (reg.channel && (value & IDENTIFIER_STREAM) != 0)
        Fail(PROBE_STREAMING,
             at + "names a streaming channel, where the tool needs a memory-mapped one (it moves "
                  "data to and from card memory addresses)",
             row, findings);
    const uint32_t version = IdentifierVersion(value);
    if (version < IDENTIFIER_VERSION_FIRST || version > IDENTIFIER_VERSION_LAST)
        Warn(PROBE_UNKNOWN_VERSION,
             at + "has version " + Decimal(version) +
                 ", which the published layout does not name "
                 "(it names " +
                 Decimal(IDENTIFIER_VERSION_FIRST) + " to " + Decimal(IDENTIFIER_VERSION_LAST) +
                 ")",
             row, findings);
}

// ---- Alignments ----

struct Chunk
{
    uint32_t cardAddress;
    uint32_t length;
};

// The first chunk of the sweep whose card address (lengths 0) or length (lengths 1) is not a
// multiple of divisor. Returns 0 when every chunk's is.
int FirstChunkNotMultiple(const Context& context, uint32_t divisor, int lengths, Chunk* found)
{
    if (context.buffer.size <= DESCRIPTOR_SIZE)
        return 0; // no data area: the tool sweeps nothing
    // Walks the chunks with ChunkLength, as CheckEngine does for the first one, so a shorter last
    // chunk is tested too. The divisor must not be 0; CheckAlignments rules that out before it
    // calls. *found is written only when 1 is returned.
    for (uint32_t offset = 0; offset < CARD_WINDOW_SIZE;)
    {
        const uint32_t length = ChunkLength(offset, context.buffer.size);
        // The OR equals an addition only while the window's base has no bits in common with the
        // offsets inside the window.
        const uint32_t cardAddress = offset | CARD_WINDOW_BASE;
        if ((lengths ? length : cardAddress) % divisor != 0)
        {
            *found = Chunk{cardAddress, length};
            return 1;
        }
        offset += length;
    }
    return 0;
}

// Says why the chunk has its length. The order of the tests matters: a length other than the usual
// one can only be the cut last chunk, and of the usual lengths, one below MAX_CHUNK_LENGTH is set
// by the buffer's size.
std::string ChunkText(const Context& context, const Chunk& chunk)
{
    std::string text = "the chunk of " + Hex(chunk.length) + " bytes at card address " +
                       Hex(chunk.cardAddress) + " (";
    if (chunk.length != context.chunkLength)
        return text + "the last, cut at the window's end)";
    if (chunk.length == MAX_CHUNK_LENGTH)
        return text + "the longest chunk one descriptor moves)";
    return text + "the DMA buffer of " + Hex(context.buffer.size) + " bytes less the " +
           Decimal(DESCRIPTOR_SIZE) + "-byte descriptor)";
}

// The address bits a range of bus addresses needs.
uint32_t BitsFor(uint64_t lastAddress)
{
    // Starts at 1, so address 0 still counts as one bit. 0xFFFFFFFF gives 32 and 0x100000000 gives
    // 33. The loop stops at 64 before the shift would become undefined.
    uint32_t bits = 1;
    while (bits < WIDEST_ADDRESS && (lastAddress >> bits) != 0)
        ++bits;
    return bits;
}

// The last byte is inside the buffer: base 0x1000 and size 0x1000 give 0x1FFF. An empty buffer
// gives its base, where size - 1 would wrap around.
uint64_t BufferLastAddress(const ProbeBuffer& buffer)
{
    return buffer.busAddress + (buffer.size != 0 ? buffer.size - 1 : 0);
}

// The engine addresses both the DMA buffer and the card window, so the wider of the two decides.
uint32_t BitsNeeded(const Context& context)
{
    const uint32_t host = BitsFor(BufferLastAddress(context.buffer));
    const uint32_t card = BitsFor(CARD_WINDOW_END - 1);
    return host > card ? host : card;
}

// True when no bit of the address lies above the given width: 32 bits reach 0xFFFFFFFF but not
// 0x100000000.
bool Reaches(uint32_t addressBits, uint64_t lastAddress)
{
    return addressBits >= WIDEST_ADDRESS || (lastAddress >> addressBits) == 0;
}

std::string AlignmentsNeeds(const Context& context)
{
    std::string lengths = Hex(context.chunkLength);
    if (context.lastChunkLength != context.chunkLength)
        lengths += " and " + Hex(context.lastChunkLength);
    // The chunks' card addresses are the window's base and multiples of the chunk length.
    return "alignment dividing " + Hex(context.buffer.busAddress + DESCRIPTOR_SIZE) + " and " +
           Hex(context.chunkLength) + ", granularity dividing " + lengths + ", " +
           Decimal(BitsNeeded(context)) + " address bits";
}

// Holds the engine's three limits against the sweep's real addresses and lengths. Alignment gives
// at most one finding, with the host side tested first; the two address ranges are tested
// separately, so a narrow engine can give two.
void CheckAlignments(const ProbeRegister& reg, const Context& context, ProbeRow* row,
                     std::vector<ProbeFinding>* findings)
{
    const uint32_t alignment = AddressAlignment(row->value);
    const uint32_t granularity = LengthGranularity(row->value);
    const uint32_t bits = AddressBits(row->value);
    const std::string at = std::string(reg.name) + " (" + Offset(reg.offset) + ") ";
    row->means = "alignment " + Decimal(alignment) + ", granularity " + Decimal(granularity) +
                 ", " + Decimal(bits) + " address bits";
    row->needs = AlignmentsNeeds(context);

    const uint64_t hostData = context.buffer.busAddress + DESCRIPTOR_SIZE;
    Chunk chunk = {0, 0};
    // Testing for 0 first keeps the remainder from dividing by zero, here and in the chunk walk of
    // the else branch. With alignment 64, data at bus address 0x1020 leaves a remainder of 32 and
    // fails.
    if (alignment == 0 || hostData % alignment != 0)
        Fail(PROBE_ADDRESS_ALIGNMENT,
             at + "needs addresses aligned to " + Decimal(alignment) +
                 " bytes, but the chunks' data in the DMA buffer starts at bus address " +
                 Hex(hostData) + " (the buffer's " + Hex(context.buffer.busAddress) + " and the " +
                 Decimal(DESCRIPTOR_SIZE) + "-byte descriptor)",
             row, findings);
    else if (FirstChunkNotMultiple(context, alignment, 0, &chunk))
        Fail(PROBE_ADDRESS_ALIGNMENT,
             at + "needs addresses aligned to " + Decimal(alignment) + " bytes, but " +
                 ChunkText(context, chunk) + " is not",
             row, findings);
    // A granularity of 0 short-circuits before the walk, so chunk is then not filled in, and the
    // text below does not use it.
    if (granularity == 0 || FirstChunkNotMultiple(context, granularity, 1, &chunk))
        Fail(PROBE_LENGTH_GRANULARITY,
             at + "moves lengths in multiples of " + Decimal(granularity) + " bytes, but " +
                 (granularity == 0 ? std::string("no length is one")
                                   : ChunkText(context, chunk) + " is not one"),
             row, findings);
    const uint64_t bufferLast = BufferLastAddress(context.buffer);
    if (!Reaches(bits, bufferLast))
        Fail(PROBE_ADDRESS_BITS,
             at + "drives " + Decimal(bits) +
                 " address bits, but the DMA buffer reaches bus address " + Hex(bufferLast) +
                 ", which needs " + Decimal(BitsFor(bufferLast)),
             row, findings);
    if (!Reaches(bits, CARD_WINDOW_END - 1))
        Fail(PROBE_ADDRESS_BITS,
             at + "drives " + Decimal(bits) +
                 " address bits, but the card window reaches card address " +
                 Hex(CARD_WINDOW_END - 1) + ", which needs " +
                 Decimal(BitsFor(CARD_WINDOW_END - 1)),
             row, findings);
}

// Every register the probe reads, in the order it reads them, with its check.
const ProbeRegister REGISTERS[] = {
    {"H2C0 identifier", H2C_CHANNEL_BASE + BLOCK_IDENTIFIER, CheckIdentifier, TARGET_H2C_CHANNEL,
     1},
    {"C2H0 identifier", C2H_CHANNEL_BASE + BLOCK_IDENTIFIER, CheckIdentifier, TARGET_C2H_CHANNEL,
     1},
    {"IRQ block identifier", IRQ_BLOCK_BASE + BLOCK_IDENTIFIER, CheckIdentifier, TARGET_IRQ_BLOCK,
     0},
    {"config block identifier", CONFIG_BLOCK_BASE + BLOCK_IDENTIFIER, CheckIdentifier,
     TARGET_CONFIG_BLOCK, 0},
    {"H2C0 SGDMA identifier", H2C_SGDMA_BASE + BLOCK_IDENTIFIER, CheckIdentifier, TARGET_H2C_SGDMA,
     1},
    {"C2H0 SGDMA identifier", C2H_SGDMA_BASE + BLOCK_IDENTIFIER, CheckIdentifier, TARGET_C2H_SGDMA,
     1},
    {"H2C0 alignments", H2C_CHANNEL_BASE + CHANNEL_ALIGNMENTS, CheckAlignments, 0, 1},
    {"C2H0 alignments", C2H_CHANNEL_BASE + CHANNEL_ALIGNMENTS, CheckAlignments, 0, 1},
};
const size_t REGISTER_COUNT = sizeof REGISTERS / sizeof REGISTERS[0];

} // namespace

const char* ProbeCauseName(ProbeCause cause)
{
    return cause < PROBE_CAUSES ? CAUSE_NAMES[cause] : "";
}

const char* ProbeResultText(ProbeResult result)
{
    switch (result)
    {
    case PROBE_OK:
        return "OK";
    case PROBE_WARNING:
        return "WARNING";
    case PROBE_FAILED:
        return "NOT OK";
    }
    // Reached only by a value outside the enumerators above; the switch has no default.
    return "";
}

size_t ProbeRegisterCount()
{
    return REGISTER_COUNT;
}

// The index must be below ProbeRegisterCount(); it is not checked here.
uint32_t ProbeRegisterOffset(size_t index)
{
    return REGISTERS[index].offset;
}

// values must hold ProbeRegisterCount() words, in the order of ProbeRegisterOffset's indexes. The
// report gets one row per register in that order.
ProbeReport CheckEngine(const uint32_t* values, const ProbeBuffer& buffer)
{
    ProbeReport report = {buffer, 0, 0, {}, {}, 0};
    Context context = {buffer, 0, 0};
    if (buffer.size > DESCRIPTOR_SIZE)
    {
        context.chunkLength = ChunkLength(0, buffer.size);
        // A remainder of 0 means the last chunk is a full one. A window of 100 bytes in chunks of
        // 30 would end with 10; in chunks of 25, with 25.
        context.lastChunkLength = CARD_WINDOW_SIZE % context.chunkLength != 0
                                      ? CARD_WINDOW_SIZE % context.chunkLength
                                      : context.chunkLength;
    }
    report.chunkLength = context.chunkLength;
    report.lastChunkLength = context.lastChunkLength;

    // A card that does not answer reads all ones everywhere: said once, before anything else.
    size_t silent = 0;
    for (size_t i = 0; i < REGISTER_COUNT; ++i)
        silent += values[i] == REGISTER_NO_ANSWER;
    if (silent != 0)
        report.findings.push_back(ProbeFinding{
            PROBE_NO_ANSWER, 1,
            "the card does not answer (link down or removed), " + Decimal(silent) + " of " +
                Decimal(REGISTER_COUNT) + " registers read " + Hex(REGISTER_NO_ANSWER)});
    for (size_t i = 0; i < REGISTER_COUNT; ++i)
    {
        const ProbeRegister& reg = REGISTERS[i];
        ProbeRow row = {reg.name, reg.offset, values[i], "", "", PROBE_OK};
        if (values[i] == REGISTER_NO_ANSWER)
        {
            // The check still runs because it fills in the row's needs text. Its findings are
            // dropped, since the single no-answer finding covers them, and its means and result
            // are overwritten.
            std::vector<ProbeFinding> ignored; // what the check would say of all ones
            reg.check(reg, context, &row, &ignored);
            row.means = "no answer";
            row.result = PROBE_FAILED;
        }
        else
            reg.check(reg, context, &row, &report.findings);
        report.rows.push_back(row);
    }
    report.ready = 1;
    // Warnings carry fatal 0 and pass; a single fatal finding, the no-answer one included, is
    // enough to clear the flag.
    for (const ProbeFinding& finding : report.findings)
    {
        if (finding.fatal)
            report.ready = 0;
    }
    return report;
}

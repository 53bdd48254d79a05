// Card memory: the 2 GiB window at card addresses 0x80000000..0xFFFFFFFF, zeros at first, kept
// in a SimStorage opened on first use, so that a run touching little of it costs little.
//
// The fault model lies above the storage and is the same for every storage. Faults, all off by
// default:
// - memsize: fewer cells are fitted; the window offset wraps onto them.
// - addrline: one bit of the window offset is held, on reads and writes, so that two offsets
//   share a cell.
// - stuck: one bit of one cell always reads as given (through every address that reaches it).
// - short: two bits of every 8-byte unit are bridged; a read gives both the AND of the two.
// - dataline: one bit of every 8-byte unit reads as given, on every unit a read moves.
// - the cell faults, each named by a card address and looked up once per transfer among the
//   items whose address the transfer's card range holds: flaky and fade bits read as given in
//   this read (they join the stuck bits for it), read-flip bits invert in the cells after the
//   read, and a write takes the watched bytes of write-flip, couple and alias one at a time in
//   its ascending order, between the plain runs of bytes around them, so that what a watched
//   byte does to another byte of the same transfer is overwritten when the write reaches that
//   byte later. What a cell fault does to a cell sets off no other fault.
// A read passes them in that order: the cells, their stuck bits, then the bridged and the stuck
// data line. A healthy card moves a transfer with one storage call. With an address fault the
// transfer is split into the pieces that map onto contiguous cells; read faults touch only
// their own bytes.
#include "kv7sim/sim_memory.h"

#include "kv7sim/sim_cards.h"
#include "kv7sim/sim_config.h"
#include "kv7sim/sim_engine.h"
#include "kv7sim/sim_platform.h"
#include "kv7sim/sim_storage.h"
#include "memtest/card/card_window.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

const uint32_t UNIT_SIZE = 8; // the data lines' width in bytes

struct AddressMap
{
    uint32_t heldMask;  // the window-offset bit held by an address line fault, or 0
    uint32_t heldValue; // its value
    uint64_t cellMask;  // fitted memory size - 1
    uint64_t granule;   // pieces of this size, aligned, map onto contiguous cells
};

AddressMap MapOf(const SimConfig& config)
{
    AddressMap map = {0, 0, config.memorySize - 1, CARD_WINDOW_SIZE};
    if (config.addressLine.enabled)
    {
        map.heldMask = 1u << config.addressLine.bit;
        map.heldValue = config.addressLine.value << config.addressLine.bit;
        map.granule = map.heldMask;
    }
    if (config.memorySize < map.granule)
        map.granule = config.memorySize;
    return map;
}

uint64_t CellOf(const AddressMap& map, uint32_t windowOffset)
{
    return ((windowOffset & ~map.heldMask) | map.heldValue) & map.cellMask;
}

uint32_t PieceLength(const AddressMap& map, uint32_t windowOffset, uint32_t remaining)
{
    const uint64_t toBoundary = map.granule - windowOffset % map.granule;
    return toBoundary < remaining ? static_cast<uint32_t>(toBoundary) : remaining;
}

SimStorage* Cells(SimCard* card, const SimConfig& config)
{
    if (card->memory == nullptr)
        card->memory = SimStorageOpen(config.memorySize);
    return card->memory;
}

uint32_t BitOf(const uint8_t* bytes, uint32_t bit)
{
    return (bytes[bit / 8] >> (bit % 8)) & 1u;
}

void ForceBit(uint8_t* byte, uint32_t bit, uint32_t value)
{
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    *byte = static_cast<uint8_t>(value ? (*byte | mask) : (*byte & ~mask));
}

// Forces bit `bit` of the unit at card address `unit` in the transfer's bytes, where that bit's
// byte lies in the transfer [cardAddress, cardAddress + length).
void ForceUnitBit(uint64_t unit, uint32_t bit, uint32_t value, uint32_t cardAddress, uint8_t* to,
                  uint32_t length)
{
    const uint64_t address = unit + bit / 8;
    if (address >= cardAddress && address - cardAddress < length)
        ForceBit(&to[address - cardAddress], bit % 8, value);
}

// Stuck bits of the cells [cell, cell + length), as they arrive in `to`.
void ApplyStuckBits(const std::vector<SimStuckBit>& stuckBits, const AddressMap& map, uint64_t cell,
                    uint8_t* to, uint32_t length)
{
    for (const SimStuckBit& stuck : stuckBits)
    {
        const uint64_t stuckCell = CellOf(map, stuck.cardAddress - CARD_WINDOW_BASE);
        if (stuckCell >= cell && stuckCell - cell < length)
            ForceBit(&to[stuckCell - cell], stuck.bit, stuck.value);
    }
}

// Writes the host range to the cells, piece by piece.
int WriteCells(SimStorage* storage, const AddressMap& map, uint32_t cardAddress,
               const uint8_t* from, uint32_t length)
{
    const uint32_t windowOffset = cardAddress - CARD_WINDOW_BASE;
    for (uint32_t done = 0; done < length;)
    {
        const uint32_t piece = PieceLength(map, windowOffset + done, length - done);
        if (!SimStorageWrite(storage, CellOf(map, windowOffset + done), from + done, piece))
            return 0;
        done += piece;
    }
    return 1;
}

// Reads the cells into the host range, piece by piece, with their stuck bits when given.
int ReadCells(SimStorage* storage, const AddressMap& map, const std::vector<SimStuckBit>* stuck,
              uint32_t cardAddress, uint8_t* to, uint32_t length)
{
    const uint32_t windowOffset = cardAddress - CARD_WINDOW_BASE;
    for (uint32_t done = 0; done < length;)
    {
        const uint32_t piece = PieceLength(map, windowOffset + done, length - done);
        const uint64_t cell = CellOf(map, windowOffset + done);
        if (!SimStorageRead(storage, cell, to + done, piece))
            return 0;
        if (stuck != nullptr)
            ApplyStuckBits(*stuck, map, cell, to + done, piece);
        done += piece;
    }
    return 1;
}

// The units a transfer covers whole: 8-byte units from its byte `head` on. Whole units take a
// fault as a mask on a 64-bit load (little-endian: bit b of the unit is bit b % 8 of its byte
// b / 8), a tight loop the compiler vectorises; a dead card reads every unit it has.
struct WholeUnits
{
    uint32_t head;
    uint32_t count;
};

WholeUnits WholeUnitsOf(uint32_t cardAddress, uint32_t length)
{
    const uint32_t head = (UNIT_SIZE - cardAddress % UNIT_SIZE) % UNIT_SIZE;
    return {head, head < length ? (length - head) / UNIT_SIZE : 0};
}

// The card addresses of the units the transfer covers only in part, at most one at each end.
// Returns how many.
int PartialUnits(uint32_t cardAddress, uint32_t length, const WholeUnits& whole, uint64_t unit[2])
{
    int count = 0;
    if (cardAddress % UNIT_SIZE != 0)
        unit[count++] = cardAddress & ~uint64_t(UNIT_SIZE - 1);
    const uint64_t tail = uint64_t(cardAddress) + whole.head + uint64_t(UNIT_SIZE) * whole.count;
    if (tail < uint64_t(cardAddress) + length)
        unit[count++] = tail;
    return count;
}

// The bridged data lines of one unit at card address `unit`. A unit that the transfer covers
// only in part is read whole from the cells for the bit outside it.
int ApplyShortToUnit(SimStorage* storage, const AddressMap& map, const SimBitPair& pair,
                     const std::vector<SimStuckBit>& stuck, uint64_t unit, uint32_t cardAddress,
                     uint8_t* to, uint32_t length)
{
    uint8_t bytes[UNIT_SIZE];
    if (!ReadCells(storage, map, &stuck, static_cast<uint32_t>(unit), bytes, UNIT_SIZE))
        return 0;
    const uint32_t value = BitOf(bytes, pair.first) & BitOf(bytes, pair.second);
    ForceUnitBit(unit, pair.first, value, cardAddress, to, length);
    ForceUnitBit(unit, pair.second, value, cardAddress, to, length);
    return 1;
}

// The bridged data lines: both bits of each unit read the AND of the two.
int ApplyShort(SimStorage* storage, const AddressMap& map, const SimBitPair& pair,
               const std::vector<SimStuckBit>& stuck, uint32_t cardAddress, uint8_t* to,
               uint32_t length)
{
    const WholeUnits whole = WholeUnitsOf(cardAddress, length);
    const uint64_t both = (uint64_t(1) << pair.first) | (uint64_t(1) << pair.second);
    uint8_t* const units = to + whole.head;
    for (uint32_t i = 0; i < whole.count; ++i)
    {
        uint64_t unit;
        memcpy(&unit, units + UNIT_SIZE * i, UNIT_SIZE);
        const uint64_t value = (unit >> pair.first) & (unit >> pair.second) & 1;
        unit = (unit & ~both) | (both & (0 - value));
        memcpy(units + UNIT_SIZE * i, &unit, UNIT_SIZE);
    }
    uint64_t partial[2];
    const int partials = PartialUnits(cardAddress, length, whole, partial);
    for (int i = 0; i < partials; ++i)
        if (!ApplyShortToUnit(storage, map, pair, stuck, partial[i], cardAddress, to, length))
            return 0;
    return 1;
}

// The stuck data line: one bit of each 8-byte unit, that is one byte in eight.
void ApplyDataLine(const SimBitFault& line, uint32_t cardAddress, uint8_t* to, uint32_t length)
{
    const WholeUnits whole = WholeUnitsOf(cardAddress, length);
    const uint64_t bit = uint64_t(1) << line.bit;
    const uint64_t set = line.value ? bit : 0;
    uint8_t* const units = to + whole.head;
    for (uint32_t i = 0; i < whole.count; ++i)
    {
        uint64_t unit;
        memcpy(&unit, units + UNIT_SIZE * i, UNIT_SIZE);
        unit = (unit & ~bit) | set;
        memcpy(units + UNIT_SIZE * i, &unit, UNIT_SIZE);
    }
    uint64_t partial[2];
    const int partials = PartialUnits(cardAddress, length, whole, partial);
    for (int i = 0; i < partials; ++i)
        ForceUnitBit(partial[i], line.bit, line.value, cardAddress, to, length);
}

// A read with data-line faults goes in pieces of this size, aligned on the card: each piece is
// still in the cache when its faults are applied (a dead card's transfers of 8 MiB were read
// twice from memory, for the copy and for the fault).
const uint32_t FAULT_PIECE = 1u << 18;

// The cells and every read fault of [cardAddress, cardAddress + length), with these stuck bits.
int ReadWithFaults(SimStorage* storage, const AddressMap& map, const SimConfig& config,
                   const std::vector<SimStuckBit>& stuck, uint32_t cardAddress, uint8_t* to,
                   uint32_t length)
{
    if (!ReadCells(storage, map, &stuck, cardAddress, to, length))
        return 0;
    if (config.shortLines.enabled &&
        !ApplyShort(storage, map, config.shortLines, stuck, cardAddress, to, length))
        return 0;
    if (config.dataLine.enabled)
        ApplyDataLine(config.dataLine, cardAddress, to, length);
    return 1;
}

// The whole read: one storage call for a card without data-line faults, else in fault pieces.
int ReadThroughFaults(SimStorage* storage, const AddressMap& map, const SimConfig& config,
                      const std::vector<SimStuckBit>& stuck, uint32_t cardAddress, uint8_t* to,
                      uint32_t length)
{
    if (!config.shortLines.enabled && !config.dataLine.enabled)
        return ReadCells(storage, map, &stuck, cardAddress, to, length);
    for (uint32_t done = 0; done < length;)
    {
        const uint32_t address = cardAddress + done;
        const uint32_t left = FAULT_PIECE - address % FAULT_PIECE;
        const uint32_t piece = left < length - done ? left : length - done;
        if (!ReadWithFaults(storage, map, config, stuck, address, to + done, piece))
            return 0;
        done += piece;
    }
    return 1;
}

// ---- The cell faults ----

// Whether the transfer's card range holds the address (unsigned: one below wraps far off).
bool Holds(uint32_t cardAddress, uint32_t length, uint32_t address)
{
    return address - cardAddress < length;
}

// When the engine moves the byte at `address` of a transfer that started at startNs.
uint64_t ByteNs(uint64_t startNs, uint32_t cardAddress, uint32_t address)
{
    return startNs + SimTransferNs(address - cardAddress);
}

// A 64-bit mix in which every input bit moves every output bit (the splitmix64 finaliser).
uint64_t Mix(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

const uint64_t MIX_STEP = 0x9E3779B97F4A7C15ull;

void GrowHistory(SimCellHistory* history, const SimConfig& config)
{
    if (history->flakyReads.size() < config.flaky.size())
    {
        history->flakyReads.resize(config.flaky.size());
        history->flakyGiven.resize(config.flaky.size());
    }
    if (history->fadeWritten.size() < config.fade.size())
    {
        history->fadeWrittenNs.resize(config.fade.size());
        history->fadeWritten.resize(config.fade.size());
    }
}

// The stuck bits of this read: the stuck bits, the flaky bits whose turn it is (each counts the
// read) and the fading bits whose byte was written long enough before.
std::vector<SimStuckBit> ForcedBits(SimCellHistory* history, const SimConfig& config,
                                    uint64_t startNs, uint32_t cardAddress, uint32_t length)
{
    std::vector<SimStuckBit> forced = config.stuck;
    for (uint32_t i = 0; i < config.flaky.size(); ++i)
    {
        const SimFlakyBit& flaky = config.flaky[i];
        if (!Holds(cardAddress, length, flaky.cardAddress))
            continue;
        const uint64_t read = ++history->flakyReads[i];
        if (!SimFlakyGivesValue(config.seed, i, read, flaky.ratePpb))
            continue;
        ++history->flakyGiven[i];
        forced.push_back(SimStuckBit{flaky.cardAddress, flaky.bit, flaky.value});
    }
    for (size_t i = 0; i < config.fade.size(); ++i)
    {
        const SimFadingBit& fade = config.fade[i];
        if (!Holds(cardAddress, length, fade.cardAddress) || !history->fadeWritten[i])
            continue;
        const uint64_t readNs = ByteNs(startNs, cardAddress, fade.cardAddress);
        const uint64_t writtenNs = history->fadeWrittenNs[i];
        if (readNs > writtenNs && readNs - writtenNs > uint64_t(fade.ms) * SIM_NS_PER_MS)
            forced.push_back(SimStuckBit{fade.cardAddress, fade.bit, fade.value});
    }
    return forced;
}

int InvertCellBit(SimStorage* storage, const AddressMap& map, uint32_t cardAddress, uint32_t bit)
{
    const uint64_t cell = CellOf(map, cardAddress - CARD_WINDOW_BASE);
    uint8_t byte = 0;
    if (!SimStorageRead(storage, cell, &byte, 1))
        return 0;
    byte = static_cast<uint8_t>(byte ^ (1u << bit));
    return SimStorageWrite(storage, cell, &byte, 1);
}

// The read-flip bits the read held invert in the cells once it has moved them.
int FlipAfterRead(SimStorage* storage, const AddressMap& map, const SimConfig& config,
                  uint32_t cardAddress, uint32_t length)
{
    for (const SimCellBit& flip : config.readFlip)
    {
        if (Holds(cardAddress, length, flip.cardAddress) &&
            !InvertCellBit(storage, map, flip.cardAddress, flip.bit))
            return 0;
    }
    return 1;
}

// A write's time for each fading byte it holds.
void StampWrites(SimCellHistory* history, const SimConfig& config, uint64_t startNs,
                 uint32_t cardAddress, uint32_t length)
{
    for (size_t i = 0; i < config.fade.size(); ++i)
    {
        if (!Holds(cardAddress, length, config.fade[i].cardAddress))
            continue;
        history->fadeWritten[i] = 1;
        history->fadeWrittenNs[i] = ByteNs(startNs, cardAddress, config.fade[i].cardAddress);
    }
}

bool WatchesWrites(const SimConfig& config)
{
    return !config.writeFlip.empty() || !config.couple.empty() || !config.alias.empty();
}

// The bytes of the write that write-flip, couple and alias watch, in ascending order.
std::vector<uint32_t> WatchedBytes(const SimConfig& config, uint32_t cardAddress, uint32_t length)
{
    std::vector<uint32_t> watched;
    for (const SimCellBit& flip : config.writeFlip)
        watched.push_back(flip.cardAddress);
    for (const SimCoupling& couple : config.couple)
        watched.push_back(couple.aggressorAddress);
    for (const SimAlias& alias : config.alias)
        watched.push_back(alias.from);
    watched.erase(std::remove_if(watched.begin(), watched.end(),
                                 [&](uint32_t address)
                                 { return !Holds(cardAddress, length, address); }),
                  watched.end());
    std::sort(watched.begin(), watched.end());
    watched.erase(std::unique(watched.begin(), watched.end()), watched.end());
    return watched;
}

int ChangeVictim(SimStorage* storage, const AddressMap& map, const SimCoupling& couple)
{
    if (couple.kind == SIM_COUPLE_INVERT)
        return InvertCellBit(storage, map, couple.victimAddress, couple.victimBit);
    const uint64_t cell = CellOf(map, couple.victimAddress - CARD_WINDOW_BASE);
    uint8_t byte = 0;
    if (!SimStorageRead(storage, cell, &byte, 1))
        return 0;
    ForceBit(&byte, couple.victimBit, couple.kind == SIM_COUPLE_ONE ? 1 : 0);
    return SimStorageWrite(storage, cell, &byte, 1);
}

// One watched byte written: a write-flip bit given the value it holds inverts instead, a
// coupling's aggressor bit that changes acts on its victim, and an alias writes the value to
// its other byte.
int WriteWatchedByte(SimStorage* storage, const AddressMap& map, const SimConfig& config,
                     uint32_t address, uint8_t value)
{
    const uint64_t cell = CellOf(map, address - CARD_WINDOW_BASE);
    uint8_t before = 0;
    if (!SimStorageRead(storage, cell, &before, 1))
        return 0;
    uint8_t after = value;
    for (const SimCellBit& flip : config.writeFlip)
    {
        if (flip.cardAddress == address && ((value ^ before) >> flip.bit & 1u) == 0)
            after = static_cast<uint8_t>(after ^ (1u << flip.bit));
    }
    if (!SimStorageWrite(storage, cell, &after, 1))
        return 0;
    for (const SimCoupling& couple : config.couple)
    {
        if (couple.aggressorAddress == address && ((before ^ after) >> couple.aggressorBit & 1u) &&
            !ChangeVictim(storage, map, couple))
            return 0;
    }
    for (const SimAlias& alias : config.alias)
    {
        if (alias.from == address &&
            !SimStorageWrite(storage, CellOf(map, alias.to - CARD_WINDOW_BASE), &value, 1))
            return 0;
    }
    return 1;
}

// A write with watched bytes: the plain runs between them in one storage call each.
int WriteInOrder(SimStorage* storage, const AddressMap& map, const SimConfig& config,
                 uint32_t cardAddress, const uint8_t* from, uint32_t length)
{
    uint32_t done = 0;
    for (uint32_t address : WatchedBytes(config, cardAddress, length))
    {
        const uint32_t at = address - cardAddress;
        if (!WriteCells(storage, map, cardAddress + done, from + done, at - done) ||
            !WriteWatchedByte(storage, map, config, address, from[at]))
            return 0;
        done = at + 1;
    }
    return WriteCells(storage, map, cardAddress + done, from + done, length - done);
}

} // namespace

int SimFlakyGivesValue(uint64_t seed, uint32_t item, uint64_t read, uint32_t ratePpb)
{
    const uint64_t hash = Mix(Mix(Mix(seed + MIX_STEP) + item + MIX_STEP) + read + MIX_STEP);
    // The high 32 bits scaled onto [0, SIM_RATE_ALWAYS): below the rate on its share of reads.
    const uint64_t draw = (hash >> 32) * SIM_RATE_ALWAYS >> 32;
    return draw < ratePpb;
}

int SimMemoryInWindow(uint32_t cardAddress, uint32_t length)
{
    return cardAddress >= CARD_WINDOW_BASE && uint64_t(cardAddress) + length <= CARD_WINDOW_END;
}

int SimMemoryWrite(SimCard* card, const SimConfig& config, uint64_t startNs, uint32_t cardAddress,
                   const uint8_t* from, uint32_t length)
{
    SimStorage* storage = Cells(card, config);
    if (storage == nullptr)
        return 0;
    const AddressMap map = MapOf(config);
    GrowHistory(&card->cellHistory, config);
    StampWrites(&card->cellHistory, config, startNs, cardAddress, length);
    if (WatchesWrites(config))
        return WriteInOrder(storage, map, config, cardAddress, from, length);
    return WriteCells(storage, map, cardAddress, from, length);
}

int SimMemoryRead(SimCard* card, const SimConfig& config, uint64_t startNs, uint32_t cardAddress,
                  uint8_t* to, uint32_t length)
{
    SimStorage* storage = Cells(card, config);
    if (storage == nullptr)
        return 0;
    const AddressMap map = MapOf(config);
    GrowHistory(&card->cellHistory, config);
    const bool turns = !config.flaky.empty() || !config.fade.empty();
    const std::vector<SimStuckBit> forced =
        turns ? ForcedBits(&card->cellHistory, config, startNs, cardAddress, length)
              : std::vector<SimStuckBit>();
    return ReadThroughFaults(storage, map, config, turns ? forced : config.stuck, cardAddress, to,
                             length) &&
           FlipAfterRead(storage, map, config, cardAddress, length);
}

int SimMemoryFlakyCounts(const SimCard& card, uint32_t item, uint64_t* reads, uint64_t* given)
{
    const SimCellHistory& history = card.cellHistory;
    const bool known = item < history.flakyReads.size();
    *reads = known ? history.flakyReads[item] : 0;
    *given = known ? history.flakyGiven[item] : 0;
    return 1;
}

int SimMemoryPeek(SimCard* card, const SimConfig& config, uint32_t cardAddress, uint8_t* to,
                  uint32_t length)
{
    SimStorage* storage = SimMemoryInWindow(cardAddress, length) ? Cells(card, config) : nullptr;
    return storage != nullptr &&
           ReadCells(storage, MapOf(config), nullptr, cardAddress, to, length);
}

int SimMemoryPoke(SimCard* card, const SimConfig& config, uint32_t cardAddress, const uint8_t* from,
                  uint32_t length)
{
    SimStorage* storage = SimMemoryInWindow(cardAddress, length) ? Cells(card, config) : nullptr;
    return storage != nullptr && WriteCells(storage, MapOf(config), cardAddress, from, length);
}

void SimMemoryFree(SimCard* card)
{
    SimStorageClose(card->memory);
    card->memory = nullptr;
    card->cellHistory = SimCellHistory{};
}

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
// A read passes them in that order: the cells, their stuck bits, then the bridged and the stuck
// data line. A healthy card moves a transfer with one storage call. With an address fault the
// transfer is split into the pieces that map onto contiguous cells; read faults touch only
// their own bytes.
#include "kv7sim/sim_memory.h"

#include "kv7sim/sim_cards.h"
#include "kv7sim/sim_config.h"
#include "kv7sim/sim_storage.h"
#include "memtest/card/card_window.h"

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
int ApplyShortToUnit(SimStorage* storage, const AddressMap& map, const SimConfig& config,
                     uint64_t unit, uint32_t cardAddress, uint8_t* to, uint32_t length)
{
    const SimBitPair& pair = config.shortLines;
    uint8_t bytes[UNIT_SIZE];
    if (!ReadCells(storage, map, &config.stuck, static_cast<uint32_t>(unit), bytes, UNIT_SIZE))
        return 0;
    const uint32_t value = BitOf(bytes, pair.first) & BitOf(bytes, pair.second);
    ForceUnitBit(unit, pair.first, value, cardAddress, to, length);
    ForceUnitBit(unit, pair.second, value, cardAddress, to, length);
    return 1;
}

// The bridged data lines: both bits of each unit read the AND of the two.
int ApplyShort(SimStorage* storage, const AddressMap& map, const SimConfig& config,
               uint32_t cardAddress, uint8_t* to, uint32_t length)
{
    const SimBitPair& pair = config.shortLines;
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
        if (!ApplyShortToUnit(storage, map, config, partial[i], cardAddress, to, length))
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

// The cells and every read fault of [cardAddress, cardAddress + length).
int ReadWithFaults(SimStorage* storage, const AddressMap& map, const SimConfig& config,
                   uint32_t cardAddress, uint8_t* to, uint32_t length)
{
    if (!ReadCells(storage, map, &config.stuck, cardAddress, to, length))
        return 0;
    if (config.shortLines.enabled && !ApplyShort(storage, map, config, cardAddress, to, length))
        return 0;
    if (config.dataLine.enabled)
        ApplyDataLine(config.dataLine, cardAddress, to, length);
    return 1;
}

} // namespace

int SimMemoryInWindow(uint32_t cardAddress, uint32_t length)
{
    return cardAddress >= CARD_WINDOW_BASE && uint64_t(cardAddress) + length <= CARD_WINDOW_END;
}

int SimMemoryWrite(SimCard* card, const SimConfig& config, uint32_t cardAddress,
                   const uint8_t* from, uint32_t length)
{
    SimStorage* storage = Cells(card, config);
    return storage != nullptr && WriteCells(storage, MapOf(config), cardAddress, from, length);
}

int SimMemoryRead(SimCard* card, const SimConfig& config, uint32_t cardAddress, uint8_t* to,
                  uint32_t length)
{
    SimStorage* storage = Cells(card, config);
    const AddressMap map = MapOf(config);
    if (storage == nullptr)
        return 0;
    if (!config.shortLines.enabled && !config.dataLine.enabled)
        return ReadCells(storage, map, &config.stuck, cardAddress, to, length);
    for (uint32_t done = 0; done < length;)
    {
        const uint32_t address = cardAddress + done;
        const uint32_t left = FAULT_PIECE - address % FAULT_PIECE;
        const uint32_t piece = left < length - done ? left : length - done;
        if (!ReadWithFaults(storage, map, config, address, to + done, piece))
            return 0;
        done += piece;
    }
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
}

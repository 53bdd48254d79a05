// Card memory: the 2 GiB window at card addresses 0x80000000..0xFFFFFFFF, zeros at first,
// reserved on first use so that a run touching little of it costs little.
//
// Faults, all off by default:
// - memsize: fewer cells are fitted; the window offset wraps onto them.
// - addrline: one bit of the window offset is held, on reads and writes, so that two offsets
//   share a cell.
// - stuck: one bit of one cell always reads as given (through every address that reaches it).
// - dataline: one bit of every 8-byte unit reads as given, on every unit a read moves.
// A healthy card moves a transfer with one memcpy. With an address fault the transfer is split
// into the pieces that map onto contiguous cells; read faults touch only their own bytes.
#include "sim_internal.h"
#include "sim_platform.h"

#include <cstring>

namespace
{

struct AddressMap
{
    uint32_t heldMask;  // the window-offset bit held by an address line fault, or 0
    uint32_t heldValue; // its value
    uint64_t cellMask;  // fitted memory size - 1
    uint64_t granule;   // pieces of this size, aligned, map onto contiguous cells
};

AddressMap CurrentMap()
{
    const SimConfig& config = SimCurrentConfig();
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

uint8_t* Cells(SimCard* card)
{
    if (card->memory == nullptr)
    {
        card->memorySize = SimCurrentConfig().memorySize;
        card->memory = static_cast<uint8_t*>(SimPlatformReserveMemory(card->memorySize));
    }
    return card->memory;
}

bool InWindow(uint32_t cardAddress, uint32_t length)
{
    return cardAddress >= CARD_WINDOW_BASE && uint64_t(cardAddress) + length <= CARD_WINDOW_END;
}

void ForceBit(uint8_t* byte, uint32_t bit, uint32_t value)
{
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    *byte = static_cast<uint8_t>(value ? (*byte | mask) : (*byte & ~mask));
}

// Stuck bits of the cells [cell, cell + length), as they arrive in `to`.
void ApplyStuckBits(const AddressMap& map, uint64_t cell, uint8_t* to, uint32_t length)
{
    for (const SimStuckBit& stuck : SimCurrentConfig().stuck)
    {
        const uint64_t stuckCell = CellOf(map, stuck.cardAddress - CARD_WINDOW_BASE);
        if (stuckCell >= cell && stuckCell - cell < length)
            ForceBit(&to[stuckCell - cell], stuck.bit, stuck.value);
    }
}

// The stuck data line: one bit of each 8-byte unit, that is one byte in eight.
void ApplyDataLine(const SimBitFault& line, uint32_t cardAddress, uint8_t* to, uint32_t length)
{
    const uint64_t byteInUnit = line.bit / 8;
    const uint64_t end = uint64_t(cardAddress) + length;
    uint64_t address = (uint64_t(cardAddress) & ~uint64_t(7)) + byteInUnit;
    if (address < cardAddress)
        address += 8;
    for (; address < end; address += 8)
        ForceBit(&to[address - cardAddress], line.bit % 8, line.value);
}

// Copies between the cells and a host range, piece by piece. Exactly one of from and to is
// given: from for a write to the card, to for a read. Returns 0 when the cells cannot be had.
int CopyCells(SimCard* card, uint32_t cardAddress, const uint8_t* from, uint8_t* to,
              uint32_t length, bool readFaults)
{
    uint8_t* cells = Cells(card);
    if (cells == nullptr)
        return 0;
    const AddressMap map = CurrentMap();
    const uint32_t windowOffset = cardAddress - CARD_WINDOW_BASE;
    for (uint32_t done = 0; done < length;)
    {
        const uint32_t piece = PieceLength(map, windowOffset + done, length - done);
        const uint64_t cell = CellOf(map, windowOffset + done);
        if (from != nullptr)
            memcpy(cells + cell, from + done, piece);
        else
            memcpy(to + done, cells + cell, piece);
        if (to != nullptr && readFaults)
            ApplyStuckBits(map, cell, to + done, piece);
        done += piece;
    }
    return 1;
}

} // namespace

int SimMemoryWrite(SimCard* card, uint32_t cardAddress, const uint8_t* from, uint32_t length)
{
    return CopyCells(card, cardAddress, from, nullptr, length, false);
}

int SimMemoryRead(SimCard* card, uint32_t cardAddress, uint8_t* to, uint32_t length)
{
    if (!CopyCells(card, cardAddress, nullptr, to, length, true))
        return 0;
    const SimBitFault& dataLine = SimCurrentConfig().dataLine;
    if (dataLine.enabled)
        ApplyDataLine(dataLine, cardAddress, to, length);
    return 1;
}

int SimMemoryPeek(SimCard* card, uint32_t cardAddress, uint8_t* to, uint32_t length)
{
    return InWindow(cardAddress, length) &&
           CopyCells(card, cardAddress, nullptr, to, length, false);
}

int SimMemoryPoke(SimCard* card, uint32_t cardAddress, const uint8_t* from, uint32_t length)
{
    return InWindow(cardAddress, length) &&
           CopyCells(card, cardAddress, from, nullptr, length, false);
}

void SimMemoryFree(SimCard* card)
{
    if (card->memory != nullptr)
        SimPlatformReleaseMemory(card->memory, card->memorySize);
    card->memory = nullptr;
    card->memorySize = 0;
}

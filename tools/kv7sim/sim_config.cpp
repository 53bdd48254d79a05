// The KV7SIM text: "key=value" settings separated by ";". Numbers are decimal or 0x-hex; sizes
// may end in K, M or G (binary multiples). Any bad setting makes the whole text bad.
#include "sim_internal.h"
#include "sim_platform.h"

#include <cstdio>
#include <cstring>

namespace
{

const uint64_t DEFAULT_BUS_ADDRESS = 0x2f0000000ull;
const uint64_t MAX_BUFFER_SIZE = 0xFFFFFFFFull;
const uint64_t MAX_BUS_ADDRESS = ~0ull - MAX_BUFFER_SIZE; // the buffer's end must fit 64 bits
const size_t MAX_ECHO = 80;

std::string Trim(const std::string& text)
{
    const char* const blanks = " \t";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

int DigitValue(char c, uint32_t base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < int(base) ? value : -1;
}

// Decimal or 0x-hex, at most max. Returns 1 with the value, or 0.
int ParseNumber(const std::string& text, uint64_t max, uint64_t* value)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const uint32_t base = hex ? 16 : 10;
    const size_t first = hex ? 2 : 0;
    if (text.size() <= first)
        return 0;
    uint64_t result = 0;
    for (size_t i = first; i < text.size(); ++i)
    {
        const int digit = DigitValue(text[i], base);
        if (digit < 0 || uint64_t(digit) > max || result > (max - uint64_t(digit)) / base)
            return 0;
        result = result * base + uint64_t(digit);
    }
    *value = result;
    return 1;
}

// A number with an optional K, M or G.
int ParseSize(const std::string& text, uint64_t max, uint64_t* value)
{
    static const struct
    {
        char suffix;
        uint32_t shift;
    } SUFFIXES[] = {{'K', 10}, {'M', 20}, {'G', 30}, {'k', 10}, {'m', 20}, {'g', 30}};
    uint32_t shift = 0;
    std::string digits = text;
    for (const auto& entry : SUFFIXES)
    {
        // A hex digit is never a suffix: "0x1b" ends in a digit, so only K, M and G count.
        if (!digits.empty() && digits.back() == entry.suffix)
        {
            shift = entry.shift;
            digits.pop_back();
            break;
        }
    }
    uint64_t number = 0;
    if (!ParseNumber(digits, max >> shift, &number))
        return 0;
    *value = number << shift;
    return 1;
}

int ParseBounded(const std::string& text, uint64_t min, uint64_t max, uint32_t* value)
{
    uint64_t number = 0;
    if (!ParseNumber(text, max, &number) || number < min)
        return 0;
    *value = static_cast<uint32_t>(number);
    return 1;
}

int ParseCardAddress(const std::string& text, uint32_t* address)
{
    return ParseBounded(text, CARD_WINDOW_BASE, 0xFFFFFFFF, address);
}

int ParseAddressList(const std::string& text, std::vector<uint32_t>* addresses)
{
    addresses->clear();
    for (const std::string& item : Split(text, ','))
    {
        uint32_t address = 0;
        if (!ParseCardAddress(Trim(item), &address))
            return 0;
        addresses->push_back(address);
    }
    return 1;
}

// "BIT:VALUE" with BIT at most maxBit.
int ParseBitFault(const std::string& text, uint32_t maxBit, SimBitFault* fault)
{
    const std::vector<std::string> parts = Split(text, ':');
    if (parts.size() != 2 || !ParseBounded(Trim(parts[0]), 0, maxBit, &fault->bit) ||
        !ParseBounded(Trim(parts[1]), 0, 1, &fault->value))
        return 0;
    fault->enabled = 1;
    return 1;
}

// ---- One parser per key; each returns 1 or 0 for a bad value. ----

int ParseCards(const std::string& value, SimConfig* config)
{
    uint32_t cards = 0;
    if (!ParseBounded(value, 0, SIM_MAX_CARDS, &cards))
        return 0;
    config->cards = static_cast<int32_t>(cards);
    return 1;
}

int ParseType(const std::string& value, SimConfig* config)
{
    if (value != "KV7" && value != "XJ KV7")
        return 0;
    config->typeName = value;
    return 1;
}

int ParseResources(const std::string& value, SimConfig* config)
{
    uint32_t resources = 0;
    if (!ParseBounded(value, 0, 1, &resources))
        return 0;
    config->resources = static_cast<int32_t>(resources);
    return 1;
}

int ParseBuffer(const std::string& value, SimConfig* config)
{
    uint64_t size = 0;
    if (!ParseSize(value, MAX_BUFFER_SIZE, &size))
        return 0;
    config->initialBufferSize = static_cast<uint32_t>(size);
    return 1;
}

int ParseAlloc(const std::string& value, SimConfig* config)
{
    uint64_t size = 0;
    if (!ParseSize(value, MAX_BUFFER_SIZE, &size))
        return 0;
    config->allocSizeGiven = 1;
    config->allocSize = static_cast<uint32_t>(size);
    return 1;
}

int ParseBus(const std::string& value, SimConfig* config)
{
    uint64_t address = 0;
    if (!ParseNumber(value, MAX_BUS_ADDRESS, &address) || address % DESCRIPTOR_ALIGNMENT != 0)
        return 0;
    config->busAddress = address;
    return 1;
}

int ParseDmaInfoFail(const std::string& value, SimConfig* config)
{
    config->dmaInfoFailCalls.clear();
    for (const std::string& item : Split(value, ','))
    {
        uint32_t call = 0;
        if (!ParseBounded(Trim(item), 1, 0xFFFFFFFF, &call))
            return 0;
        config->dmaInfoFailCalls.push_back(call);
    }
    return 1;
}

int ParseTrace(const std::string& value, SimConfig* config)
{
    if (value.empty())
        return 0;
    config->traceFile = value;
    return 1;
}

int ParseStallWrite(const std::string& value, SimConfig* config)
{
    return ParseAddressList(value, &config->stallWrite);
}

int ParseStallRead(const std::string& value, SimConfig* config)
{
    return ParseAddressList(value, &config->stallRead);
}

int ParseBlankRead(const std::string& value, SimConfig* config)
{
    return ParseAddressList(value, &config->blankRead);
}

int ParseClock(const std::string& value, SimConfig* config)
{
    if (value == "real")
        config->virtualClock = 0;
    else if (value == "virtual" && SimPlatformVirtualClockAvailable())
        config->virtualClock = 1;
    else
        return 0;
    return 1;
}

int ParseStuck(const std::string& value, SimConfig* config)
{
    config->stuck.clear();
    for (const std::string& item : Split(value, ','))
    {
        const std::vector<std::string> parts = Split(item, ':');
        SimStuckBit stuck = {0, 0, 0};
        if (parts.size() != 3 || !ParseCardAddress(Trim(parts[0]), &stuck.cardAddress) ||
            !ParseBounded(Trim(parts[1]), 0, 7, &stuck.bit) ||
            !ParseBounded(Trim(parts[2]), 0, 1, &stuck.value))
            return 0;
        config->stuck.push_back(stuck);
    }
    return 1;
}

int ParseDataLine(const std::string& value, SimConfig* config)
{
    return ParseBitFault(value, 63, &config->dataLine);
}

int ParseAddressLine(const std::string& value, SimConfig* config)
{
    return ParseBitFault(value, 30, &config->addressLine);
}

int ParseMemorySize(const std::string& value, SimConfig* config)
{
    uint64_t size = 0;
    if (!ParseSize(value, CARD_WINDOW_SIZE, &size) || size == 0 || (size & (size - 1)) != 0)
        return 0;
    config->memorySize = size;
    return 1;
}

struct Setting
{
    const char* key;
    int (*parse)(const std::string& value, SimConfig* config);
    const char* expected; // for the error line
};

const Setting SETTINGS[] = {
    {"cards", ParseCards, "0 to 8"},
    {"type", ParseType, "KV7 or XJ KV7"},
    {"resources", ParseResources, "0 or 1"},
    {"buffer", ParseBuffer, "a size below 4G"},
    {"alloc", ParseAlloc, "a size below 4G"},
    {"bus", ParseBus, "a 64-bit multiple of 32"},
    {"dmainfo-fail", ParseDmaInfoFail, "call numbers from 1, separated by ,"},
    {"trace", ParseTrace, "a file name"},
    {"stall-write", ParseStallWrite, "card addresses 0x80000000 to 0xffffffff"},
    {"stall-read", ParseStallRead, "card addresses 0x80000000 to 0xffffffff"},
    {"blank-read", ParseBlankRead, "card addresses 0x80000000 to 0xffffffff"},
    {"clock", ParseClock, "real or virtual"},
    {"stuck", ParseStuck, "ADDRESS:BIT:VALUE with BIT 0 to 7 and VALUE 0 or 1"},
    {"dataline", ParseDataLine, "BIT:VALUE with BIT 0 to 63 and VALUE 0 or 1"},
    {"addrline", ParseAddressLine, "BIT:VALUE with BIT 0 to 30 and VALUE 0 or 1"},
    {"memsize", ParseMemorySize, "a power of two up to 2G"},
};

// The setting as given, safe to print on one line.
std::string Echo(const std::string& text)
{
    std::string echo;
    for (char c : text.substr(0, MAX_ECHO))
        echo += (c >= 0x20 && c < 0x7F) ? c : '?';
    return text.size() > MAX_ECHO ? echo + "..." : echo;
}

const Setting* FindSetting(const std::string& key)
{
    for (const Setting& setting : SETTINGS)
    {
        if (key == setting.key)
            return &setting;
    }
    return nullptr;
}

int ParseItem(const std::string& item, SimConfig* config)
{
    const size_t equals = item.find('=');
    if (equals == std::string::npos)
    {
        fprintf(stderr, "kv7sim: KV7SIM setting \"%s\" has no value (key=value)\n",
                Echo(item).c_str());
        return 0;
    }
    const std::string key = Trim(item.substr(0, equals));
    const Setting* setting = FindSetting(key);
    if (setting == nullptr)
    {
        fprintf(stderr, "kv7sim: unknown KV7SIM setting \"%s\" in \"%s\"\n", Echo(key).c_str(),
                Echo(item).c_str());
        return 0;
    }
    if (!setting->parse(Trim(item.substr(equals + 1)), config))
    {
        fprintf(stderr, "kv7sim: bad KV7SIM setting %s in \"%s\": expected %s\n", setting->key,
                Echo(item).c_str(), setting->expected);
        return 0;
    }
    return 1;
}

} // namespace

SimConfig SimDefaultConfig()
{
    SimConfig config;
    config.cards = 1;
    config.typeName = "KV7";
    config.resources = 1;
    config.initialBufferSize = 0;
    config.allocSizeGiven = 0;
    config.allocSize = 0;
    config.busAddress = DEFAULT_BUS_ADDRESS;
    config.virtualClock = 0;
    config.dataLine = SimBitFault{0, 0, 0};
    config.addressLine = SimBitFault{0, 0, 0};
    config.memorySize = CARD_WINDOW_SIZE;
    return config;
}

int SimParseConfig(const char* text, SimConfig* config)
{
    *config = SimDefaultConfig();
    if (text == nullptr)
        return 1;
    // Empty items ("a=1;;b=2", a trailing ";") are allowed.
    for (const std::string& item : Split(text, ';'))
    {
        if (!Trim(item).empty() && !ParseItem(item, config))
            return 0;
    }
    return 1;
}

int SimIsListed(const std::vector<uint32_t>& list, uint32_t value)
{
    for (uint32_t entry : list)
    {
        if (entry == value)
            return 1;
    }
    return 0;
}

// The KV7SIM text: "key=value" settings separated by ";". Numbers are decimal or 0x-hex; sizes
// may end in K, M or G (binary multiples). Any bad setting makes the whole text bad. Every
// setting is one row of SETTINGS, which carries its own parse function (one of the kinds' parse
// functions, made for the member the row sets); the row's kind, bounds and form make the error
// line and the README's table.
#include "kv7sim/sim_config.h"

#include "memtest/card/card_window.h"
#include "memtest/card/xdma_regs.h"

#include <cstdio>

namespace
{

// Turns a settings text into a SimConfig and describes the same settings in words. SimParseConfig
// fills in the defaults, splits the text at ';' and passes each item to ParseItem, which finds the
// row by key and calls that row's parse function with the row itself. Those functions check the
// whole value before they write to the configuration, so a refused value leaves its member as it
// was. On a refusal Expected words the row's limits for the error line, and SimSettingsMarkdown
// uses the same words for the table. Nothing here changes between calls: the table and the limits
// are constants.
const uint64_t MAX_BUFFER_SIZE = 0xFFFFFFFFull;
// Works out to 0xFFFFFFFF00000000: with the largest buffer, 0xFFFFFFFF bytes, added to it, the sum
// is exactly the top 64-bit value.
const uint64_t MAX_BUS_ADDRESS = ~0ull - MAX_BUFFER_SIZE; // the buffer's end must fit 64 bits
// The window's end is one past its last byte, while a row's max is itself an accepted value, hence
// the step back by one.
const uint64_t LAST_CARD_ADDRESS = CARD_WINDOW_END - 1;
const uint64_t LAST_CALL = 0xFFFFFFFFull;
const uint64_t LAST_REGISTER_VALUE = 0xFFFFFFFFull;
const uint32_t LAST_BIT_OF_BYTE = 7;
const uint64_t LAST_MS = 0xFFFFFFFFull;
const uint64_t LAST_SEED = ~0ull;
const uint64_t FRACTION_ONE = SIM_RATE_ALWAYS;
// Tied to FRACTION_ONE: one billion can be divided by ten nine times before it reaches 1. A tenth
// decimal would get a weight of 0 and be dropped without an error, so ParseFraction refuses it.
const size_t FRACTION_DIGITS = 9;
// The couple row's KIND words, in the order of SimCoupleKind.
const char* const COUPLE_KINDS[] = {"inv", "0", "1"};
// Taken from the array, so a new word is picked up by ParseCoupleItem and CoupleKindText at once;
// SimCoupleKind has to gain its value at the same place.
const uint32_t COUPLE_KIND_COUNT = sizeof COUPLE_KINDS / sizeof COUPLE_KINDS[0];
const size_t MAX_ECHO = 80;

// ---- Text ----

std::string Trim(const std::string& text)
{
    // Blanks are space and tab. A line break is not trimmed, so it stays part of the key or value.
    const char* const blanks = " \t";
    const size_t first = text.find_first_not_of(blanks);
    // Text that is empty or all blanks has no first character to keep and comes back empty. Past
    // this check the search from the end must find something too, so the length below is at least
    // 1.
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Gives one more part than there are separators, so it is never empty: "" gives one empty part and
// "a,,b" gives three, the middle one empty. Callers rely on this to refuse a missing list item,
// and on the parts being trimmed.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        const size_t end = text.find(separator, start);
        // For the last part the length is npos itself, which substr takes as "up to the end";
        // subtracting start from it would be pointless.
        parts.push_back(Trim(text.substr(start, end == std::string::npos ? end : end - start)));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// The digit's value in this base, or -1. Letters are valued first and then held against the base,
// so 'a' is 10 in base 16 but -1 in base 10.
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

// ---- Values ----

// Decimal or 0x-hex, at most max. Returns 1 with the value, or 0.
int ParseNumber(const std::string& text, uint64_t max, uint64_t* value)
{
    // More than two characters are asked for, so a bare "0x" counts as decimal and fails at its
    // 'x' instead of passing as a number without digits.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const uint32_t base = hex ? 16 : 10;
    const size_t first = hex ? 2 : 0;
    // Catches the empty text, which would otherwise skip the loop and come out as 0.
    if (text.size() <= first)
        return 0;
    uint64_t result = 0;
    for (size_t i = first; i < text.size(); ++i)
    {
        const int digit = DigitValue(text[i], base);
        // Tests before multiplying, so result can neither pass max nor overflow. The digit is
        // compared with max first because max - digit would wrap below zero. With max 63, "63"
        // passes, as 6 <= (63 - 3) / 10 = 6, but "64" fails, as 6 > (63 - 4) / 10 = 5.
        if (digit < 0 || uint64_t(digit) > max || result > (max - uint64_t(digit)) / base)
            return 0;
        result = result * base + uint64_t(digit);
    }
    *value = result;
    // The value is written just before this, so on failure the caller's variable keeps what it
    // held.
    return 1;
}

// A size's unit letter in both cases, with its multiple as a power of two: a shift of 10 means
// times 1024.
struct SizeSuffix
{
    char upper;
    char lower;
    uint32_t shift;
};

// Largest unit first. FormatSize takes the first unit that divides the size evenly, so with K in
// front it would print 2G as 2097152K.
const SizeSuffix SIZE_SUFFIXES[] = {{'G', 'g', 30}, {'M', 'm', 20}, {'K', 'k', 10}};

// A number with an optional K, M or G, at most max.
int ParseSize(const std::string& text, uint64_t max, uint64_t* value)
{
    uint32_t shift = 0;
    std::string digits = text;
    for (const SizeSuffix& suffix : SIZE_SUFFIXES)
    {
        // A hex digit is never a suffix: "0x1b" ends in a digit, so only K, M and G count.
        if (!digits.empty() && (digits.back() == suffix.upper || digits.back() == suffix.lower))
        {
            shift = suffix.shift;
            // One letter is taken off at most. "K" alone leaves no digits and "1KK" leaves "1K",
            // and ParseNumber refuses both.
            digits.pop_back();
            break;
        }
    }
    uint64_t number = 0;
    // The limit is scaled down instead of the number up, so the shift below cannot overflow or
    // pass max. With max 0xFFFFFFFF and G the limit is 0xFFFFFFFF >> 30 = 3: "3G" is accepted and
    // "4G" refused.
    if (!ParseNumber(digits, max >> shift, &number))
        return 0;
    *value = number << shift;
    return 1;
}

// A number from min to max that a 32-bit word holds.
int ParseBounded(const std::string& text, uint64_t min, uint64_t max, uint32_t* value)
{
    uint64_t number = 0;
    // The last test keeps the cast below from cutting off upper bits if a row's max is wider than
    // 32 bits.
    if (!ParseNumber(text, max, &number) || number < min || number > 0xFFFFFFFFull)
        return 0;
    *value = static_cast<uint32_t>(number);
    return 1;
}

// The check beyond a row's bounds. RuleText puts the same rules into words, so a new rule needs a
// case in both.
int FollowsRule(SimSettingRule rule, uint64_t value)
{
    switch (rule)
    {
    case SIM_ANY_VALUE:
        return 1;
    case SIM_MULTIPLE_OF_32:
        return value % DESCRIPTOR_ALIGNMENT == 0;
    case SIM_POWER_OF_TWO:
        // Subtracting 1 flips the lowest set bit and the zeros below it, so the AND is 0 when just
        // one bit was set: 64 & 63 = 0, but 96 & 95 = 64. Zero would pass that test and is ruled
        // out separately.
        return value != 0 && (value & (value - 1)) == 0;
    }
    // Reached for a value outside the enum, which is refused.
    return 0;
}

// A number's or size's member. A row whose bounds pass its member's width has its upper values
// refused (kv7sim_test tries every row's bounds).
int Store(uint32_t* word, uint64_t value)
{
    if (value > 0xFFFFFFFFull)
        return 0;
    *word = static_cast<uint32_t>(value);
    return 1;
}

int Store(uint64_t* word, uint64_t value)
{
    *word = value;
    return 1;
}

// Marks the size as given even when it is 0, so that "alloc=0" (attach nothing) stays distinct
// from a setting left out.
int Store(SimOptionalSize* size, uint64_t value)
{
    *size = SimOptionalSize{1, value};
    return 1;
}

// A choice's member: its word, or the word's place in the row's form.
void StoreChoice(std::string* text, const std::string& word, uint32_t)
{
    *text = word;
}

// The word's place becomes the stored number, so a row's words must stand in the order of the enum
// they select: in "real|virtual", virtual has place 1, which is SIM_CLOCK_VIRTUAL.
void StoreChoice(uint32_t* index, const std::string&, uint32_t place)
{
    *index = place;
}

// ---- The kinds' parse functions, each made for the member its row sets ----

// SIM_NUMBER and SIM_SIZE.
template <auto member>
int ParseScalar(const SimSetting& setting, const std::string& value, SimConfig* config)
{
    uint64_t number = 0;
    const int parsed = setting.kind == SIM_SIZE ? ParseSize(value, setting.max, &number)
                                                : ParseNumber(value, setting.max, &number);
    // Parsing enforces the upper bound only; the lower bound and the rule are tested here, before
    // anything is stored.
    if (!parsed || number < setting.min || !FollowsRule(setting.rule, number))
        return 0;
    // The member's type picks the Store overload at compile time, so one template serves 32-bit,
    // 64-bit and optional-size members.
    return Store(&(config->*member), number);
}

// Compares the value with each word of the row's form exactly, upper and lower case included. A
// word may hold a blank inside, as "XJ KV7" does, since trimming touches only the ends.
template <auto member>
int ParseChoice(const SimSetting& setting, const std::string& value, SimConfig* config)
{
    const std::vector<std::string> words = Split(setting.form, '|');
    for (size_t i = 0; i < words.size(); ++i)
    {
        if (value != words[i])
            continue;
        StoreChoice(&(config->*member), value, static_cast<uint32_t>(i));
        return 1;
    }
    return 0;
}

// Takes the text as it stands, without looking at the file system. A name cannot contain ';',
// because the settings text was split there already.
template <std::string SimConfig::*member>
int ParseFileName(const SimSetting&, const std::string& value, SimConfig* config)
{
    if (value.empty())
        return 0;
    config->*member = value;
    return 1;
}

// Each item must be a number within the row's bounds. An empty value splits into one empty item,
// so "stall-write=" is refused, as is a trailing comma. Repeated numbers are kept.
template <std::vector<uint32_t> SimConfig::*member>
int ParseNumberList(const SimSetting& setting, const std::string& value, SimConfig* config)
{
    std::vector<uint32_t> numbers;
    for (const std::string& item : Split(value, ','))
    {
        uint32_t number = 0;
        if (!ParseBounded(item, setting.min, setting.max, &number))
            return 0;
        numbers.push_back(number);
    }
    // Replaces the member in one step once every item has passed; a bad third item therefore does
    // not leave the first two behind.
    config->*member = numbers;
    return 1;
}

// ---- Items of card cells: ADDRESS:BIT... parts separated by ':' ----

// A fraction from 0 to 1 with at most nine decimals ("0", "1", "0.3", ".25", "1.0"), in parts
// per billion. No floating point, so every platform reads it alike.
int ParseFraction(const std::string& text, uint32_t* ppb)
{
    // Without a point this is npos, and the substr below then takes the whole text as the part
    // before the point.
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string decimals = point == std::string::npos ? "" : text.substr(point + 1);
    // Refuses "" and "." (no digit at all), "1." (a point with nothing after it) and "00.5" (more
    // than one digit in front). ".25" passes.
    if ((whole.empty() && decimals.empty()) || whole.size() > 1 ||
        decimals.size() > FRACTION_DIGITS || (point != std::string::npos && decimals.empty()))
        return 0;
    // A character that is no digit gives -1, which turns into a huge unsigned number; the test for
    // more than 1 below refuses it along with 2 to 9.
    uint64_t value = whole.empty() ? 0 : uint64_t(DigitValue(whole[0], 10));
    if (whole.size() == 1 && value > 1)
        return 0;
    // Each decimal is worth a tenth of the one before. "0.25" adds 2 * 100000000 and 5 * 10000000,
    // which makes 250000000 parts per billion.
    uint64_t scale = FRACTION_ONE;
    value *= scale;
    for (char c : decimals)
    {
        const int digit = DigitValue(c, 10);
        if (digit < 0)
            return 0;
        scale /= 10;
        value += uint64_t(digit) * scale;
    }
    // A leading 1 may be followed by zeros alone: "1.0" is exactly one billion, while "1.5" comes
    // to 1500000000 and is refused.
    if (value > FRACTION_ONE)
        return 0;
    *ppb = static_cast<uint32_t>(value);
    return 1;
}

// A cell's ADDRESS:BIT from parts[first] on: an address of the row's bounds, a bit of a byte.
int ParseCell(const SimSetting& setting, const std::vector<std::string>& parts, size_t first,
              uint32_t* address, uint32_t* bit)
{
    // Reads two parts without checking that they exist, so callers compare the number of parts
    // first.
    return ParseBounded(parts[first], setting.min, setting.max, address) &&
           ParseBounded(parts[first + 1], 0, LAST_BIT_OF_BYTE, bit);
}

// The count is tested first and && stops at the first failure, so no missing part is read. A
// failure may leave the item half filled, which does no harm because ParseItemList drops it.
int ParseStuckItem(const SimSetting& setting, const std::vector<std::string>& parts,
                   SimStuckBit* item)
{
    return parts.size() == 3 && ParseCell(setting, parts, 0, &item->cardAddress, &item->bit) &&
           ParseBounded(parts[2], 0, 1, &item->value);
}

// "A:3:1:0.5" makes bit 3 read 1 on a share of 500000000 parts per billion. The first three parts
// are read as for a stuck bit.
int ParseFlakyItem(const SimSetting& setting, const std::vector<std::string>& parts,
                   SimFlakyBit* item)
{
    return parts.size() == 4 && ParseCell(setting, parts, 0, &item->cardAddress, &item->bit) &&
           ParseBounded(parts[2], 0, 1, &item->value) && ParseFraction(parts[3], &item->ratePpb);
}

// Like a stuck bit with a fourth part, a whole number of milliseconds that fills up to 32 bits; 0
// is accepted.
int ParseFadeItem(const SimSetting& setting, const std::vector<std::string>& parts,
                  SimFadingBit* item)
{
    return parts.size() == 4 && ParseCell(setting, parts, 0, &item->cardAddress, &item->bit) &&
           ParseBounded(parts[2], 0, 1, &item->value) &&
           ParseBounded(parts[3], 0, LAST_MS, &item->ms);
}

// Serves both read-flip and write-flip, whose items look alike; the member named in the row
// decides which list they join.
int ParseFlipItem(const SimSetting& setting, const std::vector<std::string>& parts,
                  SimCellBit* item)
{
    return parts.size() == 2 && ParseCell(setting, parts, 0, &item->cardAddress, &item->bit);
}

// The five parts are two cells, at parts 0 and 2, and a kind word at part 4. Both addresses are
// held to the row's same bounds.
int ParseCoupleItem(const SimSetting& setting, const std::vector<std::string>& parts,
                    SimCoupling* item)
{
    if (parts.size() != 5 ||
        !ParseCell(setting, parts, 0, &item->aggressorAddress, &item->aggressorBit) ||
        !ParseCell(setting, parts, 2, &item->victimAddress, &item->victimBit))
        return 0;
    // A bit cannot be coupled to itself. Two different bits of one byte are accepted.
    if (item->aggressorAddress == item->victimAddress && item->aggressorBit == item->victimBit)
        return 0;
    for (uint32_t kind = 0; kind < COUPLE_KIND_COUNT; ++kind)
    {
        if (parts[4] == COUPLE_KINDS[kind])
        {
            // The word's place in COUPLE_KINDS is stored as the kind, which is why that array must
            // follow SimCoupleKind: "inv" gives 0, "0" gives 1 and "1" gives 2.
            item->kind = kind;
            return 1;
        }
    }
    return 0;
}

// The two addresses are compared last, once both have been read. An alias onto itself is refused.
int ParseAliasItem(const SimSetting& setting, const std::vector<std::string>& parts, SimAlias* item)
{
    return parts.size() == 2 && ParseBounded(parts[0], setting.min, setting.max, &item->from) &&
           ParseBounded(parts[1], setting.min, setting.max, &item->to) && item->from != item->to;
}

// The item lists: items separated by ',', each read by its kind's item parser.
template <typename Item, std::vector<Item> SimConfig::*member,
          int (*parseItem)(const SimSetting&, const std::vector<std::string>&, Item*)>
int ParseItemList(const SimSetting& setting, const std::string& value, SimConfig* config)
{
    std::vector<Item> items;
    for (const std::string& text : Split(value, ','))
    {
        // Cleared for every item, so nothing from the item before can carry over.
        Item item = {};
        if (!parseItem(setting, Split(text, ':'), &item))
            return 0;
        items.push_back(item);
    }
    // As with number lists, the finished list is moved into place as a whole; one bad item refuses
    // all of them.
    config->*member = items;
    return 1;
}

template <SimBitFault SimConfig::*member>
int ParseLine(const SimSetting& setting, const std::string& value, SimConfig* config)
{
    const std::vector<std::string> parts = Split(value, ':');
    SimBitFault line = {1, 0, 0};
    if (parts.size() != 2 || !ParseBounded(parts[0], setting.min, setting.max, &line.bit) ||
        !ParseBounded(parts[1], 0, 1, &line.value))
        return 0;
    config->*member = line;
    return 1;
}

// Reads two bit numbers within the row's bounds. Equal bits are refused, since a line cannot be
// bridged to itself. The order given is kept.
template <SimBitPair SimConfig::*member>
int ParseBitPair(const SimSetting& setting, const std::string& value, SimConfig* config)
{
    const std::vector<std::string> parts = Split(value, ':');
    SimBitPair pair = {1, 0, 0};
    if (parts.size() != 2 || !ParseBounded(parts[0], setting.min, setting.max, &pair.first) ||
        !ParseBounded(parts[1], setting.min, setting.max, &pair.second) ||
        pair.first == pair.second)
        return 0;
    config->*member = pair;
    return 1;
}

// ---- The table ----

constexpr SimSetting SETTINGS[] = {
    {"cards", ParseScalar<&SimConfig::cards>, SIM_NUMBER, 0, SIM_MAX_CARDS, SIM_ANY_VALUE, "N", "1",
     "cards present, orders 1 to N"},
    {"type", ParseChoice<&SimConfig::typeName>, SIM_CHOICE, 0, 0, SIM_ANY_VALUE, "KV7|XJ KV7",
     "KV7", "the one type name the cards open under"},
    {"resources", ParseScalar<&SimConfig::resources>, SIM_NUMBER, 0, 1, SIM_ANY_VALUE, "0|1", "1",
     "0: `TavexGetDeviceResources` gives null"},
    {"buffer", ParseScalar<&SimConfig::initialBufferSize>, SIM_SIZE, 0, MAX_BUFFER_SIZE,
     SIM_ANY_VALUE, "SIZE", "0", "DMA buffer each card holds at the start"},
    {"alloc", ParseScalar<&SimConfig::allocSize>, SIM_SIZE, 0, MAX_BUFFER_SIZE, SIM_ANY_VALUE,
     "SIZE", "", "what `TavexAllocateDMAmem` attaches (0: nothing); unset, the size asked for"},
    {"bus", ParseScalar<&SimConfig::busAddress>, SIM_NUMBER, 0, MAX_BUS_ADDRESS, SIM_MULTIPLE_OF_32,
     "ADDRESS", "0x2f0000000", "bus address of the buffer"},
    {"dmainfo-fail", ParseNumberList<&SimConfig::dmaInfoFailCalls>, SIM_NUMBER_LIST, 1, LAST_CALL,
     SIM_ANY_VALUE, "K,...", "",
     "the K-th `TavexGetDMAinfo` call since the start returns -1 and stores nothing"},
    {"null-host", ParseNumberList<&SimConfig::nullHostCalls>, SIM_NUMBER_LIST, 1, LAST_CALL,
     SIM_ANY_VALUE, "K,...", "",
     "the K-th `TavexGetDMAinfo` call since the start reports the buffer's size and bus address "
     "as usual but a null host address (dmainfo-fail wins where both name a call)"},
    // The engine's read-only registers, which kv7probe checks.
    {"h2c-id", ParseScalar<&SimConfig::h2cIdentifier>, SIM_NUMBER, 0, LAST_REGISTER_VALUE,
     SIM_ANY_VALUE, "V", "0x1fc00006",
     "what the H2C0 channel's identifier register (0x0000) reads"},
    {"c2h-id", ParseScalar<&SimConfig::c2hIdentifier>, SIM_NUMBER, 0, LAST_REGISTER_VALUE,
     SIM_ANY_VALUE, "V", "0x1fc10006",
     "what the C2H0 channel's identifier register (0x1000) reads"},
    {"alignment", ParseScalar<&SimConfig::alignments>, SIM_NUMBER, 0, LAST_REGISTER_VALUE,
     SIM_ANY_VALUE, "V", "0x10140",
     "what both channels' alignments registers (0x004C, 0x104C) read: address alignment in bits "
     "23..16, length granularity in bits 15..8, address bits in bits 7..0"},
    {"gone", ParseScalar<&SimConfig::gone>, SIM_NUMBER, 0, 1, SIM_ANY_VALUE, "0|1", "0",
     "1: the card no longer answers (link down): every register reads 0xFFFFFFFF and writes are "
     "lost"},
    {"trace", ParseFileName<&SimConfig::traceFile>, SIM_FILE_NAME, 0, 0, SIM_ANY_VALUE, "FILE", "",
     "one line per library call and register access, flushed per line"},
    {"clock", ParseChoice<&SimConfig::clock>, SIM_CHOICE, 0, 0, SIM_ANY_VALUE, "real|virtual",
     "real",
     "virtual: time moves only in interrupt waits: one that runs out by its time-out, one that "
     "returns on a transfer's interrupt by what is left of the transfer (its length at the "
     "engine's rate) "
     "and 1 ms (not on Windows, whose clock is the system's)"},
    {"seed", ParseScalar<&SimConfig::seed>, SIM_NUMBER, 0, LAST_SEED, SIM_ANY_VALUE, "N", "1",
     "the seed of every random choice of the card (`flaky`): the same seed, the same run"},
    {"stall-write", ParseNumberList<&SimConfig::stallWrite>, SIM_NUMBER_LIST, CARD_WINDOW_BASE,
     LAST_CARD_ADDRESS, SIM_ANY_VALUE, "A,...", "",
     "a write whose card range holds address A never completes"},
    {"stall-read", ParseNumberList<&SimConfig::stallRead>, SIM_NUMBER_LIST, CARD_WINDOW_BASE,
     LAST_CARD_ADDRESS, SIM_ANY_VALUE, "A,...", "",
     "a read whose card range holds address A never completes"},
    {"blank-write", ParseNumberList<&SimConfig::blankWrite>, SIM_NUMBER_LIST, CARD_WINDOW_BASE,
     LAST_CARD_ADDRESS, SIM_ANY_VALUE, "A,...", "",
     "a write whose card range holds address A completes, but nothing reaches card memory"},
    {"blank-read", ParseNumberList<&SimConfig::blankRead>, SIM_NUMBER_LIST, CARD_WINDOW_BASE,
     LAST_CARD_ADDRESS, SIM_ANY_VALUE, "A,...", "",
     "a read whose card range holds address A completes, but writes nothing to the buffer"},
    {"stuck", ParseItemList<SimStuckBit, &SimConfig::stuck, ParseStuckItem>, SIM_STUCK_LIST,
     CARD_WINDOW_BASE, LAST_CARD_ADDRESS, SIM_ANY_VALUE, "A:BIT:VALUE,...", "",
     "bit BIT of the byte at A always reads VALUE"},
    {"flaky", ParseItemList<SimFlakyBit, &SimConfig::flaky, ParseFlakyItem>, SIM_FLAKY_LIST,
     CARD_WINDOW_BASE, LAST_CARD_ADDRESS, SIM_ANY_VALUE, "A:BIT:VALUE:RATE,...", "",
     "bit BIT of the byte at A reads VALUE on a share RATE of the reads whose card range holds "
     "A, chosen once per read from the seed, the item's place in the list and its read number "
     "(`Kv7SimFlakyGivesValue` tells which)"},
    {"fade", ParseItemList<SimFadingBit, &SimConfig::fade, ParseFadeItem>, SIM_FADE_LIST,
     CARD_WINDOW_BASE, LAST_CARD_ADDRESS, SIM_ANY_VALUE, "A:BIT:VALUE:MS,...", "",
     "bit BIT of the byte at A reads VALUE where more than MS ms of the card's clock passed "
     "between the byte's last write and its read, each timed as the engine moves the byte (never "
     "before its first write)"},
    {"read-flip", ParseItemList<SimCellBit, &SimConfig::readFlip, ParseFlipItem>, SIM_FLIP_LIST,
     CARD_WINDOW_BASE, LAST_CARD_ADDRESS, SIM_ANY_VALUE, "A:BIT,...", "",
     "a read whose card range holds A gives bit BIT of the byte at A as stored, then the stored "
     "bit inverts"},
    {"write-flip", ParseItemList<SimCellBit, &SimConfig::writeFlip, ParseFlipItem>, SIM_FLIP_LIST,
     CARD_WINDOW_BASE, LAST_CARD_ADDRESS, SIM_ANY_VALUE, "A:BIT,...", "",
     "a write of the value bit BIT of the byte at A already holds inverts it"},
    {"couple", ParseItemList<SimCoupling, &SimConfig::couple, ParseCoupleItem>, SIM_COUPLE_LIST,
     CARD_WINDOW_BASE, LAST_CARD_ADDRESS, SIM_ANY_VALUE, "A:BIT:B:BIT:KIND,...", "",
     "a write that changes bit BIT of the byte at A (the aggressor) inverts (`inv`) or forces to "
     "0 or 1 bit BIT of the byte at B (the victim) at that moment; a later byte of the same write "
     "overwrites it"},
    {"alias", ParseItemList<SimAlias, &SimConfig::alias, ParseAliasItem>, SIM_ALIAS_LIST,
     CARD_WINDOW_BASE, LAST_CARD_ADDRESS, SIM_ANY_VALUE, "A:B,...", "",
     "a write of the byte at A writes the same value to the byte at B as well, at that moment"},
    {"dataline", ParseLine<&SimConfig::dataLine>, SIM_LINE, 0, 63, SIM_ANY_VALUE, "BIT:VALUE", "",
     "bit BIT of every 8-byte unit reads VALUE"},
    {"short", ParseBitPair<&SimConfig::shortLines>, SIM_BIT_PAIR, 0, 63, SIM_ANY_VALUE, "BIT:BIT",
     "",
     "the two bits of every 8-byte unit are bridged: on reads both give the AND of the two "
     "bits written"},
    {"addrline", ParseLine<&SimConfig::addressLine>, SIM_LINE, 0, 30, SIM_ANY_VALUE, "BIT:VALUE",
     "", "bit BIT of the window offset is held at VALUE"},
    {"memsize", ParseScalar<&SimConfig::memorySize>, SIM_SIZE, 1, CARD_WINDOW_SIZE,
     SIM_POWER_OF_TWO, "SIZE", "2G", "only SIZE bytes fitted; the window wraps onto them"},
    {"faulty-card", ParseScalar<&SimConfig::faultyCard>, SIM_NUMBER, 0, SIM_MAX_CARDS,
     SIM_ANY_VALUE, "K", "0",
     "the faults from stall-write to memsize are card K's alone (0: every card's), so that one "
     "faulty card among healthy ones can be tested"},
};

// Runs at compile time over the table. A row with min above max could accept no number at all, its
// own default included, so such a slip stops the build.
constexpr bool BoundsInOrder()
{
    for (const SimSetting& setting : SETTINGS)
    {
        if (setting.min > setting.max)
            return false;
    }
    return true;
}
static_assert(BoundsInOrder(), "every setting's bounds are in order");

// ---- What a value must be, in words ----

std::string FormatNumber(uint64_t value)
{
    // The longest text is "0x" with 16 hex digits and the closing null, 19 characters.
    char text[24];
    // Small numbers read best in decimal and addresses in hex: 65535 prints as "65535" and 65536
    // as "0x10000".
    if (value < 0x10000)
        snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    else
        snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Uses the largest unit that divides the size without a remainder, so the text stays exact and
// ParseSize reads it back to the same number: 2147483648 gives "2G", 1572864 gives "1536K", and
// 0xFFFFFFFF, which no unit divides, stays in hex.
std::string FormatSize(uint64_t value)
{
    for (const SizeSuffix& suffix : SIZE_SUFFIXES)
    {
        const uint64_t unit = 1ull << suffix.shift;
        // Every unit divides 0, so without the first test it would print as "0G".
        if (value != 0 && value % unit == 0)
            return FormatNumber(value / unit) + suffix.upper;
    }
    return FormatNumber(value);
}

std::string Range(const SimSetting& setting)
{
    if (setting.kind == SIM_SIZE)
        return "from " + FormatSize(setting.min) + " to " + FormatSize(setting.max);
    return "from " + FormatNumber(setting.min) + " to " + FormatNumber(setting.max);
}

// The text starts with a comma because Expected appends it straight after the range; a row without
// a rule adds nothing.
std::string RuleText(SimSettingRule rule)
{
    switch (rule)
    {
    case SIM_ANY_VALUE:
        return "";
    case SIM_MULTIPLE_OF_32:
        return ", a multiple of " + FormatNumber(DESCRIPTOR_ALIGNMENT);
    case SIM_POWER_OF_TWO:
        return ", a power of two";
    }
    return "";
}

// Joins the words of the form, splitting them just as ParseChoice does: "KV7|XJ KV7" becomes "KV7
// or XJ KV7".
std::string ChoiceText(const SimSetting& setting)
{
    std::string text;
    for (const std::string& word : Split(setting.form, '|'))
        text += (text.empty() ? "" : " or ") + word;
    return text;
}

std::string BitRange()
{
    return "from 0 to " + FormatNumber(LAST_BIT_OF_BYTE);
}

// Puts ", " between the words and " or " before the last one, giving "inv, 0 or 1".
std::string CoupleKindText()
{
    std::string text;
    for (uint32_t kind = 0; kind < COUPLE_KIND_COUNT; ++kind)
        text += std::string(kind == 0                       ? ""
                            : kind + 1 == COUPLE_KIND_COUNT ? " or "
                                                            : ", ") +
                COUPLE_KINDS[kind];
    return text;
}

// The error line's "expected ..." and the table's Values column.
std::string Expected(const SimSetting& setting)
{
    // There is no default label, so a compiler that warns about unhandled enum values can point
    // out a new kind that has no text yet.
    switch (setting.kind)
    {
    case SIM_NUMBER:
        return "a number " + Range(setting) + RuleText(setting.rule);
    case SIM_SIZE:
        return "a size " + Range(setting) + RuleText(setting.rule);
    case SIM_CHOICE:
        return ChoiceText(setting);
    case SIM_FILE_NAME:
        return "a file name";
    case SIM_NUMBER_LIST:
        return "numbers " + Range(setting) + ", separated by ,";
    case SIM_STUCK_LIST:
        return "A:BIT:VALUE items separated by , with A " + Range(setting) + ", BIT " + BitRange() +
               ", VALUE 0 or 1";
    case SIM_FLAKY_LIST:
        return "A:BIT:VALUE:RATE items separated by , with A " + Range(setting) + ", BIT " +
               BitRange() + ", VALUE 0 or 1, RATE a fraction from 0 to 1 (at most " +
               FormatNumber(FRACTION_DIGITS) + " decimals)";
    case SIM_FADE_LIST:
        return "A:BIT:VALUE:MS items separated by , with A " + Range(setting) + ", BIT " +
               BitRange() + ", VALUE 0 or 1, MS from 0 to " + FormatNumber(LAST_MS);
    case SIM_FLIP_LIST:
        return "A:BIT items separated by , with A " + Range(setting) + ", BIT " + BitRange();
    case SIM_COUPLE_LIST:
        return "A:BIT:B:BIT:KIND items separated by , with A and B " + Range(setting) + ", BITs " +
               BitRange() + ", A:BIT and B:BIT different, KIND " + CoupleKindText();
    case SIM_ALIAS_LIST:
        return "A:B items separated by , with two different addresses " + Range(setting);
    case SIM_LINE:
        return "BIT:VALUE with BIT " + Range(setting) + ", VALUE 0 or 1";
    case SIM_BIT_PAIR:
        return "BIT:BIT with two different BITs " + Range(setting);
    }
    return "";
}

// ---- The text ----

// The setting as given, safe to print on one line.
std::string Echo(const std::string& text)
{
    std::string echo;
    // Works byte by byte: anything outside printable ASCII becomes '?', so a line break or
    // terminal escape cannot break up the error line, and a character of several bytes shows as
    // several '?'.
    for (char c : text.substr(0, MAX_ECHO))
        echo += (c >= 0x20 && c < 0x7F) ? c : '?';
    return text.size() > MAX_ECHO ? echo + "..." : echo;
}

// Keys must match exactly, case included. The result points into the static table and needs no
// freeing; null means no such key.
const SimSetting* FindSetting(const std::string& key)
{
    for (const SimSetting& setting : SETTINGS)
    {
        if (key == setting.key)
            return &setting;
    }
    return nullptr;
}

int ParseItem(const std::string& item, SimConfig* config)
{
    // The first '=' divides key from value, so the value may hold more of them: "trace=a=b" names
    // the file "a=b".
    const size_t equals = item.find('=');
    if (equals == std::string::npos)
    {
        fprintf(stderr, "kv7sim: KV7SIM setting \"%s\" has no value (key=value)\n",
                Echo(item).c_str());
        return 0;
    }
    // Trimmed on both sides of the '=', so "cards = 2" means the same as "cards=2".
    const std::string key = Trim(item.substr(0, equals));
    const SimSetting* setting = FindSetting(key);
    if (setting == nullptr)
    {
        fprintf(stderr, "kv7sim: unknown KV7SIM setting \"%s\" in \"%s\"\n", Echo(key).c_str(),
                Echo(item).c_str());
        return 0;
    }
    // The row is passed to its own function because the template knows just the member; bounds,
    // rule, kind and form come from the row.
    if (!setting->parse(*setting, Trim(item.substr(equals + 1)), config))
    {
        fprintf(stderr, "kv7sim: bad KV7SIM setting %s in \"%s\": expected %s\n", setting->key,
                Echo(item).c_str(), Expected(*setting).c_str());
        return 0;
    }
    return 1;
}

// A Markdown table cell: a '|' of the text would end it.
std::string Cell(const std::string& text)
{
    std::string cell;
    for (char c : text)
        cell += c == '|' ? std::string("\\|") : std::string(1, c);
    return cell;
}

} // namespace

// Hands out the table itself, not a copy. It lives as long as the program, and count receives the
// number of rows.
const SimSetting* SimSettings(size_t* count)
{
    *count = sizeof SETTINGS / sizeof SETTINGS[0];
    return SETTINGS;
}

SimConfig SimDefaultConfig()
{
    // Clears the numbers and the enabled and given flags, which is what rows with an empty default
    // rely on.
    SimConfig config = {};
    for (const SimSetting& setting : SETTINGS)
    {
        // An empty default is skipped because the parse functions refuse an empty value. The
        // others pass through the same parser as the user's text, so a default must be a value its
        // own row accepts.
        if (setting.defaultValue[0] != '\0')
            setting.parse(setting, setting.defaultValue, &config);
    }
    return config;
}

// Later items are applied on top of the defaults in the order given. After a return of 0 the
// configuration holds the defaults with whatever was read up to that point, so it is of use only
// after a 1.
int SimParseConfig(const char* text, SimConfig* config)
{
    *config = SimDefaultConfig();
    if (text == nullptr)
        return 1;
    // Empty items ("a=1;;b=2", a trailing ";") are allowed; a key given twice is not, as the
    // second would silently undo the first.
    std::vector<std::string> keys;
    for (const std::string& item : Split(text, ';'))
    {
        if (item.empty())
            continue;
        if (!ParseItem(item, config))
            return 0;
        // ParseItem has succeeded, so the '=' is known to be there. The key is trimmed as it was
        // there, so "seed =1" and "seed=2" count as the same key.
        const std::string key = Trim(item.substr(0, item.find('=')));
        for (const std::string& earlier : keys)
        {
            if (earlier == key)
            {
                // The second value has already been stored by now, but the return of 0 makes the
                // whole text bad, so it does not matter.
                fprintf(stderr, "kv7sim: KV7SIM setting %s is given twice, in \"%s\"\n",
                        Echo(key).c_str(), Echo(item).c_str());
                return 0;
            }
        }
        keys.push_back(key);
    }
    return 1;
}

SimConfig SimWithoutCardFaults(const SimConfig& config)
{
    // The healthy values come from the table instead of being written as zeros here: memorySize,
    // for one, defaults to 2G and not to 0.
    const SimConfig defaults = SimDefaultConfig();
    // Starts from a full copy, so what is not reset below, such as the buffer, the clock, the seed
    // and faultyCard, carries over. A new card fault added to SimConfig needs its own reset line
    // here, or healthy cards would show it too.
    SimConfig healthy = config;
    healthy.stallWrite = defaults.stallWrite;
    healthy.stallRead = defaults.stallRead;
    healthy.blankWrite = defaults.blankWrite;
    healthy.blankRead = defaults.blankRead;
    healthy.stuck = defaults.stuck;
    healthy.flaky = defaults.flaky;
    healthy.fade = defaults.fade;
    healthy.readFlip = defaults.readFlip;
    healthy.writeFlip = defaults.writeFlip;
    healthy.couple = defaults.couple;
    healthy.alias = defaults.alias;
    healthy.dataLine = defaults.dataLine;
    healthy.shortLines = defaults.shortLines;
    healthy.addressLine = defaults.addressLine;
    healthy.memorySize = defaults.memorySize;
    return healthy;
}

int SimListedInRange(const std::vector<uint32_t>& list, uint32_t first, uint32_t length)
{
    // Works with the distance from first and never forms first + length, which could overflow at
    // the top of the address space. For first 0x1000 and length 0x100, entry 0x10FF has distance
    // 0xFF and is inside, 0x1100 has 0x100 and is outside, and 0xFFF wraps to 0xFFFFFFFF and is
    // outside.
    for (uint32_t entry : list)
    {
        // Unsigned: an address below first wraps to a large offset.
        if (entry - first < length || entry == first)
            return 1;
    }
    return 0;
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

// Builds one line per row in table order. The Values column comes from Expected, the same text the
// error line prints, so the two cannot drift apart.
std::string SimSettingsMarkdown()
{
    std::string table = "| Setting | Values | Default | Meaning |\n|---|---|---|---|\n";
    for (const SimSetting& setting : SETTINGS)
    {
        // Kept as a string to test for emptiness: a row without a default gets a blank cell
        // instead of a pair of backticks around nothing.
        const std::string defaultValue = setting.defaultValue;
        table += "| `" + Cell(std::string(setting.key) + "=" + setting.form) + "` | " +
                 Cell(Expected(setting)) + " | " +
                 (defaultValue.empty() ? "" : "`" + Cell(defaultValue) + "`") + " | " +
                 Cell(setting.help) + " |\n";
    }
    return table;
}

/*
 * Turns the text of an option into a number or a list, refusing text that does not match in full.
 * The size and time parsers take a unit letter off a copy of the text with TakeUnit, pass the rest
 * to ReadDigits or ReadDecimal, then apply the scale and check the range. Each parser fills
 * *accepts before it looks at the text and writes its result only after the last check, so a
 * refused value leaves the caller's variable as it was.
 */
#include "kv7report/option_values.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace
{

struct Unit
{
    char letter; // upper case; lower case is taken too
    double scale;
};

const Unit SIZE_UNITS[] = {
    {'K', 1024.0}, {'M', 1048576.0}, {'G', 1073741824.0}, {'T', 1099511627776.0}};
const Unit TIME_UNITS[] = {{'S', 1.0}, {'M', 60.0}, {'H', 3600.0}};

const double MIN_DURATION_SECONDS = 0.1;
const double MAX_DURATION_SECONDS = 1000.0 * 3600.0;

// Digits only, not empty, at most 19 of them (any such number fits 64 bits).
bool ReadDigits(const std::string& text, uint64_t* value)
{
    // The largest 19-digit number, 9999999999999999999, is below UINT64_MAX, so the loop cannot
    // wrap. Leading zeros count towards the 19.
    if (text.empty() || text.size() > 19)
        return false;
    uint64_t result = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = result;
    return true;
}

// A plain decimal number, digits with at most one point: no sign, exponent, nan or inf.
bool ReadDecimal(const std::string& text, double* value)
{
    size_t digits = 0;
    size_t points = 0;
    for (char c : text)
    {
        digits += c >= '0' && c <= '9';
        points += c == '.';
    }
    // Any other character makes the sum fall short of the length: "1e3" has 2 digits and no point,
    // and 2 is not 3. ".5" and "5." both pass.
    if (digits == 0 || points > 1 || digits + points != text.size() || text.size() > 20)
        return false;
    *value = strtod(text.c_str(), nullptr);
    return std::isfinite(*value);
}

// Splits off a last letter that names one of the units. Returns its scale, or 0 for none.
double TakeUnit(std::string* text, const Unit* units, size_t count)
{
    if (text->empty())
        return 0;
    // toupper is undefined for negative values other than EOF, which a plain char may hold, hence
    // the cast.
    const char last = static_cast<char>(toupper(static_cast<unsigned char>(text->back())));
    for (size_t i = 0; i < count; ++i)
    {
        if (units[i].letter == last)
        {
            text->pop_back();
            return units[i].scale;
        }
    }
    return 0;
}

} // namespace

int ParseByteSize(const std::string& text, uint64_t* bytes, std::string* accepts)
{
    *accepts = "a size of at least 1 byte: digits with K, M, G, T or nothing after them (100M)";
    std::string digits = text;
    const double scale = TakeUnit(&digits, SIZE_UNITS, sizeof SIZE_UNITS / sizeof SIZE_UNITS[0]);
    const uint64_t multiple = scale == 0 ? 1 : static_cast<uint64_t>(scale);
    uint64_t number = 0;
    // Dividing the limit finds an overflow before it can happen: with T the largest number taken
    // is 16777215, since 16777216 * 2^40 would be 2^64.
    if (!ReadDigits(digits, &number) || number == 0 || number > UINT64_MAX / multiple)
        return 0;
    *bytes = number * multiple;
    return 1;
}

int ParseGraceSeconds(const std::string& text, double* seconds, std::string* accepts)
{
    *accepts = "a time from 0 to 3600 s: a number of seconds, or with s, m or h (0.5, 2s, 1m)";
    std::string number = text;
    const double scale = TakeUnit(&number, TIME_UNITS, sizeof TIME_UNITS / sizeof TIME_UNITS[0]);
    double value = 0;
    if (!ReadDecimal(number, &value))
        return 0;
    // No lower check is needed, as ReadDecimal takes no sign. "1m" gives 60; "2h" gives 7200 and
    // is refused below.
    value *= scale == 0 ? 1 : scale;
    if (value > MAX_GRACE_SECONDS)
        return 0;
    *seconds = value;
    return 1;
}

int ParsePassCount(const std::string& text, uint32_t* count, std::string* accepts)
{
    *accepts = "a number of passes from 1 to 4294967295";
    uint64_t number = 0;
    // Checked before the cast, which would turn 4294967296 into 0.
    if (!ReadDigits(text, &number) || number == 0 || number > UINT32_MAX)
        return 0;
    *count = static_cast<uint32_t>(number);
    return 1;
}

int ParseDuration(const std::string& text, double* seconds, std::string* accepts)
{
    *accepts = "a time from 0.1s to 1000h: a number and s, m or h (90s, 30m, 8h)";
    std::string number = text;
    const double scale = TakeUnit(&number, TIME_UNITS, sizeof TIME_UNITS / sizeof TIME_UNITS[0]);
    double value = 0;
    // Here the unit is required: "90s" gives 90, but "90" is refused.
    if (scale == 0 || !ReadDecimal(number, &value))
        return 0;
    value *= scale;
    if (value < MIN_DURATION_SECONDS || value > MAX_DURATION_SECONDS)
        return 0;
    *seconds = value;
    return 1;
}

int ParseCardList(const std::string& text, std::vector<uint32_t>* cards, std::string* accepts)
{
    *accepts = "card numbers from 1 to 64, none twice: N, N-M, separated by commas (1-4, 1,3)";
    std::vector<uint32_t> list;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? comma : comma - start);
        const size_t dash = item.find('-');
        uint64_t first = 0;
        uint64_t last = 0;
        // Without a dash both reads take the whole item, so "3" is the range 3 to 3. Empty items
        // ("1,,3", "1,"), open ranges ("4-") and second dashes ("1-2-3") all fail in ReadDigits.
        if (!ReadDigits(item.substr(0, dash), &first) ||
            !ReadDigits(dash == std::string::npos ? item.substr(0, dash) : item.substr(dash + 1),
                        &last) ||
            first < 1 || last < first || last > MAX_CARD_ORDER)
            return 0;
        for (uint64_t card = first; card <= last; ++card)
        {
            // Ranges that overlap are refused too: in "1-3,2" the 2 is already in the list. The
            // list never exceeds MAX_CARD_ORDER entries, so a linear search is enough.
            for (uint32_t earlier : list)
            {
                if (earlier == card)
                    return 0;
            }
            list.push_back(static_cast<uint32_t>(card));
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    *cards = list;
    return 1;
}

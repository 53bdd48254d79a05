// Fuzz target: the values of kv7report's options (option_values.h), each parser given the input
// as the value's text. A value taken must lie within what the option accepts, a duration within
// the grace time's range is a grace time of the same length, and a refusal must say what it
// accepts; an abort is a finding.
#include "kv7report/option_values.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string accepts;
    uint64_t bytes = 0;
    if (ParseByteSize(text, &bytes, &accepts) && bytes == 0)
        abort();
    double seconds = -1;
    if (ParseGraceSeconds(text, &seconds, &accepts) &&
        !(std::isfinite(seconds) && seconds >= 0 && seconds <= MAX_GRACE_SECONDS))
        abort();
    uint32_t passes = 0;
    if (ParsePassCount(text, &passes, &accepts) && passes == 0)
        abort();
    const double grace = seconds;
    seconds = -1;
    if (ParseDuration(text, &seconds, &accepts) && !(std::isfinite(seconds) && seconds > 0))
        abort();
    // The grace time takes every form of a duration, within its own range.
    if (seconds > 0 && seconds <= MAX_GRACE_SECONDS &&
        !(ParseGraceSeconds(text, &seconds, &accepts) && seconds == grace))
        abort();
    std::vector<uint32_t> cards;
    if (ParseCardList(text, &cards, &accepts))
    {
        if (cards.empty())
            abort();
        for (size_t i = 0; i < cards.size(); ++i)
        {
            if (cards[i] < 1 || cards[i] > MAX_CARD_ORDER)
                abort();
            for (size_t k = 0; k < i; ++k)
            {
                if (cards[k] == cards[i])
                    abort();
            }
        }
    }
    if (accepts.empty())
        abort();
    return 0;
}

#include "kv7report/failure_traces.h"

#include <cstring>

namespace
{

const char MISMATCH_PHRASE[] = "errorataddress";
const char TRANSFER_PHRASE[] = "transferfailure";
const char COUNT_PHRASE[] = "errorcount";

bool EndsWith(const TraceScan& s, const char* phrase)
{
    const size_t n = strlen(phrase);
    if (s.count < n)
        return false;
    for (size_t i = 0; i < n; ++i)
    {
        if (s.recent[(s.count - n + i) % TRACE_WINDOW] != phrase[i])
            return false;
    }
    return true;
}

} // namespace

void ScanTraces(TraceScan* s, const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
    {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        const bool digit = c >= '0' && c <= '9';
        if (!digit && (c < 'a' || c > 'z'))
            continue;
        if (s->countDigits && (!digit || c != '0'))
        {
            s->countDigits = false;
            s->traces += digit;
        }
        s->recent[s->count++ % TRACE_WINDOW] = c;
        if ((c == 's' && EndsWith(*s, MISMATCH_PHRASE)) ||
            (c == 'e' && EndsWith(*s, TRANSFER_PHRASE)))
            ++s->traces;
        if (c == 't' && EndsWith(*s, COUNT_PHRASE))
            s->countDigits = true;
    }
}

uint64_t CountFailureTraces(const char* text, size_t length)
{
    TraceScan scan = {};
    ScanTraces(&scan, text, length);
    return scan.traces;
}

// The values of kv7report's options, read strictly: a value that is not what the option
// accepts is refused with a line that says what it accepts, never taken in part or wrapped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Each returns 1 with the value, or 0 with *accepts set to what the option accepts.

// A byte count of at least 1: digits, then K, M, G or T (binary multiples) or nothing.
int ParseByteSize(const std::string& text, uint64_t* bytes, std::string* accepts);
// A time from 0 to MAX_GRACE_SECONDS: a decimal number of seconds, or one with s, m or h as
// ParseDuration takes it (0.5, 2s, 1m).
int ParseGraceSeconds(const std::string& text, double* seconds, std::string* accepts);
// A count from 1 to 4294967295.
int ParsePassCount(const std::string& text, uint32_t* count, std::string* accepts);
// A length of time: a decimal number and s, m or h (90s, 30m, 8h), from 0.1 s to 1000 hours.
int ParseDuration(const std::string& text, double* seconds, std::string* accepts);

// Card order numbers: N, N-M, and lists of them separated by commas (1-4, 1,3), each from 1 to
// MAX_CARD_ORDER, none twice; in the order given.
int ParseCardList(const std::string& text, std::vector<uint32_t>* cards, std::string* accepts);

constexpr double MAX_GRACE_SECONDS = 3600;
constexpr uint32_t MAX_CARD_ORDER = 64;

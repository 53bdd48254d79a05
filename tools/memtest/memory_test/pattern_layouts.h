// The functions the rows of the pattern table name, one set per layout: the tool's fill,
// preparation and check (test_patterns.cpp, speed-critical), and the facts of what a layout
// writes where (pattern_table.cpp). Only the table uses them; everyone else goes through its rows.
#pragma once

#include "memtest/memory_test/test_patterns.h"

#include <cstdint>

// The walking patterns' backgrounds: unit k holds the background with bit k mod 64 flipped.
constexpr uint64_t WALKING_ONE_BACKGROUND = 0;
constexpr uint64_t WALKING_ZERO_BACKGROUND = ~uint64_t(0);
// The 8-byte units after which the walking bit comes round again.
constexpr uint32_t WALKING_PERIOD_UNITS = 64;

// Repeated 16-byte groups: patterns 1, 3 (32-bit words) and 5, 6 (64-bit units).
void FillRepeated(const TestPattern& pattern, uint8_t* target, uint32_t size);
void CheckRepeated(PatternRun* run, uint32_t windowOffset, uint32_t length, const uint8_t* data);
uint64_t RepeatedBytesAt(const TestPattern& pattern, uint32_t offset8);
uint64_t CountRepeatedBit(const TestPattern& pattern, int bit, int value, uint64_t first,
                          uint64_t end);

// Word numbers: pattern 2.
void PrepareWordNumbers(PatternRun* run, uint8_t* data, uint32_t length);
void CheckWordNumbers(PatternRun* run, uint32_t windowOffset, uint32_t length, const uint8_t* data);
uint64_t WordNumberBytesAt(const TestPattern& pattern, uint32_t offset8);
uint64_t CountWordNumberBit(const TestPattern& pattern, int bit, int value, uint64_t first,
                            uint64_t end);

// Byte numbers: pattern 4.
void PrepareByteNumbers(PatternRun* run, uint8_t* data, uint32_t length);
void CheckByteNumbers(PatternRun* run, uint32_t windowOffset, uint32_t length, const uint8_t* data);
uint64_t ByteNumberBytesAt(const TestPattern& pattern, uint32_t offset8);
uint64_t CountByteNumberBit(const TestPattern& pattern, int bit, int value, uint64_t first,
                            uint64_t end);

// Walking bits: patterns 7 (one) and 8 (zero), one function of each kind per background.
void PrepareWalkingOne(PatternRun* run, uint8_t* data, uint32_t length);
void PrepareWalkingZero(PatternRun* run, uint8_t* data, uint32_t length);
void CheckWalkingOne(PatternRun* run, uint32_t windowOffset, uint32_t length, const uint8_t* data);
void CheckWalkingZero(PatternRun* run, uint32_t windowOffset, uint32_t length, const uint8_t* data);
uint64_t WalkingBytesAt(const TestPattern& pattern, uint32_t offset8);
uint64_t CountWalkingBit(const TestPattern& pattern, int bit, int value, uint64_t first,
                         uint64_t end);

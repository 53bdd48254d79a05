// The findings of the extended test's elements, from their words (count/extended_count.h), each
// named for what its reads show: a decoder fault (the values read hold another word's data), a
// write-destructive cell (wrong only after a rewrite), a deceptive read (wrong only on the second
// read), retention (wrong only on the reads after a wait: many cells or a regular stride a
// refresh failure, a few scattered cells weak cells), and coupling (wrong only in the elements).
#pragma once

#include "kv7report/judge/diagnosis.h"

// The elements' lines no such finding takes and no finding of the patterns explains (a word that
// the patterns showed wrong too, in a bit no finding names): for the unexplained finding.
struct ExtendedLeftover
{
    uint64_t lines = 0;
    PatternSet patterns = 0;
    std::vector<BitCount> histogram;
    std::vector<MismatchSample> samples;
};

// Retention in more cells than this, or at a regular stride, is a refresh failure.
constexpr size_t WEAK_CELL_LIMIT = 64;

// After the patterns' findings: adds the elements' findings and accounts for every line of
// theirs (a finding's, a finding of the patterns that explains the word's bit, not listed, or
// left over).
void AddExtendedFindings(const Analysis& a, Diagnosis* d, ExtendedLeftover* left);

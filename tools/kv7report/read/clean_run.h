// The proof a PASS rests on: the output, byte for byte, as a clean run of the release of the tool
// this reader was built with prints it. That is the banner; every pattern's title of every pass
// in order (six per pass, or eight in every pass with the bus test: the first pass shows which),
// and in every pass with the extended test its elements' titles each followed by its seed line
// (any seed, as printf's %X prints it); between passes the loop line, numbered 1, 2, 3, ...
// with error count 0; and after a single pass the run's end: the pause prompt if asked for,
// then the final line end. Lines end in LF, or in CR LF throughout. The first byte that departs
// from that text ends the proof; its line is kept to say why. Past that point each block costs
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Where the output left the clean run.
enum ProofGap : uint8_t
{
    GAP_NONE,
    GAP_NO_BANNER,       // the output does not begin with the tool's banner
    GAP_UNKNOWN_RELEASE, // the banner of another release
    GAP_UNEXPECTED_LINE, // a line that no clean run prints there
    GAP_OUT_OF_SEQUENCE, // a title, loop line or banner out of its order
};

constexpr int PROOF_CHOICES = 5; // texts that may follow the sixth title of a pass

struct CleanRunProof
{
    int step; // where in the run (clean_run.cpp)
    uint32_t pass;
    int title;
    int patternsPerPass; // 6 or 8 once the first pass has shown which, 0 before
    bool extendedKnown;  // the first pass has shown whether the extended test's elements follow
    bool extended;       // and they do
    int seedDigits;      // of the seed line being read
    std::string choices[PROOF_CHOICES]; // the texts that may come next, read side by side
    int choiceCount;
    uint32_t alive;      // bit i: choices[i] still agrees with what was read
    uint32_t endsRun;    // bit i: choices[i] read whole is the run's end
    size_t at;           // bytes of the choices read
    int lineEnd;         // 0 until the first line end, then 1 (LF) or 2 (CR LF)
    bool afterCr;        // the CR of a CR LF read, its LF to come
    uint32_t loopLines;  // loop lines read whole
    uint64_t lines;      // line ends read
    std::string current; // the line being read, up to its first PROOF_LINE_KEPT bytes
    ProofGap gap;
    uint64_t gapLine; // 1-based
    std::string gapText;
    bool finished;
    bool ended; // the run's end was the output's end
};

constexpr size_t PROOF_LINE_KEPT = 200;

void InitCleanRunProof(CleanRunProof* proof);

// The next bytes of the output.
void ProveBytes(CleanRunProof* proof, const char* data, size_t length);

// The output's end.
void FinishCleanRunProof(CleanRunProof* proof);

// The passes the output proves clean: the loop lines read whole, or 1 for a single pass whose end
// was shown. Only meaningful where no gap was found.
uint32_t ProvenPasses(const CleanRunProof& proof);

// The fault classes of the simulated card, one table: `make coverage` (coverage.cpp) runs each
// for a whole pass and prints what each pattern reported; the end-to-end fault test
// (tests/report_e2e_test.cpp) runs each, cut where the output is long (after 64 MiB, or as the
// row says), and holds the report to the verdict, the finding and the kinds given here (which
// hold either way).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <set>
#include <sstream>
#include <string>

// Whether some finding of a report holds every key of `expected` with the same value: how a
// fault class's expected finding is looked for, by make coverage and by the fault test alike.
inline bool HasFinding(const nlohmann::json& report, const nlohmann::json& expected)
{
    for (const nlohmann::json& finding : report["findings"])
    {
        bool all = true;
        for (auto it = expected.begin(); it != expected.end(); ++it)
            all = all && finding.contains(it.key()) && finding[it.key()] == it.value();
        if (all)
            return true;
    }
    return false;
}

// Whether the report's findings are of these kinds (space-separated) and no other, each kind
// at least once.
inline bool KindsAre(const nlohmann::json& report, const std::string& kinds)
{
    std::set<std::string> expected;
    std::istringstream words(kinds);
    for (std::string kind; words >> kind;)
        expected.insert(kind);
    std::set<std::string> found;
    for (const nlohmann::json& finding : report["findings"])
        found.insert(finding["kind"].get<std::string>());
    return found == expected;
}

constexpr size_t FAULT_CUT = 64u << 20; // where the fault test cuts a long output

struct FaultClass
{
    const char* name;
    const char* settings;  // KV7SIM, after clock=virtual
    const char* arguments; // the tool's
    size_t cut;            // bytes of output the fault test reads where a pass prints GBs, or 0
    const char* verdict;
    const char* finding; // JSON: keys that some finding must hold, or empty for none at all
    const char* kinds;   // the findings' kinds, space-separated: these and no other
    // The same with the tool's -extended added, where the class is run so too (null: not); the
    // kinds are not held there.
    const char* extendedVerdict = nullptr;
    const char* extendedFinding = nullptr;
};

const FaultClass FAULT_CLASSES[] = {
    {"stuck cell", "stuck=0x80001234:3:1", "", 0, "FAIL",
     R"({"kind": "cell", "address": 2147488308, "bit": 3, "value": 1})", "cell", "FAIL",
     R"({"kind": "cell", "address": 2147488308, "bit": 3, "value": 1})"},
    {"data line stuck at 0", "dataline=3:0", "", FAULT_CUT, "FAIL",
     R"({"kind": "data-bit", "bit": 3, "value": 0})", "data-bit"},
    {"data line stuck at 1", "dataline=3:1", "", FAULT_CUT, "FAIL",
     R"({"kind": "data-bit", "bit": 3, "value": 1})", "data-bit"},
    {"address line", "addrline=12:0", "", FAULT_CUT, "FAIL", R"({"kind": "address-bit", "bit": 12})",
     "address-bit"},
    // Inside a word: pattern 2's words read their own bytes shuffled, pattern 1's bytes their
    // neighbours'.
    {"address line 0 held at 0", "addrline=0:0", "", FAULT_CUT, "FAIL",
     R"({"kind": "address-bit", "bit": 0})", "address-bit"},
    {"address line 0 held at 1", "addrline=0:1", "", FAULT_CUT, "FAIL",
     R"({"kind": "address-bit", "bit": 0})", "address-bit"},
    {"address line 1 held at 0", "addrline=1:0", "", FAULT_CUT, "FAIL",
     R"({"kind": "address-bit", "bit": 1})", "address-bit"},
    {"address line 1 held at 1", "addrline=1:1", "", FAULT_CUT, "FAIL",
     R"({"kind": "address-bit", "bit": 1})", "address-bit"},
    {"memory size", "memsize=512M", "", FAULT_CUT, "FAIL",
     R"({"kind": "memory-size", "bytes": 536870912})", "memory-size"},
    {"blank read", "blank-read=0xFFFFE000", "", 0, "FAIL",
     R"({"kind": "blank-read", "address": 4294959104})", "blank-read"},
    {"blank write", "blank-write=0x807FFFE0", "", FAULT_CUT, "FAIL",
     R"({"kind": "lost-write", "address": 2155872224})", "lost-write"},
    // The dead line's bit alters what the chunk reads: taken out, it is the chunk it was. (Cut
    // past the chunk's second 8 MiB: the dead line's lines of the first come before it.)
    {"blank write on a dead line", "blank-write=0x807FFFE0;dataline=3:1", "", 4 * FAULT_CUT, "FAIL",
     R"({"kind": "lost-write", "address": 2155872224})", "data-bit lost-write"},
    {"blank read on a dead line", "blank-read=0x807FFFE0;dataline=3:1", "", 4 * FAULT_CUT, "FAIL",
     R"({"kind": "blank-read", "address": 2155872224})", "data-bit blank-read"},
    {"stalled write", "stall-write=0x807FFFE0", "", FAULT_CUT, "FAIL",
     R"({"kind": "transfer-failure", "direction": "write", "address": 2155872224})",
     "transfer-failure"},
    {"stalled read", "stall-read=0x807FFFE0", "", 0, "FAIL",
     R"({"kind": "transfer-failure", "direction": "read", "address": 2155872224})",
     "transfer-failure"},
    {"short, one byte, one parity", "short=3:5", "", FAULT_CUT, "FAIL",
     R"({"kind": "short", "bits": [3, 5]})", "short"},
    {"short, neighbouring lines", "short=0:1", "", FAULT_CUT, "FAIL",
     R"({"kind": "data-bit", "bit": 0, "value": 0})", "data-bit"},
    {"short, bits 32 apart", "short=3:35", "", 0, "PASS", "", ""},
    {"short, bits 32 apart", "short=3:35", "-bustest", FAULT_CUT, "FAIL",
     R"({"kind": "short", "bits": [3, 35], "value": 0})", "short"},
    // Bits B and B + 32 that one of the six patterns writes apart: B + 32 reads 0 there alone.
    {"short, bits 0 and 32", "short=0:32", "", FAULT_CUT, "FAIL",
     R"({"kind": "short-unpinned", "bit": 32, "value": 0, "patterns": [2]})", "short-unpinned"},
    {"short, bits 2 and 34", "short=2:34", "", FAULT_CUT, "FAIL",
     R"({"kind": "short-unpinned", "bit": 34, "value": 0, "patterns": [4]})", "short-unpinned"},
    {"short, bits 10 and 42", "short=10:42", "", FAULT_CUT, "FAIL",
     R"({"kind": "short-unpinned", "bit": 42, "value": 0, "patterns": [4]})", "short-unpinned"},
    // Faults that come and go: in one pass they read as a cell, or not at all. A fading cell is
    // read back 587 ms after its write in every pattern on the simulated card.
    {"flaky cell", "flaky=0x80001234:3:1:0.3", "", 0, "FAIL",
     R"({"kind": "cell", "address": 2147488308, "bit": 3, "value": 1})", "cell"},
    {"fading cell", "fade=0x80001234:3:1:500", "", 0, "FAIL",
     R"({"kind": "cell", "address": 2147488308, "bit": 3, "value": 1, "patterns": [1, 4, 5]})",
     "cell"},
    {"fading cell, slower than the sweeps", "fade=0x80001234:3:1:600", "", 0, "PASS", "", ""},
    // What the patterns cannot see: each cell is read a third of a second after its write, once,
    // and every chunk is written whole after the chunks below it.
    {"weak cell: fades after 5 s", "fade=0x80A00001:3:0:5000", "", 0, "PASS", "", "", "FAIL",
     R"({"kind": "weak-cell", "address": 2157969409, "bit": 3, "value": 0})"},
    {"refresh failure: cells fade after 2 s every 16 MiB",
     "fade=0x80800000:0:0:2000,0x81800000:0:0:2000,0x82800000:0:0:2000,0x83800000:0:0:2000", "",
     0, "PASS", "", "", "FAIL",
     R"({"kind": "refresh-failure", "addresses": 4, "step": 16777216})"},
    {"deceptive read", "read-flip=0x80A00002:5", "", 0, "PASS", "", "", "FAIL",
     R"({"kind": "deceptive-read", "address": 2157969410, "bit": 5})"},
    {"write-destructive cell", "write-flip=0x80A00010:1", "", 0, "FAIL",
     R"({"kind": "cell", "address": 2157969424, "bit": 1})", "cell", "FAIL",
     R"({"kind": "write-destructive", "address": 2157969424, "bit": 1})"},
    {"decoder: a write to a word also reaches one above it in another chunk",
     "alias=0x80100000:0x80900000,0x80100001:0x80900001,0x80100002:0x80900002,"
     "0x80100003:0x80900003",
     "", 0, "PASS", "", "", "FAIL",
     R"({"kind": "decoder", "address": 2156920832, "otherAddress": 2148532224})"},
    {"coupling from a cell below in another chunk", "couple=0x80100004:2:0x80900004:6:inv", "",
     0, "PASS", "", "", "FAIL", R"({"kind": "coupling", "address": 2156920836, "bit": 6})"},
    // No whole-chunk transfer can see this: the write that upsets the cell above rewrites it
    // before any read.
    {"coupling from a cell below in the same chunk", "couple=0x80100004:2:0x80100008:6:inv", "",
     0, "PASS", "", "", "PASS", ""},
};

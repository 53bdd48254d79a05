// The fault classes of the simulated card, one table: `make coverage` (coverage.cpp) runs each
// for a whole pass and prints what each pattern reported; the end-to-end fault test
// (tests/report_e2e_test.cpp) runs each, cut after its first 64 MiB where the output is long,
// and holds the report to the verdict and finding given here (which hold either way).
#pragma once

#include <nlohmann/json.hpp>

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

struct FaultClass
{
    const char* name;
    const char* settings;  // KV7SIM, after clock=virtual
    const char* arguments; // the tool's
    bool longOutput;       // a GB or more per pass
    const char* verdict;
    const char* finding; // JSON: keys that some finding must hold, or empty for none at all
    // The same with the tool's -extended added, where the class is run so too (null: not).
    const char* extendedVerdict = nullptr;
    const char* extendedFinding = nullptr;
};

const FaultClass FAULT_CLASSES[] = {
    {"stuck cell", "stuck=0x80001234:3:1", "", false, "FAIL",
     R"({"kind": "cell", "address": 2147488308, "bit": 3, "value": 1})", "FAIL",
     R"({"kind": "cell", "address": 2147488308, "bit": 3, "value": 1})"},
    {"data line stuck at 0", "dataline=3:0", "", true, "FAIL",
     R"({"kind": "data-bit", "bit": 3, "value": 0})"},
    {"data line stuck at 1", "dataline=3:1", "", true, "FAIL",
     R"({"kind": "data-bit", "bit": 3, "value": 1})"},
    {"address line", "addrline=12:0", "", true, "FAIL", R"({"kind": "address-bit", "bit": 12})"},
    {"memory size", "memsize=512M", "", true, "FAIL",
     R"({"kind": "memory-size", "bytes": 536870912})"},
    {"blank read", "blank-read=0xFFFFE000", "", false, "FAIL",
     R"({"kind": "blank-read", "address": 4294959104})"},
    {"blank write", "blank-write=0x807FFFE0", "", true, "FAIL",
     R"({"kind": "lost-write", "address": 2155872224})"},
    {"stalled write", "stall-write=0x807FFFE0", "", true, "FAIL",
     R"({"kind": "transfer-failure", "direction": "write", "address": 2155872224})"},
    {"stalled read", "stall-read=0x807FFFE0", "", false, "FAIL",
     R"({"kind": "transfer-failure", "direction": "read", "address": 2155872224})"},
    {"short, one byte, one parity", "short=3:5", "", true, "FAIL",
     R"({"kind": "short", "bits": [3, 5]})"},
    {"short, neighbouring lines", "short=0:1", "", true, "FAIL",
     R"({"kind": "data-bit", "bit": 0, "value": 0})"},
    {"short, bits 32 apart", "short=3:35", "", false, "PASS", ""},
    {"short, bits 32 apart", "short=3:35", "-bustest", true, "FAIL",
     R"({"kind": "short", "bits": [3, 35], "value": 0})"},
    // Faults that come and go: in one pass they read as a cell, or not at all. A fading cell is
    // read back 587 ms after its write in every pattern on the simulated card.
    {"flaky cell", "flaky=0x80001234:3:1:0.3", "", false, "FAIL",
     R"({"kind": "cell", "address": 2147488308, "bit": 3, "value": 1})"},
    {"fading cell", "fade=0x80001234:3:1:500", "", false, "FAIL",
     R"({"kind": "cell", "address": 2147488308, "bit": 3, "value": 1, "patterns": [1, 4, 5]})"},
    {"fading cell, slower than the sweeps", "fade=0x80001234:3:1:600", "", false, "PASS", ""},
    // What the patterns cannot see: each cell is read a third of a second after its write, once,
    // and every chunk is written whole after the chunks below it.
    {"weak cell: fades after 5 s", "fade=0x80A00001:3:0:5000", "", false, "PASS", "", "FAIL",
     R"({"kind": "weak-cell", "address": 2157969409, "bit": 3, "value": 0})"},
    {"refresh failure: cells fade after 2 s every 16 MiB",
     "fade=0x80800000:0:0:2000,0x81800000:0:0:2000,0x82800000:0:0:2000,0x83800000:0:0:2000", "",
     false, "PASS", "", "FAIL",
     R"({"kind": "refresh-failure", "addresses": 4, "step": 16777216})"},
    {"deceptive read", "read-flip=0x80A00002:5", "", false, "PASS", "", "FAIL",
     R"({"kind": "deceptive-read", "address": 2157969410, "bit": 5})"},
    {"write-destructive cell", "write-flip=0x80A00010:1", "", false, "FAIL",
     R"({"kind": "cell", "address": 2157969424, "bit": 1})", "FAIL",
     R"({"kind": "write-destructive", "address": 2157969424, "bit": 1})"},
    {"decoder: a write to a word also reaches one above it in another chunk",
     "alias=0x80100000:0x80900000,0x80100001:0x80900001,0x80100002:0x80900002,"
     "0x80100003:0x80900003",
     "", false, "PASS", "", "FAIL",
     R"({"kind": "decoder", "address": 2156920832, "otherAddress": 2148532224})"},
    {"coupling from a cell below in another chunk", "couple=0x80100004:2:0x80900004:6:inv", "",
     false, "PASS", "", "FAIL", R"({"kind": "coupling", "address": 2156920836, "bit": 6})"},
    // No whole-chunk transfer can see this: the write that upsets the cell above rewrites it
    // before any read.
    {"coupling from a cell below in the same chunk", "couple=0x80100004:2:0x80100008:6:inv", "",
     false, "PASS", "", "PASS", ""},
};

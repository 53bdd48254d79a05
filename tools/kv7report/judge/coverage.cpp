// `make coverage`: one full pass of the tool on the simulated card per fault class, piped through
// kv7report --json, and a table of what each pattern reported and what the report diagnosed.
// The dead data lines and the address line print tens of GB each: the whole takes minutes.
//
// Usage: kv7report_coverage KV7MEMTEST KV7REPORT [JOBS]   (JOBS passes at a time, default 2;
// each holds 2 GiB of simulated card memory)
//        kv7report_coverage --blind-spots   (what each pattern can see, computed from the
// pattern table, at once)
#include "kv7report/judge/fault_classes.h"
#include "kv7report/count/pattern_facts.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

typedef nlohmann::json Json;

const size_t CLASSES = sizeof FAULT_CLASSES / sizeof FAULT_CLASSES[0];

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Starts one pass piped through kv7report (with -extended added where asked); returns its
// process.
pid_t StartPass(const std::string& tool, const std::string& report, const FaultClass& fault,
                bool extended, const std::string& json)
{
    const std::string command = "KV7SIM=" + Quoted(std::string("clock=virtual;") + fault.settings) +
                                " " + Quoted(tool) + " " + fault.arguments +
                                (extended ? " -extended" : "") + " | " +
                                Quoted(report) + " --json " +
                                Quoted(json) + " >/dev/null";
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

Json ReadJson(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str(), nullptr, false);
}

std::string Hex(uint64_t value)
{
    char text[24];
    snprintf(text, sizeof text, "%llXh", static_cast<unsigned long long>(value));
    return text;
}

// The report's findings in a few words each.
std::string Diagnosis(const Json& report)
{
    std::string text;
    size_t cells = 0;
    size_t failures = 0;
    size_t cellEnd = 0;
    size_t failureEnd = 0;
    for (const Json& f : report["findings"])
    {
        const std::string kind = f["kind"];
        std::string item;
        if (kind == "cell")
        {
            if (cells++ == 0)
                item = "cell " + Hex(f["address"]) + " bit " + std::to_string(f["bit"].get<int>()) +
                       " reads " + std::to_string(f["value"].get<int>());
        }
        else if (kind == "transfer-failure")
        {
            if (failures++ == 0)
                item = std::string("transfer-failure ") + f["direction"].get<std::string>() + " " +
                       Hex(f["address"]);
        }
        else if (kind == "data-bit")
            item = "data-bit " + std::to_string(f["bit"].get<int>()) + " reads " +
                   std::to_string(f["value"].get<int>()) +
                   (f.contains("orShortWith")
                        ? " (or bridged with " + std::to_string(f["orShortWith"].get<int>()) + ")"
                        : "");
        else if (kind == "short-unpinned")
            item = "bit " + std::to_string(f["bit"].get<int>()) + " reads " +
                   std::to_string(f["value"].get<int>()) + " beside a " +
                   std::to_string(f["value"].get<int>()) + " (short, partner unpinned)";
        else if (kind == "short")
            item = "short of bits " + std::to_string(f["bits"][0].get<int>()) + " and " +
                   std::to_string(f["bits"][1].get<int>());
        else if (kind == "address-bit")
            item = "address-bit " + std::to_string(f["bit"].get<int>());
        else if (kind == "memory-size")
            item = "memory-size " + std::to_string(f["bytes"].get<uint64_t>() >> 20) + " MiB";
        else if (kind == "column")
            item = "column of bit " + std::to_string(f["bit"].get<int>()) + " reads " +
                   std::to_string(f["value"].get<int>()) + " at " +
                   std::to_string(f["addresses"].get<uint64_t>()) + " cells";
        else if (kind == "blank-read" || kind == "lost-write")
            item = kind + " " + Hex(f["address"]) + " (" + Hex(f["length"]) + " bytes)";
        else if (kind == "decoder")
            item = "decoder: " + Hex(f["address"]) + " holds the data of " +
                   Hex(f["otherAddress"]);
        else if (kind == "refresh-failure")
            item = "refresh-failure in " + std::to_string(f["addresses"].get<uint64_t>()) +
                   " words" + (f["step"].is_null() ? "" : " every " + Hex(f["step"]) + " bytes");
        else if (f.contains("address") && f.contains("bit") && !f["bit"].is_null())
            item = kind + " " + Hex(f["address"]) + " bit " + std::to_string(f["bit"].get<int>());
        else
            item = kind + " (" + std::to_string(f["count"].get<uint64_t>()) + " mismatches)";
        if (!item.empty())
        {
            text += (text.empty() ? "" : "; ") + item;
            // The counts of the kinds shown by their first go right after it.
            if (kind == "cell" && cells == 1)
                cellEnd = text.size();
            if (kind == "transfer-failure" && failures == 1)
                failureEnd = text.size();
        }
    }
    // The later place first, so that the earlier one stays where it is.
    const std::string moreCells =
        cells > 1 ? " and " + std::to_string(cells - 1) + " more cells" : "";
    const std::string inPatterns =
        failures > 1 ? " in " + std::to_string(failures) + " patterns" : "";
    if (cellEnd > failureEnd)
        text.insert(cellEnd, moreCells).insert(failureEnd, inPatterns);
    else
        text.insert(failureEnd, inPatterns).insert(cellEnd, moreCells);
    return text.empty() ? "none" : text;
}

// Per pattern that reported anything: its number and mismatches (transfer failures marked);
// the extended test's elements alone where asked.
std::string Reporting(const Json& report, bool elementsOnly = false)
{
    std::string text;
    for (const Json& p : report["patterns"])
    {
        if (elementsOnly && p["pattern"].get<int>() <= ALL_TEST_PATTERN_COUNT)
            continue;
        const uint64_t mismatches = p["mismatches"];
        const uint64_t failures =
            p["writeFailures"].get<uint64_t>() + p["readFailures"].get<uint64_t>();
        if (mismatches == 0 && failures == 0)
            continue;
        text += (text.empty() ? "" : ", ") + std::to_string(p["pattern"].get<int>()) + ": " +
                std::to_string(mismatches);
        if (failures != 0)
            text += " (+" + std::to_string(failures) + " failed)";
    }
    return text.empty() ? "none" : text;
}

// Whether the report says what the fault class expects: its verdict, and its finding (some
// finding holds every key), or no finding at all where none is given; and, where kinds are given,
// findings of those kinds and no other.
bool AsExpected(const Json& report, const char* verdict, const char* finding, const char* kinds)
{
    if (report["verdict"] != verdict)
        return false;
    if (kinds != nullptr && !KindsAre(report, kinds))
        return false;
    if (*finding == 0)
        return report["findings"].empty();
    return HasFinding(report, Json::parse(finding));
}

// The pass's verdict and diagnosis as the table shows them, or why there is none.
std::string Outcome(const Json& r)
{
    if (r.is_discarded())
        return "(no report) | ";
    return r["verdict"].get<std::string>() + " | " + Diagnosis(r);
}

// The tool's arguments as the table shows them.
std::string Arguments(const FaultClass& fault)
{
    return *fault.arguments != 0 ? "`" + std::string(fault.arguments) + "`" : "";
}

std::string BitList(uint64_t bits)
{
    std::string text;
    for (int b = 0; b < DATA_BITS; ++b)
    {
        if (bits >> b & 1)
            text += (text.empty() ? "" : " ") + std::to_string(b);
    }
    return text.empty() ? "none" : text;
}

// Of the 2016 pairs of data bits, those the patterns never write differently and those they
// never write both 1.
struct PairCounts
{
    int alike;
    int neverBoth;
};

PairCounts CountPairs(const PairFacts& facts)
{
    PairCounts counts = {0, 0};
    for (int b = 0; b < DATA_BITS; ++b)
    {
        for (int c = b + 1; c < DATA_BITS; ++c)
        {
            counts.alike += (facts.different[b] >> c & 1) == 0;
            counts.neverBoth += (facts.bothOne[b] >> c & 1) == 0;
        }
    }
    return counts;
}

// Per pattern, from its row: the address bits it separates, the data-bit pairs it never writes
// differently or never both 1, and the pairs of bits B and B + 32 none of the six writes
// differently.
int PrintBlindSpots()
{
    for (int p = 0; p < ALL_TEST_PATTERN_COUNT; ++p)
    {
        const PairCounts counts = CountPairs(PairFactsOf(1u << p));
        printf("pattern %d: separates address bits %s; of the 2016 data-bit pairs, %d never written "
               "differently, %d never both 1\n",
               p + 1, BitList(SeparatedAddressBits(TEST_PATTERNS[p])).c_str(), counts.alike,
               counts.neverBoth);
    }
    for (const uint32_t patterns : {(1u << TEST_PATTERN_COUNT) - 1, (1u << ALL_TEST_PATTERN_COUNT) - 1})
    {
        const PairFacts facts = PairFactsOf(patterns);
        const PairCounts counts = CountPairs(facts);
        uint64_t far = 0;
        for (int b = 0; b < 32; ++b)
        {
            if ((facts.different[b] >> (b + 32) & 1) == 0)
                far |= uint64_t(1) << b;
        }
        printf("patterns 1-%d: %d pairs never written differently (bridges they miss), %d never "
               "both 1 (bridges that read as two lines stuck at 0); bits B and B + 32 never "
               "written differently for B = %s\n",
               patterns == (1u << TEST_PATTERN_COUNT) - 1 ? TEST_PATTERN_COUNT
                                                          : ALL_TEST_PATTERN_COUNT,
               counts.alike, counts.neverBoth, BitList(far).c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--blind-spots")
        return PrintBlindSpots();
    if (argc < 3)
    {
        fprintf(stderr, "usage: kv7report_coverage KV7MEMTEST KV7REPORT [JOBS]\n"
                        "       kv7report_coverage --blind-spots\n");
        return 64;
    }
    const std::string tool = argv[1];
    const std::string report = argv[2];
    const size_t jobs = argc > 3 && atoi(argv[3]) > 0 ? static_cast<size_t>(atoi(argv[3])) : 2;
    const char* tmp = getenv("TMPDIR");
    const std::string directory = tmp != nullptr ? tmp : "/tmp";
    // Pass 2i is class i's, 2i + 1 the same with -extended where the class has one.
    const size_t PASSES = 2 * CLASSES;
    std::vector<std::string> jsons;
    for (size_t i = 0; i < PASSES; ++i)
        jsons.push_back(directory + "/kv7report_coverage_" + std::to_string(getpid()) + "_" +
                        std::to_string(i) + ".json");

    // The passes, jobs at a time.
    size_t next = 0;
    size_t running = 0;
    while (next < PASSES || running > 0)
    {
        if (next < PASSES && running < jobs)
        {
            const FaultClass& fault = FAULT_CLASSES[next / 2];
            const bool extended = next % 2 == 1;
            if (!extended || fault.extendedVerdict != nullptr)
            {
                fprintf(stderr, "coverage: %s (%s %s%s)\n", fault.name, fault.settings,
                        fault.arguments, extended ? " -extended" : "");
                if (StartPass(tool, report, fault, extended, jsons[next]) > 0)
                    ++running;
            }
            ++next;
            continue;
        }
        int status = 0;
        if (wait(&status) > 0)
            --running;
        else
            break;
    }

    printf("| fault | KV7SIM | tool arguments | patterns reporting: mismatches | mismatches | "
           "verdict | diagnosis | with `-extended`: patterns 9, 10 reporting | verdict | "
           "diagnosis |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|\n");
    int missing = 0;
    for (size_t i = 0; i < CLASSES; ++i)
    {
        const FaultClass& fault = FAULT_CLASSES[i];
        const Json r = ReadJson(jsons[2 * i]);
        remove(jsons[2 * i].c_str());
        const bool extended = fault.extendedVerdict != nullptr;
        const Json x = extended ? ReadJson(jsons[2 * i + 1]) : Json(nullptr);
        remove(jsons[2 * i + 1].c_str());
        const std::string withExtended =
            !extended ? "not run (the output is long, or the patterns tell it) | |"
                      : (x.is_discarded() ? "" : Reporting(x, true)) + " | " + Outcome(x);
        printf("| %s | `%s` | %s | %s | %s | %s | %s |\n", fault.name, fault.settings,
               Arguments(fault).c_str(), r.is_discarded() ? "(no report)" : Reporting(r).c_str(),
               r.is_discarded() ? "" : std::to_string(r["mismatches"].get<uint64_t>()).c_str(),
               Outcome(r).c_str(), withExtended.c_str());
        if (r.is_discarded() || !AsExpected(r, fault.verdict, fault.finding, fault.kinds))
        {
            fprintf(stderr, "coverage: %s (%s %s): not the expected %s with %s (kinds: %s)\n",
                    fault.name, fault.settings, fault.arguments, fault.verdict, fault.finding,
                    fault.kinds);
            ++missing;
        }
        if (extended &&
            (x.is_discarded() ||
             !AsExpected(x, fault.extendedVerdict, fault.extendedFinding, nullptr)))
        {
            fprintf(stderr, "coverage: %s (%s %s -extended): not the expected %s with %s\n",
                    fault.name, fault.settings, fault.arguments, fault.extendedVerdict,
                    fault.extendedFinding);
            ++missing;
        }
    }
    return missing == 0 ? 0 : 1;
}

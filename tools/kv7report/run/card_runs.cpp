/*
 * Runs the tool for several cards at once and brings the results down to one verdict. RunCards
 * sets up a CardRun per card and opens the output files before it starts the threads; each thread
 * then fills its own CardRun, while the live screen, where used, is passed to them all. Once the
 * threads are joined, the cards are finished one by one in the order given, and their parsed
 * reports feed the table, the JUnit file and the summary. The summary goes last, because it holds
 * an exit status that depends on whether the earlier output could be written.
 */
#include "kv7report/run/card_runs.h"

#include "kv7report/run/card_screen.h"
#include "kv7report/judge/diagnosis.h"
#include "kv7report/write/html_output.h"
#include "kv7report/write/junit_output.h"
#include "kv7report/run/platform.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <thread>

namespace
{

typedef nlohmann::json Json;

// One card's run: its own options, reader and report.
struct CardRun
{
    uint32_t card = 0;
    RunOptions options;
    std::string jsonPath;
    // Open from OpenCardFiles until FinishCard closes it; null where no JSON was asked for.
    FILE* json = nullptr;
    LogScanner scanner;
    Analysis analysis;
    ReportContext context;
    RunEnd end = END_UNKNOWN;
    int status = 0; // RunTool's: 0, or a usage error's
    Diagnosis diagnosis;
    Json report; // the card's JSON report, read back for the table
};

// The card's first finding in a few words, or why it was not tested.
std::string MainFinding(const Json& report)
{
    // The const operator[] cannot add a missing key, so the report must carry "findings", even if
    // empty.
    const Json& findings = report["findings"];
    if (findings.is_array() && !findings.empty())
    {
        const Json& first = findings[0];
        std::string text = first.value("kind", std::string("?"));
        // The type is checked as well as the key, since get on a null would throw.
        if (first.contains("bit") && first["bit"].is_number())
            text += " bit " + std::to_string(first["bit"].get<int64_t>());
        if (first.contains("address") && first["address"].is_number())
        {
            char address[32];
            snprintf(address, sizeof address, " at %" PRIX64 "h", first["address"].get<uint64_t>());
            text += address;
        }
        // The count leaves out the finding already named: with three findings, the first at
        // address 8000, the text ends " at 1F40h (+2)".
        return findings.size() == 1 ? text
                                    : text + " (+" + std::to_string(findings.size() - 1) + ")";
    }
    const Json& run = report["run"];
    if (run.is_object() && run["notTested"].is_string())
        return run["notTested"].get<std::string>();
    return "none";
}

// Opens each card's JSON file before anything runs. Returns 1, or 0 after the error line.
int OpenCardFiles(std::vector<std::unique_ptr<CardRun>>* runs)
{
    for (std::unique_ptr<CardRun>& run : *runs)
    {
        if (run->jsonPath.empty())
            continue;
        // "wb" empties an existing file here, before the run, and keeps line ends as they are in
        // the text.
        run->json = fopen(run->jsonPath.c_str(), "wb");
        if (run->json == nullptr)
        {
            fprintf(stderr, "kv7report: %s cannot be written: %s\n", run->jsonPath.c_str(),
                    strerror(errno));
            return 0;
        }
    }
    return 1;
}

// A thread drops its function's return value, so the status is kept in the CardRun for RunCards to
// read after the join.
void RunCard(CardRun* run)
{
    run->status = RunTool(run->options, &run->scanner, &run->analysis, &run->context, &run->end);
}

// After the tool: the analysis finished, the card's summary printed and its JSON written.
void FinishCard(CardRun* run)
{
    // The scan ends first because the scanner feeds the analysis; the diagnosis then needs the
    // finished analysis.
    FinishLogScan(&run->scanner, &run->analysis);
    FinishAnalysis(&run->analysis, run->end);
    run->diagnosis = Diagnose(run->analysis);
    if (!StandardOutputLost())
    {
        printf("\nCard %u:\n", run->card);
        PrintSummary(stdout, run->analysis, run->diagnosis, run->context);
    }
    const std::string text = JsonReport(run->analysis, run->diagnosis, run->context);
    // The table, the summary and the JUnit file read this parsed copy, so their numbers match the
    // card's own JSON.
    run->report = Json::parse(text, nullptr, false);
    if (run->json == nullptr)
        return;
    const bool written = fwrite(text.data(), 1, text.size(), run->json) == text.size();
    // fclose stands first so that the file is closed even after a short write. It also flushes
    // what is still buffered, so a full disk may show only here.
    if (fclose(run->json) != 0 || !written)
    {
        fprintf(stderr, "kv7report: %s cannot be written: %s\n", run->jsonPath.c_str(),
                strerror(errno));
        // RunCards reads this flag after FinishCard and lets it count in the exit status.
        run->context.outputLost = true;
    }
    run->json = nullptr;
}

void PrintTable(const std::vector<std::unique_ptr<CardRun>>& runs, Verdict worst)
{
    if (StandardOutputLost())
        return;
    // These column widths must match those in the row format below.
    printf("\n%-5s %-8s %-12s %-18s %-11s %s\n", "card", "passes", "mismatches",
           "transfer failures", "verdict", "main finding");
    for (const std::unique_ptr<CardRun>& run : runs)
    {
        const Json& r = run->report;
        // The default's type is also the type returned: a plain 0 would read the count as an int.
        const uint64_t failures = r["transferFailures"].value("write", uint64_t(0)) +
                                  r["transferFailures"].value("read", uint64_t(0));
        printf("%-5u %-8" PRIu64 " %-12" PRIu64 " %-18" PRIu64 " %-11s %s\n", run->card,
               r.value("passesCompleted", uint64_t(0)), r.value("mismatches", uint64_t(0)),
               failures, VerdictWord(run->diagnosis.verdict), MainFinding(r).c_str());
    }
    printf("Verdict: %s (the worst of %zu cards)\n", VerdictWord(worst), runs.size());
}

Json SummaryJson(const std::vector<std::unique_ptr<CardRun>>& runs, const RunOptions& options,
                 Verdict worst, int status)
{
    Json cards = Json::array();
    for (const std::unique_ptr<CardRun>& run : runs)
    {
        const Json& r = run->report;
        // nlohmann::json makes an object of a braced list whose elements are all pairs beginning
        // with a string.
        cards.push_back({{"card", run->card},
                         {"verdict", VerdictWord(run->diagnosis.verdict)},
                         {"exitStatus", r["exitStatus"]},
                         {"passesCompleted", r["passesCompleted"]},
                         {"mismatches", r["mismatches"]},
                         {"transferFailures", r["transferFailures"]},
                         {"mainFinding", MainFinding(r)},
                         {"startedAt", r["startedAt"]},
                         {"endedAt", r["endedAt"]},
                         {"seconds", r["seconds"]},
                         {"json", run->jsonPath.empty() ? Json() : Json(run->jsonPath)},
                         {"log", run->options.log.empty() ? Json() : Json(run->options.log)}});
    }
    // The run's times: the first card's start and the last card's end.
    int64_t started = 0;
    int64_t ended = 0;
    for (const std::unique_ptr<CardRun>& run : runs)
    {
        const ReportContext& c = run->context;
        // A start of 0 counts as not set and never replaces a real one: starts of 0, 500 and 480
        // give 0, then 500, then 480.
        started = started == 0 || (c.startedAt != 0 && c.startedAt < started) ? c.startedAt : started;
        ended = c.endedAt > ended ? c.endedAt : ended;
    }
    const bool timed = !runs.empty() && started != 0;
    return {{"format", "kv7report-cards/1"},
            {"verdict", VerdictWord(worst)},
            {"exitStatus", status},
            {"command", options.command},
            {"startedAt", timed ? Json(UtcText(started)) : Json()},
            {"endedAt", timed ? Json(UtcText(ended)) : Json()},
            {"host", runs.empty() ? Json() : Json(runs[0]->context.host)},
            {"cards", cards}};
}

// A report file opened before the run, or null where none is named. Returns false, after the
// error line, where it cannot be.
bool OpenReportFile(const std::string& path, FILE** file)
{
    *file = path.empty() ? nullptr : fopen(path.c_str(), "wb");
    if (path.empty() || *file != nullptr)
        return true;
    fprintf(stderr, "kv7report: %s cannot be written: %s\n", path.c_str(), strerror(errno));
    return false;
}

// Writes a file opened before the run. Returns whether it was written, after the error line.
bool WriteOpened(FILE* out, const std::string& path, const std::string& text)
{
    const bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
    if (fclose(out) == 0 && written)
        return true;
    fprintf(stderr, "kv7report: %s cannot be written: %s\n", path.c_str(), strerror(errno));
    return false;
}

} // namespace

std::string CardFileName(const std::string& path, uint32_t card)
{
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // The dot must lie in the last path component and not begin it. For card 2, "logs/card.log"
    // has its slash at 4 and its dot at 9, giving "logs/card-2.log"; "run.d/card" and "logs/.card"
    // get "-2" at their end.
    const bool extension =
        dot != std::string::npos && dot != 0 && (slash == std::string::npos || dot > slash + 1);
    const std::string number = "-" + std::to_string(card);
    return extension ? path.substr(0, dot) + number + path.substr(dot) : path + number;
}

int RunCards(const RunOptions& options, const std::vector<uint32_t>& cards,
             const CardReports& reports)
{
    const std::string& jsonPath = reports.jsonPath;
    const std::string& junitPath = reports.junitPath;
    const std::string& htmlPath = reports.htmlPath;
    // On a terminal, a block of status lines, one per card; elsewhere a line per pattern and
    // pass, the card named in front.
    CardScreen screen;
    // The terminal is asked, and its cursor moves enabled, only in terminal mode.
    const bool block = options.live == LIVE_TERMINAL && CardScreenPossible(cards.size());
    if (block)
        StartCardScreen(&screen, cards);
    std::vector<std::unique_ptr<CardRun>> runs;
    for (uint32_t card : cards)
    {
        // Allocated on its own so that its address holds while the vector grows: the analysis has
        // a pointer into its own table, and the threads are given the CardRun's address.
        std::unique_ptr<CardRun> run(new CardRun);
        run->card = card;
        run->options = options;
        run->options.card = card;
        run->options.live = block ? LIVE_TERMINAL : LIVE_PLAIN;
        run->options.screen = block ? &screen : nullptr;
        if (!options.log.empty())
            run->options.log = CardFileName(options.log, card);
        if (!jsonPath.empty())
            run->jsonPath = CardFileName(jsonPath, card);
        run->context.colour = reports.colour;
        if (!InitLogScanner(&run->scanner))
            return 64;
        InitAnalysis(&run->analysis);
        runs.push_back(std::move(run));
    }
    if (!OpenCardFiles(&runs))
        return 64;
    FILE* summary = nullptr;
    FILE* junit = nullptr;
    FILE* html = nullptr;
    // The summary takes the path as given, the cards' files the numbered names: report.json beside
    // report-0.json and report-1.json. The first file that fails ends the chain, so one error line
    // is printed.
    if (!OpenReportFile(jsonPath, &summary) || !OpenReportFile(junitPath, &junit) ||
        !OpenReportFile(htmlPath, &html))
        return 64;
    if (!StandardOutputLost())
        printf("kv7report: %zu cards, one tool each, all at once\n", runs.size());
    fflush(stdout);
    std::vector<std::thread> threads;
    for (std::unique_ptr<CardRun>& run : runs)
        threads.emplace_back(RunCard, run.get());
    // All threads must have ended before any result is read below; the join is what makes their
    // CardRuns readable here without a lock.
    for (std::thread& thread : threads)
        thread.join();
    ReportContext shown;
    if (block)
        FinishCardScreen(&screen, &shown);
    Verdict worst = VERDICT_PASS;
    bool lost = StandardOutputLost();
    int usage = 0;
    for (std::unique_ptr<CardRun>& run : runs)
    {
        // Keeps the first nonzero status in card order: 0, 2, 3 gives 2. The cards that did run
        // are still finished and summarised.
        usage = usage != 0 ? usage : run->status;
        if (run->status != 0)
            continue;
        FinishCard(run.get());
        worst = WorseVerdict(worst, run->diagnosis.verdict);
        lost |= run->context.outputLost;
    }
    // Must come before the table: a card skipped above still has a null report, whose fields the
    // table would read.
    if (usage != 0)
        return usage; // the tool could not be started: said on standard error
    PrintTable(runs, worst);
    ReportContext context;
    // Flushed after the table, so that a failure to write it counts as lost output too.
    lost |= !FlushStandardOutput(&context);
    if (junit != nullptr)
    {
        std::vector<JunitSuite> suites;
        for (const std::unique_ptr<CardRun>& run : runs)
            suites.push_back({"card " + std::to_string(run->card), run->report});
        lost |= !WriteOpened(junit, junitPath, JunitReport(suites));
    }
    if (html != nullptr)
    {
        std::vector<HtmlCard> pages;
        // The page data points into the runs, which must outlive the HtmlReport call.
        for (const std::unique_ptr<CardRun>& run : runs)
            pages.push_back({run->card, &run->analysis, &run->diagnosis, &run->context});
        lost |= !WriteOpened(html, htmlPath, HtmlReport(pages));
    }
    // Worked out after the other files are written and before the summary, which records it. If
    // the summary itself fails, only the returned status can still change.
    int status = ReportExitStatus(worst, lost);
    if (summary != nullptr &&
        !WriteOpened(summary, jsonPath, SummaryJson(runs, options, worst, status).dump(2) + "\n"))
        status = ReportExitStatus(worst, true);
    return status;
}

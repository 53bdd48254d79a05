// kv7report's report page (--html): written in process from logs, then rendered by a real
// browser (headless Chromium, where it is installed): a healthy card, a faulty one and two cards
// on one page, each holding its verdict and every finding; and every text of the input escaped.
#include "kv7report/write/html_output.h"
#include "report_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

std::string Page(const std::vector<const ReadResult*>& reads,
                 const std::vector<ReportContext>& contexts, bool cards)
{
    std::vector<HtmlCard> pages;
    for (size_t i = 0; i < reads.size(); ++i)
        pages.push_back({cards ? static_cast<uint32_t>(i + 1) : 0u, reads[i]->analysis.get(),
                         &reads[i]->diagnosis, &contexts[i]});
    return HtmlReport(pages);
}

std::string TempFolder()
{
    const char* tmp = getenv("TMPDIR");
    std::string folder =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/kv7-page-XXXXXX";
    return mkdtemp(&folder[0]) != nullptr ? folder : std::string();
}

// Where the browser is: Debian's chromium, or none.
std::string Browser()
{
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    {
        if (access(path, X_OK) == 0)
            return path;
    }
    return "";
}

// The browser's rendering of the page: the DOM it built (and, with a screenshot path, the PNG).
std::string Rendered(const std::string& browser, const std::string& folder, const std::string& page,
                     const std::string& screenshot = "")
{
    const std::string command =
        browser + " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir='" +
        folder + "/profile' " +
        (screenshot.empty() ? "--dump-dom"
                            : "--window-size=1200,1600 --screenshot='" + screenshot + "'") +
        " 'file://" + page + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "";
    std::string dom;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        dom.append(buffer, n);
    pclose(pipe);
    return dom;
}

TEST(ReportPage, TheBrowserShowsEachCardsVerdictAndEveryFinding)
{
    const std::string browser = Browser();
    if (browser.empty())
        GTEST_SKIP() << "chromium is not installed (.ci/packages.sh install test): the page is "
                        "not rendered";
    const std::string folder = TempFolder();
    ASSERT_FALSE(folder.empty());
    const ReadResult healthy = ReadLog(LogFile("healthy.log"));
    const ReadResult faulty = ReadLog(LogFile("stuck_cells.log"));
    ReportContext run;
    run.runMode = true;
    run.host = "bench-7";
    run.startedAt = 1767225600;
    run.endedAt = 1767225600 + 10920;
    run.seconds = 10920;
    run.command = {"kv7memtest", "-bustest", "-loop"};
    const struct
    {
        const char* name;
        std::vector<const ReadResult*> reads;
        bool cards;
        std::vector<std::string> shown;
    } CASES[] = {
        {"healthy", {&healthy}, false, {"PASS: 1 clean pass", "Findings", "None."}},
        {"faulty",
         {&faulty},
         false,
         {"FAIL: 2 bad bits, bit 3 of the byte at 80001234h and bit 6 of the byte at 9ABCDEF1h",
          "bit 3 of the byte at 80001234h reads 1; patterns 1, 4, 5; 3 mismatches",
          "bit 6 of the byte at 9ABCDEF1h reads 0; patterns 3, 4, 5; 3 mismatches"}},
        {"cards",
         {&healthy, &faulty},
         true,
         {"FAIL: the worst of 2 cards", "Card 1", "Card 2", "PASS: 1 clean pass in 3 h 02 min",
          "bit 6 of the byte at 9ABCDEF1h reads 0; patterns 3, 4, 5; 3 mismatches", "bench-7",
          "2026-01-01T00:00:00Z"}},
    };
    for (const auto& c : CASES)
    {
        SCOPED_TRACE(c.name);
        const std::vector<ReportContext> contexts(c.reads.size(), c.cards ? run : ReportContext());
        const std::string page = folder + "/" + c.name + ".html";
        std::ofstream(page, std::ios::binary) << Page(c.reads, contexts, c.cards);
        const std::string dom = Rendered(browser, folder, page);
        ASSERT_NE(dom.find("</html>"), std::string::npos) << "the browser rendered nothing";
        for (const std::string& text : c.shown)
            EXPECT_NE(dom.find(text), std::string::npos) << text << "\n" << dom;
        // The map: one mark per finding, each titled with it.
        const size_t findings = c.reads.back()->diagnosis.findings.size();
        size_t marks = 0;
        for (size_t at = 0; (at = dom.find("<title>#", at)) != std::string::npos; ++at)
            ++marks;
        EXPECT_EQ(marks, findings);
        const std::string png = folder + "/" + c.name + ".png";
        Rendered(browser, folder, page, png);
        std::ifstream shot(png, std::ios::binary);
        char magic[4] = {};
        shot.read(magic, 4);
        EXPECT_EQ(std::string(magic, 4), "\x89PNG");
        remove(png.c_str());
        remove(page.c_str());
    }
    EXPECT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
}

// The page takes text from outside (file names, the host, the tool's lines, lines that are no
// message of the tool): none of it can open a tag or an entity, nor leave the page's ASCII.
TEST(ReportPage, EveryTextOfTheInputIsEscaped)
{
    const std::string foreign = "<script>alert('x')</script> & \"\x01\xC3\xA9";
    const ReadResult r = ReadLog(LogFile("healthy.log") + foreign + "\n");
    ReportContext c;
    c.runMode = true;
    c.host = "<img src=x>";
    c.command = {"kv7memtest", "-loop", "<b>"};
    c.logFile = "a&b.log";
    const std::string page = Page({&r}, {c}, false);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;???"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("&lt;img src=x&gt;"), std::string::npos);
    EXPECT_NE(page.find("a&amp;b.log"), std::string::npos);
    for (char ch : page)
        EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << static_cast<int>(ch);
    // Nothing from elsewhere: no script, no link, no font, no picture but its own SVG.
    for (const char* outside :
         {"<script", "<link", " src=\"", "href=\"http", "@import", "url(http"})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
}

// A dead data line is drawn as what it is, across the whole window; a cell as a line at its
// address.
TEST(ReportPage, TheMapDrawsEachFindingAsWhatItIs)
{
    ReadResult r = ReadLog(LogFile("stuck_cells.log"));
    Finding line;
    line.kind = FINDING_DATA_BIT;
    line.bit = 3;
    line.value = 0;
    line.patterns = 0x3E;
    r.diagnosis.findings.insert(r.diagnosis.findings.begin(), line);
    const std::string page = Page({&r}, {ReportContext()}, false);
    EXPECT_NE(page.find("<rect x=\"110.0\" y=\"37.0\" width=\"860.0\" height=\"20.0\" "
                        "fill=\"#c02828\"><title>#1 data-bit"),
              std::string::npos)
        << page;
    // 80001234h is 4660 bytes into the 2 GiB: at the window's left end.
    EXPECT_NE(page.find("<rect x=\"109.0\" y=\"63.0\" width=\"2.0\" height=\"20.0\" "
                        "fill=\"#c02828\"><title>#2 cell"),
              std::string::npos)
        << page;
}

// The findings table's patterns: the extended test's elements too, numbered after the patterns,
// as the summary numbers them.
TEST(ReportPage, TheFindingsTableNamesTheExtendedTestsElementsToo)
{
    ReadResult r = ReadLog(LogFile("stuck_cells.log"));
    Finding weak;
    weak.kind = FINDING_WEAK_CELL;
    weak.bit = 3;
    weak.value = 1;
    weak.hasAddress = true;
    weak.address = 0x80001234;
    weak.patterns = PatternBit(PATTERNS) | PatternBit(PATTERNS + 1);
    weak.count = 2;
    r.diagnosis.findings.push_back(weak);
    const std::string page = Page({&r}, {ReportContext()}, false);
    EXPECT_NE(page.find("</td><td>9, 10</td><td class=\"num\">2</td></tr>"), std::string::npos)
        << page;
}

} // namespace

/*
 * Builds the whole report page as one string: a head with the style sheet inlined, a summary table
 * when there are several cards, then a section per card. HtmlReport drives it, and CardHtml puts a
 * card's parts in order: verdict, facts, findings, then the map, bit table and pass table if the
 * test started. The builders return markup and keep no state between calls; they read the
 * analysis, diagnosis and context that each card points to. Text from the run, such as commands,
 * file names and sample lines, goes through HtmlText once, before tags are put around it.
 */
#include "kv7report/write/html_output.h"

#include "memtest/version.h"

#include <cinttypes>
#include <cstdio>

namespace
{

// The page's look, inline: the page needs no other file.
constexpr char STYLE[] = R"(body{font-family:sans-serif;margin:1.5em;color:#222;max-width:70em}
h1{font-size:1.4em}h2{font-size:1.25em;border-bottom:1px solid #999;margin-top:2em}
h3{font-size:1.05em;margin-top:1.5em}
.verdict{font-size:1.3em;font-weight:bold;padding:.6em .8em;border-radius:.3em;margin:.8em 0}
.PASS{background:#d8f0d8;border:2px solid #2a7a2a}.FAIL{background:#f8d8d8;border:2px solid #b02020}
.INCOMPLETE,.NOT-TESTED{background:#f6ecc8;border:2px solid #a07a10}
table{border-collapse:collapse;margin:.4em 0}td,th{border:1px solid #bbb;padding:.2em .5em;
text-align:left;vertical-align:top}th{background:#eee}.facts th{width:10em}
.num{text-align:right;font-variant-numeric:tabular-nums}code,.mono{font-family:monospace}
table.bits td,table.bits th{padding:0;width:1.6em;height:1.6em;text-align:center;font-size:.6em}
td.clean{background:#e4f2e4}td.some{background:#f4b860}td.dead{background:#c02828;color:#fff}
td.none{background:#fff}.note{color:#555;font-size:.9em}svg text{font-family:monospace}
)";

// A count in at most four characters, for the cells of the bit table: 7, 512, 3k, 134M.
std::string ShortCount(uint64_t count)
{
    // One letter per division by 1000. Division drops the remainder, so 1999 shows as 1k, and
    // 134217728 becomes 134217, then 134, giving 134M.
    const char* units = "kMGT";
    // Zero gives an empty text, so bits that never read wrong leave their cells blank and the
    // faulty ones stand out.
    if (count < 1000)
        return count == 0 ? "" : std::to_string(count);
    // Starts before the first letter, since a count that gets here is at least 1000 and the first
    // division moves it to 'k'. The limit of 3 keeps the index inside the four letters.
    int unit = -1;
    while (count >= 1000 && unit < 3)
    {
        count /= 1000;
        ++unit;
    }
    return std::to_string(count) + units[unit];
}

// A class name from the verdict word ("NOT TESTED" has a space).
std::string VerdictClass(Verdict verdict)
{
    // The result has to match the class names in STYLE. A space in a class attribute would split
    // it into two classes, so "NOT TESTED" becomes NOT-TESTED, which has a rule there.
    std::string name = VerdictWord(verdict);
    for (char& c : name)
        c = c == ' ' ? '-' : c;
    return name;
}

// The value goes in as it stands, so that callers can pass tags such as <code> or <br>. Text from
// outside must have been through HtmlText already; the name is not escaped either.
std::string Row(const char* name, const std::string& escapedValue)
{
    return std::string("<tr><th>") + name + "</th><td>" + escapedValue + "</td></tr>\n";
}

// Joins raw text with no separator before the first word. Callers escape the joined result, not
// the single words, so the separator is escaped along with them.
std::string Joined(const std::vector<std::string>& words, const char* between)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : between) + word;
    return text;
}

// ---- the run's facts ----

std::string AskedText(const Analysis& a)
{
    // Either limit may be missing, 0 meaning not asked for. With both set they are joined by "or";
    // with neither the result is empty and the Passes row shows just the completed count.
    std::string asked;
    if (a.asked.passes != 0)
        asked = Count(a.asked.passes, "pass", "passes");
    if (a.asked.seconds != 0)
        asked += (asked.empty() ? "" : " or ") + DurationText(a.asked.seconds);
    return asked.empty() ? "" : " of " + asked + " asked";
}

// The card's analysis, diagnosis and context pointers are followed without a check, so all three
// must be set before the page is built.
std::string FactsHtml(const HtmlCard& card)
{
    const Analysis& a = *card.analysis;
    const ReportContext& c = *card.context;
    // Host, times and duration come from the context in run mode alone. For a log or a pipe the
    // rows stay in the table with this text, so the table keeps its shape in both cases.
    const char* unknown = "not known (read from a log or a pipe)";
    std::string rows;
    rows += Row("Host", c.runMode ? HtmlText(c.host) : unknown);
    rows += Row("Card", card.card != 0 ? "card " + std::to_string(card.card) + " (-deviceorder " +
                                             std::to_string(card.card) + ")"
                                       : "the one the tool opened");
    rows += Row("Start", c.runMode ? UtcText(c.startedAt) : unknown);
    rows += Row("End", c.runMode ? UtcText(c.endedAt) : unknown);
    rows += Row("Duration", c.runMode ? DurationText(c.seconds) : unknown);
    rows += Row("Passes", std::to_string(PassesCompleted(a)) + " completed" + AskedText(a) +
                              (a.busTest ? ", eight patterns (with the bus test)"
                                         : ", six patterns (no bus test)"));
    rows += Row("Tool release",
                a.banner ? std::to_string(a.release[0]) + "." + std::to_string(a.release[1])
                         : "not shown (no banner)");
    if (c.runMode)
        rows += Row("Command", "<code>" + HtmlText(Joined(c.command, " ")) + "</code>");
    else
        rows += Row("Read from", HtmlText(c.sources.empty() ? std::string("standard input")
                                                            : Joined(c.sources, ", ")));
    rows +=
        Row("Output",
            Count(a.input.bytes, "byte", "bytes") + ", " + Count(a.input.lines, "line", "lines") +
                ", " + Count(a.mismatches, "mismatch", "mismatches") + ", " +
                Count(a.writeFailures + a.readFailures, "failed transfer", "failed transfers"));
    if (!c.logFile.empty())
        rows += Row("Log", HtmlText(c.logFile));
    // Each message is escaped on its own and then joined with <br>. Escaping the joined text
    // instead would turn the line breaks into visible characters.
    std::string messages;
    for (const std::string& message : a.runMessages)
        messages += (messages.empty() ? "" : "<br>") + HtmlText(message);
    if (!messages.empty())
        rows += Row("Tool said", "<span class=\"mono\">" + messages + "</span>");
    // The line that broke the proof of a clean run is given just for an INCOMPLETE verdict. With
    // another verdict the row is left out even if a gap was recorded.
    if (a.proof.gap != GAP_NONE && card.diagnosis->verdict == VERDICT_INCOMPLETE)
        rows += Row("Left the clean run", "line " + std::to_string(a.proof.gapLine) +
                                              ": <span class=\"mono\">" +
                                              HtmlText(a.proof.gapText) + "</span>");
    if (a.input.unrecognised != 0)
    {
        std::string samples;
        for (const std::string& sample : a.input.samples)
            samples += "<br><span class=\"mono\">" + HtmlText(sample) + "</span>";
        rows += Row("Unrecognised lines", std::to_string(a.input.unrecognised) + samples);
    }
    return "<h3>The run</h3>\n<table class=\"facts\">\n" + rows + "</table>\n";
}

// ---- the findings ----

constexpr size_t FINDING_ROWS = 500; // the rest are in the JSON report

// Rows are numbered from 1 in the order of d.findings. MapHtml counts the same way, so "#7" in a
// mark's tooltip is row 7 here; a change of order or filtering must be made in both.
std::string FindingRows(const Diagnosis& d)
{
    std::string rows;
    size_t n = 0;
    for (const Finding& f : d.findings)
    {
        // The count goes up before the test, so rows 1 to 500 are written and the 501st finding
        // ends the loop. FindingsHtml then says how many were left out.
        if (++n > FINDING_ROWS)
            break;
        // Escaping comes first, as it would otherwise spoil the <br> tags put in below. HtmlText
        // lets line feeds through, which is what this loop relies on to find them.
        std::string text = HtmlText(FindingText(f));
        for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos;)
            text.replace(at, 1, "<br>");
        // A failed transfer carries one pattern index, made here into a set with a single bit:
        // index 3 gives 1 << 3, or 8. The other kinds already carry a set, so one column can print
        // both.
        const PatternSet patterns =
            f.kind == FINDING_TRANSFER_FAILURE ? PatternSet(1u << f.pattern) : f.patterns;
        rows += "<tr><td class=\"num\">" + std::to_string(n) + "</td><td>" +
                FindingKindName(f.kind) + "</td><td class=\"mono\">" + text + "</td><td>" +
                PatternNumbers(patterns) + "</td><td class=\"num\">" + std::to_string(f.count) +
                "</td></tr>\n";
    }
    return rows;
}

std::string FindingsHtml(const Diagnosis& d)
{
    std::string html = "<h3>Findings</h3>\n";
    if (d.findings.empty())
        return html + "<p>None.</p>\n";
    html += "<table class=\"findings\">\n<tr><th>#</th><th>kind</th><th>what</th><th>patterns</th>"
            "<th>count</th></tr>\n" +
            FindingRows(d) + "</table>\n";
    if (d.findings.size() > FINDING_ROWS)
        html += "<p class=\"note\">... and " + std::to_string(d.findings.size() - FINDING_ROWS) +
                " more findings in the JSON report.</p>\n";
    // Separate from the row limit above: these cells are not in d.findings at all, so the number
    // of findings left out does not include them.
    if (d.cellsNotListed != 0)
        html += "<p class=\"note\">" + Count(d.cellsNotListed, "more cell", "more cells") +
                " past the " + std::to_string(CELL_LIST_LIMIT) + " listed.</p>\n";
    return html;
}

// ---- the map of the window ----

constexpr double MAP_LEFT = 110;  // the lanes' names to the left
// At this width one pixel stands for about 2.4 MiB, far more than a single cell, which is why
// marks get a minimum width in Rect.
constexpr double MAP_WIDTH = 860; // the 2 GiB
constexpr double LANE_HEIGHT = 26;
constexpr double MAP_TOP = 34;     // the address labels above
constexpr size_t MAP_MARKS = 2000; // marks drawn per page; every finding is in the table

// Maps a card address to a horizontal position. An address 1 GiB into the window gives 110 + 860 /
// 2 = 540. Addresses below the window land on its left edge and those past it on its right edge,
// so no mark leaves the lane. The end of the window, one past its last address, is a valid
// argument and gives 970; the 64-bit type leaves room for it.
double X(uint64_t cardAddress)
{
    const uint64_t base = CARD_WINDOW_BASE;
    const uint64_t offset = cardAddress < base ? 0 : cardAddress - base;
    const uint64_t clamped = offset > CARD_WINDOW_SIZE ? CARD_WINDOW_SIZE : offset;
    return MAP_LEFT + MAP_WIDTH * static_cast<double>(clamped) / CARD_WINDOW_SIZE;
}

// One decimal is a tenth of a pixel, enough for the map and short in the page. The buffer is ample
// for coordinates of this size.
std::string Number(double value)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Takes the title as raw text and escapes it here, so callers must not do so first. A width under
// 2 is raised to 2, or a mark for a few bytes would be too thin to see. The title element is what
// a browser shows as a tooltip.
std::string Rect(double x, double y, double width, double height, const char* fill,
                 const std::string& title)
{
    return "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" +
           Number(width < 2 ? 2 : width) + "\" height=\"" + Number(height) + "\" fill=\"" + fill +
           "\"><title>" + HtmlText(title) + "</title></rect>\n";
}

// Escapes its text like Rect. The y given is the text's baseline, not its top, hence the offset of
// 17 inside a lane 26 high.
std::string Label(double x, double y, const std::string& text, const char* anchor = "start")
{
    return "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" font-size=\"11\" text-anchor=\"" +
           anchor + "\">" + HtmlText(text) + "</text>\n";
}

// A chunk of the window from address, length bytes.
std::string Span(uint64_t address, uint64_t length, double y, const char* fill,
                 const std::string& title)
{
    // The inset of 3 above and 3 below leaves a gap between neighbouring lanes. The width is the
    // difference of two clamped positions, so a stretch that runs past the window is cut at its
    // edge.
    return Rect(X(address), y + 3, X(address + length) - X(address), LANE_HEIGHT - 6, fill, title);
}

// Blocks of `period` bytes, every other one marked (those with the offset bit set), drawn one by
// one where they are wide enough to see, else the lane hatched.
std::string Stripes(uint64_t period, double y, const char* fill, const std::string& title)
{
    // A marked and an unmarked block together must take at least 3 pixels. With a period of 2 MiB
    // (bit 21) they take 860 / 512, about 1.7, and the lane is hatched; with 4 MiB (bit 22) they
    // take about 3.4 and 256 stripes are drawn. The test thus also bounds how many rectangles the
    // loop adds.
    if (period * 2 * MAP_WIDTH / CARD_WINDOW_SIZE < 3)
        return Rect(MAP_LEFT, y + 3, MAP_WIDTH, LANE_HEIGHT - 6, "url(#hatch)", title);
    std::string svg;
    for (uint64_t offset = period; offset < CARD_WINDOW_SIZE; offset += 2 * period)
        svg += Span(CARD_WINDOW_BASE + offset, period, y, fill, title);
    return svg;
}

// A finding drawn as what it is: a cell as a line at its address, a chunk or a column as the
// stretch it covers, a data line or a short across the whole window, an address line as the
// blocks that reach the same cells, a smaller memory as the repeats of what is fitted.
std::string FindingMark(const Finding& f, double y, const std::string& title)
{
    switch (f.kind)
    {
    case FINDING_DATA_BIT:
    case FINDING_SHORT:
    case FINDING_SHORT_UNPINNED:
        return Rect(MAP_LEFT, y + 3, MAP_WIDTH, LANE_HEIGHT - 6, "#c02828", title) +
               Label(MAP_LEFT + 6, y + 17, title);
    // The bit number gives the block size: bit 28 means blocks of 256 MiB, so four of the eight in
    // the window are marked.
    case FINDING_ADDRESS_BIT:
        return Stripes(uint64_t(1) << f.bit, y, "#c02828", title);
    // For 1 GiB of answering memory the hatched part starts at 540 and is 860 - 430 = 430 wide, up
    // to the right edge. The green part covers the window from its start to that point.
    case FINDING_MEMORY_SIZE:
        return Rect(X(CARD_WINDOW_BASE + f.bytes), y + 3,
                    MAP_WIDTH - (X(CARD_WINDOW_BASE + f.bytes) - MAP_LEFT), LANE_HEIGHT - 6,
                    "url(#hatch)", title) +
               Span(CARD_WINDOW_BASE, f.bytes, y, "#2a7a2a", "the memory that answers");
    // The last address belongs to the column, so 1 is added to get its length. It is widened to 64
    // bits before the subtraction.
    case FINDING_COLUMN:
        return Span(f.address, uint64_t(f.lastAddress) - f.address + 1, y, "#c02828", title);
    case FINDING_TRANSFER_FAILURE:
    case FINDING_BLANK_READ:
    case FINDING_LOST_WRITE:
        return Span(f.address, f.length, y, "#7040c0", title);
    // One mark per sample kept, all with the finding's own title. They count as a single finding
    // towards MAP_MARKS, so more rectangles than that limit can be drawn.
    case FINDING_UNEXPLAINED:
    {
        std::string svg;
        for (const MismatchSample& s : f.samples)
            svg += Rect(X(s.address) - 1, y + 3, 2, LANE_HEIGHT - 6, "#e07000", title);
        return svg;
    }
    // The remaining kinds are drawn at one address: 2 pixels wide and moved left by 1, so that the
    // line is centred on it.
    default:
        return Rect(X(f.address) - 1, y + 3, 2, LANE_HEIGHT - 6, "#c02828", title);
    }
}

// Draws nine lines for the 2 GiB window, at 0, 256 MiB and so on up to its end, which is included.
std::string AddressAxis(double height)
{
    std::string svg;
    const uint64_t step = uint64_t(1) << 28; // 256 MiB
    for (uint64_t offset = 0; offset <= CARD_WINDOW_SIZE; offset += step)
    {
        // The comparison counts as 1 at the end of the window, so the last label is the window's
        // last address and not the one after it. The line itself is still drawn at the true end,
        // as x uses the offset unchanged.
        const uint64_t address = CARD_WINDOW_BASE + offset - (offset == CARD_WINDOW_SIZE);
        const double x = X(CARD_WINDOW_BASE + offset);
        svg += "<line x1=\"" + Number(x) + "\" y1=\"" + Number(MAP_TOP - 6) + "\" x2=\"" +
               Number(x) + "\" y2=\"" + Number(height) + "\" stroke=\"#ccc\"/>\n";
        svg += Label(x, MAP_TOP - 10, Hex(address), "middle");
    }
    return svg;
}

std::string MapHtml(const Diagnosis& d)
{
    // A lane per kind found, in the order of the kinds.
    int lane[FINDING_KIND_COUNT];
    // Lanes are handed out just to kinds that occur, so the map has no empty rows. If kinds 2 and
    // 5 are found they get lanes 0 and 1, and the others stay at -1.
    int lanes = 0;
    for (int k = 0; k < FINDING_KIND_COUNT; ++k)
    {
        lane[k] = -1;
        // The first finding of kind k takes the next lane number; after that the test on lane[k]
        // fails and the number is kept.
        for (const Finding& f : d.findings)
            lane[k] = lane[k] < 0 && f.kind == k ? lanes++ : lane[k];
    }
    // With no finding there is still one lane, so the map shows an unmarked window; its height is
    // then 34 + 26 + 4 = 64.
    const double height = MAP_TOP + LANE_HEIGHT * (lanes == 0 ? 1 : lanes) + 4;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      Number(MAP_LEFT + MAP_WIDTH + 50) + "\" height=\"" + Number(height) +
                      "\" role=\"img\" aria-label=\"map of the card window\">\n"
                      "<defs><pattern id=\"hatch\" width=\"6\" height=\"6\" "
                      "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\">"
                      "<rect width=\"3\" height=\"6\" fill=\"#c02828\"/></pattern></defs>\n";
    // SVG paints in document order, so the order here matters: address lines first, the lanes'
    // background over them, and the findings last. Marks added before the backgrounds would be
    // covered.
    svg += AddressAxis(height);
    for (int i = 0; i < (lanes == 0 ? 1 : lanes); ++i)
        svg += Rect(MAP_LEFT, MAP_TOP + i * LANE_HEIGHT + 3, MAP_WIDTH, LANE_HEIGHT - 6, "#e4f2e4",
                    "the card window, 80000000h to FFFFFFFFh");
    for (int k = 0; k < FINDING_KIND_COUNT; ++k)
    {
        if (lane[k] >= 0)
            svg += Label(MAP_LEFT - 6, MAP_TOP + lane[k] * LANE_HEIGHT + 17,
                         FindingKindName(static_cast<FindingKind>(k)), "end");
    }
    size_t marks = 0;
    size_t number = 0;
    for (const Finding& f : d.findings)
    {
        ++number;
        // Lets exactly MAP_MARKS findings through and stops at the next one.
        if (marks++ == MAP_MARKS)
            break;
        const std::string title =
            "#" + std::to_string(number) + " " + FindingKindName(f.kind) + ": " + FindingText(f);
        // The lane is never -1 here: the loop above has given one to the kind of each finding in
        // this same list.
        svg += FindingMark(f, MAP_TOP + lane[f.kind] * LANE_HEIGHT, title);
    }
    svg += "</svg>\n";
    std::string html = "<h3>Where in the 2 GiB window</h3>\n" + svg;
    if (d.findings.empty())
        html += "<p class=\"note\">No finding: the whole window read back as written.</p>\n";
    else if (d.findings.size() > MAP_MARKS)
        html += "<p class=\"note\">The first " + std::to_string(MAP_MARKS) +
                " findings are drawn; the table and the JSON report hold them all.</p>\n";
    return html;
}

// ---- the data bits by pattern ----

// The patterns any pass reached.
PatternSet ReachedPatterns(const Analysis& a)
{
    // The union over all passes, not one pass's patterns. It decides the rows of the bit table and
    // the columns of the pass table, so a pattern reached in a single pass still gets its place.
    PatternSet reached = 0;
    for (const PassTally& pass : a.passes)
    {
        for (int p = 0; p < PATTERNS; ++p)
            reached |= pass.patterns[p].reached ? 1u << p : 0;
    }
    return reached;
}

// One row per pattern reached and one cell per bit, with the highest bit on the left as in a
// written binary number. The heading loop and the cell loop must run in the same direction.
std::string BitsHtml(const Analysis& a)
{
    std::string html = "<h3>The 64 data bits by pattern</h3>\n<p class=\"note\">Units that read "
                       "the bit wrong, of those in which the pattern wrote the other value "
                       "(dark: 90 % or more, a dead line).</p>\n<table class=\"bits\">\n<tr><th>"
                       "bit</th>";
    for (int bit = DATA_BITS - 1; bit >= 0; --bit)
        html += "<th>" + std::to_string(bit) + "</th>";
    html += "</tr>\n";
    const PatternSet reached = ReachedPatterns(a);
    for (int p = 0; p < PATTERNS; ++p)
    {
        if (!(reached & (1u << p)))
            continue;
        html += "<tr><th>" + std::to_string(PatternNumber(p)) + "</th>";
        for (int bit = DATA_BITS - 1; bit >= 0; --bit)
        {
            // Each bit has two tallies per pattern; both are added, for the wrong units and for
            // those checked, so that the share below covers the two together.
            const uint64_t wrong = a.bits[bit][0].observed[p] + a.bits[bit][1].observed[p];
            const uint64_t checked = a.bits[bit][0].expected[p] + a.bits[bit][1].expected[p];
            // The order of the tests matters: with nothing checked, wrong is 0 too, and the cell
            // must not show as clean. The 90 % limit is kept in whole numbers: 90 of 100 gives 900
            // >= 900 and is dead, 89 gives 890 and is some.
            const char* shade = checked == 0                ? "none"
                                : wrong == 0                ? "clean"
                                : wrong * 10 >= checked * 9 ? "dead"
                                                            : "some";
            // The tooltip gives the exact counts, as the cell itself shows a shortened one or
            // nothing.
            html += std::string("<td class=\"") + shade + "\" title=\"pattern " +
                    std::to_string(PatternNumber(p)) + ", data bit " + std::to_string(bit) + ": " +
                    std::to_string(wrong) + " of " + std::to_string(checked) + "\">" +
                    ShortCount(wrong) + "</td>";
        }
        html += "</tr>\n";
    }
    return html + "</table>\n";
}

// ---- the passes ----

std::string PassesHtml(const Analysis& a, const ReportContext& c)
{
    const PatternSet reached = ReachedPatterns(a);
    std::string html = "<h3>Passes</h3>\n<p class=\"note\">Mismatches per pattern (and failed "
                       "transfers); passes that read the same in one row.</p>\n<table "
                       "class=\"passes\">\n<tr><th>passes</th>";
    for (int p = 0; p < PATTERNS; ++p)
    {
        if (reached & (1u << p))
            html += "<th>pattern " + std::to_string(PatternNumber(p)) + "</th>";
    }
    html += "<th>time per pass</th></tr>\n";
    for (const PassRun& run : FoldedPasses(a))
    {
        // The first pass of a run stands for the whole row, which holds because the folded passes
        // read the same. Their times may still differ and are handled apart below.
        const PassTally& pass = a.passes[run.first];
        html += "<tr><th>" + PassRunName(a, run) + "</th>";
        for (int p = 0; p < PATTERNS; ++p)
        {
            const PatternTally& t = pass.patterns[p];
            if (!(reached & (1u << p)))
                continue;
            // An unreached pattern leaves its cell empty, while a reached one without mismatches
            // shows 0. The two must stay distinct, since an empty cell means nothing was tested.
            std::string cell = !t.reached ? "" : std::to_string(t.mismatches);
            if (t.writeFailures + t.readFailures != 0)
                cell += " (+" + std::to_string(t.writeFailures + t.readFailures) + " failed)";
            // The pattern was begun in this pass but not ended, so its count covers just a part of
            // it.
            if (t.reached && !t.ended)
                cell += " stopped";
            // Failures are looked at before the reached flag, so a pattern that stopped early with
            // errors is shown as dead and one that stopped without any as clean, marked by the
            // word "stopped".
            const bool bad = t.mismatches + t.writeFailures + t.readFailures != 0;
            html += std::string("<td class=\"num ") +
                    (bad         ? "dead"
                     : t.reached ? "clean"
                                 : "none") +
                    "\">" + cell + "</td>";
        }
        std::string time;
        // The times are given only if one was recorded for the run's last pass, which also keeps
        // the loop below inside the vector. Otherwise the cell stays empty.
        if (run.last < c.passSeconds.size())
        {
            // Shortest and longest over the folded passes. Both are printed when they differ; a
            // run of one pass always gives a single time.
            double shortest = c.passSeconds[run.first];
            double longest = shortest;
            for (size_t i = run.first; i <= run.last; ++i)
            {
                shortest = c.passSeconds[i] < shortest ? c.passSeconds[i] : shortest;
                longest = c.passSeconds[i] > longest ? c.passSeconds[i] : longest;
            }
            time = DurationText(shortest) +
                   (longest != shortest ? " to " + DurationText(longest) : "");
        }
        html += "<td>" + time + "</td></tr>\n";
    }
    return html + "</table>\n";
}

std::string CardTitle(const HtmlCard& card)
{
    return card.card != 0 ? "Card " + std::to_string(card.card) : "The card";
}

// The section's id is the target of the links in CardsHtml, so the two must build it alike, and
// card numbers must differ for each link to reach its own part.
std::string CardHtml(const HtmlCard& card)
{
    const Analysis& a = *card.analysis;
    const Diagnosis& d = *card.diagnosis;
    const ReportContext& c = *card.context;
    std::string html = "<section id=\"card-" + std::to_string(card.card) + "\">\n<h2>" +
                       CardTitle(card) + "</h2>\n<div class=\"verdict " + VerdictClass(d.verdict) +
                       "\">" + HtmlText(VerdictLine(a, d, c)) + "</div>\n";
    html += FactsHtml(card);
    html += FindingsHtml(d);
    if (a.testStarted)
        html += MapHtml(d) + BitsHtml(a) + PassesHtml(a, c);
    return html + "</section>\n";
}

// With more than one card: the worst verdict and a row per card, linked to its part.
std::string CardsHtml(const std::vector<HtmlCard>& cards)
{
    // Starts from PASS and lets each card replace it with a worse verdict. An empty list would
    // thus read as PASS; HtmlReport calls this just for two cards or more.
    Verdict worst = VERDICT_PASS;
    for (const HtmlCard& card : cards)
        worst = WorseVerdict(worst, card.diagnosis->verdict);
    std::string html = "<div class=\"verdict " + VerdictClass(worst) + "\">" + VerdictWord(worst) +
                       ": the worst of " + std::to_string(cards.size()) +
                       " cards</div>\n<table class=\"cards\">\n<tr><th>card</th><th>verdict</th>"
                       "</tr>\n";
    for (const HtmlCard& card : cards)
        html += "<tr><td><a href=\"#card-" + std::to_string(card.card) + "\">" + CardTitle(card) +
                "</a></td><td>" +
                HtmlText(VerdictLine(*card.analysis, *card.diagnosis, *card.context)) +
                "</td></tr>\n";
    return html + "</table>\n";
}

} // namespace

std::string HtmlText(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '\'')
            out += "&#39;";
        else if (c == '\n')
            out += c;
        else if (u < 0x20 || u >= 0x7F)
            out += '?';
        else
            out += c;
    }
    return out;
}

std::string HtmlReport(const std::vector<HtmlCard>& cards)
{
    // The verdicts go into the page title in card order, for example "PASS, FAIL", so the outcome
    // can be read from a browser tab.
    std::string verdicts;
    for (const HtmlCard& card : cards)
        verdicts +=
            (verdicts.empty() ? "" : ", ") + std::string(VerdictWord(card.diagnosis->verdict));
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>KV7 memory test: " +
                       verdicts + "</title>\n<style>\n" + STYLE +
                       "</style>\n</head>\n<body>\n<h1>KV7 memory test report</h1>\n";
    // With a single card the summary would just repeat the verdict that its own section opens
    // with.
    if (cards.size() > 1)
        html += CardsHtml(cards);
    for (const HtmlCard& card : cards)
        html += CardHtml(card);
    return html + "<p class=\"note\">Written by kv7report " + std::string(RELEASE_TEXT) +
           ".</p>\n</body>\n</html>\n";
}

#include "kv7report/write/junit_output.h"

#include "kv7report/write/report_output.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <utility>

namespace
{

typedef nlohmann::json Json;

// Text as XML character data or an attribute's value: the five marked characters escaped, and
// bytes XML 1.0 cannot hold (control characters) left out.
std::string Xml(const std::string& text)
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
            out += "&apos;";
        else if (u >= 0x80)
            out += '?'; // the tool prints ASCII: anything else is damage, kept out of the XML
        else if (u >= 0x20 || c == '\n' || c == '\t')
            out += c;
    }
    return out;
}

std::string Seconds(double seconds)
{
    char text[32];
    snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
    return text;
}

// A key of an object, or null where it has none.
const Json& Field(const Json& object, const char* key)
{
    static const Json none;
    return object.is_object() && object.contains(key) ? object[key] : none;
}

uint64_t Number(const Json& value)
{
    return value.is_number_unsigned() ? value.get<uint64_t>() : 0;
}

// " intermittent in 3 of 10 passes: 2, 5, 9" for a finding that showed in some of the passes
// that covered it, from its JSON.
std::string IntermittentJunitText(const Json& finding)
{
    if (Field(finding, "intermittent") != true || !Field(finding, "passes").is_array())
        return "";
    PassSet shown;
    for (const Json& range : Field(finding, "passes"))
    {
        if (range.is_array() && range.size() == 2)
            shown.ranges.push_back({static_cast<uint32_t>(Number(range[0])),
                                    static_cast<uint32_t>(Number(range[1]))});
    }
    shown.count = Number(Field(finding, "passCount"));
    return " intermittent in " + PassesText(shown, Number(Field(finding, "passesCoveredCount")));
}

// A finding in a few words: its kind and what the JSON says of its place, and its count (of every
// pattern) where asked.
std::string FindingText(const Json& finding, bool withCount)
{
    const Json& kind = Field(finding, "kind");
    std::string text = kind.is_string() ? kind.get<std::string>() : "?";
    for (const char* key : {"direction", "bit", "value", "address", "length", "bytes", "count"})
    {
        const Json& value = Field(finding, key);
        if (value.is_null() || (!withCount && std::string(key) == "count"))
            continue;
        char part[64];
        if (value.is_number_unsigned() && (std::string(key) == "address"))
            snprintf(part, sizeof part, " address=%" PRIX64 "h", value.get<uint64_t>());
        else
            snprintf(part, sizeof part, " %s=%s", key,
                     value.is_string() ? value.get<std::string>().c_str() : value.dump().c_str());
        text += part;
    }
    return text + IntermittentJunitText(finding);
}

// Whether the finding names this pattern.
bool NamesPattern(const Json& finding, int pattern)
{
    if (Field(finding, "pattern") == pattern)
        return true;
    if (!Field(finding, "patterns").is_array())
        return false;
    for (const Json& p : Field(finding, "patterns"))
    {
        if (p == pattern)
            return true;
    }
    return false;
}

struct Case
{
    std::string name;
    double seconds;
    std::string failureType; // empty: passed
    std::string message;
    std::string details;
};

std::string CaseXml(const std::string& suite, const Case& c)
{
    std::string xml = "    <testcase classname=\"" + Xml(suite) + "\" name=\"" + Xml(c.name) +
                      "\" time=\"" + Seconds(c.seconds) + "\"";
    if (c.failureType.empty())
        return xml + "/>\n";
    return xml + ">\n      <failure type=\"" + Xml(c.failureType) + "\" message=\"" +
           Xml(c.message) + "\">" + Xml(c.details) + "</failure>\n    </testcase>\n";
}

Case DevicePhase(const Json& report)
{
    Case c = {"device phase", 0, "", "", ""};
    const Json& run = Field(report, "run");
    if (Field(report, "verdict") == "NOT TESTED")
    {
        c.failureType = "NOT TESTED";
        c.message = run.is_object() && Field(run, "notTested").is_string()
                        ? "not tested: " + Field(run, "notTested").get<std::string>()
                        : "not tested";
        if (run.is_object() && Field(run, "messages").is_array())
        {
            for (const Json& line : Field(run, "messages"))
                c.details += (line.is_string() ? line.get<std::string>() : line.dump()) + "\n";
        }
    }
    return c;
}

// Pass numbers as ranges: "1-3, 5".
std::string PassList(const std::vector<std::pair<uint64_t, uint64_t>>& passes)
{
    std::string list;
    for (size_t i = 0; i < passes.size(); ++i)
    {
        uint64_t first = passes[i].first;
        uint64_t last = passes[i].second;
        while (i + 1 < passes.size() && passes[i + 1].first == last + 1)
            last = passes[++i].second;
        list += (list.empty() ? "" : ", ") + std::to_string(first) +
                (last != first ? "-" + std::to_string(last) : "");
    }
    return list;
}

// One pattern's entries of the JSON's patterns, every pass added up.
struct PatternSum
{
    bool tested = false; // a pass ran it to its end, or it found something
    uint64_t mismatches = 0;
    uint64_t failures = 0;
    uint64_t passes = 0; // passes that ran it to its end or found something in it
    std::vector<std::pair<uint64_t, uint64_t>> failing; // passes (first, last) that found
    std::vector<uint64_t> stopped;                      // passes stopped in it that found
    double seconds = 0;
};

// One test case per pattern, whatever the number of passes: its failure's message gives the
// pattern's own mismatches and transfer failures and the passes they came in, its text the
// findings that name the pattern.
std::vector<Case> PatternCases(const Json& report)
{
    std::map<uint64_t, PatternSum> sums;
    if (Field(report, "patterns").is_array())
    {
        for (const Json& p : Field(report, "patterns"))
        {
            PatternSum& sum = sums[Number(Field(p, "pattern"))];
            const uint64_t pass = Number(Field(p, "pass"));
            const uint64_t through =
                p.contains("throughPass") ? Number(Field(p, "throughPass")) : pass;
            const uint64_t mismatches = Number(Field(p, "mismatches"));
            const uint64_t failures =
                Number(Field(p, "writeFailures")) + Number(Field(p, "readFailures"));
            // A pattern stopped before its end tested nothing whole: it counts only for what it
            // found.
            const bool ended = Field(p, "ended") != false;
            sum.tested = sum.tested || ended || mismatches + failures != 0;
            sum.mismatches += mismatches;
            sum.failures += failures;
            sum.passes += ended || mismatches + failures != 0 ? through - pass + 1 : 0;
            if (mismatches + failures != 0)
                sum.failing.push_back({pass, through});
            if (mismatches + failures != 0 && !ended)
                sum.stopped.push_back(pass);
        }
    }
    if (Field(report, "patternTimes").is_array())
    {
        for (const Json& t : Field(report, "patternTimes"))
        {
            const auto sum = sums.find(Number(Field(t, "pattern")));
            if (sum != sums.end() && Field(t, "seconds").is_number())
                sum->second.seconds += Field(t, "seconds").get<double>();
        }
    }
    std::vector<Case> cases;
    for (const auto& entry : sums)
    {
        const PatternSum& sum = entry.second;
        if (!sum.tested)
            continue;
        Case c = {"pattern " + std::to_string(entry.first), sum.seconds, "", "", ""};
        if (!sum.failing.empty())
        {
            c.failureType = "FAIL";
            c.message = Count(sum.mismatches, "mismatch", "mismatches") + ", " +
                        Count(sum.failures, "transfer failure", "transfer failures") + "; in " +
                        (sum.failing.size() == 1 && sum.failing[0].first == sum.failing[0].second
                             ? "pass "
                             : "passes ") +
                        PassList(sum.failing) + " of " + std::to_string(sum.passes);
            if (!sum.stopped.empty())
                c.message +=
                    " (pass " + std::to_string(sum.stopped[0]) + " stopped before its end)";
            for (const Json& finding : Field(report, "findings"))
            {
                if (NamesPattern(finding, static_cast<int>(entry.first)))
                    c.details += FindingText(finding, false) + "\n";
            }
        }
        cases.push_back(c);
    }
    return cases;
}

// "; 1 intermittent finding" where findings showed in some of their passes only.
std::string IntermittentCountText(const Json& report)
{
    uint64_t count = 0;
    for (const Json& finding : Field(report, "findings"))
        count += Field(finding, "intermittent") == true ? 1 : 0;
    return count == 0 ? "" : "; " + Count(count, "intermittent finding", "intermittent findings");
}

Case VerdictCase(const Json& report)
{
    const Json& seconds = Field(report, "seconds");
    Case c = {"verdict", seconds.is_number() ? seconds.get<double>() : 0.0, "", "", ""};
    const Json& verdictField = Field(report, "verdict");
    const std::string verdict = verdictField.is_string() ? verdictField.get<std::string>() : "?";
    if (verdict != "PASS")
    {
        c.failureType = verdict;
        c.message = "verdict " + verdict;
        const Json& reason = Field(Field(report, "incomplete"), "reason");
        if (reason.is_string())
            c.message += ": " + reason.get<std::string>(); // why no PASS
        for (const Json& finding : Field(report, "findings"))
            c.details += FindingText(finding, true) + "\n";
        c.message += IntermittentCountText(report);
    }
    return c;
}

std::string SuiteXml(const JunitSuite& suite)
{
    const Json& r = suite.report;
    std::vector<Case> cases = {DevicePhase(r)};
    for (const Case& c : PatternCases(r))
        cases.push_back(c);
    cases.push_back(VerdictCase(r));
    size_t failures = 0;
    for (const Case& c : cases)
        failures += !c.failureType.empty();
    std::string xml =
        "  <testsuite name=\"" + Xml(suite.name) + "\" tests=\"" + std::to_string(cases.size()) +
        "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" skipped=\"0\" time=\"" +
        Seconds(Field(r, "seconds").is_number() ? Field(r, "seconds").get<double>() : 0) + "\"";
    if (Field(r, "startedAt").is_string())
        xml += " timestamp=\"" + Xml(Field(r, "startedAt").get<std::string>()) + "\"";
    if (Field(r, "host").is_string())
        xml += " hostname=\"" + Xml(Field(r, "host").get<std::string>()) + "\"";
    xml += ">\n";
    for (const Case& c : cases)
        xml += CaseXml(suite.name, c);
    return xml + "  </testsuite>\n";
}

} // namespace

std::string JunitReport(const std::vector<JunitSuite>& suites)
{
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"kv7report\">\n";
    for (const JunitSuite& suite : suites)
        xml += SuiteXml(suite);
    return xml + "</testsuites>\n";
}

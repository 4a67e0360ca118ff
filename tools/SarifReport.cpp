/*
 * Turns a list of problems into one SARIF log with a single run. SarifLog first writes the known
 * kinds as rules and remembers their positions, then writes the problems as results that refer
 * back to them. MessageText supplies a result's sentence and PathToUri its file location. The JSON
 * is streamed through one writer, so Begin and End calls must stay paired and in document order.
 */
#include "SarifReport.h"

#include "JsonWriter.h"

#include <stdio.h>

#include <map>

namespace
{

// Compares ASCII ranges directly, so the locale has no influence and the bytes of a multi-byte
// UTF-8 character are escaped one by one.
bool Unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// "[KIND]"'s sentence without the file and line, which the location holds.
std::string MessageText(const SProblem& problem)
{
    SProblem bare = problem;
    bare.File.clear();
    bare.Line = 0;
    const std::string line = FormatProblem(bare);
    const std::string lead =
        std::string(": ") + SeverityName(problem.Severity) + " [" + problem.Kind + "]: ";
    // Relies on the prefix FormatProblem gives a problem with no file or line. If that format
    // changes, the whole line is used and no text is lost.
    return line.compare(0, lead.size(), lead) == 0 ? line.substr(lead.size()) : line;
}

} // namespace

std::string PathToUri(const std::string& path)
{
    std::string slashed = path;
    for (char& c : slashed)
    {
        if (c == '\\')
            c = '/';
    }
    std::string uri;
    size_t at = 0;
    if (!slashed.empty() && slashed[0] == '/')
        uri = "file://";
    else if (slashed.size() > 2 && slashed[1] == ':' && slashed[2] == '/')
    {
        // A Windows drive: file:///C:/...
        uri = "file:///" + slashed.substr(0, 2);
        at = 2;
    }
    for (; at < slashed.size(); ++at)
    {
        // Unsigned, so a byte above 0x7F prints as two hex digits; a negative char would be
        // widened and overrun the format.
        const unsigned char c = static_cast<unsigned char>(slashed[at]);
        if (Unreserved(c) || c == '/')
            uri += static_cast<char>(c);
        else
        {
            char escaped[4];
            snprintf(escaped, sizeof(escaped), "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

std::string SarifLog(const std::vector<SProblem>& problems, const std::string& toolVersion)
{
    CJsonWriter json;
    json.BeginObject();
    json.Member("$schema", "https://json.schemastore.org/sarif-2.1.0.json");
    json.Member("version", "2.1.0");
    json.Key("runs");
    json.BeginArray();
    json.BeginObject();
    json.Key("tool");
    json.BeginObject();
    json.Key("driver");
    json.BeginObject();
    json.Member("name", "lockout");
    json.Member("version", toolVersion);
    json.Key("rules");
    json.BeginArray();
    std::map<std::string, int64_t> ruleIndex;
    for (const SProblemKind& kind : ProblemKinds())
    {
        // The size is read before the new key is inserted (C++17 order), giving 0, 1, 2 and so on.
        // This equals the position in `rules` as long as the kinds are distinct.
        ruleIndex[kind.Kind] = static_cast<int64_t>(ruleIndex.size());
        json.BeginObject();
        json.Member("id", kind.Kind);
        json.Key("shortDescription");
        json.BeginObject();
        json.Member("text", kind.Description);
        json.EndObject();
        json.Key("defaultConfiguration");
        json.BeginObject();
        json.Member("level", SeverityName(kind.Severity));
        json.EndObject();
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    json.EndObject();
    // Written even with no problems: an empty array says the check ran and found nothing.
    json.Key("results");
    json.BeginArray();
    for (const SProblem& problem : problems)
    {
        json.BeginObject();
        json.Member("ruleId", problem.Kind);
        auto rule = ruleIndex.find(problem.Kind);
        // A kind outside ProblemKinds is still reported by its ruleId, just without an index.
        if (rule != ruleIndex.end())
            json.Member("ruleIndex", rule->second);
        // The problem's own severity, which takes precedence over the rule's default level.
        json.Member("level", SeverityName(problem.Severity));
        json.Key("message");
        json.BeginObject();
        json.Member("text", MessageText(problem));
        json.EndObject();
        json.Key("locations");
        json.BeginArray();
        json.BeginObject();
        json.Key("physicalLocation");
        json.BeginObject();
        json.Key("artifactLocation");
        json.BeginObject();
        json.Member("uri", PathToUri(problem.File));
        json.EndObject();
        // A problem of the whole file has no line.
        if (problem.Line > 0)
        {
            json.Key("region");
            json.BeginObject();
            json.Member("startLine", problem.Line);
            json.EndObject();
        }
        json.EndObject();
        json.EndObject();
        json.EndArray();
        if (!problem.AllowedBy.empty())
        {
            json.Key("suppressions");
            json.BeginArray();
            json.BeginObject();
            json.Member("kind", problem.AllowedBy == "--allow" ? "external" : "inSource");
            json.Member("justification", "accepted by " + problem.AllowedBy);
            json.EndObject();
            json.EndArray();
        }
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    json.EndArray();
    json.EndObject();
    return json.Text();
}

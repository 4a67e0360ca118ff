/*
 * Gathers the problems found in a configuration file into one list without repeats, marks the
 * warnings the user accepts, and writes the list as text lines or JSON. Problems enter through
 * Add, which uses m_Index to find an equal entry in m_List; ApplyAllows then fills AllowedBy, and
 * Sort puts the list in line order. Since ApplyAllows appends its own warnings at the end, Sort
 * has to run after it for the output to be ordered. An accepted problem stays in the list: Count
 * and PrintText pass over it, while AllowedCount and WriteJson include it.
 */
#include "Problems.h"

#include <algorithm>
#include <utility>

// The table is built on the first call and shared afterwards, so the returned reference stays
// valid until the program ends. The Kind strings are what allow comments are matched against, so
// renaming one makes existing comments stop accepting it. The severity given here is not copied
// into problems by this code: each SProblem carries its own.
const std::vector<SProblemKind>& ProblemKinds()
{
    static const std::vector<SProblemKind> kinds = {
        // What the loader or the library refuses.
        {"cannot-open", ESeverity::ERROR, "the file cannot be opened or read"},
        {"malformed-xml", ESeverity::ERROR,
         "the loader cannot parse the file (not well-formed XML, an ID that is not a number, an "
         "attribute given twice, elements nested too deep, UTF-16)"},
        {"loader-refused", ESeverity::ERROR, "another refusal of the loader"},
        {"load-refused", ESeverity::ERROR,
         "the library refused the file and keeps the configuration it had"},
        {"duplicate-id", ESeverity::ERROR, "an operation whose ID another node has already"},
        {"duplicate-pair", ESeverity::ERROR,
         "an operation whose (Type, Value) another operation has already"},
        {"negative-lockout", ESeverity::ERROR, "a Lockout below 0"},
        {"unknown-affect", ESeverity::ERROR, "an affect entry naming an ID no node has"},
        {"library-message", ESeverity::ERROR, "another message of the library"},
        // What the library accepts but is probably a mistake.
        {"duplicate-group-id", ESeverity::WARNING,
         "a type group or sub-group whose ID is taken: the library drops it and goes on"},
        {"unknown-attribute", ESeverity::WARNING,
         "an attribute the configuration does not use (a misspelt Lockout is a lockout of 0)"},
        {"unknown-element", ESeverity::WARNING, "an element name the configuration does not use"},
        {"wrong-level", ESeverity::WARNING,
         "an element at a depth its name does not fit (an Operation directly under a "
         "TypeGroup is read as a sub-group)"},
        {"bad-number", ESeverity::WARNING,
         "a number that is not a plain decimal integer in the signed 32-bit range (0x400, "
         "1,500, 9999999999): the library takes the default instead"},
        {"missing-id", ESeverity::WARNING, "an element without ID"},
        {"missing-type", ESeverity::WARNING, "a type group without a usable Type (-1)"},
        {"missing-value", ESeverity::WARNING, "an operation without Value (-1)"},
        {"missing-lockout", ESeverity::WARNING, "an affect entry without Lockout (0 ms)"},
        {"no-operations", ESeverity::WARNING, "a file that configures no operation at all"},
        {"server-zero-lockout", ESeverity::WARNING,
         "a lockout of 200 ms or less, which a server applies as 0"},
        {"empty-group-affect", ESeverity::WARNING,
         "a lockout of a group that holds no operations: a timer nothing waits for"},
        {"no-self-lockout", ESeverity::WARNING, "an operation that does not lock itself out"},
        {"lost-on-relog", ESeverity::WARNING,
         "a lockout of 31 minutes or more: the database record keeps only lockouts with more "
         "than 1 and less than 31 minutes left, so a relog frees it until then"},
        {"list-overflow", ESeverity::WARNING,
         "a perform that starts more timers than one list message carries (32), said once at "
         "the group too large or the operation: the client never learns of the rest"},
        {"too-many-lockouts", ESeverity::WARNING,
         "more lockouts a player can hold at once than one list message carries (32): the "
         "client never learns of the rest"},
        {"library-difference", ESeverity::WARNING,
         "the library started other timers than the file's structure leads to"},
        {"not-utf8", ESeverity::WARNING,
         "a file that declares no GB encoding but holds bytes that are not UTF-8"},
        {"unused-allow", ESeverity::WARNING, "an allow comment that accepts no problem"},
    };
    return kinds;
}

// The match is exact, case included: "missing-id" is a kind, "Missing-ID" is not.
bool IsProblemKind(const std::string& kind)
{
    for (const SProblemKind& known : ProblemKinds())
    {
        if (kind == known.Kind)
            return true;
    }
    return false;
}

const char* SeverityName(ESeverity severity)
{
    return severity == ESeverity::ERROR ? "error" : "warning";
}

// Severity is not set here: the result is a warning because that is SProblem's default. Loads,
// Gloss and AllowedBy likewise stay empty, so it prints without a load suffix and starts out not
// accepted.
SProblem CheckWarning(const char* kind, const std::string& file, int32_t line, std::string text)
{
    SProblem problem;
    problem.Kind = kind;
    problem.File = file;
    problem.Line = line;
    problem.Text = std::move(text);
    problem.Source = "check";
    return problem;
}

void CProblemList::Add(SProblem problem)
{
    // The key copies its strings, so `problem` is still whole when it is moved into the list
    // below.
    auto key = std::make_tuple(static_cast<int>(problem.Severity), problem.Kind, problem.Line,
                               problem.Text);
    auto found = m_Index.find(key);
    if (found == m_Index.end())
    {
        // The size before the push is the position the new entry is about to get, so the index
        // must be written first.
        m_Index.emplace(std::move(key), m_List.size());
        m_List.push_back(std::move(problem));
        return;
    }
    std::vector<std::string>& loads = m_List[found->second].Loads;
    for (std::string& load : problem.Loads)
    {
        if (std::find(loads.begin(), loads.end(), load) == loads.end())
            loads.push_back(std::move(load));
    }
}

void CProblemList::ApplyAllows(const std::string& file, const CSourceText& source,
                               const std::set<std::string>& allowed, bool reportUnused)
{
    // Maps each line to positions in m_List, so the list must not be reordered while this is in
    // use. Several problems may share a line, hence the multimap.
    std::multimap<int32_t, size_t> byLine;
    for (size_t i = 0; i < m_List.size(); ++i)
        byLine.emplace(m_List[i].Line, i);
    std::vector<SProblem> unused;
    for (const SAllowComment& comment : source.Allows())
    {
        size_t accepted = 0;
        auto range = byLine.equal_range(comment.Target);
        for (auto it = range.first; it != range.second; ++it)
        {
            SProblem& problem = m_List[it->second];
            // Errors are passed over even when the comment names their kind. A comment with no
            // kinds matches nothing, so it always ends up with accepted at 0.
            if (problem.Severity != ESeverity::WARNING ||
                std::find(comment.Kinds.begin(), comment.Kinds.end(), problem.Kind) ==
                    comment.Kinds.end())
                continue;
            // The first comment to accept a problem is the one named. A later comment that also
            // matches still counts it, so it is not reported as unused.
            if (problem.AllowedBy.empty())
                problem.AllowedBy = "comment at line " + std::to_string(comment.Line);
            ++accepted;
        }
        if (accepted > 0 || !reportUnused)
            continue;
        SProblem problem = CheckWarning("unused-allow", file, comment.Line, "");
        if (comment.Kinds.empty())
            problem.Text = "this lockout-check comment accepts nothing: write "
                           "\"lockout-check: allow KIND\" on the line before the warning";
        else
        {
            std::string kinds;
            for (const std::string& kind : comment.Kinds)
                kinds += (kinds.empty() ? "" : ", ") + kind;
            problem.Text = "this comment allows " + kinds + ", but line " +
                           std::to_string(comment.Target) + " has no such warning";
            // Names just the first unknown kind, as a likely reason why the comment matched
            // nothing.
            for (const std::string& kind : comment.Kinds)
            {
                if (!IsProblemKind(kind))
                {
                    problem.Text += "; \"" + kind + "\" is not a kind of problem";
                    break;
                }
            }
        }
        unused.push_back(std::move(problem));
    }
    // Added once all comments are handled, so no allow comment can accept an unused-allow warning,
    // but before the loop below, so that `allowed` can.
    for (SProblem& problem : unused)
        Add(std::move(problem));
    for (SProblem& problem : m_List)
    {
        // A warning a comment has already accepted keeps that comment as its reason.
        if (problem.Severity == ESeverity::WARNING && problem.AllowedBy.empty() &&
            allowed.count(problem.Kind) != 0)
            problem.AllowedBy = "--allow";
    }
}

void CProblemList::Sort()
{
    std::stable_sort(m_List.begin(), m_List.end(),
                     [](const SProblem& a, const SProblem& b) { return a.Line < b.Line; });
    // Sorting moves the entries, so the stored positions are stale. Without the rebuild, a later
    // Add would join its loads to the wrong problem.
    m_Index.clear();
    for (size_t i = 0; i < m_List.size(); ++i)
        m_Index.emplace(std::make_tuple(static_cast<int>(m_List[i].Severity), m_List[i].Kind,
                                        m_List[i].Line, m_List[i].Text),
                        i);
}

// Counts what still stands against the file: accepted problems are left out.
size_t CProblemList::Count(ESeverity severity) const
{
    size_t count = 0;
    for (const SProblem& problem : m_List)
    {
        if (problem.Severity == severity && problem.AllowedBy.empty())
            ++count;
    }
    return count;
}

size_t CProblemList::AllowedCount() const
{
    size_t count = 0;
    for (const SProblem& problem : m_List)
    {
        if (!problem.AllowedBy.empty())
            ++count;
    }
    return count;
}

namespace
{

// One load gives "client load", two give "server and client loads", and none gives an empty
// string, which callers test to leave out the brackets.
std::string LoadsText(const std::vector<std::string>& loads)
{
    if (loads.empty())
        return std::string();
    std::string text;
    for (size_t i = 0; i < loads.size(); ++i)
    {
        // The last item is joined with "and", earlier ones with a comma: a, b, c becomes "a, b and
        // c".
        if (i > 0)
            text += i + 1 == loads.size() ? " and " : ", ";
        text += loads[i];
    }
    return text + (loads.size() == 1 ? " load" : " loads");
}

} // namespace

std::string FormatProblem(const SProblem& problem)
{
    std::string line = problem.File;
    if (problem.Line > 0)
        line += ":" + std::to_string(problem.Line);
    line += std::string(": ") + SeverityName(problem.Severity) + " [" + problem.Kind + "]: ";
    if (problem.Provisional)
        line += "once the library accepts the file: ";
    const std::string loads = LoadsText(problem.Loads);
    // A message of the library's own leads with what it means; its text,
    // what operators find in their logs, follows as it stands.
    if (!problem.Gloss.empty())
        return line + problem.Gloss + "; library message" +
               (loads.empty() ? std::string() : " (" + loads + ")") + ": \"" + problem.Text + "\"";
    line += problem.Text;
    if (!loads.empty())
        line += " (" + loads + ")";
    return line;
}

void CProblemList::PrintText(FILE* out) const
{
    for (const SProblem& problem : m_List)
    {
        if (problem.AllowedBy.empty())
            fprintf(out, "%s\n", FormatProblem(problem).c_str());
    }
}

// "allowed" and "loads" are written for every problem, the latter as an empty array when no load
// said it. "gloss", "provisional" and "allowedBy" appear only when they hold something, so a
// reader must treat them as optional.
void WriteProblem(CJsonWriter& json, const SProblem& problem)
{
    json.BeginObject();
    json.Member("severity", SeverityName(problem.Severity));
    json.Member("kind", problem.Kind);
    json.Member("file", problem.File);
    json.Member("line", problem.Line);
    json.Member("text", problem.Text);
    if (!problem.Gloss.empty())
        json.Member("gloss", problem.Gloss);
    json.Member("source", problem.Source);
    json.Key("loads");
    json.BeginArray();
    for (const std::string& load : problem.Loads)
        json.String(load);
    json.EndArray();
    json.Member("allowed", !problem.AllowedBy.empty());
    if (problem.Provisional)
        json.Member("provisional", true);
    if (!problem.AllowedBy.empty())
        json.Member("allowedBy", problem.AllowedBy);
    json.EndObject();
}

// Writes the entries in list order, the same order List() gives, so a caller can match other data
// to them by position as long as nothing is added or sorted in between.
void CProblemList::WriteJson(CJsonWriter& json) const
{
    json.BeginArray();
    for (const SProblem& problem : m_List)
        WriteProblem(json, problem);
    json.EndArray();
}

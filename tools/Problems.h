// The problems a check finds in a configuration file, each one flat line
// that editors and CI problem matchers read:
//
//   FILE:LINE: error [KIND]: TEXT
//   FILE:LINE: warning [KIND]: TEXT
//
// A library message leads with what it means in plain words, followed by
// its own text as it stands (what operators see in their logs). The same problem said by both loads
// (server and client) is one problem that names both. A warning may be accepted by an allow comment
// in the file or by its kind on the command line; it is then counted and kept in the JSON report,
// but no longer shown or counted against the file. An error cannot be accepted: the library refuses
// the file whatever the tool is told.
#ifndef LOCKOUT_TOOLS_PROBLEMS_H
#define LOCKOUT_TOOLS_PROBLEMS_H

#include "JsonWriter.h"
#include "SourceText.h"

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

enum class ESeverity
{
    ERROR,
    WARNING,
};

struct SProblem
{
    ESeverity Severity = ESeverity::WARNING;
    std::string Kind;
    std::string File;
    // 0 when the problem concerns the file as a whole.
    int32_t Line = 0;
    // The library's or the loader's message as it stands, or the tool's own
    // sentence.
    std::string Text;
    // What a library or loader message means and what to do; empty for the
    // tool's own sentences, which say it themselves.
    std::string Gloss;
    // "library", "loader" or "check".
    std::string Source;
    // The loads that said it ("server", "client"); empty for the tool's own.
    std::vector<std::string> Loads;
    // Accepted by "comment at line N" or "--allow"; empty when not.
    std::string AllowedBy;
    // Worked out from the file alone, as the library refused it: what the
    // library will do once the errors are fixed.
    bool Provisional = false;
};

// Every kind a check reports, with its severity and a short description,
// in the order a designer's guide lists them.
struct SProblemKind
{
    const char* Kind;
    ESeverity Severity;
    const char* Description;
};
const std::vector<SProblemKind>& ProblemKinds();
bool IsProblemKind(const std::string& kind);

const char* SeverityName(ESeverity severity);

class CProblemList
{
public:
    // Adds `problem`, or joins its loads to an equal one already listed.
    void Add(SProblem problem);

    // Marks the warnings accepted by the file's allow comments and by
    // `allowed` (kinds), then, with `reportUnused` (every check could run),
    // warns of allow comments that accepted nothing.
    void ApplyAllows(const std::string& file, const CSourceText& source,
                     const std::set<std::string>& allowed, bool reportUnused);

    // In line order, the file-wide ones first; equal lines keep their order.
    void Sort();

    const std::vector<SProblem>& List() const { return m_List; }
    size_t Count(ESeverity severity) const;
    size_t AllowedCount() const;

    // One line per problem that is not accepted.
    void PrintText(FILE* out) const;
    // An array of every problem, accepted ones marked.
    void WriteJson(CJsonWriter& json) const;

private:
    std::vector<SProblem> m_List;
    std::map<std::tuple<int, std::string, int32_t, std::string>, size_t> m_Index;
};

// A warning of the tool's own (source "check", said by no load) at `line`
// of `file`.
SProblem CheckWarning(const char* kind, const std::string& file, int32_t line, std::string text);

// "FILE:LINE: warning [KIND]: TEXT (client load)", or for a library message
// "FILE:LINE: error [KIND]: GLOSS; library message (server and client
// loads): "TEXT"".
std::string FormatProblem(const SProblem& problem);

// The problem written as one JSON object.
void WriteProblem(CJsonWriter& json, const SProblem& problem);

#endif

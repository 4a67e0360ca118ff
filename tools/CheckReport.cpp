/*
 * Runs the checks on one configuration file and turns the outcome into text lines or a JSON
 * object. CheckFile fills a SCheckResult in a fixed order: load, load problems, structure and
 * perform checks, allows, sort, exit status. PrintCheckText and WriteCheckJson then only read that
 * result, and both dereference its Config, so CheckFile has to run first. PrintRefusedJson works
 * from a loaded configuration alone and shares the opening members and the load sections with the
 * full report.
 */
#include "CheckReport.h"

#include "FileChecks.h"
#include "LibraryChecks.h"
#include "TimeText.h"
#include "ToolCommands.h"
#include "XmlScriptLoader.h"

namespace
{

// Readability is not stored in the result: it is derived from the problem list, so it holds only
// after AddLoadProblems has run. One problem of this kind is enough.
bool Unreadable(const SCheckResult& result)
{
    for (const SProblem& problem : result.Problems.List())
    {
        if (problem.Kind == "cannot-open")
            return true;
    }
    return false;
}

// Only a count of exactly 1 drops the "s": 0 gives "0 errors", 1 gives "1 error".
std::string Plural(size_t count, const char* word)
{
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

} // namespace

void WriteLoadJson(CJsonWriter& json, const CLoadedConfiguration& config, const char* name,
                   const SLoadSide& side)
{
    // Writes a bare object as a value, so the caller must have written the member's key just
    // before.
    json.BeginObject();
    json.Member("loaded", side.Loaded);
    json.Key("messages");
    json.BeginArray();
    for (const SLoadMessage& message : side.Messages)
    {
        SProblem problem;
        // The lookup fills in kind, severity and gloss for a message it recognises. When it
        // returns false, the fallback below supplies a kind and a severity, so each message in the
        // report has both.
        if (!LoadMessageProblem(config, name, side, message, &problem))
        {
            // Kept in the load's own list: it is what the loader said.
            problem.Kind = "load-refused";
            problem.Severity = ESeverity::ERROR;
            problem.Text = message.Text;
        }
        json.BeginObject();
        // The loader's own wording goes out here even when the lookup gave the problem a different
        // text.
        json.Member("text", message.Text);
        json.Member("kind", problem.Kind);
        json.Member("severity", SeverityName(problem.Severity));
        if (!problem.Gloss.empty())
            json.Member("gloss", problem.Gloss);
        json.Member("file", config.File());
        json.Member("line", message.Line);
        json.Member("source", message.Source);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

bool CheckFile(const std::string& modulePath, const std::string& file,
               const std::set<std::string>& allowed, SCheckResult* result, const std::string* text)
{
    // The result owns the configuration and is given it before loading starts, so File() and the
    // load sides stay available to the report functions after this call returns.
    result->Config = std::make_unique<CLoadedConfiguration>();
    CLoadedConfiguration& config = *result->Config;
    if (!config.Load(modulePath, file, text))
    {
        // The one path that returns false. It leaves before any check, so only Error and Status
        // describe the outcome; a file that is merely refused goes on and returns true.
        result->Error = config.Error();
        result->Status = EXIT_CANNOT_RUN;
        return false;
    }
    // A file the loader could not parse is read once more, to say where
    // its nesting breaks.
    std::string unparsed;
    std::string unread;
    // The && and the conditional decide what is read: with a model nothing is; with given text
    // that text is copied and the file is not opened; otherwise the file is read. If that read
    // fails, reread is false and AddLoadProblems gets a null pointer instead of an empty text.
    const bool reread =
        config.Model() == nullptr &&
        (text != nullptr ? (unparsed = *text, true) : ReadScriptFile(file, &unparsed, &unread));
    AddLoadProblems(config, &result->Problems, reread ? &unparsed : nullptr);
    if (config.Model() != nullptr)
    {
        // Both checks walk the model, so they are skipped when parsing gave none. The problem list
        // then holds load problems only.
        CheckFileStructure(*config.Model(), config.Source(), &result->Problems);
        CheckPerforms(config, &result->Problems, &result->Totals);
    }
    // In a refused file the warnings that need both tables are not known.
    result->Problems.ApplyAllows(file, config.Source(), allowed, config.BothLoaded());
    // Allows are applied after the last check has added its problems and before the counts that
    // decide the status.
    result->Problems.Sort();
    // Refusal wins over warnings: if just one of the two loads failed, the status is EXIT_REFUSED
    // even with no error in the list. With both loaded, no errors and 2 warnings it is
    // EXIT_WARNINGS.
    if (!config.BothLoaded() || result->Problems.Count(ESeverity::ERROR) > 0)
        result->Status = EXIT_REFUSED;
    else
        result->Status = result->Problems.Count(ESeverity::WARNING) > 0 ? EXIT_WARNINGS : EXIT_DONE;
    return true;
}

void PrintCheckText(FILE* out, const SCheckResult& result)
{
    const CLoadedConfiguration& config = *result.Config;
    result.Problems.PrintText(out);
    const size_t allowed = result.Problems.AllowedCount();
    std::string counts = Plural(result.Problems.Count(ESeverity::ERROR), "error") + ", " +
                         Plural(result.Problems.Count(ESeverity::WARNING), "warning");
    // The bracket is left out when nothing was allowed, as in "0 errors, 2 warnings" against "0
    // errors, 2 warnings (1 allowed)".
    if (allowed > 0)
        counts += " (" + std::to_string(allowed) + " allowed)";
    const SPerformTotals& totals = result.Totals;
    if (totals.MinuteOrLess > 0)
        fprintf(out,
                "relog: %s of the %s lockouts last a minute or less on a server, so no relog "
                "keeps them: a record keeps whole minutes from 1 to 30 (by design, not a "
                "warning)\n",
                Thousands(static_cast<int64_t>(totals.MinuteOrLess)).c_str(),
                Thousands(static_cast<int64_t>(totals.Lockouts)).c_str());
    // For an unreadable file neither "accepted" nor "refused" would tell the reader anything, so
    // the line leaves out both load states but keeps the counts and the status.
    if (Unreadable(result))
        fprintf(out, "%s: cannot be read, not checked; %s (exit status %d)\n",
                config.File().c_str(), counts.c_str(), result.Status);
    else
        fprintf(out, "%s: server load: %s, client load: %s; %s (exit status %d)\n",
                config.File().c_str(), config.Server().Loaded ? "accepted" : "refused",
                config.Client().Loaded ? "accepted" : "refused", counts.c_str(), result.Status);
}

// The object is left open: the caller adds its own members and must call EndObject itself.
void BeginReportJson(CJsonWriter& json, const char* command)
{
    json.BeginObject();
    json.Member("formatVersion", REPORT_FORMAT_VERSION);
    json.Member("command", command);
}

void WriteCheckJson(CJsonWriter& json, const SCheckResult& result)
{
    const CLoadedConfiguration& config = *result.Config;
    BeginReportJson(json, "check");
    json.Member("file", config.File());
    json.Member("readable", !Unreadable(result));
    // A file that declares no encoding is reported as UTF-8, so the member is never empty.
    json.Member("encoding", config.Source().DeclaredEncoding().empty()
                                ? std::string("UTF-8")
                                : config.Source().DeclaredEncoding());
    json.Key("server");
    WriteLoadJson(json, config, "server", config.Server());
    json.Key("client");
    WriteLoadJson(json, config, "client", config.Client());
    json.Key("problems");
    result.Problems.WriteJson(json);
    json.Key("relog");
    json.BeginObject();
    json.Member("lockouts", static_cast<int64_t>(result.Totals.Lockouts));
    json.Member("minuteOrLess", static_cast<int64_t>(result.Totals.MinuteOrLess));
    json.EndObject();
    json.Key("counts");
    json.BeginObject();
    json.Member("errors", static_cast<int64_t>(result.Problems.Count(ESeverity::ERROR)));
    json.Member("warnings", static_cast<int64_t>(result.Problems.Count(ESeverity::WARNING)));
    json.Member("allowed", static_cast<int64_t>(result.Problems.AllowedCount()));
    json.EndObject();
    // The same number that the text summary prints as the exit status.
    json.Member("status", result.Status);
    json.EndObject();
}

void PrintRefusedJson(FILE* out, const CLoadedConfiguration& config, const char* command)
{
    // A list of its own, holding load problems only: no structure or perform checks, no allows,
    // and so no counts or status member in this report.
    CProblemList problems;
    AddLoadProblems(config, &problems);
    problems.Sort();
    CJsonWriter json;
    BeginReportJson(json, command);
    json.Member("file", config.File());
    json.Member("readable", config.Model() != nullptr);
    json.Key("server");
    WriteLoadJson(json, config, "server", config.Server());
    json.Key("client");
    WriteLoadJson(json, config, "client", config.Client());
    json.Key("problems");
    problems.WriteJson(json);
    json.EndObject();
    // The report is built completely in memory and written with one call, so no half-finished
    // object reaches the stream while it is being composed.
    fputs(json.Text().c_str(), out);
    // Whole before any message for people on the error stream.
    fflush(out);
}

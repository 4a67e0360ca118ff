// `lockout report FILE [-o OUT.html]`, `lockout report OLD NEW [-o OUT.html]`:
// one self-contained HTML page (ReportPage.h) of a configuration: every
// operation, what its perform locks out and what locks it out, check's
// problems beside the operations they concern and, given two files, what a
// reload from OLD to NEW would change.
//
// The page holds one JSON blob written here from the same answers the other
// subcommands give: check's report as CheckFile writes it, each operation's
// timers as explain finds them (ReportOperation), the changes as diff finds
// them (DiffOperations). The page only lays them out; "locked out by" is the
// same rows read the other way (every perform's timers on the operation's
// ID).
//
// Exit status: as check's for FILE (NEW), and 1 also when a reload would
// change something; 2 a load was refused (the page is still written, with
// the problems), 3 the tool could not run or write the page.
#include "CheckReport.h"
#include "ConfigurationDiff.h"
#include "JsonWriter.h"
#include "LoadedConfiguration.h"
#include "OperationReport.h"
#include "RelogRule.h"
#include "ReportPage.h"
#include "Subcommand.h"
#include "ToolCommands.h"
#include "Utf8File.h"

#include <CLI/CLI.hpp>

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

struct SReportArguments
{
    // FILE, or OLD NEW.
    std::vector<std::string> Files;
    std::string Output;
};

// A time at one end of a timer in the page's data: the milliseconds the
// table started it with, or one of these.
const int32_t TIME_KEPT = -1;
const int32_t TIME_NOT_PROBED = -2;

int32_t PageTime(const SReachTime& time, bool probed)
{
    if (!probed)
        return TIME_NOT_PROBED;
    return time.Started ? time.Duration : TIME_KEPT;
}

// Texts many rows share (the relog column), written once and named by index.
class CSharedTexts
{
public:
    int64_t Index(const std::string& text)
    {
        auto found = m_Index.emplace(text, m_Texts.size());
        if (found.second)
            m_Texts.push_back(text);
        return static_cast<int64_t>(found.first->second);
    }
    const std::vector<std::string>& Texts() const { return m_Texts; }

private:
    std::map<std::string, size_t> m_Index;
    std::vector<std::string> m_Texts;
};

class CReportData
{
public:
    CReportData(const CLoadedConfiguration& config, CJsonWriter& json)
        : m_Config(config), m_Model(*config.Model()), m_Json(json)
    {
    }

    // "nodes": [[level, id, name, line, parent], ...] for every group and
    // operation in file order; "ops": one row per operation (see the page's
    // script for the columns); "problemNodes": for each of check's
    // problems, the node at its line (an operation for its affect entries'
    // lines), -1 if none.
    void Write(const CProblemList& problems)
    {
        WriteNodes();
        WriteOperations();
        m_Json.Key("relogTexts");
        m_Json.BeginArray();
        for (const std::string& text : m_Relog.Texts())
            m_Json.String(text);
        m_Json.EndArray();
        WriteProblemNodes(problems);
    }

private:
    void WriteNodes()
    {
        for (const SConfigNode* group : m_Model.TypeGroups())
            Number(group);
        // Every operation has its row, whatever holds it.
        for (const SConfigNode* op : m_Model.Operations())
        {
            if (m_Index.count(op) == 0)
                Number(op);
        }
        m_Json.Key("nodes");
        m_Json.BeginArray();
        for (const SConfigNode* node : m_Order)
        {
            m_Json.BeginArray();
            m_Json.Int(static_cast<int>(node->Level));
            m_Json.Int(node->ID);
            m_Json.String(node->Name);
            m_Json.Int(node->Line);
            m_Json.Int(IndexOf(node->Parent));
            m_Json.EndArray();
        }
        m_Json.EndArray();
    }

    void Number(const SConfigNode* node)
    {
        m_Index.emplace(node, static_cast<int64_t>(m_Order.size()));
        m_Order.push_back(node);
        if (node->Level == ENodeLevel::OPERATION)
            return;
        for (const SConfigNode* child : node->Children)
            Number(child);
    }

    int64_t IndexOf(const SConfigNode* node) const
    {
        if (node == nullptr)
            return -1;
        auto found = m_Index.find(node);
        return found != m_Index.end() ? found->second : -1;
    }

    // [node, type, value, selfServer, selfClient, relog, resolved,
    //  performServer, performClient, serverTimers,
    //  [[timerID, on, [through...], affectLine, server, client, relog], ...],
    //  [note, ...]]
    void WriteOperations()
    {
        ILockoutSys* server = m_Config.ServerSys();
        ILockoutSys* client = m_Config.ClientSys();
        m_Json.Key("ops");
        m_Json.BeginArray();
        for (const SConfigNode* op : m_Model.Operations())
        {
            // An operation whose pair another one holds is never performed:
            // the library resolves the pair to the first.
            const bool resolved = m_Model.FirstWithPair(op->Type, op->Value) == op;
            const bool both = server != nullptr && client != nullptr;
            const int32_t selfServer = both ? server->GetSelfLockoutTime(op->Type, op->Value) : -1;
            const int32_t selfClient = both ? client->GetSelfLockoutTime(op->Type, op->Value) : -1;
            m_Json.BeginArray();
            m_Json.Int(IndexOf(op));
            m_Json.Int(op->Type);
            m_Json.Int(op->Value);
            m_Json.Int(selfServer);
            m_Json.Int(selfClient);
            m_Json.Int(both ? m_Relog.Index(RelogColumn(selfServer)) : -1);
            m_Json.Bool(resolved);
            if (resolved && both)
                WriteTimers(ReportOperation(m_Model, *op, server, client));
            else
                WriteTimers(SOperationReport());
            m_Json.EndArray();
        }
        m_Json.EndArray();
    }

    void WriteTimers(const SOperationReport& report)
    {
        m_Json.Int(report.ServerPerform);
        m_Json.Int(report.ClientPerform);
        m_Json.Int(static_cast<int64_t>(report.ServerTimers));
        m_Json.BeginArray();
        for (const SReachReport& reach : report.Reaches)
        {
            m_Json.BeginArray();
            m_Json.Int(reach.Reach.LeafID);
            m_Json.Int(IndexOf(reach.Reach.Leaf));
            m_Json.BeginArray();
            for (const SConfigNode* group : reach.Reach.Through)
                m_Json.Int(IndexOf(group));
            m_Json.EndArray();
            m_Json.Int(reach.Reach.Affect->Line);
            m_Json.Int(PageTime(reach.Server, report.ServerProbed));
            m_Json.Int(PageTime(reach.Client, report.ClientProbed));
            // As explain's column: kept over a relog follows the server's time.
            m_Json.Int(report.ServerProbed && reach.Server.Started
                           ? m_Relog.Index(RelogColumn(reach.Server.Duration))
                           : -1);
            m_Json.EndArray();
        }
        m_Json.EndArray();
        m_Json.BeginArray();
        for (const std::string& note : report.Notes)
            m_Json.String(note);
        m_Json.EndArray();
    }

    void WriteProblemNodes(const CProblemList& problems)
    {
        // An affect entry's line stands for its operation.
        std::unordered_map<int32_t, int64_t> byLine;
        for (const SConfigNode* node : m_Order)
        {
            byLine.emplace(node->Line, IndexOf(node));
            if (node->Level != ENodeLevel::OPERATION)
                continue;
            for (const SConfigNode* affect : node->Children)
                byLine.emplace(affect->Line, IndexOf(node));
        }
        m_Json.Key("problemNodes");
        m_Json.BeginArray();
        for (const SProblem& problem : problems.List())
        {
            auto found = byLine.find(problem.Line);
            m_Json.Int(found != byLine.end() ? found->second : -1);
        }
        m_Json.EndArray();
    }

    const CLoadedConfiguration& m_Config;
    const CConfigModel& m_Model;
    CJsonWriter& m_Json;
    std::vector<const SConfigNode*> m_Order;
    std::unordered_map<const SConfigNode*, int64_t> m_Index;
    CSharedTexts m_Relog;
};

// "changes": [[kind, text, inOld, line, type, value, id], ...] as diff
// reports them.
void WriteChanges(CJsonWriter& json, const std::vector<SChange>& changes)
{
    json.Key("changes");
    json.BeginArray();
    for (const SChange& change : changes)
    {
        json.BeginArray();
        json.String(ChangeKindName(change.Kind));
        json.String(change.Text);
        json.Bool(change.InOld);
        json.Int(change.Line);
        json.Int(change.Type);
        json.Int(change.Value);
        json.Int(change.ID);
        json.EndArray();
    }
    json.EndArray();
}

// The writer's indented text without the layout: a page of 100,000
// operations carries a blob of several megabytes, half of it indentation.
std::string Compact(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            out += c;
            if (c == '\\')
                out += text[++i];
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
            out += c;
        }
        else if (c != ' ' && c != '\n')
        {
            out += c;
        }
    }
    return out;
}

// The default page: the file's name without its extension, with .html, in
// the current directory.
std::string DefaultOutput(const std::string& file)
{
    return std::filesystem::u8path(file).stem().u8string() + ".html";
}

bool WriteFile(const std::string& path, const std::string& text)
{
    FILE* file = OpenUtf8File(path, "wb");
    if (file == nullptr)
        return false;
    const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && written;
}

// Check's result for the page's file, kept to the end of the process as the
// other commands keep their configuration (LoadedConfiguration.h).
SCheckResult& CheckResultKeptToExit()
{
    static SCheckResult* result = new SCheckResult;
    return *result;
}

int RunReport(const SToolOptions& options, const SReportArguments& arguments)
{
    const std::string& file = arguments.Files.back();
    const bool compare = arguments.Files.size() == 2;
    SCheckResult& result = CheckResultKeptToExit();
    if (!CheckFile(options.ModulePath, file, {}, &result))
    {
        fprintf(stderr, "lockout: %s\n", result.Error.c_str());
        return EXIT_CANNOT_RUN;
    }
    const CLoadedConfiguration& config = *result.Config;
    int status = result.Status;

    CJsonWriter json;
    BeginReportJson(json, "report");
    json.Member("file", file);
    json.Key("check");
    WriteCheckJson(json, result);
    if (config.Model() != nullptr)
        CReportData(config, json).Write(result.Problems);
    if (compare)
    {
        const std::string& old = arguments.Files.front();
        CLoadedConfiguration& before = ConfigurationKeptToExit();
        if (!before.Load(options.ModulePath, old))
        {
            fprintf(stderr, "lockout: %s\n", before.Error().c_str());
            return EXIT_CANNOT_RUN;
        }
        json.Member("old", old);
        json.Member("oldLoaded", before.BothLoaded());
        if (before.BothLoaded() && config.BothLoaded())
        {
            const std::vector<SChange> changes =
                DiffOperations(SnapshotOperations(before), SnapshotOperations(config));
            WriteChanges(json, changes);
            if (!changes.empty())
                status = std::max<int>(status, EXIT_DIFFERENT);
        }
        else
        {
            status = EXIT_REFUSED;
        }
    }
    json.Member("status", status);
    json.EndObject();

    const std::string output = arguments.Output.empty() ? DefaultOutput(file) : arguments.Output;
    if (!WriteFile(output, ReportPage(Compact(json.Text()))))
    {
        fprintf(stderr, "lockout: cannot write %s\n", output.c_str());
        return EXIT_CANNOT_RUN;
    }
    printf("%s: %zu operation%s, %zu problem%s; wrote %s (exit status %d)\n", file.c_str(),
           config.Model() != nullptr ? config.Model()->Operations().size() : 0,
           config.Model() != nullptr && config.Model()->Operations().size() == 1 ? "" : "s",
           result.Problems.List().size(), result.Problems.List().size() == 1 ? "" : "s",
           output.c_str(), status);
    return status;
}

} // namespace

void AddReportCommand(CLI::App& app, const SToolOptions& options, int* exitCode)
{
    auto [report, arguments] = AddSubcommand(
        app, "report",
        "Write one self-contained HTML page of a configuration: every operation, what it locks "
        "out and what locks it out, check's problems and, given OLD NEW, what a reload would "
        "change",
        options, exitCode, RunReport);
    report->add_option("FILE", arguments->Files, "FILE, or OLD NEW to show what a reload changes")
        ->required()
        ->expected(1, 2);
    report->add_option("-o,--output", arguments->Output,
                       "Page to write (default: FILE's (NEW's) name with .html in place of its "
                       "extension, in the current directory)");
}

// `lockout check FILE [--format text|json]`: loads a configuration through
// the built library as a client table and as a server table, shows every
// message of each load with the file and line of the node it names, then
// warns of what loads silently but is probably a mistake.
//
// Each warning rests on an answer of the library: the times come from
// performing every operation on fresh parts of each table (PerformProbe.h)
// and from GetSelfLockoutTime, refused groups from the library's messages.
// The file's structure only says where.
//
// Exit status: 0 clean, 1 warnings only, 2 a load was refused (or the file
// could not be read), 3 the tool could not run.
#include "LoadedConfiguration.h"
#include "OperationReport.h"
#include "Subcommand.h"
#include "ToolCommands.h"

#include "JsonWriter.h"

#include <CLI/CLI.hpp>

#include <stdio.h>

#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{

struct SCheckArguments
{
    std::string File;
    std::string Format = "text";
};

struct SWarning
{
    std::string Kind;
    std::string Text;
    int32_t Line;
};

class CWarnings
{
public:
    void Add(const std::string& kind, int32_t line, const std::string& text)
    {
        if (m_Seen.insert(std::make_tuple(kind, line, text)).second)
            m_List.push_back(SWarning{kind, text, line});
    }
    const std::vector<SWarning>& List() const { return m_List; }

private:
    std::set<std::tuple<std::string, int32_t, std::string>> m_Seen;
    std::vector<SWarning> m_List;
};

bool HasUsableInt(const SConfigNode& node, const char* key)
{
    int32_t ignored = 0;
    return const_cast<CScriptNode*>(node.Element)->GetInt(key, &ignored, 0) != 0;
}

bool IsGroup(const SConfigNode& node)
{
    return node.Level == ENodeLevel::TYPE_GROUP || node.Level == ENodeLevel::SUB_GROUP;
}

void StructureWarnings(const CConfigModel& model, CWarnings* warnings)
{
    for (const SConfigNode* group : model.TypeGroups())
    {
        if (!HasUsableInt(*group, "Type"))
            warnings->Add("missing-type", group->Line,
                          CConfigModel::Describe(*group) +
                              " has no usable \"Type\": its operations take Type -1");
    }
    for (const SConfigNode* op : model.Operations())
    {
        if (!HasUsableInt(*op, "Value"))
            warnings->Add("missing-value", op->Line,
                          CConfigModel::Describe(*op) + " has no usable \"Value\": it takes -1");
    }
    // Groups the library refused for a taken ID (from its messages).
    for (const SConfigNode* node : model.EntryOrder())
    {
        if (!node->Refused || !IsGroup(*node))
            continue;
        const SConfigNode* holder = model.Holder(node->ID);
        std::string text = CConfigModel::Describe(*node) + " is refused: ID " +
                           std::to_string(node->ID) + " is taken";
        if (holder != nullptr)
            text += " by " + CConfigModel::Describe(*holder) + " (line " +
                    std::to_string(holder->Line) + ")";
        text += "; every list naming ID " + std::to_string(node->ID) + " leads there instead";
        warnings->Add("duplicate-group-id", node->Line, text);
    }
}

void LibraryWarnings(const CLoadedConfiguration& config, CWarnings* warnings)
{
    const CConfigModel& model = *config.Model();
    ILockoutSys* server = config.ServerSys();
    ILockoutSys* client = config.ClientSys();
    if (server == nullptr && client == nullptr)
        return;
    for (const SProbePair& pair : config.Pairs())
    {
        const SConfigNode& op = *model.OperationsWithPair(pair.Type, pair.Value).front();
        SOperationReport report = ReportOperation(model, op, server, client, config.Pairs());
        const std::string who = CConfigModel::Describe(op);

        bool locksItself = false;
        for (const SReachReport& reach : report.Reaches)
        {
            const SConfigNode& affect = *reach.Reach.Affect;
            if (reach.Reach.LeafID == op.ID &&
                ((reach.Client.Started && reach.Client.Duration > 0) ||
                 (client == nullptr && reach.Server.Started && reach.Server.Duration > 0)))
                locksItself = true;
            if (reach.Server.Started && reach.Server.Duration == 0 && reach.Client.Started &&
                reach.Client.Duration > 0)
            {
                std::string leaf = reach.Reach.Leaf == &op ? "itself"
                                   : reach.Reach.Leaf != nullptr
                                       ? CConfigModel::Describe(*reach.Reach.Leaf)
                                       : "ID " + std::to_string(reach.Reach.LeafID);
                warnings->Add("server-zero-lockout", affect.Line,
                              "the lockout of " + std::to_string(reach.Client.Duration) +
                                  " ms that " + who + " puts on " + leaf +
                                  " is 0 on a server, which applies every lockout 200 ms "
                                  "shorter: only a client enforces it");
            }
            const SConfigNode* leaf = reach.Reach.Leaf;
            if (leaf != nullptr && IsGroup(*leaf))
            {
                std::string text =
                    "the affect of " + who + " on ID " + std::to_string(affect.AffectID);
                if (!reach.Reach.Through.empty())
                    text += " reaches " + CConfigModel::Describe(*leaf) + ", which";
                else
                    text += " names " + CConfigModel::Describe(*leaf) + ", which";
                text += " holds no operations: it becomes a single timer on ID " +
                        std::to_string(leaf->ID) + " that no operation waits for";
                warnings->Add("empty-group-affect", affect.Line, text);
            }
        }
        ILockoutSys* asked = client != nullptr ? client : server;
        if (asked->GetSelfLockoutTime(op.Type, op.Value) == 0 && !locksItself)
            warnings->Add("no-self-lockout", op.Line,
                          who + " does not lock itself out: no affect with a time above 0 "
                                "names it or a group holding it");
        for (const std::string& note : report.Notes)
            warnings->Add("library-difference", op.Line, who + ": " + note);
    }
}

std::string Where(const std::string& file, int32_t line)
{
    return line > 0 ? file + ":" + std::to_string(line) : file;
}

int Status(const CLoadedConfiguration& config, const CWarnings& warnings)
{
    if (!config.BothLoaded())
        return EXIT_REFUSED;
    return warnings.List().empty() ? EXIT_DONE : EXIT_WARNINGS;
}

void PrintText(const CLoadedConfiguration& config, const CWarnings& warnings, int status)
{
    const std::string& file = config.File();
    printf("%s\n", file.c_str());
    const std::pair<const char*, const SLoadSide*> sides[] = {{"server", &config.Server()},
                                                              {"client", &config.Client()}};
    for (const auto& side : sides)
    {
        printf("  %s load: %s\n", side.first, side.second->Loaded ? "accepted" : "refused");
        for (const SLoadMessage& message : side.second->Messages)
        {
            // The loader's own messages begin with the file already.
            if (message.Source == "loader" && message.Text.compare(0, file.size(), file) == 0)
                printf("    %s (loader)\n", message.Text.c_str());
            else
                printf("    %s: %s%s\n", Where(file, message.Line).c_str(), message.Text.c_str(),
                       message.Source == "loader" ? " (loader)" : "");
        }
    }
    for (const SWarning& warning : warnings.List())
        printf("%s: warning [%s]: %s\n", Where(file, warning.Line).c_str(), warning.Kind.c_str(),
               warning.Text.c_str());
    const size_t count = warnings.List().size();
    if (status == EXIT_REFUSED)
        printf("refused by the library; %zu warning%s (exit status %d)\n", count,
               count == 1 ? "" : "s", status);
    else
        printf("%zu warning%s (exit status %d)\n", count, count == 1 ? "" : "s", status);
}

void WriteSide(CJsonWriter& json, const CLoadedConfiguration& config, const SLoadSide& side)
{
    json.BeginObject();
    json.Member("loaded", side.Loaded);
    json.Key("messages");
    json.BeginArray();
    for (const SLoadMessage& message : side.Messages)
    {
        json.BeginObject();
        json.Member("text", message.Text);
        json.Member("file", config.File());
        json.Member("line", message.Line);
        json.Member("source", message.Source);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

void PrintJson(const CLoadedConfiguration& config, const CWarnings& warnings, int status)
{
    CJsonWriter json;
    json.BeginObject();
    json.Member("file", config.File());
    json.Key("server");
    WriteSide(json, config, config.Server());
    json.Key("client");
    WriteSide(json, config, config.Client());
    json.Key("warnings");
    json.BeginArray();
    for (const SWarning& warning : warnings.List())
    {
        json.BeginObject();
        json.Member("kind", warning.Kind);
        json.Member("text", warning.Text);
        json.Member("file", config.File());
        json.Member("line", warning.Line);
        json.EndObject();
    }
    json.EndArray();
    json.Member("status", status);
    json.EndObject();
    fputs(json.Text().c_str(), stdout);
}

int RunCheck(const SToolOptions& options, const SCheckArguments& arguments)
{
    CLoadedConfiguration config;
    if (!config.Load(options.ModulePath, arguments.File))
    {
        fprintf(stderr, "lockout: %s\n", config.Error().c_str());
        return EXIT_CANNOT_RUN;
    }
    CWarnings warnings;
    if (config.Model() != nullptr)
    {
        StructureWarnings(*config.Model(), &warnings);
        LibraryWarnings(config, &warnings);
    }
    int status = Status(config, warnings);
    if (arguments.Format == "json")
        PrintJson(config, warnings, status);
    else
        PrintText(config, warnings, status);
    return status;
}

} // namespace

void AddCheckCommand(CLI::App& app, const SToolOptions& options, int* exitCode)
{
    auto [check, arguments] = AddSubcommand(
        app, "check",
        "Load a configuration as a server and as a client table, show every message "
        "with its line, and warn of probable mistakes. Exit status: 0 clean, 1 warnings, "
        "2 refused, 3 the tool could not run",
        options, exitCode, RunCheck);
    check->add_option("FILE", arguments->File, "Configuration file")->required();
    check->add_option("--format", arguments->Format, "Report format")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
}

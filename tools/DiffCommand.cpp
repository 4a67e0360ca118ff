// `lockout diff OLD NEW [--format text|json]`: what reloading NEW in place
// of OLD would change, operation by operation (ConfigurationDiff.h). Each
// file is loaded through the built library, as a client table and as a
// server table, and its operations performed on fresh parts; a file either
// table refuses stops the comparison, with the library's messages. The JSON
// report is in the style of check's (CheckReport.h).
//
// Exit status: 0 nothing would change, 1 something would, 2 a file was
// refused (or a usage error), 3 the tool could not run.
#include "CheckReport.h"
#include "ConfigurationDiff.h"
#include "JsonWriter.h"
#include "LoadedConfiguration.h"
#include "Subcommand.h"
#include "ToolCommands.h"

#include <CLI/CLI.hpp>

#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

struct SDiffArguments
{
    std::string Old;
    std::string New;
    std::string Format = "text";
};

// One file as loaded, and its operations' lockouts.
struct SDiffSide
{
    std::string File;
    CLoadedConfiguration* Config = nullptr;
    std::vector<SOperationSnapshot> Operations;

    const SLoadSide& Server() const { return Config->Server(); }
    const SLoadSide& Client() const { return Config->Client(); }
    bool Loaded() const { return Config->BothLoaded(); }
};

// Loads `file` and performs its operations. False when the module cannot be
// loaded. Both files stay loaded, each with its own system objects; the
// library's trace sink is the tool's one (LoadedConfiguration.h), so each
// keeps its own messages.
bool LoadSide(const std::string& modulePath, const std::string& file, SDiffSide* side)
{
    side->File = file;
    side->Config = &ConfigurationKeptToExit();
    if (!side->Config->Load(modulePath, file))
    {
        fprintf(stderr, "lockout: %s\n", side->Config->Error().c_str());
        return false;
    }
    side->Operations = SnapshotOperations(*side->Config);
    return true;
}

std::string Where(const std::string& file, int32_t line)
{
    return line > 0 ? file + ":" + std::to_string(line) : file;
}

void PrintRefusal(const SDiffSide& side)
{
    fprintf(stderr, "lockout: the library refused %s (server load: %s, client load: %s):\n",
            side.File.c_str(), side.Server().Loaded ? "accepted" : "refused",
            side.Client().Loaded ? "accepted" : "refused");
    const SLoadSide& refused = side.Server().Loaded ? side.Client() : side.Server();
    for (const SLoadMessage& message : refused.Messages)
    {
        // The loader's own messages begin with the file already.
        if (message.Source == "loader" && message.Text.compare(0, side.File.size(), side.File) == 0)
            fprintf(stderr, "  %s\n", message.Text.c_str());
        else
            fprintf(stderr, "  %s: %s\n", Where(side.File, message.Line).c_str(),
                    message.Text.c_str());
    }
    fprintf(stderr, "`lockout check %s` says more\n", side.File.c_str());
}

void PrintText(const SDiffSide& before, const SDiffSide& after, const std::vector<SChange>& changes,
               int status)
{
    printf("%s -> %s: %zu operation%s before, %zu after\n", before.File.c_str(), after.File.c_str(),
           before.Operations.size(), before.Operations.size() == 1 ? "" : "s",
           after.Operations.size());
    for (const SChange& change : changes)
        printf("%s: %s: %s\n", Where(change.InOld ? before.File : after.File, change.Line).c_str(),
               ChangeKindName(change.Kind), change.Text.c_str());
    if (!changes.empty())
        printf("A reload changes what later performs start; timers already running keep "
               "their time.\n");
    printf("%zu change%s (exit status %d)\n", changes.size(), changes.size() == 1 ? "" : "s",
           status);
}

void WriteSide(CJsonWriter& json, const SDiffSide& side)
{
    json.BeginObject();
    json.Member("file", side.File);
    json.Member("operations", static_cast<int64_t>(side.Operations.size()));
    json.Key("server");
    WriteLoadJson(json, *side.Config, "server", side.Server());
    json.Key("client");
    WriteLoadJson(json, *side.Config, "client", side.Client());
    json.EndObject();
}

// A member that may be missing (negative): a time before or after in ms, a
// lockout's target or the group it goes through; null where there is none.
void IntOrNull(CJsonWriter& json, const char* name, int32_t value)
{
    json.Key(name);
    if (value < 0)
        json.Null();
    else
        json.Int(value);
}

void PrintJson(const SDiffSide& before, const SDiffSide& after, const std::vector<SChange>& changes,
               int status)
{
    CJsonWriter json;
    BeginReportJson(json, "diff");
    json.Key("old");
    WriteSide(json, before);
    json.Key("new");
    WriteSide(json, after);
    json.Key("changes");
    json.BeginArray();
    for (const SChange& change : changes)
    {
        json.BeginObject();
        json.Member("kind", ChangeKindName(change.Kind));
        json.Member("text", change.Text);
        json.Member("file", change.InOld ? before.File : after.File);
        json.Member("line", change.Line);
        json.Member("type", change.Type);
        json.Member("value", change.Value);
        json.Member("id", change.ID);
        // Only the lockout changes name the nodes locked out.
        IntOrNull(json, "target", change.TargetID);
        json.Key("targets");
        json.BeginArray();
        for (int32_t target : change.Targets)
            json.Int(target);
        json.EndArray();
        IntOrNull(json, "via", change.Via);
        json.Key("server");
        json.BeginObject();
        IntOrNull(json, "old", change.OldServer);
        IntOrNull(json, "new", change.NewServer);
        json.EndObject();
        json.Key("client");
        json.BeginObject();
        IntOrNull(json, "old", change.OldClient);
        IntOrNull(json, "new", change.NewClient);
        json.EndObject();
        json.EndObject();
    }
    json.EndArray();
    json.Member("status", status);
    json.EndObject();
    fputs(json.Text().c_str(), stdout);
}

int RunDiff(const SToolOptions& options, const SDiffArguments& arguments)
{
    SDiffSide before;
    SDiffSide after;
    if (!LoadSide(options.ModulePath, arguments.Old, &before) ||
        !LoadSide(options.ModulePath, arguments.New, &after))
        return EXIT_CANNOT_RUN;
    int status = EXIT_DONE;
    std::vector<SChange> changes;
    if (!before.Loaded() || !after.Loaded())
    {
        status = EXIT_REFUSED;
        if (arguments.Format != "json")
        {
            for (const SDiffSide* side : {&before, &after})
            {
                if (!side->Loaded())
                    PrintRefusal(*side);
            }
            return status;
        }
    }
    else
    {
        changes = DiffOperations(before.Operations, after.Operations);
        status = changes.empty() ? EXIT_DONE : EXIT_DIFFERENT;
    }
    if (arguments.Format == "json")
        PrintJson(before, after, changes, status);
    else
        PrintText(before, after, changes, status);
    return status;
}

} // namespace

void AddDiffCommand(CLI::App& app, const SToolOptions& options, int* exitCode)
{
    auto [diff, arguments] = AddSubcommand(
        app, "diff",
        "Show what reloading NEW in place of OLD would change, operation by operation: "
        "operations added and removed, lockouts added, removed, lengthened or shortened, "
        "with the times on a server and on a client",
        options, exitCode, RunDiff);
    diff->add_option("OLD", arguments->Old, "The configuration in force")->required();
    diff->add_option("NEW", arguments->New, "The configuration to load instead")->required();
    AddFormatOption(diff, &arguments->Format);
}

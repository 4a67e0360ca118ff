// `lockout diff OLD NEW [--format text|json]`: what reloading NEW in place
// of OLD would change, operation by operation (ConfigurationDiff.h). Each
// file is loaded through the built library in turn, as a client table and
// as a server table, and its operations performed on fresh parts; a file
// either table refuses stops the comparison, with the library's messages.
//
// Exit status: 0 nothing would change, 1 something would, 2 a file was
// refused (or a usage error), 3 the tool could not run.
#include "ConfigurationDiff.h"
#include "JsonWriter.h"
#include "LoadedConfiguration.h"
#include "Subcommand.h"
#include "ToolCommands.h"

#include <CLI/CLI.hpp>

#include <stdio.h>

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

// What is kept of one file once its module is unloaded.
struct SDiffSide
{
    std::string File;
    bool Readable = false;
    SLoadSide Server;
    SLoadSide Client;
    std::vector<SOperationSnapshot> Operations;

    bool Loaded() const { return Server.Loaded && Client.Loaded; }
};

// Loads `file`, keeps what the comparison needs and unloads it again, so the
// library holds one file at a time. False when the module cannot be loaded.
bool LoadSide(const std::string& modulePath, const std::string& file, SDiffSide* side)
{
    CLoadedConfiguration config;
    if (!config.Load(modulePath, file))
    {
        fprintf(stderr, "lockout: %s\n", config.Error().c_str());
        return false;
    }
    side->File = file;
    side->Readable = config.Model() != nullptr;
    side->Server = config.Server();
    side->Client = config.Client();
    side->Operations = SnapshotOperations(config);
    return true;
}

std::string Where(const std::string& file, int32_t line)
{
    return line > 0 ? file + ":" + std::to_string(line) : file;
}

void PrintRefusal(const SDiffSide& side)
{
    fprintf(stderr, "lockout: the library refused %s (server load: %s, client load: %s):\n",
            side.File.c_str(), side.Server.Loaded ? "accepted" : "refused",
            side.Client.Loaded ? "accepted" : "refused");
    const SLoadSide& refused = side.Server.Loaded ? side.Client : side.Server;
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

void WriteLoad(CJsonWriter& json, const SDiffSide& side, const SLoadSide& load)
{
    json.BeginObject();
    json.Member("loaded", load.Loaded);
    json.Key("messages");
    json.BeginArray();
    for (const SLoadMessage& message : load.Messages)
    {
        json.BeginObject();
        json.Member("text", message.Text);
        json.Member("file", side.File);
        json.Member("line", message.Line);
        json.Member("source", message.Source);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

void WriteSide(CJsonWriter& json, const SDiffSide& side)
{
    json.BeginObject();
    json.Member("file", side.File);
    json.Member("operations", static_cast<int64_t>(side.Operations.size()));
    json.Key("server");
    WriteLoad(json, side, side.Server);
    json.Key("client");
    WriteLoad(json, side, side.Client);
    json.EndObject();
}

// A time before or after: a number of ms, or null where there is none.
void Time(CJsonWriter& json, const char* name, int32_t milliseconds)
{
    json.Key(name);
    if (milliseconds < 0)
        json.Null();
    else
        json.Int(milliseconds);
}

void PrintJson(const SDiffSide& before, const SDiffSide& after, const std::vector<SChange>& changes,
               int status)
{
    CJsonWriter json;
    json.BeginObject();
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
        json.Key("target");
        // Only the lockout changes name a node locked out.
        if (change.TargetID < 0)
            json.Null();
        else
            json.Int(change.TargetID);
        json.Key("server");
        json.BeginObject();
        Time(json, "old", change.OldServer);
        Time(json, "new", change.NewServer);
        json.EndObject();
        json.Key("client");
        json.BeginObject();
        Time(json, "old", change.OldClient);
        Time(json, "new", change.NewClient);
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
    diff->add_option("--format", arguments->Format, "Report format")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
}

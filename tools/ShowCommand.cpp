// `lockout show [FILE] [--format text|json]`: loads a configuration through
// the built library as a server and as a client, then lists every operation
// with its lockouts.
//
// The structure (groups, operations, the lockouts as written) comes from the
// XML tree the host loader read; what an operation locks itself out for
// comes from the library's answers, so the table shows what the library
// decided, not a second reading of the file. Whether a relog keeps the self
// lockout follows from the server's time and the database record's rule.
#include "CheckReport.h"
#include "JsonWriter.h"
#include "LibraryChecks.h"
#include "LoadedConfiguration.h"
#include "RelogRule.h"
#include "Subcommand.h"
#include "TextTable.h"
#include "TimeText.h"
#include "ToolCommands.h"

#include <CLI/CLI.hpp>
#include <lockout/LockoutWire.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

// Turns a parsed command line into one report on stdout, with diagnostics kept on stderr.
// AddShowCommand binds the options to the arguments and registers RunShow, which picks the path,
// loads the configuration and sorts out the failures. Only when the model exists and both loads
// succeeded does it call PrintJson or PrintText. Those two walk the same operations and ask the
// same library objects, dereferencing both without a check, so the order of the tests in RunShow
// is their precondition.
struct SShowArguments
{
    std::string File;
    std::string Format = "text";
};

// The lockouts of an operation as its affect entries write them.
std::string ConfiguredLockouts(const SConfigNode& operation)
{
    std::string text;
    for (const SConfigNode* affect : operation.Children)
    {
        // The separator goes before each entry but the first, so none trails: entries 3 with 1000
        // and 7 with 500 give "3=1000 7=500".
        if (!text.empty())
            text += ' ';
        text += std::to_string(affect->AffectID) + "=" + std::to_string(affect->Lockout);
    }
    // An operation without affect entries gets a dash, so its cell is not blank.
    return text.empty() ? "-" : text;
}

// The library's messages (and the loader's) as they came, for a file it
// refused or the loader could not read.
// What the loads said, as check says it: plain words first, the library's
// own text after them.
void PrintMessages(const CLoadedConfiguration& config)
{
    CProblemList problems;
    AddLoadProblems(config, &problems);
    problems.Sort();
    problems.PrintText(stderr);
}

// The node IDs of the file: a part holds at most one timer for each, so its
// record (GetDBContext) is never longer than a save time and an entry for
// each, beside what it was restored from.
int64_t DistinctNodeIDs(const CConfigModel& model)
{
    std::vector<int32_t> ids;
    for (const SConfigNode* node : model.EntryOrder())
        ids.push_back(node->ID);
    std::sort(ids.begin(), ids.end());
    return std::unique(ids.begin(), ids.end()) - ids.begin();
}

void PrintJson(const CLoadedConfiguration& config)
{
    const CConfigModel& model = *config.Model();
    CJsonWriter json;
    BeginReportJson(json, "show");
    json.Member("file", config.File());
    json.Member("typeGroups", static_cast<int64_t>(model.TypeGroups().size()));
    const int64_t nodeIDs = DistinctNodeIDs(model);
    json.Member("nodeIds", nodeIDs);
    json.Member("maxRecordBytes", LOCKOUT_DB_HEAD_SIZE + LOCKOUT_DB_ENTRY_SIZE * nodeIDs);
    json.Key("operations");
    json.BeginArray();
    for (const SConfigNode* op : model.Operations())
    {
        const int32_t server = config.ServerSys()->GetSelfLockoutTime(op->Type, op->Value);
        json.BeginObject();
        json.Member("type", op->Type);
        json.Member("value", op->Value);
        json.Member("id", op->ID);
        json.Member("name", op->Name);
        json.Member("typeGroup", op->Parent->Parent->ID);
        json.Member("subGroup", op->Parent->ID);
        json.Member("line", op->Line);
        json.Member("selfServerMs", server);
        json.Member("selfClientMs", config.ClientSys()->GetSelfLockoutTime(op->Type, op->Value));
        json.Member("keptOverRelog", RelogColumn(server));
        json.Key("lockouts");
        json.BeginArray();
        for (const SConfigNode* affect : op->Children)
        {
            json.BeginObject();
            json.Member("id", affect->AffectID);
            json.Member("lockoutMs", affect->Lockout);
            json.Member("line", affect->Line);
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    fputs(json.Text().c_str(), stdout);
}

void PrintText(const CLoadedConfiguration& config)
{
    const CConfigModel& model = *config.Model();
    // Ten headings; each row below must give its ten cells in this same order.
    CTextTable table({"TYPE", "VALUE", "ID", "OPERATION", "GROUPS", "LINE", "SELF SERVER",
                      "SELF CLIENT", "KEPT OVER A RELOG", "LOCKS OUT (ID=ms as written)"});
    for (const SConfigNode* op : model.Operations())
    {
        const int32_t server = config.ServerSys()->GetSelfLockoutTime(op->Type, op->Value);
        const int32_t client = config.ClientSys()->GetSelfLockoutTime(op->Type, op->Value);
        // An operation in subgroup 5 of type group 2 shows "2/5" under GROUPS, and one without a
        // name shows a dash.
        table.AddRow({std::to_string(op->Type), std::to_string(op->Value), std::to_string(op->ID),
                      op->Name.empty() ? "-" : op->Name,
                      std::to_string(op->Parent->Parent->ID) + "/" + std::to_string(op->Parent->ID),
                      std::to_string(op->Line), FormatMs(server), FormatMs(client),
                      RelogColumn(server), ConfiguredLockouts(*op)});
    }
    const size_t operations = model.Operations().size();
    const size_t typeGroups = model.TypeGroups().size();
    printf("%s: %zu operation%s in %zu type group%s, loaded as a server and as a client table\n\n",
           config.File().c_str(), operations, operations == 1 ? "" : "s", typeGroups,
           typeGroups == 1 ? "" : "s");
    table.Print(stdout);
    // This legend is fixed text: a change to the server's shortening or to the relog rule has to
    // be repeated here. By it, 1000 ms becomes 800 on a server and 150 ms becomes 0.
    printf(
        "\nSELF SERVER and SELF CLIENT are the library's answers for the time an operation locks "
        "itself out;\na server applies every lockout 200 ms shorter, never below 0. KEPT OVER A "
        "RELOG: a server's\ndatabase record keeps a lockout only while more than 1 and less "
        "than 31 whole minutes are left.\n");
}

int RunShow(const SToolOptions& options, const SShowArguments& arguments)
{
    std::string path = arguments.File;
    if (!ChooseScript("show", &path))
        return EXIT_CANNOT_RUN;
    CLoadedConfiguration& config = ConfigurationKeptToExit();
    if (!config.Load(options.ModulePath, path))
    {
        fprintf(stderr, "lockout: %s\n", config.Error().c_str());
        return EXIT_CANNOT_RUN;
    }
    if (arguments.Format == "json" && (config.Model() == nullptr || !config.BothLoaded()))
        PrintRefusedJson(stdout, config, "show");
    if (config.Model() == nullptr)
    {
        PrintMessages(config);
        fprintf(stderr, "lockout: %s could not be read\n", path.c_str());
        return EXIT_CANNOT_RUN;
    }
    if (!config.BothLoaded())
    {
        PrintMessages(config);
        fprintf(stderr, "lockout: the library refused %s (server load: %s, client load: %s)\n",
                path.c_str(), config.Server().Loaded ? "accepted" : "refused",
                config.Client().Loaded ? "accepted" : "refused");
        return EXIT_REFUSED;
    }
    if (arguments.Format == "json")
        PrintJson(config);
    else
        PrintText(config);
    return EXIT_DONE;
}

} // namespace

void AddShowCommand(CLI::App& app, const SToolOptions& options, int* exitCode)
{
    auto [show, arguments] =
        AddSubcommand(app, "show",
                      "List the operations of a configuration and their lockouts, as the library "
                      "loads it on a server and on a client",
                      options, exitCode, RunShow);
    show->add_option("FILE", arguments->File,
                     "Configuration file (default: scp/Lockout.res, as the library loads it)");
    AddFormatOption(show, &arguments->Format);
}

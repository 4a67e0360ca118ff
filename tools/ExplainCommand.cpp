// `lockout explain FILE TYPE VALUE`: what performing one operation does:
// its node ID, then every timer it starts, in order, with the group it was
// reached through and the time on a server and on a client.
//
// The timers and times are the library's: a fresh part of each table
// performs the operation and the started timers are recorded
// (PerformProbe.h). The file's structure gives the order of the affect
// entries, the groups passed and the lines; where the two differ, a note
// says so.
#include "LoadedConfiguration.h"
#include "OperationReport.h"
#include "Subcommand.h"
#include "TextTable.h"
#include "ToolCommands.h"

#include <CLI/CLI.hpp>

#include <stdio.h>

#include <memory>
#include <string>

namespace
{

struct SExplainArguments
{
    std::string File;
    int32_t Type = 0;
    int32_t Value = 0;
};

std::string Through(const SReach& reach)
{
    if (reach.Through.empty())
        return "-";
    std::string text;
    for (const SConfigNode* group : reach.Through)
    {
        if (!text.empty())
            text += " > ";
        text +=
            std::string(CConfigModel::LevelName(group->Level)) + " " + std::to_string(group->ID);
        if (!group->Name.empty())
            text += " " + group->Name;
    }
    return text;
}

std::string Target(const SReach& reach)
{
    if (reach.Leaf == nullptr)
        return "no node has this ID";
    std::string text = CConfigModel::LevelName(reach.Leaf->Level);
    if (!reach.Leaf->Name.empty())
        text += " " + reach.Leaf->Name;
    if (reach.Leaf->Level != ENodeLevel::OPERATION)
        text += " (holds no operations)";
    return text;
}

std::string Time(const SReachTime& time, bool probed)
{
    if (!probed)
        return "(refused)";
    return time.Started ? std::to_string(time.Duration) + " ms" : "kept";
}

int RunExplain(const SToolOptions& options, const SExplainArguments& arguments)
{
    CLoadedConfiguration config;
    if (!config.Load(options.ModulePath, arguments.File))
    {
        fprintf(stderr, "lockout: %s\n", config.Error().c_str());
        return EXIT_CANNOT_RUN;
    }
    const CConfigModel* model = config.Model();
    if (model == nullptr)
    {
        for (const SLoadMessage& message : config.Server().Messages)
            fprintf(stderr, "lockout: %s\n", message.Text.c_str());
        return EXIT_CANNOT_RUN;
    }
    if (!config.BothLoaded())
    {
        fprintf(stderr,
                "lockout: the library refused %s (server load: %s, client load: %s); "
                "`lockout check %s` shows why\n",
                arguments.File.c_str(), config.Server().Loaded ? "accepted" : "refused",
                config.Client().Loaded ? "accepted" : "refused", arguments.File.c_str());
        return EXIT_REFUSED;
    }
    std::vector<const SConfigNode*> ops =
        model->OperationsWithPair(arguments.Type, arguments.Value);
    if (ops.empty())
    {
        fprintf(stderr, "lockout: %s has no operation with Type %d and Value %d\n",
                arguments.File.c_str(), arguments.Type, arguments.Value);
        return EXIT_CANNOT_RUN;
    }
    const SConfigNode& op = *ops.front();
    SOperationReport report = ReportOperation(*model, op, config.ServerSys(), config.ClientSys());

    printf("%s:%d: %s\n", arguments.File.c_str(), op.Line, CConfigModel::Describe(op).c_str());
    printf("node ID %d; Perform answers %d on a server and %d on a client\n", op.ID,
           report.ServerPerform, report.ClientPerform);
    printf("self lockout (GetSelfLockoutTime): %d ms on a server, %d ms on a client\n",
           config.ServerSys()->GetSelfLockoutTime(op.Type, op.Value),
           config.ClientSys()->GetSelfLockoutTime(op.Type, op.Value));
    if (report.Reaches.empty())
    {
        printf("\nperforming it starts no timer: it has no affect entry\n");
        return EXIT_DONE;
    }
    printf("\nperforming it starts these timers, in order:\n\n");
    CTextTable table({"#", "TIMER ID", "ON", "THROUGH", "AFFECT LINE", "SERVER", "CLIENT"});
    int index = 0;
    for (const SReachReport& reach : report.Reaches)
    {
        table.AddRow(
            {std::to_string(++index), std::to_string(reach.Reach.LeafID), Target(reach.Reach),
             Through(reach.Reach), std::to_string(reach.Reach.Affect->Line),
             Time(reach.Server, report.ServerProbed), Time(reach.Client, report.ClientProbed)});
    }
    table.Print(stdout);
    printf("\n\"kept\": the timer was started by an earlier row of this perform and keeps its "
           "time.\nA server applies every lockout 200 ms shorter than written, never below 0.\n");
    for (const std::string& note : report.Notes)
        printf("note: %s\n", note.c_str());
    return EXIT_DONE;
}

} // namespace

void AddExplainCommand(CLI::App& app, const SToolOptions& options, int* exitCode)
{
    auto [explain, arguments] =
        AddSubcommand(app, "explain",
                      "Show every timer that performing one operation starts, in order, with the "
                      "group it is reached through and its time on a server and on a client",
                      options, exitCode, RunExplain);
    explain->add_option("FILE", arguments->File, "Configuration file")->required();
    explain->add_option("TYPE", arguments->Type, "The operation's Type")->required();
    explain->add_option("VALUE", arguments->Value, "The operation's Value")->required();
}

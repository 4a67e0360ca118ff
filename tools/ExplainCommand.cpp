// `lockout explain FILE TYPE VALUE|NAME [--format text|json]`: what performing
// one operation does: its node ID, then every timer it starts, in order,
// with the group it was reached through, the time on a server and on a
// client, and whether a relog keeps it. With `--locked-by TYPE VALUE|NAME`,
// the other way round (ExplainLockedBy.h). An operation is named by its pair
// or by its Name (OperationChoice.h).
//
// The timers and times are the library's: a fresh part of each table
// performs the operation and the started timers are recorded
// (PerformProbe.h). The file's structure gives the order of the affect
// entries, the groups passed and the lines; where the two differ, a note
// says so.
#include "CheckReport.h"
#include "ExplainColumns.h"
#include "ExplainLockedBy.h"
#include "JsonWriter.h"
#include "LoadedConfiguration.h"
#include "OperationChoice.h"
#include "OperationReport.h"
#include "RelogRule.h"
#include "Subcommand.h"
#include "TextTable.h"
#include "TimeText.h"
#include "ToolCommands.h"

#include <lockout/LockoutWire.h>

#include <CLI/CLI.hpp>

#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// At most one of Operation and LockedBy is filled, because the parser makes them exclude each
// other; RunExplain turns away a call that fills neither. Each holds one string for a Name or two
// for TYPE VALUE.
struct SExplainArguments
{
    std::string File;
    // TYPE VALUE, or a Name.
    std::vector<std::string> Operation;
    // Only "json" is tested for; every other value leads to the text report.
    std::string Format = "text";
    // --locked-by TYPE VALUE|NAME: the other question, asked of that one.
    std::vector<std::string> LockedBy;
};

// Text of the ON column. The name is added only when the node has one, so an unnamed operation
// shows just its level.
std::string Target(const SReach& reach)
{
    if (reach.Leaf == nullptr)
        return "no node has this ID";
    std::string text = CConfigModel::LevelName(reach.Leaf->Level);
    if (!reach.Leaf->Name.empty())
        text += " " + reach.Leaf->Name;
    // A lockout normally ends at an operation, so an end at another level is marked: its timer
    // runs on the ID of a node with no operation under it.
    if (reach.Leaf->Level != ENodeLevel::OPERATION)
        text += " (holds no operations)";
    return text;
}

// Takes the server's time alone, since the record that outlives a relog is the server's. "kept"
// means an earlier row of the same perform started this timer, so that row carries the answer. The
// table and the JSON report both use it and so agree.
std::string Relog(const SReachTime& server, bool probed)
{
    if (!probed)
        return "(refused)";
    return server.Started ? RelogColumn(server.Duration) : "kept";
}

// Needs a configuration both tables accepted, as it asks each of them for the self lockout;
// RunExplain returns earlier for any other. The text is built whole and written at the end, so
// stdout never holds half a report.
void PrintJson(const CLoadedConfiguration& config, const SConfigNode& op,
               const SOperationReport& report)
{
    CJsonWriter json;
    BeginReportJson(json, "explain");
    json.Member("file", config.File());
    json.Key("operation");
    WriteOperationJson(json, op);
    json.Member("performServer", report.ServerPerform);
    json.Member("performClient", report.ClientPerform);
    json.Member("selfServerMs", config.ServerSys()->GetSelfLockoutTime(op.Type, op.Value));
    json.Member("selfClientMs", config.ClientSys()->GetSelfLockoutTime(op.Type, op.Value));
    json.Member("serverTimers", static_cast<int64_t>(report.ServerTimers));
    json.Key("timers");
    json.BeginArray();
    for (const SReachReport& reach : report.Reaches)
    {
        json.BeginObject();
        json.Member("id", reach.Reach.LeafID);
        json.Key("on");
        // The key is written even when no node has the ID, so a reader finds the same members in
        // each timer object.
        if (reach.Reach.Leaf != nullptr)
            WriteNodeJson(json, *reach.Reach.Leaf);
        else
            json.Null();
        // Stays an empty array when the affect entry names the end itself, where the table shows
        // "-".
        json.Key("through");
        json.BeginArray();
        for (const SConfigNode* group : reach.Reach.Through)
            WriteNodeJson(json, *group);
        json.EndArray();
        json.Member("affectLine", reach.Reach.Affect->Line);
        WriteReachTimeJson(json, "server", reach.Server, report.ServerProbed);
        WriteReachTimeJson(json, "client", reach.Client, report.ClientProbed);
        json.Member("keptOverRelog", Relog(reach.Server, report.ServerProbed));
        json.EndObject();
    }
    json.EndArray();
    json.Key("notes");
    json.BeginArray();
    for (const std::string& note : report.Notes)
        json.String(note);
    json.EndArray();
    json.EndObject();
    fputs(json.Text().c_str(), stdout);
}

// The checks run from cheap to specific: arguments, module, structure, acceptance by both tables,
// then the operation. Each later step relies on the earlier ones, and each failure returns its own
// exit status before any report is printed.
int RunExplain(const SToolOptions& options, const SExplainArguments& arguments)
{
    // The parser cannot mark OPERATION as required, because --locked-by stands in for it, so the
    // case of neither is caught here, before anything is loaded.
    if (arguments.LockedBy.empty() && arguments.Operation.empty())
    {
        fprintf(stderr, "lockout explain: TYPE VALUE (or a Name) or --locked-by TYPE VALUE (or a "
                        "Name) is required\n"
                        "Run `lockout explain --help` for more information.\n");
        return EXIT_USAGE;
    }
    CLoadedConfiguration& config = ConfigurationKeptToExit();
    if (!config.Load(options.ModulePath, arguments.File))
    {
        fprintf(stderr, "lockout: %s\n", config.Error().c_str());
        return EXIT_CANNOT_RUN;
    }
    const CConfigModel* model = config.Model();
    // Without a structure there is nothing to look an operation up in, so this comes before the
    // question of refusal and ends with a different status. Messages go to stderr and the JSON to
    // stdout, which keeps the JSON readable by a program.
    if (model == nullptr)
    {
        if (arguments.Format == "json")
            PrintRefusedJson(stdout, config, "explain");
        for (const SLoadMessage& message : config.Server().Messages)
            fprintf(stderr, "lockout: %s\n", message.Text.c_str());
        return EXIT_CANNOT_RUN;
    }
    // A structure can exist although a table refused the file. One refusal is enough to stop,
    // since the report sets server and client times side by side.
    if (!config.BothLoaded())
    {
        if (arguments.Format == "json")
            PrintRefusedJson(stdout, config, "explain");
        fprintf(stderr,
                "lockout: the library refused %s (server load: %s, client load: %s); "
                "`lockout check %s` shows why\n",
                arguments.File.c_str(), config.Server().Loaded ? "accepted" : "refused",
                config.Client().Loaded ? "accepted" : "refused", arguments.File.c_str());
        return EXIT_REFUSED;
    }
    const bool lockedBy = !arguments.LockedBy.empty();
    const SOperationChoice choice =
        ChooseOperation(*model, lockedBy ? arguments.LockedBy : arguments.Operation);
    // Two failures are told apart: arguments that do not form an operation are a usage error,
    // while a well-formed one that yields no operation ends as "cannot run".
    if (choice.Operation == nullptr)
    {
        if (choice.Usage)
        {
            fprintf(stderr,
                    "lockout explain: %s%s\nRun `lockout explain --help` for more information.\n",
                    lockedBy ? "--locked-by TYPE VALUE|NAME: " : "", choice.Error.c_str());
            return EXIT_USAGE;
        }
        fprintf(stderr, "lockout: %s\n", choice.Error.c_str());
        return EXIT_CANNOT_RUN;
    }
    // Refers to a node of the model that `config` holds, so it is valid only while that
    // configuration stays loaded.
    const SConfigNode& op = *choice.Operation;
    if (lockedBy)
        return ExplainLockedBy(config, op.Type, op.Value, arguments.Format == "json");
    SOperationReport report = ReportOperation(*model, op, config.ServerSys(), config.ClientSys());
    if (arguments.Format == "json")
    {
        PrintJson(config, op, report);
        return EXIT_DONE;
    }

    printf("%s:%d: %s\n", arguments.File.c_str(), op.Line, CConfigModel::Describe(op).c_str());
    printf("node ID %d; Perform answers %d on a server and %d on a client\n", op.ID,
           report.ServerPerform, report.ClientPerform);
    printf("self lockout (GetSelfLockoutTime): %s on a server, %s on a client\n",
           FormatMs(config.ServerSys()->GetSelfLockoutTime(op.Type, op.Value)).c_str(),
           FormatMs(config.ClientSys()->GetSelfLockoutTime(op.Type, op.Value)).c_str());
    if (report.Reaches.empty())
    {
        printf("\nperforming it starts no timer: it has no affect entry\n");
        return EXIT_DONE;
    }
    printf("\nperforming it starts these timers, in order:\n\n");
    // The headings and the cells added below must keep the same number and order, eight of each.
    CTextTable table(
        {"#", "TIMER ID", "ON", "THROUGH", "AFFECT LINE", "SERVER", "CLIENT", "KEPT OVER A RELOG"});
    int index = 0;
    for (const SReachReport& reach : report.Reaches)
    {
        table.AddRow({std::to_string(++index), std::to_string(reach.Reach.LeafID),
                      Target(reach.Reach), ThroughColumn(reach.Reach),
                      std::to_string(reach.Reach.Affect->Line),
                      ReachTimeColumn(reach.Server, report.ServerProbed),
                      ReachTimeColumn(reach.Client, report.ClientProbed),
                      Relog(reach.Server, report.ServerProbed)});
    }
    table.Print(stdout);
    // By this rule a lockout written as 1,500 ms shows 1,300 ms under SERVER, and one written as
    // 150 ms shows 0. The legend is fixed text and has to change together with the library's
    // rules.
    printf("\n\"kept\": the timer was started by an earlier row of this perform and keeps its "
           "time.\nA server applies every lockout 200 ms shorter than written, never below 0.\n"
           "KEPT OVER A RELOG: a server's database record keeps a lockout only while more than 1 "
           "and less\nthan 31 whole minutes are left (\"after\": not before that much of it has "
           "passed).\n");
    // Compares the count of timers, not of rows, because a "kept" row starts no further timer. A
    // count equal to the limit still fits and prints nothing.
    if (report.ServerTimers > LOCKOUT_LIST_MAX_ENTRIES)
        printf("It starts %zu timers; one list message tells the client of at most %d (a lockout "
               "on a group is a timer for each of its operations: `lockout check` names the "
               "group too large).\n",
               report.ServerTimers, static_cast<int>(LOCKOUT_LIST_MAX_ENTRIES));
    for (const std::string& note : report.Notes)
        printf("note: %s\n", note.c_str());
    return EXIT_DONE;
}

} // namespace

// The parser writes straight into `arguments`, the same object RunExplain later receives.
void AddExplainCommand(CLI::App& app, const SToolOptions& options, int* exitCode)
{
    auto [explain, arguments] =
        AddSubcommand(app, "explain",
                      "Show every timer that performing one operation starts, in order, with the "
                      "group it is reached through and its time on a server and on a client",
                      options, exitCode, RunExplain);
    explain->add_option("FILE", arguments->File, "Configuration file")->required();
    // One word is taken as a Name and two as a pair: `Slash` gives one string, `1 111` gives two.
    // The pointer is kept for the exclusion declared below.
    CLI::Option* operation =
        explain
            ->add_option("OPERATION", arguments->Operation,
                         "The operation: TYPE VALUE, or its Name (exact, or the beginning of one "
                         "operation's name)")
            ->type_name("TYPE VALUE|NAME")
            ->expected(1, 2);
    // Giving both forms is a parse error, which is why RunExplain can pick the question by looking
    // at LockedBy alone.
    explain
        ->add_option("--locked-by", arguments->LockedBy,
                     "Instead: every operation whose perform locks this one (TYPE VALUE, or a "
                     "Name) out, and through which group")
        ->type_name("TYPE VALUE|NAME")
        ->expected(1, 2)
        ->excludes(operation);
    AddFormatOption(explain, &arguments->Format);
}

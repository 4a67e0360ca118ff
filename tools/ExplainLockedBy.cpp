/*
 * Finds the operations whose perform locks one given operation out, and prints them with the
 * times. ExplainLockedBy picks the target by its pair, and IDsReaching climbs from it through the
 * groups to collect the IDs that cover it. Operations with an affect entry on one of those IDs
 * become performers, and ReportOperation gives the reaches and times of each. The rows and notes
 * gathered from these reports then go to PrintJson or PrintText.
 */
#include "ExplainLockedBy.h"

#include "CheckReport.h"
#include "ExplainColumns.h"
#include "JsonWriter.h"
#include "OperationReport.h"
#include "TextTable.h"
#include "ToolCommands.h"

#include <stdio.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

// One end of a perform's lockouts that falls on the operation asked about.
struct SLockedByRow
{
    const SConfigNode* Performed;
    SReachReport Reach;
    // Both flags are copied from the performer's report, so all rows of one operation carry the
    // same pair.
    bool ServerProbed;
    bool ClientProbed;
};

// The node IDs whose lockout reaches `target`: its own, and every group
// whose children lead to one of them, as the library's table leads a
// group's child ID to the node that holds it.
std::set<int32_t> IDsReaching(const CConfigModel& model, const SConfigNode& target)
{
    // Child ID to the IDs of the groups that list it; a list, because a repeated ID can stand
    // under several groups.
    std::map<int32_t, std::vector<int32_t>> parents;
    for (const SConfigNode* node : model.EntryOrder())
    {
        // An operation's children are affect entries, not members, so they must not lead upward. A
        // group that does not hold its own ID is skipped too: a lockout on that ID goes to the
        // holder's children instead.
        if (node->Level == ENodeLevel::OPERATION || model.Holder(node->ID) != node)
            continue;
        for (const SConfigNode* child : node->Children)
            parents[child->ID].push_back(node->ID);
    }
    // Operation 30 in sub-group 20 of type group 10 gives {10, 20, 30}.
    std::set<int32_t> reaching = {target.ID};
    std::deque<int32_t> next = {target.ID};
    while (!next.empty())
    {
        const int32_t id = next.front();
        next.pop_front();
        auto found = parents.find(id);
        if (found == parents.end())
            continue;
        for (int32_t parent : found->second)
        {
            // Only an ID seen for the first time is queued, so the walk ends even if repeated IDs
            // make a group its own ancestor.
            if (reaching.insert(parent).second)
                next.push_back(parent);
        }
    }
    return reaching;
}

// With no rows or notes the arrays are still written, empty.
void PrintJson(const CLoadedConfiguration& config, const SConfigNode& target,
               const std::vector<SLockedByRow>& rows, const std::vector<std::string>& notes)
{
    CJsonWriter json;
    BeginReportJson(json, "explain");
    json.Member("file", config.File());
    json.Key("operation");
    WriteOperationJson(json, target);
    json.Key("lockedBy");
    json.BeginArray();
    for (const SLockedByRow& row : rows)
    {
        json.BeginObject();
        json.Key("performed");
        WriteOperationJson(json, *row.Performed);
        json.Key("through");
        json.BeginArray();
        for (const SConfigNode* group : row.Reach.Reach.Through)
            WriteNodeJson(json, *group);
        json.EndArray();
        json.Member("affectLine", row.Reach.Reach.Affect->Line);
        WriteReachTimeJson(json, "server", row.Reach.Server, row.ServerProbed);
        WriteReachTimeJson(json, "client", row.Reach.Client, row.ClientProbed);
        json.EndObject();
    }
    json.EndArray();
    json.Key("notes");
    json.BeginArray();
    for (const std::string& note : notes)
        json.String(note);
    json.EndArray();
    json.EndObject();
    fputs(json.Text().c_str(), stdout);
}

void PrintText(const CLoadedConfiguration& config, const SConfigNode& target,
               const std::vector<SLockedByRow>& rows, size_t performers,
               const std::vector<std::string>& notes)
{
    printf("%s:%d: %s\n", config.File().c_str(), target.Line,
           CConfigModel::Describe(target).c_str());
    // Counted apart from the rows, since one performer can give several rows or none. Returning
    // here loses no notes: they come only from performers.
    if (performers == 0)
    {
        printf("node ID %d; no operation's perform locks it out\n", target.ID);
        return;
    }
    printf("node ID %d; locked out by the perform of %zu operation%s:\n\n", target.ID, performers,
           performers == 1 ? "" : "s");
    CTextTable table(
        {"#", "PERFORMED", "TYPE", "VALUE", "THROUGH", "AFFECT LINE", "SERVER", "CLIENT"});
    int index = 0;
    for (const SLockedByRow& row : rows)
    {
        const SConfigNode& op = *row.Performed;
        table.AddRow({std::to_string(++index),
                      CConfigModel::ShortName(op) + (&op == &target ? " (itself)" : ""),
                      std::to_string(op.Type), std::to_string(op.Value),
                      ThroughColumn(row.Reach.Reach), std::to_string(row.Reach.Reach.Affect->Line),
                      ReachTimeColumn(row.Reach.Server, row.ServerProbed),
                      ReachTimeColumn(row.Reach.Client, row.ClientProbed)});
    }
    table.Print(stdout);
    printf("\n\"kept\": that perform started the timer at an earlier row and it keeps that "
           "time.\nA server applies every lockout 200 ms shorter than written, never below 0.\n");
    for (const std::string& note : notes)
        printf("note: %s\n", note.c_str());
}

} // namespace

int ExplainLockedBy(const CLoadedConfiguration& config, int32_t type, int32_t value, bool asJson)
{
    const CConfigModel& model = *config.Model();
    std::vector<const SConfigNode*> found = model.OperationsWithPair(type, value);
    if (found.empty())
    {
        fprintf(stderr, "lockout: %s has no operation with Type %d and Value %d\n",
                config.File().c_str(), type, value);
        return EXIT_CANNOT_RUN;
    }
    // When several operations share the pair, only the first one found is explained.
    const SConfigNode& target = *found.front();

    // The file's structure says which performs reach the target's ID (only
    // the operations the library resolves by their pair are performed);
    // the library's own perform of each of those gives the times.
    const std::set<int32_t> reaching = IDsReaching(model, target);
    // Of operations sharing a pair only the first is in this set, so a later one never counts as a
    // performer.
    std::set<const SConfigNode*> resolved;
    for (const SProbePair& pair : config.Pairs())
        resolved.insert(model.FirstWithPair(pair.Type, pair.Value));
    std::vector<const SConfigNode*> performers;
    std::set<const SConfigNode*> seen;
    for (const SConfigNode* affect : model.Affects())
    {
        const SConfigNode* op = affect->Parent;
        // The insert has to come last: tested earlier, it would mark an operation as seen on an
        // entry that does not reach the target, and its later matching entry would be dropped.
        if (reaching.count(affect->AffectID) != 0 && resolved.count(op) != 0 &&
            seen.insert(op).second)
            performers.push_back(op);
    }

    std::vector<SLockedByRow> rows;
    std::vector<std::string> notes;
    for (const SConfigNode* op : performers)
    {
        SOperationReport report =
            ReportOperation(model, *op, config.ServerSys(), config.ClientSys());
        // A report covers everything the perform reaches; only the ends on the target become rows,
        // so two entries that both lead there give two rows.
        for (const SReachReport& reach : report.Reaches)
        {
            if (reach.Reach.LeafID == target.ID)
                rows.push_back({op, reach, report.ServerProbed, report.ClientProbed});
        }
        // Notes of all performers share one list, so each is prefixed with its operation.
        for (const std::string& note : report.Notes)
            notes.push_back(CConfigModel::Describe(*op) + ": " + note);
    }
    if (asJson)
        PrintJson(config, target, rows, notes);
    else
        PrintText(config, target, rows, performers.size(), notes);
    // Finding no performer is also a valid answer and ends with the same status.
    return EXIT_DONE;
}

#include "ExplainLockedBy.h"

#include "ConfigurationDiff.h"
#include "OperationReport.h"
#include "TextTable.h"
#include "ToolCommands.h"

#include <stdio.h>

#include <string>
#include <vector>

namespace
{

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

// The time the perform started the target's timer with at this end, or
// "kept" when an earlier end of the same perform started it already.
std::string Time(const SReachReport& reach, const SReachTime SReachReport::*side, bool probed)
{
    if (!probed)
        return "(refused)";
    const SReachTime& time = reach.*side;
    return time.Started ? FormatMilliseconds(time.Duration) : "kept";
}

} // namespace

int ExplainLockedBy(const CLoadedConfiguration& config, int32_t type, int32_t value)
{
    const CConfigModel& model = *config.Model();
    std::vector<const SConfigNode*> found = model.OperationsWithPair(type, value);
    if (found.empty())
    {
        fprintf(stderr, "lockout: %s has no operation with Type %d and Value %d\n",
                config.File().c_str(), type, value);
        return EXIT_CANNOT_RUN;
    }
    const SConfigNode& target = *found.front();
    printf("%s:%d: %s\n", config.File().c_str(), target.Line,
           CConfigModel::Describe(target).c_str());

    // The file's structure says which performs reach the target's ID; the
    // library's own perform of each of those gives the times.
    CTextTable table(
        {"#", "PERFORMED", "TYPE", "VALUE", "THROUGH", "AFFECT LINE", "SERVER", "CLIENT"});
    std::vector<std::string> notes;
    size_t performers = 0;
    int row = 0;
    for (const SProbePair& pair : config.Pairs())
    {
        const SConfigNode& op = *model.OperationsWithPair(pair.Type, pair.Value).front();
        bool reaches = false;
        for (const SReach& reach : model.Reaches(op))
            reaches = reaches || reach.LeafID == target.ID;
        if (!reaches)
            continue;
        ++performers;
        SOperationReport report =
            ReportOperation(model, op, config.ServerSys(), config.ClientSys());
        for (const SReachReport& reach : report.Reaches)
        {
            if (reach.Reach.LeafID != target.ID)
                continue;
            table.AddRow({std::to_string(++row),
                          CConfigModel::ShortName(op) + (&op == &target ? " (itself)" : ""),
                          std::to_string(op.Type), std::to_string(op.Value), Through(reach.Reach),
                          std::to_string(reach.Reach.Affect->Line),
                          Time(reach, &SReachReport::Server, report.ServerProbed),
                          Time(reach, &SReachReport::Client, report.ClientProbed)});
        }
        for (const std::string& note : report.Notes)
            notes.push_back(CConfigModel::Describe(op) + ": " + note);
    }
    if (performers == 0)
    {
        printf("node ID %d; no operation's perform locks it out\n", target.ID);
        return EXIT_DONE;
    }
    printf("node ID %d; locked out by the perform of %zu operation%s:\n\n", target.ID, performers,
           performers == 1 ? "" : "s");
    table.Print(stdout);
    printf("\n\"kept\": that perform started the timer at an earlier row and it keeps that "
           "time.\nA server applies every lockout 200 ms shorter than written, never below 0.\n");
    for (const std::string& note : notes)
        printf("note: %s\n", note.c_str());
    return EXIT_DONE;
}

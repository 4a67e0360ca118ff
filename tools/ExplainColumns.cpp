/*
 * Turns one reach of a perform into table cells and JSON members, so that the text and JSON
 * reports describe groups, nodes and times from the same fields.
 */
#include "ExplainColumns.h"

#include "TimeText.h"

std::string ThroughColumn(const SReach& reach)
{
    if (reach.Through.empty())
        return "-";
    std::string text;
    for (const SConfigNode* group : reach.Through)
    {
        // Empty text marks the first group, so the separator stands only between groups, outermost
        // to innermost as the reach lists them.
        if (!text.empty())
            text += " > ";
        text +=
            std::string(CConfigModel::LevelName(group->Level)) + " " + std::to_string(group->ID);
        if (!group->Name.empty())
            text += " " + group->Name;
    }
    return text;
}

std::string ReachTimeColumn(const SReachTime& time, bool probed)
{
    // Tested before Started, which says nothing about a table that was not probed.
    if (!probed)
        return "(refused)";
    return time.Started ? FormatMs(time.Duration) : "kept";
}

void WriteOperationJson(CJsonWriter& json, const SConfigNode& op)
{
    json.BeginObject();
    json.Member("type", op.Type);
    json.Member("value", op.Value);
    json.Member("id", op.ID);
    json.Member("name", op.Name);
    json.Member("line", op.Line);
    json.EndObject();
}

void WriteNodeJson(CJsonWriter& json, const SConfigNode& node)
{
    json.BeginObject();
    json.Member("level", CConfigModel::LevelName(node.Level));
    json.Member("id", node.ID);
    json.Member("name", node.Name);
    json.Member("line", node.Line);
    json.EndObject();
}

void WriteReachTimeJson(CJsonWriter& json, const char* key, const SReachTime& time, bool probed)
{
    json.Key(key);
    json.BeginObject();
    json.Member("probed", probed);
    json.Member("started", probed && time.Started);
    // A timer that was kept, or a table not probed, gets no "ms" at all, so a reader cannot take
    // it for a time of 0.
    if (probed && time.Started)
        json.Member("ms", time.Duration);
    json.EndObject();
}

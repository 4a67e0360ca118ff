// `lockout graph [FILE] -o OUT.svg|OUT.png|OUT.pdf|OUT.dot`: a picture of a
// configuration.
// Type groups and sub-groups are nested boxes, operations are nodes, and
// every affect entry is an arrow from its operation to the node or group it
// locks out, labelled with the library's time on a client (and on a server
// when it differs), so a designer sees which operations share cooldowns.
// What `lockout check` warns of is marked, and a legend says how to read it.
//
// Graphviz's `dot` (Debian: graphviz) renders SVG, PNG and PDF; it is
// started with an argument vector, never through a shell.
#include "FileChecks.h"
#include "LibraryChecks.h"
#include "LoadedConfiguration.h"
#include "OperationReport.h"
#include "ProcessRun.h"
#include "Subcommand.h"
#include "TimeText.h"
#include "ToolCommands.h"
#include "Utf8File.h"

#include <CLI/CLI.hpp>

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace
{

// Filled through the options bound in AddGraphCommand. Dot keeps its default, a bare program name,
// unless --dot replaces it.
struct SGraphArguments
{
    std::string File;
    std::string Output;
    std::string Dot = "dot";
};

std::string Quote(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '\n')
        {
            out += "\\n";
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        {
            // Written out as the model writes a name's (\x1b), its
            // backslash escaped for dot.
            char escape[8];
            snprintf(escape, sizeof(escape), "\\\\x%02x", static_cast<unsigned char>(c));
            out += escape;
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Whether `text` ends in `tail` (lower case ASCII) in any case: "OUT.SVG" is
// an SVG on a system whose file names ignore case as much as on another.
bool EndsWithNoCase(const std::string& text, const std::string& tail)
{
    // Without this test the subtraction below would wrap around for a text shorter than the tail.
    if (text.size() < tail.size())
        return false;
    const size_t from = text.size() - tail.size();
    for (size_t i = 0; i < tail.size(); ++i)
    {
        const char c = text[from + i];
        // Folds A to Z by hand, independent of the locale. Only `text` is folded, so an upper-case
        // letter in `tail` would never match.
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != tail[i])
            return false;
    }
    return true;
}

// Problems of `lockout check` by line, to mark what they concern.
std::map<int32_t, std::vector<std::string>> WarningsByLine(const CLoadedConfiguration& config)
{
    CProblemList problems;
    CheckFileStructure(*config.Model(), config.Source(), &problems);
    CheckPerforms(config, &problems);
    problems.ApplyAllows(config.File(), config.Source(), {}, true);
    std::map<int32_t, std::vector<std::string>> byLine;
    for (const SProblem& problem : problems.List())
    {
        std::vector<std::string>& kinds = byLine[problem.Line];
        if (problem.AllowedBy.empty() &&
            std::find(kinds.begin(), kinds.end(), problem.Kind) == kinds.end())
            kinds.push_back(problem.Kind);
    }
    return byLine;
}

// Operations of a sub-group laid out in rows of about this many, so that a
// large group is a block rather than one long column or row.
size_t RowLength(size_t operations)
{
    size_t row = 1;
    while (row * row < operations)
        ++row;
    return row;
}

const char* const WARNING_COLOR = "#d07000";

class CDotWriter
{
public:
    CDotWriter(const CLoadedConfiguration& config)
        : m_Config(config), m_Model(*config.Model()), m_Warnings(WarningsByLine(config))
    {
        // Graphviz names; a duplicate ID gets a suffix so every element of
        // the file is drawn.
        std::map<int32_t, int> used;
        for (const SConfigNode* node : m_Model.EntryOrder())
        {
            int count = ++used[node->ID];
            std::string id =
                std::to_string(node->ID) + (count > 1 ? "_" + std::to_string(count) : "");
            std::string prefix = node->Level == ENodeLevel::OPERATION ? "op_" : "cluster_";
            m_Names[node] = prefix + id;
            if (node->Level != ENodeLevel::OPERATION)
                m_Anchors[node] = "group_" + id;
        }
        for (const SConfigNode* affect : m_Model.Affects())
        {
            const SConfigNode* target = m_Model.Holder(affect->AffectID);
            if (target != nullptr && target->Level != ENodeLevel::OPERATION)
                m_Locked.insert(target);
        }
    }

    std::string Write()
    {
        // Top to bottom, the lockouts drawn over a grid of the operations
        // without moving them (constraint=false): the picture keeps the
        // file's order and stays about as wide as it is high.
        m_Out = "digraph lockout {\n"
                "  compound=true;\n  rankdir=TB;\n  newrank=true;\n  ranksep=0.3;\n"
                "  nodesep=0.25;\n"
                // At most a 1920 x 1080 screen at 96 dpi: a larger picture
                // is scaled down to it.
                "  size=\"20,11.25\";\n  label=" +
                Quote(m_Model.File()) + ";\n  labelloc=t;\n  fontname=\"" + FONT +
                "\";\n"
                "  node [shape=box, style=\"rounded,filled\", fillcolor=\"#eef4fb\", fontname=\"" +
                FONT +
                "\", fontsize=11];\n"
                "  edge [fontname=\"" +
                FONT + "\", fontsize=9, color=\"#555555\", constraint=false];\n";
        for (const SConfigNode* op : m_Model.Operations())
            CollectLockouts(*op);
        ShareGroupLabels();
        // Type groups one below the other (their sub-groups side by side):
        // each starts below the last row of the one before.
        std::vector<std::string> above;
        for (const SConfigNode* group : m_Model.TypeGroups())
        {
            for (const std::string& node : above)
                m_Out +=
                    "  " + node + " -> " + m_Anchors[group] + " [style=invis, constraint=true];\n";
            above = WriteGroup(*group, 1);
        }
        for (const SEdge& edge : m_Edges)
        {
            std::string attributes;
            if (!m_SharedLabels.count(edge.Head) || !edge.Warning.empty())
                attributes = "label=" + Quote(edge.Label + edge.Warning);
            if (!edge.Warning.empty())
                attributes += std::string(", color=\"") + WARNING_COLOR + "\", fontcolor=\"" +
                              WARNING_COLOR + "\", penwidth=1.6";
            m_Out += "  " + edge.Tail + " -> " + edge.Head + " [" + attributes + "];\n";
        }
        WriteLegend();
        m_Out += "}\n";
        return m_Out;
    }

private:
    static constexpr const char* FONT = "Helvetica";

    // "\n1,500 ms (1.5 s) by each arrow" for a box whose arrows share it.
    std::string SharedLabel(const std::string& anchor) const
    {
        auto found = m_SharedLabels.find(anchor);
        return found == m_SharedLabels.end() ? std::string()
                                             : "\n" + found->second + "\nby each arrow";
    }

    // "\nwarning: kind, kind" for what check says at `line`, or empty.
    std::string WarningText(int32_t line) const
    {
        auto found = m_Warnings.find(line);
        if (found == m_Warnings.end() || found->second.empty())
            return std::string();
        std::string text = "\nwarning: ";
        for (size_t i = 0; i < found->second.size(); ++i)
            text += (i > 0 ? ", " : "") + found->second[i];
        return text;
    }

    // Answers the nodes of the group's last row, for what comes below it.
    std::vector<std::string> WriteGroup(const SConfigNode& group, int depth)
    {
        std::string pad(2 * depth, ' ');
        std::string label =
            std::string(CConfigModel::LevelName(group.Level)) + " " + std::to_string(group.ID);
        if (!group.Name.empty())
            label += " " + group.Name;
        if (group.Level == ENodeLevel::TYPE_GROUP)
            label += " (Type " + std::to_string(group.Type) + ")";
        if (group.Refused)
            label += " (refused: ID taken)";
        const std::string warning = WarningText(group.Line);
        label += warning;
        m_Out += pad + "subgraph " + m_Names[&group] + " {\n";
        m_Out += pad + "  label=" + Quote(label) + ";\n";
        m_Out += pad + "  style=" + (group.Refused ? "\"dashed\"" : "\"rounded\"") + "; color=\"" +
                 (warning.empty() ? "#7a8ca3" : WARNING_COLOR) + "\";\n";
        // The end of arrows that lock the whole group out; where none does,
        // an unseen point the layout hangs the group from.
        if (m_Locked.count(&group) != 0 || group.Children.empty())
            m_Out += pad + "  " + m_Anchors[&group] +
                     " [shape=box, style=\"dashed\", fontsize=9, label=" +
                     Quote((group.Children.empty() ? "no operations: a timer of its own"
                                                   : "all of " + CConfigModel::ShortName(group)) +
                           SharedLabel(m_Anchors[&group])) +
                     "];\n";
        else
            m_Out += pad + "  " + m_Anchors[&group] +
                     " [shape=point, style=invis, width=0, height=0, label=\"\"];\n";
        std::vector<const SConfigNode*> operations;
        std::vector<std::string> bottom;
        // Sub-groups in rows too: each below the last row of the one a row
        // before it.
        size_t subGroups = 0;
        for (const SConfigNode* child : group.Children)
            subGroups += child->Level != ENodeLevel::OPERATION ? 1 : 0;
        const size_t groupRow = RowLength(subGroups);
        std::vector<std::vector<std::string>> groupBottoms;
        for (const SConfigNode* child : group.Children)
        {
            if (child->Level == ENodeLevel::OPERATION)
            {
                const std::string opWarning = WarningText(child->Line);
                m_Out += pad + "  " + m_Names[child] + " [label=" +
                         Quote(CConfigModel::ShortName(*child) + "\n(" +
                               std::to_string(child->Type) + ", " + std::to_string(child->Value) +
                               ") ID " + std::to_string(child->ID) + opWarning) +
                         (opWarning.empty() ? std::string()
                                            : std::string(", color=\"") + WARNING_COLOR +
                                                  "\", fillcolor=\"#fff1dc\"") +
                         "];\n";
                operations.push_back(child);
            }
            else
            {
                const size_t index = groupBottoms.size();
                const std::vector<std::string> from =
                    index < groupRow ? std::vector<std::string>{m_Anchors[&group]}
                                     : groupBottoms[index - groupRow];
                for (const std::string& node : from)
                    m_Out += pad + "  " + node + " -> " + m_Anchors[child] +
                             " [style=invis, constraint=true];\n";
                groupBottoms.push_back(WriteGroup(*child, depth + 1));
            }
        }
        // The grid: the anchor above the operations, each below the one a
        // row before it. These lines are layout only, never drawn.
        if (!operations.empty())
        {
            const size_t row = RowLength(operations.size());
            for (size_t i = 0; i < operations.size() && i < row; ++i)
                m_Out += pad + "  " + m_Anchors[&group] + " -> " + m_Names[operations[i]] +
                         " [style=invis, constraint=true];\n";
            for (size_t i = row; i < operations.size(); ++i)
                m_Out += pad + "  " + m_Names[operations[i - row]] + " -> " +
                         m_Names[operations[i]] + " [style=invis, constraint=true];\n";
            for (size_t i = (operations.size() - 1) / row * row; i < operations.size(); ++i)
                bottom.push_back(m_Names[operations[i]]);
        }
        m_Out += pad + "}\n";
        // Below a group: what ends its last row of sub-groups.
        for (size_t i = groupBottoms.empty() ? 0 : (groupBottoms.size() - 1) / groupRow * groupRow;
             i < groupBottoms.size(); ++i)
            bottom.insert(bottom.end(), groupBottoms[i].begin(), groupBottoms[i].end());
        if (bottom.empty())
            bottom.push_back(m_Anchors[&group]);
        return bottom;
    }

    // The client's time, and the server's when it differs, as people read
    // them; the first end of the entry that started a timer tells them.
    std::string Label(const SOperationReport& report, const SConfigNode& affect)
    {
        for (const SReachReport& reach : report.Reaches)
        {
            if (reach.Reach.Affect != &affect || !(reach.Client.Started || reach.Server.Started))
                continue;
            std::string client = reach.Client.Started ? FormatMs(reach.Client.Duration) : "-";
            if (reach.Server.Started && reach.Server.Duration != reach.Client.Duration)
                return client + "\nserver " + FormatMs(reach.Server.Duration);
            return client;
        }
        return "no timer of its own";
    }

    void CollectLockouts(const SConfigNode& op)
    {
        SOperationReport report =
            ReportOperation(m_Model, op, m_Config.ServerSys(), m_Config.ClientSys());
        for (const SConfigNode* affect : op.Children)
        {
            const SConfigNode* target = m_Model.Holder(affect->AffectID);
            if (target == nullptr)
            {
                std::string missing = "missing_" + std::to_string(affect->AffectID);
                m_Out += "  " + missing +
                         " [label=" + Quote("no node " + std::to_string(affect->AffectID)) +
                         ", style=\"dashed\", fillcolor=\"#fbeeee\"];\n";
                m_Out += "  " + m_Names[&op] + " -> " + missing + " [color=\"#b03030\"];\n";
                continue;
            }
            SEdge edge;
            edge.Tail = m_Names[&op];
            edge.Head =
                target->Level == ENodeLevel::OPERATION ? m_Names[target] : m_Anchors[target];
            edge.Label = Label(report, *affect);
            edge.Warning = WarningText(affect->Line);
            m_Edges.push_back(edge);
        }
    }

    // Arrows into one group's box that all carry the same time say it once,
    // on the box: forty arrows of one shared cooldown are one label.
    void ShareGroupLabels()
    {
        std::map<std::string, std::pair<std::string, size_t>> byHead;
        std::set<std::string> differing;
        for (const SEdge& edge : m_Edges)
        {
            if (edge.Head.compare(0, 6, "group_") != 0)
                continue;
            auto inserted = byHead.emplace(edge.Head, std::make_pair(edge.Label, 0));
            if (inserted.first->second.first != edge.Label)
                differing.insert(edge.Head);
            ++inserted.first->second.second;
        }
        for (const auto& head : byHead)
        {
            if (head.second.second > 1 && differing.count(head.first) == 0)
                m_SharedLabels[head.first] = head.second.first;
        }
    }

    void WriteLegend()
    {
        m_Out += "  subgraph cluster_legend {\n"
                 "    label=\"how to read it\"; style=\"rounded\"; color=\"#bbbbbb\";\n"
                 "    legend [shape=plaintext, style=\"\", fontsize=10, label=\"";
        // Each line left-justified ("\l" ends it).
        for (const char* line :
             {"A box is an operation: its name, (Type, Value) and node ID.",
              "A frame is a type group or sub-group; an arrow to its dashed \"all of\" box "
              "locks every operation in it out.",
              "An arrow is a lockout: the client's time, and the server's when it differs",
              "(a server applies every lockout 200 ms shorter).",
              "Orange: a warning of lockout check, named; red: an ID no node has."})
        {
            const std::string quoted = Quote(line);
            m_Out += quoted.substr(1, quoted.size() - 2) + "\\l";
        }
        m_Out += "\"];\n  }\n";
    }

    const CLoadedConfiguration& m_Config;
    const CConfigModel& m_Model;
    std::map<int32_t, std::vector<std::string>> m_Warnings;
    std::map<const SConfigNode*, std::string> m_Names;
    std::map<const SConfigNode*, std::string> m_Anchors;
    // Groups an affect entry names.
    std::set<const SConfigNode*> m_Locked;
    // One arrow per affect entry that names a node.
    struct SEdge
    {
        std::string Tail;
        std::string Head;
        std::string Label;
        std::string Warning;
    };
    std::vector<SEdge> m_Edges;
    // Group boxes whose arrows all carry one time: that time.
    std::map<std::string, std::string> m_SharedLabels;
    std::string m_Out;
};

bool WriteFile(const std::string& path, const std::string& text)
{
    FILE* file = OpenUtf8File(path, "wb");
    if (file == nullptr)
        return false;
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered data may fail to reach the disk only at that point.
    return fclose(file) == 0 && written;
}

// What Graphviz's dot renders, by the output's extension.
const char* RenderedFormat(const std::string& output)
{
    for (const char* format : {"svg", "png", "pdf"})
    {
        if (EndsWithNoCase(output, std::string(".") + format))
            return format;
    }
    return nullptr;
}

int RunGraph(const SToolOptions& options, const SGraphArguments& given)
{
    SGraphArguments arguments = given;
    if (!ChooseScript("graph", &arguments.File))
        return EXIT_CANNOT_RUN;
    const char* format = RenderedFormat(arguments.Output);
    if (format == nullptr && !EndsWithNoCase(arguments.Output, ".dot"))
    {
        fprintf(stderr, "lockout: the output must end in .svg, .png, .pdf or .dot: %s\n",
                arguments.Output.c_str());
        return EXIT_CANNOT_RUN;
    }
    CLoadedConfiguration& config = ConfigurationKeptToExit();
    if (!config.Load(options.ModulePath, arguments.File))
    {
        fprintf(stderr, "lockout: %s\n", config.Error().c_str());
        return EXIT_CANNOT_RUN;
    }
    if (config.Model() == nullptr)
    {
        for (const SLoadMessage& message : config.Server().Messages)
            fprintf(stderr, "lockout: %s\n", message.Text.c_str());
        return EXIT_CANNOT_RUN;
    }
    if (!config.BothLoaded())
    {
        fprintf(stderr, "lockout: the library refused %s; `lockout check %s` shows why\n",
                arguments.File.c_str(), arguments.File.c_str());
        return EXIT_REFUSED;
    }
    std::string dot = CDotWriter(config).Write();
    const std::string dotPath =
        format != nullptr ? arguments.Output + ".tmp.dot" : arguments.Output;
    if (!WriteFile(dotPath, dot))
    {
        fprintf(stderr, "lockout: cannot write %s\n", dotPath.c_str());
        return EXIT_CANNOT_RUN;
    }
    if (format == nullptr)
        return EXIT_DONE;
    std::string error;
    int code =
        RunProgram({arguments.Dot, std::string("-T") + format, "-o", arguments.Output, dotPath},
                   std::string(), &error);
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::u8path(dotPath), ignored);
    if (code < 0)
    {
        fprintf(stderr,
                "lockout: Graphviz's dot could not be started (%s): %s. Install Graphviz "
                "(Debian: apt-get install graphviz; Windows: the installer from graphviz.org, then "
                "--dot \"C:/Program Files/Graphviz/bin/dot.exe\"), or write OUT.dot and render it "
                "where Graphviz is\n",
                arguments.Dot.c_str(), error.c_str());
        return EXIT_CANNOT_RUN;
    }
    if (code != 0)
    {
        fprintf(stderr, "lockout: Graphviz could not render %s: dot ended with status %d\n",
                arguments.Output.c_str(), code);
        return EXIT_CANNOT_RUN;
    }
    return EXIT_DONE;
}

} // namespace

void AddGraphCommand(CLI::App& app, const SToolOptions& options, int* exitCode)
{
    auto [graph, arguments] =
        AddSubcommand(app, "graph",
                      "Draw a configuration: groups as nested boxes, operations as nodes, an arrow "
                      "per lockout labelled with its time",
                      options, exitCode, RunGraph);
    graph->add_option("FILE", arguments->File,
                      "Configuration file (default: scp/Lockout.res, as the library loads it)");
    graph
        ->add_option("-o,--output", arguments->Output,
                     "Picture to write: OUT.svg, OUT.png or OUT.pdf (through Graphviz's dot), or "
                     "OUT.dot")
        ->required();
    graph->add_option("--dot", arguments->Dot, "Graphviz's dot program")->capture_default_str();
}

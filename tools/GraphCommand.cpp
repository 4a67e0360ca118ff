// `lockout graph FILE -o OUT.svg|OUT.dot`: a picture of a configuration.
// Type groups and sub-groups are nested boxes, operations are nodes, and
// every affect entry is an arrow from its operation to the node or group it
// locks out, labelled with the library's time on a client (and on a server
// when it differs), so a designer sees which operations share cooldowns.
//
// Graphviz's `dot` (Debian: graphviz) renders the SVG; it is started with
// an argument vector, never through a shell.
#include "LoadedConfiguration.h"
#include "OperationReport.h"
#include "ProcessRun.h"
#include "Subcommand.h"
#include "ToolCommands.h"
#include "Utf8File.h"

#include <CLI/CLI.hpp>

#include <stdio.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace
{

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
    if (text.size() < tail.size())
        return false;
    const size_t from = text.size() - tail.size();
    for (size_t i = 0; i < tail.size(); ++i)
    {
        const char c = text[from + i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != tail[i])
            return false;
    }
    return true;
}

class CDotWriter
{
public:
    CDotWriter(const CLoadedConfiguration& config) : m_Config(config), m_Model(*config.Model())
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
                m_Targets.insert(target);
        }
    }

    std::string Write()
    {
        m_Out = "digraph lockout {\n"
                "  compound=true;\n  rankdir=LR;\n  newrank=true;\n"
                "  label=" +
                Quote(m_Model.File() + ": arrows are lockouts, client time (server time when "
                                       "it differs)") +
                ";\n  labelloc=t;\n  fontname=\"Helvetica\";\n"
                "  node [shape=box, style=\"rounded,filled\", fillcolor=\"#eef4fb\", "
                "fontname=\"Helvetica\", fontsize=11];\n"
                "  edge [fontname=\"Helvetica\", fontsize=9, color=\"#555555\"];\n";
        for (const SConfigNode* group : m_Model.TypeGroups())
            WriteGroup(*group, 1);
        for (const SConfigNode* op : m_Model.Operations())
            WriteLockouts(*op);
        m_Out += "}\n";
        return m_Out;
    }

private:
    void WriteGroup(const SConfigNode& group, int depth)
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
        m_Out += pad + "subgraph " + m_Names[&group] + " {\n";
        m_Out += pad + "  label=" + Quote(label) + ";\n";
        m_Out += pad + "  style=" + (group.Refused ? "\"dashed\"" : "\"rounded\"") +
                 "; color=\"#7a8ca3\";\n";
        // The end of arrows that lock the whole group out.
        m_Out +=
            pad + "  " + m_Anchors[&group] +
            (group.Children.empty() ? " [shape=plaintext, style=\"\", label=\"(no operations)\"];\n"
                                    : " [shape=point, width=0.06, label=\"\"];\n");
        for (const SConfigNode* child : group.Children)
        {
            if (child->Level == ENodeLevel::OPERATION)
                m_Out += pad + "  " + m_Names[child] + " [label=" +
                         Quote(CConfigModel::ShortName(*child) + "\n(" +
                               std::to_string(child->Type) + ", " + std::to_string(child->Value) +
                               ") ID " + std::to_string(child->ID)) +
                         "];\n";
            else
                WriteGroup(*child, depth + 1);
        }
        m_Out += pad + "}\n";
    }

    std::string Label(const SOperationReport& report, const SConfigNode& affect)
    {
        for (const SReachReport& reach : report.Reaches)
        {
            if (reach.Reach.Affect != &affect || !(reach.Client.Started || reach.Server.Started))
                continue;
            std::string client = std::to_string(reach.Client.Duration) + " ms";
            if (!reach.Client.Started)
                client = "-";
            if (reach.Server.Started && reach.Server.Duration != reach.Client.Duration)
                return client + " (server " + std::to_string(reach.Server.Duration) + ")";
            return client;
        }
        return "no timer of its own";
    }

    void WriteLockouts(const SConfigNode& op)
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
            std::string attributes = "label=" + Quote(Label(report, *affect));
            std::string head;
            if (target->Level == ENodeLevel::OPERATION)
            {
                head = m_Names[target];
            }
            else
            {
                head = m_Anchors[target];
                // An arrow from inside the group ends at its point; one from
                // outside ends at the group's box.
                bool inside = false;
                for (const SConfigNode* up = op.Parent; up != nullptr; up = up->Parent)
                    inside = inside || up == target;
                if (!inside)
                    attributes += ", lhead=" + m_Names[target];
            }
            m_Out += "  " + m_Names[&op] + " -> " + head + " [" + attributes + "];\n";
        }
    }

    const CLoadedConfiguration& m_Config;
    const CConfigModel& m_Model;
    std::map<const SConfigNode*, std::string> m_Names;
    std::map<const SConfigNode*, std::string> m_Anchors;
    std::set<const SConfigNode*> m_Targets;
    std::string m_Out;
};

bool WriteFile(const std::string& path, const std::string& text)
{
    FILE* file = OpenUtf8File(path, "wb");
    if (file == nullptr)
        return false;
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && written;
}

int RunGraph(const SToolOptions& options, const SGraphArguments& arguments)
{
    const bool svg = EndsWithNoCase(arguments.Output, ".svg");
    if (!svg && !EndsWithNoCase(arguments.Output, ".dot"))
    {
        fprintf(stderr, "lockout: the output must end in .svg or .dot: %s\n",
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
    const std::string dotPath = svg ? arguments.Output + ".tmp.dot" : arguments.Output;
    if (!WriteFile(dotPath, dot))
    {
        fprintf(stderr, "lockout: cannot write %s\n", dotPath.c_str());
        return EXIT_CANNOT_RUN;
    }
    if (!svg)
        return EXIT_DONE;
    std::string error;
    int code = RunProgram({arguments.Dot, "-Tsvg", "-o", arguments.Output, dotPath}, std::string(),
                          &error);
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::u8path(dotPath), ignored);
    if (code != 0)
    {
        fprintf(stderr, "lockout: Graphviz could not render %s: %s\n", arguments.Output.c_str(),
                code < 0 ? error.c_str()
                         : ("dot ended with status " + std::to_string(code)).c_str());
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
    graph->add_option("FILE", arguments->File, "Configuration file")->required();
    graph->add_option("-o,--output", arguments->Output, "Picture to write: OUT.svg or OUT.dot")
        ->required();
    graph->add_option("--dot", arguments->Dot, "Graphviz's dot program")->capture_default_str();
}

// `lockout show [FILE]`: loads a configuration through the built library as
// a server and as a client, then lists every operation with its lockouts.
//
// The structure (groups, operations, the lockouts as written) comes from the
// XML tree the host loader read; what an operation locks itself out for
// comes from the library's answers, so the table shows what the library
// decided, not a second reading of the file.
#include "LibrarySession.h"
#include "Subcommand.h"
#include "TextTable.h"
#include "ToolCommands.h"
#include "TraceSinks.h"

#include <CLI/CLI.hpp>

#include <stdio.h>

#include <memory>
#include <string>

namespace
{

struct SShowArguments
{
    std::string File;
};

std::string Attribute(CScriptNode& node, const char* key, int32_t defaultValue)
{
    int32_t value = defaultValue;
    node.GetInt(key, &value, defaultValue);
    return std::to_string(value);
}

std::string Name(const CScriptNode& node)
{
    const std::string* name = node.FindAttribute("Name");
    return name != nullptr && !name->empty() ? *name : "-";
}

// The lockouts of an operation as its affect entries write them.
std::string ConfiguredLockouts(CScriptNode& operation)
{
    std::string text;
    for (const auto& affect : operation.Children())
    {
        if (!affect)
            continue;
        if (!text.empty())
            text += ' ';
        text += Attribute(*affect, "ID", -1) + "=" + Attribute(*affect, "Lockout", 0);
    }
    return text.empty() ? "-" : text;
}

int RunShow(const SToolOptions& options, const SShowArguments& arguments)
{
    const std::string path = arguments.File.empty() ? DefaultScriptPath() : arguments.File;

    // Each message on its own line as it arrives, in UTF-8, marked with the
    // load it belongs to.
    std::string stage;
    CConsoleTraceSink trace(stderr);
    CLibrarySession session(
        trace, [&stage](const std::string& message)
        { fprintf(stderr, "loader (%s load): %s\n", stage.c_str(), message.c_str()); });
    if (!session.LoadModule(options.ModulePath))
    {
        fprintf(stderr, "lockout: %s\n", session.ModuleError().c_str());
        return EXIT_CANNOT_RUN;
    }

    bool loaded = session.Open(path,
                               [&](int32_t isClient)
                               {
                                   stage = isClient != 0 ? "client" : "server";
                                   trace.SetPrefix("library (" + stage + " load): ");
                               });
    CScriptTree* tree = session.Tree();
    if (tree == nullptr)
    {
        fprintf(stderr, "lockout: %s could not be read\n", path.c_str());
        return EXIT_CANNOT_RUN;
    }
    if (!loaded)
    {
        fprintf(stderr, "lockout: the library refused %s (server load: %s, client load: %s)\n",
                path.c_str(), session.Server() != nullptr ? "accepted" : "refused",
                session.Client() != nullptr ? "accepted" : "refused");
        return EXIT_REFUSED;
    }

    CTextTable table({"TYPE", "VALUE", "ID", "OPERATION", "GROUPS", "LINE", "SELF SERVER",
                      "SELF CLIENT", "LOCKS OUT (ID=ms as written)"});
    size_t typeGroups = 0;
    for (const auto& group : tree->Root()->Children())
    {
        if (!group)
            continue;
        ++typeGroups;
        int32_t type = -1;
        group->GetInt("Type", &type, -1);
        for (const auto& subGroup : group->Children())
        {
            if (!subGroup)
                continue;
            for (const auto& operation : subGroup->Children())
            {
                if (!operation)
                    continue;
                int32_t value = -1;
                operation->GetInt("Value", &value, -1);
                table.AddRow({std::to_string(type), std::to_string(value),
                              std::to_string(operation->ID()), Name(*operation),
                              std::to_string(group->ID()) + "/" + std::to_string(subGroup->ID()),
                              std::to_string(operation->Line()),
                              std::to_string(session.Server()->GetSelfLockoutTime(type, value)),
                              std::to_string(session.Client()->GetSelfLockoutTime(type, value)),
                              ConfiguredLockouts(*operation)});
            }
        }
    }

    printf("%s: %zu operation%s in %zu type group%s, loaded as a server and as a client table\n\n",
           path.c_str(), table.RowCount() - 1, table.RowCount() == 2 ? "" : "s", typeGroups,
           typeGroups == 1 ? "" : "s");
    table.Print(stdout);
    printf(
        "\nSELF SERVER and SELF CLIENT are the library's answers for the time an operation locks "
        "itself out,\nin ms; a server applies every lockout 200 ms shorter, never below 0.\n");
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
                     "Configuration file (default: the example, examples/scp/Lockout.res)");
}

// `lockout check FILE [--format text|json] [--allow KIND]...`: loads a
// configuration through the built library as a client table and as a
// server table, and reports every problem as one flat line with the file,
// the line, its severity and its kind:
//  - the library's and the loader's messages, verbatim, each with an
//    English gloss (an error where the load was refused);
//  - what the file's structure and text show before the library is asked
//    (FileChecks.h);
//  - what performing each operation does that is probably not meant
//    (LibraryChecks.h).
// Where the library accepts a file, the tool only warns; a warning the
// designer intends is accepted by an allow comment on the line before it or
// by --allow KIND.
//
// Exit status: 0 clean, 1 warnings only, 2 a load was refused (or the file
// could not be read), 3 the tool could not run.
#include "CheckReport.h"
#include "Subcommand.h"
#include "ToolCommands.h"

#include "JsonWriter.h"

#include <CLI/CLI.hpp>

#include <stdio.h>

#include <set>
#include <string>
#include <vector>

namespace
{

struct SCheckArguments
{
    std::string File;
    std::string Format = "text";
    std::vector<std::string> Allow;
};

int RunCheck(const SToolOptions& options, const SCheckArguments& arguments)
{
    SCheckResult result;
    if (!CheckFile(options.ModulePath, arguments.File,
                   std::set<std::string>(arguments.Allow.begin(), arguments.Allow.end()), &result))
    {
        fprintf(stderr, "lockout: %s\n", result.Error.c_str());
        return EXIT_CANNOT_RUN;
    }
    if (arguments.Format == "json")
    {
        CJsonWriter json;
        WriteCheckJson(json, result);
        fputs(json.Text().c_str(), stdout);
    }
    else
    {
        PrintCheckText(stdout, result);
    }
    return result.Status;
}

} // namespace

void AddCheckCommand(CLI::App& app, const SToolOptions& options, int* exitCode)
{
    auto [check, arguments] = AddSubcommand(
        app, "check",
        "Load a configuration as a server and as a client table and report every problem as "
        "FILE:LINE: error|warning [KIND]: ... Exit status: 0 clean, 1 warnings, 2 refused or "
        "unreadable, 3 the tool could not run",
        options, exitCode, RunCheck);
    check->add_option("FILE", arguments->File, "Configuration file")->required();
    check->add_option("--format", arguments->Format, "Report format")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
    std::vector<std::string> kinds;
    for (const SProblemKind& kind : ProblemKinds())
    {
        if (kind.Severity == ESeverity::WARNING)
            kinds.push_back(kind.Kind);
    }
    check
        ->add_option("--allow", arguments->Allow,
                     "Accept every warning of this kind (may be given more than once); in the "
                     "file, <!-- lockout-check: allow KIND --> on the line before accepts one")
        ->check(CLI::IsMember(kinds));
}

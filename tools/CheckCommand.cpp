// `lockout check FILE... [--format text|json|sarif] [--allow KIND]...`: loads each
// configuration ("-": standard input) through the built library as a client
// table and as a server table, and reports every problem as one flat line
// with the file, the line, its severity and its kind:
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
// could not be read), 3 the tool could not run; of several files, the worst.
#include "CheckReport.h"
#include "SarifReport.h"
#include "Subcommand.h"
#include "ToolCommands.h"

#include "JsonWriter.h"
#include "XmlScriptLoader.h"

#include <CLI/CLI.hpp>

#include <stdio.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace
{

struct SCheckArguments
{
    // "-" is standard input.
    std::vector<std::string> Files;
    std::string Format = "text";
    std::vector<std::string> Allow;
};

// What a report calls the configuration read from standard input.
const char* const STANDARD_INPUT_NAME = "<stdin>";

// Read up to just past the loader's limit: a text longer than that is
// refused with its size (a pipe from a device could run for ever).
std::string ReadStandardInput()
{
    std::string text;
    char buffer[16384];
    size_t count;
    while (text.size() <= SCRIPT_MAX_BYTES && (count = fread(buffer, 1, sizeof(buffer), stdin)) > 0)
        text.append(buffer, count);
    return text;
}

int RunCheck(const SToolOptions& options, const SCheckArguments& arguments)
{
    std::vector<std::string> files = arguments.Files;
    if (files.empty())
    {
        files.emplace_back();
        if (!ChooseScript("check", &files.back()))
            return EXIT_CANNOT_RUN;
    }
    if (std::count(files.begin(), files.end(), "-") > 1)
    {
        fprintf(stderr, "lockout check: standard input (-) can be read only once\n");
        return EXIT_USAGE;
    }
    const std::set<std::string> allowed(arguments.Allow.begin(), arguments.Allow.end());
    const bool several = files.size() > 1;
    const bool asJson = arguments.Format == "json";
    const bool asSarif = arguments.Format == "sarif";
    // SARIF: one log of every file's problems.
    std::vector<SProblem> sarif;
    // One file: its report. Several: {"files": [report, ...], "status": worst}.
    CJsonWriter json;
    if (asJson && several)
    {
        BeginReportJson(json, "check");
        json.Key("files");
        json.BeginArray();
    }
    int status = EXIT_DONE;
    for (const std::string& file : files)
    {
        // Each file is checked and reported before the next is loaded.
        SCheckResult result;
        const bool standardInput = file == "-";
        const std::string input = standardInput ? ReadStandardInput() : std::string();
        if (!CheckFile(options.ModulePath, standardInput ? STANDARD_INPUT_NAME : file, allowed,
                       &result, standardInput ? &input : nullptr))
        {
            fprintf(stderr, "lockout: %s\n", result.Error.c_str());
            return EXIT_CANNOT_RUN;
        }
        if (asSarif)
            sarif.insert(sarif.end(), result.Problems.List().begin(), result.Problems.List().end());
        else if (asJson)
            WriteCheckJson(json, result);
        else
            PrintCheckText(stdout, result);
        status = std::max(status, result.Status);
    }
    if (asJson && several)
    {
        json.EndArray();
        json.Member("status", status);
        json.EndObject();
    }
    if (asSarif)
        fputs(SarifLog(sarif, LOCKOUT_VERSION).c_str(), stdout);
    else if (asJson)
        fputs(json.Text().c_str(), stdout);
    else if (several)
        printf("%zu files checked (exit status %d)\n", files.size(), status);
    return status;
}

} // namespace

void AddCheckCommand(CLI::App& app, const SToolOptions& options, int* exitCode)
{
    auto [check, arguments] = AddSubcommand(
        app, "check",
        "Load each configuration as a server and as a client table and report every problem as "
        "FILE:LINE: error|warning [KIND]: ...",
        options, exitCode, RunCheck);
    check->add_option("FILE", arguments->Files,
                      "Configuration files; - reads standard input (default: scp/Lockout.res, as "
                      "the library loads it)");
    check->add_option("--format", arguments->Format, "Report format (sarif: SARIF 2.1.0)")
        ->check(CLI::IsMember({"text", "json", "sarif"}))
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

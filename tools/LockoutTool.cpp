// The `lockout` tool: a configuration's designer and a host's developer look
// at what the built library makes of a configuration. Every answer comes
// from the library through its export, as a game host reaches it.
#include "LockoutTool.h"

#include "ChildProcess.h"
#include "ToolCommands.h"

#include <CLI/CLI.hpp>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#ifndef LOCKOUT_MODULE_FILE_NAME
#error "LOCKOUT_MODULE_FILE_NAME is the file name of the built module (tools/CMakeLists.txt)"
#endif
#ifndef LOCKOUT_VERSION
#error "LOCKOUT_VERSION is the project's version (tools/CMakeLists.txt)"
#endif

namespace
{

bool IsFile(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::u8path(path), error);
}

// The library shipped beside the program (a copied or unpacked tool takes
// its own); else the file name alone, for the system's own search.
std::string DefaultModulePath()
{
    const std::string directory = CChildProcess::ProgramDirectory();
    if (!directory.empty())
    {
        const std::string beside = directory + "/" + LOCKOUT_MODULE_FILE_NAME;
        if (IsFile(beside))
            return beside;
    }
    return LOCKOUT_MODULE_FILE_NAME;
}

// What each subcommand's exit status means, shown by its --help. A usage
// error (an unknown word, a missing or malformed argument) is 2 everywhere.
struct SExitStatuses
{
    const char* Subcommand;
    const char* Text;
};

const SExitStatuses EXIT_STATUSES[] = {
    {"check", "Exit status: 0 every file is clean, 1 warnings only, 2 a file was refused by the "
              "library or the loader (or a usage error), 3 the tool could not run (module not "
              "loadable)."},
    {"diff", "Exit status: 0 a reload would change nothing, 1 it would change something, 2 the "
             "library or the loader refused either file (or a usage error), 3 the tool could not "
             "run (module not loadable)."},
    {"explain", "Exit status: 0 done, 2 the library refused the file (or a usage error), 3 the "
                "tool could not run (module not loadable, file unreadable or malformed, no such "
                "operation)."},
    {"graph", "Exit status: 0 written, 2 the library refused the file (or a usage error), 3 the "
              "tool could not run (module not loadable, file unreadable or malformed, an output "
              "other than .svg, .png, .pdf or .dot, Graphviz missing or failing)."},
    {"report", "Exit status: 0 the file is clean (and a reload would change nothing), 1 warnings "
               "only (or a reload would change something), 2 a file was refused by the library "
               "or the loader (the page is still written) or a usage error, 3 the tool could not "
               "run (module not loadable, the page not writable)."},
    {"show", "Exit status: 0 done, 2 the library refused the file (or a usage error), 3 the tool "
             "could not run (module not loadable, file unreadable or malformed)."},
    {"sim", "Exit status: 0 server and client agreed, 2 the library refused the file (or a usage "
            "error, such as --restart-every without --db), 3 the tool could not run (module not "
            "loadable, a client or server process would not start or stopped answering, the "
            "record store could not be opened or refused a save), 4 server and client disagreed, "
            "a relog faulted or a restarted server did not keep what its last save kept."},
    {"sim-client", "Exit status: 0 done, 2 a usage error, 3 the client could not run."},
    {"sim-server", "Exit status: 0 done, 2 a usage error, 3 the server could not run."},
};

const char* TOOL_EXIT_STATUSES =
    "Exit status: 0 done (a clean file), 1 warnings or differences found (check, diff), 2 a "
    "usage error or a file the library refused, 3 the tool could not do its work, 4 the "
    "simulated server and client disagreed (sim). `lockout SUBCOMMAND --help` says which a "
    "subcommand gives.";

size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
    {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
        {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::vector<std::string> VisibleSubcommands(CLI::App& app)
{
    std::vector<std::string> names;
    for (const CLI::App* command :
         app.get_subcommands([](CLI::App* command) { return !command->get_group().empty(); }))
        names.push_back(command->get_name());
    return names;
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// CLI11 takes a word that names no subcommand for a stray argument and
// complains of a missing subcommand instead; the first word that is not an
// option of the tool itself must name one. Answers false, having said why.
bool NamesASubcommand(CLI::App& app, int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string word = argv[i];
        if (word == "--module")
        {
            ++i;
            continue;
        }
        if (word.empty() || word[0] == '-')
            continue;
        bool known = false;
        for (const CLI::App* command : app.get_subcommands({}))
            known = known || command->check_name(word);
        if (known)
            return true;
        const std::vector<std::string> names = VisibleSubcommands(app);
        std::string closest;
        size_t best = 3;
        for (const std::string& name : names)
        {
            const size_t distance = EditDistance(word, name);
            if (distance < best)
            {
                best = distance;
                closest = name;
            }
        }
        fprintf(stderr, "lockout: unknown subcommand '%s'", word.c_str());
        if (!closest.empty())
            fprintf(stderr, "; did you mean '%s'?", closest.c_str());
        fprintf(stderr, " (subcommands: %s)\n", Joined(names).c_str());
        return false;
    }
    return true;
}

// The tests' way to make a subcommand fail as the system can make it fail:
// LOCKOUT_TOOL_FAIL_WITH names the exception thrown while the command line
// is parsed, where a subcommand's own would come from.
void ThrowInjectedFailure()
{
    const char* kind = getenv("LOCKOUT_TOOL_FAIL_WITH");
    if (kind == nullptr)
        return;
    if (strcmp(kind, "bad_alloc") == 0)
        throw std::bad_alloc();
    if (strcmp(kind, "length_error") == 0)
        throw std::length_error("basic_string::_M_create");
    if (strcmp(kind, "system_error") == 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread");
    if (strcmp(kind, "other") == 0)
        throw 42;
}

int RunTool(int argc, char** argv)
{
    CLI::App app{"Looks at a cooldown configuration through the built Lockout library."};
    app.name("lockout");
    app.require_subcommand(1);
    // Paths may start with '/' (also under wine), so no "/option" spelling.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("lockout ") + LOCKOUT_VERSION,
                         "Print the version and exit");
    app.footer(std::string(TOOL_EXIT_STATUSES) + "\n");
    app.preparse_callback([](size_t) { ThrowInjectedFailure(); });

    SToolOptions options;
    options.ModulePath = DefaultModulePath();
    app.add_option("--module", options.ModulePath,
                   "The built library to load (default: the one beside this program)")
        ->capture_default_str();

    int exitCode = EXIT_DONE;
    AddSimCommand(app, options, &exitCode);
    AddCheckCommand(app, options, &exitCode);
    AddDiffCommand(app, options, &exitCode);
    AddExplainCommand(app, options, &exitCode);
    AddGraphCommand(app, options, &exitCode);
    AddReportCommand(app, options, &exitCode);
    AddShowCommand(app, options, &exitCode);
    for (const SExitStatuses& statuses : EXIT_STATUSES)
        app.get_subcommand(statuses.Subcommand)->footer(std::string(statuses.Text) + "\n");

    if (!NamesASubcommand(app, argc, argv))
        return EXIT_USAGE;
    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::CallForHelp& request)
    {
        return app.exit(request);
    }
    catch (const CLI::CallForAllHelp& request)
    {
        return app.exit(request);
    }
    catch (const CLI::CallForVersion& request)
    {
        return app.exit(request);
    }
    catch (const CLI::ParseError& error)
    {
        // CLI11's own statuses (104 to 109) say nothing to a script.
        std::string command = "lockout";
        for (const CLI::App* chosen : app.get_subcommands())
            command += " " + chosen->get_name();
        if (app.get_subcommands().empty() && dynamic_cast<const CLI::RequiredError*>(&error))
        {
            fprintf(stderr,
                    "lockout: a subcommand is required (subcommands: %s)\n"
                    "Run `lockout --help` for more information.\n",
                    Joined(VisibleSubcommands(app)).c_str());
            return EXIT_USAGE;
        }
        fprintf(stderr, "%s: %s\nRun `%s --help` for more information.\n", command.c_str(),
                error.what(), command.c_str());
        return EXIT_USAGE;
    }
    return exitCode;
}

} // namespace

// Whatever a subcommand meets that it does not answer itself (memory, a
// thread or process the system will not give, a size beyond a container)
// ends the tool with status 3 and a line naming the cause, never with an
// exception out of main.
int RunLockoutTool(int argc, char** argv)
{
    try
    {
        return RunTool(argc, argv);
    }
    catch (const std::bad_alloc&)
    {
        fprintf(stderr, "lockout: stopped: out of memory\n");
    }
    catch (const std::system_error& failure)
    {
        fprintf(stderr, "lockout: stopped: the system refused: %s\n", failure.what());
    }
    catch (const std::exception& failure)
    {
        fprintf(stderr, "lockout: stopped: %s\n", failure.what());
    }
    catch (...)
    {
        fprintf(stderr, "lockout: stopped: an unknown failure\n");
    }
    return EXIT_CANNOT_RUN;
}

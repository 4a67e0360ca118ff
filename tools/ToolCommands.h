// The subcommands of the `lockout` tool. Each adds itself to the command
// line parser; when chosen, its run stores the program's exit status.
//
// Exit status shared by the subcommands: 0 done (a clean file), 1 warnings
// only (check) or differences (diff), 2 the library refused the
// configuration or the command line was wrong, 3 the tool could not do its
// work (module or file not loadable, a child process that would not
// start), 4 the simulation saw the server and the client disagree. Each
// subcommand's --help lists its own (LockoutTool.cpp).
#ifndef LOCKOUT_TOOLS_TOOLCOMMANDS_H
#define LOCKOUT_TOOLS_TOOLCOMMANDS_H

#include <string>

namespace CLI
{
class App;
}

enum
{
    EXIT_DONE = 0,
    EXIT_WARNINGS = 1,
    EXIT_DIFFERENT = 1,
    EXIT_REFUSED = 2,
    // An unknown word, a missing or malformed argument: as refused, the
    // input is at fault.
    EXIT_USAGE = 2,
    EXIT_CANNOT_RUN = 3,
    EXIT_DISAGREEMENT = 4,
};

// Options common to every subcommand.
struct SToolOptions
{
    // The built module to load, as a host loads it.
    std::string ModulePath;
};

// The library's default script, "scp/Lockout.res" under the current
// directory, used when no FILE is given.
extern const char* const DEFAULT_SCRIPT_PATH;
// Leaves a given `*file` as it is; else sets it to the default script when
// that is there. False, having told the error stream what was looked for
// and where, when it is not.
bool ChooseScript(const char* command, std::string* file);

// `lockout show [FILE]`: the operations of a configuration and their
// lockouts, as the library loads them on a server and on a client.
void AddShowCommand(CLI::App& app, const SToolOptions& options, int* exitCode);
// `lockout check FILE [--format text|json]`.
void AddCheckCommand(CLI::App& app, const SToolOptions& options, int* exitCode);
// `lockout diff OLD NEW [--format text|json]`.
void AddDiffCommand(CLI::App& app, const SToolOptions& options, int* exitCode);
// `lockout explain FILE TYPE VALUE`, `lockout explain FILE --locked-by TYPE VALUE`.
void AddExplainCommand(CLI::App& app, const SToolOptions& options, int* exitCode);
// `lockout graph FILE -o OUT.svg|OUT.dot`.
void AddGraphCommand(CLI::App& app, const SToolOptions& options, int* exitCode);
// `lockout report FILE|OLD NEW [-o OUT.html]`: one self-contained HTML page.
void AddReportCommand(CLI::App& app, const SToolOptions& options, int* exitCode);
// `lockout sim [FILE]`, and the hidden `sim-client` it starts.
void AddSimCommand(CLI::App& app, const SToolOptions& options, int* exitCode);
void AddSimClientCommand(CLI::App& app, const SToolOptions& options, int* exitCode);

#endif

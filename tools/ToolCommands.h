// The subcommands of the `lockout` tool. Each adds itself to the command
// line parser; when chosen, its run stores the program's exit status.
//
// Exit status shared by the subcommands: 0 done, 1 the tool could not do its
// work (module or file not loadable), 2 the library refused the
// configuration. A subcommand may give further meanings above 2.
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
    EXIT_CANNOT_RUN = 1,
    EXIT_REFUSED = 2,
};

// Options common to every subcommand.
struct SToolOptions
{
    // The built module to load, as a host loads it.
    std::string ModulePath;
};

// The example configuration: examples/scp/Lockout.res under the current
// directory when it is there, else under the source tree the tool was built
// from.
std::string DefaultScriptPath();

// `lockout show [FILE]`: the operations of a configuration and their
// lockouts, as the library loads them on a server and on a client.
void AddShowCommand(CLI::App& app, const SToolOptions& options, int* exitCode);

#endif

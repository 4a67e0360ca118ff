// The `lockout` tool: a configuration's designer and a host's developer look
// at what the built library makes of a configuration. Every answer comes
// from the library through its export, as a game host reaches it.
#include "ToolCommands.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <string>
#include <system_error>

#ifndef LOCKOUT_MODULE_PATH
#error "LOCKOUT_MODULE_PATH names the built module (lockout_use_module in CMake)"
#endif

std::string DefaultScriptPath()
{
    const std::string relative = "examples/scp/Lockout.res";
    std::error_code error;
    if (std::filesystem::is_regular_file(relative, error))
        return relative;
    const std::string inSource = std::string(LOCKOUT_SOURCE_DIR) + "/" + relative;
    if (std::filesystem::is_regular_file(inSource, error))
        return inSource;
    // Not found: the message of the failed read names the usual place.
    return relative;
}

int main(int argc, char** argv)
{
    CLI::App app{"Looks at a cooldown configuration through the built Lockout library."};
    app.require_subcommand(1);
    // Paths may start with '/' (also under wine), so no "/option" spelling.
    app.allow_windows_style_options(false);

    SToolOptions options;
    options.ModulePath = LOCKOUT_MODULE_PATH;
    app.add_option("--module", options.ModulePath, "The built library to load")
        ->capture_default_str();

    int exitCode = EXIT_DONE;
    AddSimCommand(app, options, &exitCode);
    AddCheckCommand(app, options, &exitCode);
    AddExplainCommand(app, options, &exitCode);
    AddGraphCommand(app, options, &exitCode);
    AddShowCommand(app, options, &exitCode);

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& error)
    {
        return app.exit(error);
    }
    return exitCode;
}

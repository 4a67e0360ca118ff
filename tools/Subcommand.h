// What every subcommand of the `lockout` tool does to join the command line
// parser: its arguments live as long as the parser that fills them, and
// choosing it runs the subcommand with them and stores its exit status.
#ifndef LOCKOUT_TOOLS_SUBCOMMAND_H
#define LOCKOUT_TOOLS_SUBCOMMAND_H

#include "ToolCommands.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

template <typename SArguments> struct SSubcommand
{
    // The subcommand, for its options.
    CLI::App* App;
    // Where those options store what they parse; owned by the callback.
    SArguments* Arguments;
};

// Adds the subcommand `name` to `app`. When it is chosen, `run` gets
// `options` and the parsed arguments and its answer goes to `*exitCode`;
// `options` and `exitCode` must outlive the parser.
template <typename SArguments>
SSubcommand<SArguments> AddSubcommand(CLI::App& app, const char* name,
                                      const std::string& description, const SToolOptions& options,
                                      int* exitCode,
                                      int (*run)(const SToolOptions&, const SArguments&))
{
    auto arguments = std::make_shared<SArguments>();
    CLI::App* command = app.add_subcommand(name, description);
    command->callback([&options, arguments, exitCode, run]
                      { *exitCode = run(options, *arguments); });
    return {command, arguments.get()};
}

// `--format text|json` ("text" unless given): how a reporting subcommand
// writes its report.
inline CLI::Option* AddFormatOption(CLI::App* command, std::string* format)
{
    return command->add_option("--format", *format, "Report format")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
}

#endif

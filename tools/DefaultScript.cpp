// A subcommand run without FILE answers about the file a host would load:
// the library's default script under the current directory, never a file
// of the tool's own (the example of the build tree would answer for a file
// the designer did not name).
#include "ToolCommands.h"

#include <stdio.h>

#include <filesystem>
#include <system_error>

const char* const DEFAULT_SCRIPT_PATH = "scp/Lockout.res";

bool ChooseScript(const char* command, std::string* file)
{
    if (!file->empty())
        return true;
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::u8path(DEFAULT_SCRIPT_PATH), error))
    {
        *file = DEFAULT_SCRIPT_PATH;
        return true;
    }
    const std::filesystem::path here = std::filesystem::current_path(error);
    fprintf(stderr,
            "lockout %s: no FILE given, and the library's default configuration %s is not in "
            "the current directory (%s); name the configuration file, e.g. `lockout %s "
            "my/Lockout.res`\n",
            command, DEFAULT_SCRIPT_PATH, error ? "unknown" : here.u8string().c_str(), command);
    return false;
}

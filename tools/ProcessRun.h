// Runs another program with an argument vector (never through a shell) and
// waits for it: how the tool starts Graphviz, and how the tool's tests run
// the tool. Per-system code in ProcessRunLinux.cpp and ProcessRunWindows.cpp.
#ifndef LOCKOUT_TOOLS_PROCESSRUN_H
#define LOCKOUT_TOOLS_PROCESSRUN_H

#include <string>
#include <vector>

// Runs `argv` (UTF-8; argv[0] is looked up on the search path when it holds
// no directory) with this process's standard streams, or, when `outputFile`
// is not empty, with its standard output and error written to that file
// (created or truncated) and its standard input read from `inputFile`
// (nothing when empty). Gives the exit code, or -1 with the reason in
// `error` when the program could not be started or did not end normally.
int RunProgram(const std::vector<std::string>& argv, const std::string& outputFile,
               std::string* error, const std::string& inputFile = std::string());

#endif

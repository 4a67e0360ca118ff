// The `lockout` tool as a function of its UTF-8 arguments, called by the
// program's entry of each system (ToolMainLinux.cpp, ToolMainWindows.cpp).
#ifndef LOCKOUT_TOOLS_LOCKOUTTOOL_H
#define LOCKOUT_TOOLS_LOCKOUTTOOL_H

// Parses the command line, runs the chosen subcommand and answers the
// program's exit status (ToolCommands.h; 2 for a usage error).
int RunLockoutTool(int argc, char** argv);

#endif

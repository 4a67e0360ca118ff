// A Windows command line built from an argument vector. CreateProcess takes
// one string, which the child's C runtime splits again; the quoting here is
// what that parser undoes, so every argument arrives unchanged.
#ifndef LOCKOUT_HOST_COMMANDLINE_H
#define LOCKOUT_HOST_COMMANDLINE_H

#include <string>

// Appends `argument` to `line`, after a space unless `line` is empty, quoted
// when it is empty or holds a blank or a quote: backslashes count only
// before a quote.
void AppendQuotedArgument(std::string* line, const std::string& argument);

#endif

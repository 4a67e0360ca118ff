// Whether a stream is a terminal (the progress bar redraws itself there and
// prints plain lines elsewhere). TerminalLinux.cpp, TerminalWindows.cpp.
#ifndef LOCKOUT_TOOLS_TERMINAL_H
#define LOCKOUT_TOOLS_TERMINAL_H

#include <stdio.h>

bool IsTerminal(FILE* stream);

#endif

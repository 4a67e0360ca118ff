// The summary's account of the disagreements a simulation counted: each
// kind with what it means, how many of them fall on operations a full list
// left out (the client never learnt the server's time) and what explains
// the rest, with the check that names the cause in the file.
#ifndef LOCKOUT_TOOLS_SIMDISAGREEMENTS_H
#define LOCKOUT_TOOLS_SIMDISAGREEMENTS_H

#include "SimLife.h"

#include <stdio.h>

#include <string>

// `file` is the server's configuration, `clientFile` the client's (the same
// unless --client-file named another).
void PrintDisagreements(FILE* out, const SSimCounters& counters, const std::string& file,
                        const std::string& clientFile);

#endif

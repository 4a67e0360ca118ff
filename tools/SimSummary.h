// What `lockout sim` shows at the end of a run, and the exit status it
// gives: from one server, or from every life of a restarted one.
#ifndef LOCKOUT_TOOLS_SIMSUMMARY_H
#define LOCKOUT_TOOLS_SIMSUMMARY_H

#include "RestartCheck.h"
#include "SimLife.h"

#include <stdint.h>

#include <string>
#include <vector>

// What a run shows in its summary, from one server or from all its lives.
struct SSimOutcome
{
    SSimCounters Counters;
    uint32_t ListsApplied = 0;
    std::vector<std::string> ServerTraces;
    std::vector<std::string> ClientTraces;
};

// Prints the summary and answers the run's exit status; `restarts` is null
// for a run without restarts.
int PrintSimSummary(const SSimArguments& arguments, const SSimOutcome& outcome,
                    const SSimRestartSummary* restarts);

#endif

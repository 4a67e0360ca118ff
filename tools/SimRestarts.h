// `lockout sim --restart-every SECONDS`: the supervisor that runs the
// simulated game server as a process of its own, kills it at random moments
// and starts a new one from the record store, and checks after each restart
// that every entity came back with the lockouts its last save kept.
#ifndef LOCKOUT_TOOLS_SIMRESTARTS_H
#define LOCKOUT_TOOLS_SIMRESTARTS_H

#include "RestartCheck.h"
#include "SimLife.h"
#include "ToolCommands.h"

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

// How much longer than the server the client may lock an operation out.
int32_t SimAllowance(double maxRoundTripMs);
// Prints the summary and answers the run's exit status.
int PrintSimSummary(const SSimArguments& arguments, const SSimOutcome& outcome,
                    const SSimRestartSummary* restarts);

int RunSimWithRestarts(const SToolOptions& options, const SSimArguments& arguments);

#endif

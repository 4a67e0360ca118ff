// `lockout sim --restart-every SECONDS`: the supervisor that runs the
// simulated game server as a process of its own, kills it at random moments
// and starts a new one from the record store, and checks after each restart
// that every entity came back with the lockouts its last save kept.
#ifndef LOCKOUT_TOOLS_SIMRESTARTS_H
#define LOCKOUT_TOOLS_SIMRESTARTS_H

#include "SimLife.h"
#include "ToolCommands.h"

int RunSimWithRestarts(const SToolOptions& options, const SSimArguments& arguments);

#endif

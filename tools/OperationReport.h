// One operation's lockouts as the library applies them on a server and on
// a client: the ends the file's structure leads to (ConfigModel), each with
// the timer the library started there (PerformProbe).
#ifndef LOCKOUT_TOOLS_OPERATIONREPORT_H
#define LOCKOUT_TOOLS_OPERATIONREPORT_H

#include "ConfigModel.h"
#include "PerformProbe.h"
#include <lockout/ILockoutSys.h>

#include <stdint.h>

#include <string>
#include <vector>

// What one table did at one end of a lockout.
struct SReachTime
{
    // A timer started here with `Duration`; false when the timer was
    // started already by an earlier end (it keeps its time).
    bool Started = false;
    int32_t Duration = 0;
};

struct SReachReport
{
    SReach Reach;
    SReachTime Server;
    SReachTime Client;
};

struct SOperationReport
{
    const SConfigNode* Operation = nullptr;
    bool ServerProbed = false;
    bool ClientProbed = false;
    int32_t ServerPerform = 0;
    int32_t ClientPerform = 0;
    // Distinct IDs the server's perform started a timer on (one list message
    // tells the client of at most 32 running timers).
    size_t ServerTimers = 0;
    std::vector<SReachReport> Reaches;
    // Differences between what the library started and what the file's
    // structure leads to (none for any table the library accepted).
    std::vector<std::string> Notes;
};

// Every operation whose pair the library can resolve (the first one with
// each pair), as the probe needs them.
std::vector<SProbePair> ProbePairs(const CConfigModel& model);

// Probes `operation` on the tables given (either may be null), watching the
// operations its lockouts reach.
SOperationReport ReportOperation(const CConfigModel& model, const SConfigNode& operation,
                                 ILockoutSys* server, ILockoutSys* client);

// What the library would start for `operation`, worked out from the file's
// structure alone: for a file the library refused, whose tables cannot be
// asked. Each ID's first end starts its timer with the time as written
// (negative taken as 0), less 200 ms on a server; later ends keep it.
SOperationReport ReportOperationFromFile(const CConfigModel& model, const SConfigNode& operation);

// "1300 ms", or "-" when nothing started there.
std::string FormatTime(const SReachTime& time);

#endif

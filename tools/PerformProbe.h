// What performing one operation starts, as the library answers it: a fresh
// cooldown part of a new entity performs the operation once, and the tool
// records every timer that starts.
//
// How the timers are learnt, from the library's own answers only:
//  - every pair the caller expects the perform to reach (the operations the
//    file's structure leads to) has an observer subscribed on the part, so
//    each timer that starts on one of their IDs is told with its duration,
//    in the order the part starts them. Only those are watched: probing
//    every operation of a large file stays linear in what it reaches;
//  - any other timer (a group with no operations under it, or an ID the
//    file does not lead to) has no observer. The part is a server part,
//    whose list message 0x104A names every running timer with its remaining
//    time: each watched operation's timer is first turned into a
//    not-started one (command CMD_LOCKOUT_PRESET), so the list holds only
//    the timers not watched.
//    The message is built at once after the perform; the largest remaining
//    time of three perform-and-list rounds is taken, so a tick that passes
//    in between does not shorten the answer.
//
// A part of either system object is a server part when the module-wide
// client flag is 0 at CreatePart: the session loads the client's table
// first and the server's last (LibrarySession.h). Over the client's table
// such a part stores the client's times: with no reduction on its owner,
// both kinds of part store a duration unchanged.
#ifndef LOCKOUT_TOOLS_PERFORMPROBE_H
#define LOCKOUT_TOOLS_PERFORMPROBE_H

#include <lockout/ILockoutSys.h>

#include <stdint.h>

#include <map>
#include <vector>

struct SProbePair
{
    int32_t Type;
    int32_t Value;
    // The operation's node ID, told back with its timer.
    int32_t ID;
};

struct SStartedTimer
{
    int32_t ID;
    int32_t Duration;
};

struct SProbeResult
{
    bool Probed = false;
    int32_t PerformResult = 0;
    // Timers on the watched pairs' IDs, in the order they started (a timer
    // of 0 ms may start more than once).
    std::vector<SStartedTimer> PairTimers;
    // Timers on IDs no watched pair names: ID -> duration.
    std::map<int32_t, int32_t> OtherTimers;
    // The list held the most entries a message carries, so some of those
    // timers may be missing.
    bool ListFull = false;
};

// Performs (`type`, `value`) on fresh parts of `sys`, watching `watched`
// (each pair once).
SProbeResult ProbePerform(ILockoutSys& sys, const std::vector<SProbePair>& watched, int32_t type,
                          int32_t value);

#endif

// The progress of `lockout sim`: a bar redrawn in place on a terminal, a
// plain line each second elsewhere (CI logs, pipes), nothing without a
// stream.
#ifndef LOCKOUT_TOOLS_SIMPROGRESS_H
#define LOCKOUT_TOOLS_SIMPROGRESS_H

#include <stdint.h>
#include <stdio.h>

#include <chrono>

class CSimProgress
{
public:
    // A run of `seconds`, or of `actions` when that is not 0.
    CSimProgress(FILE* out, double seconds, uint64_t actions);

    // `done` actions so far; the last update (`final`) is always shown.
    void Update(uint64_t done, bool final = false);
    // The same for a run whose time is counted elsewhere: `seconds` of it so
    // far (a supervisor's, over the lives of its server).
    void UpdateRun(uint64_t done, double seconds, bool final = false);

private:
    using Clock = std::chrono::steady_clock;

    FILE* m_Out;
    bool m_Terminal;
    double m_Seconds;
    uint64_t m_Actions;
    Clock::time_point m_Start;
    Clock::time_point m_Last;
};

#endif

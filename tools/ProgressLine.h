// A progress line on a terminal for a step that takes more than a second:
// "lockout check: probing 41,200 of 100,000 operations". Nothing is shown
// when the stream is not a terminal (CI logs, pipes) or the step ends
// within a second; the line is cleared when the step ends.
#ifndef LOCKOUT_TOOLS_PROGRESSLINE_H
#define LOCKOUT_TOOLS_PROGRESSLINE_H

#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <string>

class CProgressLine
{
public:
    CProgressLine(FILE* out, std::string what, uint64_t total);
    ~CProgressLine();
    CProgressLine(const CProgressLine&) = delete;
    CProgressLine& operator=(const CProgressLine&) = delete;

    void Update(uint64_t done);

private:
    using Clock = std::chrono::steady_clock;

    FILE* m_Out;
    bool m_Terminal;
    std::string m_What;
    uint64_t m_Total;
    Clock::time_point m_Start;
    Clock::time_point m_Last;
    // Columns of the longest line shown; 0 while nothing is shown.
    size_t m_Width = 0;
};

#endif

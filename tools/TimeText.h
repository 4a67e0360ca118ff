// Numbers and times as people read them in the tool's reports:
// "1,800,000 ms (30 min)".
#ifndef LOCKOUT_TOOLS_TIMETEXT_H
#define LOCKOUT_TOOLS_TIMETEXT_H

#include <stdint.h>

#include <string>

// "1,800,000".
std::string Thousands(int64_t value);

// A span of milliseconds in days, hours, minutes and seconds: "30 min",
// "1 h 30 min", "1.5 s", "150 ms", "23 h 29 min 59.8 s", "7 d".
std::string FormatSpan(int64_t ms);

// "150 ms" below a second, else the milliseconds and the span:
// "1,800,000 ms (30 min)".
std::string FormatMs(int64_t ms);

#endif

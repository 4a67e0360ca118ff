// Clocks on Windows.
#include "Platform/Platform.h"

#include <windows.h>

namespace Platform
{

uint32_t TickCount()
{
    return GetTickCount();
}

// Seconds since 1970 from the system time, as the C runtime's _time64
// gives them, without its cost: a record saved for every entity reads it.
int64_t CalendarTime()
{
    // 100-nanosecond intervals since 1601-01-01, UTC.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t intervals = (static_cast<uint64_t>(now.dwHighDateTime) << 32) |
                               static_cast<uint64_t>(now.dwLowDateTime);
    const uint64_t INTERVALS_TO_1970 = 116444736000000000ull;
    const uint64_t INTERVALS_PER_SECOND = 10000000ull;
    if (intervals >= INTERVALS_TO_1970)
        return static_cast<int64_t>((intervals - INTERVALS_TO_1970) / INTERVALS_PER_SECOND);
    // Before 1970 (a clock set wrong): whole seconds towards the past.
    return -static_cast<int64_t>((INTERVALS_TO_1970 - intervals + INTERVALS_PER_SECOND - 1) /
                                 INTERVALS_PER_SECOND);
}

} // namespace Platform

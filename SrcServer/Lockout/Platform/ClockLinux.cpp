// Clocks on Linux.
#include "Platform/Platform.h"

#include <time.h>

namespace Platform
{

// The coarse monotonic clock costs a few nanoseconds a read and ticks at the
// scheduler's rate, close to the Windows tick counter's resolution.
uint32_t TickCount()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

int64_t CalendarTime()
{
    return static_cast<int64_t>(time(nullptr));
}

} // namespace Platform

// The host's clocks on Windows: the system tick counter and the system time.
#include "HostClock.h"

#include <windows.h>

uint32_t HostTickCount()
{
    return GetTickCount();
}

int64_t HostCalendarMs()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // 100-ns intervals since 1601-01-01.
    const int64_t since1601 =
        static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return since1601 / 10000 - 11644473600000LL;
}

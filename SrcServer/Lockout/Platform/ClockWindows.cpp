// Clocks on Windows.
#include "Platform/Platform.h"

#include <time.h>
#include <windows.h>

namespace Platform
{

uint32_t TickCount()
{
    return GetTickCount();
}

int64_t CalendarTime()
{
    return static_cast<int64_t>(_time64(nullptr));
}

} // namespace Platform

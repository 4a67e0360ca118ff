/*
 * Keeps a tick counter, its step and a calendar time in plain globals, which the FakeClock
 * functions set and the Platform functions hand to the library.
 */
#include "FakeClock.h"

#include "Platform/Platform.h"

#include <time.h>

namespace
{

const int64_t DEFAULT_CALENDAR_TIME = 1400000000;

uint32_t g_Tick = 0;
uint32_t g_TickStep = 0;
int64_t g_CalendarTime = DEFAULT_CALENDAR_TIME;

} // namespace

namespace FakeClock
{

void SetTick(uint32_t tick)
{
    g_Tick = tick;
}

uint32_t GetTick()
{
    // Does not apply the step, unlike Platform::TickCount, so looking at the clock leaves it
    // unmoved.
    return g_Tick;
}

void Advance(uint32_t ms)
{
    g_Tick += ms;
}

void SetTickStep(uint32_t step)
{
    g_TickStep = step;
}

void SetCalendarTime(int64_t seconds)
{
    g_CalendarTime = seconds;
}

int64_t GetCalendarTime()
{
    return g_CalendarTime;
}

int64_t LocalEpoch(int year, int month, int day, int hour, int minute, int second)
{
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime work out whether daylight saving applies; 0 would put summer times an hour off.
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

void Reset()
{
    g_Tick = 0;
    g_TickStep = 0;
    g_CalendarTime = DEFAULT_CALENDAR_TIME;
}

} // namespace FakeClock

namespace Platform
{

uint32_t TickCount()
{
    uint32_t tick = g_Tick;
    // From tick 100 with step 5, reads give 100, 105, 110.
    g_Tick += g_TickStep;
    return tick;
}

int64_t CalendarTime()
{
    return g_CalendarTime;
}

} // namespace Platform

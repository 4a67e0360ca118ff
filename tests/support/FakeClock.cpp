#include "FakeClock.h"

#include "Platform/Platform.h"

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
    g_Tick += g_TickStep;
    return tick;
}

int64_t CalendarTime()
{
    return g_CalendarTime;
}

} // namespace Platform

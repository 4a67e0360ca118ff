// The clocks of the test build. The tests link this file in place of the
// platform's clock file, so every tick and calendar read of the library
// comes from here.
#ifndef LOCKOUT_TESTS_FAKECLOCK_H
#define LOCKOUT_TESTS_FAKECLOCK_H

#include <stdint.h>

namespace FakeClock
{

// Tick counter value returned by the next read.
void SetTick(uint32_t tick);
uint32_t GetTick();
// Moves the counter forward (modulo 2^32).
void Advance(uint32_t ms);
// Each read returns the current value, then moves the counter by `step`
// (0, the default, keeps it still).
void SetTickStep(uint32_t step);

// Seconds since 1970 returned by calendar reads.
void SetCalendarTime(int64_t seconds);
int64_t GetCalendarTime();

// The calendar time of a local date and time in the zone the tests run in
// (TZ is set for every test), for cases written as a wall-clock moment.
int64_t LocalEpoch(int year, int month, int day, int hour, int minute, int second);

// Back to tick 0, step 0 and calendar time 1,400,000,000 (May 2014).
void Reset();

} // namespace FakeClock

#endif

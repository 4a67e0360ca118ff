// The clocks a host reads beside the library: the system tick counter the
// library measures its lockouts on (so a host can turn a timer's start tick
// and duration into the time left), and the calendar time in milliseconds,
// which a record store stamps on each save and which outlives the process.
#ifndef LOCKOUT_HOST_HOSTCLOCK_H
#define LOCKOUT_HOST_HOSTCLOCK_H

#include <stdint.h>

// The same millisecond counter as the library's, modulo 2^32.
uint32_t HostTickCount();
// Milliseconds since 1970-01-01 00:00:00 UTC.
int64_t HostCalendarMs();

#endif

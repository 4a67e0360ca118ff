// The operating system as the library uses it. Everything that differs
// between Windows and Linux lives behind these declarations, implemented
// once per system (PlatformWindows.cpp, PlatformLinux.cpp); the clocks live
// in a file of their own per system (ClockWindows.cpp, ClockLinux.cpp) so a
// test build can link a controllable clock in their place at no cost to the
// real one.
#ifndef LOCKOUT_PLATFORM_H
#define LOCKOUT_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

namespace Platform
{

// Broken-down local time, fields as a calendar shows them.
struct SLocalTime
{
    int Year;   // e.g. 2014
    int Month;  // 1-12
    int Day;    // 1-31
    int Hour;   // 0-23
    int Minute; // 0-59
    int Second; // 0-60
};

// --- Clocks (ClockWindows.cpp, ClockLinux.cpp) -----------------------------

// Milliseconds since an arbitrary start, wrapping every 2^32 ms. Only
// differences taken modulo 2^32 are meaningful.
uint32_t TickCount();

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t CalendarTime();

// --- Everything else (PlatformWindows.cpp, PlatformLinux.cpp) --------------

// Converts a calendar time to local time; false when it cannot.
bool ToLocalTime(int64_t calendarTime, SLocalTime* out);

// Writes the process's current directory into `buffer` (zero-terminated,
// cut to fit). Returns its length, or 0 when it cannot be had.
size_t CurrentDirectory(char* buffer, size_t size);

// Creates one directory. False when it could not be made, including when it
// exists already; callers that only need it to exist ignore the result.
bool MakeDirectory(const char* path);

// Text for a debugger: OutputDebugString on Windows, standard error on Linux.
void DebugOutput(const char* text);

// The directory separator, and the log directory's name between two of them
// ("\log\" on Windows, "/log/" on Linux), appended to the current directory.
extern const char PATH_SEPARATOR;
extern const char LOG_DIR_SUFFIX[];

} // namespace Platform

#endif

// Alarms for conditions that must be analysed but must not stop the game:
// an alarm number and a text handed to the external alarm agent program.
#ifndef LOCKOUT_ALARMREPORT_H
#define LOCKOUT_ALARMREPORT_H

#include <stdarg.h>
#include <stdint.h>

// A write that does not fit its archive (text ALARM_TEXT_ARCHIVE_OVERFLOW).
const int32_t ALARM_ARCHIVE_OVERFLOW = 872877;

// How long the caller waits for the agent before going on without it.
const uint32_t ALARM_AGENT_WAIT_MS = 1000;

// The agent program this build reports to, an absolute path fixed when the
// library is built.
const char* AlarmAgentPath();

// Formats the text (cut to 511 characters) and starts the agent with two
// arguments: the alarm number in decimal, and "[<process name>]<text>",
// where the process name is the executable's file name. Waits at most
// ALARM_AGENT_WAIT_MS for the agent, then lets it run on. Every failure
// (null format, a text that cannot be formatted, no agent) drops the alarm
// silently. Raises nothing.
void ReportAlarm(int32_t alarmId, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// ReportAlarm with the agent at `agentPath` instead of the built-in one.
void ReportAlarmTo(const char* agentPath, int32_t alarmId, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
void ReportAlarmV(const char* agentPath, int32_t alarmId, const char* format, va_list args);

#endif

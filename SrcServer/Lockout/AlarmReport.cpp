#include "AlarmReport.h"

#include "Platform/Platform.h"

#include <stdio.h>
#include <string.h>

// The build names the agent (CMake cache variable LOCKOUT_ALARM_AGENT_PATH);
// this is the one file that sees it.
#ifndef LOCKOUT_ALARM_AGENT_PATH
#error "LOCKOUT_ALARM_AGENT_PATH must name the alarm agent program"
#endif

namespace
{

const size_t ALARM_TEXT_BUFFER_SIZE = 512;
const size_t PROCESS_NAME_BUFFER_SIZE = 260;
const size_t ALARM_NUMBER_BUFFER_SIZE = 16;
// "[" name "]" text, each part within its own bound.
const size_t ALARM_MESSAGE_BUFFER_SIZE = PROCESS_NAME_BUFFER_SIZE + ALARM_TEXT_BUFFER_SIZE + 2;

} // namespace

const char* AlarmAgentPath()
{
    return LOCKOUT_ALARM_AGENT_PATH;
}

void ReportAlarmV(const char* agentPath, int32_t alarmId, const char* format, va_list args)
{
    if (agentPath == nullptr || format == nullptr)
        return;
    // Nothing here throws; the guard keeps that true for whatever a later
    // change calls. A machine fault inside vsnprintf (a %s whose argument is
    // not a text) cannot be caught portably without taking signal or
    // exception handling away from the host, so it is not: it is the same
    // fault as with any printf.
    try
    {
        // vsnprintf always terminates: a longer text keeps its first 511
        // characters.
        char text[ALARM_TEXT_BUFFER_SIZE] = {};
        if (vsnprintf(text, sizeof(text), format, args) < 0)
            return; // the text could not be formed: the alarm is dropped

        char processName[PROCESS_NAME_BUFFER_SIZE] = {};
        Platform::ExecutableBaseName(processName, sizeof(processName));

        char alarmNumber[ALARM_NUMBER_BUFFER_SIZE];
        snprintf(alarmNumber, sizeof(alarmNumber), "%d", static_cast<int>(alarmId));
        char message[ALARM_MESSAGE_BUFFER_SIZE];
        snprintf(message, sizeof(message), "[%s]%s", processName, text);

        // An agent that cannot be started loses the alarm, silently.
        const char* arguments[] = {alarmNumber, message};
        Platform::RunHiddenProgram(agentPath, arguments, 2, ALARM_AGENT_WAIT_MS);
    }
    catch (...)
    {
    }
}

void ReportAlarmTo(const char* agentPath, int32_t alarmId, const char* format, ...)
{
    if (format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    ReportAlarmV(agentPath, alarmId, format, args);
    va_end(args);
}

void ReportAlarm(int32_t alarmId, const char* format, ...)
{
    if (format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    ReportAlarmV(LOCKOUT_ALARM_AGENT_PATH, alarmId, format, args);
    va_end(args);
}

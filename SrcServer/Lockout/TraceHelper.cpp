#include "TraceHelper.h"

#include "LogDirectory.h"
#include "Platform/Platform.h"
#include <lockout/ITraceSink.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace
{

// Constant-initialised, so it is empty before any code of the module runs.
CTraceHelper g_ModuleTrace;

const size_t TRACE_BUFFER_SIZE = 2048;
const size_t RECORD_BUFFER_SIZE = 512;
const size_t LOG_NAME_BUFFER_SIZE = 256;
const size_t LOG_PATH_BUFFER_SIZE = 512;
const size_t LOG_TEXT_BUFFER_SIZE = 4096;

// The time stamp "[YYYY.MM.DD hh:mm:ss]" and the line end around the text.
const size_t LOG_STAMP_BUFFER_SIZE = 64;
const char LOG_LINE_END[] = "\r\n";

// Writes one time-stamped line to the open file with a single write, so
// lines of processes sharing the file never interleave.
void WriteStampedLine(Platform::FileHandle file, const char* text, size_t length)
{
    Platform::SLocalTime now = {};
    if (!Platform::ToLocalTime(Platform::CalendarTime(), &now))
        return;
    char line[LOG_STAMP_BUFFER_SIZE + LOG_TEXT_BUFFER_SIZE + sizeof(LOG_LINE_END)];
    int stamp = snprintf(line, LOG_STAMP_BUFFER_SIZE, "[%d.%02d.%02d %02d:%02d:%02d]", now.Year,
                         now.Month, now.Day, now.Hour, now.Minute, now.Second);
    if (stamp <= 0 || static_cast<size_t>(stamp) >= LOG_STAMP_BUFFER_SIZE)
        return;
    size_t used = static_cast<size_t>(stamp);
    memcpy(line + used, text, length);
    used += length;
    memcpy(line + used, LOG_LINE_END, sizeof(LOG_LINE_END) - 1);
    used += sizeof(LOG_LINE_END) - 1;
    // A line that cannot be written (a full disk, the file-size limit) is
    // lost; the caller goes on.
    Platform::AppendToFile(file, line, used);
}

void WriteLogicLogV(const char* fileName, const char* format, va_list args)
{
    if (fileName == nullptr || fileName[0] == '\0' || format == nullptr)
        return;
    try
    {
        // No current directory, or a path that does not fit: no line.
        char path[LOG_PATH_BUFFER_SIZE] = {};
        if (!BuildLogPath(path, sizeof(path), fileName))
            return;

        // Binary writes: the line ends are written as given, "\r\n" on both
        // systems. A link in place of the file is never written through.
        Platform::FileHandle file = Platform::OpenForAppend(path);
        if (file == Platform::NO_FILE)
            return;
        char text[LOG_TEXT_BUFFER_SIZE] = {};
        int length = vsnprintf(text, sizeof(text), format, args);
        if (length > 0)
            WriteStampedLine(file, text, strnlen(text, sizeof(text) - 1));
        Platform::CloseFile(file);
    }
    catch (...)
    {
        // A log line is never worth stopping the caller for.
    }
}

} // namespace

int32_t CTraceHelper::Attach(ITraceSink* sink)
{
    if (m_Sink == nullptr)
        m_Sink = sink;
    return m_Sink != nullptr ? 1 : 0;
}

CTraceHelper& ModuleTrace()
{
    return g_ModuleTrace;
}

void Trace(CTraceHelper& helper, const char* format, ...)
{
    if (format == nullptr)
        return;
    // vsnprintf always terminates, so a longer text arrives as its first
    // 2047 characters.
    char text[TRACE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (length < 0)
        text[0] = '\0';

    ITraceSink* sink = helper.GetSink();
    if (sink != nullptr)
    {
        sink->Output(text, TRACE_COLOUR_DEFAULT, TRACE_CHANNEL_DEFAULT, TRACE_FLAGS_DEFAULT,
                     TRACE_TO_SCREEN_DEFAULT, TRACE_TO_FILE_DEFAULT);
        return;
    }
    Platform::DebugOutput(text);
    Platform::DebugOutput("\r\n");
}

void AnalyzeCheck(const char* sourcePath, uint32_t line, uint32_t elapsed)
{
    char record[RECORD_BUFFER_SIZE];
    snprintf(record, sizeof(record), "ANALYZE_CHECK(%s,%u,tick=%u)\r\n",
             sourcePath != nullptr ? sourcePath : "", static_cast<unsigned>(line),
             static_cast<unsigned>(elapsed));

    Platform::SLocalTime today = {};
    if (!Platform::ToLocalTime(Platform::CalendarTime(), &today))
        return;
    char fileName[LOG_NAME_BUFFER_SIZE];
    snprintf(fileName, sizeof(fileName), "LogicThrd_%02d-%02d-%02d.log", today.Year, today.Month,
             today.Day);
    WriteLogicLog(fileName, "%s", record);
}

void WriteLogicLog(const char* fileName, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLogicLogV(fileName, format, args);
    va_end(args);
}

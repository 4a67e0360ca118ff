// Trace output to the host, and the daily logic-thread log.
#ifndef LOCKOUT_TRACEHELPER_H
#define LOCKOUT_TRACEHELPER_H

#include <stdint.h>

class ITraceSink;

// Holds the host's trace sink for the whole module. The first non-null sink
// attached is kept for the life of the library; the sink belongs to the host
// and nothing but Output is ever called on it.
class CTraceHelper
{
public:
    constexpr CTraceHelper() : m_Sink(nullptr) {}

    // Takes `sink` if none is held yet. 1 when a sink is held afterwards.
    int32_t Attach(ITraceSink* sink);

    ITraceSink* GetSink() const { return m_Sink; }

private:
    ITraceSink* m_Sink;
};

// The module's one trace helper; empty until the first successful export.
CTraceHelper& ModuleTrace();

// Formats one message (cut to 2047 characters) and hands it to the helper's
// sink, or to the debugger output followed by a line end when there is none.
// Allocates nothing.
void Trace(CTraceHelper& helper, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Appends "ANALYZE_CHECK(source,line,tick=elapsed)" to today's logic-thread
// log, LogicThrd_YYYY-MM-DD.log in the log directory.
void AnalyzeCheck(const char* sourcePath, uint32_t line, uint32_t elapsed);

// Appends one time-stamped line to `fileName` in the log directory, which is
// made when missing. Failures lose the line silently.
void WriteLogicLog(const char* fileName, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#endif

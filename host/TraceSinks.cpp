/*
 * Receives trace messages in two ways: one sink appends them to a list in memory, the other writes
 * each as a line to a stream. The recorder keeps the bytes as they came and converts them only in
 * Utf8Texts, while the console sink converts at once and ignores the values after the text.
 */
#include "TraceSinks.h"

#include "Gbk.h"

#include <utility>

// Output is called by the library through the interface: nothing may unwind
// out of it, so allocation failures are answered with 0.

int32_t CRecordingTraceSink::Output(const char* text, int32_t colour, int32_t channel,
                                    int32_t flags, int32_t toScreen, int32_t toFile)
{
    try
    {
        STraceRecord record;
        record.Text = text != nullptr ? text : "";
        record.Colour = colour;
        record.Channel = channel;
        record.Flags = flags;
        record.ToScreen = toScreen;
        record.ToFile = toFile;
        m_Messages.push_back(std::move(record));
        return 1;
    }
    catch (...)
    {
        return 0;
    }
}

std::vector<std::string> CRecordingTraceSink::Utf8Texts() const
{
    std::vector<std::string> texts;
    texts.reserve(m_Messages.size());
    for (const STraceRecord& record : m_Messages)
        texts.push_back(GbkToUtf8(record.Text));
    return texts;
}

CConsoleTraceSink::CConsoleTraceSink(FILE* out, std::string prefix)
    : m_Out(out), m_Prefix(std::move(prefix)), m_Count(0)
{
}

int32_t CConsoleTraceSink::Output(const char* text, int32_t /*colour*/, int32_t /*channel*/,
                                  int32_t /*flags*/, int32_t /*toScreen*/, int32_t /*toFile*/)
{
    // Counted before anything can fail, so Count includes messages that were not written.
    ++m_Count;
    if (m_Out == nullptr)
        return 0;
    try
    {
        std::string line = m_Prefix;
        line += GbkToUtf8(text != nullptr ? text : "");
        line += '\n';
        size_t written = fwrite(line.data(), 1, line.size(), m_Out);
        // Flushed per line, so the last messages are out of the process's buffer if it then
        // crashes.
        fflush(m_Out);
        return written == line.size() ? 1 : 0;
    }
    catch (...)
    {
        return 0;
    }
}

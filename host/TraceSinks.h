// Trace sinks of the reference host: one that records what the library
// sends (tests and tools inspect it), one that shows it on a console.
//
// The library keeps the first sink it is given for as long as it is
// loaded, so a sink handed to it must outlive the library's last use.
#ifndef LOCKOUT_HOST_TRACESINKS_H
#define LOCKOUT_HOST_TRACESINKS_H

#include <lockout/ITraceSink.h>

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

// One Output call as it arrived: the text's bytes unchanged (GBK) and the
// five values after it.
struct STraceRecord
{
    std::string Text;
    int32_t Colour = 0;
    int32_t Channel = 0;
    int32_t Flags = 0;
    int32_t ToScreen = 0;
    int32_t ToFile = 0;
};

class CRecordingTraceSink final : public ITraceSink
{
public:
    // Records the call; a null text is recorded as an empty one. Answers 1,
    // or 0 when the record could not be stored.
    int32_t LOCKOUT_THISCALL Output(const char* text, int32_t colour, int32_t channel,
                                    int32_t flags, int32_t toScreen, int32_t toFile) override;

    const std::vector<STraceRecord>& Messages() const { return m_Messages; }
    // The texts alone, converted to UTF-8, in arrival order.
    std::vector<std::string> Utf8Texts() const;
    void Clear() { m_Messages.clear(); }

private:
    std::vector<STraceRecord> m_Messages;
};

class CConsoleTraceSink final : public ITraceSink
{
public:
    // Writes to `out`, which stays owned by the caller; every line starts
    // with `prefix`.
    explicit CConsoleTraceSink(FILE* out = stderr, std::string prefix = "trace: ");

    // Writes the prefix, the text in UTF-8 and a line end. Answers 1, or 0
    // when nothing could be written.
    int32_t LOCKOUT_THISCALL Output(const char* text, int32_t colour, int32_t channel,
                                    int32_t flags, int32_t toScreen, int32_t toFile) override;

    // Number of messages received so far.
    size_t Count() const { return m_Count; }
    // The prefix of the lines written from now on.
    void SetPrefix(std::string prefix) { m_Prefix = std::move(prefix); }

private:
    FILE* m_Out;
    std::string m_Prefix;
    size_t m_Count;
};

#endif

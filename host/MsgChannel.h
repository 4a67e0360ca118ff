// Message passing between two processes of the reference host: whole frames
// over a byte stream (a socket pair on Linux, two anonymous pipes on
// Windows).
//
// Frame: u32 little-endian payload length, then the payload. A reader never
// takes more than its frame limit from the stream, so a corrupt or hostile
// length ends the channel instead of making it allocate without bound.
#ifndef LOCKOUT_HOST_MSGCHANNEL_H
#define LOCKOUT_HOST_MSGCHANNEL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class CMsgChannel
{
public:
    // Largest payload a reader accepts unless told otherwise.
    static constexpr uint32_t DEFAULT_MAX_FRAME = 1u << 20;
    // A stream end of the operating system: a file descriptor, or a HANDLE
    // as an integer. INVALID_END when closed.
    typedef intptr_t End;
    static constexpr End INVALID_END = -1;

    CMsgChannel();
    // Takes ownership of both ends; they may be the same bidirectional end.
    CMsgChannel(End readEnd, End writeEnd);
    ~CMsgChannel();

    CMsgChannel(const CMsgChannel&) = delete;
    CMsgChannel& operator=(const CMsgChannel&) = delete;
    CMsgChannel(CMsgChannel&& other) noexcept;
    CMsgChannel& operator=(CMsgChannel&& other) noexcept;

    // Two channels of this process connected to each other.
    static bool CreatePair(CMsgChannel* first, CMsgChannel* second);

    // The channel a launcher handed to this process through one command-line
    // argument (see CChildProcess); false when `argument` names none.
    static bool FromArgument(const char* argument, CMsgChannel* out);
    // The argument that names `readEnd` and `writeEnd` to a child process.
    static std::string ArgumentFor(End readEnd, End writeEnd);

    bool IsOpen() const { return m_Read != INVALID_END || m_Write != INVALID_END; }
    End ReadEnd() const { return m_Read; }
    End WriteEnd() const { return m_Write; }

    // Writes one whole frame; false when the stream is closed or broken.
    bool WriteFrame(const void* payload, uint32_t length);
    bool WriteFrame(const std::vector<uint8_t>& payload);
    // Blocks for the next whole frame. False at the end of the stream
    // (also in the middle of a frame), on an error, or for a frame above the
    // limit, after which the channel is closed.
    bool ReadFrame(std::vector<uint8_t>* payload);

    void SetMaxFrame(uint32_t maxFrame) { m_MaxFrame = maxFrame; }

    // Closes both ends; the peer reads the end of the stream.
    void Close();

private:
    // Per-system stream primitives (MsgChannelLinux.cpp, MsgChannelWindows.cpp).
    // Each moves at most `size` bytes and returns the count moved, or 0 at
    // the end of the stream or on an error.
    static size_t ReadSome(End end, void* buffer, size_t size);
    static size_t WriteSome(End end, const void* buffer, size_t size);
    static void CloseEnd(End end);
    static bool CreateEnds(End* firstRead, End* firstWrite, End* secondRead, End* secondWrite);

    bool ReadAll(void* buffer, size_t size);
    bool WriteAll(const void* buffer, size_t size);

    End m_Read;
    End m_Write;
    uint32_t m_MaxFrame;
};

#endif

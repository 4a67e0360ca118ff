/*
 * Carries whole messages over a byte stream whose two ends the object owns. Writing and reading a
 * frame both go through loops that repeat the per-system primitives until every byte has moved,
 * since one call may move only part. Ends come from a new connected pair or from a command-line
 * argument. Moving a channel leaves its source with invalid ends, so one owner closes them.
 */
#include "MsgChannel.h"

#include <stdlib.h>

#include <utility>

namespace
{

const size_t FRAME_HEAD_SIZE = 4;
const char ARGUMENT_PREFIX[] = "--channel=";

} // namespace

CMsgChannel::CMsgChannel()
    : m_Read(INVALID_END), m_Write(INVALID_END), m_MaxFrame(DEFAULT_MAX_FRAME)
{
}

CMsgChannel::CMsgChannel(End readEnd, End writeEnd)
    : m_Read(readEnd), m_Write(writeEnd), m_MaxFrame(DEFAULT_MAX_FRAME)
{
}

CMsgChannel::~CMsgChannel()
{
    Close();
}

CMsgChannel::CMsgChannel(CMsgChannel&& other) noexcept
    : m_Read(other.m_Read), m_Write(other.m_Write), m_MaxFrame(other.m_MaxFrame)
{
    // The source's destructor still calls Close, which would otherwise close the ends this object
    // now holds.
    other.m_Read = INVALID_END;
    other.m_Write = INVALID_END;
}

CMsgChannel& CMsgChannel::operator=(CMsgChannel&& other) noexcept
{
    // On self-assignment, Close would discard the very ends about to be taken over.
    if (this != &other)
    {
        Close();
        m_Read = std::exchange(other.m_Read, INVALID_END);
        m_Write = std::exchange(other.m_Write, INVALID_END);
        m_MaxFrame = other.m_MaxFrame;
    }
    return *this;
}

bool CMsgChannel::CreatePair(CMsgChannel* first, CMsgChannel* second)
{
    if (first == nullptr || second == nullptr)
        return false;
    End firstRead, firstWrite, secondRead, secondWrite;
    if (!CreateEnds(&firstRead, &firstWrite, &secondRead, &secondWrite))
        return false;
    *first = CMsgChannel(firstRead, firstWrite);
    *second = CMsgChannel(secondRead, secondWrite);
    return true;
}

std::string CMsgChannel::ArgumentFor(End readEnd, End writeEnd)
{
    return ARGUMENT_PREFIX + std::to_string(static_cast<long long>(readEnd)) + "," +
           std::to_string(static_cast<long long>(writeEnd));
}

// Parses what ArgumentFor builds, such as "--channel=5,6". A refused argument leaves `out`
// untouched, while success closes whatever it held before.
bool CMsgChannel::FromArgument(const char* argument, CMsgChannel* out)
{
    // sizeof also counts the terminating NUL, so 11 - 1 gives the 10 visible characters.
    const size_t prefixLength = sizeof(ARGUMENT_PREFIX) - 1;
    if (argument == nullptr || out == nullptr ||
        std::string(argument).compare(0, prefixLength, ARGUMENT_PREFIX) != 0)
        return false;
    const char* text = argument + prefixLength;
    char* end = nullptr;
    long long readEnd = strtoll(text, &end, 10);
    // strtoll leaves `end` at `text` when it finds no number, so ",6" is refused here.
    if (end == text || *end != ',')
        return false;
    text = end + 1;
    long long writeEnd = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || readEnd < 0 || writeEnd < 0)
        return false;
    *out = CMsgChannel(static_cast<End>(readEnd), static_cast<End>(writeEnd));
    return true;
}

bool CMsgChannel::WriteFrame(const void* payload, uint32_t length)
{
    if (m_Write == INVALID_END || (payload == nullptr && length != 0))
        return false;
    // Lowest byte first: a length of 258 becomes 2, 1, 0, 0.
    uint8_t head[FRAME_HEAD_SIZE] = {
        static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    // With a length of 0 only the head is sent, and WriteAll never touches the null payload.
    return WriteAll(head, sizeof(head)) && WriteAll(payload, length);
}

bool CMsgChannel::WriteFrame(const std::vector<uint8_t>& payload)
{
    return WriteFrame(payload.data(), static_cast<uint32_t>(payload.size()));
}

bool CMsgChannel::ReadFrame(std::vector<uint8_t>* payload)
{
    if (payload == nullptr || m_Read == INVALID_END)
        return false;
    uint8_t head[FRAME_HEAD_SIZE];
    if (!ReadAll(head, sizeof(head)))
        return false;
    // Each byte is widened before shifting, because a promoted int could overflow into its sign
    // bit at 24.
    const uint32_t length = static_cast<uint32_t>(head[0]) | (static_cast<uint32_t>(head[1]) << 8) |
                            (static_cast<uint32_t>(head[2]) << 16) |
                            (static_cast<uint32_t>(head[3]) << 24);
    if (length > m_MaxFrame)
    {
        // The rest of the stream cannot be framed any more.
        Close();
        return false;
    }
    payload->resize(length);
    return ReadAll(payload->data(), length);
}

void CMsgChannel::Close()
{
    if (m_Read != INVALID_END)
        CloseEnd(m_Read);
    // One socket may serve as both ends, and its descriptor must not be closed twice.
    if (m_Write != INVALID_END && m_Write != m_Read)
        CloseEnd(m_Write);
    // Resetting both makes a later Close, including the destructor's, do nothing.
    m_Read = INVALID_END;
    m_Write = INVALID_END;
}

bool CMsgChannel::ReadAll(void* buffer, size_t size)
{
    uint8_t* at = static_cast<uint8_t*>(buffer);
    while (size > 0)
    {
        size_t moved = ReadSome(m_Read, at, size);
        if (moved == 0)
            return false;
        // If 10 bytes arrive as 3 and then 7, the second pass starts 3 bytes further on and asks
        // for 7.
        at += moved;
        size -= moved;
    }
    return true;
}

bool CMsgChannel::WriteAll(const void* buffer, size_t size)
{
    const uint8_t* at = static_cast<const uint8_t*>(buffer);
    while (size > 0)
    {
        size_t moved = WriteSome(m_Write, at, size);
        if (moved == 0)
            return false;
        at += moved;
        size -= moved;
    }
    return true;
}

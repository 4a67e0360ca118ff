// The fields of a CMsgChannel frame's payload as the reference host's
// processes exchange them: integers little-endian, nothing padded. Writers
// append to a byte vector; CReader takes the fields back front to back.
#ifndef LOCKOUT_HOST_FRAMEFIELDS_H
#define LOCKOUT_HOST_FRAMEFIELDS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace FrameFields
{

inline void PutU8(std::vector<uint8_t>* out, uint8_t value)
{
    out->push_back(value);
}

inline void PutU32(std::vector<uint8_t>* out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back(static_cast<uint8_t>(value >> shift));
}

inline void PutI32(std::vector<uint8_t>* out, int32_t value)
{
    PutU32(out, static_cast<uint32_t>(value));
}

// Reads a frame front to back; a read past its end fails the reader (and
// answers 0 or nothing) instead of reading garbage. The frame must outlive
// the reader.
class CReader
{
public:
    explicit CReader(const std::vector<uint8_t>& frame) : m_Frame(frame) {}

    uint8_t U8()
    {
        if (!Need(1))
            return 0;
        return m_Frame[m_At++];
    }
    uint32_t U32()
    {
        if (!Need(4))
            return 0;
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(m_Frame[m_At++]) << (8 * i);
        return value;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    std::string Bytes(size_t count)
    {
        if (!Need(count))
            return std::string();
        std::string text(reinterpret_cast<const char*>(m_Frame.data() + m_At), count);
        m_At += count;
        return text;
    }
    // What is left of the frame, not consumed.
    const uint8_t* Rest(size_t* length) const
    {
        *length = m_Frame.size() - m_At;
        return m_Frame.data() + m_At;
    }
    bool Ok() const { return m_Ok; }
    bool AtEnd() const { return m_At == m_Frame.size(); }

private:
    bool Need(size_t count)
    {
        if (m_Frame.size() - m_At < count)
            m_Ok = false;
        return m_Ok;
    }

    const std::vector<uint8_t>& m_Frame;
    size_t m_At = 0;
    bool m_Ok = true;
};

} // namespace FrameFields

#endif

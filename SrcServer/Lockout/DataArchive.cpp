#include "DataArchive.h"

#include "AlarmReport.h"
#include "SelfDump.h"
#include "TraceMessages.h"

#include <string.h>

namespace
{

const char OVERFLOW_DUMP_TAG[] = "CDataArchive";

} // namespace

CDataArchive::CDataArchive(void* buffer, int32_t capacity)
    : m_Position(0), m_Buffer(nullptr), m_Capacity(0)
{
    if (buffer != nullptr && capacity > 0)
    {
        m_Buffer = static_cast<uint8_t*>(buffer);
        m_Capacity = capacity;
    }
}

CDataArchive::~CDataArchive()
{
}

// Every bounds test compares a count with the bytes left (capacity -
// position, never negative by the invariant) instead of adding it to the
// position, so a count near INT32_MAX cannot overflow the test and pass it.

int32_t CDataArchive::Write(const void* source, int32_t count)
{
    if (source == nullptr || count <= 0)
        return 0;
    if (count > m_Capacity - m_Position)
    {
        // A message that does not fit its buffer loses data: worth an
        // alarm and a dump to analyse, but not worth stopping the game.
        ReportAlarm(ALARM_ARCHIVE_OVERFLOW, "%s", ALARM_TEXT_ARCHIVE_OVERFLOW);
        WriteSelfDump(OVERFLOW_DUMP_TAG);
        return 0;
    }
    // memmove: the source may lie inside the buffer itself.
    memmove(m_Buffer + m_Position, source, static_cast<size_t>(count));
    m_Position += count;
    return 1;
}

int32_t CDataArchive::Read(void* destination, int32_t count)
{
    if (destination == nullptr || count <= 0)
        return 0;
    if (count > m_Capacity - m_Position)
        return 0;
    memmove(destination, m_Buffer + m_Position, static_cast<size_t>(count));
    m_Position += count;
    return 1;
}

uint8_t* CDataArchive::GetCurPtr() const
{
    // No arithmetic on the null buffer of an empty archive.
    return m_Buffer != nullptr ? m_Buffer + m_Position : nullptr;
}

int32_t CDataArchive::Skip(int32_t distance)
{
    // Either bound, tested without forming position + distance first.
    if (distance > m_Capacity - m_Position || distance < -m_Position)
        return -1;
    int32_t before = m_Position;
    m_Position += distance;
    return before;
}

int32_t CDataArchive::Seek(int32_t position)
{
    if (position < 0 || position > m_Capacity)
        return -1;
    int32_t before = m_Position;
    m_Position = position;
    return before;
}

int32_t CDataArchive::GetPos() const
{
    return m_Position;
}

int32_t CDataArchive::GetRemaining() const
{
    return m_Capacity - m_Position;
}

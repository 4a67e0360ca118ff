// The data archive under arbitrary sequences of Write, Read, Skip and Seek,
// checked after every step against a plain model of the cursor: position,
// bytes left, the byte under the cursor, every byte of the buffer, and the
// overflow reports.
//
// Input: two bytes of capacity (a few in 64 give a null buffer, a capacity
// of 0 or a negative one), then steps of one opcode byte and its arguments,
// read while input lasts. The buffer is a heap block of exactly the
// capacity, so any access past it is an out-of-bounds access for
// AddressSanitizer. The overflow report (an alarm and a self-dump) is
// counted here in place of the library's, which would start a program and
// write a dump file at every overflow.
#include "AlarmReport.h"
#include "DataArchive.h"
#include "SelfDump.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{

int g_Alarms = 0;
int g_Dumps = 0;

// Reads the fuzzer's input front to back; zeros once it has run out.
class CInput
{
public:
    CInput(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool Empty() const { return m_At >= m_Size; }
    uint8_t Byte() { return m_At < m_Size ? m_Data[m_At++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    // Mostly small counts, sometimes the edges of the 32-bit range.
    int32_t Count()
    {
        const uint8_t kind = Byte();
        switch (kind & 7)
        {
        case 0:
            return INT32_MAX;
        case 1:
            return INT32_MIN;
        case 2:
            return -static_cast<int32_t>(Word() % 300);
        case 3:
            return static_cast<int32_t>(Word());
        default:
            return static_cast<int32_t>(kind >> 3); // 0 ... 31
        }
    }
    // `count` bytes of input (fewer when it runs out).
    const uint8_t* Bytes(int32_t count, int32_t* got)
    {
        const size_t left = m_Size - std::min(m_At, m_Size);
        const size_t take = std::min(left, static_cast<size_t>(std::max(count, 0)));
        const uint8_t* at = m_Data + std::min(m_At, m_Size);
        m_At += take;
        *got = static_cast<int32_t>(take);
        return at;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};

// -value, with INT32_MIN negated to itself.
int32_t Negated(int32_t value)
{
    return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

// The cursor as the archive documents it.
struct SModel
{
    int32_t Capacity;
    int32_t Position = 0;
    std::vector<uint8_t> Bytes; // the buffer's content

    int32_t Remaining() const { return Capacity - Position; }
    bool Fits(int64_t count) const { return count <= Remaining(); }
};

} // namespace

// The library's overflow report, counted.
void ReportAlarm(int32_t alarmId, const char* /*format*/, ...)
{
    if (alarmId != ALARM_ARCHIVE_OVERFLOW)
        __builtin_trap();
    ++g_Alarms;
}

void WriteSelfDump(const char* /*dumpTag*/)
{
    ++g_Dumps;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CInput in(data, size);
    const uint16_t shape = in.Word();
    int32_t capacity = static_cast<int32_t>(shape % 2048);
    bool nullBuffer = false;
    switch (shape >> 10 & 0x3F)
    {
    case 0:
        nullBuffer = true;
        break;
    case 1:
        capacity = 0;
        break;
    case 2:
        capacity = -static_cast<int32_t>(shape % 2048) - 1;
        break;
    default:
        break;
    }
    const size_t blockSize = capacity > 0 ? static_cast<size_t>(capacity) : 0;
    std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize > 0 ? blockSize : 1]);
    memset(block.get(), 0xA5, blockSize);
    uint8_t* buffer = nullBuffer ? nullptr : block.get();
    CDataArchive archive(buffer, capacity);

    SModel model;
    model.Capacity = buffer != nullptr && capacity > 0 ? capacity : 0;
    model.Bytes.assign(static_cast<size_t>(model.Capacity), 0xA5);
    g_Alarms = 0;
    g_Dumps = 0;
    int alarms = 0;

    std::vector<uint8_t> scratch;
    while (!in.Empty())
    {
        const uint8_t op = in.Byte();
        int32_t expected = 0, result = 0;
        switch (op % 8)
        {
        case 0: // Write from the input, or from no source at all
        case 1:
        {
            const int32_t count = in.Count();
            // The capacity stays below 2048, so a count of 4096 or more never
            // fits and must fail before a byte is read: any block will do.
            const int32_t backed = count > 0 && count < 4096 ? count : 1;
            int32_t got = 0;
            const uint8_t* bytes = in.Bytes(backed, &got);
            scratch.assign(static_cast<size_t>(backed), 0x3C);
            memcpy(scratch.data(), bytes, static_cast<size_t>(got));
            const uint8_t* from = (op & 0x80) != 0 ? nullptr : scratch.data();
            result = archive.Write(from, count);
            if (from != nullptr && count > 0)
            {
                if (!model.Fits(count))
                {
                    ++alarms;
                }
                else
                {
                    std::copy(from, from + count, model.Bytes.begin() + model.Position);
                    model.Position += count;
                    expected = 1;
                }
            }
            break;
        }
        case 2: // Write from inside the buffer itself, overlapping or not
        {
            if (model.Capacity == 0)
                break;
            const int32_t from = static_cast<int32_t>(in.Word()) % model.Capacity;
            const int32_t count =
                std::min(in.Count() & 0x3FF, model.Capacity - from); // never past the end
            std::vector<uint8_t> copy(model.Bytes.begin() + from,
                                      model.Bytes.begin() + from + count);
            result = archive.Write(buffer + from, count);
            if (count > 0 && !model.Fits(count))
                ++alarms;
            if (count > 0 && model.Fits(count))
            {
                std::copy(copy.begin(), copy.end(), model.Bytes.begin() + model.Position);
                model.Position += count;
                expected = 1;
            }
            break;
        }
        case 3: // Read, into a block of its own or nowhere
        {
            const int32_t count = in.Count();
            // As for Write: a count of 4096 or more never fits.
            std::vector<uint8_t> destination(count > 0 && count < 4096 ? count : 1, 0x77);
            const bool toNull = (op & 0x80) != 0;
            result = archive.Read(toNull ? nullptr : destination.data(), count);
            if (!toNull && count > 0 && model.Fits(count))
            {
                if (!std::equal(destination.begin(), destination.begin() + count,
                                model.Bytes.begin() + model.Position))
                    __builtin_trap();
                model.Position += count;
                expected = 1;
            }
            else if (std::count(destination.begin(), destination.end(), 0x77) !=
                     static_cast<std::ptrdiff_t>(destination.size()))
            {
                __builtin_trap(); // a failed read wrote something
            }
            break;
        }
        case 4: // Read into the buffer itself
        {
            if (model.Capacity == 0)
                break;
            const int32_t to = static_cast<int32_t>(in.Word()) % model.Capacity;
            const int32_t count = std::min(in.Count() & 0x3FF, model.Capacity - to);
            result = archive.Read(buffer + to, count);
            if (count > 0 && model.Fits(count))
            {
                std::vector<uint8_t> copy(model.Bytes.begin() + model.Position,
                                          model.Bytes.begin() + model.Position + count);
                std::copy(copy.begin(), copy.end(), model.Bytes.begin() + to);
                model.Position += count;
                expected = 1;
            }
            break;
        }
        case 5: // Skip
        case 6:
        {
            const int32_t distance = (op & 0x80) != 0 ? Negated(in.Count()) : in.Count();
            const int64_t target = int64_t(model.Position) + distance;
            expected = target < 0 || target > model.Capacity ? -1 : model.Position;
            result = archive.Skip(distance);
            if (expected != -1)
                model.Position = static_cast<int32_t>(target);
            break;
        }
        default: // Seek
        {
            const int32_t position = (op & 0x80) != 0 ? in.Count() : Negated(in.Count());
            expected = position < 0 || position > model.Capacity ? -1 : model.Position;
            result = archive.Seek(position);
            if (expected != -1)
                model.Position = position;
            break;
        }
        }

        if (result != expected)
            __builtin_trap();
        if (archive.GetPos() != model.Position || archive.GetRemaining() != model.Remaining())
            __builtin_trap();
        if (archive.GetCurPtr() !=
            (buffer != nullptr && model.Capacity > 0 ? buffer + model.Position : nullptr))
            __builtin_trap();
        if (g_Alarms != alarms || g_Dumps != alarms)
            __builtin_trap();
        if (model.Capacity > 0 && memcmp(buffer, model.Bytes.data(), model.Bytes.size()) != 0)
            __builtin_trap();
    }
    return 0;
}

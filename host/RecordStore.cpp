/*
 * Checks the layout of a saved lockout record and words the reason when it does not hold.
 * LockoutRecordFault settles the length first, starting with RecordLengthFault, then decodes the
 * entries one by one with the little-endian readers. The first fault found ends the check, and an
 * empty string means there was none.
 */
#include "RecordStore.h"

#include <lockout/LockoutWire.h>

#include <string>

namespace
{

uint32_t ReadU16(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8;
}

int32_t ReadI32(const uint8_t* bytes)
{
    // Each byte is widened to unsigned before its shift, as a high byte of 0x80 or more would
    // overflow a signed int. FF FF FF FF reads as -1.
    return static_cast<int32_t>(
        static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

} // namespace

std::string RecordLengthFault(size_t length, size_t maxBytes)
{
    if (length <= maxBytes)
        return std::string();
    return std::to_string(length) + " bytes, longer than the " + std::to_string(maxBytes) +
           " bytes a record of this store may be";
}

std::string LockoutRecordFault(const uint8_t* data, size_t length, size_t maxBytes)
{
    std::string tooLong = RecordLengthFault(length, maxBytes);
    if (!tooLong.empty())
        return tooLong;
    // Must precede the subtraction below, which would wrap around for a shorter length.
    if (length < LOCKOUT_DB_HEAD_SIZE)
        return std::to_string(length) + " bytes, shorter than the 4-byte save time";
    // 16 bytes pass as 4 + 2 * 6; 17 leave a remainder of 1.
    if ((length - LOCKOUT_DB_HEAD_SIZE) % LOCKOUT_DB_ENTRY_SIZE != 0)
        return std::to_string(length) +
               " bytes, not a 4-byte save time followed by 6-byte lockouts";
    bool ended = false;
    const size_t count = (length - LOCKOUT_DB_HEAD_SIZE) / LOCKOUT_DB_ENTRY_SIZE;
    for (size_t k = 0; k < count; ++k)
    {
        const uint8_t* entry = data + LOCKOUT_DB_HEAD_SIZE + k * LOCKOUT_DB_ENTRY_SIZE;
        const int32_t id = ReadI32(entry);
        const uint32_t minutes = ReadU16(entry + 4);
        // Tested before the range of minutes, which would refuse the zero padding. An ID of 0 with
        // minutes set is still a lockout.
        if (id == 0 && minutes == 0)
        {
            ended = true;
            continue;
        }
        if (ended)
            return "lockout " + std::to_string(k + 1) + " (ID " + std::to_string(id) +
                   ") follows the record's end (an all-zero lockout)";
        if (minutes < 1 || minutes > LOCKOUT_DB_MAX_MINUTES)
            return "lockout " + std::to_string(k + 1) + " (ID " + std::to_string(id) + ") keeps " +
                   std::to_string(minutes) + " minutes, where a record keeps 1 to " +
                   std::to_string(LOCKOUT_DB_MAX_MINUTES);
    }
    // Also reached by a record of the save time alone, whose count is 0.
    return std::string();
}

// RestoreDB on arbitrary record bytes and lengths, then the record and the
// list written back from whatever was restored.
//
// Input: byte 0 picks the reduction percent and byte 1 how the calendar time
// relates to the record's SaveTime; the rest is the record. The record is
// copied into a heap block of exactly its size, so any read past the length
// handed over is an out-of-bounds read for AddressSanitizer. The saved record
// goes into a block of exactly the capacity given, for the same reason.
#include "FakeClock.h"
#include "LockoutMgrServer.h"
#include "ServerEntity.h"
#include <lockout/LockoutWire.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

namespace
{

uint32_t LoadU32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int32_t percent = static_cast<int8_t>(data[0]) * 2; // -256 ... 254
    const uint8_t clockMode = data[1];
    data += 2;
    size -= 2;

    FakeClock::Reset();
    FakeClock::SetTick(0xFFFFF000u + clockMode);
    // Mostly a save moments ago, so entries restore; otherwise a fixed
    // calendar time that most records lie far away from.
    if (size >= 4 && (clockMode & 0x80) == 0)
        FakeClock::SetCalendarTime(static_cast<int64_t>(LoadU32(data)) + (clockMode & 0x7F) * 7);
    else if ((clockMode & 0x40) != 0)
        FakeClock::SetCalendarTime(4294967296ll + clockMode);

    std::unique_ptr<uint8_t[]> record(size > 0 ? new uint8_t[size] : nullptr);
    if (size > 0)
        memcpy(record.get(), data, size);

    CServerEntity owner(7, "fuzz");
    owner.SetIntProp(PROP_LOCKOUT_REDUCE, percent);
    CLockoutMgrServer* part = new CLockoutMgrServer(nullptr);
    part->Create(&owner, record.get(), static_cast<uint32_t>(size));

    const uint32_t capacity = (clockMode & 0x3F) * 3;
    std::unique_ptr<uint8_t[]> saved(new uint8_t[capacity]);
    uint32_t length = capacity;
    const int32_t result = part->SaveDB(saved.get(), &length);
    if (result != 0 && (length > capacity || length < LOCKOUT_DB_HEAD_SIZE))
        __builtin_trap();
    if (result == 0 && length != 0)
        __builtin_trap();
    part->SyncToClient(7);
    if (owner.Sender().Sent().size() == 1 &&
        owner.Sender().Sent()[0].size() > static_cast<size_t>(LOCKOUT_LIST_MAX_MESSAGE))
        __builtin_trap();
    // No lockout comes back longer than the longest the record holds,
    // whatever its save time says: the tick has not moved since the restore,
    // so each sent remaining time is a restored duration.
    int64_t longest = 0;
    for (size_t at = LOCKOUT_DB_HEAD_SIZE; at + LOCKOUT_DB_ENTRY_SIZE <= size;
         at += LOCKOUT_DB_ENTRY_SIZE)
    {
        const int64_t minutesMs = (data[at + 4] | (data[at + 5] << 8)) * int64_t(60000);
        longest = minutesMs > longest ? minutesMs : longest;
    }
    if (owner.Sender().Sent().size() == 1)
    {
        const std::vector<uint8_t>& message = owner.Sender().Sent()[0];
        for (size_t at = MSG_HEAD_SIZE; at + LOCKOUT_LIST_ENTRY_SIZE <= message.size();
             at += LOCKOUT_LIST_ENTRY_SIZE)
        {
            if (static_cast<int32_t>(LoadU32(&message[at + 4])) > longest)
                __builtin_trap();
        }
    }
    part->Release();
    return 0;
}

#include "LockoutMgrServer.h"

#include "ByteOrder.h"
#include "DataArchive.h"
#include "LockoutReduce.h"
#include "LockoutSys.h"
#include "Platform/Platform.h"
#include "TraceHelper.h"
#include "TraceMessages.h"
#include <lockout/LockoutWire.h>

namespace
{

const char SUBSCRIBER_TAG[] = "CLockoutMgrServer";

const int64_t MS_PER_MINUTE = 60000;
const int64_t MS_PER_SECOND = 1000;
// The message is built in a buffer far larger than its 270 bytes at most.
const int32_t MESSAGE_BUFFER_SIZE = 4096;

// Time left on a started timer at `now`, computed wide: the difference of
// two signed 32-bit values does not always fit one.
inline int64_t Remaining(const SLockoutTimer& timer, uint32_t now)
{
    const int32_t elapsed = static_cast<int32_t>(now - timer.StartTick);
    return static_cast<int64_t>(timer.Duration) - elapsed;
}

inline int32_t ClampToInt32(int64_t value)
{
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

inline bool IsStarted(const SLockoutTimer& timer)
{
    return timer.StartTick != LOCKOUT_TICK_NOT_STARTED;
}

} // namespace

CLockoutMgrServer::CLockoutMgrServer(CLockoutSys* sys) : CLockoutMgr(sys)
{
}

CLockoutMgrServer::~CLockoutMgrServer()
{
    // Also after a refused subscription: ending one is the owner's affair.
    if (Owner() != nullptr)
        Owner()->UnsubscribeMsg(MSG_LOCKOUT_LIST, this);
}

int32_t CLockoutMgrServer::Create(void* owner, const uint8_t* dbBuf, uint32_t dbLen)
{
    // The owner comes first: restoring adds timers, and adding a timer reads
    // the owner's reduction.
    m_Owner = owner;
    if (owner == nullptr)
        return 0;
    RestoreDB(dbBuf, dbLen);
    if (Owner()->SubscribeMsg(MSG_LOCKOUT_LIST, this, SUBSCRIBER_TAG) == 0)
    {
        Trace(ModuleTrace(), "%s", TRACE_SUBSCRIBE_FAILED);
        return 0;
    }
    return 1;
}

void CLockoutMgrServer::RestoreDB(const uint8_t* buffer, uint32_t length)
{
    if (buffer == nullptr || length < LOCKOUT_DB_HEAD_SIZE)
        return;
    try
    {
        // Starting the restored timers tells their observers.
        CPartCallScope call(m_Sys);
        if (!call.Entered())
            return;
        // SaveTime holds the low 32 bits of the calendar time at the save, so
        // the seconds since then are their difference modulo 2^32: exact for
        // any record less than 68 years from now, also once the calendar
        // time no longer fits 32 bits. A save that reads as later than now
        // (a skewed or stepped-back clock, or a record so old that the window
        // reads it as the future) counts as made just now: no lockout comes
        // back longer than it was saved.
        const uint32_t saveTime = ReadU32LE(buffer);
        const uint32_t now = static_cast<uint32_t>(Platform::CalendarTime());
        int64_t elapsed =
            static_cast<int64_t>(static_cast<int32_t>(now - saveTime)) * MS_PER_SECOND;
        if (elapsed < 0)
            elapsed = 0;

        const uint32_t count = (length - LOCKOUT_DB_HEAD_SIZE) / LOCKOUT_DB_ENTRY_SIZE;
        const uint8_t* entry = buffer + LOCKOUT_DB_HEAD_SIZE;
        for (uint32_t k = 0; k < count; ++k, entry += LOCKOUT_DB_ENTRY_SIZE)
        {
            const int32_t id = ReadI32LE(entry);
            const uint16_t minutes = ReadU16LE(entry + 4);
            // A record kept in a larger zero-filled field ends here.
            if (id == 0 && minutes == 0)
                break;
            const int64_t remaining = minutes * MS_PER_MINUTE - elapsed;
            if (remaining <= 0)
                continue;
            // The saved time is what was left of an already reduced duration:
            // reducing it again would let a player wear lockouts down by
            // relogging. A record not written here may hold more minutes than
            // a timer holds: it gets the longest lockout instead of a wrapped
            // one.
            AddAdjustedTimer(id, ClampToInt32(remaining));
            StartTimer(id);
        }
    }
    catch (...)
    {
        // No memory for a timer: the lockouts restored so far stay.
    }
}

int32_t CLockoutMgrServer::SaveDB(uint8_t* buffer, uint32_t* length)
{
    if (length == nullptr)
        return 0;
    if (buffer == nullptr || *length < LOCKOUT_DB_HEAD_SIZE)
    {
        *length = 0;
        return 0;
    }
    WriteU32LE(buffer, static_cast<uint32_t>(Platform::CalendarTime()));

    const uint32_t capacity = (*length - LOCKOUT_DB_HEAD_SIZE) / LOCKOUT_DB_ENTRY_SIZE;
    uint32_t count = 0;
    const uint32_t now = Platform::TickCount();
    uint8_t* entry = buffer + LOCKOUT_DB_HEAD_SIZE;
    if (capacity > 0)
    {
        ForEachTimer(
            [&](const SLockoutTimer& timer)
            {
                if (!IsStarted(timer))
                    return true;
                // Only whole minutes from 1 to 30 are kept: a minute or less
                // is not worth a record, and longer lockouts are not carried
                // across a relog.
                const int64_t remaining = Remaining(timer, now);
                if (remaining <= MS_PER_MINUTE)
                    return true;
                const int64_t minutes = remaining / MS_PER_MINUTE;
                if (minutes > LOCKOUT_DB_MAX_MINUTES)
                    return true;
                WriteI32LE(entry, timer.ID);
                WriteU16LE(entry + 4, static_cast<uint16_t>(minutes));
                entry += LOCKOUT_DB_ENTRY_SIZE;
                return ++count < capacity;
            });
    }
    *length = LOCKOUT_DB_HEAD_SIZE + LOCKOUT_DB_ENTRY_SIZE * count;
    return 1;
}

int32_t CLockoutMgrServer::BuildLockoutList(uint8_t* buffer, uint32_t* length)
{
    if (buffer == nullptr || length == nullptr)
        return 0;
    const uint32_t capacity = *length / LOCKOUT_LIST_ENTRY_SIZE;
    uint32_t count = 0;
    const uint32_t now = Platform::TickCount();
    uint8_t* entry = buffer;
    if (capacity > 0)
    {
        ForEachTimer(
            [&](const SLockoutTimer& timer)
            {
                if (!IsStarted(timer))
                    return true;
                // Sent whatever its sign: a timer that ran out but is still
                // held goes as 0 or below, and the client finds it expired.
                WriteI32LE(entry, timer.ID);
                WriteI32LE(entry + 4, ClampToInt32(Remaining(timer, now)));
                entry += LOCKOUT_LIST_ENTRY_SIZE;
                return ++count < capacity;
            });
    }
    *length = LOCKOUT_LIST_ENTRY_SIZE * count;
    return 1;
}

int32_t CLockoutMgrServer::SyncToClient(uint64_t uid)
{
    IEntity* owner = Owner();
    if (owner == nullptr)
        return 0;
    // A part sends only its own owner's list.
    const uint64_t ownerUID = owner->GetUID();
    if (ownerUID != uid)
        return 0;

    uint8_t head[MSG_HEAD_SIZE];
    WriteU16LE(head + MSG_HEAD_MAIN_TYPE_OFFSET, MSG_HEAD_ENTITY_TYPE);
    WriteU16LE(head + MSG_HEAD_SUB_TYPE_OFFSET, MSG_HEAD_ENTITY_TYPE);
    WriteU64LE(head + MSG_HEAD_UID_OFFSET, ownerUID);
    WriteU16LE(head + MSG_HEAD_MSG_ID_OFFSET, MSG_LOCKOUT_LIST);

    uint8_t message[MESSAGE_BUFFER_SIZE];
    CDataArchive archive(message, MESSAGE_BUFFER_SIZE);
    archive.Write(head, MSG_HEAD_SIZE);

    uint8_t entries[LOCKOUT_LIST_MAX_BODY];
    uint32_t entriesLength = LOCKOUT_LIST_MAX_BODY;
    if (BuildLockoutList(entries, &entriesLength) != 0 && entriesLength > 0)
        archive.Write(entries, static_cast<int32_t>(entriesLength));

    IEntityKind* kind = owner->GetKindInfo();
    if (kind == nullptr || kind->GetKind() != ENTITY_KIND_PLAYER)
        return 0;
    IMsgSender* sender = owner->GetSender();
    if (sender == nullptr)
        return 0;
    sender->Send(message, static_cast<uint32_t>(archive.GetPos()));
    return 1;
}

int32_t CLockoutMgrServer::SetStartTick(int32_t /*type*/, int32_t /*value*/, uint32_t /*tick*/)
{
    return 0;
}

int32_t CLockoutMgrServer::AdjustDuration(int32_t* duration)
{
    if (duration == nullptr)
        return 0;
    *duration = ReduceForOwner(Owner(), *duration);
    return *duration;
}

void CLockoutMgrServer::OnStateMsg(IStateMsg* /*msg*/)
{
}

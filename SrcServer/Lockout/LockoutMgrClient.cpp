#include "LockoutMgrClient.h"

#include "ByteOrder.h"
#include "LockoutReduce.h"
#include "LockoutSys.h"
#include "OperationMgr.h"
#include "TraceHelper.h"
#include "TraceMessages.h"
#include <lockout/LockoutWire.h>

namespace
{

const char SUBSCRIBER_TAG[] = "CLockoutMgrClient";

} // namespace

CLockoutMgrClient::CLockoutMgrClient(CLockoutSys* sys) : CLockoutMgr(sys)
{
}

CLockoutMgrClient::~CLockoutMgrClient()
{
    // Also after a refused subscription: the owner decides what ending a
    // subscription it never granted means.
    if (Owner() != nullptr)
        Owner()->UnsubscribeMsg(MSG_LOCKOUT_LIST, this);
}

int32_t CLockoutMgrClient::Create(void* owner, const uint8_t* /*dbBuf*/, uint32_t /*dbLen*/)
{
    m_Owner = owner;
    // No owner means nobody to subscribe with and nothing to unsubscribe
    // from later; the part stays without owner.
    if (owner == nullptr)
        return 0;
    if (Owner()->SubscribeMsg(MSG_LOCKOUT_LIST, this, SUBSCRIBER_TAG) == 0)
    {
        Trace(ModuleTrace(), "%s", TRACE_SUBSCRIBE_FAILED);
        return 0;
    }
    return 1;
}

int32_t CLockoutMgrClient::SyncToClient(uint64_t /*uid*/)
{
    return 0;
}

void CLockoutMgrClient::RestoreDB(const uint8_t* /*buffer*/, uint32_t /*length*/)
{
}

int32_t CLockoutMgrClient::SaveDB(uint8_t* /*buffer*/, uint32_t* /*length*/)
{
    return 1;
}

void CLockoutMgrClient::NotifyObservers(int32_t type, int32_t value)
{
    // An observer may notify again from inside its call.
    CPartCallScope call(m_Sys);
    if (!call.Entered())
        return;
    COperationMgr* table = GetOperationMgr();
    if (table == nullptr)
        return;
    const int32_t id = table->Resolve(type, value);
    const SLockoutTimer* timer = FindTimer(id);
    // Taken before the walk: what an observer does to the timer does not
    // change what the later observers are told.
    const int32_t duration = timer != nullptr ? timer->Duration : 0;
    // The walk refuses Unsubscribe as StartTimer's does, so an observer that
    // unsubscribes itself here stays subscribed and the list stays whole.
    TellObservers(id, duration);
}

int32_t CLockoutMgrClient::SetStartTick(int32_t type, int32_t value, uint32_t tick)
{
    COperationMgr* table = GetOperationMgr();
    if (table == nullptr)
        return 0;
    SLockoutTimer* timer = FindTimer(table->Resolve(type, value));
    if (timer != nullptr)
        timer->StartTick = tick;
    return 0;
}

int32_t CLockoutMgrClient::AdjustDuration(int32_t* duration)
{
    if (duration == nullptr)
        return 0;
    *duration = ReduceForOwner(Owner(), *duration);
    return *duration;
}

void CLockoutMgrClient::OnStateMsg(IStateMsg* msg)
{
    // A host may hand every message to every sink: only the lockout list is
    // read as one.
    if (msg == nullptr || msg->GetMsgID() != MSG_LOCKOUT_LIST)
        return;
    try
    {
        CPartCallScope call(m_Sys);
        if (!call.Entered())
            return;
        uint32_t length = 0;
        const uint8_t* body = msg->GetBody(&length);
        ApplyLockoutList(body, length);
    }
    catch (...)
    {
        // No memory for a timer: the entries before it stay applied. Nothing
        // may unwind into the host.
    }
}

void CLockoutMgrClient::ApplyLockoutList(const uint8_t* body, uint32_t length)
{
    if (body == nullptr)
        return;
    const uint32_t count = length / LOCKOUT_LIST_ENTRY_SIZE;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* entry = body + static_cast<size_t>(i) * LOCKOUT_LIST_ENTRY_SIZE;
        const int32_t id = ReadI32LE(entry);
        const int32_t remaining = ReadI32LE(entry + 4);
        // The server sends what is left of its own reduced duration: stored
        // as it is, or the client would end the lockout before the server.
        // The entry replaces whatever the part held for the ID, so it starts
        // afresh from its arrival even over a running timer.
        AddAdjustedTimer(id, remaining);
        StartTimer(id);
    }
}

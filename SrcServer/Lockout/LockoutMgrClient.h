// The cooldown part of an entity in a game client: the core, plus the
// server's list of running lockouts applied as it arrives.
#ifndef LOCKOUT_LOCKOUTMGRCLIENT_H
#define LOCKOUT_LOCKOUTMGRCLIENT_H

#include "LockoutMgr.h"
#include <lockout/IEntity.h>

#include <stdint.h>

class CLockoutMgrClient final : public CLockoutMgr, public IStateMsgSink
{
public:
    explicit CLockoutMgrClient(CLockoutSys* sys);

    // IEntityPart. `owner` is the IClientEntity; the record is not used. 0
    // for a null owner, or when the owner refused the subscription (the part
    // is usable all the same, only no list will arrive).
    int32_t LOCKOUT_THISCALL Create(void* owner, const uint8_t* dbBuf, uint32_t dbLen) override;
    // A client sends nothing: always 0.
    int32_t LOCKOUT_THISCALL SyncToClient(uint64_t uid) override;

    // ILockoutPart. A client keeps no record: RestoreDB does nothing, SaveDB
    // answers 1 and leaves the buffer and the count as they were.
    void LOCKOUT_THISCALL RestoreDB(const uint8_t* buffer, uint32_t length) override;
    int32_t LOCKOUT_THISCALL SaveDB(uint8_t* buffer, uint32_t* length) override;
    // Tells the operation's observers the duration of its own timer (0 when
    // none is held) without touching any timer.
    void LOCKOUT_THISCALL NotifyObservers(int32_t type, int32_t value) override;
    // Overwrites the start tick of the operation's own timer, if one is
    // held; observers are not told. Always 0.
    int32_t LOCKOUT_THISCALL SetStartTick(int32_t type, int32_t value, uint32_t tick) override;

    ~CLockoutMgrClient() override;
    // Shortened by the owner's reduction property, as on the server.
    int32_t AdjustDuration(int32_t* duration) override;

    // IStateMsgSink: applies a delivered MSG_LOCKOUT_LIST; a message with
    // any other ID is ignored.
    void LOCKOUT_THISCALL OnStateMsg(IStateMsg* msg) override;

    // Adds and starts one timer per whole 8-byte entry of `body` (ID,
    // Remaining), in order; surplus bytes are ignored, a null body applies
    // nothing. Reads only the first `length` bytes, unaligned. Remaining is
    // the server's reduced time and is stored without a second reduction.
    void ApplyLockoutList(const uint8_t* body, uint32_t length);

private:
    IClientEntity* Owner() const { return static_cast<IClientEntity*>(m_Owner); }
};

#endif

// The cooldown part of an entity in a game server: the core, plus the
// entity's database record of running lockouts, the list of running lockouts
// sent to the entity's client, and the owner's reduction of every stored
// duration.
#ifndef LOCKOUT_LOCKOUTMGRSERVER_H
#define LOCKOUT_LOCKOUTMGRSERVER_H

#include "LockoutMgr.h"
#include <lockout/IEntity.h>

#include <stdint.h>

class CLockoutMgrServer final : public CLockoutMgr, public IStateMsgSink
{
public:
    explicit CLockoutMgrServer(CLockoutSys* sys);

    // IEntityPart. `owner` is the IEntity. Restores the record, then
    // subscribes to MSG_LOCKOUT_LIST. 0 for a null owner (nothing done), or
    // when the owner refused the subscription (traced; the part is usable
    // all the same and still unsubscribes when it is destroyed).
    int32_t LOCKOUT_THISCALL Create(void* owner, const uint8_t* dbBuf, uint32_t dbLen) override;
    // Sends the owner's running lockouts to its client; 1 when the message
    // was handed to the sender. 0 without an owner, for another entity's
    // `uid`, for a kind other than ENTITY_KIND_PLAYER or without a sender.
    int32_t LOCKOUT_THISCALL SyncToClient(uint64_t uid) override;

    // ILockoutPart. RestoreDB adds and starts one timer per saved lockout
    // that still has time left, never longer than its saved minutes and
    // without reducing the saved (already reduced) time again; SaveDB writes the record (see
    // LockoutWire.h) into at most `*length` bytes and stores the bytes written.
    void LOCKOUT_THISCALL RestoreDB(const uint8_t* buffer, uint32_t length) override;
    int32_t LOCKOUT_THISCALL SaveDB(uint8_t* buffer, uint32_t* length) override;
    // Start ticks are the server's own: always 0, nothing changes.
    int32_t LOCKOUT_THISCALL SetStartTick(int32_t type, int32_t value, uint32_t tick) override;

    ~CLockoutMgrServer() override;
    // Shortened by the owner's PROP_LOCKOUT_REDUCE (see LockoutReduce.h).
    int32_t AdjustDuration(int32_t* duration) override;

    // IStateMsgSink: the server takes no list from anyone; ignored.
    void LOCKOUT_THISCALL OnStateMsg(IStateMsg* msg) override;

    // Writes one 8-byte entry (ID, Remaining) per started timer into
    // `buffer`, as many as `*length` bytes hold, and stores the bytes
    // written. 0 for a null buffer or length, which then stays unchanged.
    int32_t BuildLockoutList(uint8_t* buffer, uint32_t* length);

private:
    IEntity* Owner() const { return static_cast<IEntity*>(m_Owner); }
};

#endif

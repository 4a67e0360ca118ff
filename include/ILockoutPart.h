// The cooldown part of one entity, as the host and the game logic hold it.
#ifndef LOCKOUT_ILOCKOUTPART_H
#define LOCKOUT_ILOCKOUTPART_H

#include "LockoutAbi.h"

enum
{
    PART_ID_LOCKOUT = 8,
};

// Commands of IEntityPart::OnCommand, each with a 12-byte SLockoutCmd.
enum
{
    // Stores `Time` as a not-started duration for the operation's own node.
    CMD_LOCKOUT_PRESET = 0,
    // Writes the time the operation locks itself out into `Time`.
    CMD_LOCKOUT_SELF_TIME = 1,
};

// Start tick of a timer that is not started (or of no timer at all).
#define LOCKOUT_TICK_NOT_STARTED 0xFFFFFFFFu

struct SLockoutCmd
{
    int32_t Type;
    int32_t Value;
    int32_t Time;
};
typedef char SLockoutCmdSizeCheck[sizeof(SLockoutCmd) == 12 ? 1 : -1];

// Told when a timer it subscribed to starts.
class ILockoutObserver
{
public:
    virtual void LOCKOUT_THISCALL OnLockout(int32_t duration) = 0;

protected:
    ~ILockoutObserver() {}
};

// The host framework's generic part interface.
class IEntityPart
{
public:
    // `owner` is the IEntity* (server) or IClientEntity* (client) the part
    // belongs to, converted to that interface pointer before it becomes a
    // void*; `dbBuf`/`dbLen` its saved database record.
    virtual int32_t LOCKOUT_THISCALL Create(void* owner, const uint8_t* dbBuf, uint32_t dbLen) = 0;
    virtual void LOCKOUT_THISCALL Release() = 0;
    virtual int32_t LOCKOUT_THISCALL GetPartID() = 0;
    virtual void* LOCKOUT_THISCALL GetOwner() = 0;
    virtual int32_t LOCKOUT_THISCALL HostHookA(uint32_t a, uint32_t b) = 0;
    virtual int32_t LOCKOUT_THISCALL HostHookB() = 0;
    virtual int32_t LOCKOUT_THISCALL HostHookC(uint32_t a, uint32_t b) = 0;
    virtual int32_t LOCKOUT_THISCALL HostHookD(uint32_t a, uint32_t b) = 0;
    // Writes the database record; `length` is the capacity in, bytes out.
    virtual int32_t LOCKOUT_THISCALL GetDBContext(uint8_t* buffer, uint32_t* length) = 0;
    virtual int32_t LOCKOUT_THISCALL OnCommand(int32_t command, void* buffer, int32_t length) = 0;
    virtual int32_t LOCKOUT_THISCALL SyncToClient(uint64_t uid) = 0;

protected:
    ~IEntityPart() {}
};

class ILockoutPart : public IEntityPart
{
public:
    // 1 when the operation is free, 0 while it is locked out.
    virtual int32_t LOCKOUT_THISCALL CanPerform(int32_t type, int32_t value) = 0;
    // Starts every lockout of the operation; 1 when all could be placed.
    virtual int32_t LOCKOUT_THISCALL Perform(int32_t type, int32_t value) = 0;
    // Stored duration of the operation's own timer in ms, or -1.
    virtual int32_t LOCKOUT_THISCALL GetDuration(int32_t type, int32_t value) = 0;
    virtual void LOCKOUT_THISCALL SetDuration(int32_t type, int32_t value, int32_t duration) = 0;
    // Start tick of the operation's own timer, or LOCKOUT_TICK_NOT_STARTED.
    virtual uint32_t LOCKOUT_THISCALL GetStartTick(int32_t type, int32_t value) = 0;
    virtual void LOCKOUT_THISCALL Subscribe(int32_t type, int32_t value,
                                            ILockoutObserver* observer) = 0;
    virtual void LOCKOUT_THISCALL Unsubscribe(int32_t type, int32_t value,
                                              ILockoutObserver* observer) = 0;
    virtual void LOCKOUT_THISCALL RestoreDB(const uint8_t* buffer, uint32_t length) = 0;
    virtual int32_t LOCKOUT_THISCALL SaveDB(uint8_t* buffer, uint32_t* length) = 0;
    virtual void LOCKOUT_THISCALL NotifyObservers(int32_t type, int32_t value) = 0;
    virtual int32_t LOCKOUT_THISCALL SetStartTick(int32_t type, int32_t value, uint32_t tick) = 0;

protected:
    ~ILockoutPart() {}
};

#endif

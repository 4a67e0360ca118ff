// Host entities as the cooldown parts see them: the owner of a part, its
// kind, its state messages and the sender towards its client.
//
// The host implements all of these except IStateMsgSink, which the parts
// implement. The library calls them on the host's logic thread, from inside
// the part's own operations (and from a part's Release); an object a call
// answers (a kind, a sender, a body) is used during that call only.
#ifndef LOCKOUT_IENTITY_H
#define LOCKOUT_IENTITY_H

#include <lockout/LockoutAbi.h>

// One state message as the host delivers it to a sink; valid during the
// OnStateMsg call only.
class IStateMsg
{
public:
    // The message's ID (MSG_LOCKOUT_LIST for the cooldown parts).
    virtual uint16_t LOCKOUT_THISCALL GetMsgID() = 0;
    // Body of the message (the bytes after its 14-byte header), or null; its
    // size in bytes is stored through `length`.
    virtual const uint8_t* LOCKOUT_THISCALL GetBody(uint32_t* length) = 0;

protected:
    ~IStateMsg() {}
};

// Implemented by the parts, which subscribe it to MSG_LOCKOUT_LIST on their
// owner in Create and withdraw it in Release. A client part applies the
// server's list (each entry replaces the timer of its ID and starts at once
// with the remaining time as sent, which the server's reduction already
// shortened; the others stay) and ignores a message with another ID; a
// server part ignores every message. A null message, a null body or a body shorter
// than one entry changes nothing; bytes beyond the last whole entry are
// ignored.
class IStateMsgSink
{
public:
    virtual void LOCKOUT_THISCALL OnStateMsg(IStateMsg* msg) = 0;

protected:
    ~IStateMsgSink() {}
};

class IEntityKind
{
public:
    // Kind code; 1 is a player.
    virtual int32_t LOCKOUT_THISCALL GetKind() = 0;

protected:
    ~IEntityKind() {}
};

class IMsgSender
{
public:
    // Sends one whole message (header and body, LockoutWire.h) to the
    // entity's client. `buffer` is valid during the call only: copy what is
    // kept. The result is not used.
    virtual int32_t LOCKOUT_THISCALL Send(const void* buffer, uint32_t length) = 0;

protected:
    ~IMsgSender() {}
};

// An entity of the game server: the owner of a server part. Of its
// operations the part calls GetUID, GetKindInfo, SubscribeMsg,
// UnsubscribeMsg, GetIntProp (PROP_LOCKOUT_REDUCE, of a player only) and
// GetSender; the others are the host framework's.
class IEntity
{
public:
    // Unique ID; the part sends its list only when SyncToClient is given it.
    virtual uint64_t LOCKOUT_THISCALL GetUID() = 0;
    virtual const char* LOCKOUT_THISCALL GetName() = 0;
    // Never null.
    virtual IEntityKind* LOCKOUT_THISCALL GetKindInfo() = 0;
    // Non-zero on success; every state message `msgId` of this entity then
    // goes to `sink`. `tag` names the subscriber in the host's diagnostics
    // (a literal, valid for good).
    virtual int32_t LOCKOUT_THISCALL SubscribeMsg(uint16_t msgId, IStateMsgSink* sink,
                                                  const char* tag) = 0;
    // Ends delivery to `sink`. The part calls it from Release even when the
    // subscription was refused; the result is not used.
    virtual int32_t LOCKOUT_THISCALL UnsubscribeMsg(uint16_t msgId, IStateMsgSink* sink) = 0;
    // The integer property `index`. Never kept: read again for every call
    // that stores durations (the timers one lockout of a perform makes share
    // one read, unless an observer ran between them).
    virtual int32_t LOCKOUT_THISCALL GetIntProp(int32_t index) = 0;
    virtual int32_t LOCKOUT_THISCALL SetIntProp(int32_t index, int32_t value) = 0;
    // Sender towards the entity's client, or null when none is connected.
    virtual IMsgSender* LOCKOUT_THISCALL GetSender() = 0;

protected:
    ~IEntity() {}
};

// An entity of the game client: the owner of a client part. Its operations
// mean what IEntity's of the same names do; the part calls all of them but
// SetIntProp.
class IClientEntity
{
public:
    virtual IEntityKind* LOCKOUT_THISCALL GetKindInfo() = 0;
    virtual int32_t LOCKOUT_THISCALL SubscribeMsg(uint16_t msgId, IStateMsgSink* sink,
                                                  const char* tag) = 0;
    virtual int32_t LOCKOUT_THISCALL UnsubscribeMsg(uint16_t msgId, IStateMsgSink* sink) = 0;
    virtual int32_t LOCKOUT_THISCALL GetIntProp(int32_t index) = 0;
    virtual int32_t LOCKOUT_THISCALL SetIntProp(int32_t index, int32_t value) = 0;

protected:
    ~IClientEntity() {}
};

#endif

// Host entities as the cooldown parts see them: the owner of a part, its
// kind, its state messages and the sender towards its client.
#ifndef LOCKOUT_IENTITY_H
#define LOCKOUT_IENTITY_H

#include "LockoutAbi.h"

class IStateMsg
{
public:
    virtual uint16_t LOCKOUT_THISCALL GetMsgID() = 0;
    // Body of the message (the bytes after its 14-byte header), or null; its
    // size in bytes is stored through `length`.
    virtual const uint8_t* LOCKOUT_THISCALL GetBody(uint32_t* length) = 0;

protected:
    ~IStateMsg() {}
};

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
    // Sends one whole message (header and body) to the entity's client.
    virtual int32_t LOCKOUT_THISCALL Send(const void* buffer, uint32_t length) = 0;

protected:
    ~IMsgSender() {}
};

// An entity of the game server.
class IEntity
{
public:
    virtual uint64_t LOCKOUT_THISCALL GetUID() = 0;
    virtual const char* LOCKOUT_THISCALL GetName() = 0;
    // Never null.
    virtual IEntityKind* LOCKOUT_THISCALL GetKindInfo() = 0;
    // Non-zero on success; every state message `msgId` of this entity then
    // goes to `sink`. `tag` names the subscriber in the host's diagnostics.
    virtual int32_t LOCKOUT_THISCALL SubscribeMsg(uint16_t msgId, IStateMsgSink* sink,
                                                  const char* tag) = 0;
    virtual int32_t LOCKOUT_THISCALL UnsubscribeMsg(uint16_t msgId, IStateMsgSink* sink) = 0;
    virtual int32_t LOCKOUT_THISCALL GetIntProp(int32_t index) = 0;
    virtual int32_t LOCKOUT_THISCALL SetIntProp(int32_t index, int32_t value) = 0;
    // Sender towards the entity's client, or null when none is connected.
    virtual IMsgSender* LOCKOUT_THISCALL GetSender() = 0;

protected:
    ~IEntity() {}
};

// An entity of the game client.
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

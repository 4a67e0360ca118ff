// Host entities as the cooldown parts see them: the owner of a part, its
// kind, its state messages and the sender towards its client.
#ifndef LOCKOUT_IENTITY_H
#define LOCKOUT_IENTITY_H

#include "LockoutAbi.h"

class IStateMsg
{
public:
    LOCKOUT_METHOD(uint16_t, GetMsgID)() = 0;
    // Body of the message (the bytes after its 14-byte header), or null; its
    // size in bytes is stored through `length`.
    LOCKOUT_METHOD(const uint8_t*, GetBody)(uint32_t* length) = 0;

    LOCKOUT_INTERFACE_DESTRUCTOR(IStateMsg)
};

class IStateMsgSink
{
public:
    LOCKOUT_METHOD(void, OnStateMsg)(IStateMsg* msg) = 0;

    LOCKOUT_INTERFACE_DESTRUCTOR(IStateMsgSink)
};

class IEntityKind
{
public:
    // Kind code; 1 is a player.
    LOCKOUT_METHOD(int32_t, GetKind)() = 0;

    LOCKOUT_INTERFACE_DESTRUCTOR(IEntityKind)
};

class IMsgSender
{
public:
    // Sends one whole message (header and body) to the entity's client.
    LOCKOUT_METHOD(int32_t, Send)(const void* buffer, uint32_t length) = 0;

    LOCKOUT_INTERFACE_DESTRUCTOR(IMsgSender)
};

// An entity of the game server.
class IEntity
{
public:
    LOCKOUT_METHOD(uint64_t, GetUID)() = 0;
    LOCKOUT_METHOD(const char*, GetName)() = 0;
    // Never null.
    LOCKOUT_METHOD(IEntityKind*, GetKindInfo)() = 0;
    // Non-zero on success; every state message `msgId` of this entity then
    // goes to `sink`. `tag` names the subscriber in the host's diagnostics.
    LOCKOUT_METHOD(int32_t, SubscribeMsg)(uint16_t msgId, IStateMsgSink* sink, const char* tag) = 0;
    LOCKOUT_METHOD(int32_t, UnsubscribeMsg)(uint16_t msgId, IStateMsgSink* sink) = 0;
    LOCKOUT_METHOD(int32_t, GetIntProp)(int32_t index) = 0;
    LOCKOUT_METHOD(int32_t, SetIntProp)(int32_t index, int32_t value) = 0;
    // Sender towards the entity's client, or null when none is connected.
    LOCKOUT_METHOD(IMsgSender*, GetSender)() = 0;

    LOCKOUT_INTERFACE_DESTRUCTOR(IEntity)
};

// An entity of the game client.
class IClientEntity
{
public:
    LOCKOUT_METHOD(IEntityKind*, GetKindInfo)() = 0;
    LOCKOUT_METHOD(int32_t, SubscribeMsg)(uint16_t msgId, IStateMsgSink* sink, const char* tag) = 0;
    LOCKOUT_METHOD(int32_t, UnsubscribeMsg)(uint16_t msgId, IStateMsgSink* sink) = 0;
    LOCKOUT_METHOD(int32_t, GetIntProp)(int32_t index) = 0;
    LOCKOUT_METHOD(int32_t, SetIntProp)(int32_t index, int32_t value) = 0;

    LOCKOUT_INTERFACE_DESTRUCTOR(IClientEntity)
};

#endif

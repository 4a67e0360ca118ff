// The host's entities as a cooldown part sees them. A real host implements
// these interfaces on its own entity classes; here each is the least that
// works: a player of a game server with a connection to its client, and the
// same player in the game client.
#ifndef LOCKOUT_EXAMPLE_ENTITIES_H
#define LOCKOUT_EXAMPLE_ENTITIES_H

#include <lockout/IEntity.h>
#include <lockout/LockoutWire.h>

#include <stdint.h>

#include <map>
#include <utility>
#include <vector>

class CPlayerKind final : public IEntityKind
{
public:
    int32_t LOCKOUT_THISCALL GetKind() override { return ENTITY_KIND_PLAYER; }
};

// Stands for the network connection to the player's client: keeps the last
// message the part sent, which the example then delivers to a client part.
class CClientConnection final : public IMsgSender
{
public:
    int32_t LOCKOUT_THISCALL Send(const void* buffer, uint32_t length) override
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
        m_LastMessage.assign(bytes, bytes + length);
        return 1;
    }

    const std::vector<uint8_t>& LastMessage() const { return m_LastMessage; }

private:
    std::vector<uint8_t> m_LastMessage;
};

// The state messages of one entity and the sinks subscribed to them. The
// parts subscribe to MSG_LOCKOUT_LIST when they are created and withdraw
// when they are released.
class CStateMsgSubscribers
{
public:
    int32_t Subscribe(uint16_t msgId, IStateMsgSink* sink)
    {
        m_Sinks.emplace_back(msgId, sink);
        return 1;
    }

    int32_t Unsubscribe(uint16_t msgId, IStateMsgSink* sink)
    {
        for (auto it = m_Sinks.begin(); it != m_Sinks.end(); ++it)
        {
            if (it->first == msgId && it->second == sink)
            {
                m_Sinks.erase(it);
                return 1;
            }
        }
        return 0;
    }

    // Hands the body of a message to every sink of `msgId`; the number told.
    int32_t Deliver(uint16_t msgId, const uint8_t* body, uint32_t length)
    {
        CBody msg(msgId, body, length);
        std::vector<std::pair<uint16_t, IStateMsgSink*>> sinks = m_Sinks;
        int32_t told = 0;
        for (const auto& entry : sinks)
        {
            if (entry.first == msgId)
            {
                entry.second->OnStateMsg(&msg);
                ++told;
            }
        }
        return told;
    }

private:
    class CBody final : public IStateMsg
    {
    public:
        CBody(uint16_t msgId, const uint8_t* body, uint32_t length)
            : m_MsgID(msgId), m_Body(body), m_Length(length)
        {
        }
        uint16_t LOCKOUT_THISCALL GetMsgID() override { return m_MsgID; }
        const uint8_t* LOCKOUT_THISCALL GetBody(uint32_t* length) override
        {
            *length = m_Length;
            return m_Body;
        }

    private:
        uint16_t m_MsgID;
        const uint8_t* m_Body;
        uint32_t m_Length;
    };

    std::vector<std::pair<uint16_t, IStateMsgSink*>> m_Sinks;
};

// Integer properties; PROP_LOCKOUT_REDUCE (41) shortens every lockout by a
// percentage. A property never set reads 0.
class CIntProperties
{
public:
    int32_t Get(int32_t index) const
    {
        auto it = m_Values.find(index);
        return it != m_Values.end() ? it->second : 0;
    }
    int32_t Set(int32_t index, int32_t value)
    {
        const int32_t previous = Get(index);
        m_Values[index] = value;
        return previous;
    }

private:
    std::map<int32_t, int32_t> m_Values;
};

class CExampleServerPlayer final : public IEntity
{
public:
    explicit CExampleServerPlayer(uint64_t uid) : m_UID(uid) {}

    uint64_t LOCKOUT_THISCALL GetUID() override { return m_UID; }
    const char* LOCKOUT_THISCALL GetName() override { return "example player"; }
    IEntityKind* LOCKOUT_THISCALL GetKindInfo() override { return &m_Kind; }
    int32_t LOCKOUT_THISCALL SubscribeMsg(uint16_t msgId, IStateMsgSink* sink,
                                          const char* /*tag*/) override
    {
        return m_Subscribers.Subscribe(msgId, sink);
    }
    int32_t LOCKOUT_THISCALL UnsubscribeMsg(uint16_t msgId, IStateMsgSink* sink) override
    {
        return m_Subscribers.Unsubscribe(msgId, sink);
    }
    int32_t LOCKOUT_THISCALL GetIntProp(int32_t index) override { return m_Properties.Get(index); }
    int32_t LOCKOUT_THISCALL SetIntProp(int32_t index, int32_t value) override
    {
        return m_Properties.Set(index, value);
    }
    IMsgSender* LOCKOUT_THISCALL GetSender() override { return &m_Connection; }

    CClientConnection& Connection() { return m_Connection; }

private:
    uint64_t m_UID;
    CPlayerKind m_Kind;
    CStateMsgSubscribers m_Subscribers;
    CIntProperties m_Properties;
    CClientConnection m_Connection;
};

class CExampleClientPlayer final : public IClientEntity
{
public:
    IEntityKind* LOCKOUT_THISCALL GetKindInfo() override { return &m_Kind; }
    int32_t LOCKOUT_THISCALL SubscribeMsg(uint16_t msgId, IStateMsgSink* sink,
                                          const char* /*tag*/) override
    {
        return m_Subscribers.Subscribe(msgId, sink);
    }
    int32_t LOCKOUT_THISCALL UnsubscribeMsg(uint16_t msgId, IStateMsgSink* sink) override
    {
        return m_Subscribers.Unsubscribe(msgId, sink);
    }
    int32_t LOCKOUT_THISCALL GetIntProp(int32_t index) override { return m_Properties.Get(index); }
    int32_t LOCKOUT_THISCALL SetIntProp(int32_t index, int32_t value) override
    {
        return m_Properties.Set(index, value);
    }

    // A whole message from the server arrives: the client host strips the
    // 14-byte header and hands the body to the subscribers of its ID.
    int32_t Receive(const std::vector<uint8_t>& message)
    {
        if (message.size() < MSG_HEAD_SIZE)
            return 0;
        const uint16_t msgId = static_cast<uint16_t>(message[MSG_HEAD_MSG_ID_OFFSET] |
                                                     (message[MSG_HEAD_MSG_ID_OFFSET + 1] << 8));
        return m_Subscribers.Deliver(msgId, message.data() + MSG_HEAD_SIZE,
                                     static_cast<uint32_t>(message.size() - MSG_HEAD_SIZE));
    }

private:
    CPlayerKind m_Kind;
    CStateMsgSubscribers m_Subscribers;
    CIntProperties m_Properties;
};

#endif

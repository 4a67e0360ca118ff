// The reference host's entity of a game client: the owner of a client
// cooldown part. It keeps integer properties and a kind, takes state-message
// subscriptions, and delivers the messages that arrive from the server.
#ifndef LOCKOUT_HOST_CLIENTENTITY_H
#define LOCKOUT_HOST_CLIENTENTITY_H

#include "EntityProperties.h"
#include "StateMsgSubscriptions.h"
#include <lockout/IEntity.h>

#include <stdint.h>

#include <vector>

class CClientEntity final : public IClientEntity
{
public:
    struct SUnsubscribeCall
    {
        uint16_t MsgID;
        IStateMsgSink* Sink;
    };

    explicit CClientEntity(int32_t kind = 1);

    CClientEntity(const CClientEntity&) = delete;
    CClientEntity& operator=(const CClientEntity&) = delete;

    // IClientEntity. Nothing here lets an exception out: what cannot be
    // stored is answered 0.
    IEntityKind* LOCKOUT_THISCALL GetKindInfo() override { return &m_Kind; }
    // 1 and the sink is subscribed (a second subscription of the same sink
    // to the same message is one more delivery); 0 while refusing.
    int32_t LOCKOUT_THISCALL SubscribeMsg(uint16_t msgId, IStateMsgSink* sink,
                                          const char* tag) override;
    // Ends every subscription of `sink` to `msgId`: 1 when there was one.
    // Every call is logged, also one that ends nothing.
    int32_t LOCKOUT_THISCALL UnsubscribeMsg(uint16_t msgId, IStateMsgSink* sink) override;
    // A property never set reads 0. Every read is counted.
    int32_t LOCKOUT_THISCALL GetIntProp(int32_t index) override;
    // Stores the value; answers the previous one (0 when none was set).
    int32_t LOCKOUT_THISCALL SetIntProp(int32_t index, int32_t value) override;

    void SetKind(int32_t kind) { m_Kind.SetKind(kind); }
    // While set, SubscribeMsg answers 0 and subscribes nothing.
    void SetRefuseSubscriptions(bool refuse) { m_Subscriptions.SetRefuse(refuse); }

    const std::vector<SStateMsgSubscription>& Subscriptions() const
    {
        return m_Subscriptions.All();
    }
    const std::vector<SUnsubscribeCall>& UnsubscribeCalls() const { return m_UnsubscribeCalls; }
    int32_t PropertyReads() const { return static_cast<int32_t>(m_Properties.Reads()); }

    // Hands `length` bytes of body to every sink subscribed to `msgId`, in
    // subscription order, through an IStateMsg. A sink that a sink before it
    // unsubscribed meanwhile is not reached. Returns the number of sinks
    // reached.
    int32_t DeliverStateMsg(uint16_t msgId, const uint8_t* body, uint32_t length);

    // A whole message as it arrives from the server (SEntityMsgHead, then the
    // body): the 14-byte header is stripped, as a client host does, and its
    // MsgID selects the subscribers. A message shorter than the header
    // reaches nobody. Returns the number of sinks reached.
    int32_t DeliverWireMessage(const uint8_t* message, uint32_t length);

private:
    CEntityKind m_Kind;
    CIntProperties m_Properties;
    CStateMsgSubscriptions m_Subscriptions;
    std::vector<SUnsubscribeCall> m_UnsubscribeCalls;
};

#endif

// State-message subscriptions as an entity of the reference host keeps them:
// sinks subscribed by message id, each with the tag it gave, and the
// delivery of a message to them. Both the server's and the client's entity
// hold one.
#ifndef LOCKOUT_HOST_STATEMSGSUBSCRIPTIONS_H
#define LOCKOUT_HOST_STATEMSGSUBSCRIPTIONS_H

#include <lockout/IEntity.h>

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// A state message handed to subscribers: an id and a body that the caller
// keeps alive for the span of the delivery.
class CStateMsg final : public IStateMsg
{
public:
    CStateMsg(uint16_t msgId, const uint8_t* body, uint32_t length)
        : m_MsgID(msgId), m_Body(body), m_Length(length)
    {
    }

    uint16_t LOCKOUT_THISCALL GetMsgID() override { return m_MsgID; }
    // The body, or null when there is none; its size through `length` when
    // that is not null.
    const uint8_t* LOCKOUT_THISCALL GetBody(uint32_t* length) override;

private:
    uint16_t m_MsgID;
    const uint8_t* m_Body;
    uint32_t m_Length;
};

struct SStateMsgSubscription
{
    uint16_t MsgID;
    IStateMsgSink* Sink;
    std::string Tag;
};

class CStateMsgSubscriptions
{
public:
    // 1 and the sink is subscribed (a second subscription of the same sink to
    // the same message is one more delivery); 0 for a null sink, while
    // refusing, or when the subscription cannot be stored. Lets no exception
    // out: the library calls it.
    int32_t Subscribe(uint16_t msgId, IStateMsgSink* sink, const char* tag);
    // Ends every subscription of `sink` to `msgId`: 1 when there was one.
    int32_t Unsubscribe(uint16_t msgId, IStateMsgSink* sink);

    // While set, Subscribe answers 0 and subscribes nothing.
    void SetRefuse(bool refuse) { m_Refuse = refuse; }

    // Hands `length` bytes of body to every sink subscribed to `msgId`, in
    // subscription order, as the subscriptions stood when delivery began; a
    // sink that a sink before it unsubscribed meanwhile is not reached.
    // Returns the number of sinks reached.
    size_t Deliver(uint16_t msgId, const uint8_t* body, uint32_t length);

    const std::vector<SStateMsgSubscription>& All() const { return m_Subscriptions; }
    size_t Count(uint16_t msgId) const;
    // The first subscription of `sink` to `msgId`, or null.
    const SStateMsgSubscription* Find(uint16_t msgId, const IStateMsgSink* sink) const;

private:
    std::vector<SStateMsgSubscription> m_Subscriptions;
    bool m_Refuse = false;
};

#endif

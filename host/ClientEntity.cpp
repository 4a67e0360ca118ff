/*
 * Passes subscriptions, properties and deliveries on to the member containers, adding a log of
 * unsubscribe calls and the split of a wire message into its MsgID and body.
 */
#include "ClientEntity.h"

#include <lockout/LockoutWire.h>

CClientEntity::CClientEntity(int32_t kind) : m_Kind(kind)
{
}

int32_t CClientEntity::SubscribeMsg(uint16_t msgId, IStateMsgSink* sink, const char* tag)
{
    return m_Subscriptions.Subscribe(msgId, sink, tag);
}

int32_t CClientEntity::UnsubscribeMsg(uint16_t msgId, IStateMsgSink* sink)
{
    try
    {
        m_UnsubscribeCalls.push_back({msgId, sink});
    }
    catch (...)
    {
        // The log is the host's own; ending the subscription matters more.
    }
    return m_Subscriptions.Unsubscribe(msgId, sink);
}

int32_t CClientEntity::GetIntProp(int32_t index)
{
    return m_Properties.Get(index);
}

int32_t CClientEntity::SetIntProp(int32_t index, int32_t value)
{
    int32_t previous = 0;
    // 0 has three meanings: the property was never set, it held 0, or the value could not be
    // stored.
    return m_Properties.Set(index, value, &previous) ? previous : 0;
}

int32_t CClientEntity::DeliverStateMsg(uint16_t msgId, const uint8_t* body, uint32_t length)
{
    return static_cast<int32_t>(m_Subscriptions.Deliver(msgId, body, length));
}

int32_t CClientEntity::DeliverWireMessage(const uint8_t* message, uint32_t length)
{
    // Also keeps the length subtraction below from wrapping; a message of exactly the header size
    // is delivered with an empty body.
    if (message == nullptr || length < MSG_HEAD_SIZE)
        return 0;
    // Low byte first: bytes 0x34, 0x12 give 0x1234.
    const uint16_t msgId = static_cast<uint16_t>(message[MSG_HEAD_MSG_ID_OFFSET] |
                                                 (message[MSG_HEAD_MSG_ID_OFFSET + 1] << 8));
    return DeliverStateMsg(msgId, message + MSG_HEAD_SIZE, length - MSG_HEAD_SIZE);
}

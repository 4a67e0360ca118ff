#include "ClientEntity.h"

#include "LockoutWire.h"

#include <algorithm>

CClientEntity::CClientEntity(int32_t kind)
    : m_Kind(kind), m_PropertyReads(0), m_RefuseSubscriptions(false)
{
}

int32_t CClientEntity::SubscribeMsg(uint16_t msgId, IStateMsgSink* sink, const char* tag)
{
    if (m_RefuseSubscriptions || sink == nullptr)
        return 0;
    try
    {
        m_Subscriptions.push_back({msgId, sink, tag != nullptr ? tag : ""});
        return 1;
    }
    catch (...)
    {
        // Called by the library: nothing may unwind into it.
        return 0;
    }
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
    const size_t before = m_Subscriptions.size();
    m_Subscriptions.erase(std::remove_if(m_Subscriptions.begin(), m_Subscriptions.end(),
                                         [&](const SSubscription& subscription) {
                                             return subscription.MsgID == msgId &&
                                                    subscription.Sink == sink;
                                         }),
                          m_Subscriptions.end());
    return m_Subscriptions.size() != before ? 1 : 0;
}

int32_t CClientEntity::GetIntProp(int32_t index)
{
    ++m_PropertyReads;
    auto it = m_Properties.find(index);
    return it != m_Properties.end() ? it->second : 0;
}

int32_t CClientEntity::SetIntProp(int32_t index, int32_t value)
{
    try
    {
        int32_t& slot = m_Properties[index];
        int32_t previous = slot;
        slot = value;
        return previous;
    }
    catch (...)
    {
        return 0;
    }
}

bool CClientEntity::IsSubscribed(uint16_t msgId, IStateMsgSink* sink) const
{
    return std::any_of(m_Subscriptions.begin(), m_Subscriptions.end(),
                       [&](const SSubscription& subscription)
                       { return subscription.MsgID == msgId && subscription.Sink == sink; });
}

int32_t CClientEntity::DeliverStateMsg(uint16_t msgId, const uint8_t* body, uint32_t length)
{
    // A sink may subscribe or unsubscribe from inside OnStateMsg (a part may
    // even be released there), so the walk goes over a copy and asks again
    // before each call.
    std::vector<IStateMsgSink*> sinks;
    for (const SSubscription& subscription : m_Subscriptions)
    {
        if (subscription.MsgID == msgId)
            sinks.push_back(subscription.Sink);
    }
    int32_t reached = 0;
    for (IStateMsgSink* sink : sinks)
    {
        if (!IsSubscribed(msgId, sink))
            continue;
        CStateMsg msg(msgId, body, length);
        sink->OnStateMsg(&msg);
        ++reached;
    }
    return reached;
}

int32_t CClientEntity::DeliverWireMessage(const uint8_t* message, uint32_t length)
{
    if (message == nullptr || length < MSG_HEAD_SIZE)
        return 0;
    const uint16_t msgId = static_cast<uint16_t>(message[MSG_HEAD_MSG_ID_OFFSET] |
                                                 (message[MSG_HEAD_MSG_ID_OFFSET + 1] << 8));
    return DeliverStateMsg(msgId, message + MSG_HEAD_SIZE, length - MSG_HEAD_SIZE);
}

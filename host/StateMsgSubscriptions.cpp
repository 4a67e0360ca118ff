/*
 * Keeps a list of message ids with their sinks and hands a message to the sinks listed under its
 * id. Subscribing appends, so list order is delivery order and duplicates stay, while
 * unsubscribing removes all matching entries at once. Sinks are held as plain pointers and not
 * deleted here, so a sink must be unsubscribed before it is destroyed.
 */
#include "StateMsgSubscriptions.h"

#include <algorithm>

const uint8_t* CStateMsg::GetBody(uint32_t* length)
{
    // With a null body the length is reported as 0, whatever the constructor was given.
    if (length != nullptr)
        *length = m_Body != nullptr ? m_Length : 0;
    return m_Body;
}

int32_t CStateMsgSubscriptions::Subscribe(uint16_t msgId, IStateMsgSink* sink, const char* tag)
{
    if (m_Refuse || sink == nullptr)
        return 0;
    try
    {
        // The tag is copied, so the caller's string need not outlive the call.
        m_Subscriptions.push_back(SStateMsgSubscription{msgId, sink, tag != nullptr ? tag : ""});
        return 1;
    }
    catch (...)
    {
        // Called by the library: nothing may unwind into it.
        return 0;
    }
}

int32_t CStateMsgSubscriptions::Unsubscribe(uint16_t msgId, IStateMsgSink* sink)
{
    const size_t before = m_Subscriptions.size();
    m_Subscriptions.erase(std::remove_if(m_Subscriptions.begin(), m_Subscriptions.end(),
                                         [&](const SStateMsgSubscription& s)
                                         { return s.MsgID == msgId && s.Sink == sink; }),
                          m_Subscriptions.end());
    return m_Subscriptions.size() != before ? 1 : 0;
}

size_t CStateMsgSubscriptions::Deliver(uint16_t msgId, const uint8_t* body, uint32_t length)
{
    // A sink may subscribe or unsubscribe from inside OnStateMsg (a part may
    // even be released there), so the walk goes over a copy and asks again
    // before each call.
    std::vector<IStateMsgSink*> sinks;
    for (const SStateMsgSubscription& s : m_Subscriptions)
    {
        if (s.MsgID == msgId)
            sinks.push_back(s.Sink);
    }
    size_t reached = 0;
    for (IStateMsgSink* sink : sinks)
    {
        // Find only compares the pointer, so a sink that was unsubscribed and destroyed meanwhile
        // is not touched. A sink subscribed twice that unsubscribes in its first call is skipped
        // the second time.
        if (Find(msgId, sink) == nullptr)
            continue;
        // Each sink gets its own message object, which is gone once the call returns.
        CStateMsg msg(msgId, body, length);
        sink->OnStateMsg(&msg);
        ++reached;
    }
    return reached;
}

size_t CStateMsgSubscriptions::Count(uint16_t msgId) const
{
    return static_cast<size_t>(std::count_if(m_Subscriptions.begin(), m_Subscriptions.end(),
                                             [&](const SStateMsgSubscription& s)
                                             { return s.MsgID == msgId; }));
}

const SStateMsgSubscription* CStateMsgSubscriptions::Find(uint16_t msgId,
                                                          const IStateMsgSink* sink) const
{
    for (const SStateMsgSubscription& s : m_Subscriptions)
    {
        if (s.MsgID == msgId && s.Sink == sink)
            return &s;
    }
    return nullptr;
}

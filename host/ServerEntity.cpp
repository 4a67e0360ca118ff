#include "ServerEntity.h"

#include <algorithm>
#include <utility>

int32_t CCapturingSender::Send(const void* buffer, uint32_t length)
{
    try
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
        if (bytes == nullptr)
            length = 0;
        m_Sent.emplace_back(bytes, bytes + length);
        return 1;
    }
    catch (...)
    {
        return 0;
    }
}

const uint8_t* CStateMsg::GetBody(uint32_t* length)
{
    if (length != nullptr)
        *length = m_Body != nullptr ? m_Length : 0;
    return m_Body;
}

CServerEntity::CServerEntity(uint64_t uid, std::string name, int32_t kind)
    : m_UID(uid), m_Name(std::move(name)), m_Kind(kind), m_OtherSender(nullptr),
      m_RefuseSubscriptions(false), m_ClientConnected(true), m_SubscribeCalls(0),
      m_UnsubscribeCalls(0), m_IntPropReads(0), m_SenderReads(0)
{
}

int32_t CServerEntity::SubscribeMsg(uint16_t msgId, IStateMsgSink* sink, const char* tag)
{
    ++m_SubscribeCalls;
    if (m_RefuseSubscriptions || sink == nullptr)
        return 0;
    try
    {
        m_Subscriptions.push_back(SSubscription{msgId, sink, tag != nullptr ? tag : ""});
        return 1;
    }
    catch (...)
    {
        return 0;
    }
}

int32_t CServerEntity::UnsubscribeMsg(uint16_t msgId, IStateMsgSink* sink)
{
    ++m_UnsubscribeCalls;
    const size_t before = m_Subscriptions.size();
    m_Subscriptions.erase(std::remove_if(m_Subscriptions.begin(), m_Subscriptions.end(),
                                         [&](const SSubscription& s)
                                         { return s.MsgID == msgId && s.Sink == sink; }),
                          m_Subscriptions.end());
    return m_Subscriptions.size() != before ? 1 : 0;
}

int32_t CServerEntity::GetIntProp(int32_t index)
{
    ++m_IntPropReads;
    auto it = m_Props.find(index);
    return it != m_Props.end() ? it->second : 0;
}

int32_t CServerEntity::SetIntProp(int32_t index, int32_t value)
{
    try
    {
        m_Props[index] = value;
        return 1;
    }
    catch (...)
    {
        return 0;
    }
}

IMsgSender* CServerEntity::GetSender()
{
    ++m_SenderReads;
    if (!m_ClientConnected)
        return nullptr;
    return m_OtherSender != nullptr ? m_OtherSender : &m_Sender;
}

size_t CServerEntity::DeliverStateMsg(uint16_t msgId, const uint8_t* body, uint32_t length)
{
    // A sink may subscribe or unsubscribe while it handles the message, so
    // the walk goes over a copy.
    std::vector<IStateMsgSink*> sinks;
    for (const SSubscription& s : m_Subscriptions)
    {
        if (s.MsgID == msgId)
            sinks.push_back(s.Sink);
    }
    // A sink that an earlier one unsubscribed (or released) is not reached.
    size_t reached = 0;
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

size_t CServerEntity::SubscriptionCount(uint16_t msgId) const
{
    return static_cast<size_t>(std::count_if(m_Subscriptions.begin(), m_Subscriptions.end(),
                                             [&](const SSubscription& s)
                                             { return s.MsgID == msgId; }));
}

bool CServerEntity::IsSubscribed(uint16_t msgId, const IStateMsgSink* sink) const
{
    return SubscriptionTag(msgId, sink) != nullptr;
}

const char* CServerEntity::SubscriptionTag(uint16_t msgId, const IStateMsgSink* sink) const
{
    for (const SSubscription& s : m_Subscriptions)
    {
        if (s.MsgID == msgId && s.Sink == sink)
            return s.Tag.c_str();
    }
    return nullptr;
}

int32_t CServerEntity::SaveRecord(IEntityPart* part, uint32_t capacity, uint8_t fill)
{
    std::vector<uint8_t> buffer(capacity, fill);
    uint32_t length = capacity;
    const int32_t result = part->GetDBContext(buffer.empty() ? nullptr : buffer.data(), &length);
    if (result == 0)
    {
        m_Record.clear();
        return 0;
    }
    buffer.resize(std::min(length, capacity));
    m_Record = std::move(buffer);
    return result;
}

/*
 * Plays the server side of an entity: it forwards subscriptions and properties to their
 * containers, counts calls, captures outgoing messages and holds one record slot. A part's record
 * passes from SaveRecord into the slot and from there to a store, and LoadRecord brings it back.
 */
#include "ServerEntity.h"

#include <algorithm>
#include <utility>

int32_t CCapturingSender::Send(const void* buffer, uint32_t length)
{
    // Copying can run out of memory, and the caller is to get 0 instead of an exception.
    try
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
        // A null buffer is recorded as an empty message, whatever length was given.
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

CServerEntity::CServerEntity(uint64_t uid, std::string name, int32_t kind)
    : m_UID(uid), m_Name(std::move(name)), m_Kind(kind), m_OtherSender(nullptr),
      m_ClientConnected(true), m_SubscribeCalls(0), m_UnsubscribeCalls(0), m_SenderReads(0)
{
}

int32_t CServerEntity::SubscribeMsg(uint16_t msgId, IStateMsgSink* sink, const char* tag)
{
    ++m_SubscribeCalls;
    return m_Subscriptions.Subscribe(msgId, sink, tag);
}

int32_t CServerEntity::UnsubscribeMsg(uint16_t msgId, IStateMsgSink* sink)
{
    ++m_UnsubscribeCalls;
    return m_Subscriptions.Unsubscribe(msgId, sink);
}

int32_t CServerEntity::GetIntProp(int32_t index)
{
    return m_Props.Get(index);
}

int32_t CServerEntity::SetIntProp(int32_t index, int32_t value)
{
    int32_t previous = 0;
    return m_Props.Set(index, value, &previous) ? 1 : 0;
}

IMsgSender* CServerEntity::GetSender()
{
    // Counted before the connection check, so requests answered with null are included.
    ++m_SenderReads;
    if (!m_ClientConnected)
        return nullptr;
    return m_OtherSender != nullptr ? m_OtherSender : &m_Sender;
}

const char* CServerEntity::SubscriptionTag(uint16_t msgId, const IStateMsgSink* sink) const
{
    const SStateMsgSubscription* subscription = m_Subscriptions.Find(msgId, sink);
    return subscription != nullptr ? subscription->Tag.c_str() : nullptr;
}

int32_t CServerEntity::SaveRecord(IEntityPart* part, uint32_t capacity, uint8_t fill)
{
    std::vector<uint8_t> buffer(capacity, fill);
    // Passes the capacity in and brings the part's length back through the same variable.
    uint32_t length = capacity;
    const int32_t result = part->GetDBContext(buffer.empty() ? nullptr : buffer.data(), &length);
    if (result == 0)
    {
        m_Record.clear();
        return 0;
    }
    // Caps the reported length at what the buffer holds: with a capacity of 1024, an answer of 16
    // keeps 16 bytes and 2000 keeps 1024.
    buffer.resize(std::min(length, capacity));
    m_Record = std::move(buffer);
    return result;
}

bool CServerEntity::StoreRecord(IRecordStore& store, int64_t savedAt, std::string* error) const
{
    SRecordToSave record;
    record.UID = m_UID;
    record.Data = m_Record.data();
    record.Length = static_cast<uint32_t>(m_Record.size());
    return store.Save(record, savedAt, error);
}

ERecordLoad CServerEntity::LoadRecord(IRecordStore& store, std::string* message, int64_t* savedAt)
{
    SLoadedRecord loaded;
    const ERecordLoad answer = store.Load(m_UID, &loaded, message);
    // Any other answer empties the slot, so an earlier record cannot pass for the loaded one.
    if (answer == ERecordLoad::Found)
        m_Record = std::move(loaded.Bytes);
    else
        m_Record.clear();
    if (savedAt != nullptr)
        *savedAt = answer == ERecordLoad::Found ? loaded.SavedAt : 0;
    return answer;
}

// A game server's entity as the reference host supplies it to a cooldown
// part: numeric properties, a kind, state-message subscriptions, a sender
// towards the entity's client that keeps every message it is given, and a
// database slot for the part's saved record.
//
// The host-side controls (refusing subscriptions, disconnecting the client,
// counting property and sender reads) let tests and tools reach every answer
// an entity can give.
#ifndef LOCKOUT_HOST_SERVERENTITY_H
#define LOCKOUT_HOST_SERVERENTITY_H

#include "EntityProperties.h"
#include "RecordStore.h"
#include "StateMsgSubscriptions.h"
#include <lockout/IEntity.h>
#include <lockout/ILockoutPart.h>

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// Keeps a copy of every message sent, in order.
class CCapturingSender final : public IMsgSender
{
public:
    // Answers 1; 0 when the copy cannot be kept.
    int32_t LOCKOUT_THISCALL Send(const void* buffer, uint32_t length) override;

    const std::vector<std::vector<uint8_t>>& Sent() const { return m_Sent; }
    void Clear() { m_Sent.clear(); }

private:
    std::vector<std::vector<uint8_t>> m_Sent;
};

class CServerEntity final : public IEntity
{
public:
    CServerEntity(uint64_t uid, std::string name, int32_t kind = 1);

    CServerEntity(const CServerEntity&) = delete;
    CServerEntity& operator=(const CServerEntity&) = delete;

    // IEntity. Nothing here lets an exception out: a subscription or a
    // property that cannot be stored is answered 0.
    uint64_t LOCKOUT_THISCALL GetUID() override { return m_UID; }
    const char* LOCKOUT_THISCALL GetName() override { return m_Name.c_str(); }
    IEntityKind* LOCKOUT_THISCALL GetKindInfo() override { return &m_Kind; }
    // Non-zero unless subscriptions are refused. The same sink may hold
    // several subscriptions; each gets every message.
    int32_t LOCKOUT_THISCALL SubscribeMsg(uint16_t msgId, IStateMsgSink* sink,
                                          const char* tag) override;
    // Ends every subscription of `sink` to `msgId`; 1 when there was one.
    int32_t LOCKOUT_THISCALL UnsubscribeMsg(uint16_t msgId, IStateMsgSink* sink) override;
    // 0 for a property never set.
    int32_t LOCKOUT_THISCALL GetIntProp(int32_t index) override;
    int32_t LOCKOUT_THISCALL SetIntProp(int32_t index, int32_t value) override;
    // The sender in use (the capturing one unless another was given), or
    // null while the client is disconnected.
    IMsgSender* LOCKOUT_THISCALL GetSender() override;

    // --- Host side -----------------------------------------------------------

    void SetKind(int32_t kind) { m_Kind.SetKind(kind); }
    void SetRefuseSubscriptions(bool refuse) { m_Subscriptions.SetRefuse(refuse); }
    void SetClientConnected(bool connected) { m_ClientConnected = connected; }
    CCapturingSender& Sender() { return m_Sender; }
    // Sends through `sender` instead of the capturing sender (null: back to
    // it); the caller keeps it alive while the entity may hand it out.
    void UseSender(IMsgSender* sender) { m_OtherSender = sender; }

    // Hands a message with `body` to every sink subscribed to `msgId`, in
    // subscription order, as the subscriptions stood when delivery began; a
    // sink unsubscribed meanwhile is skipped. Returns the number of sinks
    // reached.
    size_t DeliverStateMsg(uint16_t msgId, const uint8_t* body, uint32_t length)
    {
        return m_Subscriptions.Deliver(msgId, body, length);
    }

    size_t SubscriptionCount(uint16_t msgId) const { return m_Subscriptions.Count(msgId); }
    bool IsSubscribed(uint16_t msgId, const IStateMsgSink* sink) const
    {
        return m_Subscriptions.Find(msgId, sink) != nullptr;
    }
    // Tag of the first subscription of `sink` to `msgId`, or null.
    const char* SubscriptionTag(uint16_t msgId, const IStateMsgSink* sink) const;

    // Calls of the entity's operations so far, for hosts that check what a
    // part asked.
    uint32_t SubscribeCalls() const { return m_SubscribeCalls; }
    uint32_t UnsubscribeCalls() const { return m_UnsubscribeCalls; }
    uint32_t IntPropReads() const { return m_Props.Reads(); }
    uint32_t SenderReads() const { return m_SenderReads; }

    // The database slot: asks `part` for its record through GetDBContext
    // with `capacity` bytes (filled with `fill` first) and keeps the bytes
    // written. Returns the part's answer; the slot is emptied when it is 0.
    int32_t SaveRecord(IEntityPart* part, uint32_t capacity = 1024, uint8_t fill = 0);
    const std::vector<uint8_t>& Record() const { return m_Record; }
    void SetRecord(std::vector<uint8_t> record) { m_Record = std::move(record); }
    // The slot's bytes for IEntityPart::Create: null when it is empty.
    const uint8_t* RecordData() const { return m_Record.empty() ? nullptr : m_Record.data(); }
    uint32_t RecordLength() const { return static_cast<uint32_t>(m_Record.size()); }

    // The slot to and from a record store. StoreRecord saves the slot's
    // bytes under the entity's UID. LoadRecord fills the slot with the
    // entity's stored record and empties it for anything else, so a part
    // created from the slot after a Refused or Failed load (the reason in
    // `message`) starts with no lockouts.
    bool StoreRecord(IRecordStore& store, int64_t savedAt, std::string* error) const;
    ERecordLoad LoadRecord(IRecordStore& store, std::string* message, int64_t* savedAt = nullptr);

private:
    uint64_t m_UID;
    std::string m_Name;
    CEntityKind m_Kind;
    CIntProperties m_Props;
    CStateMsgSubscriptions m_Subscriptions;
    CCapturingSender m_Sender;
    IMsgSender* m_OtherSender;
    std::vector<uint8_t> m_Record;
    bool m_ClientConnected;
    uint32_t m_SubscribeCalls;
    uint32_t m_UnsubscribeCalls;
    uint32_t m_SenderReads;
};

#endif

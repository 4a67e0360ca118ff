// The host side of every interface, as a host built with another compiler
// implements it: each object records what the library asked of it, so the
// scenario can check every call that crossed the boundary from the library.
// Nothing here allocates: the host has no C++ runtime.
#ifndef LOCKOUT_TESTS_MSVCHOST_HOSTOBJECTS_H
#define LOCKOUT_TESTS_MSVCHOST_HOSTOBJECTS_H

#include "Win32Minimal.h"
#include <lockout/IEntity.h>
#include <lockout/ILockoutSys.h>
#include <lockout/LockoutWire.h>

// Copies a zero-terminated text into a fixed buffer, cut to fit.
inline void CopyText(char* destination, HostSize size, const char* text)
{
    HostSize length = text != nullptr ? strlen(text) : 0;
    if (length >= size)
        length = size - 1;
    if (length > 0)
        memcpy(destination, text, length);
    destination[length] = '\0';
}

class CHostTraceSink final : public ITraceSink
{
public:
    int32_t LOCKOUT_THISCALL Output(const char* text, int32_t colour, int32_t channel,
                                    int32_t flags, int32_t toScreen, int32_t toFile) override
    {
        ++Calls;
        CopyText(LastText, sizeof(LastText), text);
        LastColour = colour;
        LastChannel = channel;
        LastFlags = flags;
        LastToScreen = toScreen;
        LastToFile = toFile;
        return 1;
    }

    int32_t Calls = 0;
    char LastText[512] = {};
    int32_t LastColour = 0;
    int32_t LastChannel = 0;
    int32_t LastFlags = 0;
    int32_t LastToScreen = 0;
    int32_t LastToFile = 0;
};

// A node of the configuration tree with at most four children and two
// integer attributes.
class CHostScriptNode final : public IScriptNode
{
public:
    void Set(const char* name, int32_t id)
    {
        m_Name = name;
        m_ID = id;
    }
    void AddChild(CHostScriptNode* child)
    {
        if (m_ChildCount < MAX_CHILDREN)
            m_Children[m_ChildCount++] = child;
    }
    void AddAttribute(const char* key, int32_t value)
    {
        if (m_AttributeCount < MAX_ATTRIBUTES)
        {
            m_Keys[m_AttributeCount] = key;
            m_Values[m_AttributeCount] = value;
            ++m_AttributeCount;
        }
    }

    int32_t LOCKOUT_THISCALL GetID() override
    {
        ++Calls;
        return m_ID;
    }
    const char* LOCKOUT_THISCALL GetName() override
    {
        ++Calls;
        return m_Name;
    }
    int32_t LOCKOUT_THISCALL GetChildCount() override
    {
        ++Calls;
        return m_ChildCount;
    }
    IScriptNode* LOCKOUT_THISCALL GetChild(int32_t index) override
    {
        ++Calls;
        return index >= 0 && index < m_ChildCount ? m_Children[index] : nullptr;
    }
    int32_t LOCKOUT_THISCALL GetLine() override
    {
        ++Calls;
        return 0;
    }
    int32_t LOCKOUT_THISCALL GetInt(const char* key, int32_t* out, int32_t defaultValue) override
    {
        ++Calls;
        ++IntReads;
        for (int32_t i = 0; i < m_AttributeCount; ++i)
        {
            if (strcmp(m_Keys[i], key) == 0)
            {
                *out = m_Values[i];
                return 1;
            }
        }
        *out = defaultValue;
        return 0;
    }

    int32_t Calls = 0;
    int32_t IntReads = 0;

private:
    enum
    {
        MAX_CHILDREN = 4,
        MAX_ATTRIBUTES = 2,
    };
    const char* m_Name = "";
    int32_t m_ID = 0;
    CHostScriptNode* m_Children[MAX_CHILDREN] = {};
    int32_t m_ChildCount = 0;
    const char* m_Keys[MAX_ATTRIBUTES] = {};
    int32_t m_Values[MAX_ATTRIBUTES] = {};
    int32_t m_AttributeCount = 0;
};

// Type group 1 (Type 3) > sub-group 10 > operation 100 (Value 1), which locks
// itself out for `selfLockout` ms and operation 101 for 50 s, and operation
// 101 (Value 2), which locks out node `secondAffect` for 1000 ms. The 50 s
// stay under the minute a record keeps, and no stall of a loaded machine
// ends them during a check.
class CHostScript final : public IScript
{
public:
    CHostScript(const char* name, int32_t selfLockout, int32_t secondAffect) : m_Name(name)
    {
        m_Nodes[ROOT].Set("Lockout", 0);
        m_Nodes[TYPE_GROUP].Set("TypeGroup", 1);
        m_Nodes[TYPE_GROUP].AddAttribute("Type", 3);
        m_Nodes[SUB_GROUP].Set("SubGroup", 10);
        m_Nodes[FIRST].Set("Operation", 100);
        m_Nodes[FIRST].AddAttribute("Value", 1);
        m_Nodes[FIRST_SELF].Set("Affect", 0);
        m_Nodes[FIRST_SELF].AddAttribute("ID", 100);
        m_Nodes[FIRST_SELF].AddAttribute("Lockout", selfLockout);
        m_Nodes[FIRST_OTHER].Set("Affect", 0);
        m_Nodes[FIRST_OTHER].AddAttribute("ID", 101);
        m_Nodes[FIRST_OTHER].AddAttribute("Lockout", 50000);
        m_Nodes[SECOND].Set("Operation", 101);
        m_Nodes[SECOND].AddAttribute("Value", 2);
        m_Nodes[SECOND_AFFECT].Set("Affect", 0);
        m_Nodes[SECOND_AFFECT].AddAttribute("ID", secondAffect);
        m_Nodes[SECOND_AFFECT].AddAttribute("Lockout", 1000);

        m_Nodes[ROOT].AddChild(&m_Nodes[TYPE_GROUP]);
        m_Nodes[TYPE_GROUP].AddChild(&m_Nodes[SUB_GROUP]);
        m_Nodes[SUB_GROUP].AddChild(&m_Nodes[FIRST]);
        m_Nodes[SUB_GROUP].AddChild(&m_Nodes[SECOND]);
        m_Nodes[FIRST].AddChild(&m_Nodes[FIRST_SELF]);
        m_Nodes[FIRST].AddChild(&m_Nodes[FIRST_OTHER]);
        m_Nodes[SECOND].AddChild(&m_Nodes[SECOND_AFFECT]);
    }

    IScriptNode* LOCKOUT_THISCALL GetRoot() override
    {
        ++RootCalls;
        return &m_Nodes[ROOT];
    }
    const char* LOCKOUT_THISCALL GetName() override { return m_Name; }

    // Calls the library made on the script's nodes.
    int32_t NodeCalls() const
    {
        int32_t calls = 0;
        for (const CHostScriptNode& node : m_Nodes)
            calls += node.Calls;
        return calls;
    }
    int32_t IntReads() const
    {
        int32_t reads = 0;
        for (const CHostScriptNode& node : m_Nodes)
            reads += node.IntReads;
        return reads;
    }

    int32_t RootCalls = 0;

private:
    enum
    {
        ROOT,
        TYPE_GROUP,
        SUB_GROUP,
        FIRST,
        FIRST_SELF,
        FIRST_OTHER,
        SECOND,
        SECOND_AFFECT,
        NODE_COUNT,
    };
    const char* m_Name;
    CHostScriptNode m_Nodes[NODE_COUNT];
};

// Hands its current script to the sink registered for a path, on Load and
// on Reload.
class CHostScriptLoader final : public IScriptLoader
{
public:
    int32_t LOCKOUT_THISCALL Load(const char* path, IScriptLoadSink* sink) override
    {
        ++LoadCalls;
        LoadPath = path;
        Sink = sink;
        if (Script != nullptr && sink != nullptr)
            HandedResult = sink->OnScriptLoaded(LOADER_CONTEXT, Script, Script->GetName());
        return LoadResult;
    }
    int32_t LOCKOUT_THISCALL Reload(const char* path) override
    {
        if (Sink == nullptr || Script == nullptr || path != LoadPath)
            return 0;
        HandedResult = Sink->OnScriptReloaded(LOADER_CONTEXT, Script, Script->GetName());
        return 1;
    }
    int32_t LOCKOUT_THISCALL Unload(const char* path, IScriptLoadSink* sink) override
    {
        ++UnloadCalls;
        UnloadPath = path;
        UnloadSink = sink;
        return 1;
    }

    enum
    {
        LOADER_CONTEXT = 7,
    };
    IScript* Script = nullptr;
    int32_t LoadResult = 1;
    int32_t LoadCalls = 0;
    int32_t UnloadCalls = 0;
    int32_t HandedResult = -1;
    const char* LoadPath = nullptr;
    IScriptLoadSink* Sink = nullptr;
    const char* UnloadPath = nullptr;
    IScriptLoadSink* UnloadSink = nullptr;
};

class CHostEntityKind final : public IEntityKind
{
public:
    explicit CHostEntityKind(int32_t kind) : m_Kind(kind) {}
    int32_t LOCKOUT_THISCALL GetKind() override
    {
        ++Calls;
        return m_Kind;
    }

    int32_t Calls = 0;

private:
    int32_t m_Kind;
};

// Keeps the last message sent, as the client would receive it.
class CHostMsgSender final : public IMsgSender
{
public:
    int32_t LOCKOUT_THISCALL Send(const void* buffer, uint32_t length) override
    {
        ++Calls;
        Length = length <= sizeof(Bytes) ? length : 0;
        if (Length > 0)
            memcpy(Bytes, buffer, Length);
        return 1;
    }

    int32_t Calls = 0;
    uint32_t Length = 0;
    uint8_t Bytes[LOCKOUT_LIST_MAX_MESSAGE + 16] = {};
};

// What a part did with its owner's state messages.
struct SHostSubscription
{
    int32_t SubscribeCalls = 0;
    int32_t UnsubscribeCalls = 0;
    uint16_t MsgID = 0;
    IStateMsgSink* Sink = nullptr;
    IStateMsgSink* UnsubscribedSink = nullptr;
    char Tag[64] = {};

    int32_t Subscribe(uint16_t msgId, IStateMsgSink* sink, const char* tag)
    {
        ++SubscribeCalls;
        MsgID = msgId;
        Sink = sink;
        CopyText(Tag, sizeof(Tag), tag);
        return 1;
    }
    int32_t Unsubscribe(uint16_t msgId, IStateMsgSink* sink)
    {
        ++UnsubscribeCalls;
        UnsubscribedSink = msgId == MsgID ? sink : nullptr;
        return 1;
    }
};

// What a server's and a client's entity answer alike: the entity's kind,
// its state messages and the lockout reduction property, each call counted.
template <typename TEntityInterface> class CHostEntityCommon : public TEntityInterface
{
public:
    CHostEntityCommon(IEntityKind* kind, int32_t reducePercent)
        : m_Kind(kind), m_Reduce(reducePercent)
    {
    }

    IEntityKind* LOCKOUT_THISCALL GetKindInfo() override
    {
        ++KindCalls;
        return m_Kind;
    }
    int32_t LOCKOUT_THISCALL SubscribeMsg(uint16_t msgId, IStateMsgSink* sink,
                                          const char* tag) override
    {
        return Messages.Subscribe(msgId, sink, tag);
    }
    int32_t LOCKOUT_THISCALL UnsubscribeMsg(uint16_t msgId, IStateMsgSink* sink) override
    {
        return Messages.Unsubscribe(msgId, sink);
    }
    int32_t LOCKOUT_THISCALL GetIntProp(int32_t index) override
    {
        ++PropCalls;
        return index == PROP_LOCKOUT_REDUCE ? m_Reduce : 0;
    }
    int32_t LOCKOUT_THISCALL SetIntProp(int32_t, int32_t) override { return 0; }

    SHostSubscription Messages;
    int32_t KindCalls = 0;
    int32_t PropCalls = 0;

private:
    IEntityKind* m_Kind;
    int32_t m_Reduce;
};

class CHostEntity final : public CHostEntityCommon<IEntity>
{
public:
    CHostEntity(uint64_t uid, IEntityKind* kind, IMsgSender* sender, int32_t reducePercent)
        : CHostEntityCommon(kind, reducePercent), m_UIDLow(static_cast<uint32_t>(uid)),
          m_UIDHigh(static_cast<uint32_t>(uid >> 32)), m_Sender(sender)
    {
    }

    uint64_t LOCKOUT_THISCALL GetUID() override
    {
        ++UIDCalls;
        return (static_cast<uint64_t>(m_UIDHigh) << 32) | m_UIDLow;
    }
    const char* LOCKOUT_THISCALL GetName() override { return "MsvcHostPlayer"; }
    IMsgSender* LOCKOUT_THISCALL GetSender() override
    {
        ++SenderCalls;
        return m_Sender;
    }

    int32_t UIDCalls = 0;
    int32_t SenderCalls = 0;

private:
    // Two halves: an 8-aligned member would make every function holding an
    // entity realign its stack, and hide the alignment the caller chose.
    uint32_t m_UIDLow;
    uint32_t m_UIDHigh;
    IMsgSender* m_Sender;
};

class CHostClientEntity final : public CHostEntityCommon<IClientEntity>
{
public:
    CHostClientEntity(IEntityKind* kind, int32_t reducePercent)
        : CHostEntityCommon(kind, reducePercent)
    {
    }
};

// A whole message as the client's framework delivers it: header and body.
class CHostStateMsg final : public IStateMsg
{
public:
    CHostStateMsg(const uint8_t* bytes, uint32_t length) : m_Bytes(bytes), m_Length(length) {}

    uint16_t LOCKOUT_THISCALL GetMsgID() override
    {
        if (m_Length < MSG_HEAD_SIZE)
            return 0;
        return static_cast<uint16_t>(m_Bytes[MSG_HEAD_MSG_ID_OFFSET] |
                                     (m_Bytes[MSG_HEAD_MSG_ID_OFFSET + 1] << 8));
    }
    const uint8_t* LOCKOUT_THISCALL GetBody(uint32_t* length) override
    {
        ++BodyCalls;
        if (m_Length < MSG_HEAD_SIZE)
        {
            *length = 0;
            return nullptr;
        }
        *length = m_Length - MSG_HEAD_SIZE;
        return m_Bytes + MSG_HEAD_SIZE;
    }

    int32_t BodyCalls = 0;

private:
    const uint8_t* m_Bytes;
    uint32_t m_Length;
};

class CHostObserver final : public ILockoutObserver
{
public:
    void LOCKOUT_THISCALL OnLockout(int32_t duration) override
    {
        ++Calls;
        LastDuration = duration;
    }

    int32_t Calls = 0;
    int32_t LastDuration = 0;
};

#endif

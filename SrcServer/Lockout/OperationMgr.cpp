#include "OperationMgr.h"

#include "IScript.h"
#include "LockoutMgr.h"
#include "LockoutModule.h"
#include "Platform/Platform.h"
#include "TraceHelper.h"
#include "TraceMessages.h"

namespace
{

// A server shortens every lockout by this much, so the client (which applies
// the full time) is never still locked when the server already lets the
// operation through.
const int32_t SERVER_LOCKOUT_MARGIN_MS = 200;

const char OPERATION_MGR_SOURCE[] = "SrcServer/Lockout/OperationMgr.cpp";

int32_t ReadInt(IScriptNode* node, const char* key, int32_t defaultValue)
{
    int32_t value = defaultValue;
    node->GetInt(key, &value, defaultValue);
    return value;
}

} // namespace

COperationMgr::COperationMgr() = default;

COperationMgr::~COperationMgr()
{
    Clear();
}

void COperationMgr::Clear()
{
    m_NodeMap.clear();
    m_ValueMap.clear();
    m_Nodes.clear();
}

SOperationNode* COperationMgr::NewNode()
{
    m_Nodes.emplace_back();
    return &m_Nodes.back();
}

int32_t COperationMgr::LoadFromScript(IScript* script)
{
    Clear();
    if (script == nullptr)
        return 0;
    IScriptNode* root = script->GetRoot();
    if (root == nullptr)
        return 0;

    // Loading goes on after a failure so one load reports every problem.
    int32_t result = 1;
    int32_t rootID = root->GetID();
    int32_t count = root->GetChildCount();
    for (int32_t i = 0; i < count; ++i)
    {
        IScriptNode* child = root->GetChild(i);
        if (child != nullptr)
            result &= LoadTypeGroup(rootID, child);
    }
    result &= Validate();
    return result;
}

int32_t COperationMgr::LoadTypeGroup(int32_t parentID, IScriptNode* node)
{
    SOperationNode* group = NewNode();
    group->ID = node->GetID();
    group->ParentID = parentID;
    group->Type = ReadInt(node, "Type", -1);
    group->Value = NODE_VALUE_TYPE_GROUP;

    int32_t result = 1;
    int32_t count = node->GetChildCount();
    for (int32_t i = 0; i < count; ++i)
    {
        IScriptNode* child = node->GetChild(i);
        if (child == nullptr)
            continue;
        group->Children.push_back(child->GetID());
        result &= LoadSubGroup(group->ID, group->Type, child);
    }
    // A group refused for a taken ID does not fail the load: its parent's
    // list then leads to the node that holds the ID.
    InsertToIDMap(group->ID, group);
    return result;
}

int32_t COperationMgr::LoadSubGroup(int32_t parentID, int32_t type, IScriptNode* node)
{
    SOperationNode* group = NewNode();
    group->ID = node->GetID();
    group->ParentID = parentID;
    group->Type = type;
    group->Value = NODE_VALUE_SUB_GROUP;

    int32_t result = 1;
    int32_t count = node->GetChildCount();
    for (int32_t i = 0; i < count; ++i)
    {
        IScriptNode* child = node->GetChild(i);
        if (child == nullptr)
            continue;
        group->Children.push_back(child->GetID());
        result &= LoadOperation(group->ID, type, child);
    }
    InsertToIDMap(group->ID, group);
    return result;
}

int32_t COperationMgr::LoadOperation(int32_t parentID, int32_t type, IScriptNode* node)
{
    SOperationNode* operation = NewNode();
    operation->ID = node->GetID();
    operation->ParentID = parentID;
    operation->Type = type;
    operation->Value = ReadInt(node, "Value", -1);

    const bool isServer = ModuleIsClient() == 0;
    int32_t result = 1;
    int32_t count = node->GetChildCount();
    if (count > 0)
        operation->Affects.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
    {
        IScriptNode* child = node->GetChild(i);
        if (child == nullptr)
            continue;
        SAffect affect;
        affect.AffectID = ReadInt(child, "ID", -1);
        affect.Time = ReadInt(child, "Lockout", 0);
        if (affect.Time < 0)
        {
            result = 0;
            Trace(ModuleTrace(), TRACE_NEGATIVE_LOCKOUT, operation->ID, affect.AffectID);
            affect.Time = 0;
        }
        if (isServer)
        {
            affect.Time -= SERVER_LOCKOUT_MARGIN_MS;
            if (affect.Time < 0)
                affect.Time = 0;
        }
        operation->Affects.push_back(affect);
    }
    result &= InsertToIDMap(operation->ID, operation);
    result &= InsertToValueMap(operation->Type, operation->Value, operation);
    return result;
}

int32_t COperationMgr::Validate()
{
    const uint32_t start = Platform::TickCount();
    auto elapsed = [start]() { return static_cast<int32_t>(Platform::TickCount() - start); };

    for (const auto& entry : m_ValueMap)
    {
        const SOperationNode* operation = entry.second.Node;
        for (const SAffect& affect : operation->Affects)
        {
            if (FindNode(affect.AffectID) != nullptr)
                continue;
            int32_t taken = elapsed();
            if (taken >= SLOW_VALIDATE_MS)
                AnalyzeCheck(OPERATION_MGR_SOURCE, VALIDATE_MISS_LINE,
                             static_cast<uint32_t>(taken));
            Trace(ModuleTrace(), TRACE_UNKNOWN_AFFECT, operation->Type, operation->Value,
                  affect.AffectID);
            return 0;
        }
    }
    int32_t taken = elapsed();
    if (taken >= SLOW_VALIDATE_MS)
        AnalyzeCheck(OPERATION_MGR_SOURCE, VALIDATE_DONE_LINE, static_cast<uint32_t>(taken));
    return 1;
}

int32_t COperationMgr::InsertToIDMap(int32_t id, SOperationNode* node)
{
    if (m_NodeMap.emplace(id, node).second)
        return 1;
    Trace(ModuleTrace(), TRACE_DUPLICATE_ID, id);
    return 0;
}

int32_t COperationMgr::InsertToValueMap(int32_t type, int32_t value, SOperationNode* node)
{
    const SOperationEntry entry = {node, node != nullptr ? node->ID : NODE_ID_NONE};
    if (m_ValueMap.emplace(PairKey(type, value), entry).second)
        return 1;
    Trace(ModuleTrace(), TRACE_DUPLICATE_VALUE, type, value);
    return 0;
}

// --- Walks ------------------------------------------------------------------
//
// Observers run inside StartTimer and may call back into the part, but the
// table is never changed after loading, so the node lists walked here stay
// valid throughout.

int32_t COperationMgr::PlaceLockouts(int32_t id, CLockoutMgr* part) const
{
    const SOperationNode* node = FindNode(id);
    if (node == nullptr)
        return 0;
    int32_t result = 1;
    for (const SAffect& affect : node->Affects)
        result &= PlaceLockout(affect.AffectID, affect.Time, part);
    return result;
}

// A leaf gets a timer of `time` unless it holds one already (a running timer
// is neither restarted nor lengthened; a not-started one starts with its own
// stored duration). A group stands for every leaf under it, depth first; a
// branch that fails does not stop the others.
int32_t COperationMgr::PlaceLockout(int32_t id, int32_t time, CLockoutMgr* part) const
{
    if (part == nullptr)
        return 0;
    const SOperationNode* node = FindNode(id);
    if (node == nullptr)
        return 0;
    if (node->Children.empty())
    {
        if (part->HasTimer(id) == 0)
            part->AddTimer(id, time);
        part->StartTimer(id);
        return 1;
    }
    int32_t result = 1;
    for (int32_t child : node->Children)
        result &= PlaceLockout(child, time, part);
    return result;
}

void COperationMgr::PresetLockouts(int32_t id, int32_t duration, CLockoutMgr* part) const
{
    const SOperationNode* node = FindNode(id);
    if (node == nullptr)
        return;
    for (const SAffect& affect : node->Affects)
        PresetLockout(affect.AffectID, duration, part);
}

void COperationMgr::PresetLockout(int32_t id, int32_t duration, CLockoutMgr* part) const
{
    if (part == nullptr)
        return;
    const SOperationNode* node = FindNode(id);
    if (node == nullptr)
        return;
    if (node->Children.empty())
    {
        part->AddTimer(id, duration);
        return;
    }
    for (int32_t child : node->Children)
        PresetLockout(child, duration, part);
}

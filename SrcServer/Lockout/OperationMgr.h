// The operation table: every node of the configuration script by node ID,
// every operation by its pair (Type, Value), and the walks that turn an
// operation into the timers it locks out.
#ifndef LOCKOUT_OPERATIONMGR_H
#define LOCKOUT_OPERATIONMGR_H

#include "Containers.h"
#include "LockoutMgr.h"

#include <stdint.h>

#include <deque>
#include <vector>

class IScript;
class IScriptNode;

// One entry of an operation's affect list.
struct SAffect
{
    int32_t AffectID; // node locked out: an operation or a group
    int32_t Time;     // ms, after the adjustments of loading; never negative
};

// One node of the configuration tree: a type group (Value -1), a sub-group
// (Value -2) or an operation.
struct SOperationNode
{
    int32_t Type;
    int32_t Value;
    int32_t ID;
    int32_t ParentID;
    std::vector<int32_t> Children; // sub-groups or operations, script order
    std::vector<SAffect> Affects;  // operations only, script order
};

enum
{
    NODE_VALUE_TYPE_GROUP = -1,
    NODE_VALUE_SUB_GROUP = -2,
    NODE_ID_NONE = -1,
};

// A table is built once by LoadFromScript and only read afterwards. Nodes
// enter the node map children first and the first node under an ID keeps
// it, so in a table that loaded, every child ID of a group leads to a node
// entered before that group and no expansion can come back to a node it has
// left.
class COperationMgr
{
public:
    COperationMgr();
    virtual ~COperationMgr();

    COperationMgr(const COperationMgr&) = delete;
    COperationMgr& operator=(const COperationMgr&) = delete;

    // Clears the table and fills it from `script`. 1 when the whole script
    // was accepted; 0 otherwise, after reporting every loading problem met.
    int32_t LoadFromScript(IScript* script);

    // 1 when every affect of every operation names a node of the table.
    int32_t Validate();

    int32_t InsertToIDMap(int32_t id, SOperationNode* node);
    int32_t InsertToValueMap(int32_t type, int32_t value, SOperationNode* node);

    // The node with `id`, or null.
    const SOperationNode* FindNode(int32_t id) const
    {
        auto it = m_NodeMap.find(id);
        return it != m_NodeMap.end() ? it->second : nullptr;
    }

    // Node ID of the operation (type, value), or -1 when not configured.
    int32_t Resolve(int32_t type, int32_t value) const
    {
        auto it = m_ValueMap.find(PairKey(type, value));
        // An entry without a node holds NODE_ID_NONE as its ID.
        return it != m_ValueMap.end() ? it->second.ID : NODE_ID_NONE;
    }

    void Clear();

    // Walks over a part. Each takes the performed operation's own node ID.

    // The part's IsFree for the operation's own timer; 0 without a part.
    // Inline: it stands on the path of every CanPerform.
    int32_t CheckFree(int32_t id, CLockoutMgr* part) const
    {
        return part != nullptr ? part->IsFree(id) : 0;
    }
    // Places every lockout of the operation; 1 when all could be placed.
    int32_t PlaceLockouts(int32_t id, CLockoutMgr* part) const;
    // Stores `duration` as a not-started timer on every leaf the operation
    // locks out, whatever the affects' own times.
    void PresetLockouts(int32_t id, int32_t duration, CLockoutMgr* part) const;

    // Each operation's affect list in the order Validate walks them, for
    // tools that want to list a table; `visit(node)` per operation.
    template <class Visit> void ForEachOperation(Visit visit) const
    {
        for (const auto& entry : m_ValueMap)
            visit(*entry.second.Node);
    }

    // Line numbers named by the slow-pass records of Validate.
    static const uint32_t VALIDATE_MISS_LINE = 381;
    static const uint32_t VALIDATE_DONE_LINE = 396;
    // A validation pass of this many ms or more leaves a record.
    static const int32_t SLOW_VALIDATE_MS = 50;

private:
    static uint64_t PairKey(int32_t type, int32_t value)
    {
        return (static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) |
               static_cast<uint32_t>(value);
    }

    SOperationNode* NewNode();
    int32_t LoadTypeGroup(int32_t parentID, IScriptNode* node);
    int32_t LoadSubGroup(int32_t parentID, int32_t type, IScriptNode* node);
    int32_t LoadOperation(int32_t parentID, int32_t type, IScriptNode* node);

    int32_t PlaceLockout(int32_t id, int32_t time, CLockoutMgr* part) const;
    void PresetLockout(int32_t id, int32_t duration, CLockoutMgr* part) const;

    // An operation as the pair map holds it. Its ID stands beside the node
    // (it never changes once the node is entered), so resolving a pair reads
    // the map's slot and no node; NODE_ID_NONE when there is no node.
    struct SOperationEntry
    {
        SOperationNode* Node;
        int32_t ID;
    };

    CIntMap<int32_t, SOperationNode*> m_NodeMap;
    // Operations only, keyed by the packed pair; the same nodes as above.
    CIntMap<uint64_t, SOperationEntry> m_ValueMap;
    // Every node the load made, refused ones included; a deque keeps their
    // addresses stable as it grows.
    std::deque<SOperationNode> m_Nodes;
};

#endif

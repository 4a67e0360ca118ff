// The operation table: every node of the configuration script by node ID,
// every operation by its pair (Type, Value), and each operation's lockouts
// expanded once, at load, into the leaves its walk reaches. The table is
// plain data: the parts walk the expansions it hands out.
#ifndef LOCKOUT_OPERATIONMGR_H
#define LOCKOUT_OPERATIONMGR_H

#include "Containers.h"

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
    // This node's expansion in the table's visit array, set at load.
    uint32_t LockoutBegin;
    uint32_t LockoutCount;
    int32_t LockoutsComplete; // 0: some affect or child names no node
    // Position in the order of entry into the node map.
    uint32_t EntryIndex;
};

// One leaf reached by an operation's expansion, with the time of the affect
// it was reached through.
struct SLockoutVisit
{
    int32_t ID;
    int32_t Time;
};

// The expansion of one operation: every leaf its affects reach, depth first
// in children order, in the order of its affects, repeats included.
struct SLockoutSpan
{
    const SLockoutVisit* Visits;
    uint32_t Count;
    // 0 when the ID names no node: nothing is placed and Perform fails.
    int32_t Found;
    // 0 when an affect or a child on the way names no node: the other
    // leaves are placed all the same, and Perform fails.
    int32_t Complete;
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
// left. That order lets the load expand every operation in one forward pass
// over the entered nodes, without recursion.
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

    // Expands every operation's lockouts into the visit array; 0, after a
    // message naming the operation, when the expansions together would
    // exceed ExpansionLimit. Run by LoadFromScript after Validate.
    int32_t Expand();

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

    // The expansion of the node `id` (the performed operation's own ID, as
    // Resolve gave it); Found 0 when no node has the ID. A node without
    // affects has an empty expansion.
    SLockoutSpan FindLockouts(int32_t id) const
    {
        const SOperationNode* node = FindNode(id);
        if (node == nullptr)
            return SLockoutSpan{nullptr, 0, 0, 0};
        return SLockoutSpan{m_Visits.data() + node->LockoutBegin, node->LockoutCount, 1,
                            node->LockoutsComplete};
    }

    // The most leaf visits the expansions of one table may hold together:
    // a fixed allowance plus EXPANSION_PER_AFFECT for each affect. Groups
    // that hold groups by taken IDs can make an expansion grow exponentially
    // with the depth of the chain; such a table is refused at load.
    uint64_t ExpansionLimit() const;
    static const uint32_t EXPANSION_ALLOWANCE = 4u * 1024u * 1024u;
    static const uint32_t EXPANSION_PER_AFFECT = 16u;
    // Leaf visits held by the table's expansions.
    size_t ExpansionSize() const { return m_Visits.size(); }

    // Each operation's affect list in the order Validate walks them (the
    // order the operations took their pairs in), for
    // tools that want to list a table; `visit(node)` per operation.
    template <class Visit> void ForEachOperation(Visit visit) const
    {
        for (const SOperationNode* operation : m_Operations)
            visit(*operation);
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
    // The nodes of the node map in the order they entered it: children
    // before the groups that hold them.
    std::vector<SOperationNode*> m_Entered;
    // The operations of the pair map in the order they took their pairs.
    std::vector<const SOperationNode*> m_Operations;
    // Every operation's expansion, one after another.
    std::vector<SLockoutVisit> m_Visits;
};

#endif

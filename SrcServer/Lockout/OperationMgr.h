// The operation table: every node of the configuration script by node ID,
// every operation by its pair (Type, Value), and each operation's lockouts
// expanded once, at load, into the leaves its walk reaches. The table is
// plain data: the parts walk the expansions it hands out.
#ifndef LOCKOUT_OPERATIONMGR_H
#define LOCKOUT_OPERATIONMGR_H

#include "Containers.h"
#include "NodeIndex.h"
#include "PairTable.h"

#include <stdint.h>

#include <vector>

class IScript;
class IScriptNode;

// One entry of an operation's affect list.
struct SAffect
{
    int32_t AffectID; // node locked out: an operation or a group
    int32_t Time;     // ms, after the adjustments of loading; never negative
};

// An operation's affect entries as the table holds them: a run of its one
// array of every affect, read like a vector.
struct SAffectList
{
    const SAffect* Data = nullptr;
    uint32_t Count = 0;

    const SAffect* begin() const { return Data; }
    const SAffect* end() const { return Data + Count; }
    size_t size() const { return Count; }
    bool empty() const { return Count == 0; }
    const SAffect& operator[](size_t i) const { return Data[i]; }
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
    SAffectList Affects;           // operations only, script order
    // Where Affects starts in the table's affect array; the list itself is
    // set once every node is loaded (the array moves while it grows).
    uint32_t AffectBegin;
    // This node's expansion (LockoutCount segments from LockoutBegin in the
    // table's segment array), set at load.
    uint32_t LockoutBegin;
    uint32_t LockoutCount;
    int32_t LockoutsComplete; // 0: some affect or child names no node
    // Position in the order of entry into the node map; NOT_ENTERED for a
    // node refused for a taken ID.
    uint32_t EntryIndex;
    // While the table loads: where the entry indices that Children lead to
    // start in the load's array of them for a group; OPERATION_NODE for an
    // operation.
    uint32_t ChildEntryBegin;
};

// One affect of an operation as its walk meets it: the leaves under the
// affected node, depth first in children order, each with the affect's
// time. A single leaf is held in the segment itself; longer runs lie in the
// table's leaf array, shared by every affect that names the same node. An
// affect that reaches no leaf has no segment, so Count is never 0.
struct SLockoutSegment
{
    int32_t Time;
    uint32_t Count;
    int32_t Leaf; // the leaf's ID when Count is 1, else its run's first index
};

// The expansion of one operation: every leaf its walk reaches, in order,
// repeats included.
struct SLockoutSpan
{
    const SLockoutSegment* Segments;
    uint32_t Count;
    // 0 when the ID names no node: nothing is placed and Perform fails.
    int32_t Found;
    // 0 when an affect or a child on the way names no node: the other
    // leaves are placed all the same, and Perform fails.
    int32_t Complete;
    const int32_t* Leaves; // the table's leaf array
    // The timer store's tag of each leaf (CTimerStore::TagOf), taken once at
    // load so a Perform hashes no ID: one per segment, that of its leaf when
    // it holds one, and one per entry of the leaf array.
    const uint8_t* SegmentTags;
    const uint8_t* LeafTags;

    // `visit`(leaf ID, time) for each leaf in the walk's order.
    template <class FVisit> void ForEachLeaf(FVisit visit) const
    {
        for (uint32_t s = 0; s < Count; ++s)
        {
            const SLockoutSegment& segment = Segments[s];
            if (segment.Count == 1)
            {
                visit(segment.Leaf, segment.Time);
                continue;
            }
            const int32_t* run = Leaves + segment.Leaf;
            for (uint32_t i = 0; i < segment.Count; ++i)
                visit(run[i], segment.Time);
        }
    }
};

// An operation as a part asks for it by its pair: its node ID (-1 when the
// pair is not configured) and that node's expansion.
struct SOperationLockouts
{
    int32_t ID;
    SLockoutSpan Lockouts;
};

enum
{
    NODE_VALUE_TYPE_GROUP = -1,
    NODE_VALUE_SUB_GROUP = -2,
    NODE_ID_NONE = -1,
};

const uint32_t NOT_ENTERED = UINT32_MAX;
// SOperationNode::ChildEntryBegin of an operation while the table loads.
const uint32_t OPERATION_NODE = UINT32_MAX;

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

    // Clears the table and fills it from `script`, as a game client's table
    // when `isClient` is non-zero and a game server's (every lockout 200 ms
    // shorter) otherwise. 1 when the whole script was accepted; 0 otherwise,
    // after reporting every loading problem met.
    int32_t LoadFromScript(IScript* script, int32_t isClient);

    // 1 when every affect of every operation names a node of the table.
    int32_t Validate();

    // The node with `id`, or null.
    const SOperationNode* FindNode(int32_t id) const
    {
        const SNodeEntry* entry = m_NodeMap.Find(id);
        return entry != nullptr ? &m_Nodes[entry->Node] : nullptr;
    }

    // Node ID of the operation (type, value), or -1 when not configured.
    int32_t Resolve(int32_t type, int32_t value) const
    {
        // A pair not configured ends at an empty slot, which answers
        // NODE_ID_NONE.
        return m_ValueMap.Find(type, value).ID;
    }

    void Clear();

    // The expansion of the node `id` (the performed operation's own ID, as
    // Resolve gave it); Found 0 when no node has the ID. A node without
    // affects has an empty expansion.
    SLockoutSpan FindLockouts(int32_t id) const
    {
        const SOperationNode* node = FindNode(id);
        if (node == nullptr)
            return SLockoutSpan{nullptr, 0, 0, 0, m_Leaves.data(), nullptr, m_LeafTags.data()};
        return SLockoutSpan{m_Segments.data() + node->LockoutBegin,
                            node->LockoutCount,
                            1,
                            node->LockoutsComplete,
                            m_Leaves.data(),
                            m_SegmentTags.data() + node->LockoutBegin,
                            m_LeafTags.data()};
    }

    // Resolve and FindLockouts in one look-up of the pair map.
    // A pair not configured answers ID -1 and the expansion of the node -1,
    // as an ordinary ID would: entry 0 holds it.
    SOperationLockouts FindOperation(int32_t type, int32_t value) const
    {
        const SPairSlot& slot = m_ValueMap.Find(type, value);
        const SOperationEntry& entry = m_EntryData[slot.Entry];
        return SOperationLockouts{
            slot.ID, SLockoutSpan{m_Segments.data() + entry.LockoutBegin, entry.LockoutCount,
                                  entry.Found, entry.Complete, m_Leaves.data(),
                                  m_SegmentTags.data() + entry.LockoutBegin, m_LeafTags.data()}};
    }

    // The bound on a table's expansions: a fixed allowance plus
    // EXPANSION_PER_AFFECT for each affect. No operation's walk may reach
    // more leaves than this, nor may the leaf runs the table keeps add up
    // to more. Groups that hold groups through taken IDs can make an
    // expansion grow exponentially with the depth of the chain; such a table
    // is refused at load.
    static const uint32_t EXPANSION_ALLOWANCE = 4u * 1024u * 1024u;
    static const uint32_t EXPANSION_PER_AFFECT = 16u;
    // Leaf IDs the table keeps in runs of more than one.
    size_t KeptLeaves() const { return m_Leaves.size(); }

    // Line numbers named by the slow-pass records of Validate.
    static const uint32_t VALIDATE_MISS_LINE = 381;
    static const uint32_t VALIDATE_DONE_LINE = 396;
    // A validation pass of this many ms or more leaves a record.
    static const int32_t SLOW_VALIDATE_MS = 50;

private:
    // Nodes are named by their index in m_Nodes while the table loads: the
    // array may still move as it grows. A group's node is made once
    // everything under it is, so the nodes lie in the order they enter the
    // maps.
    uint32_t NewNode();
    int32_t LoadTypeGroup(int32_t parentID, IScriptNode* node, bool isServer);
    int32_t LoadSubGroup(int32_t parentID, int32_t type, IScriptNode* node, bool isServer);
    int32_t LoadOperation(int32_t parentID, int32_t type, IScriptNode* node, bool isServer);
    // Makes the node of a group read whole, with the IDs of its children
    // (node indices since `pending` in m_Load.PendingChildren), which move
    // to the group's own run of m_Load.ChildEntries.
    uint32_t NewGroup(int32_t id, int32_t parentID, int32_t type, int32_t value,
                      std::vector<int32_t>& children, size_t pending);

    // Enters every node the walk made, in the order it made them, with the
    // messages that loading them gives in that order; 0 when an operation
    // was refused. Points each node's affect list into m_Affects on the way,
    // which must no longer move.
    int32_t EnterNodes();
    // Enters the node under `id`; a taken ID refuses it, with a message.
    int32_t InsertToIDMap(int32_t id, uint32_t node);
    // Notes what the expansion needs of `node`, just entered at `entry`
    // (m_Load.Expansion), from its children, entered before it; turns its
    // run of m_Load.ChildEntries into their entry indices.
    void SettleEntered(const SOperationNode& node, uint32_t entry);
    int32_t InsertToValueMap(int32_t type, int32_t value, uint32_t node);

    // Makes room in the full m_Affects for one more affect of the operation
    // whose affects start at `before`.
    void GrowAffects(size_t before);

    // Looks up, once for both Validate and Expand, the node each affect of
    // the table names (m_Load.AffectEntries); true when every one names a
    // node.
    bool ResolveAffects();

    // Expands every operation's lockouts; 0, after a message naming the
    // operation, when they would exceed the limit below, and the table then
    // expands nothing. Run by LoadFromScript after Validate, while the load's
    // child and affect entries, and what it settled of each node, are at
    // hand.
    int32_t Expand();
    // Takes the timer store's tag of every leaf of the expansions.
    void TagLeaves();

    // An operation's expansion as the pair map's slot numbers it: the node's
    // ID stands in the slot itself and its expansion here (neither changes
    // once the table loaded), so a pair operation reads no node.
    struct SOperationEntry
    {
        uint32_t LockoutBegin;
        uint32_t LockoutCount;
        uint8_t Found;
        uint8_t Complete;
    };

    // The node map holds each node's index in m_Nodes with its place in
    // the order of entry beside it, so the load settles a child or an affect
    // without reading the node. Indices, not a pointer: a slot of 12 bytes
    // puts more of the map in each cache line.
    uint32_t FindEntry(int32_t id) const
    {
        const SNodeEntry* entry = m_NodeMap.Find(id);
        return entry != nullptr ? entry->Entry : NOT_ENTERED;
    }

    CNodeIndex m_NodeMap;
    // Operations only, by their pair; the same nodes as above. Each slot
    // names its operation's entry in m_OperationEntries, where entry k + 1
    // is that of m_Operations[k] and entry 0 that of a pair not configured.
    CPairTable m_ValueMap;
    CLargeArray<SOperationEntry> m_OperationEntries;
    // Where FindOperation reads the entries: m_OperationEntries once the
    // nodes are entered, else entry 0 alone.
    const SOperationEntry* m_EntryData = &NO_OPERATION_ENTRY;
    static const SOperationEntry NO_OPERATION_ENTRY;
    // Every node the load made, refused ones included, in the order the
    // load made them. Reserved from the script's own count and never changed
    // once the table loaded, so FindNode's pointers stay valid until the
    // next load.
    CLargeArray<SOperationNode> m_Nodes;
    // The nodes of the node map (indices in m_Nodes) in the order they
    // entered it: children before the groups that hold them.
    CLargeArray<uint32_t> m_Entered;
    // The operations of the pair map in the order they took their pairs.
    CLargeArray<uint32_t> m_Operations;
    // Every operation's affect entries, one operation after another: one
    // array for the table, not one allocation per operation.
    CLargeArray<SAffect> m_Affects;
    // Every operation's affects as segments, one operation after another,
    // and the runs of leaves they share.
    CLargeArray<SLockoutSegment> m_Segments;
    CLargeArray<int32_t> m_Leaves;
    // One tag per segment and one per kept leaf, set by TagLeaves.
    CLargeArray<uint8_t> m_SegmentTags;
    CLargeArray<uint8_t> m_LeafTags;
    // What only the load uses, released when it ends. The host's tree is
    // read whole before any node enters the maps: one tight pass of
    // insertions lets the processor overlap their cache misses, where
    // inserting between the host's calls pays each miss in turn. The walk
    // notes here what that pass needs.
    //
    // What the expansion knows of one entered node before it writes any:
    // 16 bytes, as a million-node load fills one for each node.
    struct SExpansionNode
    {
        // Leaves an affect naming the node reaches, up to LEAF_COUNT_LIMIT
        // (more than any table may keep).
        uint32_t Leaves;
        uint32_t Branch; // entry index where its expansion first branches
        // One leaf: its ID. More: their run's first index in the leaf
        // array once kept, NO_RUN before.
        int32_t LeafOrRun;
        uint8_t Complete; // every child on the way names a node
        uint8_t Counted;  // its run is in the count of kept leaves
    };
    struct SLoadState
    {
        // Indices in m_Affects of the negative lockouts, whose messages
        // come when their operations enter.
        std::vector<uint32_t> NegativeAffects;
        // Each group's children run by run: node indices from the walk,
        // then, once the group entered, the entry index each child's ID
        // leads to (NOT_ENTERED when none), so the expansion looks no child
        // up.
        CLargeArray<uint32_t> ChildEntries;
        // Every entered node by entry index, settled as it entered, and the
        // affects of those nodes.
        CLargeArray<SExpansionNode> Expansion;
        uint64_t EnteredAffects = 0;
        // The children of the groups being walked.
        std::vector<uint32_t> PendingChildren;
        // The entry each of m_Affects names, looked up once for Validate
        // and Expand.
        CLargeArray<uint32_t> AffectEntries;
        // Operations the script's groups announce, and those walked so far.
        size_t OperationsAnnounced = 0;
        size_t OperationsWalked = 0;
    };
    SLoadState m_Load;
};

#endif

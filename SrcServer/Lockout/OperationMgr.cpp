#include "OperationMgr.h"

#include "LockoutMgrTimers.h"
#include "Platform/Platform.h"
#include "TraceHelper.h"
#include "TraceMessages.h"
#include <lockout/IScript.h>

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

// A group's children list is first given room for at most this many IDs:
// the host's count includes null children and is only a hint, and a wild
// answer must not make the load ask for more memory than the children it
// really walks will need. A longer list grows as it is filled.
const size_t CHILD_COUNT_HINT_CEILING = static_cast<size_t>(1) << 20;

size_t ChildCountHint(int32_t count)
{
    if (count <= 0)
        return 0;
    const size_t hint = static_cast<size_t>(count);
    return hint < CHILD_COUNT_HINT_CEILING ? hint : CHILD_COUNT_HINT_CEILING;
}

// How many look-ups ahead a pass over the node map asks for the line of the
// next: enough to cover a memory round trip with the work of those between.
const size_t PREFETCH_DISTANCE = 16;

// The affect array is given room for a projection of the whole table's
// entries up to this many (32 MB); beyond, it grows twofold as it fills.
const size_t AFFECT_PROJECTION_CEILING = static_cast<size_t>(1) << 22;

struct SNodeCount
{
    size_t Nodes;
    size_t Operations;
};

// The nodes of the script's three levels and the operations among them,
// counted as the walk will meet them (null children skipped): type groups
// and sub-groups are visited, each operation only looked up. The count is
// exact, so the walk's arrays are sized once at any size and nothing of the
// host's own counts is trusted; it costs one host call per operation.
SNodeCount CountNodes(IScriptNode* root)
{
    size_t nodes = 0;
    size_t operations = 0;
    const int32_t typeGroups = root->GetChildCount();
    for (int32_t t = 0; t < typeGroups; ++t)
    {
        IScriptNode* typeGroup = root->GetChild(t);
        if (typeGroup == nullptr)
            continue;
        nodes += 1;
        const int32_t subGroups = typeGroup->GetChildCount();
        for (int32_t g = 0; g < subGroups; ++g)
        {
            IScriptNode* subGroup = typeGroup->GetChild(g);
            if (subGroup == nullptr)
                continue;
            nodes += 1;
            const int32_t count = subGroup->GetChildCount();
            for (int32_t o = 0; o < count; ++o)
                operations += subGroup->GetChild(o) != nullptr ? 1 : 0;
        }
    }
    return SNodeCount{nodes + operations, operations};
}

} // namespace

// A pair not configured, in a table without nodes: nothing to place, and no
// node.
const COperationMgr::SOperationEntry COperationMgr::NO_OPERATION_ENTRY = {0, 0, 0, 0};

COperationMgr::COperationMgr() = default;

COperationMgr::~COperationMgr()
{
    Clear();
}

void COperationMgr::Clear()
{
    m_NodeMap.Clear();
    m_ValueMap.Reset(0, NODE_ID_NONE);
    CLargeArray<SOperationEntry>().swap(m_OperationEntries);
    m_EntryData = &NO_OPERATION_ENTRY;
    m_Nodes.clear();
    m_Entered.clear();
    m_Operations.clear();
    m_Affects.clear();
    m_Segments.clear();
    m_Leaves.clear();
    m_SegmentTags.clear();
    m_LeafTags.clear();
    m_Load = SLoadState(); // replaced, not cleared: none of its memory is kept
}

uint32_t COperationMgr::NewNode()
{
    const uint32_t index = static_cast<uint32_t>(m_Nodes.size());
    m_Nodes.emplace_back();
    SOperationNode& node = m_Nodes.back();
    // Nothing expanded yet: an empty expansion that is complete.
    node.LockoutsComplete = 1;
    node.EntryIndex = NOT_ENTERED;
    node.AffectBegin = 0;
    node.ChildEntryBegin = OPERATION_NODE;
    return index;
}

int32_t COperationMgr::LoadFromScript(IScript* script, int32_t isClient)
{
    Clear();
    if (script == nullptr)
        return 0;
    IScriptNode* root = script->GetRoot();
    if (root == nullptr)
        return 0;

    // The walk's arrays are sized once for the whole script instead of
    // growing (and moving every entry) as the nodes arrive; the maps are
    // sized when the walk is done (EnterNodes).
    const SNodeCount count = CountNodes(root);
    const size_t nodes = count.Nodes;
    m_Load.OperationsAnnounced = count.Operations;
    m_Nodes.reserve(nodes);
    m_Load.ChildEntries.reserve(nodes);

    // Loading goes on after a failure so one load reports every problem.
    const bool isServer = isClient == 0;
    int32_t result = 1;
    int32_t rootID = root->GetID();
    int32_t children = root->GetChildCount();
    for (int32_t i = 0; i < children; ++i)
    {
        IScriptNode* child = root->GetChild(i);
        if (child != nullptr)
            result &= LoadTypeGroup(rootID, child, isServer);
    }
    m_Load.PendingChildren.clear(); // the root's: no node of the table
    // The table keeps its nodes and affects for as long as it is loaded: the
    // slack of the arrays' growth is given back. From here the arrays no
    // longer move, so each operation's list can point into them (EnterNodes
    // sets it as it reads the node).
    m_Nodes.shrink_to_fit();
    m_Affects.shrink_to_fit();
    result &= EnterNodes();
    result &= Validate();
    // A table whose load failed is never made current, but it is expanded
    // all the same: every lockout that can be placed is.
    result &= Expand();
    TagLeaves();
    m_Load = SLoadState(); // replaced, not cleared: none of its memory is kept
    return result;
}

uint32_t COperationMgr::NewGroup(int32_t id, int32_t parentID, int32_t type, int32_t value,
                                 std::vector<int32_t>& children, size_t pending)
{
    const uint32_t index = NewNode();
    SOperationNode& group = m_Nodes[index];
    group.ID = id;
    group.ParentID = parentID;
    group.Type = type;
    group.Value = value;
    group.Children.swap(children);
    group.ChildEntryBegin = static_cast<uint32_t>(m_Load.ChildEntries.size());
    m_Load.ChildEntries.insert(m_Load.ChildEntries.end(), m_Load.PendingChildren.begin() + pending,
                               m_Load.PendingChildren.end());
    m_Load.PendingChildren.resize(pending);
    m_Load.PendingChildren.push_back(index);
    return index;
}

int32_t COperationMgr::LoadTypeGroup(int32_t parentID, IScriptNode* node, bool isServer)
{
    const int32_t id = node->GetID();
    const int32_t type = ReadInt(node, "Type", -1);

    int32_t result = 1;
    int32_t count = node->GetChildCount();
    std::vector<int32_t> children;
    children.reserve(ChildCountHint(count));
    const size_t pending = m_Load.PendingChildren.size();
    for (int32_t i = 0; i < count; ++i)
    {
        IScriptNode* child = node->GetChild(i);
        if (child == nullptr)
            continue;
        children.push_back(child->GetID());
        result &= LoadSubGroup(id, type, child, isServer);
    }
    NewGroup(id, parentID, type, NODE_VALUE_TYPE_GROUP, children, pending);
    return result;
}

int32_t COperationMgr::LoadSubGroup(int32_t parentID, int32_t type, IScriptNode* node,
                                    bool isServer)
{
    const int32_t id = node->GetID();

    int32_t result = 1;
    int32_t count = node->GetChildCount();
    std::vector<int32_t> children;
    children.reserve(ChildCountHint(count));
    const size_t pending = m_Load.PendingChildren.size();
    for (int32_t i = 0; i < count; ++i)
    {
        IScriptNode* child = node->GetChild(i);
        if (child == nullptr)
            continue;
        children.push_back(child->GetID());
        result &= LoadOperation(id, type, child, isServer);
    }
    NewGroup(id, parentID, type, NODE_VALUE_SUB_GROUP, children, pending);
    return result;
}

int32_t COperationMgr::LoadOperation(int32_t parentID, int32_t type, IScriptNode* node,
                                     bool isServer)
{
    const uint32_t index = NewNode();
    SOperationNode& operation = m_Nodes[index]; // nothing below adds a node
    operation.ID = node->GetID();
    operation.ParentID = parentID;
    operation.Type = type;
    operation.Value = ReadInt(node, "Value", -1);

    int32_t result = 1;
    int32_t count = node->GetChildCount();
    ++m_Load.OperationsWalked;
    operation.AffectBegin = static_cast<uint32_t>(m_Affects.size());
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
            m_Load.NegativeAffects.push_back(static_cast<uint32_t>(m_Affects.size()));
            affect.Time = 0;
        }
        if (isServer)
        {
            affect.Time -= SERVER_LOCKOUT_MARGIN_MS;
            if (affect.Time < 0)
                affect.Time = 0;
        }
        if (m_Affects.size() == m_Affects.capacity())
            GrowAffects(operation.AffectBegin);
        m_Affects.push_back(affect);
        ++operation.Affects.Count;
    }
    m_Load.PendingChildren.push_back(index);
    return result;
}

void COperationMgr::GrowAffects(size_t before)
{
    // At least double, as a vector grows, so however many affects a table
    // holds, each one is moved a bounded number of times on average. The
    // projection (what every operation the script announced would need at
    // the mean of those read whole so far) may only raise that, so a script
    // of like operations fills the array with one allocation and no copy. A
    // projection is trusted up to its ceiling, so operations that start
    // heavy cost no more room than that.
    const size_t needed = m_Affects.size() + 1;
    size_t capacity = 2 * m_Affects.capacity();
    if (capacity < needed)
        capacity = needed;
    const size_t completed = m_Load.OperationsWalked - 1; // not the one being read
    if (completed > 0 && m_Load.OperationsAnnounced > completed)
    {
        const uint64_t projected =
            static_cast<uint64_t>(before) * m_Load.OperationsAnnounced / completed;
        const uint64_t trusted =
            projected < AFFECT_PROJECTION_CEILING ? projected : AFFECT_PROJECTION_CEILING;
        if (trusted > capacity)
            capacity = static_cast<size_t>(trusted);
    }
    m_Affects.reserve(capacity);
}

int32_t COperationMgr::EnterNodes()
{
    // Every node is read by now: the maps and lists they enter are sized for
    // what the walk found, not for the script's count.
    const size_t steps = m_Nodes.size();
    m_NodeMap.Reserve(steps);
    m_Entered.reserve(steps);
    m_ValueMap.Reset(m_Load.OperationsWalked, NODE_ID_NONE);
    m_OperationEntries.reserve(m_Load.OperationsWalked + 1);
    m_OperationEntries.push_back(NO_OPERATION_ENTRY);
    m_Operations.reserve(m_Load.OperationsWalked);
    m_Load.Expansion.reserve(steps);
    int32_t result = 1;
    size_t negative = 0;
    for (uint32_t k = 0; k < steps; ++k)
    {
        if (k + PREFETCH_DISTANCE < steps)
        {
            // A group's pair is asked for too and never inserted: one wasted
            // line in twenty is cheaper than a test on every step.
            const SOperationNode& ahead = m_Nodes[k + PREFETCH_DISTANCE];
            m_NodeMap.Prefetch(ahead.ID);
            m_ValueMap.Prefetch(ahead.Type, ahead.Value);
        }
        SOperationNode& node = m_Nodes[k];
        node.Affects.Data = m_Affects.data() + node.AffectBegin;
        if (node.ChildEntryBegin != OPERATION_NODE)
        {
            // A group refused for a taken ID does not fail the load: its
            // parent's list then leads to the node that holds the ID.
            InsertToIDMap(node.ID, k);
            continue;
        }
        // An operation's messages in the order of its loading: its negative
        // lockouts as they were read, then its ID, then its pair.
        const uint32_t affectEnd = node.AffectBegin + node.Affects.Count;
        for (; negative < m_Load.NegativeAffects.size() &&
               m_Load.NegativeAffects[negative] < affectEnd;
             ++negative)
            Trace(ModuleTrace(), TRACE_NEGATIVE_LOCKOUT, node.ID,
                  m_Affects[m_Load.NegativeAffects[negative]].AffectID);
        result &= InsertToIDMap(node.ID, k);
        result &= InsertToValueMap(node.Type, node.Value, k);
    }
    // The entries no longer move: the pair map's numbers lead into them.
    m_EntryData = m_OperationEntries.data();
    return result;
}

bool COperationMgr::ResolveAffects()
{
    // One pass in the order of the array, each look-up's line asked for
    // ahead of it: they do not depend on one another, so their memory round
    // trips overlap. Each entry is written once, not zeroed first.
    const size_t count = m_Affects.size();
    CLargeArray<uint32_t>& entries = m_Load.AffectEntries;
    entries.clear();
    entries.reserve(count);
    uint32_t missed = 0;
    for (size_t i = 0; i < count; ++i)
    {
        if (i + PREFETCH_DISTANCE < count)
            m_NodeMap.Prefetch(m_Affects[i + PREFETCH_DISTANCE].AffectID);
        const uint32_t entry = FindEntry(m_Affects[i].AffectID);
        missed |= entry == NOT_ENTERED ? 1u : 0u;
        entries.push_back(entry);
    }
    return missed == 0;
}

int32_t COperationMgr::Validate()
{
    const uint32_t start = Platform::TickCount();
    auto elapsed = [start]() { return static_cast<int32_t>(Platform::TickCount() - start); };

    // In the order the operations took their pairs: the first unknown affect
    // in that order is the one reported. A table whose every affect (those
    // of refused operations too) names a node has none to look for.
    const size_t searched = ResolveAffects() ? 0 : m_Operations.size();
    for (size_t k = 0; k < searched; ++k)
    {
        const SOperationNode& operation = m_Nodes[m_Operations[k]];
        const uint32_t* entries = m_Load.AffectEntries.data() + operation.AffectBegin;
        for (uint32_t a = 0; a < operation.Affects.Count; ++a)
        {
            if (entries[a] != NOT_ENTERED)
                continue;
            int32_t taken = elapsed();
            if (taken >= SLOW_VALIDATE_MS)
                AnalyzeCheck(OPERATION_MGR_SOURCE, VALIDATE_MISS_LINE,
                             static_cast<uint32_t>(taken));
            Trace(ModuleTrace(), TRACE_UNKNOWN_AFFECT, operation.Type, operation.Value,
                  operation.Affects[a].AffectID);
            return 0;
        }
    }
    int32_t taken = elapsed();
    if (taken >= SLOW_VALIDATE_MS)
        AnalyzeCheck(OPERATION_MGR_SOURCE, VALIDATE_DONE_LINE, static_cast<uint32_t>(taken));
    return 1;
}

int32_t COperationMgr::InsertToIDMap(int32_t id, uint32_t node)
{
    const SNodeEntry entry = {node, static_cast<uint32_t>(m_Entered.size())};
    if (m_NodeMap.Insert(id, entry))
    {
        m_Nodes[node].EntryIndex = entry.Entry;
        m_Entered.push_back(node);
        SettleEntered(m_Nodes[node], entry.Entry);
        return 1;
    }
    Trace(ModuleTrace(), TRACE_DUPLICATE_ID, id);
    return 0;
}

int32_t COperationMgr::InsertToValueMap(int32_t type, int32_t value, uint32_t node)
{
    // The expansion is filled in once the whole table is expanded; until
    // then LockoutBegin holds the node's place in the order of entry (an
    // operation enters the node map before it takes its pair).
    const uint32_t number = static_cast<uint32_t>(m_OperationEntries.size());
    if (m_ValueMap.Insert(type, value, m_Nodes[node].ID, number))
    {
        m_OperationEntries.push_back(SOperationEntry{m_Nodes[node].EntryIndex, 0, 0, 1});
        m_Operations.push_back(node);
        return 1;
    }
    Trace(ModuleTrace(), TRACE_DUPLICATE_VALUE, type, value);
    return 0;
}

// --- Expansion ----------------------------------------------------------------
//
// Every operation's walk, done once: for each affect, every leaf under the
// affected node, depth first in children order, with the affect's time.
// Nodes are taken in the order they entered the node map, so a group's
// children are always settled before it; nothing recurses, however deep the
// groups hold each other.

namespace
{

// Leaf counts are summed with a ceiling, so a table whose expansion would
// be astronomically large is still counted and refused, never overflowed.
const uint64_t LEAF_COUNT_CEILING = static_cast<uint64_t>(1) << 62;

inline uint64_t AddLeafCounts(uint64_t a, uint64_t b)
{
    return a + b < LEAF_COUNT_CEILING ? a + b : LEAF_COUNT_CEILING;
}

// A segment names its run of leaves by a signed 32-bit index and counts it
// in 32 bits, so no table may keep more leaves, nor reach more in one walk,
// than this. A node's own count stops at UINT32_MAX, beyond it.
const uint64_t EXPANSION_CEILING = INT32_MAX;

inline uint32_t AddNodeLeaves(uint32_t a, uint32_t b)
{
    return a <= UINT32_MAX - b ? a + b : UINT32_MAX;
}

const int32_t NO_RUN = -1;

// One group whose children are being walked.
struct SExpansionFrame
{
    uint32_t Entry;
    uint32_t NextChild;
};

} // namespace

void COperationMgr::SettleEntered(const SOperationNode& node, uint32_t entry)
{
    m_Load.EnteredAffects += node.Affects.Count;
    SExpansionNode info;
    info.Leaves = node.Children.empty() ? 1 : 0;
    info.Branch = entry;
    info.LeafOrRun = node.ID;
    info.Complete = 1;
    info.Counted = 0;
    m_Load.Expansion.push_back(info);
    if (node.Children.empty())
        return;
    uint32_t* children = m_Load.ChildEntries.data() + node.ChildEntryBegin;
    for (size_t k = 0; k < node.Children.size(); ++k)
    {
        // A child refused for a taken ID leads to the node that holds it,
        // which entered before the child was read, so before this group.
        const SOperationNode& child = m_Nodes[children[k]];
        children[k] = child.EntryIndex != NOT_ENTERED ? child.EntryIndex : FindEntry(child.ID);
        if (children[k] >= entry)
        {
            info.Complete = 0;
            continue;
        }
        const SExpansionNode& settled = m_Load.Expansion[children[k]];
        info.Leaves = AddNodeLeaves(info.Leaves, settled.Leaves);
        info.Complete &= settled.Complete;
        // The last child that reaches a leaf names it: when the group
        // reaches only one, that child is the only one.
        if (settled.Leaves != 0)
            info.LeafOrRun = settled.LeafOrRun;
        // A group with one child expands as that child does: chains of
        // single children are passed over at once.
        if (node.Children.size() == 1)
            info.Branch = settled.Branch;
    }
    if (info.Leaves > 1)
        info.LeafOrRun = NO_RUN;
    m_Load.Expansion.back() = info;
}

int32_t COperationMgr::Expand()
{
    m_Segments.clear();
    m_Leaves.clear();
    const size_t count = m_Entered.size();
    CLargeArray<SExpansionNode>& nodes = m_Load.Expansion;
    const uint64_t affects = m_Load.EnteredAffects;

    // The entry index child `k` of the group at `entry` leads to, as the
    // load settled it, when that node was entered before the group (always,
    // in a loaded table); NOT_ENTERED otherwise.
    auto childOf = [this](const SOperationNode& group, size_t k, uint32_t entry) -> uint32_t
    {
        const uint32_t child = m_Load.ChildEntries[group.ChildEntryBegin + k];
        return child < entry ? child : NOT_ENTERED;
    };

    // One pass over the operations. Each checks its own walk, and the runs
    // it would keep (one per branching node that an affect names, however
    // many do), against the limit before it writes anything, so a table
    // beyond the limit is refused with no more than the limit written.
    const uint64_t allowed = EXPANSION_ALLOWANCE + EXPANSION_PER_AFFECT * affects;
    const uint64_t limit = allowed < EXPANSION_CEILING ? allowed : EXPANSION_CEILING;
    uint64_t kept = 0;
    m_Segments.reserve(static_cast<size_t>(affects));
    // The run of a branching node, written the first time an affect names
    // it: a walk over its groups with an explicit stack, where each group
    // met has been passed over to where it branches.
    std::vector<SExpansionFrame> stack;
    auto keepRun = [&](uint32_t branch) -> int32_t
    {
        SExpansionNode& info = nodes[branch];
        if (info.LeafOrRun != NO_RUN)
            return info.LeafOrRun;
        info.LeafOrRun = static_cast<int32_t>(m_Leaves.size());
        stack.push_back(SExpansionFrame{branch, 0});
        while (!stack.empty())
        {
            // Every frame is a group: only a node with children reaches more
            // than one leaf.
            SExpansionFrame& frame = stack.back();
            const SOperationNode* group = &m_Nodes[m_Entered[frame.Entry]];
            if (frame.NextChild == group->Children.size())
            {
                stack.pop_back();
                continue;
            }
            const uint32_t child = childOf(*group, frame.NextChild++, frame.Entry);
            if (child == NOT_ENTERED)
                continue;
            // A child that reaches one leaf or none is settled by what the
            // first pass knows of it, without a frame or a read of its node.
            const SExpansionNode& reached = nodes[child];
            if (reached.Leaves <= 1)
            {
                if (reached.Leaves == 1)
                    m_Leaves.push_back(reached.LeafOrRun);
                continue;
            }
            const SExpansionNode& next = nodes[reached.Branch];
            if (next.LeafOrRun != NO_RUN)
            {
                // Kept already: copied, not walked again.
                const size_t first = static_cast<size_t>(next.LeafOrRun);
                for (size_t k = 0; k < next.Leaves; ++k)
                    m_Leaves.push_back(m_Leaves[first + k]);
                continue;
            }
            stack.push_back(SExpansionFrame{reached.Branch, 0});
        }
        return info.LeafOrRun;
    };

    // The pair map's entries, filled as the nodes their IDs lead to are
    // expanded. Each operation took its pair just after it entered the node
    // map, so the entries come in the order of the nodes that carry them;
    // one whose ID was refused carries the expansion of the node that holds
    // the ID, entered before it. InsertToValueMap left each entry's place
    // in the order of entry in LockoutBegin. Entry 0, a pair not
    // configured, comes last.
    size_t pending = 1;
    auto settleEntries = [&](uint32_t entered)
    {
        for (; pending < m_OperationEntries.size(); ++pending)
        {
            SOperationEntry& entry = m_OperationEntries[pending];
            uint32_t place = entry.LockoutBegin;
            if (place == NOT_ENTERED)
            {
                place = FindEntry(m_Nodes[m_Operations[pending - 1]].ID);
                entry.LockoutBegin = place;
            }
            if (place != NOT_ENTERED && place > entered)
                return;
            const SOperationNode* node =
                place != NOT_ENTERED ? &m_Nodes[m_Entered[place]] : nullptr;
            entry.Found = node != nullptr ? 1 : 0;
            entry.Complete = node != nullptr ? static_cast<uint8_t>(node->LockoutsComplete) : 0;
            entry.LockoutBegin = node != nullptr ? node->LockoutBegin : 0;
            entry.LockoutCount = node != nullptr ? node->LockoutCount : 0;
        }
    };

    for (uint32_t e = 0; e < count; ++e)
    {
        SOperationNode* node = &m_Nodes[m_Entered[e]];
        // This operation's affected nodes, as Validate looked them up.
        const uint32_t* affected = m_Load.AffectEntries.data() + node->AffectBegin;
        uint64_t own = 0;
        for (uint32_t a = 0; a < node->Affects.Count; ++a)
        {
            const uint32_t target = affected[a];
            if (target == NOT_ENTERED)
                continue;
            SExpansionNode& info = nodes[target];
            own = AddLeafCounts(own, info.Leaves);
            if (info.Leaves > 1 && nodes[info.Branch].Counted == 0)
            {
                nodes[info.Branch].Counted = 1;
                kept = AddLeafCounts(kept, info.Leaves);
            }
        }
        if (own > limit || kept > limit)
        {
            // The count that passed the limit: the operation's own walk, or
            // else the leaves the table would keep with its runs.
            const uint64_t passed = own > limit ? own : kept;
            const uint32_t shown = passed < UINT32_MAX ? static_cast<uint32_t>(passed) : UINT32_MAX;
            Trace(ModuleTrace(), TRACE_EXPANSION_TOO_LARGE, node->Type, node->Value, shown,
                  static_cast<uint32_t>(limit));
            m_Segments.clear();
            m_Leaves.clear();
            for (uint32_t entered : m_Entered)
            {
                m_Nodes[entered].LockoutBegin = 0;
                m_Nodes[entered].LockoutCount = 0;
            }
            // Every pair then answers as before its expansion: none found.
            for (size_t k = 1; k < m_OperationEntries.size(); ++k)
                m_OperationEntries[k] = SOperationEntry{0, 0, 0, 1};
            return 0;
        }

        node->LockoutBegin = static_cast<uint32_t>(m_Segments.size());
        node->LockoutsComplete = 1;
        for (uint32_t a = 0; a < node->Affects.Count; ++a)
        {
            const uint32_t target = affected[a];
            if (target == NOT_ENTERED)
            {
                node->LockoutsComplete = 0;
                continue;
            }
            const SExpansionNode& info = nodes[target];
            node->LockoutsComplete &= info.Complete;
            if (info.Leaves == 0)
                continue;
            SLockoutSegment segment = {node->Affects[a].Time, info.Leaves, 0};
            segment.Leaf = info.Leaves == 1 ? info.LeafOrRun : keepRun(info.Branch);
            m_Segments.push_back(segment);
        }
        node->LockoutCount = static_cast<uint32_t>(m_Segments.size()) - node->LockoutBegin;
        settleEntries(e);
    }
    settleEntries(NOT_ENTERED - 1);

    SOperationEntry& none = m_OperationEntries[0];
    const uint32_t place = FindEntry(NODE_ID_NONE);
    if (place != NOT_ENTERED)
    {
        const SOperationNode& node = m_Nodes[m_Entered[place]];
        none = SOperationEntry{node.LockoutBegin, node.LockoutCount, 1,
                               static_cast<uint8_t>(node.LockoutsComplete)};
    }
    return 1;
}

// A segment of more than one leaf holds no ID of its own: its tag is never
// read, and is 0.
void COperationMgr::TagLeaves()
{
    m_SegmentTags.resize(m_Segments.size());
    for (size_t s = 0; s < m_Segments.size(); ++s)
    {
        const SLockoutSegment& segment = m_Segments[s];
        m_SegmentTags[s] = segment.Count == 1 ? CTimerStore::TagOf(segment.Leaf) : 0;
    }
    m_SegmentTags.shrink_to_fit();
    m_LeafTags.resize(m_Leaves.size());
    for (size_t k = 0; k < m_Leaves.size(); ++k)
        m_LeafTags[k] = CTimerStore::TagOf(m_Leaves[k]);
    m_LeafTags.shrink_to_fit();
}

// The structure of a configuration file as the tool reads it from the host
// loader's XML tree: which element is a type group, a sub-group, an
// operation or an affect entry, its ID, line and name, and the paths from an
// operation's affects down to the nodes they end on.
//
// This is host knowledge (the tree and its lines), used to say *where* and
// *through what* things happen. What the library decides (acceptance, the
// stored times, the timers a Perform starts) always comes from the library's
// own answers; the tool compares the two and reports any difference.
#ifndef LOCKOUT_TOOLS_CONFIGMODEL_H
#define LOCKOUT_TOOLS_CONFIGMODEL_H

#include "ScriptTree.h"

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class ENodeLevel : uint8_t
{
    TYPE_GROUP,
    SUB_GROUP,
    OPERATION,
    AFFECT,
};

struct SConfigNode;

// A node's children: a run of the model's one table of them.
class CConfigNodeList
{
public:
    SConfigNode* const* begin() const { return m_Begin; }
    SConfigNode* const* end() const { return m_Begin + m_Size; }
    size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    SConfigNode* operator[](size_t index) const { return m_Begin[index]; }

private:
    friend class CConfigModel;

    SConfigNode** m_Begin = nullptr;
    uint32_t m_Size = 0;
};

struct SConfigNode
{
    const CScriptNode* Element = nullptr;
    SConfigNode* Parent = nullptr;
    // The "Name" attribute in UTF-8, its control characters written out
    // (PrintableUtf8); empty when there is none.
    std::string Name;
    // The element's name in UTF-8 ("Operation"), kept by the tree or the
    // model.
    std::string_view ElementName;
    // Type groups: sub-groups; sub-groups: operations; operations: affect
    // entries. In file order.
    CConfigNodeList Children;
    int32_t ID = 0;
    int32_t Line = 0;
    // 1 for a type group ... 4 for an affect entry.
    int Depth = 1;
    // As the library reads them: a type group's "Type" for the whole
    // subtree; an operation's "Value"; -1 and -2 for the groups.
    int32_t Type = -1;
    int32_t Value = -1;
    // Affect entries: the node named and the time as written ("Lockout").
    int32_t AffectID = -1;
    int32_t Lockout = 0;
    ENodeLevel Level = ENodeLevel::TYPE_GROUP;
    // Set when the library refused the node's ID as taken already.
    bool Refused = false;
};

// One end of an operation's lockout: an affect entry of the operation, and
// a node without children reached from it (the affected node itself, or an
// operation or empty group under it).
struct SReach
{
    const SConfigNode* Affect = nullptr;
    // The node that holds the ID at the end; null when no node holds it.
    const SConfigNode* Leaf = nullptr;
    int32_t LeafID = -1;
    // The groups passed from the affected node down, the affected node
    // first; empty when the affect names the leaf itself.
    std::vector<const SConfigNode*> Through;
};

class CConfigModel
{
public:
    // Turns a name as the file holds it into UTF-8 for display.
    using NameDecoder = std::function<std::string(const std::string&)>;

    // `decodeName` converts the "Name" attributes (and element names) of a
    // file in another encoding; without one, bytes that are not UTF-8 are
    // shown as U+FFFD.
    CConfigModel(const CScriptTree& tree, std::string file, NameDecoder decodeName = NameDecoder());
    CConfigModel(const CConfigModel&) = delete;
    CConfigModel& operator=(const CConfigModel&) = delete;

    const std::string& File() const { return m_File; }
    int32_t RootLine() const { return m_RootLine; }

    // Operations in file order.
    const std::vector<SConfigNode*>& Operations() const { return m_Operations; }
    const std::vector<SConfigNode*>& TypeGroups() const { return m_TypeGroups; }
    // Type groups, sub-groups and operations in the order the library
    // enters them in its node map: everything under a group before the
    // group, siblings in file order.
    const std::vector<SConfigNode*>& EntryOrder() const { return m_EntryOrder; }
    // Every affect entry, in file order.
    const std::vector<SConfigNode*>& Affects() const { return m_Affects; }

    // The node of levels 1 to 3 that is the `nth` (from 0) with `id` in
    // entry order; null when fewer have it. Found in O(log n), however many
    // share the ID.
    SConfigNode* NthWithID(int32_t id, size_t nth) const;
    // The node that answers for `id`: the first one with it in entry order
    // that the library did not refuse; null when there is none.
    const SConfigNode* Holder(int32_t id) const;
    void MarkRefused(SConfigNode* node) { node->Refused = true; }

    // The operations with this pair, in file order.
    std::vector<const SConfigNode*> OperationsWithPair(int32_t type, int32_t value) const;
    // The first of them (the one the library resolves the pair to), or null.
    const SConfigNode* FirstWithPair(int32_t type, int32_t value) const;
    // The `nth` of them (from 0), or null; in O(log n).
    const SConfigNode* NthWithPair(int32_t type, int32_t value, size_t nth) const;

    // Every end of the operation's lockouts, in the order of its affect
    // entries and, under a group, depth first in children order. A group's
    // child IDs lead to the node that holds the ID, as in the library's
    // table; a path that would come back to a node it is in stops there.
    std::vector<SReach> Reaches(const SConfigNode& operation) const;

    // "operation 111 "Slash" (Type 1, Value 1)", "sub-group 110 "Melee"",...
    static std::string Describe(const SConfigNode& node);
    // "Slash" or "111" when the node has no name.
    static std::string ShortName(const SConfigNode& node);
    static const char* LevelName(ENodeLevel level);

private:
    SConfigNode* Add(const CScriptNode& element, ENodeLevel level, SConfigNode* parent);
    std::string Decode(std::string_view text) const;
    void Expand(const SConfigNode& node, const SConfigNode& affect,
                std::vector<const SConfigNode*>* path, std::vector<SReach>* out) const;

    std::string m_File;
    int32_t m_RootLine;
    NameDecoder m_DecodeName;
    // Sized once for the whole tree, so the nodes never move; the children
    // of every node are a run of `m_Children`.
    std::vector<SConfigNode> m_Nodes;
    std::unique_ptr<SConfigNode*[]> m_Children;
    size_t m_ChildrenUsed = 0;
    // Element names that are not ASCII, decoded.
    std::deque<std::string> m_DecodedElementNames;
    std::vector<SConfigNode*> m_TypeGroups;
    std::vector<SConfigNode*> m_Operations;
    std::vector<SConfigNode*> m_Affects;
    std::vector<SConfigNode*> m_EntryOrder;
    // Sorted by ID, equal IDs in entry order.
    std::vector<std::pair<int32_t, SConfigNode*>> m_ByID;
    // Operations sorted by pair, equal pairs in file order.
    std::vector<std::pair<std::pair<int32_t, int32_t>, const SConfigNode*>> m_ByPair;
};

#endif

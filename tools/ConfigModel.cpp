/*
 * Flattens the script tree into one array of nodes and answers lookups by ID, by (Type, Value)
 * pair and by reach. The constructor walks the four levels once, with Add placing each node and
 * its slot in the parent's run, then builds two sorted indexes for binary search. Nodes keep
 * pointers and name views into the tree, so the tree must outlive the model. Holder, and Reaches
 * through it, skip nodes marked as refused, so the marks must be set before their answers are
 * used.
 */
#include "ConfigModel.h"

#include "Utf8Text.h"

#include <algorithm>
#include <utility>

namespace
{

// Deeper than any configuration the library reads (three levels of groups
// and operations); a guard against a path that never ends.
const size_t MAX_PATH_DEPTH = 64;

// A missing key yields the default given by the caller, which is how an entry without "Lockout"
// gets 0 and an operation without "Value" gets -1.
int32_t ReadInt(const CScriptNode& element, const char* key, int32_t defaultValue)
{
    int32_t value = defaultValue;
    // GetInt is part of the script interface and not const; it only reads.
    const_cast<CScriptNode&>(element).GetInt(key, &value, defaultValue);
    return value;
}

// The elements of the four levels the model holds.
size_t CountElements(const CScriptNode& node, int level)
{
    size_t count = 0;
    for (const auto& child : node.Children())
    {
        // Null children are left out and the descent stops at level 4, exactly as in the
        // constructor's loops. The count sizes both tables, so the two walks must stay in step.
        if (child)
            count += 1 + (level < 4 ? CountElements(*child, level + 1) : 0);
    }
    return count;
}

// Printable ASCII: shown as it is, in UTF-8 and in every encoding a file
// may declare.
bool IsPrintableAscii(std::string_view text)
{
    for (char c : text)
    {
        // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative.
        // Bytes of 0x7F and above count as not printable.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    }
    return true;
}

// Compares an index entry with a bare key, so a binary search needs no made-up node to search for.
template <class TKey, class TValue>
bool KeyBefore(const std::pair<TKey, TValue>& entry, const TKey& key)
{
    return entry.first < key;
}

} // namespace

CConfigModel::CConfigModel(const CScriptTree& tree, std::string file, NameDecoder decodeName)
    : m_File(std::move(file)), m_RootLine(0), m_DecodeName(std::move(decodeName))
{
    const CScriptNode* root = tree.Root();
    // Without a root the model stays empty: the lists have no entries and lookups by ID or pair
    // return null or an empty list.
    if (root == nullptr)
        return;
    m_RootLine = root->Line();
    const size_t count = CountElements(*root, 1);
    // Parents, lists and indexes hold raw pointers into m_Nodes. Reserving the full count means
    // emplace_back never reallocates and those pointers stay valid.
    m_Nodes.reserve(count);
    // The slots start uninitialised. Each is written when its child is added, and a node's m_Size
    // covers only the slots already written.
    m_Children.reset(new SConfigNode*[count]);
    for (const auto& group : root->Children())
    {
        if (!group)
            continue;
        SConfigNode* typeGroup = Add(*group, ENodeLevel::TYPE_GROUP, nullptr);
        typeGroup->Type = ReadInt(*group, "Type", -1);
        typeGroup->Value = -1;
        m_TypeGroups.push_back(typeGroup);
        for (const auto& sub : group->Children())
        {
            if (!sub)
                continue;
            SConfigNode* subGroup = Add(*sub, ENodeLevel::SUB_GROUP, typeGroup);
            // "Type" is read on the type group alone and copied down, so a "Type" written on a
            // sub-group or an operation has no effect here.
            subGroup->Type = typeGroup->Type;
            subGroup->Value = -2;
            for (const auto& op : sub->Children())
            {
                if (!op)
                    continue;
                SConfigNode* operation = Add(*op, ENodeLevel::OPERATION, subGroup);
                operation->Type = typeGroup->Type;
                operation->Value = ReadInt(*op, "Value", -1);
                m_Operations.push_back(operation);
                for (const auto& entry : op->Children())
                {
                    if (!entry)
                        continue;
                    SConfigNode* affect = Add(*entry, ENodeLevel::AFFECT, operation);
                    affect->AffectID = ReadInt(*entry, "ID", -1);
                    affect->Lockout = ReadInt(*entry, "Lockout", 0);
                    m_Affects.push_back(affect);
                }
                // Each node is entered after its children have been. A type group 100 with
                // sub-group 110 and operations 111 and 112 gives the order 111, 112, 110, 100.
                // Affect entries are not entered, so no ID lookup returns one.
                m_EntryOrder.push_back(operation);
            }
            m_EntryOrder.push_back(subGroup);
        }
        m_EntryOrder.push_back(typeGroup);
    }
    m_ByID.reserve(m_EntryOrder.size());
    for (SConfigNode* node : m_EntryOrder)
        m_ByID.emplace_back(node->ID, node);
    // Only the ID is compared, and the sort is stable, so equal IDs keep their entry order.
    // Comparing whole pairs would order them by address, which puts a group before its own
    // children and would change which node Holder finds.
    std::stable_sort(m_ByID.begin(), m_ByID.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    m_ByPair.reserve(m_Operations.size());
    // Only operations are indexed, so the -1 and -2 stored as group values cannot match a pair
    // lookup.
    for (const SConfigNode* op : m_Operations)
        m_ByPair.emplace_back(std::make_pair(op->Type, op->Value), op);
    std::stable_sort(m_ByPair.begin(), m_ByPair.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

SConfigNode* CConfigModel::Add(const CScriptNode& element, ENodeLevel level, SConfigNode* parent)
{
    m_Nodes.emplace_back();
    SConfigNode* node = &m_Nodes.back();
    node->Element = &element;
    node->Level = level;
    node->ID = element.ID();
    node->Line = element.Line();
    // The enum counts from 0, so TYPE_GROUP becomes depth 1 and AFFECT depth 4.
    node->Depth = static_cast<int>(level) + 1;
    const std::string_view elementName(element.Name());
    if (IsPrintableAscii(elementName))
        node->ElementName = elementName;
    else
        node->ElementName = m_DecodedElementNames.emplace_back(Decode(elementName));
    if (const CScriptAttribute name = element.FindAttribute("Name"))
        node->Name = Decode(name.Value());
    node->Parent = parent;
    // Room for the children the model will hold, next to one another.
    if (level != ENodeLevel::AFFECT)
    {
        // The whole run is claimed before any child is added, because grandchildren are added
        // between siblings. A type group with 2 sub-groups takes slots 0 and 1; its first
        // sub-group with 3 operations takes 2 to 4; the first of those operations starts at 5.
        node->Children.m_Begin = m_Children.get() + m_ChildrenUsed;
        for (const CScriptNode* child : element.Children())
            m_ChildrenUsed += child != nullptr ? 1 : 0;
    }
    if (parent != nullptr)
        parent->Children.m_Begin[parent->Children.m_Size++] = node;
    return node;
}

SConfigNode* CConfigModel::NthWithID(int32_t id, size_t nth) const
{
    const auto first =
        std::lower_bound(m_ByID.begin(), m_ByID.end(), id, KeyBefore<int32_t, SConfigNode*>);
    // The distance test comes first and keeps first[nth] inside the index. With IDs 110, 111, 111,
    // 120, asking for 111 with nth 1 finds the second 111, while nth 2 lands on 120 and gives
    // null.
    if (static_cast<size_t>(m_ByID.end() - first) <= nth || first[nth].first != id)
        return nullptr;
    return first[nth].second;
}

const SConfigNode* CConfigModel::Holder(int32_t id) const
{
    for (auto it =
             std::lower_bound(m_ByID.begin(), m_ByID.end(), id, KeyBefore<int32_t, SConfigNode*>);
         it != m_ByID.end() && it->first == id; ++it)
    {
        // A refused node is passed over and the next one with the same ID gets its turn.
        if (!it->second->Refused)
            return it->second;
    }
    return nullptr;
}

std::vector<const SConfigNode*> CConfigModel::OperationsWithPair(int32_t type, int32_t value) const
{
    const std::pair<int32_t, int32_t> pair(type, value);
    std::vector<const SConfigNode*> ops;
    for (auto it = std::lower_bound(m_ByPair.begin(), m_ByPair.end(), pair,
                                    KeyBefore<std::pair<int32_t, int32_t>, const SConfigNode*>);
         it != m_ByPair.end() && it->first == pair; ++it)
        ops.push_back(it->second);
    return ops;
}

const SConfigNode* CConfigModel::FirstWithPair(int32_t type, int32_t value) const
{
    return NthWithPair(type, value, 0);
}

const SConfigNode* CConfigModel::NthWithPair(int32_t type, int32_t value, size_t nth) const
{
    const std::pair<int32_t, int32_t> pair(type, value);
    const auto first = std::lower_bound(m_ByPair.begin(), m_ByPair.end(), pair,
                                        KeyBefore<std::pair<int32_t, int32_t>, const SConfigNode*>);
    if (static_cast<size_t>(m_ByPair.end() - first) <= nth || first[nth].first != pair)
        return nullptr;
    return first[nth].second;
}

std::string CConfigModel::Decode(std::string_view text) const
{
    // Most names are printable ASCII. Any other is decoded and its control
    // characters written out: every report shows the model's names.
    const std::string copy(text);
    // Printable ASCII needs neither decoding nor escaping, so both are skipped. Without a decoder
    // the raw bytes go straight to PrintableUtf8.
    if (IsPrintableAscii(text))
        return copy;
    return PrintableUtf8(m_DecodeName ? m_DecodeName(copy) : copy);
}

std::vector<SReach> CConfigModel::Reaches(const SConfigNode& operation) const
{
    std::vector<SReach> out;
    for (const SConfigNode* affect : operation.Children)
    {
        const SConfigNode* target = Holder(affect->AffectID);
        // An affect whose ID no node holds still gives a reach, with a null Leaf and an empty
        // path, so callers must test Leaf before using it.
        if (target == nullptr)
        {
            SReach reach;
            reach.Affect = affect;
            reach.LeafID = affect->AffectID;
            out.push_back(reach);
            continue;
        }
        std::vector<const SConfigNode*> path;
        Expand(*target, *affect, &path, &out);
    }
    return out;
}

void CConfigModel::Expand(const SConfigNode& node, const SConfigNode& affect,
                          std::vector<const SConfigNode*>* path, std::vector<SReach>* out) const
{
    // Operations have no children in the table (their entries are affects).
    const bool leaf = node.Level == ENodeLevel::OPERATION || node.Children.empty();
    // Only the current path is searched, so a group reached by two separate branches is expanded
    // both times. A group met again on its own path, or at the depth limit, is recorded as the
    // end, and Leaf then points to a node that has children.
    const bool looping = std::find(path->begin(), path->end(), &node) != path->end();
    if (leaf || looping || path->size() >= MAX_PATH_DEPTH)
    {
        SReach reach;
        reach.Affect = &affect;
        reach.Leaf = &node;
        reach.LeafID = node.ID;
        reach.Through = *path;
        out->push_back(reach);
        return;
    }
    path->push_back(&node);
    for (const SConfigNode* child : node.Children)
    {
        // The child's ID is resolved again instead of following the child itself: if the child was
        // refused, the path continues at the other node that holds its ID.
        const SConfigNode* holder = Holder(child->ID);
        if (holder == nullptr)
        {
            SReach reach;
            reach.Affect = &affect;
            reach.LeafID = child->ID;
            reach.Through = *path;
            out->push_back(reach);
            continue;
        }
        Expand(*holder, affect, path, out);
    }
    // Takes this group off again so that the caller's next sibling starts from the same path.
    path->pop_back();
}

const char* CConfigModel::LevelName(ENodeLevel level)
{
    switch (level)
    {
    case ENodeLevel::TYPE_GROUP:
        return "type group";
    case ENodeLevel::SUB_GROUP:
        return "sub-group";
    case ENodeLevel::OPERATION:
        return "operation";
    case ENodeLevel::AFFECT:
        return "affect entry";
    }
    return "node";
}

std::string CConfigModel::ShortName(const SConfigNode& node)
{
    return node.Name.empty() ? std::to_string(node.ID) : node.Name;
}

std::string CConfigModel::Describe(const SConfigNode& node)
{
    // An affect entry is described by the ID it names and its time as written, not by its own node
    // ID.
    if (node.Level == ENodeLevel::AFFECT)
        return "affect entry ID=" + std::to_string(node.AffectID) +
               " Lockout=" + std::to_string(node.Lockout);
    std::string text = std::string(LevelName(node.Level)) + " " + std::to_string(node.ID);
    if (!node.Name.empty())
        text += " \"" + node.Name + "\"";
    if (node.Level == ENodeLevel::OPERATION)
        text +=
            " (Type " + std::to_string(node.Type) + ", Value " + std::to_string(node.Value) + ")";
    else if (node.Level == ENodeLevel::TYPE_GROUP)
        text += " (Type " + std::to_string(node.Type) + ")";
    return text;
}

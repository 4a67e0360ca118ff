#include "ScriptTree.h"

#include <string.h>

#include <algorithm>

bool ParseInt32(const char* text, int32_t* out)
{
    // Leading blanks are those of isspace in the C locale.
    const char* at = text;
    while (*at == ' ' || (*at >= '\t' && *at <= '\r'))
        ++at;
    const bool negative = *at == '-';
    if (*at == '+' || *at == '-')
        ++at;
    if (*at < '0' || *at > '9')
        return false;
    // Past 2^31 no later digit brings the number back into the range.
    const int64_t limit = negative ? INT64_C(2147483648) : INT64_C(2147483647);
    int64_t value = 0;
    for (; *at >= '0' && *at <= '9'; ++at)
    {
        value = value * 10 + (*at - '0');
        if (value > limit)
            return false;
    }
    while (*at == ' ' || *at == '\t')
        ++at;
    if (*at != '\0')
        return false;
    *out = static_cast<int32_t>(negative ? -value : value);
    return true;
}

size_t CScriptAttributes::size() const
{
    size_t count = 0;
    for (pugi::xml_attribute at = m_Element.first_attribute(); at; at = at.next_attribute())
        ++count;
    return count;
}

int32_t CScriptNode::GetInt(const char* key, int32_t* out, int32_t defaultValue)
{
    int32_t value = defaultValue;
    int32_t found = 0;
    if (key != nullptr)
    {
        const pugi::xml_attribute attribute = m_Element.attribute(key);
        int32_t number = 0;
        if (attribute && ParseInt32(attribute.value(), &number))
        {
            value = number;
            found = 1;
        }
    }
    if (out != nullptr)
        *out = value;
    return found;
}

CScriptAttribute CScriptNode::FindAttribute(std::string_view key) const
{
    for (pugi::xml_attribute at = m_Element.first_attribute(); at; at = at.next_attribute())
    {
        if (key == at.name())
            return CScriptAttribute(at);
    }
    return CScriptAttribute(pugi::xml_attribute());
}

int32_t CScriptNode::Line() const
{
    return m_Tree != nullptr ? m_Tree->LineAt(m_Element.offset_debug()) : 0;
}

CScriptTree::CScriptTree(std::string name) : m_Name(std::move(name))
{
}

CScriptTree::CScriptTree(std::string name, std::shared_ptr<const std::string> text)
    : m_Name(std::move(name)), m_Text(std::move(text))
{
}

CScriptTree::~CScriptTree() = default;

namespace
{

// Calls `visit`(element, level) for `root` and every element under it, in
// document order and without recursion however deep they nest, until it
// answers false; answers whether it never did.
template <typename TVisit> bool WalkElements(const pugi::xml_node& root, TVisit visit)
{
    int depth = 0;
    pugi::xml_node at = root;
    for (;;)
    {
        if (at.type() == pugi::node_element)
        {
            if (!visit(at, depth))
                return false;
            if (pugi::xml_node child = at.first_child())
            {
                at = child;
                ++depth;
                continue;
            }
        }
        while (at != root && !at.next_sibling())
        {
            at = at.parent();
            --depth;
        }
        if (at == root)
            return true;
        at = at.next_sibling();
    }
}

} // namespace

// The nodes are made in one walk of the document, in document order, which
// is the order of the parse's memory: each element is checked as it is met,
// so the first refused is the first in the file, and listed at its level.
// The elements of a level in document order are the children of the level
// above, one parent after the other, so each level becomes a table in
// which every node's children are a run.
bool CScriptTree::IndexElements(const pugi::xml_node& root, const ElementCheck& check)
{
    struct SMet
    {
        pugi::xml_node Element;
        int32_t ID;
        uint32_t ChildCount;
    };
    std::vector<std::vector<SMet>> met;
    const bool accepted = WalkElements(root,
                                       [&](const pugi::xml_node& element, int depth)
                                       {
                                           const size_t level = static_cast<size_t>(depth);
                                           if (level == met.size())
                                               met.emplace_back();
                                           // The last element met one level up is the parent.
                                           if (level > 0)
                                               ++met[level - 1].back().ChildCount;
                                           met[level].push_back(SMet{element, 0, 0});
                                           return check(element, depth, &met[level].back().ID);
                                       });
    m_Levels.clear();
    if (!accepted)
        return false;

    for (size_t depth = 0; depth < met.size(); ++depth)
    {
        const std::vector<SMet>& elements = met[depth];
        m_Levels.emplace_back(new CScriptNode[elements.size()]);
        CScriptNode* level = m_Levels.back().get();
        for (size_t i = 0; i < elements.size(); ++i)
        {
            level[i].m_Element = elements[i].Element;
            level[i].m_ID = elements[i].ID;
            level[i].m_ChildCount = elements[i].ChildCount;
            level[i].m_Tree = this;
        }
        // The level above, in its order, takes its runs of this one.
        if (depth > 0)
        {
            CScriptNode* run = level;
            CScriptNode* parents = m_Levels[depth - 1].get();
            for (size_t i = 0; i < met[depth - 1].size(); ++i)
            {
                parents[i].m_Children = run;
                run += parents[i].m_ChildCount;
            }
        }
    }
    return true;
}

int32_t CScriptTree::LineAt(ptrdiff_t offset) const
{
    if (!m_Text || offset < 0 || static_cast<size_t>(offset) > m_Text->size())
        return 0;
    if (!m_LinesCounted)
        CountLines();
    // Lines are mostly asked in document order (a tool asks every node's
    // in turn), so the search starts at the last answer and strides ahead,
    // doubling, to the run that holds the offset.
    const size_t at = static_cast<size_t>(offset);
    auto from = m_LineStarts.begin() + static_cast<ptrdiff_t>(m_LastLine);
    if (from != m_LineStarts.begin() && *(from - 1) > at)
        from = m_LineStarts.begin();
    auto to = from;
    for (ptrdiff_t stride = 1; to != m_LineStarts.end() && *to <= at; stride *= 2)
    {
        from = to + 1;
        to = m_LineStarts.end() - to > stride ? to + stride : m_LineStarts.end();
    }
    const auto later = std::upper_bound(from, to, at);
    m_LastLine = static_cast<size_t>(later - m_LineStarts.begin());
    return static_cast<int32_t>(m_LastLine) + 1;
}

void CScriptTree::CountLines() const
{
    const std::string& text = *m_Text;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (memchr(begin, '\r', text.size()) == nullptr)
    {
        for (const char* at = begin; (at = static_cast<const char*>(memchr(at, '\n', end - at)));)
            m_LineStarts.push_back(static_cast<size_t>(++at - begin));
    }
    else
    {
        for (size_t i = 0; i < text.size(); ++i)
        {
            if (text[i] == '\n' ||
                (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
                m_LineStarts.push_back(i + 1);
        }
    }
    m_LinesCounted = true;
}

// --- Literal trees --------------------------------------------------------------

namespace
{

// The literal's attributes as a node keeps them: one per key, the last value
// in the place of the first.
std::vector<std::pair<const std::string*, const std::string*>>
KeptAttributes(const SScriptLiteral& literal)
{
    std::vector<std::pair<const std::string*, const std::string*>> kept;
    for (const auto& attribute : literal.Attributes)
    {
        auto seen =
            std::find_if(kept.begin(), kept.end(),
                         [&](const auto& entry) { return *entry.first == attribute.first; });
        if (seen != kept.end())
            seen->second = &attribute.second;
        else
            kept.emplace_back(&attribute.first, &attribute.second);
    }
    return kept;
}

// Nodes of the literal's tree, null children included.
size_t CountLiteral(const SScriptLiteral& literal)
{
    size_t count = 1;
    for (const SScriptLiteral& child : literal.Children)
        count += child.IsNull ? 1 : CountLiteral(child);
    return count;
}

} // namespace

// The literal's elements are made in a document of the tree's own, and its
// nodes over them as a file's would be, but for the IDs, which are the
// literal's, and the null children, which have no element.
CScriptTree::CScriptTree(std::string name, const SScriptLiteral& root) : m_Name(std::move(name))
{
    m_Levels.emplace_back(new CScriptNode[CountLiteral(root)]);
    CScriptNode* next = m_Levels[0].get() + 1;
    const std::function<void(CScriptNode&, pugi::xml_node, const SScriptLiteral&)> write =
        [&](CScriptNode& node, pugi::xml_node parent, const SScriptLiteral& literal)
    {
        node.m_Element = parent.append_child(literal.Name.c_str());
        for (const auto& attribute : KeptAttributes(literal))
            node.m_Element.append_attribute(attribute.first->c_str())
                .set_value(attribute.second->c_str());
        node.m_ID = literal.ID;
        node.m_Children = next;
        node.m_ChildCount = static_cast<uint32_t>(literal.Children.size());
        next += literal.Children.size();
        for (size_t i = 0; i < literal.Children.size(); ++i)
        {
            if (!literal.Children[i].IsNull)
                write(node.m_Children[i], node.m_Element, literal.Children[i]);
        }
    };
    write(m_Levels[0][0], m_Document, root);
}

std::unique_ptr<CScriptTree> Build(const SScriptLiteral& literal)
{
    return std::make_unique<CScriptTree>("test", literal);
}

static SScriptLiteral MakeLiteral(std::string name, int32_t id,
                                  std::vector<std::pair<std::string, std::string>> attributes,
                                  std::vector<SScriptLiteral> children)
{
    SScriptLiteral literal;
    literal.Name = std::move(name);
    literal.ID = id;
    literal.Attributes = std::move(attributes);
    literal.Children = std::move(children);
    return literal;
}

SScriptLiteral Root(std::vector<SScriptLiteral> typeGroups, int32_t id)
{
    return MakeLiteral("Lockout", id, {}, std::move(typeGroups));
}

SScriptLiteral TypeGroup(int32_t id, int32_t type, std::vector<SScriptLiteral> subGroups)
{
    return MakeLiteral("TypeGroup", id, {{"Type", std::to_string(type)}}, std::move(subGroups));
}

SScriptLiteral TypeGroupWithoutType(int32_t id, std::vector<SScriptLiteral> subGroups)
{
    return MakeLiteral("TypeGroup", id, {}, std::move(subGroups));
}

SScriptLiteral SubGroup(int32_t id, std::vector<SScriptLiteral> operations)
{
    return MakeLiteral("SubGroup", id, {}, std::move(operations));
}

SScriptLiteral Operation(int32_t id, int32_t value, std::vector<SScriptLiteral> affects)
{
    return MakeLiteral("Operation", id, {{"Value", std::to_string(value)}}, std::move(affects));
}

SScriptLiteral OperationWithoutValue(int32_t id, std::vector<SScriptLiteral> affects)
{
    return MakeLiteral("Operation", id, {}, std::move(affects));
}

// Affect(111, 1500) gives node ID 111 with the attributes ID="111" and Lockout="1500".
SScriptLiteral Affect(int32_t affectID, int32_t lockout)
{
    // As in a file, the element's ID attribute is also its node ID.
    return MakeLiteral("Affect", affectID,
                       {{"ID", std::to_string(affectID)}, {"Lockout", std::to_string(lockout)}},
                       {});
}

SScriptLiteral AffectWith(std::vector<std::pair<std::string, std::string>> attributes)
{
    // The node ID stays 0 even when the attributes include an "ID" text.
    return MakeLiteral("Affect", 0, std::move(attributes), {});
}

SScriptLiteral NullNode()
{
    SScriptLiteral literal;
    literal.IsNull = true;
    return literal;
}

std::unique_ptr<CScriptTree> MakeScript(const SScriptLiteral& root, std::string name)
{
    return std::make_unique<CScriptTree>(std::move(name), root);
}

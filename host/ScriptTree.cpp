/*
 * Builds configuration trees in memory and answers queries on them. The literal functions nest
 * plain descriptions, which Build turns recursively into nodes that own their children, and
 * MakeScript wraps the result in a named tree. Numbers are stored as attribute text and parsed
 * again on each GetInt call, so built trees take the same parsing path as text from elsewhere.
 */
#include "ScriptTree.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

CScriptNode::CScriptNode(std::string name, int32_t id, int32_t line)
    : m_Name(std::move(name)), m_ID(id), m_Line(line)
{
}

int32_t CScriptNode::GetChildCount()
{
    return static_cast<int32_t>(m_Children.size());
}

// The node keeps ownership of the child it returns. Null means either an index out of range or a
// null child, so callers walking up to GetChildCount must still check each result.
IScriptNode* CScriptNode::GetChild(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_Children.size())
        return nullptr;
    return m_Children[static_cast<size_t>(index)].get();
}

// Strict parse: leading/trailing blanks are allowed, anything else that is
// not part of a decimal integer makes the attribute unusable.
static bool ParseInt32(const std::string& text, int32_t* out)
{
    // The common text, at most nine digits with an optional minus sign,
    // read directly: it cannot leave the range, and strtoll would give the
    // same value.
    const size_t size = text.size();
    const size_t sign = size > 0 && text[0] == '-' ? 1 : 0;
    // Nine digits reach at most 999999999, below the 32-bit limit of 2147483647, so the sum cannot
    // overflow. Longer text, an empty string or a lone minus sign goes to strtoll.
    if (size > sign && size - sign <= 9)
    {
        int32_t value = 0;
        size_t i = sign;
        while (i < size && text[i] >= '0' && text[i] <= '9')
            value = value * 10 + (text[i++] - '0');
        // Text that stops early, such as "12 ", is not refused yet; strtoll below starts again
        // from its beginning.
        if (i == size)
        {
            *out = sign != 0 ? -value : value;
            return true;
        }
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look out of range.
    errno = 0;
    long long value = strtoll(begin, &end, 10);
    // The range is tested on the wider value, before the cast could change it: "2147483648" fits a
    // long long but is refused here.
    if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return false;
    // strtoll skips leading blanks itself but stops at trailing ones, so "12 " passes and "12x"
    // does not.
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return false;
    *out = static_cast<int32_t>(value);
    return true;
}

static bool SameChars(const char* a, const char* b, size_t size)
{
    for (size_t i = 0; i < size; ++i)
    {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// Returns 1 only when the attribute exists and parses. Otherwise `out` receives the default, as it
// does for a null key. `out` may be null when just the result matters.
int32_t CScriptNode::GetInt(const char* key, int32_t* out, int32_t defaultValue)
{
    int32_t value = defaultValue;
    // Compared in place: no text made for the key on every read.
    const std::string* text = nullptr;
    if (key != nullptr)
    {
        // The key's length is taken once; a name of another length is passed
        // over without reading its characters, and names as short as these
        // are compared here rather than by a call.
        const size_t keySize = strlen(key);
        for (const auto& attribute : m_Attributes)
        {
            // The size test comes first, so SameChars never reads beyond either text.
            if (attribute.first.size() == keySize &&
                SameChars(attribute.first.data(), key, keySize))
            {
                text = &attribute.second;
                break;
            }
        }
    }
    int32_t found = text != nullptr && ParseInt32(*text, &value) ? 1 : 0;
    // Keeps the default in force after a failed parse, whatever ParseInt32 did with its output.
    if (!found)
        value = defaultValue;
    if (out != nullptr)
        *out = value;
    return found;
}

// Replaces the text of an existing key in place, so keys stay unique and keep the order in which
// they were first set.
void CScriptNode::SetAttribute(std::string key, std::string value)
{
    for (auto& attribute : m_Attributes)
    {
        if (attribute.first == key)
        {
            attribute.second = std::move(value);
            return;
        }
    }
    m_Attributes.emplace_back(std::move(key), std::move(value));
}

const std::string* CScriptNode::FindAttribute(const std::string& key) const
{
    for (const auto& attribute : m_Attributes)
    {
        if (attribute.first == key)
            return &attribute.second;
    }
    return nullptr;
}

// Takes ownership and returns a plain pointer for further filling; it stays valid as long as this
// node keeps the child, even when the vector grows, because the nodes live on the heap.
CScriptNode* CScriptNode::AddChild(std::unique_ptr<CScriptNode> child)
{
    m_Children.push_back(std::move(child));
    return m_Children.back().get();
}

void CScriptNode::AddNullChild()
{
    // Adds an empty unique_ptr, which counts as a child and so keeps the indexes of later siblings
    // in place.
    m_Children.emplace_back();
}

CScriptTree::CScriptTree(std::string name, std::unique_ptr<CScriptNode> root)
    : m_Name(std::move(name)), m_Root(std::move(root))
{
}

// Copies from the literal, which can therefore be reused or destroyed afterwards. If an attribute
// list repeats a key, the last value wins through SetAttribute.
std::unique_ptr<CScriptNode> Build(const SScriptLiteral& literal)
{
    auto node = std::make_unique<CScriptNode>(literal.Name, literal.ID);
    for (const auto& attribute : literal.Attributes)
        node->SetAttribute(attribute.first, attribute.second);
    for (const SScriptLiteral& child : literal.Children)
    {
        if (child.IsNull)
            node->AddNullChild();
        else
            node->AddChild(Build(child));
    }
    return node;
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
    return std::make_unique<CScriptTree>(std::move(name), Build(root));
}

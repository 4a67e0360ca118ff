#include "ScriptTree.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

CScriptNode::CScriptNode(std::string name, int32_t id, int32_t line)
    : m_Name(std::move(name)), m_ID(id), m_Line(line)
{
}

int32_t CScriptNode::GetChildCount()
{
    return static_cast<int32_t>(m_Children.size());
}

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
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long value = strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return false;
    *out = static_cast<int32_t>(value);
    return true;
}

int32_t CScriptNode::GetInt(const char* key, int32_t* out, int32_t defaultValue)
{
    int32_t value = defaultValue;
    const std::string* text = key != nullptr ? FindAttribute(key) : nullptr;
    int32_t found = text != nullptr && ParseInt32(*text, &value) ? 1 : 0;
    if (!found)
        value = defaultValue;
    if (out != nullptr)
        *out = value;
    return found;
}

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

CScriptNode* CScriptNode::AddChild(std::unique_ptr<CScriptNode> child)
{
    m_Children.push_back(std::move(child));
    return m_Children.back().get();
}

void CScriptNode::AddNullChild()
{
    m_Children.emplace_back();
}

CScriptTree::CScriptTree(std::string name, std::unique_ptr<CScriptNode> root)
    : m_Name(std::move(name)), m_Root(std::move(root))
{
}

std::unique_ptr<CScriptNode> Build(const SScriptSpec& spec)
{
    auto node = std::make_unique<CScriptNode>(spec.Name, spec.ID);
    for (const auto& attribute : spec.Attributes)
        node->SetAttribute(attribute.first, attribute.second);
    for (const SScriptSpec& child : spec.Children)
    {
        if (child.IsNull)
            node->AddNullChild();
        else
            node->AddChild(Build(child));
    }
    return node;
}

static SScriptSpec Spec(std::string name, int32_t id,
                        std::vector<std::pair<std::string, std::string>> attributes,
                        std::vector<SScriptSpec> children)
{
    SScriptSpec spec;
    spec.Name = std::move(name);
    spec.ID = id;
    spec.Attributes = std::move(attributes);
    spec.Children = std::move(children);
    return spec;
}

SScriptSpec Root(std::vector<SScriptSpec> typeGroups, int32_t id)
{
    return Spec("Lockout", id, {}, std::move(typeGroups));
}

SScriptSpec TypeGroup(int32_t id, int32_t type, std::vector<SScriptSpec> subGroups)
{
    return Spec("TypeGroup", id, {{"Type", std::to_string(type)}}, std::move(subGroups));
}

SScriptSpec TypeGroupWithoutType(int32_t id, std::vector<SScriptSpec> subGroups)
{
    return Spec("TypeGroup", id, {}, std::move(subGroups));
}

SScriptSpec SubGroup(int32_t id, std::vector<SScriptSpec> operations)
{
    return Spec("SubGroup", id, {}, std::move(operations));
}

SScriptSpec Operation(int32_t id, int32_t value, std::vector<SScriptSpec> affects)
{
    return Spec("Operation", id, {{"Value", std::to_string(value)}}, std::move(affects));
}

SScriptSpec OperationWithoutValue(int32_t id, std::vector<SScriptSpec> affects)
{
    return Spec("Operation", id, {}, std::move(affects));
}

SScriptSpec Affect(int32_t affectID, int32_t lockout)
{
    // As in a file, the element's ID attribute is also its node ID.
    return Spec("Affect", affectID,
                {{"ID", std::to_string(affectID)}, {"Lockout", std::to_string(lockout)}}, {});
}

SScriptSpec AffectWith(std::vector<std::pair<std::string, std::string>> attributes)
{
    return Spec("Affect", 0, std::move(attributes), {});
}

SScriptSpec NullNode()
{
    SScriptSpec spec;
    spec.IsNull = true;
    return spec;
}

std::unique_ptr<CScriptTree> MakeScript(const SScriptSpec& root, std::string name)
{
    return std::make_unique<CScriptTree>(std::move(name), Build(root));
}

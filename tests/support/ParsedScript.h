// A host's script built from nodes of its own, as a game's host may hold
// its configuration: every attribute an integer already, no text, and the
// tree made by the program instead of read from a file. For the tests and
// benchmarks of the table's load, beside the reference host's tree.
//
// The script owns its nodes; a node may be the child of several parents (an
// affect entry shared by every operation naming the same node with the same
// time), so a large table takes little memory to describe. Nodes stay put
// for the life of the script.
#ifndef LOCKOUT_TESTS_PARSEDSCRIPT_H
#define LOCKOUT_TESTS_PARSEDSCRIPT_H

#include <lockout/IScript.h>

#include <stdint.h>
#include <string.h>

#include <deque>
#include <vector>

class CParsedNode final : public IScriptNode
{
public:
    CParsedNode(const char* name, int32_t id) : m_Name(name), m_ID(id) {}

    int32_t LOCKOUT_THISCALL GetID() override { return m_ID; }
    const char* LOCKOUT_THISCALL GetName() override { return m_Name; }
    int32_t LOCKOUT_THISCALL GetChildCount() override
    {
        const int32_t count = static_cast<int32_t>(m_Children.size());
        return count > m_ClaimedChildren ? count : m_ClaimedChildren;
    }
    IScriptNode* LOCKOUT_THISCALL GetChild(int32_t index) override
    {
        return index >= 0 && static_cast<size_t>(index) < m_Children.size()
                   ? m_Children[static_cast<size_t>(index)]
                   : nullptr;
    }
    int32_t LOCKOUT_THISCALL GetLine() override { return 0; }
    int32_t LOCKOUT_THISCALL GetInt(const char* key, int32_t* out, int32_t defaultValue) override
    {
        for (uint32_t i = 0; i < m_AttributeCount; ++i)
        {
            if (strcmp(m_Attributes[i].Key, key) == 0)
            {
                *out = m_Attributes[i].Value;
                return 1;
            }
        }
        *out = defaultValue;
        return 0;
    }

    // `key` must outlive the node (a literal). A node of the table's four
    // levels carries at most two attributes.
    CParsedNode* Set(const char* key, int32_t value)
    {
        if (m_AttributeCount < MAX_ATTRIBUTES)
            m_Attributes[m_AttributeCount++] = SAttribute{key, value};
        return this;
    }
    CParsedNode* Add(IScriptNode* child)
    {
        m_Children.push_back(child);
        return this;
    }
    void ReserveChildren(size_t count) { m_Children.reserve(count); }
    // GetChildCount answers at least `count`, as a host counting what is
    // not a node of its own would; GetChild gives null past the real ones.
    void ClaimChildren(int32_t count) { m_ClaimedChildren = count; }

private:
    static const uint32_t MAX_ATTRIBUTES = 2;
    struct SAttribute
    {
        const char* Key;
        int32_t Value;
    };
    const char* m_Name;
    int32_t m_ID;
    int32_t m_ClaimedChildren = 0;
    uint32_t m_AttributeCount = 0;
    SAttribute m_Attributes[MAX_ATTRIBUTES] = {};
    std::vector<IScriptNode*> m_Children;
};

class CParsedScript final : public IScript
{
public:
    CParsedScript() : m_Root(NewNode("Lockout", 0)) {}
    CParsedScript(const CParsedScript&) = delete;
    CParsedScript& operator=(const CParsedScript&) = delete;

    IScriptNode* LOCKOUT_THISCALL GetRoot() override { return m_Root; }
    const char* LOCKOUT_THISCALL GetName() override { return "generated"; }

    CParsedNode* Root() { return m_Root; }
    CParsedNode* NewNode(const char* name, int32_t id)
    {
        m_Nodes.emplace_back(name, id);
        return &m_Nodes.back();
    }
    // The four levels of the table, each added under its parent.
    CParsedNode* AddTypeGroup(int32_t id, int32_t type)
    {
        CParsedNode* node = NewNode("TypeGroup", id)->Set("Type", type);
        m_Root->Add(node);
        return node;
    }
    CParsedNode* AddSubGroup(CParsedNode* typeGroup, int32_t id)
    {
        CParsedNode* node = NewNode("SubGroup", id);
        typeGroup->Add(node);
        return node;
    }
    CParsedNode* AddOperation(CParsedNode* subGroup, int32_t id, int32_t value)
    {
        CParsedNode* node = NewNode("Operation", id)->Set("Value", value);
        subGroup->Add(node);
        return node;
    }
    // An affect entry to be shared: add it under each operation it belongs to.
    CParsedNode* NewAffect(int32_t affectID, int32_t lockout)
    {
        return NewNode("Affect", 0)->Set("ID", affectID)->Set("Lockout", lockout);
    }

private:
    std::deque<CParsedNode> m_Nodes;
    CParsedNode* m_Root;
};

#endif

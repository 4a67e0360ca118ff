// An in-memory configuration script: the tree the loader builds from a file,
// and what tests build directly as a small literal.
//
//   CScriptTree tree("test", Root({
//       TypeGroup(100, 1, {
//           SubGroup(110, {
//               Operation(111, 1, {Affect(111, 1500), Affect(110, 800)}),
//           }),
//       }),
//   }));
//
// Attributes are kept as text and parsed when the library asks for them, as
// a file-backed script would be.
#ifndef LOCKOUT_HOST_SCRIPTTREE_H
#define LOCKOUT_HOST_SCRIPTTREE_H

#include "IScript.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class CScriptNode final : public IScriptNode
{
public:
    CScriptNode(std::string name, int32_t id, int32_t line = 0);

    // IScriptNode
    int32_t LOCKOUT_THISCALL GetID() override { return m_ID; }
    const char* LOCKOUT_THISCALL GetName() override { return m_Name.c_str(); }
    int32_t LOCKOUT_THISCALL GetChildCount() override;
    IScriptNode* LOCKOUT_THISCALL GetChild(int32_t index) override;
    int32_t LOCKOUT_THISCALL GetLine() override { return m_Line; }
    // An attribute that is missing, or whose text is not a whole number in
    // the signed 32-bit range, gives `defaultValue` (result 0).
    int32_t LOCKOUT_THISCALL GetInt(const char* key, int32_t* out, int32_t defaultValue) override;

    void SetAttribute(std::string key, std::string value);
    // The attribute's text, or null when missing.
    const std::string* FindAttribute(const std::string& key) const;
    const std::vector<std::pair<std::string, std::string>>& Attributes() const
    {
        return m_Attributes;
    }

    CScriptNode* AddChild(std::unique_ptr<CScriptNode> child);
    // A null child: GetChild answers null at its index, as a sparse host
    // tree might.
    void AddNullChild();
    // Children in order; null entries stand for null children.
    const std::vector<std::unique_ptr<CScriptNode>>& Children() const { return m_Children; }

    int32_t ID() const { return m_ID; }
    int32_t Line() const { return m_Line; }
    const std::string& Name() const { return m_Name; }

private:
    std::string m_Name;
    int32_t m_ID;
    int32_t m_Line;
    std::vector<std::pair<std::string, std::string>> m_Attributes;
    std::vector<std::unique_ptr<CScriptNode>> m_Children;
};

class CScriptTree final : public IScript
{
public:
    CScriptTree(std::string name, std::unique_ptr<CScriptNode> root);

    // IScript
    IScriptNode* LOCKOUT_THISCALL GetRoot() override { return m_Root.get(); }
    const char* LOCKOUT_THISCALL GetName() override { return m_Name.c_str(); }

    CScriptNode* Root() const { return m_Root.get(); }

private:
    std::string m_Name;
    std::unique_ptr<CScriptNode> m_Root;
};

// --- Literal builders ---------------------------------------------------------

// A node description that the builders below nest; turned into nodes by
// Build. Copyable so literal trees can be written inline.
struct SScriptLiteral
{
    std::string Name;
    int32_t ID = 0;
    std::vector<std::pair<std::string, std::string>> Attributes;
    std::vector<SScriptLiteral> Children;
    bool IsNull = false;
};

std::unique_ptr<CScriptNode> Build(const SScriptLiteral& literal);

SScriptLiteral Root(std::vector<SScriptLiteral> typeGroups, int32_t id = 0);
SScriptLiteral TypeGroup(int32_t id, int32_t type, std::vector<SScriptLiteral> subGroups);
// A type group without a "Type" attribute.
SScriptLiteral TypeGroupWithoutType(int32_t id, std::vector<SScriptLiteral> subGroups);
SScriptLiteral SubGroup(int32_t id, std::vector<SScriptLiteral> operations);
SScriptLiteral Operation(int32_t id, int32_t value, std::vector<SScriptLiteral> affects);
// An operation without a "Value" attribute.
SScriptLiteral OperationWithoutValue(int32_t id, std::vector<SScriptLiteral> affects);
SScriptLiteral Affect(int32_t affectID, int32_t lockout);
// An affect entry with only the attributes given (e.g. no "Lockout").
SScriptLiteral AffectWith(std::vector<std::pair<std::string, std::string>> attributes);
// A null child at this place.
SScriptLiteral NullNode();

// A whole script from a root literal.
std::unique_ptr<CScriptTree> MakeScript(const SScriptLiteral& root, std::string name = "test");

#endif

// A configuration script as the library reads it (IScript, IScriptNode),
// over pugixml's own document of the script's text: one CScriptNode per
// element, which points at its element and holds what the library asks of
// every node on every load (its ID and its children, a run of one of the
// tree's tables of nodes). Everything else (names, attribute texts, numbers,
// lines) is read from the document when asked.
//
// Tests build small trees as literals, the same kind of tree over a
// document made in memory:
//
//   CScriptTree tree("test", Root({
//       TypeGroup(100, 1, {
//           SubGroup(110, {
//               Operation(111, 1, {Affect(111, 1500), Affect(110, 800)}),
//           }),
//       }),
//   }));
//
// A tree never changes once built; pointers into it (nodes, names, texts)
// stay valid as long as the tree. It is read on one thread at a time: the
// table of line starts is made on the first question about a line.
#ifndef LOCKOUT_HOST_SCRIPTTREE_H
#define LOCKOUT_HOST_SCRIPTTREE_H

#include <lockout/IScript.h>

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reads the C string `text` as a whole number in the signed 32-bit range:
// leading blanks, a sign, decimal digits, then only spaces and tabs. Any
// other text is no number.
bool ParseInt32(const char* text, int32_t* out);

// One attribute of a node as written, and its text read by ParseInt32 when
// asked; or none (false), as FindAttribute answers for a missing key.
class CScriptAttribute
{
public:
    explicit CScriptAttribute(pugi::xml_attribute attribute) : m_Attribute(attribute) {}

    explicit operator bool() const { return static_cast<bool>(m_Attribute); }

    std::string_view Key() const { return m_Attribute.name(); }
    // The text as written, entities decoded; a '\0' follows it.
    std::string_view Value() const { return m_Attribute.value(); }
    bool IsNumber() const
    {
        int32_t number;
        return ParseInt32(m_Attribute.value(), &number);
    }
    // The number the text is, or 0 when it is none.
    int32_t Number() const
    {
        int32_t number = 0;
        return ParseInt32(m_Attribute.value(), &number) ? number : 0;
    }

private:
    pugi::xml_attribute m_Attribute;
};

// A node's attributes in document order.
class CScriptAttributes
{
public:
    class CIterator
    {
    public:
        explicit CIterator(pugi::xml_attribute at) : m_At(at) {}
        CScriptAttribute operator*() const { return CScriptAttribute(m_At); }
        CIterator& operator++()
        {
            m_At = m_At.next_attribute();
            return *this;
        }
        bool operator!=(const CIterator& other) const { return m_At != other.m_At; }

    private:
        pugi::xml_attribute m_At;
    };

    explicit CScriptAttributes(pugi::xml_node element) : m_Element(element) {}
    CIterator begin() const { return CIterator(m_Element.first_attribute()); }
    CIterator end() const { return CIterator(pugi::xml_attribute()); }
    // Counted on every call.
    size_t size() const;

private:
    pugi::xml_node m_Element;
};

class CScriptNode;

// A node's children in order: a run of one of the tree's tables of nodes,
// in which a literal's null child is a node without an element, seen as
// null.
class CScriptChildren
{
public:
    class CIterator
    {
    public:
        explicit CIterator(CScriptNode* at) : m_At(at) {}
        CScriptNode* operator*() const;
        CIterator& operator++();
        bool operator!=(const CIterator& other) const { return m_At != other.m_At; }

    private:
        CScriptNode* m_At;
    };

    CScriptChildren(CScriptNode* begin, size_t size) : m_Begin(begin), m_Size(size) {}
    CIterator begin() const { return CIterator(m_Begin); }
    CIterator end() const;
    size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    CScriptNode* operator[](size_t index) const;

private:
    CScriptNode* m_Begin;
    size_t m_Size;
};

class CScriptTree;

class CScriptNode final : public IScriptNode
{
public:
    CScriptNode() = default;
    CScriptNode(const CScriptNode&) = delete;
    CScriptNode& operator=(const CScriptNode&) = delete;

    // IScriptNode
    int32_t LOCKOUT_THISCALL GetID() override { return m_ID; }
    const char* LOCKOUT_THISCALL GetName() override { return Name(); }
    int32_t LOCKOUT_THISCALL GetChildCount() override { return static_cast<int32_t>(m_ChildCount); }
    IScriptNode* LOCKOUT_THISCALL GetChild(int32_t index) override
    {
        return index >= 0 && static_cast<uint32_t>(index) < m_ChildCount
                   ? Children()[static_cast<size_t>(index)]
                   : nullptr;
    }
    // Worked out from the element's place in the text; 0 for a literal.
    int32_t LOCKOUT_THISCALL GetLine() override { return Line(); }
    // An attribute that is missing, or whose text is not a whole number in
    // the signed 32-bit range (ParseInt32), gives `defaultValue` (result 0).
    int32_t LOCKOUT_THISCALL GetInt(const char* key, int32_t* out, int32_t defaultValue) override;

    // The first attribute `key`; none (false) when missing.
    CScriptAttribute FindAttribute(std::string_view key) const;
    CScriptAttributes Attributes() const { return CScriptAttributes(m_Element); }
    CScriptChildren Children() const { return CScriptChildren(m_Children, m_ChildCount); }
    pugi::xml_node Element() const { return m_Element; }

    int32_t ID() const { return m_ID; }
    int32_t Line() const;
    const char* Name() const { return m_Element.name(); }

private:
    friend class CScriptTree;
    friend class CScriptChildren;

    pugi::xml_node m_Element;
    const CScriptTree* m_Tree = nullptr;
    CScriptNode* m_Children = nullptr;
    uint32_t m_ChildCount = 0;
    int32_t m_ID = 0;
};

inline CScriptNode* CScriptChildren::CIterator::operator*() const
{
    return m_At->m_Element ? m_At : nullptr;
}

inline CScriptChildren::CIterator& CScriptChildren::CIterator::operator++()
{
    ++m_At;
    return *this;
}

inline CScriptChildren::CIterator CScriptChildren::end() const
{
    return CIterator(m_Begin + m_Size);
}

inline CScriptNode* CScriptChildren::operator[](size_t index) const
{
    return m_Begin[index].m_Element ? &m_Begin[index] : nullptr;
}

struct SScriptLiteral;

class CScriptTree final : public IScript
{
public:
    // A script without a root node.
    explicit CScriptTree(std::string name);
    // The tree of `root` and everything under it.
    CScriptTree(std::string name, const SScriptLiteral& root);
    // A tree of `text`, empty until its document is parsed (Document()) and
    // its elements are indexed (IndexElements). Lines are counted in `text`,
    // which the tree keeps.
    CScriptTree(std::string name, std::shared_ptr<const std::string> text);
    ~CScriptTree();
    CScriptTree(const CScriptTree&) = delete;
    CScriptTree& operator=(const CScriptTree&) = delete;

    // IScript
    IScriptNode* LOCKOUT_THISCALL GetRoot() override { return Root(); }
    const char* LOCKOUT_THISCALL GetName() override { return m_Name.c_str(); }

    CScriptNode* Root() const { return m_Levels.empty() ? nullptr : m_Levels[0].get(); }
    pugi::xml_document& Document() { return m_Document; }

    // Asked of every element with its level (0 for the root), to set the
    // node's ID through `id` (0 on entry) or to refuse the element.
    using ElementCheck = std::function<bool(const pugi::xml_node& element, int depth, int32_t* id)>;
    // Makes the nodes of `root` (an element of the document) and of every
    // element under it when `check` accepts each; false, and the tree left
    // without a root, when it refuses one. The last element `check` is then
    // asked of is the first, in document order, that it refuses.
    bool IndexElements(const pugi::xml_node& root, const ElementCheck& check);

    // 1-based line of the byte at `offset` of the text; 0 for a tree
    // without a text or an offset outside it. "\n", "\r\n" and a lone "\r"
    // each end a line, as XML reads them.
    int32_t LineAt(ptrdiff_t offset) const;

private:
    std::string m_Name;
    std::shared_ptr<const std::string> m_Text;
    pugi::xml_document m_Document;
    // The nodes, the root's table first; the children of every node are a
    // run of one table. A file's tree has a table per level, a literal's one
    // for all its nodes.
    std::vector<std::unique_ptr<CScriptNode[]>> m_Levels;
    void CountLines() const;

    // Offsets at which the text's lines 2, 3, ... begin; made when the
    // first line is asked for. The last answer was line m_LastLine + 1.
    mutable std::vector<size_t> m_LineStarts;
    mutable bool m_LinesCounted = false;
    mutable size_t m_LastLine = 0;
};

// --- Literal builders ---------------------------------------------------------

// A node description that the builders below nest; turned into nodes by
// Build. Copyable so literal trees can be written inline. Of attributes with
// the same key the last value counts, in the place of the first. A node's
// ID is its own, whatever its attributes say.
struct SScriptLiteral
{
    std::string Name;
    int32_t ID = 0;
    std::vector<std::pair<std::string, std::string>> Attributes;
    std::vector<SScriptLiteral> Children;
    bool IsNull = false;
};

// The tree of `literal` and everything under it, named "test".
std::unique_ptr<CScriptTree> Build(const SScriptLiteral& literal);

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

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
// A tree is built once and never changes: its nodes lie in one array, the
// children of every node are a run of one table of node pointers, the
// attributes of every node a run of one table of attributes, and the texts
// live in the tree's own arena (or, when short, in their attribute).
// Attributes keep their text, as a file-backed script would, read once by
// the number rule GetInt answers by. Pointers into a tree (nodes,
// attributes, texts) stay valid as long as the tree.
#ifndef LOCKOUT_HOST_SCRIPTTREE_H
#define LOCKOUT_HOST_SCRIPTTREE_H

#include <lockout/IScript.h>

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reads `size` bytes at `text` (with a '\0' after them) as a whole number in
// the signed 32-bit range: leading and trailing blanks are allowed, anything
// else that is not part of a decimal integer makes the text no number.
bool ParseInt32(const char* text, size_t size, int32_t* out);

// A key as a tree stores it, once for all the attributes that use it.
struct SScriptKey
{
    const char* Text; // '\0' after the key
    uint32_t Size;
};

// One attribute of a node: its key and text as written, and the text read
// as a number once. A short text is kept in the attribute itself.
class CScriptAttribute
{
public:
    std::string_view Key() const { return std::string_view(m_Key->Text, m_Key->Size); }
    // The text as written; a '\0' follows it.
    std::string_view Value() const { return std::string_view(ValueText(), ValueSize()); }
    // Whether the text is a whole number in the signed 32-bit range, and
    // which (ParseInt32).
    bool IsNumber() const { return (m_SizeAndNumber & NUMBER_FLAG) != 0; }
    int32_t Number() const { return m_Number; }

private:
    friend class CScriptNode;
    friend class CScriptTreeWriter;

    static const uint32_t NUMBER_FLAG = 0x80000000u;
    static const size_t INLINE_SIZE = 8;

    uint32_t ValueSize() const { return m_SizeAndNumber & ~NUMBER_FLAG; }
    const char* ValueText() const { return ValueSize() < INLINE_SIZE ? m_Inline : m_Text; }

    union
    {
        const char* m_Text;
        char m_Inline[INLINE_SIZE];
    };
    const SScriptKey* m_Key;
    int32_t m_Number;
    uint32_t m_SizeAndNumber;
};

// Consecutive entries of one of a tree's tables.
template <typename T> class CScriptSpan
{
public:
    CScriptSpan(const T* begin, size_t size) : m_Begin(begin), m_Size(size) {}

    const T* begin() const { return m_Begin; }
    const T* end() const { return m_Begin + m_Size; }
    size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    const T& operator[](size_t index) const { return m_Begin[index]; }

private:
    const T* m_Begin;
    size_t m_Size;
};

class CScriptNode final : public IScriptNode
{
public:
    CScriptNode() = default;
    CScriptNode(const CScriptNode&) = delete;
    CScriptNode& operator=(const CScriptNode&) = delete;

    // IScriptNode
    int32_t LOCKOUT_THISCALL GetID() override { return m_ID; }
    const char* LOCKOUT_THISCALL GetName() override { return m_Name; }
    int32_t LOCKOUT_THISCALL GetChildCount() override { return static_cast<int32_t>(m_ChildCount); }
    IScriptNode* LOCKOUT_THISCALL GetChild(int32_t index) override
    {
        return index >= 0 && static_cast<uint32_t>(index) < m_ChildCount ? m_Children[index]
                                                                         : nullptr;
    }
    int32_t LOCKOUT_THISCALL GetLine() override { return m_Line; }
    // An attribute that is missing, or whose text is not a whole number in
    // the signed 32-bit range, gives `defaultValue` (result 0).
    int32_t LOCKOUT_THISCALL GetInt(const char* key, int32_t* out, int32_t defaultValue) override;

    // The attribute `key`, or null when missing.
    const CScriptAttribute* FindAttribute(std::string_view key) const;
    CScriptSpan<CScriptAttribute> Attributes() const
    {
        return CScriptSpan<CScriptAttribute>(m_Attributes, m_AttributeCount);
    }
    // Children in order; null entries stand for null children (a sparse
    // host tree's, which GetChild answers as null at their index).
    CScriptSpan<CScriptNode*> Children() const
    {
        return CScriptSpan<CScriptNode*>(m_Children, m_ChildCount);
    }

    int32_t ID() const { return m_ID; }
    int32_t Line() const { return m_Line; }
    const char* Name() const { return m_Name; }

private:
    friend class CScriptTreeWriter;

    const char* m_Name = "";
    CScriptAttribute* m_Attributes = nullptr;
    CScriptNode** m_Children = nullptr;
    int32_t m_ID = 0;
    int32_t m_Line = 0;
    uint32_t m_AttributeCount = 0;
    uint32_t m_ChildCount = 0;
};

struct SScriptLiteral;

class CScriptTree final : public IScript
{
public:
    // A script without a root node.
    explicit CScriptTree(std::string name);
    // The tree of `root` and everything under it.
    CScriptTree(std::string name, const SScriptLiteral& root);
    ~CScriptTree();
    CScriptTree(const CScriptTree&) = delete;
    CScriptTree& operator=(const CScriptTree&) = delete;

    // IScript
    IScriptNode* LOCKOUT_THISCALL GetRoot() override { return Root(); }
    const char* LOCKOUT_THISCALL GetName() override { return m_Name.c_str(); }

    CScriptNode* Root() const { return m_Nodes.Count > 0 ? m_Nodes.Room : nullptr; }

    // Keeps `part` as long as this tree. A tree built in parts at once has
    // its root here and takes the top-level nodes of its other parts, the
    // children of their roots, as children of its own
    // (CScriptTreeWriter::AddPartChild).
    void AdoptPart(std::unique_ptr<CScriptTree> part) { m_Parts.push_back(std::move(part)); }

private:
    friend class CScriptTreeWriter;

    // Room for the counted nodes, of which the first `Count` are made.
    struct SNodeStore
    {
        SNodeStore() = default;
        SNodeStore(const SNodeStore&) = delete;
        SNodeStore& operator=(const SNodeStore&) = delete;
        ~SNodeStore();

        CScriptNode* Room = nullptr;
        size_t Count = 0;
    };

    std::string m_Name;
    SNodeStore m_Nodes;
    std::unique_ptr<CScriptNode*[]> m_Children;
    std::unique_ptr<CScriptAttribute[]> m_Attributes;
    std::vector<std::unique_ptr<char[]>> m_Text;
    std::vector<std::unique_ptr<CScriptTree>> m_Parts;
};

// What a tree holds, counted before it is built.
struct SScriptTreeSize
{
    size_t Nodes = 0;
    // One per child, null children included.
    size_t ChildSlots = 0;
    size_t Attributes = 0;
};

// Fills a tree of counted size, node by node in document order:
//
//   Open(node, ...)                  name, ID and line of the node
//   AddAttribute(node, ...)...       its attributes, before any other node
//   mark = BeginChildren()
//   for each child: AddChild() (then that child's own Open... EndChildren),
//                   AddNullChild() or AddPartChild(node)
//   EndChildren(node, mark)
//
// Element names and keys repeat throughout a script and are stored once.
// More entries than counted throw std::length_error.
class CScriptTreeWriter
{
public:
    // `tree` must be without nodes; it gets tables of `size` (at least one
    // node), and its root is the first node.
    CScriptTreeWriter(CScriptTree& tree, const SScriptTreeSize& size);
    CScriptTreeWriter(const CScriptTreeWriter&) = delete;
    CScriptTreeWriter& operator=(const CScriptTreeWriter&) = delete;

    CScriptNode* Root() const { return m_Tree.m_Nodes.Room; }
    // Names and keys are C strings: element and attribute names hold no
    // '\0'.
    void Open(CScriptNode* node, const char* name, int32_t id, int32_t line);
    void SetID(CScriptNode* node, int32_t id) { node->m_ID = id; }
    // Adds an attribute to the node opened last, its text read by
    // ParseInt32; answers it.
    const CScriptAttribute& AddAttribute(CScriptNode* node, const char* key,
                                         std::string_view value);
    size_t BeginChildren()
    {
        m_ParentNames.push_back(m_OpenName);
        return m_OpenChildren.size();
    }
    // The next node of the tree, as the next child of the node whose
    // children began last.
    CScriptNode* AddChild();
    void AddNullChild();
    // `node`, of a part this tree adopts (CScriptTree::AdoptPart), as the
    // next child of the node whose children began last.
    void AddPartChild(CScriptNode* node);
    // The children added since `mark` become `node`'s.
    void EndChildren(CScriptNode* node, size_t mark);

private:
    const char* SharedName(const char* name);
    const SScriptKey* SharedKey(const char* key, size_t position);
    const char* CopyText(std::string_view text);
    char* Allocate(size_t size, size_t alignment);

    CScriptTree& m_Tree;
    SScriptTreeSize m_Size;
    size_t m_NextChild = 0;
    size_t m_NextAttribute = 0;
    // Children of the nodes being filled, innermost last.
    std::vector<CScriptNode*> m_OpenChildren;
    // The arena's current block: `m_Free` bytes left at `m_At`.
    char* m_At = nullptr;
    size_t m_Free = 0;
    size_t m_BlockSize;
    // Texts stored once; a script with more distinct ones than these stores
    // the rest with every use.
    std::vector<std::string_view> m_Names;
    std::vector<const SScriptKey*> m_Keys;
    // Nodes of one name mostly have the same keys in the same order: the
    // keys last seen at the first places of a shared name, tried first.
    static const size_t GUESSED_KEYS = 8;
    std::vector<const SScriptKey*> m_GuessedKeys;
    // The shared name of the node opened last, or SIZE_MAX.
    size_t m_OpenName = SIZE_MAX;
    // The shared names of the nodes whose children are being added,
    // innermost last; and per shared name, the shared name its last child
    // had, tried first for the next.
    std::vector<size_t> m_ParentNames;
    std::vector<size_t> m_GuessedChildNames;
};

// --- Literal builders ---------------------------------------------------------

// A node description that the builders below nest; turned into nodes by
// Build. Copyable so literal trees can be written inline. Of attributes with
// the same key the last value counts, in the place of the first.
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

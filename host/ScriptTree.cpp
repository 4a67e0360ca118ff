#include "ScriptTree.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <stdexcept>

bool ParseInt32(const char* text, size_t size, int32_t* out)
{
    // The common text, at most nine digits with an optional minus sign,
    // read directly: it cannot leave the range, and strtoll would give the
    // same value.
    const size_t sign = size > 0 && text[0] == '-' ? 1 : 0;
    if (size > sign && size - sign <= 9)
    {
        int32_t value = 0;
        size_t i = sign;
        while (i < size && text[i] >= '0' && text[i] <= '9')
            value = value * 10 + (text[i++] - '0');
        if (i == size)
        {
            *out = sign != 0 ? -value : value;
            return true;
        }
    }
    // strtoll reads blanks, a sign and then digits: text without a digit
    // there is no number, and is told so without the call.
    size_t first = 0;
    while (first < size && isspace(static_cast<unsigned char>(text[first])))
        ++first;
    if (first < size && (text[first] == '+' || text[first] == '-'))
        ++first;
    if (first >= size || text[first] < '0' || text[first] > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return false;
    *out = static_cast<int32_t>(value);
    return true;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define LOCKOUT_SHORT_TEXT_WORDS 1

// The `size` (below eight) bytes at `text` as the low bytes of a word, the
// rest zero: read by at most two loads that may overlap, so the word is
// whole in a register and stored once.
static uint64_t ShortTextWord(const char* text, size_t size)
{
    if (size >= 4)
    {
        uint32_t low;
        uint32_t high;
        memcpy(&low, text, 4);
        memcpy(&high, text + size - 4, 4);
        return low | (static_cast<uint64_t>(high) << (8 * (size - 4)));
    }
    if (size >= 2)
    {
        uint16_t low;
        uint16_t high;
        memcpy(&low, text, 2);
        memcpy(&high, text + size - 2, 2);
        return low | (static_cast<uint64_t>(high) << (8 * (size - 2)));
    }
    return size == 1 ? static_cast<unsigned char>(text[0]) : 0;
}

// A short text (`word`, as ShortTextWord gives it) of only digits after an
// optional minus sign, read without a branch per digit. False leaves the
// text to ParseInt32.
static bool ReadShortDigits(uint64_t word, size_t size, int32_t* out)
{
    const size_t sign = size > 0 && (word & 0xFF) == '-' ? 1 : 0;
    const size_t digits = size - sign;
    if (digits == 0 || size >= 8)
        return false;
    // The digits in the low bytes, first digit lowest.
    word >>= 8 * sign;
    const uint64_t used = (uint64_t(1) << (8 * digits)) - 1;
    const uint64_t highs = 0xF0F0F0F0F0F0F0F0ull & used;
    const uint64_t threes = 0x3030303030303030ull & used;
    // A digit is 0x30..0x39: high half 3, and still 3 after adding 6. A
    // byte whose high half is 3 carries nothing into the next.
    if ((word & highs) != threes || ((word + 0x0606060606060606ull) & highs) != threes)
        return false;
    // Leading zero digits fill the word to eight, which is then summed in
    // pairs, fours and eights.
    uint64_t value = (word & 0x0F0F0F0F0F0F0F0Full & used) << (8 * (8 - digits));
    value = (value * 10 + (value >> 8)) & 0x00FF00FF00FF00FFull;
    value = (value * 100 + (value >> 16)) & 0x0000FFFF0000FFFFull;
    value = (value * 10000 + (value >> 32)) & 0xFFFFFFFFull;
    *out = sign != 0 ? -static_cast<int32_t>(value) : static_cast<int32_t>(value);
    return true;
}
#endif

static bool SameChars(const char* a, const char* b, size_t size)
{
    for (size_t i = 0; i < size; ++i)
    {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

int32_t CScriptNode::GetInt(const char* key, int32_t* out, int32_t defaultValue)
{
    const CScriptAttribute* attribute = nullptr;
    if (key != nullptr)
    {
        // Keys as short as these are compared here rather than by calls: a
        // key that differs mostly does so in its first character, and the
        // asked key's length is never taken.
        for (uint32_t i = 0; i < m_AttributeCount; ++i)
        {
            const SScriptKey& candidate = *m_Attributes[i].m_Key;
            if (SameChars(candidate.Text, key, candidate.Size) && key[candidate.Size] == '\0')
            {
                attribute = &m_Attributes[i];
                break;
            }
        }
    }
    const int32_t found = attribute != nullptr && attribute->IsNumber() ? 1 : 0;
    const int32_t value = found != 0 ? attribute->m_Number : defaultValue;
    if (out != nullptr)
        *out = value;
    return found;
}

const CScriptAttribute* CScriptNode::FindAttribute(std::string_view key) const
{
    for (const CScriptAttribute& attribute : Attributes())
    {
        if (attribute.Key() == key)
            return &attribute;
    }
    return nullptr;
}

CScriptTree::CScriptTree(std::string name) : m_Name(std::move(name))
{
}

CScriptTree::~CScriptTree() = default;

CScriptTree::SNodeStore::~SNodeStore()
{
    for (size_t i = 0; i < Count; ++i)
        Room[i].~CScriptNode();
    operator delete(Room);
}

namespace
{

// The first block of a tree's text arena; blocks double up to the largest,
// so a small literal takes little and a large file few allocations.
const size_t FIRST_TEXT_BLOCK = 256;
const size_t LARGEST_TEXT_BLOCK = 256 * 1024;
// Distinct names, and distinct keys, stored once per tree.
const size_t SHARED_TEXTS = 32;

[[noreturn]] void Miscounted()
{
    throw std::length_error("script tree: more entries than were counted");
}

} // namespace

CScriptTreeWriter::CScriptTreeWriter(CScriptTree& tree, const SScriptTreeSize& size)
    : m_Tree(tree), m_Size(size), m_BlockSize(FIRST_TEXT_BLOCK)
{
    if (size.Nodes == 0 || m_Tree.m_Nodes.Room != nullptr)
        throw std::logic_error("script tree: a writer needs an empty tree and a root");
    if (size.Nodes > SIZE_MAX / sizeof(CScriptNode))
        throw std::bad_alloc();
    // Tables of room only: each node is made, and each entry written, as
    // it is added, so the memory is touched once.
    m_Tree.m_Children.reset(new CScriptNode*[size.ChildSlots]);
    m_Tree.m_Attributes.reset(new CScriptAttribute[size.Attributes]);
    m_Tree.m_Nodes.Room = static_cast<CScriptNode*>(operator new(size.Nodes * sizeof(CScriptNode)));
    new (m_Tree.m_Nodes.Room) CScriptNode();
    m_Tree.m_Nodes.Count = 1;
}

void CScriptTreeWriter::Open(CScriptNode* node, const char* name, int32_t id, int32_t line)
{
    node->m_Name = SharedName(name);
    node->m_ID = id;
    node->m_Line = line;
    node->m_Attributes = &m_Tree.m_Attributes[m_NextAttribute];
    node->m_AttributeCount = 0;
}

const CScriptAttribute& CScriptTreeWriter::AddAttribute(CScriptNode* node, const char* key,
                                                        std::string_view value)
{
    if (m_NextAttribute >= m_Size.Attributes)
        Miscounted();
    if (value.size() >= CScriptAttribute::NUMBER_FLAG)
        throw std::length_error("script tree: an attribute of 2 GiB or more");
    CScriptAttribute& attribute = m_Tree.m_Attributes[m_NextAttribute++];
    ++node->m_AttributeCount;
    attribute.m_Key = SharedKey(key, node->m_AttributeCount - 1);
    const char* text;
    bool isNumber = false;
    attribute.m_Number = 0;
    if (value.size() < CScriptAttribute::INLINE_SIZE)
    {
#ifdef LOCKOUT_SHORT_TEXT_WORDS
        const uint64_t word = ShortTextWord(value.data(), value.size());
        static_assert(sizeof(word) == CScriptAttribute::INLINE_SIZE, "one word inline");
        memcpy(attribute.m_Inline, &word, sizeof(word));
        isNumber = ReadShortDigits(word, value.size(), &attribute.m_Number);
#else
        memset(attribute.m_Inline, 0, CScriptAttribute::INLINE_SIZE);
        if (!value.empty())
            memcpy(attribute.m_Inline, value.data(), value.size());
#endif
        text = attribute.m_Inline;
    }
    else
    {
        attribute.m_Text = CopyText(value);
        text = attribute.m_Text;
    }
    if (!isNumber)
        isNumber = ParseInt32(text, value.size(), &attribute.m_Number);
    if (!isNumber)
        attribute.m_Number = 0;
    attribute.m_SizeAndNumber =
        static_cast<uint32_t>(value.size()) | (isNumber ? CScriptAttribute::NUMBER_FLAG : 0);
    return attribute;
}

CScriptNode* CScriptTreeWriter::AddChild()
{
    if (m_Tree.m_Nodes.Count >= m_Size.Nodes || m_OpenChildren.size() >= m_Size.ChildSlots)
        Miscounted();
    CScriptNode* child = new (&m_Tree.m_Nodes.Room[m_Tree.m_Nodes.Count]) CScriptNode();
    ++m_Tree.m_Nodes.Count;
    m_OpenChildren.push_back(child);
    return child;
}

void CScriptTreeWriter::AddNullChild()
{
    if (m_OpenChildren.size() >= m_Size.ChildSlots)
        Miscounted();
    m_OpenChildren.push_back(nullptr);
}

void CScriptTreeWriter::AddPartChild(CScriptNode* node)
{
    if (m_OpenChildren.size() >= m_Size.ChildSlots)
        Miscounted();
    m_OpenChildren.push_back(node);
}

void CScriptTreeWriter::EndChildren(CScriptNode* node, size_t mark)
{
    const size_t count = m_OpenChildren.size() - mark;
    if (count > m_Size.ChildSlots - m_NextChild)
        Miscounted();
    CScriptNode** children = &m_Tree.m_Children[m_NextChild];
    for (size_t i = 0; i < count; ++i)
        children[i] = m_OpenChildren[mark + i];
    m_NextChild += count;
    m_OpenChildren.resize(mark);
    if (!m_ParentNames.empty())
        m_ParentNames.pop_back();
    node->m_Children = children;
    node->m_ChildCount = static_cast<uint32_t>(count);
}

namespace
{

// Whether the C string `text` is `shared`: no length taken, a different text
// mostly told by its first character.
bool IsText(std::string_view shared, const char* text)
{
    for (size_t i = 0; i < shared.size(); ++i)
    {
        if (text[i] != shared[i])
            return false;
    }
    return text[shared.size()] == '\0';
}

} // namespace

const char* CScriptTreeWriter::SharedName(const char* name)
{
    const size_t parent = m_ParentNames.empty() ? SIZE_MAX : m_ParentNames.back();
    const size_t guess = parent != SIZE_MAX ? m_GuessedChildNames[parent] : SIZE_MAX;
    if (guess != SIZE_MAX && IsText(m_Names[guess], name))
    {
        m_OpenName = guess;
        return m_Names[guess].data();
    }
    for (size_t i = 0; i < m_Names.size(); ++i)
    {
        if (IsText(m_Names[i], name))
        {
            m_OpenName = i;
            if (parent != SIZE_MAX)
                m_GuessedChildNames[parent] = i;
            return m_Names[i].data();
        }
    }
    const std::string_view text(name);
    const char* copy = CopyText(text);
    m_OpenName = SIZE_MAX;
    if (m_Names.size() < SHARED_TEXTS)
    {
        m_OpenName = m_Names.size();
        m_Names.emplace_back(copy, text.size());
        m_GuessedKeys.resize(m_Names.size() * GUESSED_KEYS, nullptr);
        m_GuessedChildNames.push_back(SIZE_MAX);
        if (parent != SIZE_MAX)
            m_GuessedChildNames[parent] = m_OpenName;
    }
    return copy;
}

const SScriptKey* CScriptTreeWriter::SharedKey(const char* key, size_t position)
{
    const SScriptKey** guess = m_OpenName != SIZE_MAX && position < GUESSED_KEYS
                                   ? &m_GuessedKeys[m_OpenName * GUESSED_KEYS + position]
                                   : nullptr;
    if (guess != nullptr && *guess != nullptr &&
        IsText(std::string_view((*guess)->Text, (*guess)->Size), key))
        return *guess;
    for (const SScriptKey* shared : m_Keys)
    {
        if (IsText(std::string_view(shared->Text, shared->Size), key))
        {
            if (guess != nullptr)
                *guess = shared;
            return shared;
        }
    }
    const std::string_view text(key);
    if (text.size() > UINT32_MAX)
        throw std::length_error("script tree: a key of 4 GiB or more");
    SScriptKey* copy =
        reinterpret_cast<SScriptKey*>(Allocate(sizeof(SScriptKey), alignof(SScriptKey)));
    copy->Text = CopyText(text);
    copy->Size = static_cast<uint32_t>(text.size());
    if (m_Keys.size() < SHARED_TEXTS)
    {
        m_Keys.push_back(copy);
        if (guess != nullptr)
            *guess = copy;
    }
    return copy;
}

const char* CScriptTreeWriter::CopyText(std::string_view text)
{
    char* copy = Allocate(text.size() + 1, 1);
    if (!text.empty())
        memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

char* CScriptTreeWriter::Allocate(size_t size, size_t alignment)
{
    size_t skip = static_cast<size_t>(-reinterpret_cast<uintptr_t>(m_At)) & (alignment - 1);
    if (m_At == nullptr || skip + size > m_Free)
    {
        // Blocks come from new[], aligned for any object.
        const size_t block = size > m_BlockSize ? size : m_BlockSize;
        m_Tree.m_Text.emplace_back(new char[block]);
        m_At = m_Tree.m_Text.back().get();
        m_Free = block;
        skip = 0;
        if (m_BlockSize < LARGEST_TEXT_BLOCK)
            m_BlockSize *= 2;
    }
    char* at = m_At + skip;
    m_At = at + size;
    m_Free -= skip + size;
    return at;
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
        bool replaced = false;
        for (auto& seen : kept)
        {
            if (*seen.first == attribute.first)
            {
                seen.second = &attribute.second;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            kept.emplace_back(&attribute.first, &attribute.second);
    }
    return kept;
}

void CountLiteral(const SScriptLiteral& literal, SScriptTreeSize* size)
{
    ++size->Nodes;
    size->Attributes += KeptAttributes(literal).size();
    size->ChildSlots += literal.Children.size();
    for (const SScriptLiteral& child : literal.Children)
    {
        if (!child.IsNull)
            CountLiteral(child, size);
    }
}

void WriteLiteral(CScriptTreeWriter& writer, CScriptNode* node, const SScriptLiteral& literal)
{
    writer.Open(node, literal.Name.c_str(), literal.ID, 0);
    for (const auto& attribute : KeptAttributes(literal))
        writer.AddAttribute(node, attribute.first->c_str(), *attribute.second);
    const size_t mark = writer.BeginChildren();
    for (const SScriptLiteral& child : literal.Children)
    {
        if (child.IsNull)
            writer.AddNullChild();
        else
            WriteLiteral(writer, writer.AddChild(), child);
    }
    writer.EndChildren(node, mark);
}

} // namespace

CScriptTree::CScriptTree(std::string name, const SScriptLiteral& root) : m_Name(std::move(name))
{
    SScriptTreeSize size;
    CountLiteral(root, &size);
    CScriptTreeWriter writer(*this, size);
    WriteLiteral(writer, writer.Root(), root);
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

SScriptLiteral Affect(int32_t affectID, int32_t lockout)
{
    // As in a file, the element's ID attribute is also its node ID.
    return MakeLiteral("Affect", affectID,
                       {{"ID", std::to_string(affectID)}, {"Lockout", std::to_string(lockout)}},
                       {});
}

SScriptLiteral AffectWith(std::vector<std::pair<std::string, std::string>> attributes)
{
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

// The reference host's XML loader on arbitrary text, against the document
// pugixml makes of the same text, walked the plain way: a tree that is built
// has every element's name, line, ID, attributes (texts and numbers) and
// children in order; a text with a fault the tree cannot hold (nesting too
// deep, a repeated attribute, an ID that is no number) fails with the
// message of the first such element in document order.
#include "FuzzCheck.h"
#include "XmlScriptLoader.h"

#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <pugixml.hpp>
#include <string>

namespace
{

const char* const NAME = "fuzz.res";

// Line of `offset` counted from the start: "\n", "\r\n" and a lone "\r"
// each end one.
int32_t LineOf(const std::string& text, ptrdiff_t offset)
{
    if (offset < 0)
        return 0;
    int32_t line = 1;
    for (size_t i = 0; i < static_cast<size_t>(offset) && i < text.size(); ++i)
    {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++line;
    }
    return line;
}

// The number rule written out: blanks, a sign, digits, then only spaces
// and tabs; within the signed 32-bit range.
bool NumberOf(const char* text, int32_t* out)
{
    size_t i = 0;
    while (isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';
    if (text[i] < '0' || text[i] > '9')
        return false;
    int64_t value = 0;
    for (; text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + (text[i] - '0');
        if (value > INT64_C(1) << 40)
            value = INT64_C(1) << 40;
    }
    while (text[i] == ' ' || text[i] == '\t')
        ++i;
    if (text[i] != '\0')
        return false;
    value = negative ? -value : value;
    if (value < INT32_MIN || value > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// The message of the first fault under `element` in document order, or
// empty.
std::string FirstFault(const std::string& text, const pugi::xml_node& element, int depth)
{
    const std::string at =
        std::string(NAME) + ":" + std::to_string(LineOf(text, element.offset_debug())) + ": ";
    if (depth > SCRIPT_MAX_DEPTH)
        return at + "elements nested deeper than " + std::to_string(SCRIPT_MAX_DEPTH) + " levels";
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute())
    {
        for (pugi::xml_attribute b = element.first_attribute(); b != a; b = b.next_attribute())
        {
            if (strcmp(a.name(), b.name()) == 0)
                return at + "<" + element.name() + "> has attribute \"" + a.name() +
                       "\" more than once";
        }
    }
    int32_t id = 0;
    if (pugi::xml_attribute a = element.attribute("ID"); a && !NumberOf(a.value(), &id))
        return at + "<" + element.name() + "> has ID \"" + a.value() +
               "\", which is not a whole number in the signed 32-bit range";
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
    {
        if (child.type() != pugi::node_element)
            continue;
        std::string fault = FirstFault(text, child, depth + 1);
        if (!fault.empty())
            return fault;
    }
    return std::string();
}

void CheckSame(const std::string& text, const pugi::xml_node& element, CScriptNode* node)
{
    FUZZ_CHECK(node != nullptr);
    FUZZ_CHECK(strcmp(node->GetName(), element.name()) == 0);
    FUZZ_CHECK(node->GetLine() == LineOf(text, element.offset_debug()));

    int32_t id = 0;
    size_t count = 0;
    CScriptAttributes kept = node->Attributes();
    auto next = kept.begin();
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute(), ++count)
    {
        FUZZ_CHECK(next != kept.end());
        const CScriptAttribute attribute = *next;
        ++next;
        FUZZ_CHECK(attribute.Key() == a.name());
        FUZZ_CHECK(attribute.Value() == a.value());
        int32_t number = 0;
        const bool isNumber = NumberOf(a.value(), &number);
        FUZZ_CHECK(attribute.IsNumber() == isNumber);
        FUZZ_CHECK(attribute.Number() == (isNumber ? number : 0));
        int32_t read = -7;
        FUZZ_CHECK(node->GetInt(a.name(), &read, -7) == (isNumber ? 1 : 0));
        FUZZ_CHECK(read == (isNumber ? number : -7));
        if (isNumber && strcmp(a.name(), "ID") == 0)
            id = number;
    }
    FUZZ_CHECK(!(next != kept.end()));
    FUZZ_CHECK(count == kept.size());
    FUZZ_CHECK(node->GetID() == id);

    int32_t index = 0;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
    {
        if (child.type() != pugi::node_element)
            continue;
        FUZZ_CHECK(index < node->GetChildCount());
        CheckSame(text, child, node->Children()[static_cast<size_t>(index)]);
        FUZZ_CHECK(node->GetChild(index) == node->Children()[static_cast<size_t>(index)]);
        ++index;
    }
    FUZZ_CHECK(index == node->GetChildCount());
    FUZZ_CHECK(node->GetChild(index) == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::unique_ptr<CScriptTree> tree = ParseScriptText(NAME, text, &error);
    FUZZ_CHECK((tree != nullptr) == error.empty());

    // Byte order marks of other encodings are refused before any parse.
    if ((size >= 2 &&
         ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0xFF && data[1] == 0xFE))) ||
        (size >= 4 && memcmp(data, "\x00\x00\xFE\xFF", 4) == 0))
    {
        FUZZ_CHECK(tree == nullptr);
        return 0;
    }
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8))
    {
        FUZZ_CHECK(tree == nullptr);
        return 0;
    }
    pugi::xml_node root;
    int roots = 0;
    for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling())
    {
        if (child.type() == pugi::node_element)
        {
            root = roots == 0 ? child : root;
            ++roots;
        }
    }
    if (roots != 1)
    {
        FUZZ_CHECK(tree == nullptr);
        return 0;
    }

    const std::string fault = FirstFault(text, root, 0);
    if (!fault.empty())
    {
        FUZZ_CHECK(tree == nullptr);
        FUZZ_CHECK(error == fault);
        return 0;
    }
    FUZZ_CHECK(tree != nullptr);
    FUZZ_CHECK(strcmp(tree->GetName(), NAME) == 0);
    CheckSame(text, root, tree->Root());
    return 0;
}

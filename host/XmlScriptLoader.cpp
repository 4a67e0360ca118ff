#include "XmlScriptLoader.h"

#include "Utf8File.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <pugixml.hpp>
#include <utility>

std::string MapScriptPath(const std::string& path)
{
    std::string mapped = path;
    std::replace(mapped.begin(), mapped.end(), '\\', '/');
    return mapped;
}

namespace
{

// Line ends as XML reads them: "\n", "\r\n" or a lone "\r".
bool EndsLine(const std::string& text, size_t i)
{
    return text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'));
}

// 1-based line and column (in bytes) of an offset of a text; line 0 when
// the offset is unknown (negative). Scans the text up to the offset: for
// the one place a message names.
struct SPlace
{
    int32_t Line;
    int32_t Column;
};

SPlace PlaceOf(const std::string& text, ptrdiff_t offset)
{
    if (offset < 0)
        return SPlace{0, 0};
    const size_t end =
        static_cast<size_t>(offset) < text.size() ? static_cast<size_t>(offset) : text.size();
    int32_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < end; ++i)
    {
        if (EndsLine(text, i))
        {
            ++line;
            lineStart = i + 1;
        }
    }
    return SPlace{line, static_cast<int32_t>(static_cast<size_t>(offset) - lineStart + 1)};
}

// Lines of ever later offsets of one text, counted in one forward pass.
class CLineCursor
{
public:
    explicit CLineCursor(const std::string& text)
        : m_Text(text), m_HasCarriageReturn(memchr(text.data(), '\r', text.size()) != nullptr)
    {
    }

    // 1-based line of `offset`; 0 when the offset is unknown (negative).
    int32_t Line(ptrdiff_t offset)
    {
        if (offset < 0)
            return 0;
        size_t to = static_cast<size_t>(offset);
        if (to > m_Text.size())
            to = m_Text.size();
        if (to < m_At)
        {
            m_At = 0;
            m_Line = 1;
        }
        if (!m_HasCarriageReturn)
        {
            m_Line +=
                static_cast<int32_t>(std::count(m_Text.data() + m_At, m_Text.data() + to, '\n'));
        }
        else
        {
            for (size_t i = m_At; i < to; ++i)
                m_Line += EndsLine(m_Text, i) ? 1 : 0;
        }
        m_At = to;
        return m_Line;
    }

private:
    const std::string& m_Text;
    const bool m_HasCarriageReturn;
    size_t m_At = 0;
    int32_t m_Line = 1;
};

std::string At(const std::string& name, int32_t line)
{
    return name + ":" + std::to_string(line) + ": ";
}

bool StartsWith(const std::string& text, const char* prefix, size_t length)
{
    return text.size() >= length && memcmp(text.data(), prefix, length) == 0;
}

// Byte order marks of encodings other than UTF-8: such a file would be
// converted by the parser, and its offsets would no longer be lines of the
// file.
const char* ForeignEncoding(const std::string& text)
{
    if (StartsWith(text, "\x00\x00\xFE\xFF", 4) || StartsWith(text, "\xFF\xFE\x00\x00", 4))
        return "UTF-32";
    if (StartsWith(text, "\xFE\xFF", 2) || StartsWith(text, "\xFF\xFE", 2))
        return "UTF-16";
    return nullptr;
}

// Builds the tree of a parsed document in two walks over its elements: the
// first checks what a tree cannot hold and counts the tree's tables, the
// second fills them.
class CTreeBuilder
{
public:
    CTreeBuilder(const std::string& name, const std::string& text) : m_Name(name), m_Text(text) {}

    // Counts `element` and everything under it into `size`; false with the
    // message in `Error()` at the first fault in document order.
    bool Count(const pugi::xml_node& element, int depth, SScriptTreeSize* size)
    {
        if (depth > SCRIPT_MAX_DEPTH)
            return Fail(element, "elements nested deeper than " + std::to_string(SCRIPT_MAX_DEPTH) +
                                     " levels");

        ++size->Nodes;
        m_Keys.clear();
        const char* id = nullptr;
        for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
             attribute = attribute.next_attribute())
        {
            const char* key = attribute.name();
            for (const char* seen : m_Keys)
            {
                if (strcmp(seen, key) == 0)
                    return Fail(element, std::string("<") + element.name() + "> has attribute \"" +
                                             key + "\" more than once");
            }
            m_Keys.push_back(key);
            if (id == nullptr && strcmp(key, "ID") == 0)
                id = attribute.value();
        }
        size->Attributes += m_Keys.size();
        // The node's ID follows the same number rule as every attribute read
        // through GetInt. A missing ID is 0; a present one that is not a
        // number is refused rather than silently read as 0, which could
        // collide with another node.
        int32_t number = 0;
        if (id != nullptr && !ParseInt32(id, strlen(id), &number))
            return Fail(element, std::string("<") + element.name() + "> has ID \"" + id +
                                     "\", which is not a whole number in the signed 32-bit range");

        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
        {
            if (child.type() != pugi::node_element)
                continue;
            ++size->ChildSlots;
            if (!Count(child, depth + 1, size))
                return false;
        }
        return true;
    }

    // Fills `node` from `element` and everything under it, as counted.
    void Fill(CScriptTreeWriter& writer, CScriptNode* node, const pugi::xml_node& element,
              CLineCursor& lines)
    {
        writer.Open(node, element.name(), 0, lines.Line(element.offset_debug()));
        for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
             attribute = attribute.next_attribute())
        {
            const CScriptAttribute& added =
                writer.AddAttribute(node, attribute.name(), attribute.value());
            if (added.Key() == "ID")
                writer.SetID(node, added.Number());
        }
        const size_t mark = writer.BeginChildren();
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
        {
            if (child.type() == pugi::node_element)
                Fill(writer, writer.AddChild(), child, lines);
        }
        writer.EndChildren(node, mark);
    }

    const std::string& Error() const { return m_Error; }

private:
    bool Fail(const pugi::xml_node& element, const std::string& message)
    {
        m_Error = At(m_Name, PlaceOf(m_Text, element.offset_debug()).Line) + message;
        return false;
    }

    const std::string& m_Name;
    const std::string& m_Text;
    // The keys of the element being counted.
    std::vector<const char*> m_Keys;
    std::string m_Error;
};

void SetError(std::string* error, std::string message)
{
    if (error != nullptr)
        *error = std::move(message);
}

} // namespace

bool ReadScriptFile(const std::string& name, std::string* text, std::string* error)
{
    std::string mapped = MapScriptPath(name);
    std::string shown = name;
    if (mapped != name)
        shown += " (read as " + mapped + ")";

    FILE* file = OpenUtf8File(mapped, "rb");
    if (file == nullptr)
    {
        SetError(error, shown + ": cannot open the script file: " + strerror(errno));
        return false;
    }
    text->clear();
    char buffer[16384];
    for (;;)
    {
        size_t count = fread(buffer, 1, sizeof(buffer), file);
        text->append(buffer, count);
        if (count < sizeof(buffer))
            break;
    }
    bool failed = ferror(file) != 0;
    int readErrno = errno;
    fclose(file);
    if (failed)
    {
        SetError(error, shown + ": cannot read the script file: " + strerror(readErrno));
        return false;
    }
    return true;
}

std::unique_ptr<CScriptTree> ParseScriptText(const std::string& name, const std::string& text,
                                             std::string* error)
{
    if (const char* encoding = ForeignEncoding(text))
    {
        SetError(error, At(name, 1) + "the file is " + encoding + "; save it as UTF-8");
        return nullptr;
    }

    pugi::xml_document document;
    pugi::xml_parse_result result =
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
    {
        const SPlace place = PlaceOf(text, result.offset);
        SetError(error, name + ":" + std::to_string(place.Line) + ":" +
                            std::to_string(place.Column) +
                            ": malformed XML: " + result.description());
        return nullptr;
    }

    pugi::xml_node root;
    for (const pugi::xml_node& child : document.children())
    {
        if (child.type() != pugi::node_element)
            continue;
        if (root)
        {
            SetError(error, At(name, PlaceOf(text, child.offset_debug()).Line) +
                                "malformed XML: a second root element <" + child.name() + ">");
            return nullptr;
        }
        root = child;
    }
    if (!root)
    {
        SetError(error, At(name, 1) + "malformed XML: no root element");
        return nullptr;
    }

    CTreeBuilder builder(name, text);
    SScriptTreeSize size;
    if (!builder.Count(root, 0, &size))
    {
        SetError(error, builder.Error());
        return nullptr;
    }
    auto tree = std::make_unique<CScriptTree>(name);
    CScriptTreeWriter writer(*tree, size);
    CLineCursor lines(text);
    builder.Fill(writer, writer.Root(), root, lines);
    return tree;
}

std::unique_ptr<CScriptTree> LoadTreeFromFile(const std::string& path, std::string* error)
{
    try
    {
        std::string text;
        if (!ReadScriptFile(path, &text, error))
            return nullptr;
        return ParseScriptText(path, text, error);
    }
    catch (const std::bad_alloc&)
    {
        SetError(error, path + ": out of memory while reading the script file");
        return nullptr;
    }
}

CXmlScriptLoader::CXmlScriptLoader(Reporter reporter) : m_Reporter(std::move(reporter))
{
}

// Load, Reload and Unload are called by the library through the interface:
// nothing may unwind out of them, so an allocation failure is reported and
// answered with 0.

int32_t CXmlScriptLoader::Load(const char* path, IScriptLoadSink* sink)
{
    try
    {
        m_LastError.clear();
        if (path == nullptr || sink == nullptr)
        {
            Report("script loader: Load needs a path and a sink");
            return 0;
        }
        if (!IsRegistered(path, sink))
            m_Sinks.push_back(SRegistration{MapScriptPath(path), sink});
        std::shared_ptr<CScriptTree> tree = Read(path);
        if (!tree)
            return 0;
        if (sink->OnScriptLoaded(0, tree.get(), path) == 0)
        {
            Report(std::string(path) + ": the script was read but its user refused it");
            return 0;
        }
        return 1;
    }
    catch (...)
    {
        Report("script loader: out of memory");
        return 0;
    }
}

int32_t CXmlScriptLoader::Reload(const char* path)
{
    try
    {
        m_LastError.clear();
        if (path == nullptr)
        {
            Report("script loader: Reload needs a path");
            return 0;
        }
        std::shared_ptr<CScriptTree> tree = Read(path);
        if (!tree)
            return 0;

        // A sink may withdraw itself or others while being told, so the
        // list is copied and each entry checked again before its call.
        std::string key = MapScriptPath(path);
        std::vector<IScriptLoadSink*> sinks;
        for (const SRegistration& registration : m_Sinks)
        {
            if (registration.Path == key)
                sinks.push_back(registration.Sink);
        }
        int32_t result = 1;
        for (IScriptLoadSink* sink : sinks)
        {
            if (!IsRegistered(path, sink))
                continue;
            if (sink->OnScriptReloaded(0, tree.get(), path) == 0)
            {
                Report(std::string(path) + ": the reloaded script was refused by one of its users");
                result = 0;
            }
        }
        return result;
    }
    catch (...)
    {
        Report("script loader: out of memory");
        return 0;
    }
}

int32_t CXmlScriptLoader::Unload(const char* path, IScriptLoadSink* sink)
{
    try
    {
        if (path == nullptr || sink == nullptr)
            return 0;
        std::string key = MapScriptPath(path);
        auto found =
            std::find_if(m_Sinks.begin(), m_Sinks.end(),
                         [&](const SRegistration& r) { return r.Sink == sink && r.Path == key; });
        if (found == m_Sinks.end())
            return 0;
        m_Sinks.erase(found);
        return 1;
    }
    catch (...)
    {
        return 0;
    }
}

void CXmlScriptLoader::ProvideText(const std::string& path, std::string text)
{
    SProvidedText& provided = m_Texts[MapScriptPath(path)];
    provided = SProvidedText();
    provided.Text = std::move(text);
}

CScriptTree* CXmlScriptLoader::FindScript(const std::string& path) const
{
    auto found = m_Scripts.find(MapScriptPath(path));
    return found != m_Scripts.end() ? found->second.get() : nullptr;
}

bool CXmlScriptLoader::IsRegistered(const std::string& path, IScriptLoadSink* sink) const
{
    std::string key = MapScriptPath(path);
    for (const SRegistration& registration : m_Sinks)
    {
        if (registration.Sink == sink && registration.Path == key)
            return true;
    }
    return false;
}

// The tree is kept before any sink sees it, so FindScript answers the tree
// being handed over; the caller's reference keeps it alive through the calls
// even if a sink reads the file again meanwhile.
std::shared_ptr<CScriptTree> CXmlScriptLoader::Read(const char* path)
{
    std::string error;
    auto provided = m_Texts.find(MapScriptPath(path));
    std::shared_ptr<CScriptTree> tree = provided != m_Texts.end()
                                            ? ParseProvided(provided->second, path, &error)
                                            : LoadTreeFromFile(path, &error);
    if (!tree)
    {
        Report(error);
        return nullptr;
    }
    m_Scripts[MapScriptPath(path)] = tree;
    return tree;
}

// A tree never changes once built (its interface only reads), so one tree
// can be handed to every sink of every read. A path spelled otherwise (backslashes)
// names its tree otherwise and parses again.
std::shared_ptr<CScriptTree> CXmlScriptLoader::ParseProvided(SProvidedText& provided,
                                                             const char* path, std::string* error)
{
    if (!provided.Parsed || provided.ParsedAs != path)
    {
        std::string failure;
        std::shared_ptr<CScriptTree> tree = ParseScriptText(path, provided.Text, &failure);
        provided.Tree = std::move(tree);
        provided.Error = std::move(failure);
        provided.ParsedAs = path;
        provided.Parsed = true;
    }
    if (!provided.Tree)
        *error = provided.Error;
    return provided.Tree;
}

void CXmlScriptLoader::Report(const std::string& message)
{
    try
    {
        m_LastError = message;
        if (m_Reporter)
            m_Reporter(message);
        else
            fprintf(stderr, "%s\n", message.c_str());
    }
    catch (...)
    {
        // A reporter that fails loses the message; the caller's answer
        // already tells the failure.
    }
}

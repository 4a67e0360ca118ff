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

// Offsets of the first byte of every line of a text; a line ends at "\n",
// "\r\n" or a lone "\r", as XML reads them.
class CLineTable
{
public:
    explicit CLineTable(const std::string& text)
    {
        m_Starts.push_back(0);
        for (size_t i = 0; i < text.size(); ++i)
        {
            if (text[i] == '\n' ||
                (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
                m_Starts.push_back(i + 1);
        }
    }

    // 1-based line of `offset`; 0 when the offset is unknown (negative).
    int32_t Line(ptrdiff_t offset) const
    {
        if (offset < 0)
            return 0;
        auto next = std::upper_bound(m_Starts.begin(), m_Starts.end(), static_cast<size_t>(offset));
        return static_cast<int32_t>(next - m_Starts.begin());
    }

    // 1-based column (in bytes) of `offset` on its line.
    int32_t Column(ptrdiff_t offset) const
    {
        int32_t line = Line(offset);
        if (line == 0)
            return 0;
        return static_cast<int32_t>(static_cast<size_t>(offset) - m_Starts[line - 1] + 1);
    }

private:
    std::vector<size_t> m_Starts;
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

class CTreeBuilder
{
public:
    CTreeBuilder(const std::string& name, const CLineTable& lines) : m_Name(name), m_Lines(lines) {}

    // The node of `element` and everything under it, or null with the
    // message in `Error()`.
    std::unique_ptr<CScriptNode> Build(const pugi::xml_node& element, int depth)
    {
        int32_t line = m_Lines.Line(element.offset_debug());
        if (depth > SCRIPT_MAX_DEPTH)
        {
            m_Error = At(m_Name, line) + "elements nested deeper than " +
                      std::to_string(SCRIPT_MAX_DEPTH) + " levels";
            return nullptr;
        }

        std::vector<std::pair<std::string, std::string>> attributes;
        for (const pugi::xml_attribute& attribute : element.attributes())
        {
            std::string key = attribute.name();
            for (const auto& seen : attributes)
            {
                if (seen.first == key)
                {
                    m_Error = At(m_Name, line) + "<" + element.name() + "> has attribute \"" + key +
                              "\" more than once";
                    return nullptr;
                }
            }
            attributes.emplace_back(std::move(key), attribute.value());
        }

        int32_t id = 0;
        if (!ParseID(attributes, &id))
        {
            m_Error = At(m_Name, line) + "<" + element.name() + "> has ID \"" +
                      element.attribute("ID").value() +
                      "\", which is not a whole number in the signed 32-bit range";
            return nullptr;
        }

        auto node = std::make_unique<CScriptNode>(element.name(), id, line);
        for (auto& attribute : attributes)
            node->SetAttribute(std::move(attribute.first), std::move(attribute.second));
        for (const pugi::xml_node& child : element.children())
        {
            if (child.type() != pugi::node_element)
                continue;
            std::unique_ptr<CScriptNode> built = Build(child, depth + 1);
            if (!built)
                return nullptr;
            node->AddChild(std::move(built));
        }
        return node;
    }

    const std::string& Error() const { return m_Error; }

private:
    // The node's ID follows the same number rule as every attribute read
    // through GetInt. A missing ID is 0; a present one that is not a number
    // is refused rather than silently read as 0, which could collide with
    // another node.
    static bool ParseID(const std::vector<std::pair<std::string, std::string>>& attributes,
                        int32_t* id)
    {
        for (const auto& attribute : attributes)
        {
            if (attribute.first != "ID")
                continue;
            CScriptNode probe(std::string(), 0);
            probe.SetAttribute(attribute.first, attribute.second);
            return probe.GetInt("ID", id, 0) != 0;
        }
        *id = 0;
        return true;
    }

    const std::string& m_Name;
    const CLineTable& m_Lines;
    std::string m_Error;
};

void SetError(std::string* error, std::string message)
{
    if (error != nullptr)
        *error = std::move(message);
}

// Reads the whole file; on failure answers false with the message.
bool ReadFile(const std::string& name, std::string* text, std::string* error)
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

} // namespace

std::unique_ptr<CScriptTree> ParseScriptText(const std::string& name, const std::string& text,
                                             std::string* error)
{
    if (const char* encoding = ForeignEncoding(text))
    {
        SetError(error, At(name, 1) + "the file is " + encoding + "; save it as UTF-8");
        return nullptr;
    }

    CLineTable lines(text);
    pugi::xml_document document;
    pugi::xml_parse_result result =
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
    {
        SetError(error, name + ":" + std::to_string(lines.Line(result.offset)) + ":" +
                            std::to_string(lines.Column(result.offset)) +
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
            SetError(error, At(name, lines.Line(child.offset_debug())) +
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

    CTreeBuilder builder(name, lines);
    std::unique_ptr<CScriptNode> top = builder.Build(root, 0);
    if (!top)
    {
        SetError(error, builder.Error());
        return nullptr;
    }
    return std::make_unique<CScriptTree>(name, std::move(top));
}

std::unique_ptr<CScriptTree> LoadTreeFromFile(const std::string& path, std::string* error)
{
    try
    {
        std::string text;
        if (!ReadFile(path, &text, error))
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
    m_Texts[MapScriptPath(path)] = std::move(text);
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
    std::unique_ptr<CScriptTree> parsed = provided != m_Texts.end()
                                              ? ParseScriptText(path, provided->second, &error)
                                              : LoadTreeFromFile(path, &error);
    if (!parsed)
    {
        Report(error);
        return nullptr;
    }
    std::shared_ptr<CScriptTree> tree(std::move(parsed));
    m_Scripts[MapScriptPath(path)] = tree;
    return tree;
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

#include "XmlScriptLoader.h"

#include "Utf8File.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <new>
#include <pugixml.hpp>
#include <string_view>
#include <unordered_set>
#include <utility>

std::string MapScriptPath(const std::string& path)
{
    std::string mapped = path;
    std::replace(mapped.begin(), mapped.end(), '\\', '/');
    return mapped;
}

namespace
{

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
    const size_t end = std::min(static_cast<size_t>(offset), text.size());
    int32_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < end; ++i)
    {
        // Line ends as XML reads them: "\n", "\r\n" or a lone "\r".
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
        {
            ++line;
            lineStart = i + 1;
        }
    }
    return SPlace{line, static_cast<int32_t>(static_cast<size_t>(offset) - lineStart + 1)};
}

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

std::string TooLarge(const std::string& shown, uint64_t size)
{
    return shown + ": the script has " + std::to_string(size) + " bytes, more than the " +
           std::to_string(SCRIPT_MAX_BYTES) + " (1 GiB) a script may have";
}

void SetError(std::string* error, std::string message)
{
    if (error != nullptr)
        *error = std::move(message);
}

// Key comparisons, counted when asked.
struct SCountedEqual
{
    size_t* Count;
    bool operator()(std::string_view a, std::string_view b) const
    {
        if (Count != nullptr)
            ++*Count;
        return a == b;
    }
};

// The failure being handled, in words: called inside a catch block.
std::string CurrentFailure()
{
    try
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        return "script loader: out of memory";
    }
    catch (const std::exception& failure)
    {
        return std::string("script loader: ") + failure.what();
    }
    catch (...)
    {
        return "script loader: an unknown failure";
    }
}

// An element's attributes up to this many are compared pairwise.
const size_t PAIRWISE_KEYS = 8;

bool IsIDKey(const char* key)
{
    return key[0] == 'I' && key[1] == 'D' && key[2] == '\0';
}

// The many attributes of an element: through a hash set.
SAttributeScan ScanManyAttributes(const pugi::xml_node& element, size_t* comparisons)
{
    SAttributeScan scan;
    std::unordered_set<std::string_view, std::hash<std::string_view>, SCountedEqual> seen(
        PAIRWISE_KEYS * 2, std::hash<std::string_view>(), SCountedEqual{comparisons});
    for (pugi::xml_attribute at = element.first_attribute(); at; at = at.next_attribute())
    {
        if (!seen.insert(at.name()).second)
        {
            scan.RepeatedKey = at.name();
            return scan;
        }
        if (!scan.ID && IsIDKey(at.name()))
            scan.ID = at;
    }
    return scan;
}

} // namespace

SAttributeScan ScanAttributes(const pugi::xml_node& element, size_t* comparisons)
{
    SAttributeScan scan;
    const char* keys[PAIRWISE_KEYS];
    size_t count = 0;
    for (pugi::xml_attribute at = element.first_attribute(); at; at = at.next_attribute())
    {
        if (count == PAIRWISE_KEYS)
            return ScanManyAttributes(element, comparisons);
        const char* key = at.name();
        for (size_t i = 0; i < count; ++i)
        {
            if (comparisons != nullptr)
                ++*comparisons;
            // Keys mostly differ in their first letter, told without a call.
            if (keys[i][0] == key[0] && strcmp(keys[i], key) == 0)
            {
                scan.RepeatedKey = key;
                return scan;
            }
        }
        keys[count++] = key;
        if (!scan.ID && IsIDKey(key))
            scan.ID = at;
    }
    return scan;
}

bool ReadScriptFile(const std::string& name, std::string* text, std::string* error)
{
    const std::string mapped = MapScriptPath(name);
    std::string shown = name;
    if (mapped != name)
        shown += " (read as " + mapped + ")";

    EFileKind kind = EFileKind::REGULAR;
    uint64_t size = 0;
    FILE* file = OpenUtf8RegularFile(mapped, &kind, &size);
    if (file == nullptr)
    {
        if (kind == EFileKind::DIRECTORY)
            SetError(error, shown + ": cannot read the script file: it is a directory");
        else if (kind == EFileKind::OTHER)
            SetError(error, shown + ": cannot read the script file: it is not a regular file "
                                    "(a device, a FIFO or a socket)");
        else
            SetError(error, shown + ": cannot open the script file: " + strerror(errno));
        return false;
    }
    if (size > SCRIPT_MAX_BYTES)
    {
        fclose(file);
        SetError(error, TooLarge(shown, size));
        return false;
    }
    // Read in one piece into room made once; a file that grew since it was
    // opened is read on, up to the limit.
    text->resize(static_cast<size_t>(size));
    text->resize(fread(&(*text)[0], 1, text->size(), file));
    char buffer[16384];
    size_t count = 0;
    while (text->size() <= SCRIPT_MAX_BYTES && (count = fread(buffer, 1, sizeof(buffer), file)) > 0)
        text->append(buffer, count);
    const bool failed = ferror(file) != 0;
    const int readErrno = errno;
    fclose(file);
    if (failed)
    {
        SetError(error, shown + ": cannot read the script file: " + strerror(readErrno));
        return false;
    }
    if (text->size() > SCRIPT_MAX_BYTES)
    {
        SetError(error, TooLarge(shown, text->size()));
        return false;
    }
    return true;
}

std::unique_ptr<CScriptTree> ParseScriptText(const std::string& name,
                                             std::shared_ptr<const std::string> shared,
                                             std::string* error)
{
    const std::string& text = *shared;
    if (text.size() > SCRIPT_MAX_BYTES)
    {
        SetError(error, TooLarge(name, text.size()));
        return nullptr;
    }
    if (const char* encoding = ForeignEncoding(text))
    {
        SetError(error, At(name, 1) + "the file is " + encoding + "; save it as UTF-8");
        return nullptr;
    }

    // pugixml parses a copy of the text: the tree keeps the text as it was
    // to count lines in, and parsing in place would change line ends.
    auto tree = std::make_unique<CScriptTree>(name, std::move(shared));
    const pugi::xml_parse_result result = tree->Document().load_buffer(
        text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
    {
        const SPlace place = PlaceOf(text, result.offset);
        SetError(error, name + ":" + std::to_string(place.Line) + ":" +
                            std::to_string(place.Column) +
                            ": malformed XML: " + result.description());
        return nullptr;
    }

    pugi::xml_node root;
    for (const pugi::xml_node& child : tree->Document().children())
    {
        if (child.type() != pugi::node_element)
            continue;
        if (root)
        {
            SetError(error, At(name, tree->LineAt(child.offset_debug())) +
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

    // What a tree cannot hold is refused at its first element in document
    // order (IndexElements asks of it last), with that element's line.
    std::string fault;
    const CScriptTree& lines = *tree;
    const auto check = [&](const pugi::xml_node& element, int depth, int32_t* id)
    {
        const auto at = [&]() { return At(name, lines.LineAt(element.offset_debug())); };
        if (depth > SCRIPT_MAX_DEPTH)
        {
            fault = at() + "elements nested deeper than " + std::to_string(SCRIPT_MAX_DEPTH) +
                    " levels";
            return false;
        }
        const SAttributeScan scan = ScanAttributes(element);
        if (scan.RepeatedKey != nullptr)
        {
            fault = at() + "<" + element.name() + "> has attribute \"" + scan.RepeatedKey +
                    "\" more than once";
            return false;
        }
        // The node's ID follows the same number rule as every attribute
        // read through GetInt. A missing ID is 0; a present one that is not
        // a number is refused rather than read as 0, which could collide
        // with another node.
        if (scan.ID && !ParseInt32(scan.ID.value(), id))
        {
            fault = at() + "<" + element.name() + "> has ID \"" + scan.ID.value() +
                    "\", which is not a whole number in the signed 32-bit range";
            return false;
        }
        return true;
    };
    if (!tree->IndexElements(root, check))
    {
        SetError(error, fault);
        return nullptr;
    }
    return tree;
}

std::unique_ptr<CScriptTree> ParseScriptText(const std::string& name, const std::string& text,
                                             std::string* error)
{
    return ParseScriptText(name, std::make_shared<const std::string>(text), error);
}

std::unique_ptr<CScriptTree> LoadTreeFromFile(const std::string& path, std::string* error)
{
    try
    {
        auto text = std::make_shared<std::string>();
        if (!ReadScriptFile(path, text.get(), error))
            return nullptr;
        return ParseScriptText(path, std::move(text), error);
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
// nothing may unwind out of them, so a failure is reported with its cause
// and answered with 0.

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
        Report(CurrentFailure());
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
        Report(CurrentFailure());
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
    provided.Text = std::make_shared<const std::string>(std::move(text));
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

std::shared_ptr<CScriptTree> CXmlScriptLoader::ProvidedTree(const std::string& path)
{
    auto provided = m_Texts.find(MapScriptPath(path));
    if (provided == m_Texts.end())
        return nullptr;
    std::string error;
    return ParseProvided(provided->second, path.c_str(), &error);
}

const std::string* CXmlScriptLoader::ProvidedText(const std::string& path) const
{
    auto provided = m_Texts.find(MapScriptPath(path));
    return provided != m_Texts.end() ? provided->second.Text.get() : nullptr;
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

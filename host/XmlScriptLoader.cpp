#include "XmlScriptLoader.h"

#include "JoinedThreads.h"
#include "UsableCores.h"
#include "Utf8File.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <pugixml.hpp>
#include <system_error>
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

// How many bytes of [begin, end) are each of `bytes`, in `counts`: eight
// bytes at a time, a configuration's text being megabytes long.
template <size_t N>
void CountBytes(const char* begin, const char* end, const char (&bytes)[N], size_t (&counts)[N])
{
    for (size_t k = 0; k < N; ++k)
        counts[k] = 0;
    const uint64_t ones = 0x0101010101010101ull;
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    uint64_t patterns[N];
    for (size_t k = 0; k < N; ++k)
        patterns[k] = ones * static_cast<unsigned char>(bytes[k]);
    while (end - begin >= 8)
    {
        // One flag per matching byte, summed in the bytes of `sums`: 255
        // words at most before they are added up.
        uint64_t sums[N] = {};
        for (int i = 0; i < 255 && end - begin >= 8; ++i, begin += 8)
        {
            uint64_t word;
            memcpy(&word, begin, sizeof(word));
            for (size_t k = 0; k < N; ++k)
            {
                const uint64_t x = word ^ patterns[k];
                sums[k] += ~(((x & low7) + low7) | x | low7) >> 7;
            }
        }
        for (size_t k = 0; k < N; ++k)
            counts[k] += static_cast<size_t>((sums[k] * ones) >> 56);
    }
    for (; begin < end; ++begin)
    {
        for (size_t k = 0; k < N; ++k)
            counts[k] += *begin == bytes[k] ? 1 : 0;
    }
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
        const char* text = m_Text.data();
        size_t ends[1];
        CountBytes(text + m_At, text + to, {'\n'}, ends);
        m_Line += static_cast<int32_t>(ends[0]);
        // A "\r" ends a line of its own unless a "\n" follows.
        for (const char* at = text + m_At; m_HasCarriageReturn; ++at)
        {
            at = static_cast<const char*>(memchr(at, '\r', static_cast<size_t>(text + to - at)));
            if (at == nullptr)
                break;
            const size_t i = static_cast<size_t>(at - text);
            if (i + 1 >= m_Text.size() || text[i + 1] != '\n')
                ++m_Line;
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

// Room for the tree of a text that parsed, read off the text from `begin`
// to `end`: every element starts with a '<' and every attribute has its
// '='. The room a tree does not use is never touched; when there would be
// much of it (a text rich in comments or in '=' of its own), CountElements
// gives the exact size.
SScriptTreeSize RoomFromText(const char* begin, const char* end)
{
    size_t counts[2];
    CountBytes(begin, end, {'<', '='}, counts);
    SScriptTreeSize size;
    size.Nodes = counts[0];
    size.ChildSlots = size.Nodes;
    size.Attributes = counts[1];
    return size;
}

bool IsModestRoom(const SScriptTreeSize& size, size_t textSize)
{
    // In 64 bits: a 32-bit size_t could wrap for a text of some 100 MB.
    const uint64_t bytes =
        static_cast<uint64_t>(size.Nodes) * (sizeof(CScriptNode) + sizeof(CScriptNode*)) +
        static_cast<uint64_t>(size.Attributes) * sizeof(CScriptAttribute);
    return bytes / 4 <= static_cast<uint64_t>(textSize) + 4096;
}

void CountElements(const pugi::xml_node& element, int depth, SScriptTreeSize* size);

// The exact size of the trees of the elements from `first` up to `end` (a
// later sibling, or none), as children at `depth`.
void CountChildren(const pugi::xml_node& first, const pugi::xml_node& end, int depth,
                   SScriptTreeSize* size)
{
    for (pugi::xml_node child = first; child != end; child = child.next_sibling())
    {
        if (child.type() == pugi::node_element)
        {
            ++size->ChildSlots;
            CountElements(child, depth, size);
        }
    }
}

// The exact size of the tree of `element`, down to the first level the
// builder refuses.
void CountElements(const pugi::xml_node& element, int depth, SScriptTreeSize* size)
{
    ++size->Nodes;
    if (depth > SCRIPT_MAX_DEPTH)
        return;
    for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
         attribute = attribute.next_attribute())
        ++size->Attributes;
    CountChildren(element.first_child(), pugi::xml_node(), depth + 1, size);
}

// Builds the tree of a parsed document in one walk over its elements, in
// document order, refusing at the first element a tree cannot hold.
class CTreeBuilder
{
public:
    CTreeBuilder(const std::string& name, CScriptTreeWriter& writer, CLineCursor& lines)
        : m_Name(name), m_Writer(writer), m_Lines(lines)
    {
    }

    // Fills `node` from `element` and everything under it; false with the
    // message in `Error()`.
    bool Fill(CScriptNode* node, const pugi::xml_node& element, int depth)
    {
        if (!Open(node, element, depth))
            return false;
        const size_t mark = m_Writer.BeginChildren();
        if (!FillChildren(element.first_child(), pugi::xml_node(), depth + 1))
            return false;
        m_Writer.EndChildren(node, mark);
        return true;
    }

    // Adds the elements from `first` up to `end` (a later sibling, or none)
    // and everything under them as children at `depth` of the node whose
    // children began last.
    bool FillChildren(const pugi::xml_node& first, const pugi::xml_node& end, int depth)
    {
        for (pugi::xml_node child = first; child != end; child = child.next_sibling())
        {
            if (child.type() == pugi::node_element && !Fill(m_Writer.AddChild(), child, depth))
                return false;
        }
        return true;
    }

    // Gives `node` the name, line, attributes and ID of `element`.
    bool Open(CScriptNode* node, const pugi::xml_node& element, int depth)
    {
        const int32_t line = m_Lines.Line(element.offset_debug());
        if (depth > SCRIPT_MAX_DEPTH)
            return Fail(line, "elements nested deeper than " + std::to_string(SCRIPT_MAX_DEPTH) +
                                  " levels");

        m_Writer.Open(node, element.name(), 0, line);
        const CScriptAttribute* id = nullptr;
        for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
             attribute = attribute.next_attribute())
        {
            const CScriptAttribute& added =
                m_Writer.AddAttribute(node, attribute.name(), attribute.value());
            const CScriptSpan<CScriptAttribute> before = node->Attributes();
            for (size_t i = 0; i + 1 < before.size(); ++i)
            {
                if (before[i].Key() == added.Key())
                    return Fail(line, std::string("<") + element.name() + "> has attribute \"" +
                                          attribute.name() + "\" more than once");
            }
            if (id == nullptr && added.Key() == "ID")
                id = &added;
        }
        // The node's ID follows the same number rule as every attribute read
        // through GetInt. A missing ID is 0; a present one that is not a
        // number is refused rather than silently read as 0, which could
        // collide with another node.
        if (id != nullptr)
        {
            if (!id->IsNumber())
                return Fail(line, std::string("<") + element.name() + "> has ID \"" +
                                      std::string(id->Value()) +
                                      "\", which is not a whole number in the signed 32-bit range");
            m_Writer.SetID(node, id->Number());
        }
        return true;
    }

    const std::string& Error() const { return m_Error; }

private:
    bool Fail(int32_t line, const std::string& message)
    {
        m_Error = At(m_Name, line) + message;
        return false;
    }

    const std::string& m_Name;
    CScriptTreeWriter& m_Writer;
    CLineCursor& m_Lines;
    std::string m_Error;
};

// A large text's top-level elements are built in parts at once, a part's
// elements under a stand-in root of a tree of its own: from `First` up to
// `End` (the next part's first, or none).
struct SScriptPart
{
    pugi::xml_node First;
    pugi::xml_node End;
    std::unique_ptr<CScriptTree> Tree;
    std::string Error;
    std::exception_ptr Failure;
};

// Below this many bytes a part would not pay for its thread.
const size_t MIN_PART_BYTES = 1 << 20;
const size_t MAX_PARTS = 4;

size_t PartCount(size_t requested, size_t textSize)
{
    if (requested != 0)
        return requested;
    const size_t cores = UsableCores();
    const size_t bySize = textSize / MIN_PART_BYTES;
    return std::max<size_t>(1, std::min({cores, bySize, MAX_PARTS}));
}

// Where the text of an element or of the rest of the document starts.
const char* TextAt(const std::string& text, const pugi::xml_node& node)
{
    return node ? text.data() + node.offset_debug() : text.data() + text.size();
}

void BuildPart(const std::string& name, const std::string& text, SScriptPart* part)
{
    try
    {
        const char* begin = TextAt(text, part->First);
        const char* end = TextAt(text, part->End);
        SScriptTreeSize size = RoomFromText(begin, end);
        ++size.Nodes;
        if (!IsModestRoom(size, static_cast<size_t>(end - begin)))
        {
            size = SScriptTreeSize();
            size.Nodes = 1;
            CountChildren(part->First, part->End, 1, &size);
        }
        part->Tree = std::make_unique<CScriptTree>(name);
        CScriptTreeWriter writer(*part->Tree, size);
        CLineCursor lines(text);
        CTreeBuilder builder(name, writer, lines);
        const size_t mark = writer.BeginChildren();
        if (!builder.FillChildren(part->First, part->End, 1))
        {
            part->Error = builder.Error();
            part->Tree.reset();
            return;
        }
        writer.EndChildren(writer.Root(), mark);
    }
    catch (...)
    {
        part->Tree.reset();
        part->Failure = std::current_exception();
    }
}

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
    // A file that tells its size is read in one piece into room made once;
    // what follows (a file that grew meanwhile, or a pipe's whole text) is
    // read on in blocks.
    struct stat status;
    const bool sized = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) &&
                       status.st_size > 0 &&
                       static_cast<uint64_t>(status.st_size) < text->max_size();
    bool ended = false;
    if (sized)
    {
        text->resize(static_cast<size_t>(status.st_size));
        const size_t count = fread(&(*text)[0], 1, text->size(), file);
        ended = count < text->size();
        text->resize(count);
    }
    char buffer[16384];
    while (!ended)
    {
        size_t count = fread(buffer, 1, sizeof(buffer), file);
        text->append(buffer, count);
        ended = count < sizeof(buffer);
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
                                             std::string* error, size_t requestedParts)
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

    // The root's elements, split where the text is evenly shared among
    // the parts; the first part is built here, under the root.
    std::vector<SScriptPart> parts;
    const size_t partCount = PartCount(requestedParts, text.size());
    size_t topLevel = 0;
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling())
    {
        if (child.type() != pugi::node_element)
            continue;
        ++topLevel;
        const size_t share = text.size() / partCount * (parts.size() + 1);
        if (parts.size() + 1 < partCount && static_cast<size_t>(child.offset_debug()) >= share)
        {
            if (!parts.empty())
                parts.back().End = child;
            parts.emplace_back();
            parts.back().First = child;
        }
    }
    const pugi::xml_node firstEnd = parts.empty() ? pugi::xml_node() : parts.front().First;

    CJoinedThreads threads;
    for (SScriptPart& part : parts)
    {
        const std::function<void()> build = [&name, &text, &part]()
        { BuildPart(name, text, &part); };
        // Where the system gives no thread, the part is only built sooner.
        try
        {
            threads.Start(build);
        }
        catch (const std::system_error&)
        {
            build();
        }
    }

    SScriptTreeSize size = RoomFromText(text.data(), TextAt(text, firstEnd));
    if (!IsModestRoom(size, static_cast<size_t>(TextAt(text, firstEnd) - text.data())))
    {
        size = SScriptTreeSize();
        size.Nodes = 1;
        for (pugi::xml_attribute attribute = root.first_attribute(); attribute;
             attribute = attribute.next_attribute())
            ++size.Attributes;
        CountChildren(root.first_child(), firstEnd, 1, &size);
    }
    // The other parts' elements become children of the root too.
    size.ChildSlots += topLevel;
    auto tree = std::make_unique<CScriptTree>(name);
    CScriptTreeWriter writer(*tree, size);
    CLineCursor lines(text);
    CTreeBuilder builder(name, writer, lines);
    const bool filled = builder.Open(writer.Root(), root, 0);
    const size_t mark = writer.BeginChildren();
    const bool firstFilled = filled && builder.FillChildren(root.first_child(), firstEnd, 1);
    threads.Join();
    // The first fault in document order is the one reported.
    if (!firstFilled)
    {
        SetError(error, builder.Error());
        return nullptr;
    }
    for (SScriptPart& part : parts)
    {
        if (part.Failure)
            std::rethrow_exception(part.Failure);
        if (!part.Error.empty())
        {
            SetError(error, part.Error);
            return nullptr;
        }
        for (CScriptNode* child : part.Tree->Root()->Children())
            writer.AddPartChild(child);
    }
    writer.EndChildren(writer.Root(), mark);
    for (SScriptPart& part : parts)
        tree->AdoptPart(std::move(part.Tree));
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
    return provided != m_Texts.end() ? &provided->second.Text : nullptr;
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

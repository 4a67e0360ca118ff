// The reference host's script loader: reads an XML configuration file and
// hands its tree (CScriptTree, over pugixml's document of the file) to the
// sinks registered for that file.
//
// Every XML element is one node: the element name is the node's name, its
// "ID" attribute its ID (0 when absent), its attributes are read by GetInt,
// and its line is worked out from its place in the file when asked.
//
// Paths are given as the library gives them (Windows style, "scp\Lockout.res");
// backslashes are read as '/', so the same text names the same file relative
// to the current directory on every system. Registrations and kept trees are
// keyed by that mapped path. Only regular files are read (a device or a
// FIFO could hand out bytes for ever, or block the read), of at most
// SCRIPT_MAX_BYTES.
#ifndef LOCKOUT_HOST_XMLSCRIPTLOADER_H
#define LOCKOUT_HOST_XMLSCRIPTLOADER_H

#include "ScriptTree.h"
#include <lockout/IScript.h>

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Deepest element nesting the loader accepts (the root is level 0). The
// library reads four levels below the root; the cap keeps a hostile file's
// tree from taking the stack of a host that walks it by recursion.
const int SCRIPT_MAX_DEPTH = 32;

// The largest script the loader reads or parses: 1 GiB.
const uint64_t SCRIPT_MAX_BYTES = uint64_t(1) << 30;

// `path` with every '\\' replaced by '/'.
std::string MapScriptPath(const std::string& path);

// Parses `text` (UTF-8 XML) into a tree named `name`, which keeps the text.
// On failure answers null and, when `error` is given, stores a message
// naming `name` and the line (and, for XML faults, the column).
std::unique_ptr<CScriptTree> ParseScriptText(const std::string& name,
                                             std::shared_ptr<const std::string> text,
                                             std::string* error);
// The same of a copy of `text`.
std::unique_ptr<CScriptTree> ParseScriptText(const std::string& name, const std::string& text,
                                             std::string* error);

// What the loader reads of an element's attributes in one pass: the first
// key it has more than once (the first attribute, in document order, whose
// key an earlier one has), or null; and its "ID" attribute (the first), or
// none. Linear in the attributes: a few are compared pairwise, more go
// through a hash set. `comparisons`, when given, counts the key
// comparisons made.
struct SAttributeScan
{
    const char* RepeatedKey = nullptr;
    pugi::xml_attribute ID;
};
SAttributeScan ScanAttributes(const pugi::xml_node& element, size_t* comparisons = nullptr);

// Reads the whole file at `path` (mapped) into `text`. On failure (no such
// file, not a regular file, larger than SCRIPT_MAX_BYTES, a read error)
// answers false and stores a message naming `path` (and the mapped path
// when it differs) through `error`.
bool ReadScriptFile(const std::string& path, std::string* text, std::string* error);

// Reads the file at `path` (mapped) and parses it; the tree is named `path`
// as given. On failure answers null and stores the message through `error`.
std::unique_ptr<CScriptTree> LoadTreeFromFile(const std::string& path, std::string* error);

class CXmlScriptLoader final : public IScriptLoader
{
public:
    using Reporter = std::function<void(const std::string&)>;

    // Failure messages (UTF-8, one per failure) go to `reporter`; without
    // one they are written to stderr.
    explicit CXmlScriptLoader(Reporter reporter = Reporter());
    CXmlScriptLoader(const CXmlScriptLoader&) = delete;
    CXmlScriptLoader& operator=(const CXmlScriptLoader&) = delete;

    // Registers `sink` for `path` (once, however often it is called), reads
    // the file and hands the tree to `sink` through OnScriptLoaded(0, tree,
    // path). Answers 1 when the file was read and parsed and the sink
    // accepted it, else 0. The registration stays after a failure, so a
    // later Reload reaches the sink; withdraw it with Unload in any case.
    int32_t LOCKOUT_THISCALL Load(const char* path, IScriptLoadSink* sink) override;
    // Reads `path` again. When it reads and parses, calls OnScriptReloaded on
    // every sink registered for it and answers 1 when all accepted. When it
    // does not, no sink is called (their current configuration stays) and
    // the answer is 0.
    int32_t LOCKOUT_THISCALL Reload(const char* path) override;
    // Withdraws `sink` from `path`; it is not called again. Answers 1 when it
    // was registered.
    int32_t LOCKOUT_THISCALL Unload(const char* path, IScriptLoadSink* sink) override;

    // Reads of `path` parse `text` from now on instead of a file: a script
    // that comes from elsewhere (standard input, or a file the caller has
    // read already) under a name of its own. The text never changes, so it
    // is parsed once: every Load and Reload of `path` hands over the same
    // tree (or reports the same failure) until `path` is given a new text.
    void ProvideText(const std::string& path, std::string text);
    // The tree of the text provided for `path`, parsed now if no read has
    // parsed it yet; null when none was provided or it does not parse (the
    // read that hands it over reports why). Lets a caller work on the tree
    // while the sinks are being told of it: the tree never changes.
    std::shared_ptr<CScriptTree> ProvidedTree(const std::string& path);
    // The text provided for `path`, or null; it stays until `path` is given
    // another.
    const std::string* ProvidedText(const std::string& path) const;

    // The message of the last failure of the latest Load or Reload; empty
    // when that call succeeded.
    const std::string& LastError() const { return m_LastError; }
    // The last tree of `path` that was read and parsed, or null. A tree
    // handed to sinks stays valid until the next successful read of the same
    // path or the loader's end.
    CScriptTree* FindScript(const std::string& path) const;
    // Whether `sink` is registered for `path`.
    bool IsRegistered(const std::string& path, IScriptLoadSink* sink) const;

private:
    struct SRegistration
    {
        std::string Path;
        IScriptLoadSink* Sink;
    };

    // A provided text and what its parse gave, under the path it was first
    // read by (a tree is named by the path as given).
    struct SProvidedText
    {
        std::shared_ptr<const std::string> Text;
        bool Parsed = false;
        std::string ParsedAs;
        std::shared_ptr<CScriptTree> Tree;
        std::string Error;
    };

    std::shared_ptr<CScriptTree> Read(const char* path);
    std::shared_ptr<CScriptTree> ParseProvided(SProvidedText& provided, const char* path,
                                               std::string* error);
    void Report(const std::string& message);

    Reporter m_Reporter;
    std::string m_LastError;
    std::vector<SRegistration> m_Sinks;
    std::map<std::string, std::shared_ptr<CScriptTree>> m_Scripts;
    std::map<std::string, SProvidedText> m_Texts;
};

#endif

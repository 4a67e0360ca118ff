// A configuration file loaded through the built library as a client table
// and as a server table, with what each load said: the library's trace
// messages (in UTF-8, each with the node it names) and the host loader's
// own messages, and the file's structure for lines and paths.
#ifndef LOCKOUT_TOOLS_LOADEDCONFIGURATION_H
#define LOCKOUT_TOOLS_LOADEDCONFIGURATION_H

#include "ConfigModel.h"
#include "LibraryMessages.h"
#include "LibrarySession.h"
#include "PerformProbe.h"
#include "SourceText.h"
#include "TraceSinks.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

struct SLoadMessage
{
    // "library" for a trace message, "loader" for the host loader's.
    std::string Source;
    std::string Text;
    int32_t Line = 0;
    SParsedMessage Parsed;
    const SConfigNode* Node = nullptr;
};

struct SLoadSide
{
    bool Loaded = false;
    std::vector<SLoadMessage> Messages;
};

class CLoadedConfiguration
{
public:
    CLoadedConfiguration();
    ~CLoadedConfiguration();
    CLoadedConfiguration(const CLoadedConfiguration&) = delete;
    CLoadedConfiguration& operator=(const CLoadedConfiguration&) = delete;

    // Loads the module, then `file` as a client table and as a server
    // table. False only when the module cannot be loaded (Error()); a file
    // the library or the loader refuses is a result, not a failure.
    // When `content` is given, it is the file's text (standard input) and
    // `file` only its name.
    bool Load(const std::string& modulePath, const std::string& file,
              const std::string* content = nullptr);
    const std::string& Error() const { return m_Error; }

    const std::string& File() const { return m_File; }
    const SLoadSide& Server() const { return m_Server; }
    const SLoadSide& Client() const { return m_Client; }
    bool BothLoaded() const { return m_Server.Loaded && m_Client.Loaded; }
    // The file's structure; null when the loader could not read or parse it.
    const CConfigModel* Model() const { return m_Model.get(); }
    // The file's text (encoding, allow comments); empty when unreadable.
    const CSourceText& Source() const { return m_Source; }
    // The system objects; null for a refused load.
    ILockoutSys* ServerSys() const;
    ILockoutSys* ClientSys() const;
    // Every resolvable pair, for probes; listed on first use.
    const std::vector<SProbePair>& Pairs() const;

private:
    void Collect(size_t from, size_t to, const std::vector<std::string>& loaderMessages,
                 SLoadSide* side);

    // The library keeps the first sink it is given for as long as it stays
    // loaded, which may outlast the session that unloads it: every
    // configuration of a run records into one sink that lives as long as
    // the program (ToolTraceSink), each from where its own load began.
    CRecordingTraceSink& m_Trace;
    std::unique_ptr<CLibrarySession> m_Session;
    std::unique_ptr<CConfigModel> m_Model;
    CSourceText m_Source;
    std::string m_File;
    std::string m_Error;
    SLoadSide m_Server;
    SLoadSide m_Client;
    mutable std::vector<SProbePair> m_Pairs;
    mutable bool m_PairsListed = false;
};

// A configuration that is never freed: for a command that loads one file
// (or two) and ends. The end of the process gives its memory back at once,
// where freeing the hundreds of thousands of objects of a large file one by
// one would take a good part of the run. It stays reachable, so leak
// checkers do not count it.
CLoadedConfiguration& ConfigurationKeptToExit();

#endif

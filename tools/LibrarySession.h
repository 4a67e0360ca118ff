// The built library driven as a game host drives it: the module loaded by
// path, the reference host's XML loader, and one system object for a server
// and one for a client over the same configuration file.
#ifndef LOCKOUT_TOOLS_LIBRARYSESSION_H
#define LOCKOUT_TOOLS_LIBRARYSESSION_H

#include "ModuleLoader.h"
#include "ScriptTree.h"
#include "XmlScriptLoader.h"
#include <lockout/ILockoutSys.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CLibrarySession
{
public:
    // `trace` receives every message of the library and must outlive the
    // session (the module keeps it while loaded). Loader messages are kept
    // and passed to `loaderReport` as well, when given.
    CLibrarySession(ITraceSink& trace, CXmlScriptLoader::Reporter loaderReport);
    // Releases the system objects, then unloads the module.
    ~CLibrarySession();
    CLibrarySession(const CLibrarySession&) = delete;
    CLibrarySession& operator=(const CLibrarySession&) = delete;

    // Has the loader parse `text` for `scriptPath` instead of reading a
    // file (before Open).
    void ProvideText(const std::string& scriptPath, std::string text)
    {
        m_Loader.ProvideText(scriptPath, std::move(text));
    }

    // The tree of the text provided for `scriptPath`, parsed now; null when
    // none was provided or it does not parse.
    std::shared_ptr<CScriptTree> ProvidedTree(const std::string& scriptPath)
    {
        return m_Loader.ProvidedTree(scriptPath);
    }

    // The text provided for `scriptPath`, or null.
    const std::string* ProvidedText(const std::string& scriptPath) const
    {
        return m_Loader.ProvidedText(scriptPath);
    }

    // Loads the module at `modulePath`; false with ModuleError() on failure.
    bool LoadModule(const std::string& modulePath);
    const std::string& ModuleError() const { return m_Module.Error(); }

    // Makes the client's system object, then the server's, both over
    // `scriptPath`. The client flag is module-wide and set by each
    // initialisation; each table keeps what it was when the table loaded.
    // The server comes last so that the flag stays 0: every part made
    // afterwards, from either object, is a server part, whose list message
    // names every running timer (PerformProbe.h relies on it).
    // `beforeEach`, when given, is called before each load with its client
    // flag. Answers true when both loads succeeded. Call once.
    bool Open(const std::string& scriptPath,
              const std::function<void(int32_t isClient)>& beforeEach = {});

    // The system objects; null when the library refused that load.
    ILockoutSys* Server() const { return m_Server; }
    ILockoutSys* Client() const { return m_Client; }

    // The tree the loader last read from the file, or null when it could
    // not be read or parsed.
    CScriptTree* Tree() const { return m_Loader.FindScript(m_ScriptPath); }
    // The loader's messages (read and parse failures, refusals), in order.
    const std::vector<std::string>& LoaderMessages() const { return m_LoaderMessages; }
    const std::string& ScriptPath() const { return m_ScriptPath; }

private:
    ILockoutSys* Create(int32_t isClient);

    ITraceSink& m_Trace;
    CXmlScriptLoader::Reporter m_LoaderReport;
    std::vector<std::string> m_LoaderMessages;
    CXmlScriptLoader m_Loader;
    CModuleLoader m_Module;
    // Held by the system objects by pointer until they are released.
    std::string m_ScriptPath;
    ILockoutSys* m_Server = nullptr;
    ILockoutSys* m_Client = nullptr;
};

#endif

/*
 * Creates the client's and the server's system object through the loaded module, keeps the
 * loader's messages and releases both objects before the module goes.
 */
#include "LibrarySession.h"

#include <utility>

CLibrarySession::CLibrarySession(ITraceSink& trace, CXmlScriptLoader::Reporter loaderReport)
    : m_Trace(trace), m_LoaderReport(std::move(loaderReport)),
      m_Loader(
          [this](const std::string& message)
          {
              m_LoaderMessages.push_back(message);
              if (m_LoaderReport)
                  m_LoaderReport(message);
          })
{
}

CLibrarySession::~CLibrarySession()
{
    // Has to happen in the body: the members, the module among them, are destroyed after it.
    if (m_Client != nullptr)
        m_Client->Release();
    if (m_Server != nullptr)
        m_Server->Release();
}

bool CLibrarySession::LoadModule(const std::string& modulePath)
{
    return m_Module.Load(modulePath);
}

bool CLibrarySession::Open(const std::string& scriptPath,
                           const std::function<void(int32_t isClient)>& beforeEach)
{
    // Stored before Create() runs, which passes a pointer into this member.
    m_ScriptPath = scriptPath;
    if (beforeEach)
        beforeEach(1);
    m_Client = Create(1);
    if (beforeEach)
        beforeEach(0);
    m_Server = Create(0);
    // The server is created even if the client failed, so one side alone may be usable.
    return m_Server != nullptr && m_Client != nullptr;
}

ILockoutSys* CLibrarySession::Create(int32_t isClient)
{
    ILockoutSys* sys = nullptr;
    if (m_Module.Create(&sys, &m_Trace, &m_Loader, m_ScriptPath.c_str(), isClient) == 0)
        return nullptr;
    return sys;
}

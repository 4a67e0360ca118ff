#include "LoadedConfiguration.h"

#include "Gbk.h"
#include "OperationReport.h"
#include "ProgressLine.h"
#include "XmlScriptLoader.h"

#include <stdlib.h>

#include <utility>

namespace
{

// A loader message "FILE:LINE:..." names its line; others name none.
int32_t LoaderLine(const std::string& file, const std::string& message)
{
    if (message.compare(0, file.size() + 1, file + ":") != 0)
        return 0;
    const char* at = message.c_str() + file.size() + 1;
    char* end = nullptr;
    long line = strtol(at, &end, 10);
    // "a.xml:12:5: text" gives 12; in "a.xml: text" strtol() finds no digits and leaves `end` at
    // `at`, so the answer is 0.
    return end != at && *end == ':' && line > 0 ? static_cast<int32_t>(line) : 0;
}

CRecordingTraceSink& ToolTraceSink()
{
    // Never destroyed: the module may call it until the process ends.
    static CRecordingTraceSink* sink = new CRecordingTraceSink();
    return *sink;
}

} // namespace

CLoadedConfiguration& ConfigurationKeptToExit()
{
    static auto* kept = new std::vector<std::unique_ptr<CLoadedConfiguration>>();
    kept->push_back(std::make_unique<CLoadedConfiguration>());
    return *kept->back();
}

CLoadedConfiguration::CLoadedConfiguration() : m_Trace(ToolTraceSink())
{
}

CLoadedConfiguration::~CLoadedConfiguration()
{
    m_Session.reset();
}

ILockoutSys* CLoadedConfiguration::ServerSys() const
{
    return m_Session ? m_Session->Server() : nullptr;
}

ILockoutSys* CLoadedConfiguration::ClientSys() const
{
    return m_Session ? m_Session->Client() : nullptr;
}

bool CLoadedConfiguration::Load(const std::string& modulePath, const std::string& file,
                                const std::string* content)
{
    m_File = file;
    std::vector<std::string> loaderMessages[2];
    int32_t stage = 0;
    m_Session = std::make_unique<CLibrarySession>(m_Trace, [&](const std::string& message)
                                                  { loaderMessages[stage].push_back(message); });
    if (!m_Session->LoadModule(modulePath))
    {
        m_Error = m_Session->ModuleError();
        return false;
    }

    // Steps: the file's structure, the client's table, the server's.
    CProgressLine progress(stderr, "loading " + file + ", step", 3);
    progress.Update(1);
    // The file is read and parsed once, for both loads and for the tool's
    // own look at it. A file that cannot be read is left to the loader,
    // which says why when the library asks for it.
    std::string text;
    std::string unread;
    const bool readable =
        content != nullptr ? (text = *content, true) : ReadScriptFile(file, &text, &unread);
    if (readable)
    {
        m_Session->ProvideText(file, std::move(text));
        if (const std::shared_ptr<CScriptTree> tree = m_Session->ProvidedTree(file))
        {
            m_Source.Scan(*m_Session->ProvidedText(file));
            m_Model = std::make_unique<CConfigModel>(
                *tree, file, [this](const std::string& name) { return m_Source.ToUtf8(name); });
        }
    }

    size_t marks[2] = {0, 0};
    m_Session->Open(file,
                    [&](int32_t isClient)
                    {
                        stage = isClient != 0 ? 1 : 0;
                        marks[stage] = m_Trace.Messages().size();
                        progress.Update(isClient != 0 ? 2 : 3);
                    });

    m_Client.Loaded = m_Session->Client() != nullptr;
    m_Server.Loaded = m_Session->Server() != nullptr;
    // The client's table is loaded first (LibrarySession.h).
    Collect(marks[1], marks[0], loaderMessages[1], &m_Client);
    Collect(marks[0], m_Trace.Messages().size(), loaderMessages[0], &m_Server);
    return true;
}

const std::vector<SProbePair>& CLoadedConfiguration::Pairs() const
{
    if (!m_PairsListed && m_Model)
        m_Pairs = ProbePairs(*m_Model);
    m_PairsListed = true;
    return m_Pairs;
}

void CLoadedConfiguration::Collect(size_t from, size_t to,
                                   const std::vector<std::string>& loaderMessages, SLoadSide* side)
{
    std::unique_ptr<CMessageLocator> locator;
    if (m_Model)
        locator = std::make_unique<CMessageLocator>(*m_Model);
    for (size_t i = from; i < to; ++i)
    {
        SLoadMessage message;
        message.Source = "library";
        message.Text = LibraryTextToUtf8(m_Trace.Messages()[i].Text, m_File);
        message.Parsed = ParseLibraryMessage(message.Text);
        if (locator)
        {
            message.Node = locator->Locate(message.Parsed);
            if (message.Node != nullptr)
                message.Line = message.Node->Line;
            else if (message.Parsed.Kind == EMessageKind::SCRIPT_LOAD_FAILED)
                message.Line = m_Model->RootLine();
        }
        side->Messages.push_back(message);
    }
    // The loader speaks after the library, about the load as a whole.
    for (const std::string& text : loaderMessages)
    {
        SLoadMessage message;
        message.Source = "loader";
        message.Text = text;
        message.Line = LoaderLine(m_File, text);
        side->Messages.push_back(message);
    }
}

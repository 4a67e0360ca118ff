// A script loader for tests: records every call with its pointer values,
// answers Load with a configurable result, and hands a configurable script
// to the sink during Load, as a host loader may.
#ifndef LOCKOUT_TESTS_FAKESCRIPTLOADER_H
#define LOCKOUT_TESTS_FAKESCRIPTLOADER_H

#include <lockout/IScript.h>

#include <stdint.h>

#include <string>
#include <vector>

class CFakeScriptLoader final : public IScriptLoader
{
public:
    struct SCall
    {
        const char* PathPointer; // as passed, for identity checks
        std::string Path;        // its text at the time of the call
        IScriptLoadSink* Sink;
    };

    // How Load hands its script over, before it answers.
    enum EDelivery
    {
        DELIVER_NONE,
        DELIVER_LOADED,   // OnScriptLoaded
        DELIVER_RELOADED, // OnScriptReloaded
    };

    // Load answers `result`; `script` (may be null) is handed over as `name`.
    void SetLoad(int32_t result, EDelivery delivery = DELIVER_NONE, IScript* script = nullptr,
                 const char* name = "scp\\Lockout.res")
    {
        m_LoadResult = result;
        m_Delivery = delivery;
        m_Script = script;
        m_Name = name;
    }

    // IScriptLoader
    int32_t LOCKOUT_THISCALL Load(const char* path, IScriptLoadSink* sink) override
    {
        Loads.push_back(SCall{path, path != nullptr ? path : "", sink});
        if (m_Delivery == DELIVER_LOADED)
            SinkAnswers.push_back(sink->OnScriptLoaded(0, m_Script, m_Name));
        else if (m_Delivery == DELIVER_RELOADED)
            SinkAnswers.push_back(sink->OnScriptReloaded(0, m_Script, m_Name));
        return m_LoadResult;
    }
    int32_t LOCKOUT_THISCALL Reload(const char* path) override
    {
        Reloads.push_back(path != nullptr ? path : "");
        return 0;
    }
    int32_t LOCKOUT_THISCALL Unload(const char* path, IScriptLoadSink* sink) override
    {
        Unloads.push_back(SCall{path, path != nullptr ? path : "", sink});
        return 1;
    }

    // The sink of the last Load, for handing over later scripts.
    IScriptLoadSink* LastSink() const { return Loads.empty() ? nullptr : Loads.back().Sink; }

    std::vector<SCall> Loads;
    std::vector<SCall> Unloads;
    std::vector<std::string> Reloads;
    std::vector<int32_t> SinkAnswers; // what the sink answered during Load

private:
    int32_t m_LoadResult = 1;
    EDelivery m_Delivery = DELIVER_NONE;
    IScript* m_Script = nullptr;
    const char* m_Name = "";
};

#endif

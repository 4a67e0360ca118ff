// The module LockoutXml: the reference XML loader behind one export
// (include/lockout/LockoutXml.h).
#include "XmlScriptLoader.h"
#include <lockout/LockoutXml.h>

#include <new>
#include <string>

namespace
{

// Adapts CXmlScriptLoader to the module's interface and turns its message callback into trace
// output.
class CLockoutXmlLoader final : public ILockoutXmlLoader
{
public:
    // The callback captures `this`, so the object must stay at the address where it was built.
    explicit CLockoutXmlLoader(ITraceSink* trace)
        : m_Trace(trace), m_Loader([this](const std::string& message) { Trace(message); })
    {
    }

    // CXmlScriptLoader answers every failure itself; nothing unwinds out.
    int32_t LOCKOUT_THISCALL Load(const char* path, IScriptLoadSink* sink) override
    {
        return m_Loader.Load(path, sink);
    }
    int32_t LOCKOUT_THISCALL Reload(const char* path) override { return m_Loader.Reload(path); }
    int32_t LOCKOUT_THISCALL Unload(const char* path, IScriptLoadSink* sink) override
    {
        return m_Loader.Unload(path, sink);
    }
    // Pairs with the `new` in CreateLockoutXmlLoader, so memory is freed by the module that
    // allocated it; the pointer is dead afterwards.
    void LOCKOUT_THISCALL Release() override { delete this; }

private:
    void Trace(const std::string& message)
    {
        m_Trace->Output(message.c_str(), TRACE_COLOUR_DEFAULT, TRACE_CHANNEL_DEFAULT,
                        TRACE_FLAGS_DEFAULT, TRACE_TO_SCREEN_DEFAULT, TRACE_TO_FILE_DEFAULT);
    }

    // Borrowed, so it must outlive this object. Declared before m_Loader to be set before the
    // callback can use it.
    ITraceSink* m_Trace;
    CXmlScriptLoader m_Loader;
};

} // namespace

// `*out` is written only on success; a caller that gets 0 finds it unchanged.
extern "C" int32_t LOCKOUT_CDECL CreateLockoutXmlLoader(ILockoutXmlLoader** out, ITraceSink* trace)
{
    if (out == nullptr || trace == nullptr)
        return 0;
    try
    {
        // nothrow covers only this allocation; an exception from the constructor still reaches the
        // catch below.
        CLockoutXmlLoader* loader = new (std::nothrow) CLockoutXmlLoader(trace);
        if (loader == nullptr)
        {
            trace->Output("script loader: out of memory", TRACE_COLOUR_DEFAULT,
                          TRACE_CHANNEL_DEFAULT, TRACE_FLAGS_DEFAULT, TRACE_TO_SCREEN_DEFAULT,
                          TRACE_TO_FILE_DEFAULT);
            return 0;
        }
        *out = loader;
        return 1;
    }
    catch (...)
    {
        // The loader's own members could not be had.
        return 0;
    }
}

// The library's export and its module-wide state.
#include "LockoutModule.h"

#include "LockoutSys.h"
#include "TraceHelper.h"
#include <lockout/ILockoutSys.h>

#include <new>

namespace
{

int32_t g_IsClient = 0;

} // namespace

int32_t ModuleIsClient()
{
    return g_IsClient;
}

void SetModuleIsClient(int32_t isClient)
{
    g_IsClient = isClient;
}

extern "C" LOCKOUT_EXPORT int32_t LOCKOUT_CDECL CreateLockoutSysObject(ILockoutSys** out,
                                                                       ITraceSink* trace,
                                                                       IScriptLoader* loader,
                                                                       const char* scriptPath,
                                                                       int32_t isClient)
{
    // Nothing may unwind into a host built with another compiler.
    try
    {
        // Without `out` the object could never be released nor used, and the
        // loader would keep a sink nobody withdraws: refused like the others.
        if (out == nullptr || trace == nullptr || loader == nullptr)
            return 0;
        if (ModuleTrace().Attach(trace) == 0)
            return 0;
        CLockoutSys* sys = new (std::nothrow) CLockoutSys();
        if (sys == nullptr)
            return 0;
        if (sys->Init(loader, scriptPath, isClient) == 0)
        {
            sys->Release();
            return 0;
        }
        *out = sys;
        return 1;
    }
    catch (...)
    {
        return 0;
    }
}

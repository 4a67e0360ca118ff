// The XML loader module as a host built for the MSVC ABI takes it: found by
// name with LoadLibrary and GetProcAddress beside the library's DLL, handed
// to the library's export as its loader, and asked to load the shipped
// example (scp\Lockout.res beside the program) and files it must refuse.
//
// Prints each failed check and exits with 1 when any failed.
#include "HostObjects.h"
#include "Win32Minimal.h"

#include <lockout/ILockoutSys.h>
#include <lockout/LockoutXml.h>

#ifndef LOCKOUT_EXAMPLE_GROUP_LINE
#error "LOCKOUT_EXAMPLE_GROUP_LINE is the line of the example's first <TypeGroup>"
#endif

namespace
{

const char SCRIPT_PATH[] = "scp\\Lockout.res";
const char MISSING_PATH[] = "scp\\Missing.res";

int g_Checks;
int g_Failures;

void Check(bool passed, int line, const char* what)
{
    ++g_Checks;
    if (!passed)
    {
        ++g_Failures;
        printf("MsvcXmlHost.cpp:%d: failed: %s\n", line, what);
    }
}

#define CHECK(condition) Check((condition), __LINE__, #condition)

bool Contains(const char* text, const char* part)
{
    const HostSize length = strlen(part);
    for (; *text != '\0'; ++text)
    {
        if (memcmp(text, part, length) == 0)
            return true;
    }
    return false;
}

// Notes the line of the first type group of every tree handed over.
class CLineSink final : public IScriptLoadSink
{
public:
    int32_t LOCKOUT_THISCALL OnScriptLoaded(uint32_t, IScript* script, const char*) override
    {
        ++Calls;
        IScriptNode* root = script->GetRoot();
        IScriptNode* group = root != nullptr ? root->GetChild(0) : nullptr;
        GroupLine = group != nullptr ? group->GetLine() : 0;
        return 1;
    }
    int32_t LOCKOUT_THISCALL OnScriptReloaded(uint32_t context, IScript* script,
                                              const char* name) override
    {
        return OnScriptLoaded(context, script, name);
    }

    int32_t Calls = 0;
    int32_t GroupLine = -1;
};

HostModule LoadOrExit(const char* name)
{
    HostModule module = LoadLibraryA(name);
    if (module == nullptr)
    {
        printf("MsvcXmlHost: LoadLibrary(%s) failed, error %lu\n", name, GetLastError());
        fflush(nullptr);
        ExitProcess(1);
    }
    return module;
}

void Run(PFN_CreateLockoutXmlLoader createLoader, PFN_CreateLockoutSysObject createSys)
{
    CHostTraceSink trace;
    ILockoutXmlLoader* loader = nullptr;
    CHECK(createLoader(nullptr, &trace) == 0);
    CHECK(createLoader(&loader, &trace) == 1);
    if (loader == nullptr)
        return;

    ILockoutSys* server = nullptr;
    ILockoutSys* client = nullptr;
    CHECK(createSys(&server, &trace, loader, SCRIPT_PATH, 0) == 1);
    CHECK(createSys(&client, &trace, loader, SCRIPT_PATH, 1) == 1);
    if (server != nullptr && client != nullptr)
    {
        // Slash (1, 1) locks itself out 1.5 s, 200 ms less on a server;
        // Hearthstone (4, 3) 30 minutes.
        CHECK(server->GetSelfLockoutTime(1, 1) == 1300);
        CHECK(client->GetSelfLockoutTime(1, 1) == 1500);
        CHECK(client->GetSelfLockoutTime(4, 3) == 1800000);
        CHECK(loader->Reload(SCRIPT_PATH) == 1);
    }
    CHECK(trace.Calls == 0);

    CLineSink sink;
    CHECK(loader->Load(SCRIPT_PATH, &sink) == 1);
    CHECK(sink.GroupLine == LOCKOUT_EXAMPLE_GROUP_LINE);
    CHECK(loader->Unload(SCRIPT_PATH, &sink) == 1);

    // A file that is not there: answered 0 and traced, no sink called.
    CLineSink refused;
    CHECK(loader->Load(MISSING_PATH, &refused) == 0);
    CHECK(refused.Calls == 0);
    CHECK(trace.Calls == 1);
    CHECK(Contains(trace.LastText, "cannot open the script file"));
    CHECK(trace.LastColour == TRACE_COLOUR_DEFAULT);
    CHECK(loader->Unload(MISSING_PATH, &refused) == 1);

    if (server != nullptr)
        server->Release();
    if (client != nullptr)
        client->Release();
    loader->Release();
}

} // namespace

int main()
{
    HostModule xml = LoadOrExit("LockoutXml.dll");
    HostModule library = LoadOrExit("Lockout.dll");
    const PFN_CreateLockoutXmlLoader createLoader =
        reinterpret_cast<PFN_CreateLockoutXmlLoader>(GetProcAddress(xml, LOCKOUT_XML_EXPORT_NAME));
    const PFN_CreateLockoutSysObject createSys =
        reinterpret_cast<PFN_CreateLockoutSysObject>(GetProcAddress(library, LOCKOUT_EXPORT_NAME));
    CHECK(createLoader != nullptr);
    CHECK(createSys != nullptr);
    if (createLoader != nullptr && createSys != nullptr)
        Run(createLoader, createSys);
    CHECK(FreeLibrary(library) != 0);
    CHECK(FreeLibrary(xml) != 0);

    printf("MsvcXmlHost: %d checks, %d failed\n", g_Checks, g_Failures);
    fflush(nullptr);
    ExitProcess(g_Failures == 0 ? 0 : 1);
}

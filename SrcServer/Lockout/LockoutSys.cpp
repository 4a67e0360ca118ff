#include "LockoutSys.h"

#include "LockoutMgrClient.h"
#include "LockoutMgrServer.h"
#include "LockoutModule.h"
#include "OperationMgr.h"
#include "TraceHelper.h"
#include "TraceMessages.h"

#include <memory>
#include <new>

namespace
{

// A table's containers allocate while it is constructed, so a lack of
// memory can come as an exception from inside a nothrow new. Both mean no
// table; nothing may unwind into the host or the loader.
COperationMgr* NewTable()
{
    try
    {
        return new (std::nothrow) COperationMgr();
    }
    catch (...)
    {
        return nullptr;
    }
}

} // namespace

CLockoutSys::CLockoutSys()
    : m_OperationMgr(nullptr), m_Loader(nullptr), m_ScriptPath(nullptr), m_PartCalls(0)
{
}

CLockoutSys::~CLockoutSys()
{
    if (m_Loader != nullptr && m_ScriptPath != nullptr)
        m_Loader->Unload(m_ScriptPath, this);
    FreeRetiredTables();
    g_LatestTable.Withdraw(this);
    delete m_OperationMgr;
}

void CLockoutSys::FreeRetiredTables()
{
    for (COperationMgr* table : m_RetiredTables)
        delete table;
    m_RetiredTables.clear();
}

int32_t CLockoutSys::Init(IScriptLoader* loader, const char* scriptPath, int32_t isClient)
{
    // First, because loading a table reads the flag.
    SetModuleIsClient(isClient);
    m_OperationMgr = NewTable();
    if (m_OperationMgr == nullptr)
        return 0;
    g_LatestTable.Publish(this, m_OperationMgr);
    m_Loader = loader;
    m_ScriptPath = scriptPath != nullptr ? scriptPath : LOCKOUT_DEFAULT_SCRIPT_PATH;
    return m_Loader->Load(m_ScriptPath, this);
}

void CLockoutSys::Release()
{
    delete this;
}

ILockoutPart* CLockoutSys::CreatePart()
{
    // The flag is read at each call: the last system object initialised
    // decides the kind for all of them.
    if (ModuleIsClient() != 0)
        return new (std::nothrow) CLockoutMgrClient(this);
    return new (std::nothrow) CLockoutMgrServer(this);
}

int32_t CLockoutSys::GetSelfLockoutTime(int32_t type, int32_t value)
{
    if (m_OperationMgr == nullptr)
        return 0;
    int32_t id = m_OperationMgr->Resolve(type, value);
    const SOperationNode* node = m_OperationMgr->FindNode(id);
    if (node == nullptr)
        return 0;
    for (const SAffect& affect : node->Affects)
    {
        if (affect.AffectID == id)
            return affect.Time;
    }
    return 0;
}

int32_t CLockoutSys::OnScriptLoaded(uint32_t /*context*/, IScript* script, const char* name)
{
    return LoadScript(script, name);
}

int32_t CLockoutSys::OnScriptReloaded(uint32_t /*context*/, IScript* script, const char* name)
{
    return LoadScript(script, name);
}

// All or nothing: the parts see the old table or the complete new one. An
// allocation failure while building is answered like a failed load, since
// nothing may unwind into the loader.
int32_t CLockoutSys::LoadScript(IScript* script, const char* name)
{
    if (script == nullptr)
        return 0;
    try
    {
        std::unique_ptr<COperationMgr> table(NewTable());
        if (!table)
            return 0;
        // The room to keep the old table is made before anything changes, so
        // the swap below cannot fail half way.
        if (m_PartCalls > 0)
            m_RetiredTables.reserve(m_RetiredTables.size() + 1);
        int32_t result = table->LoadFromScript(script, ModuleIsClient());
        if (result == 0)
        {
            // A script without a name still reports its failure, with the
            // name left out of the message.
            Trace(ModuleTrace(), TRACE_SCRIPT_LOAD_FAILED, name != nullptr ? name : "");
            return 0;
        }
        // A part call that is running may still walk the old table: it goes
        // when the outermost call leaves.
        if (m_PartCalls > 0)
            m_RetiredTables.push_back(m_OperationMgr);
        else
            delete m_OperationMgr;
        m_OperationMgr = table.release();
        g_LatestTable.Publish(this, m_OperationMgr);
        return result;
    }
    catch (...)
    {
        // No memory while the table was filled: the load failed as any other
        // does, and says so. Trace formats on the stack and allocates nothing.
        Trace(ModuleTrace(), TRACE_SCRIPT_LOAD_FAILED, name != nullptr ? name : "");
        return 0;
    }
}

// The system object: owns the current operation table, replaces it when the
// loader hands over a script, and makes the cooldown parts.
#ifndef LOCKOUT_LOCKOUTSYS_H
#define LOCKOUT_LOCKOUTSYS_H

#include <lockout/ILockoutSys.h>
#include <lockout/IScript.h>

#include <stdint.h>

#include <vector>

class COperationMgr;

class CLockoutSys final : public ILockoutSys, public IScriptLoadSink
{
public:
    CLockoutSys();

    CLockoutSys(const CLockoutSys&) = delete;
    CLockoutSys& operator=(const CLockoutSys&) = delete;

    // Sets the module's client flag, takes an empty table and asks `loader`
    // for the script at `scriptPath` (null: the default path). Returns the
    // loader's answer; 0 when no table could be made.
    int32_t Init(IScriptLoader* loader, const char* scriptPath, int32_t isClient);

    // ILockoutSys
    void LOCKOUT_THISCALL Release() override;
    ILockoutPart* LOCKOUT_THISCALL CreatePart() override;
    int32_t LOCKOUT_THISCALL GetSelfLockoutTime(int32_t type, int32_t value) override;

    // IScriptLoadSink: both build a complete new table from `script` and make
    // it current only when the whole script loaded.
    int32_t LOCKOUT_THISCALL OnScriptLoaded(uint32_t context, IScript* script,
                                            const char* name) override;
    int32_t LOCKOUT_THISCALL OnScriptReloaded(uint32_t context, IScript* script,
                                              const char* name) override;

    // The table current at the moment of the call. Parts ask on every call
    // and never keep it, so a reload reaches all of them at once.
    COperationMgr* GetOperationMgr() const { return m_OperationMgr; }

    // Part calls in progress on this object's parts, nested ones included.
    // Entering fails when LOCKOUT_MAX_NESTED_CALLS calls already nest below
    // the outermost one. A table replaced while any call is in progress is
    // kept until the outermost call leaves, since the running calls may still
    // walk it. Use CPartCallScope.
    bool EnterPartCall()
    {
        if (m_PartCalls > LOCKOUT_MAX_NESTED_CALLS)
            return false;
        ++m_PartCalls;
        return true;
    }
    void LeavePartCall()
    {
        if (--m_PartCalls == 0 && !m_RetiredTables.empty())
            FreeRetiredTables();
    }
    int32_t PartCallsInProgress() const { return m_PartCalls; }

private:
    ~CLockoutSys();

    int32_t LoadScript(IScript* script, const char* name);
    void FreeRetiredTables();

    COperationMgr* m_OperationMgr;
    IScriptLoader* m_Loader;
    // Not copied: the caller's text must outlive the object, as Unload
    // passes the same pointer as Load.
    const char* m_ScriptPath;
    int32_t m_PartCalls;
    // Tables replaced while part calls were in progress, oldest first.
    std::vector<COperationMgr*> m_RetiredTables;
};

// One part call for the span of a scope. A part with no system object has
// no table to keep and nothing to count: its calls are always entered.
// A refused call forgets the object, so the scope's end tests one pointer
// and a caller keeps no flag across its call.
class CPartCallScope
{
public:
    explicit CPartCallScope(CLockoutSys* sys) : m_Sys(sys), m_Entered(true)
    {
        if (sys != nullptr && !sys->EnterPartCall())
        {
            m_Sys = nullptr;
            m_Entered = false;
        }
    }
    ~CPartCallScope()
    {
        if (m_Sys != nullptr)
            m_Sys->LeavePartCall();
    }
    CPartCallScope(const CPartCallScope&) = delete;
    CPartCallScope& operator=(const CPartCallScope&) = delete;

    // False when the call nests too deep and must answer its failure value.
    bool Entered() const { return m_Entered; }

private:
    CLockoutSys* m_Sys;
    bool m_Entered;
};

#endif

// The system object: owns the current operation table, replaces it when the
// loader hands over a script, and makes the cooldown parts.
#ifndef LOCKOUT_LOCKOUTSYS_H
#define LOCKOUT_LOCKOUTSYS_H

#include "ILockoutSys.h"
#include "IScript.h"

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

private:
    ~CLockoutSys();

    int32_t LoadScript(IScript* script, const char* name);

    COperationMgr* m_OperationMgr;
    IScriptLoader* m_Loader;
    // Not copied: the caller's text must outlive the object, as Unload
    // passes the same pointer as Load.
    const char* m_ScriptPath;
};

#endif

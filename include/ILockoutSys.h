// The library's system object and its single export.
#ifndef LOCKOUT_ILOCKOUTSYS_H
#define LOCKOUT_ILOCKOUTSYS_H

#include "ILockoutPart.h"
#include "IScript.h"
#include "ITraceSink.h"
#include "LockoutAbi.h"

// Script loaded when the host passes no path.
#define LOCKOUT_DEFAULT_SCRIPT_PATH "scp\\Lockout.res"

class ILockoutSys
{
public:
    // Withdraws from the loader and destroys the object. Release every part
    // first: parts use the system object on each call.
    virtual void LOCKOUT_THISCALL Release() = 0;
    // A new cooldown part (client or server kind after the module's client
    // flag), or null.
    virtual ILockoutPart* LOCKOUT_THISCALL CreatePart() = 0;
    // Time in ms by which performing the operation locks itself out; 0 when
    // it does not or when the pair is not configured.
    virtual int32_t LOCKOUT_THISCALL GetSelfLockoutTime(int32_t type, int32_t value) = 0;

protected:
    ~ILockoutSys() {}
};

// Loads the configuration through `loader` and stores the system object
// through `out`. `scriptPath` may be null for LOCKOUT_DEFAULT_SCRIPT_PATH and
// must stay valid until the object is released. `isClient` is non-zero in a
// game client. Returns 1 on success, 0 on failure (`out` then unchanged).
typedef int32_t(LOCKOUT_CDECL* PFN_CreateLockoutSysObject)(ILockoutSys** out, ITraceSink* trace,
                                                           IScriptLoader* loader,
                                                           const char* scriptPath,
                                                           int32_t isClient);

#define LOCKOUT_EXPORT_NAME "CreateLockoutSysObject"

#ifdef __cplusplus
extern "C"
{
#endif
    LOCKOUT_EXPORT int32_t LOCKOUT_CDECL CreateLockoutSysObject(ILockoutSys** out,
                                                                ITraceSink* trace,
                                                                IScriptLoader* loader,
                                                                const char* scriptPath,
                                                                int32_t isClient);
#ifdef __cplusplus
}
#endif

#endif

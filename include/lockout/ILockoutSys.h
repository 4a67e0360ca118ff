// The library's system object and its single export.
//
// The system object holds the current configuration (the operation table
// built from the script the loader hands over) and makes the cooldown parts.
// A process usually makes one. Nothing lets a C++ exception out.
//
// Threads: a system object, its parts, its loader's calls of its sink and
// the observers its parts tell belong to one thread at a time (the host's
// logic thread). Separate system objects may be used on separate threads at
// once, each with its own parts, once every CreateLockoutSysObject call has
// returned: the export sets state that the whole module shares (the trace
// sink, the client flag), so no export may run while any other thread uses
// the module. The trace sink may then be called from those threads at once.
#ifndef LOCKOUT_ILOCKOUTSYS_H
#define LOCKOUT_ILOCKOUTSYS_H

#include <lockout/ILockoutPart.h>
#include <lockout/IScript.h>
#include <lockout/ITraceSink.h>
#include <lockout/LockoutAbi.h>

// Script loaded when the host passes no path.
#define LOCKOUT_DEFAULT_SCRIPT_PATH "scp\\Lockout.res"

// A script the loader hands over while a part call is running (an observer
// may trigger a reload) is in force for every call made after it; the calls
// already running end on the table they began with, which is freed when the
// outermost part call returns.
class ILockoutSys
{
public:
    // Withdraws from the loader (IScriptLoader::Unload with the path and sink
    // given to Load, after which the loader must not call the sink again),
    // frees the configuration and destroys the object. Release every part
    // first: parts use the system object on each call. Not from inside an
    // observer's notification.
    virtual void LOCKOUT_THISCALL Release() = 0;
    // A new cooldown part, or null when no memory can be had. Its kind follows
    // the module's client flag at the moment of the call (the last
    // CreateLockoutSysObject decides): a server part, whose owner is an
    // IEntity, or a client part, whose owner is an IClientEntity. The caller
    // owns it: call its Create before any other operation, and end it with
    // its Release before this object's.
    virtual ILockoutPart* LOCKOUT_THISCALL CreatePart() = 0;
    // Time in ms by which performing the operation locks itself out, as the
    // current configuration stores it (a server's is 200 ms shorter than the
    // script's, never below 0; the owner's reduction is not applied). 0 when
    // the operation does not lock itself out, when the pair is not
    // configured, and before a configuration has loaded: 0 does not tell
    // these apart.
    virtual int32_t LOCKOUT_THISCALL GetSelfLockoutTime(int32_t type, int32_t value) = 0;

protected:
    ~ILockoutSys() {}
};

// The module's one export, found by name (LOCKOUT_EXPORT_NAME) with
// GetProcAddress or dlsym. Makes a system object, has it ask `loader` to load
// `scriptPath` (IScriptLoader::Load, registering the object as the script's
// IScriptLoadSink) and stores the object through `out`.
//
// `trace` receives every message of the library. The first sink ever given
// is kept for the life of the loaded module and later calls' sinks are
// ignored, so it must stay valid until the module is unloaded. `loader` must
// stay valid until the object is released. `scriptPath` may be null for
// LOCKOUT_DEFAULT_SCRIPT_PATH; it is not copied and must stay valid until the
// object is released. `isClient` is non-zero in a game client: it sets the
// module-wide client flag, which decides the kind of every part made from
// then on, by any system object, and how every table loaded from then on is
// stored.
//
// Returns 1 on success. 0, with `out` unchanged, when `out`, `trace` or
// `loader` is null, when no memory can be had, or when the loader's Load
// answered 0 (the object is then withdrawn from the loader again). A Load
// that succeeds but hands over a script the library refuses still answers 1:
// the object then has an empty configuration, where every pair is unknown,
// until a script loads; the reasons went to `trace`.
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

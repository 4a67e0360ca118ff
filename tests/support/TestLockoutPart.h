// A cooldown part for tests of the part core, and the system object it is
// made with.
//
//   CTestLockoutSys sys(Root({TypeGroup(100, 1, {SubGroup(110, {
//       Operation(111, 1, {Affect(111, 5000)})})})}));
//   CTestLockoutPart part(sys.Sys());
//   part.Adjust = [](int32_t d) { return d / 2; };
//
// The part is the core with the variants' operations answered trivially
// (SyncToClient and SetStartTick give 0) and the duration adjustment left to
// the test. The system object loads its table straight from a literal tree
// through its sink, without a loader, so its table is there from the start.
#ifndef LOCKOUT_TESTS_TESTLOCKOUTPART_H
#define LOCKOUT_TESTS_TESTLOCKOUTPART_H

#include "LockoutMgr.h"
#include "LockoutModule.h"
#include "LockoutSys.h"
#include "RecordingObserver.h"
#include "ScriptTree.h"

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class CTestLockoutPart final : public CLockoutMgr
{
public:
    explicit CTestLockoutPart(CLockoutSys* sys) : CLockoutMgr(sys) {}

    // Maps a duration to the one stored; none: stored unchanged.
    std::function<int32_t(int32_t)> Adjust;
    // Durations handed to AdjustDuration, in order.
    std::vector<int32_t> AdjustCalls;

    int32_t LOCKOUT_THISCALL SyncToClient(uint64_t /*uid*/) override { return 0; }
    int32_t LOCKOUT_THISCALL SetStartTick(int32_t /*type*/, int32_t /*value*/,
                                          uint32_t /*tick*/) override
    {
        return 0;
    }
    int32_t AdjustDuration(int32_t* duration) override
    {
        AdjustCalls.push_back(*duration);
        if (Adjust)
            *duration = Adjust(*duration);
        return *duration;
    }

    // The timer held for `id`, by value; false when none is held. Reads the
    // map only: an expired timer is not removed.
    bool GetTimer(int32_t id, SLockoutTimer* out)
    {
        const SLockoutTimer* timer = FindTimer(id);
        if (timer == nullptr)
            return false;
        *out = *timer;
        return true;
    }
    bool Holds(int32_t id)
    {
        SLockoutTimer ignored;
        return GetTimer(id, &ignored);
    }
    // True when the timer of `id` is held in the table past the part's
    // array of timers.
    bool HeldPastTheArray(int32_t id)
    {
        const SLockoutTimer* timer = FindTimer(id);
        return timer != nullptr && m_Timers.SlotOf(timer) == CTimerStore::NOT_INLINE;
    }

    // Every timer held, by ID.
    std::map<int32_t, SLockoutTimer> Timers() const
    {
        std::map<int32_t, SLockoutTimer> timers;
        ForEachTimer(
            [&timers](const SLockoutTimer& timer)
            {
                timers[timer.ID] = timer;
                return true;
            });
        return timers;
    }

    // The core's own notification walk, as a variant uses it.
    void Tell(int32_t id, int32_t duration) { TellObservers(id, duration); }
};

// A system object whose current table is built from literal trees. Tables
// load with the module's client flag given here: a server table (0) stores
// every time 200 ms shorter, a client table (non-zero) as written.
class CTestLockoutSys
{
public:
    explicit CTestLockoutSys(const SScriptLiteral& root, int32_t isClient = 1)
        : m_Sys(new CLockoutSys())
    {
        LastLoad = Load(root, isClient);
    }
    // A system object that never had a table.
    CTestLockoutSys() : m_Sys(new CLockoutSys()) {}
    ~CTestLockoutSys() { m_Sys->Release(); }

    CTestLockoutSys(const CTestLockoutSys&) = delete;
    CTestLockoutSys& operator=(const CTestLockoutSys&) = delete;

    CLockoutSys* Sys() const { return m_Sys; }

    // Hands `root` to the sink as a reload; the sink's answer (0 keeps the
    // old table).
    int32_t Load(const SScriptLiteral& root, int32_t isClient = 1)
    {
        SetModuleIsClient(isClient);
        std::unique_ptr<CScriptTree> script = MakeScript(root);
        LastLoad = m_Sys->OnScriptReloaded(0, script.get(), "test");
        return LastLoad;
    }

    int32_t LastLoad = 0;

private:
    CLockoutSys* m_Sys;
};

#endif

// The common core of the per-owner cooldown parts: the owner's timers, one
// per node ID, and the observers told when a timer starts.
#ifndef LOCKOUT_LOCKOUTMGR_H
#define LOCKOUT_LOCKOUTMGR_H

#include "Containers.h"
#include "LatestTable.h"
#include "LockoutMgrTimers.h"
#include "LockoutSys.h"
#include "Platform/Platform.h"
#include <lockout/ILockoutPart.h>

#include <stdint.h>

#include <memory>
#include <new>
#include <vector>

class CLockoutSys;
class COperationMgr;
struct SLockoutSpan;

// On a line boundary, so the vtable pointer, the system object and the
// timers' tags always share the part's first cache line: a look-up at a
// part out of cache asks for that line and the line of the timer's home
// slot at once.
class alignas(64) CLockoutMgr : public ILockoutPart
{
public:
    explicit CLockoutMgr(CLockoutSys* sys);

    CLockoutMgr(const CLockoutMgr&) = delete;
    CLockoutMgr& operator=(const CLockoutMgr&) = delete;

    // Every part, of any kind, is made in the module's part slab
    // (PartSlab.h), and Release's delete finds it there.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* memory) noexcept;
    static void operator delete(void* memory, const std::nothrow_t&) noexcept;

    // IEntityPart
    int32_t LOCKOUT_THISCALL Create(void* owner, const uint8_t* dbBuf, uint32_t dbLen) override;
    void LOCKOUT_THISCALL Release() override;
    int32_t LOCKOUT_THISCALL GetPartID() override;
    void* LOCKOUT_THISCALL GetOwner() override;
    int32_t LOCKOUT_THISCALL HostHookA(uint32_t a, uint32_t b) override;
    int32_t LOCKOUT_THISCALL HostHookB() override;
    int32_t LOCKOUT_THISCALL HostHookC(uint32_t a, uint32_t b) override;
    int32_t LOCKOUT_THISCALL HostHookD(uint32_t a, uint32_t b) override;
    int32_t LOCKOUT_THISCALL GetDBContext(uint8_t* buffer, uint32_t* length) override;
    int32_t LOCKOUT_THISCALL OnCommand(int32_t command, void* buffer, int32_t length) override;

    // ILockoutPart
    int32_t LOCKOUT_THISCALL CanPerform(int32_t type, int32_t value) override;
    int32_t LOCKOUT_THISCALL Perform(int32_t type, int32_t value) override;
    int32_t LOCKOUT_THISCALL GetDuration(int32_t type, int32_t value) override;
    void LOCKOUT_THISCALL SetDuration(int32_t type, int32_t value, int32_t duration) override;
    uint32_t LOCKOUT_THISCALL GetStartTick(int32_t type, int32_t value) override;
    void LOCKOUT_THISCALL Subscribe(int32_t type, int32_t value,
                                    ILockoutObserver* observer) override;
    void LOCKOUT_THISCALL Unsubscribe(int32_t type, int32_t value,
                                      ILockoutObserver* observer) override;
    void LOCKOUT_THISCALL RestoreDB(const uint8_t* buffer, uint32_t length) override;
    int32_t LOCKOUT_THISCALL SaveDB(uint8_t* buffer, uint32_t* length) override;
    void LOCKOUT_THISCALL NotifyObservers(int32_t type, int32_t value) override;

    // After the interface's 22 operations: the destructor, then the variants'
    // duration adjustment. Neither is called by the host.
    virtual ~CLockoutMgr();
    virtual int32_t AdjustDuration(int32_t* duration) = 0;

    // The four steps the walks and the variants act through.
    int32_t IsFree(int32_t id);
    int32_t HasTimer(int32_t id);
    void AddTimer(int32_t id, int32_t duration);
    void StartTimer(int32_t id);
    // AddTimer for a duration that was already shortened by an owner's
    // reduction (a remaining time saved in a record or sent by the server):
    // stored as it is, so the reduction is not applied a second time.
    // Answers the stored timer, good as long as FindTimer's.
    SLockoutTimer* AddAdjustedTimer(int32_t id, int32_t duration);

    // The walks over one operation's expansion, as the table hands it out.
    // Each reached leaf gets a timer of its affect's time unless it holds
    // one, then is started; 1 when every lockout could be placed.
    int32_t PlaceLockouts(const SLockoutSpan& lockouts);
    // Stores `duration` as a not-started timer on every reached leaf,
    // whatever the affects' own times and the timers' states.
    void PresetLockouts(const SLockoutSpan& lockouts, int32_t duration);

protected:
    typedef std::vector<ILockoutObserver*> CObserverList;

    // The current table, or null; asked for on every call, never kept.
    // The published table (LatestTable.h) when it is this part's system
    // object's, so the pair can resolve before the part's own memory has
    // arrived; else the system object's own.
    COperationMgr* GetOperationMgr() const
    {
        // The published table is taken as it is when the object matches:
        // the callers test for no table once, after this, and no second
        // test lies on the usual path.
        COperationMgr* table = nullptr;
        if (g_LatestTable.Find(m_Sys, table))
            return table;
        return m_Sys != nullptr ? m_Sys->GetOperationMgr() : nullptr;
    }

    // The timer held for `id`, or null. The pointer stays good as long as
    // CTimerStore::Find says; a caller that cannot tell which kind of record
    // it holds takes it as good only while m_TimerChanges stays the same.
    SLockoutTimer* FindTimer(int32_t id) { return m_Timers.Find(id); }

    // Tells every observer of `id`'s list `duration`, in list order, as the
    // walk of StartTimer does: entries appended meanwhile are told too, and
    // Unsubscribe is refused until the walk ends. Nothing when `id` has no
    // list.
    // True when at least one observer was told.
    bool TellObservers(int32_t id, int32_t duration);

    // Calls `visit`(const SLockoutTimer&) for each timer held, in the
    // store's own order, until it answers false. `visit` must not add or
    // remove timers.
    template <class FVisit> void ForEachTimer(FVisit visit) const { m_Timers.ForEach(visit); }

    typedef CIntMap<int32_t, std::unique_ptr<CObserverList>> CObserverMap;

    // Every pair operation reads the system object and the timers' tags, so
    // they come first, beside the object's vtable pointer; the timers'
    // records follow them.
    CLockoutSys* m_Sys;
    CTimerStore m_Timers;
    void* m_Owner;
    // Made at the first Subscribe: most parts never have an observer, and an
    // empty map inline would cost every part its full size. Lists are
    // allocated one by one so they stay put while the map grows; a list,
    // once made, stays until the part is destroyed. Declared after the
    // timers so the lists are freed first.
    std::unique_ptr<CObserverMap> m_Observers;
    int32_t m_NotifyDepth;
    // Counts every timer added or removed (not those changed in place), so
    // a step that called out of the part can tell whether what it looked up
    // in the map is still where it was.
    uint32_t m_TimerChanges;

private:
    // IsFree, its common answers (no timer; a timer not started) from the
    // array alone. Every call it may make is its last step, so each is a
    // tail call on x86-64 and the path to those answers saves no register
    // and needs no stack frame; the steps below take the rest.
    int32_t IsFreeInline(int32_t id);
    // IsFree of a timer held and started: the tick counter is read, and an
    // expired timer is removed.
    int32_t IsFreeStarted(SLockoutTimer* timer);
    // Removes the expired `timer` that a check met; answers 1, free.
    int32_t RemoveExpired(SLockoutTimer* timer);
    // IsFree of `id` when the array holds no timer of it and the part has
    // a table past the array.
    int32_t IsFreeSpilled(int32_t id);

    // What a Perform's walk knows between two leaves, small enough to pass
    // by value (and PlaceHeldRuns holds it in registers): the tick counter
    // as the walk read it (once, when a leaf first needs it, and again
    // after observers have run, since they may take any time), and the
    // current affect's time with its adjustment (asked of the variant when
    // the first leaf needs a new timer, and again after observers have run
    // or for an affect of another time). The adjustment depends only on the time and
    // the owner, and nothing but an observer can change the owner between
    // two leaves of a walk, so consecutive affects of the same time share
    // one adjustment.
    struct SWalk
    {
        static constexpr uint32_t NOW_READ = 1;
        static constexpr uint32_t ADJUSTED = 2;
        uint32_t Now;     // with NOW_READ
        int32_t Time;     // the current affect's, as configured
        int32_t Adjusted; // with ADJUSTED: Time as the variant stores it
        uint32_t Known;   // NOW_READ | ADJUSTED

        uint32_t ReadNow()
        {
            if ((Known & NOW_READ) == 0)
            {
                Now = Platform::TickCount();
                Known |= NOW_READ;
            }
            return Now;
        }
        int32_t Adjust(CLockoutMgr& part)
        {
            if ((Known & ADJUSTED) == 0)
            {
                int32_t time = Time;
                Adjusted = part.AdjustDuration(&time);
                Known |= ADJUSTED;
            }
            return Adjusted;
        }
        void Enter(int32_t time)
        {
            if (time != Time)
            {
                Time = time;
                Known &= ~ADJUSTED;
            }
        }
    };

    // One leaf of a Perform in full: HasTimer, AddTimer when that answers
    // 0, then StartTimer, in one look-up where the part holds the timer
    // (`held`, null: none); an expired timer is overwritten where it
    // stands. Answers what the walk knows after it.
    SWalk PlaceLeaf(int32_t id, SLockoutTimer* held, SWalk walk);
    // Where a walk stands in an expansion: a leaf of a segment, or the end
    // (Segment is the span's Count, Leaf 0). Leaf is always below the
    // segment's count otherwise.
    struct SWalkAt
    {
        uint32_t Segment;
        uint32_t Leaf;
    };
    // Places the leaves of `lockouts` from `at` on, across segments, on a
    // part without observers while the part holds a timer for each, as
    // PlaceLeaf would, keeping `walk` up to date (each segment's time
    // entered as PlaceLockouts enters it). Leaves `at` at the first leaf it
    // did not place, or at the end; true at the end.
    bool PlaceHeldRuns(const SLockoutSpan& lockouts, SWalkAt& at, SWalk& walk);
    // PlaceLockouts, which Perform inlines.
    int32_t PlaceSpan(const SLockoutSpan& lockouts);
    // The walk from `at` on, leaf by leaf where PlaceHeldRuns cannot go.
    void PlaceRest(const SLockoutSpan& lockouts, SWalkAt at, SWalk walk);
    SLockoutTimer* Renew(int32_t id, SLockoutTimer* held, int32_t adjusted, uint32_t changes);
    // Starts `held` (not started, or just overwritten) as PlaceLeaf's last
    // step, forgetting what observers may have changed.
    SWalk StartLeaf(int32_t id, SLockoutTimer& held, SWalk walk);
    // Starts `timer`, held under `id` and not started or expired, at `now`,
    // and tells the observers of `id`; true when any observer was told.
    bool StartHeldTimer(int32_t id, SLockoutTimer& timer, uint32_t now);
};

#endif

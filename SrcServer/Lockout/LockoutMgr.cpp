#include "LockoutMgr.h"

#include "LockoutSys.h"
#include "OperationMgr.h"
#include "PartSlab.h"
#include "Platform/Platform.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

namespace
{

// Elapsed time modulo 2^32 read as a signed number: intervals come out right
// across the counter's wrap as long as they stay below 2^31 ms.
inline int32_t Elapsed(uint32_t now, uint32_t start)
{
    return static_cast<int32_t>(now - start);
}

// The start tick a timer started at `now` keeps: the counter's last value is
// the not-started marker, so a start read then is kept one millisecond
// earlier, and the timer counts as started (and lasts 1 ms less) instead of
// leaving the operation free at once.
inline uint32_t StartAt(uint32_t now)
{
    return now != LOCKOUT_TICK_NOT_STARTED ? now : LOCKOUT_TICK_NOT_STARTED - 1;
}

// Raises a part's notification depth for the span of one observer walk.
struct SNotifyScope
{
    explicit SNotifyScope(int32_t& depth) : Depth(depth) { ++Depth; }
    ~SNotifyScope() { --Depth; }
    int32_t& Depth;
};

const int32_t COMMAND_PAYLOAD_SIZE = static_cast<int32_t>(sizeof(SLockoutCmd));

} // namespace

CLockoutMgr::CLockoutMgr(CLockoutSys* sys)
    : m_Sys(sys), m_Owner(nullptr), m_NotifyDepth(0), m_TimerChanges(0)
{
}

CLockoutMgr::~CLockoutMgr() = default;

void* CLockoutMgr::operator new(size_t size)
{
    void* memory = ModulePartSlab().Allocate(size);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

void* CLockoutMgr::operator new(size_t size, const std::nothrow_t&) noexcept
{
    return ModulePartSlab().Allocate(size);
}

void CLockoutMgr::operator delete(void* memory) noexcept
{
    ModulePartSlab().Free(memory);
}

void CLockoutMgr::operator delete(void* memory, const std::nothrow_t&) noexcept
{
    ModulePartSlab().Free(memory);
}

// The list is its own allocation and, once made, stays until the part is
// destroyed, so it survives whatever an observer adds to either map; it is
// indexed afresh each step because Subscribe may append to it.
bool CLockoutMgr::TellObservers(int32_t id, int32_t duration)
{
    if (!m_Observers)
        return false;
    auto observers = m_Observers->find(id);
    if (observers == m_Observers->end())
        return false;
    CObserverList* list = observers->second.get();
    SNotifyScope scope(m_NotifyDepth);
    bool told = false;
    for (size_t i = 0; i < list->size(); ++i)
    {
        (*list)[i]->OnLockout(duration);
        told = true;
    }
    return told;
}

// --- IEntityPart -------------------------------------------------------------

int32_t CLockoutMgr::Create(void* owner, const uint8_t* /*dbBuf*/, uint32_t /*dbLen*/)
{
    m_Owner = owner;
    return 1;
}

void CLockoutMgr::Release()
{
    delete this;
}

int32_t CLockoutMgr::GetPartID()
{
    return PART_ID_LOCKOUT;
}

void* CLockoutMgr::GetOwner()
{
    return m_Owner;
}

int32_t CLockoutMgr::HostHookA(uint32_t, uint32_t)
{
    return 1;
}

int32_t CLockoutMgr::HostHookB()
{
    return 1;
}

int32_t CLockoutMgr::HostHookC(uint32_t, uint32_t)
{
    return 1;
}

int32_t CLockoutMgr::HostHookD(uint32_t, uint32_t)
{
    return 1;
}

int32_t CLockoutMgr::GetDBContext(uint8_t* buffer, uint32_t* length)
{
    return SaveDB(buffer, length);
}

int32_t CLockoutMgr::OnCommand(int32_t command, void* buffer, int32_t length)
{
    try
    {
        CPartCallScope call(m_Sys);
        if (!call.Entered())
            return 0;
        SLockoutCmd cmd;
        switch (command)
        {
        case CMD_LOCKOUT_PRESET:
        {
            if (length != COMMAND_PAYLOAD_SIZE || m_Sys == nullptr || buffer == nullptr)
                return 0;
            COperationMgr* table = GetOperationMgr();
            if (table == nullptr)
                return 0;
            memcpy(&cmd, buffer, sizeof(cmd));
            AddTimer(table->Resolve(cmd.Type, cmd.Value), cmd.Time);
            return 1;
        }
        case CMD_LOCKOUT_SELF_TIME:
            if (length != COMMAND_PAYLOAD_SIZE || m_Sys == nullptr || buffer == nullptr)
                return 0;
            memcpy(&cmd, buffer, sizeof(cmd));
            cmd.Time = m_Sys->GetSelfLockoutTime(cmd.Type, cmd.Value);
            memcpy(buffer, &cmd, sizeof(cmd));
            return 1;
        default:
            return 0;
        }
    }
    catch (...)
    {
        return 0;
    }
}

// --- ILockoutPart --------------------------------------------------------------

int32_t CLockoutMgr::CanPerform(int32_t type, int32_t value)
{
    COperationMgr* table = GetOperationMgr();
    if (table == nullptr)
        return 0;
    // Only the operation's own timer matters: its affects play no part.
    return IsFreeInline(table->Resolve(type, value));
}

int32_t CLockoutMgr::Perform(int32_t type, int32_t value)
{
    try
    {
        // Observers told of the starts may perform again, and may have the
        // loader replace the table: the scope bounds the nesting and keeps
        // this call's table alive until the outermost call returns.
        CPartCallScope call(m_Sys);
        if (!call.Entered())
            return 0;
        COperationMgr* table = GetOperationMgr();
        if (table == nullptr)
            return 0;
        // A Perform writes records all over the array: their lines are asked
        // for at once, once the loads that resolve the pair are under way
        // (the hints ahead of them would hold them back). A check reads one
        // record and leaves the line fill buffers to the calls around it.
        m_Timers.Prefetch();
        return PlaceSpan(table->FindOperation(type, value).Lockouts);
    }
    catch (...)
    {
        return 0;
    }
}

int32_t CLockoutMgr::GetDuration(int32_t type, int32_t value)
{
    COperationMgr* table = GetOperationMgr();
    if (table == nullptr)
        return -1;
    const SLockoutTimer* timer = FindTimer(table->Resolve(type, value));
    return timer != nullptr ? timer->Duration : -1;
}

void CLockoutMgr::SetDuration(int32_t type, int32_t value, int32_t duration)
{
    try
    {
        // The adjustment asks the owner, which may call back in.
        CPartCallScope call(m_Sys);
        if (!call.Entered())
            return;
        COperationMgr* table = GetOperationMgr();
        if (table == nullptr)
            return;
        const SOperationLockouts operation = table->FindOperation(type, value);
        const int32_t id = operation.ID;
        if (FindTimer(id) == nullptr)
        {
            PresetLockouts(operation.Lockouts, duration);
            return;
        }
        const int32_t adjusted = AdjustDuration(&duration);
        // Looked up again: the adjustment calls out of the part (into the
        // owner), and nothing out there is bound not to change the map.
        SLockoutTimer* timer = FindTimer(id);
        if (timer != nullptr)
            timer->Duration = adjusted;
    }
    catch (...)
    {
    }
}

uint32_t CLockoutMgr::GetStartTick(int32_t type, int32_t value)
{
    COperationMgr* table = GetOperationMgr();
    if (table == nullptr)
        return LOCKOUT_TICK_NOT_STARTED;
    const SLockoutTimer* timer = FindTimer(table->Resolve(type, value));
    return timer != nullptr ? timer->StartTick : LOCKOUT_TICK_NOT_STARTED;
}

void CLockoutMgr::Subscribe(int32_t type, int32_t value, ILockoutObserver* observer)
{
    try
    {
        COperationMgr* table = GetOperationMgr();
        if (table == nullptr || observer == nullptr)
            return;
        const int32_t id = table->Resolve(type, value);
        if (!m_Observers)
            m_Observers.reset(new CObserverMap());
        auto it = m_Observers->find(id);
        if (it == m_Observers->end())
        {
            // The list is made before it enters the map, so a failed
            // allocation never leaves an entry without a list behind.
            std::unique_ptr<CObserverList> list(new CObserverList());
            it = m_Observers->emplace(id, std::move(list)).first;
        }
        it->second->push_back(observer);
    }
    catch (...)
    {
        // No memory: the observer is not subscribed; everything else stays.
    }
}

void CLockoutMgr::Unsubscribe(int32_t type, int32_t value, ILockoutObserver* observer)
{
    // Refused while any observer walk is in progress on this part, so no
    // walk ever sees its list shrink under it.
    if (m_NotifyDepth > 0)
        return;
    COperationMgr* table = GetOperationMgr();
    if (observer == nullptr || table == nullptr || !m_Observers)
        return;
    auto it = m_Observers->find(table->Resolve(type, value));
    if (it == m_Observers->end())
        return;
    CObserverList& list = *it->second;
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}

void CLockoutMgr::RestoreDB(const uint8_t* /*buffer*/, uint32_t /*length*/)
{
}

int32_t CLockoutMgr::SaveDB(uint8_t* /*buffer*/, uint32_t* /*length*/)
{
    return 1;
}

void CLockoutMgr::NotifyObservers(int32_t /*type*/, int32_t /*value*/)
{
}

// --- Steps ---------------------------------------------------------------------

// CanPerform inlines this too: on the 32-bit target a call to IsFree from
// CanPerform cannot be a tail call (the two pop different argument bytes),
// so there the check would pay a second frame.
inline int32_t CLockoutMgr::IsFreeInline(int32_t id)
{
    SLockoutTimer* timer = m_Timers.FindInline(id);
    if (timer == nullptr)
        return m_Timers.HasSpill() ? IsFreeSpilled(id) : 1;
    if (timer->StartTick == LOCKOUT_TICK_NOT_STARTED)
        return 1;
    return IsFreeStarted(timer);
}

int32_t CLockoutMgr::IsFree(int32_t id)
{
    return IsFreeInline(id);
}

// Out of line, with IsFreeSpilled, so that their calls and the registers
// those calls need stay off the path of IsFreeInline's common answers. The
// removal is a step of its own too: inlined here, the table's erase would
// make a running lockout's answer save every register it uses.
__attribute__((noinline)) int32_t CLockoutMgr::IsFreeStarted(SLockoutTimer* timer)
{
    if (Elapsed(Platform::TickCount(), timer->StartTick) < timer->Duration)
        return 0;
    return RemoveExpired(timer);
}

__attribute__((noinline)) int32_t CLockoutMgr::RemoveExpired(SLockoutTimer* timer)
{
    m_Timers.Erase(timer);
    ++m_TimerChanges;
    return 1;
}

__attribute__((noinline)) int32_t CLockoutMgr::IsFreeSpilled(int32_t id)
{
    // Most IDs the part does not hold stop at the summary, with no call.
    if (!m_Timers.SummaryAdmits(id))
        return 1;
    SLockoutTimer* timer = m_Timers.FindInTable(id);
    if (timer == nullptr || timer->StartTick == LOCKOUT_TICK_NOT_STARTED)
        return 1;
    return IsFreeStarted(timer);
}

int32_t CLockoutMgr::HasTimer(int32_t id)
{
    SLockoutTimer* timer = FindTimer(id);
    if (timer == nullptr)
        return 0;
    if (timer->StartTick == LOCKOUT_TICK_NOT_STARTED)
        return 1;
    if (Elapsed(Platform::TickCount(), timer->StartTick) < timer->Duration)
        return 1;
    m_Timers.Erase(timer);
    ++m_TimerChanges;
    return 0;
}

void CLockoutMgr::AddTimer(int32_t id, int32_t duration)
{
    int32_t adjusted = AdjustDuration(&duration);
    AddAdjustedTimer(id, adjusted);
}

SLockoutTimer* CLockoutMgr::AddAdjustedTimer(int32_t id, int32_t duration)
{
    // Stored over whatever the part held for the ID, in its slot.
    SLockoutTimer* timer = m_Timers.Put(SLockoutTimer{id, duration, LOCKOUT_TICK_NOT_STARTED});
    ++m_TimerChanges;
    return timer;
}

// Observers may call back into the part: a nested Perform can add timers and
// lists, and either map may grow and move its elements. So the walk keeps no
// reference into the maps: it takes the duration before the first call and
// never reads the timer again (an observer may replace or remove it).
void CLockoutMgr::StartTimer(int32_t id)
{
    SLockoutTimer* timer = FindTimer(id);
    if (timer == nullptr || timer->StartTick != LOCKOUT_TICK_NOT_STARTED)
        return;
    StartHeldTimer(id, *timer, Platform::TickCount());
}

bool CLockoutMgr::StartHeldTimer(int32_t id, SLockoutTimer& timer, uint32_t now)
{
    timer.StartTick = StartAt(now);
    const int32_t duration = timer.Duration;
    // Most parts have no observer at all: no call then.
    return m_Observers ? TellObservers(id, duration) : false;
}

// --- Walks ---------------------------------------------------------------------
//
// Observers run inside StartTimer and may call back into the part, but the
// table is never changed after loading, so the expansion walked here stays
// valid throughout.

int32_t CLockoutMgr::PlaceLockouts(const SLockoutSpan& lockouts)
{
    return PlaceSpan(lockouts);
}

// Inlined into Perform, so the span's fields, the walk and its place stay
// in registers on the common path: a part without observers that holds a
// timer for every leaf. PlaceRest takes any other walk from where the held
// leaves end.
__attribute__((always_inline)) inline int32_t CLockoutMgr::PlaceSpan(const SLockoutSpan& lockouts)
{
    if (lockouts.Found == 0)
        return 0;
    SWalk walk = {0, 0, 0, 0};
    SWalkAt at = {0, 0};
    if (m_Observers || !PlaceHeldRuns(lockouts, at, walk))
        PlaceRest(lockouts, at, walk);
    return lockouts.Complete;
}

// The walk goes leaf by leaf through PlaceLeaf only for a leaf the part
// holds no timer for, and for every leaf of a part with observers;
// PlaceHeldRuns places the others, as many as it can in one go.
__attribute__((noinline)) void CLockoutMgr::PlaceRest(const SLockoutSpan& lockouts, SWalkAt at,
                                                      SWalk walk)
{
    for (;;)
    {
        if (at.Segment >= lockouts.Count)
            return;
        const SLockoutSegment& segment = lockouts.Segments[at.Segment];
        walk.Enter(segment.Time);
        // A segment of one leaf holds the leaf itself.
        const bool single = segment.Count == 1;
        const uint32_t k = static_cast<uint32_t>(segment.Leaf) + at.Leaf;
        const int32_t id = single ? segment.Leaf : lockouts.Leaves[k];
        const uint8_t tag = single ? lockouts.SegmentTags[at.Segment] : lockouts.LeafTags[k];
        // Each leaf is looked up as it is placed, so no look-up outlives a
        // call out of the part.
        walk = PlaceLeaf(id, m_Timers.FindByTag(m_Timers.TagRow(), tag, id), walk);
        if (++at.Leaf == segment.Count)
            at = SWalkAt{at.Segment + 1, 0};
        // Observers may have been told, or the owner may have subscribed
        // one, at the last leaf: the map is looked at afresh.
        if (!m_Observers && PlaceHeldRuns(lockouts, at, walk))
            return;
    }
}

namespace
{

// The IDs of segment `s` of `lockouts` and their tags.
inline const int32_t* RunOf(const SLockoutSpan& lockouts, uint32_t s, const uint8_t*& tags)
{
    const SLockoutSegment& segment = lockouts.Segments[s];
    if (segment.Count == 1)
    {
        tags = lockouts.SegmentTags + s;
        return &segment.Leaf;
    }
    tags = lockouts.LeafTags + segment.Leaf;
    return lockouts.Leaves + segment.Leaf;
}

// A restarted timer's duration and start tick as one 64-bit word: the two
// fields lie side by side, so a walk restarts a timer in one store.
inline uint64_t Stamp(int32_t duration, uint32_t start)
{
    return static_cast<uint64_t>(start) << 32 | static_cast<uint32_t>(duration);
}

inline void Restart(SLockoutTimer& timer, uint64_t stamp)
{
    static_assert(offsetof(SLockoutTimer, StartTick) == offsetof(SLockoutTimer, Duration) + 4,
                  "a timer's start tick follows its duration");
    memcpy(reinterpret_cast<char*>(&timer) + offsetof(SLockoutTimer, Duration), &stamp,
           sizeof(stamp));
}

} // namespace

// Nothing here calls out of the part but the tick's first read and an
// affect's first adjustment, after which the tags are read again, so the
// tick and the adjusted time stay in registers throughout (a 32-bit build
// has few of them: a segment's run is walked by pointer, and each leaf is
// looked up at the end of the one before). Nothing is put into the store,
// so a timer found past the array stays where it is. Perform has asked for
// every line of the store before it resolved the pair, so the look-ups do
// not wait on one another's misses.
__attribute__((always_inline)) inline bool CLockoutMgr::PlaceHeldRuns(const SLockoutSpan& lockouts,
                                                                      SWalkAt& at, SWalk& walk)
{
    uint32_t s = at.Segment;
    if (s >= lockouts.Count)
        return true;
    const SLockoutSegment* segment = lockouts.Segments + s;
    const uint8_t* tag;
    const int32_t* run = RunOf(lockouts, s, tag);
    const int32_t* leaf = run + at.Leaf;
    const int32_t* end = run + segment->Count;
    tag += at.Leaf;
    SLockoutTimer* timer = m_Timers.FindByTag(m_Timers.TagRow(), *tag, *leaf);
    if (timer == nullptr)
        return false;
    // Every leaf held needs the tick: the first one reads it if the walk has
    // not, and no leaf placed here makes the walk forget it.
    const uint32_t now = walk.ReadNow();
    const uint32_t start = StartAt(now);
    int32_t time = walk.Time;
    int32_t adjusted = walk.Adjusted;
    uint64_t stamp = Stamp(adjusted, start);
    bool adjustedKnown = (walk.Known & SWalk::ADJUSTED) != 0 && segment->Time == time;
    time = segment->Time;
    CTimerStore::STagRow tags = m_Timers.TagRow();
    for (;;)
    {
        // A not-started timer starts with its own stored duration; a running
        // one is neither restarted nor lengthened; an expired one becomes a
        // new timer of the affect's time in its slot.
        const uint32_t startTick = timer->StartTick;
        if (startTick == LOCKOUT_TICK_NOT_STARTED)
        {
            timer->StartTick = start;
        }
        else if (Elapsed(now, startTick) >= timer->Duration)
        {
            if (!adjustedKnown)
            {
                const uint32_t changes = m_TimerChanges;
                int32_t duration = time;
                adjusted = AdjustDuration(&duration);
                stamp = Stamp(adjusted, start);
                adjustedKnown = true;
                tags = m_Timers.TagRow();
                if (changes != m_TimerChanges || m_Observers)
                {
                    // The owner called back into the part: this leaf is
                    // placed as PlaceLeaf places it, and the walk goes on
                    // in PlaceRest.
                    timer = Renew(*leaf, timer, adjusted, changes);
                    if (StartHeldTimer(*leaf, *timer, now))
                    {
                        adjustedKnown = false;
                        walk.Known &= ~SWalk::NOW_READ;
                    }
                    ++leaf;
                    break;
                }
            }
            Restart(*timer, stamp);
        }
        if (++leaf == end)
        {
            // The next segment's leaves, under its time: consecutive
            // affects of one time share the adjustment.
            if (s + 1 == lockouts.Count)
                break;
            ++s;
            ++segment;
            run = RunOf(lockouts, s, tag);
            leaf = run;
            end = run + segment->Count;
            if (segment->Time != time)
            {
                time = segment->Time;
                adjustedKnown = false;
            }
        }
        else
        {
            ++tag;
        }
        timer = m_Timers.FindByTag(tags, *tag, *leaf);
        if (timer == nullptr)
            break;
    }
    at = leaf != end ? SWalkAt{s, static_cast<uint32_t>(leaf - run)} : SWalkAt{s + 1, 0};
    walk.Time = time;
    walk.Adjusted = adjusted;
    walk.Known = (walk.Known & SWalk::NOW_READ) | (adjustedKnown ? SWalk::ADJUSTED : 0u);
    return at.Segment >= lockouts.Count;
}

// An expired timer `held` under `id` made a new one of `adjusted`: in its
// slot, unless timers were added or removed since `changes` was read (by a
// call out of the part), when it is put anew.
SLockoutTimer* CLockoutMgr::Renew(int32_t id, SLockoutTimer* held, int32_t adjusted,
                                  uint32_t changes)
{
    if (changes != m_TimerChanges)
        return AddAdjustedTimer(id, adjusted);
    held->Duration = adjusted;
    return held;
}

// What HasTimer, AddTimer and StartTimer do in turn. A walk is one moment:
// the counter is read when a leaf first needs it and again only after
// observers have run.
CLockoutMgr::SWalk CLockoutMgr::PlaceLeaf(int32_t id, SLockoutTimer* held, SWalk walk)
{
    if (held != nullptr)
    {
        // A not-started timer starts with its own stored duration.
        if (held->StartTick == LOCKOUT_TICK_NOT_STARTED)
            return StartLeaf(id, *held, walk);
        if (Elapsed(walk.ReadNow(), held->StartTick) < held->Duration)
            return walk;
        const uint32_t changes = m_TimerChanges;
        held = Renew(id, held, walk.Adjust(*this), changes);
    }
    else
    {
        held = AddAdjustedTimer(id, walk.Adjust(*this));
    }
    return StartLeaf(id, *held, walk);
}

CLockoutMgr::SWalk CLockoutMgr::StartLeaf(int32_t id, SLockoutTimer& held, SWalk walk)
{
    if (StartHeldTimer(id, held, walk.ReadNow()))
        walk.Known = 0;
    return walk;
}

void CLockoutMgr::PresetLockouts(const SLockoutSpan& lockouts, int32_t duration)
{
    lockouts.ForEachLeaf([this, duration](int32_t id, int32_t) { AddTimer(id, duration); });
}

// The part's pair operations through the ILockoutPart pointer a game holds,
// on a table of 5,010 operations (50 types of 100, and one group of 10), for
// 1, 10,000, 100,000 and 1,000,000 server parts that each hold 20 running
// lockouts; part and pair are picked at random per iteration from indices
// drawn before the timed loop.
//
// Beside each case stand two anchors, BM_Anchor_Array_... and
// BM_Anchor_Table_...: the same work in a plain design written here without
// the library's types or containers, each entity an object of its own
// reached through an array of pointers, as a host holds its parts, with its
// timers inline: (Array) up to 32 IDs scanned four at a time with SSE2,
// durations and starts in arrays beside them; (Table) a 64-slot open-
// addressing table. Their pair map is an open-addressing array of their
// own. Perform of an operation that locks itself and its group of 10 out
// is: the pair to its 11 (ID, time) pairs, one tick read, one reduction
// call to the owner, then 11 timers stored and started unless running.
// The ..._Chain cases make each pick depend on the last answer, so one
// call's memory trips cannot overlap the next's; BM_DramRoundTrip is the
// physical limit beside them: a random pointer chase over 1 GB (256 MB in
// a 32-bit process), one cache line per step.
//
// Every world is settled before its cases run: each part and each anchor
// entity has performed a self-and-group operation once, so it holds a
// steady 30 timers (20 locked for an hour, 10 run out), as a game's busy
// part does.
//
// The ..._Spilled cases run in a world whose parts each hold 30 locked
// timers before the settling, so 40 after it: more than a part's inline
// capacity of 32, the last of them in the table past the array, as a part
// that keeps many run-out timers holds them. Its anchor is the 64-slot
// table alone (the array design holds 32).
//
// BM_PartBytes/N reports what a server part costs in memory with N running
// lockouts: every byte the process allocates for it; the look-up cases
// report the bytes per part of their whole world, the part slab's blocks
// included whole.
#include "HeldBytes.h"
#include "LockoutSys.h"
#include "Platform/Platform.h"
#include "ScriptTree.h"
#include <lockout/IEntity.h>
#include <lockout/ILockoutPart.h>
#include <lockout/IScript.h>

#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace
{

// --- The table ----------------------------------------------------------------

const int32_t TYPE_COUNT = 50;
const int32_t VALUES_PER_TYPE = 100;
const int32_t VALUES_PER_SUB_GROUP = 10;
// Types 1 to 48 lock themselves out for an hour; type 49 locks itself out,
// type 50 its sub-group of 10, both for 200 ms, which a server stores as 0:
// such timers have expired as soon as they start, so every Perform of them
// goes the whole way (the expired timer removed, a new one added and
// started), the path of a Perform on a free operation.
const int32_t SELF_ZERO_TYPE = 49;
const int32_t GROUP_ZERO_TYPE = 50;
const int32_t LONG_LOCKOUT_TYPES = 48;
// One more type, of one sub-group of 10: each of its operations locks out
// itself and its sub-group for 200 ms (0 on a server), so every Perform
// places 11 timers over expired ones, and a part never holds more than 10
// of them.
const int32_t SELF_GROUP_TYPE = 51;
const int32_t SELF_GROUP_SIZE = 10;
const int32_t SELF_GROUP_ID = 951000;
const int32_t HOUR_MS = 3600000;
const int32_t TIMERS_PER_PART = 20;
const int32_t SPILLED_TIMERS_PER_PART = 30;
// Pre-drawn picks, cycled: at least this many and at least as many as the
// world has parts (rounded up to a power of two), so a case spreads over
// its whole world, not over the few parts a fixed count would reach, and
// meets more than any cache holds of their data.
const size_t MIN_PICK_COUNT = 1 << 16;

size_t PickCount(size_t partCount)
{
    size_t count = MIN_PICK_COUNT;
    while (count < partCount)
        count *= 2;
    return count;
}

int32_t NodeID(int32_t type, int32_t value)
{
    return type * 1000 + value;
}

SScriptLiteral BenchTable()
{
    std::vector<SScriptLiteral> types;
    for (int32_t type = 1; type <= TYPE_COUNT; ++type)
    {
        std::vector<SScriptLiteral> subGroups;
        for (int32_t first = 0; first < VALUES_PER_TYPE; first += VALUES_PER_SUB_GROUP)
        {
            const int32_t subGroupID = 900000 + NodeID(type, first);
            std::vector<SScriptLiteral> operations;
            for (int32_t value = first; value < first + VALUES_PER_SUB_GROUP; ++value)
            {
                const int32_t id = NodeID(type, value);
                if (type == GROUP_ZERO_TYPE)
                    operations.push_back(Operation(id, value, {Affect(subGroupID, 200)}));
                else if (type == SELF_ZERO_TYPE)
                    operations.push_back(Operation(id, value, {Affect(id, 200)}));
                else
                    operations.push_back(Operation(id, value, {Affect(id, HOUR_MS)}));
            }
            subGroups.push_back(SubGroup(subGroupID, operations));
        }
        types.push_back(TypeGroup(500000 + type, type, subGroups));
    }
    std::vector<SScriptLiteral> selfGroup;
    for (int32_t value = 0; value < SELF_GROUP_SIZE; ++value)
    {
        const int32_t id = NodeID(SELF_GROUP_TYPE, value);
        selfGroup.push_back(Operation(id, value, {Affect(id, 200), Affect(SELF_GROUP_ID, 200)}));
    }
    types.push_back(
        TypeGroup(500000 + SELF_GROUP_TYPE, SELF_GROUP_TYPE, {SubGroup(SELF_GROUP_ID, selfGroup)}));
    return Root(types);
}

// A player every part belongs to; no reduction, subscriptions granted.
class CBenchOwner final : public IEntity, public IEntityKind
{
public:
    uint64_t LOCKOUT_THISCALL GetUID() override { return 1; }
    const char* LOCKOUT_THISCALL GetName() override { return "bench"; }
    IEntityKind* LOCKOUT_THISCALL GetKindInfo() override { return this; }
    int32_t LOCKOUT_THISCALL SubscribeMsg(uint16_t, IStateMsgSink*, const char*) override
    {
        return 1;
    }
    int32_t LOCKOUT_THISCALL UnsubscribeMsg(uint16_t, IStateMsgSink*) override { return 1; }
    int32_t LOCKOUT_THISCALL GetIntProp(int32_t) override { return 0; }
    int32_t LOCKOUT_THISCALL SetIntProp(int32_t, int32_t) override { return 1; }
    IMsgSender* LOCKOUT_THISCALL GetSender() override { return nullptr; }
    int32_t LOCKOUT_THISCALL GetKind() override { return 1; }
};

class CNoLoader final : public IScriptLoader
{
public:
    int32_t LOCKOUT_THISCALL Load(const char*, IScriptLoadSink*) override { return 1; }
    int32_t LOCKOUT_THISCALL Reload(const char*) override { return 1; }
    int32_t LOCKOUT_THISCALL Unload(const char*, IScriptLoadSink*) override { return 1; }
};

struct SPick
{
    uint32_t Part;
    int32_t Type;
    int32_t Value;
};

// --- The anchors' plain design -------------------------------------------------

const int32_t NO_ID = INT32_MIN; // never an ID of the table
const uint32_t NOT_STARTED = 0xFFFFFFFFu;

// (Array) up to 32 timers: IDs scanned four at a time, values beside.
struct SArrayEntity
{
    uint32_t Count;
    int32_t IDs[32];
    int32_t Durations[32];
    uint32_t Starts[32];

    SArrayEntity() : Count(0)
    {
        for (int32_t& id : IDs)
            id = NO_ID;
    }
    int Find(int32_t id) const
    {
        const __m128i key = _mm_set1_epi32(id);
        for (uint32_t i = 0; i < Count; i += 4)
        {
            const __m128i ids = _mm_loadu_si128(reinterpret_cast<const __m128i*>(IDs + i));
            const int hits = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(ids, key)));
            if (hits != 0)
                return static_cast<int>(i) + __builtin_ctz(static_cast<unsigned>(hits));
        }
        return -1;
    }
    int Add(int32_t id)
    {
        if (Count == 32)
            abort();
        IDs[Count] = id;
        return static_cast<int>(Count++);
    }
    void Erase(int at)
    {
        --Count;
        IDs[at] = IDs[Count];
        Durations[at] = Durations[Count];
        Starts[at] = Starts[Count];
        IDs[Count] = NO_ID;
    }
};

// (Table) 64 slots, linear probing; an erased slot is a tombstone.
struct STableEntity
{
    static const int32_t TOMB = INT32_MIN + 1;
    int32_t Keys[64];
    int32_t Durations[64];
    uint32_t Starts[64];

    STableEntity()
    {
        for (int32_t& key : Keys)
            key = NO_ID;
    }
    static uint32_t Home(int32_t id) { return (static_cast<uint32_t>(id) * 0x9E3779B1u) >> 26; }
    int Find(int32_t id) const
    {
        for (uint32_t i = Home(id);; i = (i + 1) & 63)
        {
            if (Keys[i] == id)
                return static_cast<int>(i);
            if (Keys[i] == NO_ID)
                return -1;
        }
    }
    int Add(int32_t id)
    {
        for (uint32_t i = Home(id);; i = (i + 1) & 63)
        {
            if (Keys[i] == NO_ID || Keys[i] == TOMB)
            {
                Keys[i] = id;
                return static_cast<int>(i);
            }
        }
    }
    void Erase(int at) { Keys[at] = TOMB; }
};

struct SAnchorLockout
{
    int32_t ID;
    int32_t Time;
};

// The anchors' pair map: open addressing over 16,384 slots, key 0 empty (no
// operation of the table has type 0).
struct SAnchorPairs
{
    struct SSlot
    {
        uint64_t Key;
        int32_t ID;
        int32_t Lockouts; // index into the lockout lists, or -1
    };
    std::vector<SSlot> Slots = std::vector<SSlot>(16384, SSlot{0, -1, -1});

    static uint64_t Key(int32_t type, int32_t value)
    {
        return (static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) |
               static_cast<uint32_t>(value);
    }
    static uint32_t Home(uint64_t key)
    {
        return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 50);
    }
    void Add(int32_t type, int32_t value, int32_t id, int32_t lockouts)
    {
        const uint64_t key = Key(type, value);
        uint32_t i = Home(key);
        while (Slots[i].Key != 0 && Slots[i].Key != key)
            i = (i + 1) & 16383;
        Slots[i] = SSlot{key, id, lockouts};
    }
    const SSlot* Find(int32_t type, int32_t value) const
    {
        const uint64_t key = Key(type, value);
        for (uint32_t i = Home(key);; i = (i + 1) & 16383)
        {
            if (Slots[i].Key == key)
                return &Slots[i];
            if (Slots[i].Key == 0)
                return nullptr;
        }
    }
};

// The owner's reduction as the anchors ask it: one call, a percent.
class CAnchorOwner
{
public:
    virtual ~CAnchorOwner() = default;
    virtual int32_t ReducePercent() const { return 0; }
};

int32_t AnchorAdjust(int32_t duration, int32_t percent)
{
    const float factor = static_cast<float>(1.0 - percent / 100.0);
    return factor >= 0 ? static_cast<int32_t>(duration * static_cast<double>(factor)) : duration;
}

// Parts, their locked pairs and the picks of every case, made once per
// part count and kept for the run.
struct SWorld
{
    // `settled`: every part and anchor entity has performed a self-and-
    // group operation once, in a random order of the parts, before any case
    // runs: a part's timers grow to their steady 30 there, as a game's part
    // does once, and not inside the timed loops.
    // `lockedPerPart`: the locked timers each part holds before settling.
    SWorld(size_t partCount, bool withAnchors, bool settled,
           int32_t lockedPerPart = TIMERS_PER_PART)
        : PickMask(PickCount(partCount) - 1)
    {
        // A server system object (client flag 0) with the table loaded.
        Sys = new CLockoutSys();
        Sys->Init(&Loader, nullptr, 0);
        std::unique_ptr<CScriptTree> script = MakeScript(BenchTable());
        if (Sys->OnScriptLoaded(0, script.get(), "bench") != 1)
            abort();

        std::mt19937 rng(12345);
        std::uniform_int_distribution<int32_t> longType(1, LONG_LOCKOUT_TYPES);
        std::uniform_int_distribution<int32_t> anyValue(0, VALUES_PER_TYPE - 1);
        // Everything else is allocated before the parts, so the parts lie
        // together in memory as the anchors' entities do.
        Locked.resize(partCount);
        for (auto& locked : Locked)
            locked.reserve(static_cast<size_t>(lockedPerPart));
        Parts.reserve(partCount);
        const int64_t liveBefore = HeldBytes::WithBlocks();
        for (size_t p = 0; p < partCount; ++p)
        {
            ILockoutPart* part = Sys->CreatePart();
            part->Create(&Owner, nullptr, 0);
            Parts.push_back(part);
            std::vector<std::pair<int32_t, int32_t>>& locked = Locked[p];
            while (locked.size() < static_cast<size_t>(lockedPerPart))
            {
                const std::pair<int32_t, int32_t> pair(longType(rng), anyValue(rng));
                if (part->CanPerform(pair.first, pair.second) == 0)
                    continue; // drawn twice
                part->Perform(pair.first, pair.second);
                locked.push_back(pair);
            }
        }
        BytesPerPart = static_cast<double>(HeldBytes::WithBlocks() - liveBefore) /
                       static_cast<double>(partCount);

        std::uniform_int_distribution<uint32_t> anyPart(0, static_cast<uint32_t>(partCount - 1));
        std::uniform_int_distribution<int32_t> anyLocked(0, lockedPerPart - 1);
        for (size_t i = 0; i <= PickMask; ++i)
        {
            const uint32_t p = anyPart(rng);
            const std::pair<int32_t, int32_t> locked = Locked[p][anyLocked(rng)];
            LockedPicks.push_back(SPick{p, locked.first, locked.second});
            SPick free{p, 0, 0};
            do
            {
                free.Type = longType(rng);
                free.Value = anyValue(rng);
            } while (IsLocked(p, free.Type, free.Value));
            FreePicks.push_back(free);
            UnknownPicks.push_back(SPick{p, 1000 + longType(rng), anyValue(rng)});
            SelfZeroPicks.push_back(SPick{p, SELF_ZERO_TYPE, anyValue(rng)});
            GroupZeroPicks.push_back(SPick{p, GROUP_ZERO_TYPE, anyValue(rng)});
            SelfGroupPicks.push_back(SPick{p, SELF_GROUP_TYPE, anyValue(rng) % SELF_GROUP_SIZE});
        }

        if (settled)
        {
            std::vector<uint32_t> order(partCount);
            for (size_t p = 0; p < partCount; ++p)
                order[p] = static_cast<uint32_t>(p);
            std::shuffle(order.begin(), order.end(), rng);
            for (uint32_t p : order)
            {
                if (Parts[p]->Perform(SELF_GROUP_TYPE, 0) != 1)
                    abort();
            }
            // A 32-bit process has no room for a million parts and both
            // anchors' million entities beside them: there the library's
            // cases run alone (their figures set against the native run's).
            if (withAnchors && (sizeof(void*) == 8 || partCount < 1000000))
                BuildAnchors(partCount, order, lockedPerPart + SELF_GROUP_SIZE <= 32);
        }
    }

    // The anchors hold what the parts hold: the same locked timers, then the
    // same settling Perform, each side's entities allocated together.
    // `withArray`: the array design's entities too, when they have room.
    void BuildAnchors(size_t partCount, const std::vector<uint32_t>& order, bool withArray)
    {
        for (int32_t type = 1; type <= TYPE_COUNT; ++type)
        {
            for (int32_t value = 0; value < VALUES_PER_TYPE; ++value)
                AnchorPairs.Add(type, value, NodeID(type, value), -1);
        }
        // The self-and-group operations' lockouts as a server stores them.
        for (int32_t value = 0; value < SELF_GROUP_SIZE; ++value)
        {
            std::vector<SAnchorLockout> lockouts = {{NodeID(SELF_GROUP_TYPE, value), 0}};
            for (int32_t member = 0; member < SELF_GROUP_SIZE; ++member)
                lockouts.push_back(SAnchorLockout{NodeID(SELF_GROUP_TYPE, member), 0});
            AnchorPairs.Add(SELF_GROUP_TYPE, value, NodeID(SELF_GROUP_TYPE, value),
                            static_cast<int32_t>(AnchorLockouts.size()));
            AnchorLockouts.push_back(lockouts);
        }
        ArrayEntities.reserve(withArray ? partCount : 0);
        for (size_t p = 0; withArray && p < partCount; ++p)
        {
            ArrayEntities.emplace_back(new SArrayEntity());
            FillAnchor(*ArrayEntities.back(), p);
        }
        TableEntities.reserve(partCount);
        for (size_t p = 0; p < partCount; ++p)
        {
            TableEntities.emplace_back(new STableEntity());
            FillAnchor(*TableEntities.back(), p);
        }
        for (uint32_t p : order)
        {
            if ((withArray && AnchorPerform(*ArrayEntities[p], SELF_GROUP_TYPE, 0) != 1) ||
                AnchorPerform(*TableEntities[p], SELF_GROUP_TYPE, 0) != 1)
                abort();
        }
    }

    template <class TEntity> void FillAnchor(TEntity& entity, size_t p)
    {
        for (const auto& pair : Locked[p])
        {
            const int at = entity.Add(NodeID(pair.first, pair.second));
            entity.Durations[at] = HOUR_MS - 200;
            entity.Starts[at] = Parts[p]->GetStartTick(pair.first, pair.second);
        }
    }

    // Perform in the plain design: the pair to its lockouts, one tick read,
    // one reduction call, then each timer stored and started unless it runs.
    template <class TEntity> int32_t AnchorPerform(TEntity& entity, int32_t type, int32_t value)
    {
        const SAnchorPairs::SSlot* slot = AnchorPairs.Find(type, value);
        if (slot == nullptr || slot->Lockouts < 0)
            return 0;
        const uint32_t now = Platform::TickCount();
        const uint32_t start = now != NOT_STARTED ? now : NOT_STARTED - 1;
        const int32_t percent = AnchorOwner->ReducePercent();
        for (const SAnchorLockout& lockout : AnchorLockouts[static_cast<size_t>(slot->Lockouts)])
        {
            int at = entity.Find(lockout.ID);
            if (at >= 0 && entity.Starts[at] != NOT_STARTED &&
                static_cast<int32_t>(now - entity.Starts[at]) < entity.Durations[at])
                continue;
            if (at < 0)
                at = entity.Add(lockout.ID);
            entity.Durations[at] = AnchorAdjust(lockout.Time, percent);
            entity.Starts[at] = start;
        }
        return 1;
    }

    ~SWorld()
    {
        for (ILockoutPart* part : Parts)
            part->Release();
        Sys->Release();
    }

    bool IsLocked(uint32_t p, int32_t type, int32_t value) const
    {
        for (const auto& pair : Locked[p])
        {
            if (pair.first == type && pair.second == value)
                return true;
        }
        return false;
    }

    // The picks' index mask: their count less one.
    size_t PickMask;
    CNoLoader Loader;
    CBenchOwner Owner;
    CLockoutSys* Sys;
    std::vector<ILockoutPart*> Parts;
    std::vector<std::vector<std::pair<int32_t, int32_t>>> Locked;
    std::vector<SPick> FreePicks, LockedPicks, UnknownPicks, SelfZeroPicks, GroupZeroPicks,
        SelfGroupPicks;
    double BytesPerPart = 0;
    SAnchorPairs AnchorPairs;
    // The lockouts of the self-and-group operations, by the index the pair
    // map gives.
    std::vector<std::vector<SAnchorLockout>> AnchorLockouts;
    std::unique_ptr<CAnchorOwner> AnchorOwner{new CAnchorOwner()};
    std::vector<std::unique_ptr<SArrayEntity>> ArrayEntities;
    std::vector<std::unique_ptr<STableEntity>> TableEntities;
};

// The look-up cases, the self-and-group Perform and their anchors share one
// settled world per part count; the Perform cases of one operation have
// their own, since each of them leaves the parts holding more timers
// (expired ones stay until a check meets them). One world is held at a time
// (the cases are registered world by world), so a run never holds two of
// 1,000,000 parts.
enum EWorldUse
{
    WORLD_LOOKUPS,
    // The look-ups again, on parts past their inline capacity.
    WORLD_SPILLED,
    WORLD_PERFORMS,
};

SWorld& World(size_t partCount, EWorldUse use = WORLD_LOOKUPS)
{
    static std::map<std::pair<size_t, EWorldUse>, std::unique_ptr<SWorld>> worlds;
    const std::pair<size_t, EWorldUse> key(partCount, use);
    for (auto it = worlds.begin(); it != worlds.end();)
        it = it->first != key ? worlds.erase(it) : std::next(it);
    std::unique_ptr<SWorld>& world = worlds[key];
    if (!world)
        world.reset(new SWorld(partCount, use != WORLD_PERFORMS, use != WORLD_PERFORMS,
                               use == WORLD_SPILLED ? SPILLED_TIMERS_PER_PART : TIMERS_PER_PART));
    return *world;
}

// --- The library through the interface ----------------------------------------

// Runs `call` on the part and pair of each pick in turn; `expect` is the
// answer every call must give.
template <class FCall>
void RunPicks(benchmark::State& state, const std::vector<SPick>& picks, SWorld& world,
              int64_t expect, FCall call)
{
    size_t i = 0;
    int64_t wrong = 0;
    for (auto _ : state)
    {
        const SPick& pick = picks[i];
        i = (i + 1) & world.PickMask;
        const int64_t answer = call(world.Parts[pick.Part], pick.Type, pick.Value);
        benchmark::DoNotOptimize(answer);
        wrong += answer != expect;
    }
    if (wrong != 0)
        state.SkipWithError("a call gave an answer other than the case's");
}

template <EWorldUse USE = WORLD_LOOKUPS> void BM_CanPerform_Free(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)), USE);
    RunPicks(state, world.FreePicks, world, 1,
             [](ILockoutPart* part, int32_t type, int32_t value)
             { return part->CanPerform(type, value); });
    // Every byte the world's parts took, each with its 20 running timers
    // (the run-out ones of the settling came later).
    state.counters["part_bytes"] = world.BytesPerPart;
}

void BM_CanPerform_Locked(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)));
    RunPicks(state, world.LockedPicks, world, 0,
             [](ILockoutPart* part, int32_t type, int32_t value)
             { return part->CanPerform(type, value); });
}

template <EWorldUse USE = WORLD_LOOKUPS> void BM_CanPerform_Unknown(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)), USE);
    RunPicks(state, world.UnknownPicks, world, 1,
             [](ILockoutPart* part, int32_t type, int32_t value)
             { return part->CanPerform(type, value); });
}

void BM_GetDuration(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)));
    RunPicks(state, world.LockedPicks, world, HOUR_MS - 200,
             [](ILockoutPart* part, int32_t type, int32_t value)
             { return part->GetDuration(type, value); });
}

void BM_Perform_Self(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)), WORLD_PERFORMS);
    RunPicks(state, world.SelfZeroPicks, world, 1,
             [](ILockoutPart* part, int32_t type, int32_t value)
             { return part->Perform(type, value); });
}

void BM_Perform_Group10(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)), WORLD_PERFORMS);
    RunPicks(state, world.GroupZeroPicks, world, 1,
             [](ILockoutPart* part, int32_t type, int32_t value)
             { return part->Perform(type, value); });
}

void BM_Perform_SelfGroup10(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)));
    RunPicks(state, world.SelfGroupPicks, world, 1,
             [](ILockoutPart* part, int32_t type, int32_t value)
             { return part->Perform(type, value); });
}

// --- The anchors ---------------------------------------------------------------

// CanPerform in the plain design: pair to ID, ID to timer, the tick read
// only for a started timer, an expired one removed.
template <class TEntity> int32_t AnchorCanPerform(SWorld& world, TEntity& entity, const SPick& pick)
{
    const SAnchorPairs::SSlot* slot = world.AnchorPairs.Find(pick.Type, pick.Value);
    const int at = entity.Find(slot != nullptr ? slot->ID : -1);
    if (at < 0 || entity.Starts[at] == NOT_STARTED)
        return 1;
    if (static_cast<int32_t>(Platform::TickCount() - entity.Starts[at]) < entity.Durations[at])
        return 0;
    entity.Erase(at);
    return 1;
}

template <class TEntity>
int32_t AnchorGetDuration(SWorld& world, TEntity& entity, const SPick& pick)
{
    const SAnchorPairs::SSlot* slot = world.AnchorPairs.Find(pick.Type, pick.Value);
    const int at = entity.Find(slot != nullptr ? slot->ID : -1);
    return at >= 0 ? entity.Durations[at] : -1;
}

// Runs `call`(world, entity, pick) over the picks, as RunPicks does for the
// library, on the entities of one anchor.
template <class TEntity, class FCall>
void RunAnchor(benchmark::State& state, const std::vector<SPick>& picks, SWorld& world,
               std::vector<std::unique_ptr<TEntity>>& entities, int64_t expect, FCall call)
{
    if (entities.empty())
    {
        state.SkipWithError("no anchor entities in this process");
        return;
    }
    size_t i = 0;
    int64_t wrong = 0;
    for (auto _ : state)
    {
        const SPick& pick = picks[i];
        i = (i + 1) & world.PickMask;
        const int64_t answer = call(world, *entities[pick.Part], pick);
        benchmark::DoNotOptimize(answer);
        wrong += answer != expect;
    }
    if (wrong != 0)
        state.SkipWithError("a call gave an answer other than the case's");
}

// The chain: the next pick's index takes the last answer in (as 0 when it
// is the expected one), so no call starts before the last one answered.
template <class FCall>
void RunChain(benchmark::State& state, const std::vector<SPick>& picks, SWorld& world,
              int64_t expect, FCall call)
{
    size_t i = 0;
    int64_t wrong = 0;
    for (auto _ : state)
    {
        const int64_t answer = call(picks[i]);
        wrong += answer != expect;
        i = (i + 1 + static_cast<size_t>(answer - expect)) & world.PickMask;
    }
    benchmark::DoNotOptimize(i);
    if (wrong != 0)
        state.SkipWithError("a call gave an answer other than the case's");
}

void BM_GetDuration_Chain(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)));
    RunChain(state, world.LockedPicks, world, HOUR_MS - 200,
             [&world](const SPick& pick)
             { return world.Parts[pick.Part]->GetDuration(pick.Type, pick.Value); });
}

// The cases of one anchor design, over its own entities.
template <class TEntity> std::vector<std::unique_ptr<TEntity>>& Entities(SWorld& world);
template <> std::vector<std::unique_ptr<SArrayEntity>>& Entities(SWorld& world)
{
    return world.ArrayEntities;
}
template <> std::vector<std::unique_ptr<STableEntity>>& Entities(SWorld& world)
{
    return world.TableEntities;
}

template <class TEntity, EWorldUse USE = WORLD_LOOKUPS>
void BM_Anchor_CanPerform_Free(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)), USE);
    RunAnchor(state, world.FreePicks, world, Entities<TEntity>(world), 1,
              AnchorCanPerform<TEntity>);
}

template <class TEntity> void BM_Anchor_CanPerform_Locked(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)));
    RunAnchor(state, world.LockedPicks, world, Entities<TEntity>(world), 0,
              AnchorCanPerform<TEntity>);
}

template <class TEntity> void BM_Anchor_GetDuration(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)));
    RunAnchor(state, world.LockedPicks, world, Entities<TEntity>(world), HOUR_MS - 200,
              AnchorGetDuration<TEntity>);
}

template <class TEntity> void BM_Anchor_GetDuration_Chain(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)));
    std::vector<std::unique_ptr<TEntity>>& entities = Entities<TEntity>(world);
    if (entities.empty())
    {
        state.SkipWithError("no anchor entities in this process");
        return;
    }
    RunChain(state, world.LockedPicks, world, HOUR_MS - 200,
             [&](const SPick& pick)
             { return AnchorGetDuration(world, *entities[pick.Part], pick); });
}

template <class TEntity> void BM_Anchor_Perform_SelfGroup10(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)));
    RunAnchor(state, world.SelfGroupPicks, world, Entities<TEntity>(world), 1,
              [](SWorld& w, TEntity& entity, const SPick& pick)
              { return w.AnchorPerform(entity, pick.Type, pick.Value); });
}

// --- The DRAM round trip ----------------------------------------------------------

// One random cycle through every cache line of the buffer (Sattolo's
// shuffle), each line holding the index of the next: every step waits for
// one line from memory, with the page-table walks of a random access.
void BM_DramRoundTrip(benchmark::State& state)
{
    const size_t LINE = 64;
    static std::vector<uint32_t> lines;
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    const size_t count = bytes / LINE;
    const size_t stride = LINE / sizeof(uint32_t);
    if (lines.size() != count * stride)
    {
        lines.assign(count * stride, 0);
        std::vector<uint32_t> order(count);
        for (size_t k = 0; k < count; ++k)
            order[k] = static_cast<uint32_t>(k);
        std::mt19937 rng(777);
        for (size_t k = count - 1; k > 0; --k)
            std::swap(order[k], order[std::uniform_int_distribution<size_t>(0, k - 1)(rng)]);
        for (size_t k = 0; k < count; ++k)
            lines[order[k] * stride] = order[(k + 1) % count];
    }
    uint32_t at = 0;
    for (auto _ : state)
        at = lines[at * stride];
    benchmark::DoNotOptimize(at);
}

// --- Memory -------------------------------------------------------------------

// Bytes a server part takes: the part itself and everything its maps
// allocate, empty and after `timers` lockouts of an hour.
int64_t PartBytes(SWorld& world, int32_t timers)
{
    CBenchOwner owner;
    const int64_t before = HeldBytes::WithSlots();
    ILockoutPart* part = world.Sys->CreatePart();
    part->Create(&owner, nullptr, 0);
    for (int32_t k = 0; k < timers; ++k)
        part->Perform(1 + k % LONG_LOCKOUT_TYPES, k);
    const int64_t bytes = HeldBytes::WithSlots() - before;
    part->Release();
    return bytes;
}

// Range N: a part with N timers, and what each timer adds to the empty
// part.
void BM_PartBytes(benchmark::State& state)
{
    SWorld& world = World(1, WORLD_PERFORMS);
    const int32_t timers = static_cast<int32_t>(state.range(0));
    int64_t bytes = 0;
    int64_t empty = 0;
    for (auto _ : state)
    {
        empty = PartBytes(world, 0);
        bytes = PartBytes(world, timers);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    if (timers > 0)
        state.counters["bytes_per_timer"] = static_cast<double>(bytes - empty) / timers;
}

const int64_t PART_COUNTS[] = {1, 10000, 100000, 1000000};

// Registered world by world (see World): for each part count the look-up
// cases and the self-and-group Perform with their anchors, the look-ups on
// spilled parts, then the Perform cases of one operation.
void RegisterCases()
{
    typedef void (*FCase)(benchmark::State&);
    const struct
    {
        const char* Name;
        FCase Case;
    } lookups[] =
        {
            {"BM_CanPerform_Free", BM_CanPerform_Free<>},
            {"BM_Anchor_Array_CanPerform_Free", BM_Anchor_CanPerform_Free<SArrayEntity>},
            {"BM_Anchor_Table_CanPerform_Free", BM_Anchor_CanPerform_Free<STableEntity>},
            {"BM_CanPerform_Locked", BM_CanPerform_Locked},
            {"BM_Anchor_Array_CanPerform_Locked", BM_Anchor_CanPerform_Locked<SArrayEntity>},
            {"BM_Anchor_Table_CanPerform_Locked", BM_Anchor_CanPerform_Locked<STableEntity>},
            {"BM_CanPerform_Unknown", BM_CanPerform_Unknown<>},
            {"BM_GetDuration", BM_GetDuration},
            {"BM_Anchor_Array_GetDuration", BM_Anchor_GetDuration<SArrayEntity>},
            {"BM_Anchor_Table_GetDuration", BM_Anchor_GetDuration<STableEntity>},
            {"BM_GetDuration_Chain", BM_GetDuration_Chain},
            {"BM_Anchor_Array_GetDuration_Chain", BM_Anchor_GetDuration_Chain<SArrayEntity>},
            {"BM_Anchor_Table_GetDuration_Chain", BM_Anchor_GetDuration_Chain<STableEntity>},
            {"BM_Perform_SelfGroup10", BM_Perform_SelfGroup10},
            {"BM_Anchor_Array_Perform_SelfGroup10", BM_Anchor_Perform_SelfGroup10<SArrayEntity>},
            {"BM_Anchor_Table_Perform_SelfGroup10", BM_Anchor_Perform_SelfGroup10<STableEntity>},
        },
      spilled[] =
          {
              {"BM_CanPerform_Free_Spilled", BM_CanPerform_Free<WORLD_SPILLED>},
              {"BM_Anchor_Table_CanPerform_Free_Spilled",
               BM_Anchor_CanPerform_Free<STableEntity, WORLD_SPILLED>},
              {"BM_CanPerform_Unknown_Spilled", BM_CanPerform_Unknown<WORLD_SPILLED>},
          },
      performs[] = {
          {"BM_Perform_Self", BM_Perform_Self},
          {"BM_Perform_Group10", BM_Perform_Group10},
      };
    for (int64_t count : PART_COUNTS)
    {
        for (const auto& c : lookups)
            benchmark::RegisterBenchmark(c.Name, c.Case)->Arg(count);
        for (const auto& c : spilled)
            benchmark::RegisterBenchmark(c.Name, c.Case)->Arg(count);
        for (const auto& c : performs)
            benchmark::RegisterBenchmark(c.Name, c.Case)->Arg(count);
    }
    // MB of the chase: 1 GB, or a quarter of it where the address space is
    // 32 bits wide and also holds a world of 1,000,000 parts.
    benchmark::RegisterBenchmark("BM_DramRoundTrip", BM_DramRoundTrip)
        ->Arg(sizeof(void*) == 8 ? 1024 : 256);
    benchmark::RegisterBenchmark("BM_PartBytes", BM_PartBytes)
        ->Arg(0)
        ->Arg(10)
        ->Arg(30)
        ->Arg(64)
        ->Iterations(1);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterCases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

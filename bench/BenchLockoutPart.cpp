// The part's pair operations through the ILockoutPart pointer a game holds,
// on a table of 5,010 operations (50 types of 100, and one group of 10), for
// 1, 10,000, 100,000 and 1,000,000 server parts that each hold 20 running
// lockouts; part and pair are picked at random per iteration from indices
// drawn before the timed loop.
//
// Beside each case stands its floor, BM_Floor_...: the same work on bare
// open-addressing maps laid out the same way, with none of the library's
// code. For the look-ups: pair to node ID in one hash map, node ID to timer
// in the part's own map, the same tick read. For Perform of an operation
// that locks itself and its group of 10 out (11 timers placed, itself
// twice): the pair to its 11 (ID, time) pairs in one hash map, one tick
// read, then 11 insertions into the part's map.
//
// BM_PartBytes/0 and /20 report what a server part costs in memory, empty
// and with 20 running lockouts: every byte the process allocates for it;
// the look-up cases report the bytes per part of their whole world.
#include "AllocationCounter.h"
#include "LockoutSys.h"
#include "Platform/Platform.h"
#include "ScriptTree.h"
#include <lockout/IEntity.h>
#include <lockout/ILockoutPart.h>
#include <lockout/IScript.h>

#include <benchmark/benchmark.h>
#include <boost/unordered/unordered_flat_map.hpp>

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

// The floor's data: the same maps the library keeps, without the library.
struct SFloorTimer
{
    int32_t ID;
    int32_t Duration;
    uint32_t StartTick;
};
struct SFloorPart
{
    boost::unordered_flat_map<int32_t, SFloorTimer> Timers;
};
struct SFloorLockout
{
    int32_t ID;
    int32_t Time;
};

uint64_t PairKey(int32_t type, int32_t value)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) |
           static_cast<uint32_t>(value);
}

// Parts, their locked pairs and the picks of every case, made once per
// part count and kept for the run.
struct SWorld
{
    // `settled`: every part, library and floor, has performed a self-and-
    // group operation once, in a random order of the parts, before any case
    // runs: a part's timers grow to their steady 30 there, as a game's part
    // does once, and not inside the timed loops.
    SWorld(size_t partCount, bool withFloor, bool settled) : PickMask(PickCount(partCount) - 1)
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
        // together in memory as the floor's do.
        Locked.resize(partCount);
        for (auto& locked : Locked)
            locked.reserve(TIMERS_PER_PART);
        Parts.reserve(partCount);
        const int64_t liveBefore = AllocationCounter::LiveBytes();
        for (size_t p = 0; p < partCount; ++p)
        {
            ILockoutPart* part = Sys->CreatePart();
            part->Create(&Owner, nullptr, 0);
            Parts.push_back(part);
            std::vector<std::pair<int32_t, int32_t>>& locked = Locked[p];
            while (locked.size() < static_cast<size_t>(TIMERS_PER_PART))
            {
                const std::pair<int32_t, int32_t> pair(longType(rng), anyValue(rng));
                if (part->CanPerform(pair.first, pair.second) == 0)
                    continue; // drawn twice
                part->Perform(pair.first, pair.second);
                locked.push_back(pair);
            }
        }
        BytesPerPart = static_cast<double>(AllocationCounter::LiveBytes() - liveBefore) /
                       static_cast<double>(partCount);

        std::uniform_int_distribution<uint32_t> anyPart(0, static_cast<uint32_t>(partCount - 1));
        std::uniform_int_distribution<int32_t> anyLocked(0, TIMERS_PER_PART - 1);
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

        if (!withFloor)
            return;
        // The floor: the pair map of the table and, per part, a timer map
        // holding what the part holds, each part its own allocation.
        for (int32_t type = 1; type <= TYPE_COUNT; ++type)
        {
            for (int32_t value = 0; value < VALUES_PER_TYPE; ++value)
                FloorPairs[PairKey(type, value)] = NodeID(type, value);
        }
        // The self-and-group operations' lockouts as a server stores them.
        for (int32_t value = 0; value < SELF_GROUP_SIZE; ++value)
        {
            std::vector<SFloorLockout> lockouts = {{NodeID(SELF_GROUP_TYPE, value), 0}};
            for (int32_t member = 0; member < SELF_GROUP_SIZE; ++member)
                lockouts.push_back(SFloorLockout{NodeID(SELF_GROUP_TYPE, member), 0});
            FloorPairs[PairKey(SELF_GROUP_TYPE, value)] =
                static_cast<int32_t>(FloorLockouts.size());
            FloorLockouts.push_back(lockouts);
        }
        FloorParts.reserve(partCount);
        for (size_t p = 0; p < partCount; ++p)
        {
            FloorParts.emplace_back(new SFloorPart());
            for (const auto& pair : Locked[p])
            {
                const int32_t id = NodeID(pair.first, pair.second);
                FloorParts.back()->Timers[id] =
                    SFloorTimer{id, HOUR_MS - 200, Parts[p]->GetStartTick(pair.first, pair.second)};
            }
        }

        if (!settled)
            return;
        std::vector<uint32_t> order(partCount);
        for (size_t p = 0; p < partCount; ++p)
            order[p] = static_cast<uint32_t>(p);
        std::shuffle(order.begin(), order.end(), rng);
        // The library's parts first, then the floor's, so each side's grown
        // maps lie together in memory, as the parts themselves do.
        for (uint32_t p : order)
        {
            if (Parts[p]->Perform(SELF_GROUP_TYPE, 0) != 1)
                abort();
        }
        const uint32_t now = Platform::TickCount();
        for (uint32_t p : order)
        {
            for (const SFloorLockout& lockout : FloorLockouts[0])
                FloorParts[p]->Timers[lockout.ID] = SFloorTimer{lockout.ID, lockout.Time, now};
        }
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
    boost::unordered_flat_map<uint64_t, int32_t> FloorPairs;
    // The floor's lockouts of the self-and-group operations, which
    // FloorPairs maps to their index here.
    std::vector<std::vector<SFloorLockout>> FloorLockouts;
    std::vector<std::unique_ptr<SFloorPart>> FloorParts;
};

// The look-up cases and their floors share one world per part count; the
// Perform cases have their own, since each of them leaves the parts holding
// more timers (expired ones stay until a check meets them). The self-and-
// group case and its floor share a third, whose parts hold a steady 30
// timers from the start (see SWorld). One world is held at a time (the cases are registered world
// by world), so a run never holds two of 1,000,000 parts.
enum EWorldUse
{
    WORLD_LOOKUPS,
    WORLD_PERFORMS,
    WORLD_SELF_GROUP,
};

SWorld& World(size_t partCount, EWorldUse use = WORLD_LOOKUPS)
{
    static std::map<std::pair<size_t, EWorldUse>, std::unique_ptr<SWorld>> worlds;
    const std::pair<size_t, EWorldUse> key(partCount, use);
    for (auto it = worlds.begin(); it != worlds.end();)
        it = it->first != key ? worlds.erase(it) : std::next(it);
    std::unique_ptr<SWorld>& world = worlds[key];
    if (!world)
        world.reset(new SWorld(partCount, use != WORLD_PERFORMS, use == WORLD_SELF_GROUP));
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

void BM_CanPerform_Free(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)));
    RunPicks(state, world.FreePicks, world, 1,
             [](ILockoutPart* part, int32_t type, int32_t value)
             { return part->CanPerform(type, value); });
    // Every byte the world's parts took, each with its 20 running timers.
    state.counters["part_bytes"] = world.BytesPerPart;
}

void BM_CanPerform_Locked(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)));
    RunPicks(state, world.LockedPicks, world, 0,
             [](ILockoutPart* part, int32_t type, int32_t value)
             { return part->CanPerform(type, value); });
}

void BM_CanPerform_Unknown(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)));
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
    SWorld& world = World(static_cast<size_t>(state.range(0)), WORLD_SELF_GROUP);
    RunPicks(state, world.SelfGroupPicks, world, 1,
             [](ILockoutPart* part, int32_t type, int32_t value)
             { return part->Perform(type, value); });
}

// --- The floor ----------------------------------------------------------------

// The check of CanPerform with nothing around it: pair to ID, ID to timer,
// the tick read only for a started timer, an expired one removed.
inline int32_t FloorCanPerform(SWorld& world, const SPick& pick)
{
    auto pair = world.FloorPairs.find(PairKey(pick.Type, pick.Value));
    const int32_t id = pair != world.FloorPairs.end() ? pair->second : -1;
    SFloorPart& part = *world.FloorParts[pick.Part];
    auto timer = part.Timers.find(id);
    if (timer == part.Timers.end() || timer->second.StartTick == 0xFFFFFFFFu)
        return 1;
    if (static_cast<int32_t>(Platform::TickCount() - timer->second.StartTick) <
        timer->second.Duration)
        return 0;
    part.Timers.erase(timer);
    return 1;
}

inline int32_t FloorGetDuration(SWorld& world, const SPick& pick)
{
    auto pair = world.FloorPairs.find(PairKey(pick.Type, pick.Value));
    const int32_t id = pair != world.FloorPairs.end() ? pair->second : -1;
    SFloorPart& part = *world.FloorParts[pick.Part];
    auto timer = part.Timers.find(id);
    return timer != part.Timers.end() ? timer->second.Duration : -1;
}

// Perform of a self-and-group operation with nothing around it: pair to its
// lockouts, then each timer stored over whatever the part held and started.
inline int32_t FloorPerform(SWorld& world, const SPick& pick)
{
    auto pair = world.FloorPairs.find(PairKey(pick.Type, pick.Value));
    if (pair == world.FloorPairs.end())
        return 0;
    SFloorPart& part = *world.FloorParts[pick.Part];
    const uint32_t now = Platform::TickCount();
    for (const SFloorLockout& lockout : world.FloorLockouts[static_cast<size_t>(pair->second)])
        part.Timers.insert_or_assign(lockout.ID, SFloorTimer{lockout.ID, lockout.Time, now});
    return 1;
}

template <class FCall>
void RunFloor(benchmark::State& state, const std::vector<SPick>& picks, SWorld& world,
              int64_t expect, FCall call)
{
    size_t i = 0;
    int64_t wrong = 0;
    for (auto _ : state)
    {
        const SPick& pick = picks[i];
        i = (i + 1) & world.PickMask;
        const int64_t answer = call(world, pick);
        benchmark::DoNotOptimize(answer);
        wrong += answer != expect;
    }
    if (wrong != 0)
        state.SkipWithError("a call gave an answer other than the case's");
}

void BM_Floor_CanPerform_Free(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)));
    RunFloor(state, world.FreePicks, world, 1, FloorCanPerform);
}

void BM_Floor_CanPerform_Locked(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)));
    RunFloor(state, world.LockedPicks, world, 0, FloorCanPerform);
}

void BM_Floor_CanPerform_Unknown(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)));
    RunFloor(state, world.UnknownPicks, world, 1, FloorCanPerform);
}

void BM_Floor_GetDuration(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)));
    RunFloor(state, world.LockedPicks, world, HOUR_MS - 200, FloorGetDuration);
}

void BM_Floor_Perform_SelfGroup10(benchmark::State& state)
{
    SWorld& world = World(static_cast<size_t>(state.range(0)), WORLD_SELF_GROUP);
    RunFloor(state, world.SelfGroupPicks, world, 1, FloorPerform);
}

// --- Memory -------------------------------------------------------------------

// Bytes a server part takes: the part itself and everything its maps
// allocate, empty and after `timers` lockouts of an hour.
int64_t PartBytes(SWorld& world, int32_t timers)
{
    CBenchOwner owner;
    const int64_t before = AllocationCounter::LiveBytes();
    ILockoutPart* part = world.Sys->CreatePart();
    part->Create(&owner, nullptr, 0);
    for (int32_t k = 0; k < timers; ++k)
        part->Perform(1 + k % LONG_LOCKOUT_TYPES, k);
    const int64_t bytes = AllocationCounter::LiveBytes() - before;
    part->Release();
    return bytes;
}

// Range 0: an empty part; range 20: with 20 timers, and what each timer
// adds to the empty part.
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
// cases with their floors, then the Perform cases, then the self-and-group
// case beside its floor.
void RegisterCases()
{
    typedef void (*FCase)(benchmark::State&);
    const struct
    {
        const char* Name;
        FCase Case;
    } lookups[] =
        {
            {"BM_CanPerform_Free", BM_CanPerform_Free},
            {"BM_Floor_CanPerform_Free", BM_Floor_CanPerform_Free},
            {"BM_CanPerform_Locked", BM_CanPerform_Locked},
            {"BM_Floor_CanPerform_Locked", BM_Floor_CanPerform_Locked},
            {"BM_CanPerform_Unknown", BM_CanPerform_Unknown},
            {"BM_Floor_CanPerform_Unknown", BM_Floor_CanPerform_Unknown},
            {"BM_GetDuration", BM_GetDuration},
            {"BM_Floor_GetDuration", BM_Floor_GetDuration},
        },
      performs[] =
          {
              {"BM_Perform_Self", BM_Perform_Self},
              {"BM_Perform_Group10", BM_Perform_Group10},
          },
      selfGroup[] = {
          {"BM_Perform_SelfGroup10", BM_Perform_SelfGroup10},
          {"BM_Floor_Perform_SelfGroup10", BM_Floor_Perform_SelfGroup10},
      };
    for (int64_t count : PART_COUNTS)
    {
        for (const auto& c : lookups)
            benchmark::RegisterBenchmark(c.Name, c.Case)->Arg(count);
        for (const auto& c : performs)
            benchmark::RegisterBenchmark(c.Name, c.Case)->Arg(count);
        for (const auto& c : selfGroup)
            benchmark::RegisterBenchmark(c.Name, c.Case)->Arg(count);
    }
    benchmark::RegisterBenchmark("BM_PartBytes", BM_PartBytes)->Arg(0)->Arg(20)->Iterations(1);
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

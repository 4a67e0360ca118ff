// Server or client parts of one system object under a fuzzed sequence of
// their operations, checked after every step against the plain model of the
// rules that the model test uses (tests/support/LockoutModel.h).
//
// The input decides the kind of system object, the table (IDs that collide
// when asked, so some tables fail to load), the owners' reductions and
// kinds, and the sequence: every operation of the part interface and both
// commands, clock steps across the counter's wrap and onto its last value,
// reloads, relogs through the record (server), lists from the server
// (client), and observers that call back into the parts, nesting as deep as
// the bound lets them and reloading the script from inside a walk. Both
// sides must agree on every answer, on every observer call in order, on the
// timers of every pair, on the records saved and the lists sent.
#include "ClientEntity.h"
#include "FakeScriptLoader.h"
#include "LockoutModel.h"
#include "ServerEntity.h"
#include "StateMsgSubscriptions.h"
#include "TraceSinks.h"
#include <lockout/ILockoutSys.h>
#include <lockout/LockoutWire.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

namespace
{

using LockoutModel::CModelPart;
using LockoutModel::CommandAnswer;
using LockoutModel::CPair;
using LockoutModel::STable;
using namespace LockoutModel::PartCalls;

const int PART_COUNT = 2;
const int OBSERVER_COUNT = 4;
// Observer reactions over one step, on each side: enough to reach the
// nesting bound many times, bounded so a step always ends.
const int REACTION_BUDGET = 120;
// Steps of one input: the rest of a longer input is not read, so the
// fuzzer keeps to inputs it can run many times a second.
const int MAX_STEPS = 64;

// Names the check that failed, for the one who replays the input.
[[noreturn]] void FailAt(int line)
{
    fprintf(stderr, "FuzzLockoutParts: the check at line %d failed\n", line);
    __builtin_trap();
}
#define Fail() FailAt(__LINE__)

// Reads the input front to back; zeros once it has run out.
class CInput
{
public:
    CInput(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool Empty() const { return m_At >= m_Size; }
    uint8_t Byte() { return m_At < m_Size ? m_Data[m_At++] : 0; }
    uint32_t U32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= uint32_t(Byte()) << (8 * i);
        return value;
    }
    int32_t Pick(int32_t low, int32_t high)
    {
        const uint32_t span = uint32_t(high - low) + 1;
        const uint32_t raw = span > 256 ? (uint32_t(Byte()) | uint32_t(Byte()) << 8) : Byte();
        return low + int32_t(raw % span);
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};

// The calls every part offers, then this driver's own.
enum EOp
{
    OP_NOTIFY = LockoutModel::PartCalls::PART_CALL_COUNT,
    OP_SET_START_TICK,
    OP_FIXED_ANSWERS, // GetPartID, GetOwner, the four host hooks, SyncToClient on a client
    OP_RELOAD,        // to the other prepared table
    OP_COUNT,
};

struct SAction
{
    int Op;
    int Part;
    CPair Pair;
    int32_t Arg;
    int Observer;
    int32_t Length;
};

const int32_t DURATIONS[] = {-5, 0, 1, 100, 1000, 5000, 100000, 0x7FFFFFFF};

template <class FPick> SAction MakeAction(FPick pick, const std::vector<CPair>& pool)
{
    static const int OPS[] = {OP_CAN_PERFORM,  OP_PERFORM,        OP_PERFORM,        OP_PERFORM,
                              OP_GET_DURATION, OP_SET_DURATION,   OP_GET_START_TICK, OP_SUBSCRIBE,
                              OP_SUBSCRIBE,    OP_UNSUBSCRIBE,    OP_PRESET,         OP_SELF_TIME,
                              OP_NOTIFY,       OP_SET_START_TICK, OP_FIXED_ANSWERS,  OP_RELOAD};
    SAction action;
    action.Op = OPS[pick(0, int32_t(sizeof(OPS) / sizeof(OPS[0])) - 1)];
    action.Part = pick(0, PART_COUNT - 1);
    action.Pair = pool[size_t(pick(0, int32_t(pool.size()) - 1))];
    action.Arg = DURATIONS[pick(0, int32_t(sizeof(DURATIONS) / 4) - 1)];
    action.Observer = pick(0, OBSERVER_COUNT - 1);
    action.Length = pick(0, 9) == 0 ? pick(-1, 13) : 12;
    return action;
}

// One side of the comparison: the real parts or the model.
class CSide
{
public:
    virtual ~CSide() {}
    // Runs `action`; its answer (0 for operations without one).
    virtual int64_t Apply(const SAction& action) = 0;
    // The table the side's calls resolve in now (for drawing pairs).
    virtual const STable* Current() const = 0;
    // Every observer call and every answer an observer got, in order, as
    // (observer, what, value) packed into one number.
    std::vector<int64_t> Log;
};

// One observer's behaviour, alike on both sides: it logs what it is told
// and may then act, drawing from a generator seeded alike on both sides.
class CReactor final : public LockoutModel::IReactor
{
public:
    CReactor(int index, uint32_t seed, CSide* side, int* budget, uint32_t rate, int maxDepth)
        : m_Index(index), m_Rng(seed), m_Side(side), m_Budget(budget), m_Rate(rate),
          m_MaxDepth(maxDepth)
    {
    }

    SAction Habit = {};

    void Told(int32_t duration) override
    {
        m_Side->Log.push_back(Event(0, duration));
        if (m_Depth >= m_MaxDepth || *m_Budget <= 0 || (m_Rng() & 0xFF) >= m_Rate)
            return;
        auto pick = [this](int32_t low, int32_t high)
        { return std::uniform_int_distribution<int32_t>(low, high)(m_Rng); };
        // Mostly its own habit (an observer that performs one operation),
        // which makes the long chains of nested calls; now and then anything.
        SAction action = (m_Rng() & 3) != 0 ? Habit : MakeAction(pick, m_Side->Current()->Pool);
        // An observer that keeps appending itself to the list being told
        // would never let the walk end.
        if (action.Op == OP_SUBSCRIBE && ++m_Subscribes > 2)
            return;
        --*m_Budget;
        ++LockoutModel::Coverage().Reactions;
        ++m_Depth;
        const int64_t result = m_Side->Apply(action);
        --m_Depth;
        m_Side->Log.push_back(Event(1 + action.Op, result));
    }

private:
    int64_t Event(int what, int64_t value) const
    {
        return (int64_t(m_Index) << 56) ^ (int64_t(what) << 48) ^ value;
    }

    int m_Index;
    std::mt19937 m_Rng;
    CSide* m_Side;
    int* m_Budget;
    uint32_t m_Rate;
    int m_MaxDepth;
    int m_Depth = 0;
    int m_Subscribes = 0;
};

// --- The real parts ------------------------------------------------------------

class CRealObserver final : public ILockoutObserver
{
public:
    LockoutModel::IReactor* Reactor = nullptr;
    void LOCKOUT_THISCALL OnLockout(int32_t duration) override { Reactor->Told(duration); }
};

class CRealSide final : public CSide
{
public:
    bool IsServer = true;
    ILockoutSys* Sys = nullptr;
    CFakeScriptLoader* Loader = nullptr;
    ILockoutPart* Parts[PART_COUNT] = {};
    void* Owners[PART_COUNT] = {};
    CRealObserver Observers[OBSERVER_COUNT];
    // The two prepared tables a reload switches between, and the one the
    // side's calls resolve in.
    const STable* Tables[2] = {};
    CScriptTree* Scripts[2] = {};
    int NextReload = 1;
    const STable* CurrentTable = nullptr;

    const STable* Current() const override { return CurrentTable; }

    int64_t Apply(const SAction& a) override
    {
        ILockoutPart* part = Parts[a.Part];
        const int32_t type = a.Pair.first, value = a.Pair.second;
        switch (a.Op)
        {
        case OP_CAN_PERFORM:
            return part->CanPerform(type, value);
        case OP_PERFORM:
            return part->Perform(type, value);
        case OP_GET_DURATION:
            return part->GetDuration(type, value);
        case OP_SET_DURATION:
            part->SetDuration(type, value, a.Arg);
            return 0;
        case OP_GET_START_TICK:
            return part->GetStartTick(type, value);
        case OP_SUBSCRIBE:
            part->Subscribe(type, value, &Observers[a.Observer]);
            return 0;
        case OP_UNSUBSCRIBE:
            part->Unsubscribe(type, value, &Observers[a.Observer]);
            return 0;
        case OP_PRESET:
        case OP_SELF_TIME:
        {
            SLockoutCmd cmd = {type, value, a.Arg};
            const int32_t result = part->OnCommand(
                a.Op == OP_PRESET ? CMD_LOCKOUT_PRESET : CMD_LOCKOUT_SELF_TIME, &cmd, a.Length);
            return CommandAnswer(result, cmd.Time);
        }
        case OP_NOTIFY:
            part->NotifyObservers(type, value);
            return 0;
        case OP_SET_START_TICK:
            return part->SetStartTick(type, value, uint32_t(a.Arg) ^ FakeClock::GetTick());
        case OP_FIXED_ANSWERS:
        {
            int64_t answer = part->GetPartID();
            answer = answer * 2 + part->HostHookA(1, 2) + part->HostHookB() +
                     part->HostHookC(3, 4) + part->HostHookD(5, 6);
            answer = answer * 2 + (part->GetOwner() == Owners[a.Part] ? 1 : 0);
            if (!IsServer)
                answer = answer * 2 + part->SyncToClient(7);
            return answer;
        }
        case OP_RELOAD:
        {
            const int which = NextReload;
            NextReload = 1 - NextReload;
            const int32_t result = Loader->LastSink()->OnScriptReloaded(0, Scripts[which], "fuzz");
            if (result != 0)
                CurrentTable = Tables[which];
            return result;
        }
        default:
            return 0;
        }
    }
};

// --- The model -----------------------------------------------------------------

class CModelSide final : public CSide
{
public:
    bool IsServer = true;
    int Calls = 0; // part calls in progress on the system object
    std::unique_ptr<CModelPart> Parts[PART_COUNT];
    int32_t Percent[PART_COUNT] = {};
    int32_t Kind[PART_COUNT] = {};
    const STable* Tables[2] = {};
    int NextReload = 1;
    const STable* CurrentTable = nullptr;
    std::vector<LockoutModel::IReactor*> Reactors;

    const STable* Current() const override { return CurrentTable; }

    std::unique_ptr<CModelPart> NewPart(int index)
    {
        const int32_t percent = Percent[index], kind = Kind[index];
        std::unique_ptr<CModelPart> part(new CModelPart(
            [percent, kind](int32_t d)
            { return kind == ENTITY_KIND_PLAYER ? LockoutModel::Reduced(d, percent) : d; }));
        part->Table = &CurrentTable;
        part->Calls = &Calls;
        part->Reactors = Reactors;
        return part;
    }

    int64_t Apply(const SAction& a) override
    {
        CModelPart& part = *Parts[a.Part];
        if (a.Op < LockoutModel::PartCalls::PART_CALL_COUNT)
            return LockoutModel::ApplyPartCall(part, a);
        switch (a.Op)
        {
        case OP_NOTIFY:
        {
            // A server's does nothing; a client's tells the held duration.
            if (IsServer)
                return 0;
            CModelPart::SCall call(&Calls);
            if (!call.Entered)
                return 0;
            const int32_t id = CurrentTable->Resolve(a.Pair);
            auto timer = part.Timers.find(id);
            part.Tell(id, timer != part.Timers.end() ? timer->second.Duration : 0);
            return 0;
        }
        case OP_SET_START_TICK:
        {
            if (IsServer)
                return 0;
            const uint32_t tick = uint32_t(a.Arg) ^ FakeClock::GetTick();
            auto timer = part.Timers.find(CurrentTable->Resolve(a.Pair));
            if (timer != part.Timers.end())
            {
                timer->second.Started = tick != LockoutModel::MARKER;
                timer->second.Start = tick;
            }
            return 0;
        }
        case OP_FIXED_ANSWERS:
        {
            int64_t answer = PART_ID_LOCKOUT;
            answer = answer * 2 + 4;
            answer = answer * 2 + 1;
            if (!IsServer)
                answer = answer * 2 + 0;
            return answer;
        }
        case OP_RELOAD:
        {
            const int which = NextReload;
            NextReload = 1 - NextReload;
            if (!Tables[which]->Loads)
                return 0;
            CurrentTable = Tables[which];
            return 1;
        }
        default:
            return 0;
        }
    }

    // A server's restore of a record: never more than the saved minutes, the
    // saved time as it is, a save that reads as later than now counting as
    // now.
    void Restore(int index, const uint8_t* record, uint32_t length)
    {
        if (record == nullptr || length < LOCKOUT_DB_HEAD_SIZE)
            return;
        CModelPart::SCall call(&Calls);
        if (!call.Entered)
            return;
        const uint32_t saveTime = ReadU32(record);
        const uint32_t now = uint32_t(FakeClock::GetCalendarTime());
        int64_t elapsed = int64_t(int32_t(now - saveTime)) * 1000;
        if (elapsed < 0)
            elapsed = 0;
        for (uint32_t at = LOCKOUT_DB_HEAD_SIZE; at + LOCKOUT_DB_ENTRY_SIZE <= length;
             at += LOCKOUT_DB_ENTRY_SIZE)
        {
            const int32_t id = int32_t(ReadU32(record + at));
            const uint32_t minutes = record[at + 4] | (record[at + 5] << 8);
            if (id == 0 && minutes == 0)
                break;
            const int64_t remaining = int64_t(minutes) * 60000 - elapsed;
            if (remaining <= 0)
                continue;
            Parts[index]->AddAdjustedTimer(id,
                                           remaining > INT32_MAX ? INT32_MAX : int32_t(remaining));
            Parts[index]->StartTimer(id);
        }
    }

    // A client's list: each entry stored as sent and started now.
    void ApplyList(int index, const uint8_t* body, uint32_t length)
    {
        CModelPart::SCall call(&Calls);
        if (!call.Entered)
            return;
        for (uint32_t at = 0; at + LOCKOUT_LIST_ENTRY_SIZE <= length; at += LOCKOUT_LIST_ENTRY_SIZE)
        {
            const int32_t id = int32_t(ReadU32(body + at));
            Parts[index]->AddAdjustedTimer(id, int32_t(ReadU32(body + at + 4)));
            Parts[index]->StartTimer(id);
        }
    }

    static uint32_t ReadU32(const uint8_t* at)
    {
        return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 |
               uint32_t(at[3]) << 24;
    }
};

// The record's entries, ID to minutes (IDs are unique in a record).
std::map<int32_t, uint32_t> RecordEntries(const uint8_t* record, uint32_t length)
{
    std::map<int32_t, uint32_t> entries;
    for (uint32_t at = LOCKOUT_DB_HEAD_SIZE; at + LOCKOUT_DB_ENTRY_SIZE <= length;
         at += LOCKOUT_DB_ENTRY_SIZE)
    {
        if (!entries
                 .emplace(int32_t(CModelSide::ReadU32(record + at)),
                          record[at + 4] | (record[at + 5] << 8))
                 .second)
            Fail();
    }
    return entries;
}

CRecordingTraceSink& TraceSink()
{
    static CRecordingTraceSink sink;
    return sink;
}

// A clock step from the input: small, about as long as the lockouts, across
// half the counter's range or its wrap, or onto its last value.
void StepClock(CInput& in)
{
    const uint8_t kind = in.Byte();
    uint32_t step = 0;
    switch (kind % 8)
    {
    case 0:
    case 1:
        step = kind >> 3;
        break;
    case 2:
    case 3:
        step = uint32_t(in.Pick(0, 6000));
        break;
    case 4:
        step = uint32_t(in.Pick(50000, 4000000));
        break;
    case 5:
        step = 0x80000000u - (kind >> 3);
        break;
    case 6:
        step = LockoutModel::MARKER - FakeClock::GetTick();
        break;
    default:
        step = 0xFFFFFFFFu - uint32_t(in.Pick(0, 6000));
        break;
    }
    FakeClock::Advance(step);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CInput in(data, size);
    TraceSink().Clear();
    const uint8_t flags = in.Byte();
    const bool isServer = (flags & 1) == 0;
    const bool collide = (flags & 2) != 0;
    const uint32_t reactorSeed = in.U32();
    const uint32_t reactRate = in.Byte();
    const int maxDepth = in.Byte() % 48;
    FakeClock::Reset();
    FakeClock::SetTick(0xFFFFFFFFu - uint32_t(in.Pick(0, 20000)));
    auto pick = [&in](int32_t low, int32_t high) { return in.Pick(low, high); };
    LockoutModel::STable tables[2] = {LockoutModel::RandomTable(pick, isServer, collide),
                                      LockoutModel::RandomTable(pick, isServer, collide)};
    std::unique_ptr<CScriptTree> scripts[2] = {MakeScript(tables[0].Script),
                                               MakeScript(tables[1].Script)};

    CRealSide real;
    CModelSide model;
    real.IsServer = model.IsServer = isServer;
    CFakeScriptLoader loader;
    loader.SetLoad(1, CFakeScriptLoader::DELIVER_LOADED, scripts[0].get(), "fuzz");
    if (CreateLockoutSysObject(&real.Sys, &TraceSink(), &loader, nullptr, isServer ? 0 : 1) != 1)
        Fail();
    if (loader.SinkAnswers != std::vector<int32_t>({tables[0].Loads ? 1 : 0}))
        Fail();
    real.Loader = &loader;
    for (int i = 0; i < 2; ++i)
    {
        real.Tables[i] = model.Tables[i] = &tables[i];
        real.Scripts[i] = scripts[i].get();
    }
    real.CurrentTable = model.CurrentTable =
        tables[0].Loads ? &tables[0] : &LockoutModel::EmptyTable();

    int realBudget = 0, modelBudget = 0;
    std::vector<std::unique_ptr<CReactor>> reactors;
    for (int k = 0; k < OBSERVER_COUNT; ++k)
    {
        reactors.emplace_back(
            new CReactor(k, reactorSeed + uint32_t(k), &real, &realBudget, reactRate, maxDepth));
        real.Observers[k].Reactor = reactors.back().get();
        reactors.emplace_back(
            new CReactor(k, reactorSeed + uint32_t(k), &model, &modelBudget, reactRate, maxDepth));
        model.Reactors.push_back(reactors.back().get());
    }

    // Each observer's habit: mostly a Perform of a pair of the first table,
    // to which it is subscribed from the start when the input says so.
    uint8_t subscribed = in.Byte();
    for (int k = 0; k < OBSERVER_COUNT; ++k)
    {
        SAction habit = MakeAction(pick, real.CurrentTable->Pool);
        if ((in.Byte() & 3) != 0)
            habit.Op = OP_PERFORM;
        habit.Observer = k;
        reactors[size_t(2 * k)]->Habit = reactors[size_t(2 * k + 1)]->Habit = habit;
    }

    std::unique_ptr<CServerEntity> servers[PART_COUNT];
    std::unique_ptr<CClientEntity> clients[PART_COUNT];
    for (int i = 0; i < PART_COUNT; ++i)
    {
        model.Percent[i] = in.Pick(-50, 120);
        model.Kind[i] = in.Pick(0, 3) == 0 ? 2 : ENTITY_KIND_PLAYER;
        if (isServer)
        {
            servers[i].reset(new CServerEntity(100 + uint64_t(i), "fuzz", model.Kind[i]));
            servers[i]->SetIntProp(PROP_LOCKOUT_REDUCE, model.Percent[i]);
            real.Owners[i] = static_cast<IEntity*>(servers[i].get());
        }
        else
        {
            clients[i].reset(new CClientEntity());
            clients[i]->SetKind(model.Kind[i]);
            clients[i]->SetIntProp(PROP_LOCKOUT_REDUCE, model.Percent[i]);
            real.Owners[i] = static_cast<IClientEntity*>(clients[i].get());
        }
        real.Parts[i] = real.Sys->CreatePart();
        if (real.Parts[i] == nullptr || real.Parts[i]->Create(real.Owners[i], nullptr, 0) != 1)
            Fail();
        model.Parts[i] = model.NewPart(i);
    }
    for (int k = 0; k < OBSERVER_COUNT; ++k, subscribed >>= 1)
    {
        if ((subscribed & 1) == 0)
            continue;
        SAction subscribe = reactors[size_t(2 * k)]->Habit;
        subscribe.Op = OP_SUBSCRIBE;
        real.Apply(subscribe);
        model.Apply(subscribe);
    }

    for (int step = 0; step < MAX_STEPS && !in.Empty(); ++step)
    {
        realBudget = modelBudget = REACTION_BUDGET;
        real.Log.clear();
        model.Log.clear();
        int64_t realAnswer = 0, modelAnswer = 0;
        const uint8_t kind = in.Byte();
        const int index = kind & 1;
        switch (kind >> 1 & 7)
        {
        case 0:
            StepClock(in);
            break;
        case 1: // the calendar moves too: a relog some seconds or days later
            FakeClock::SetCalendarTime(FakeClock::GetCalendarTime() +
                                       in.Pick(-100, 4000) * (in.Byte() & 1 ? 60 : 1));
            break;
        case 2: // a relog (server: through the record) or a fresh client part
        {
            std::vector<uint8_t> record;
            if (isServer)
            {
                uint32_t length = 4096;
                std::vector<uint8_t> buffer(length);
                if (real.Parts[index]->GetDBContext(buffer.data(), &length) != 1)
                    Fail();
                buffer.resize(length);
                // What the model says the record holds.
                std::map<int32_t, uint32_t> expected;
                for (const auto& entry : model.Parts[index]->Running(FakeClock::GetTick()))
                {
                    if (entry.second > 60000 && entry.second / 60000 <= LOCKOUT_DB_MAX_MINUTES)
                        expected[entry.first] = uint32_t(entry.second / 60000);
                }
                if (RecordEntries(buffer.data(), length) != expected ||
                    CModelSide::ReadU32(buffer.data()) != uint32_t(FakeClock::GetCalendarTime()))
                    Fail();
                record = buffer;
                // Sometimes restored a while later (or, on a clock stepped
                // back, earlier), or with bytes cut.
                const uint8_t how = in.Byte();
                if (how & 1)
                    record.resize(record.size() - std::min<size_t>(record.size(), in.Byte() % 8));
                if (how & 2)
                    FakeClock::SetCalendarTime(FakeClock::GetCalendarTime() + in.Pick(-200, 2000));
            }
            real.Parts[index]->Release();
            real.Parts[index] = real.Sys->CreatePart();
            model.Parts[index] = model.NewPart(index);
            if (real.Parts[index] == nullptr ||
                real.Parts[index]->Create(real.Owners[index],
                                          record.empty() ? nullptr : record.data(),
                                          uint32_t(record.size())) != 1)
                Fail();
            if (isServer)
                model.Restore(index, record.data(), uint32_t(record.size()));
            break;
        }
        case 3: // the list to the client (server) or a list arriving (client)
        {
            if (isServer)
            {
                CServerEntity& owner = *servers[index];
                owner.Sender().Clear();
                realAnswer = real.Parts[index]->SyncToClient(100 + uint64_t(index));
                modelAnswer = model.Kind[index] == ENTITY_KIND_PLAYER ? 1 : 0;
                if (realAnswer == 1)
                {
                    const std::vector<uint8_t>& message = owner.Sender().Sent().at(0);
                    const std::map<int32_t, int64_t> running =
                        model.Parts[index]->Running(FakeClock::GetTick());
                    const size_t entries = (message.size() - MSG_HEAD_SIZE) / 8;
                    if (entries != std::min<size_t>(running.size(), LOCKOUT_LIST_MAX_ENTRIES))
                        Fail();
                    for (size_t e = 0; e < entries; ++e)
                    {
                        const uint8_t* at = &message[MSG_HEAD_SIZE + e * 8];
                        auto timer = running.find(int32_t(CModelSide::ReadU32(at)));
                        if (timer == running.end())
                            Fail();
                        const int64_t left = std::max<int64_t>(
                            INT32_MIN, std::min<int64_t>(INT32_MAX, timer->second));
                        if (int32_t(CModelSide::ReadU32(at + 4)) != left)
                            Fail();
                    }
                }
            }
            else
            {
                // A body from the input; now and then another message's ID.
                const int32_t length = in.Pick(0, 40);
                std::vector<uint8_t> body(size_t(length) + 1);
                const std::vector<CPair>& pool = model.CurrentTable->Pool;
                for (int32_t b = 0; b < length; ++b)
                    body[size_t(b)] = in.Byte();
                // Mostly IDs of the table, so the entries meet observers.
                for (int32_t at = 0; at + 8 <= length; at += 8)
                {
                    const int32_t id =
                        model.CurrentTable->Resolve(pool[body[size_t(at)] % pool.size()]);
                    if (body[size_t(at) + 1] & 1)
                        memcpy(&body[size_t(at)], &id, 4);
                }
                const bool other = (in.Byte() & 7) == 0;
                const uint16_t id = other ? uint16_t(MSG_LOCKOUT_LIST + 1) : MSG_LOCKOUT_LIST;
                // The host hands the message to whoever subscribed to `id`;
                // a host delivering everything to everyone is what the
                // part must guard against, so the sink is reached directly.
                CStateMsg message(id, body.data(), uint32_t(length));
                dynamic_cast<IStateMsgSink*>(real.Parts[index])->OnStateMsg(&message);
                if (!other)
                    model.ApplyList(index, body.data(), uint32_t(length));
            }
            break;
        }
        default:
        {
            const SAction action = MakeAction(pick, model.CurrentTable->Pool);
            realAnswer = real.Apply(action);
            modelAnswer = model.Apply(action);
            break;
        }
        }

        if (realAnswer != modelAnswer || real.Log != model.Log)
            Fail();
        if (real.CurrentTable != model.CurrentTable)
            Fail();
        for (int i = 0; i < PART_COUNT; ++i)
        {
            for (const CPair& pair : model.CurrentTable->Pool)
            {
                if (real.Parts[i]->GetDuration(pair.first, pair.second) !=
                        model.Parts[i]->GetDuration(pair) ||
                    real.Parts[i]->GetStartTick(pair.first, pair.second) !=
                        model.Parts[i]->GetStartTick(pair))
                    Fail();
            }
        }
        if (model.Calls != 0)
            Fail();
    }

    for (int i = 0; i < PART_COUNT; ++i)
        real.Parts[i]->Release();
    real.Sys->Release();
    return 0;
}

// The part core against a plain model of its rules, on random tables and
// random sequences of the part's operations, with clock steps across the
// counter's wrap and observers that call back into the part.
//
// The model is written for clarity, not speed: ordered maps, recursion, and
// elapsed times worked out in 64 bits. After every step both must agree on
// the step's answer, on every observer call and its order, on every timer
// held, and on GetDuration and GetStartTick of every pair.
//
// A failure names its seed and step; LOCKOUT_MODEL_SEED=<seed> replays that
// seed alone and prints every step.
#include "FakeClock.h"
#include "LockoutModel.h"
#include "TestLockoutPart.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

const int SEED_COUNT = 200;
const int STEP_COUNT = 300;
const int OBSERVER_COUNT = 5;
// Observer reactions nest at most this deep (a Perform from an observer
// starts further walks whose observers may react again).
const int MAX_REACTION_DEPTH = 3;
// Subscriptions an observer may make from inside its calls, over a run: an
// observer that keeps appending itself to the list being walked would never
// let the walk end.
const int MAX_REACTION_SUBSCRIBES = 2;

using LockoutModel::ApplyPartCall;
using LockoutModel::CModelPart;
using LockoutModel::Coverage;
using LockoutModel::CPair;
using LockoutModel::IPartApi;
using LockoutModel::MARKER;
using namespace LockoutModel::PartCalls;
typedef LockoutModel::STable SModelTable;

int32_t Pick(std::mt19937& rng, int32_t low, int32_t high)
{
    return std::uniform_int_distribution<int32_t>(low, high)(rng);
}

SModelTable RandomTable(std::mt19937& rng, bool isServer)
{
    return LockoutModel::RandomTable(
        [&rng](int32_t low, int32_t high) { return Pick(rng, low, high); }, isServer);
}

// --- What both sides offer the driver and the observers ------------------------

struct SAction
{
    EPartCall Op;
    CPair Pair;
    int32_t Arg;    // duration or time
    int Observer;   // for Subscribe and Unsubscribe
    int32_t Length; // payload length of a command
};

SAction RandomAction(std::mt19937& rng, const std::vector<CPair>& pool)
{
    static const int32_t DURATIONS[] = {-5, 0, 1, 100, 1000, 5000, 100000, 0x7FFFFFFF};
    // Perform and Subscribe weigh more: they make the walks.
    static const EPartCall OPS[] = {OP_CAN_PERFORM,    OP_PERFORM,      OP_PERFORM,
                                    OP_PERFORM,        OP_GET_DURATION, OP_SET_DURATION,
                                    OP_GET_START_TICK, OP_SUBSCRIBE,    OP_SUBSCRIBE,
                                    OP_UNSUBSCRIBE,    OP_PRESET,       OP_SELF_TIME};
    SAction action;
    action.Op = OPS[Pick(rng, 0, int32_t(sizeof(OPS) / sizeof(OPS[0])) - 1)];
    action.Pair = pool[Pick(rng, 0, int32_t(pool.size()) - 1)];
    action.Arg = DURATIONS[Pick(rng, 0, int32_t(sizeof(DURATIONS) / 4) - 1)];
    action.Observer = Pick(rng, 0, OBSERVER_COUNT - 1);
    action.Length = Pick(rng, 0, 9) == 0 ? Pick(rng, -1, 13) : 12;
    return action;
}

std::string Describe(const SAction& action)
{
    static const char* const NAMES[] = {"CanPerform",  "Perform",      "GetDuration",
                                        "SetDuration", "GetStartTick", "Subscribe",
                                        "Unsubscribe", "Preset",       "SelfTime"};
    std::ostringstream text;
    text << NAMES[action.Op] << "(" << action.Pair.first << "," << action.Pair.second;
    if (action.Op == OP_SET_DURATION || action.Op == OP_PRESET)
        text << ", " << action.Arg;
    if (action.Op == OP_SUBSCRIBE || action.Op == OP_UNSUBSCRIBE)
        text << ", observer " << action.Observer;
    if (action.Op == OP_PRESET || action.Op == OP_SELF_TIME)
        text << ", length " << action.Length;
    text << ")";
    return text.str();
}

// One observer's behaviour, the same on both sides: it logs what it is
// told and may then act on the part, drawing its actions from its own
// generator (seeded alike on both sides, so both act alike as long as they
// are called alike).
class CReactor final : public LockoutModel::IReactor
{
public:
    // `counts`: this side's calls count towards the coverage.
    CReactor(int index, uint32_t seed, IPartApi* part, const std::vector<CPair>* const* pool,
             std::vector<std::string>* log, int* depth, bool counts)
        : m_Index(index), m_Rng(seed), m_Part(part), m_Pool(pool), m_Log(log), m_Depth(depth),
          m_Counts(counts)
    {
    }

    void Told(int32_t duration) override
    {
        if (m_Counts)
            ++Coverage().Told;
        std::ostringstream text;
        text << "observer " << m_Index << " told " << duration;
        m_Log->push_back(text.str());
        if (*m_Depth >= MAX_REACTION_DEPTH || Pick(m_Rng, 0, 1) == 0)
            return;
        SAction action = RandomAction(m_Rng, **m_Pool);
        if (action.Op == OP_SUBSCRIBE && ++m_Subscribes > MAX_REACTION_SUBSCRIBES)
            return;
        if (m_Counts)
            ++Coverage().Reactions;
        ++*m_Depth;
        const int64_t result = ApplyPartCall(*m_Part, action);
        --*m_Depth;
        std::ostringstream call;
        call << "observer " << m_Index << ": " << Describe(action) << " = " << result;
        m_Log->push_back(call.str());
    }

private:
    int m_Index;
    std::mt19937 m_Rng;
    IPartApi* m_Part;
    const std::vector<CPair>* const* m_Pool;
    std::vector<std::string>* m_Log;
    int* m_Depth;
    bool m_Counts;
    int m_Subscribes = 0;
};

// --- The real part -----------------------------------------------------------

class CRealObserver final : public ILockoutObserver
{
public:
    CReactor* Reactor = nullptr;
    void LOCKOUT_THISCALL OnLockout(int32_t duration) override { Reactor->Told(duration); }
};

class CRealSide final : public IPartApi
{
public:
    explicit CRealSide(CTestLockoutPart* part) : m_Part(part) {}

    CRealObserver Observers[OBSERVER_COUNT];

    int32_t CanPerform(CPair p) override { return m_Part->CanPerform(p.first, p.second); }
    int32_t Perform(CPair p) override { return m_Part->Perform(p.first, p.second); }
    int32_t GetDuration(CPair p) override { return m_Part->GetDuration(p.first, p.second); }
    void SetDuration(CPair p, int32_t d) override { m_Part->SetDuration(p.first, p.second, d); }
    uint32_t GetStartTick(CPair p) override { return m_Part->GetStartTick(p.first, p.second); }
    void Subscribe(CPair p, int k) override { m_Part->Subscribe(p.first, p.second, &Observers[k]); }
    void Unsubscribe(CPair p, int k) override
    {
        m_Part->Unsubscribe(p.first, p.second, &Observers[k]);
    }
    int32_t Command(int32_t command, CPair p, int32_t length, int32_t* time) override
    {
        SLockoutCmd cmd;
        cmd.Type = p.first;
        cmd.Value = p.second;
        cmd.Time = *time;
        const int32_t result = m_Part->OnCommand(command, &cmd, length);
        *time = cmd.Time;
        return result;
    }

private:
    CTestLockoutPart* m_Part;
};

// --- The driver --------------------------------------------------------------

std::function<int32_t(int32_t)> RandomAdjustment(std::mt19937& rng)
{
    switch (Pick(rng, 0, 3))
    {
    case 0:
        return [](int32_t d) { return d; };
    case 1:
        return [](int32_t d) { return d / 2; };
    case 2:
        return [](int32_t d) { return d > INT32_MIN + 7 ? d - 7 : d; };
    default:
        return [](int32_t d) { return int32_t(int64_t(d) * 3 / 4); };
    }
}

// A clock step: small ones, ones about as long as the lockouts, and ones
// that carry the counter across half its range, across its wrap, or onto
// the tick value that marks a timer as not started.
void StepClock(std::mt19937& rng, std::string* description)
{
    uint32_t step = 0;
    switch (Pick(rng, 0, 9))
    {
    case 0:
    case 1:
        step = uint32_t(Pick(rng, 0, 10));
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        step = uint32_t(Pick(rng, 0, 6000));
        break;
    case 6:
        step = uint32_t(Pick(rng, 50000, 4000000));
        break;
    case 7:
        step = 0x80000000u - uint32_t(Pick(rng, 0, 2));
        break;
    case 8:
        step = MARKER - FakeClock::GetTick(); // onto 0xFFFFFFFF exactly
        break;
    default:
        step = 0xFFFFFFFFu - uint32_t(Pick(rng, 0, 6000)); // almost a full turn
        break;
    }
    FakeClock::Advance(step);
    std::ostringstream text;
    text << "clock +" << step << " -> " << FakeClock::GetTick();
    *description = text.str();
}

std::string TimersText(const std::map<int32_t, SLockoutTimer>& timers)
{
    std::ostringstream text;
    for (const auto& entry : timers)
        text << " {" << entry.first << ": " << entry.second.Duration << " @"
             << entry.second.StartTick << "}";
    return text.str();
}

// The model's timers as the part holds them.
std::map<int32_t, SLockoutTimer> AsPartTimers(const std::map<int32_t, CModelPart::STimer>& timers)
{
    std::map<int32_t, SLockoutTimer> asPart;
    for (const auto& entry : timers)
        asPart[entry.first] = SLockoutTimer{entry.first, entry.second.Duration,
                                            entry.second.Started ? entry.second.Start : MARKER};
    return asPart;
}

bool SameTimers(const std::map<int32_t, SLockoutTimer>& a,
                const std::map<int32_t, SLockoutTimer>& b)
{
    if (a.size() != b.size())
        return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
    {
        if (x->first != y->first || x->second.ID != y->second.ID ||
            x->second.Duration != y->second.Duration || x->second.StartTick != y->second.StartTick)
            return false;
    }
    return true;
}

template <class T> std::string Joined(const std::vector<T>& items)
{
    std::ostringstream text;
    for (const T& item : items)
        text << "\n    " << item;
    return text.str();
}

// Runs one seed; false after reporting the first disagreement.
bool RunSeed(uint32_t seed, bool verbose)
{
    std::mt19937 rng(seed);
    FakeClock::Reset();
    FakeClock::SetTick(0xFFFFFFFFu - uint32_t(Pick(rng, 0, 20000)));
    const bool isServer = Pick(rng, 0, 1) == 0;
    std::unique_ptr<SModelTable> table(new SModelTable(RandomTable(rng, isServer)));
    const std::function<int32_t(int32_t)> adjust = RandomAdjustment(rng);

    CTestLockoutSys sys(table->Script, isServer ? 0 : 1);
    if (sys.LastLoad != 1)
    {
        ADD_FAILURE() << "seed " << seed << ": the random table did not load";
        return false;
    }
    CTestLockoutPart part(sys.Sys());
    part.Adjust = adjust;
    CModelPart model(adjust);
    const SModelTable* current = table.get();
    model.Table = &current;
    model.Reactors.resize(OBSERVER_COUNT);

    const std::vector<CPair>* pool = &table->Pool;
    std::vector<std::string> realLog, modelLog;
    int realDepth = 0, modelDepth = 0;
    CRealSide real(&part);
    std::vector<std::unique_ptr<CReactor>> reactors;
    for (int k = 0; k < OBSERVER_COUNT; ++k)
    {
        const uint32_t reactorSeed = seed * 7919u + uint32_t(k);
        reactors.emplace_back(
            new CReactor(k, reactorSeed, &real, &pool, &realLog, &realDepth, false));
        real.Observers[k].Reactor = reactors.back().get();
        reactors.emplace_back(
            new CReactor(k, reactorSeed, &model, &pool, &modelLog, &modelDepth, true));
        model.Reactors[k] = reactors.back().get();
    }

    for (int step = 0; step < STEP_COUNT; ++step)
    {
        std::string description;
        int64_t realAnswer = 0, modelAnswer = 0;
        const int kind = Pick(rng, 0, 99);
        if (kind < 15)
        {
            StepClock(rng, &description);
        }
        else if (kind == 15)
        {
            // A reload: the part resolves through the new table at once.
            std::unique_ptr<SModelTable> next(new SModelTable(RandomTable(rng, isServer)));
            if (sys.Load(next->Script, isServer ? 0 : 1) != 1)
            {
                ADD_FAILURE() << "seed " << seed << " step " << step << ": reload refused";
                return false;
            }
            table = std::move(next);
            current = table.get();
            pool = &table->Pool;
            description = "reload";
        }
        else
        {
            const SAction action = RandomAction(rng, *pool);
            description = Describe(action);
            realAnswer = ApplyPartCall(real, action);
            modelAnswer = ApplyPartCall(model, action);
        }

        // A CanPerform on some pair after each step, which may remove an
        // expired timer on both sides.
        const CPair probe = (*pool)[Pick(rng, 0, int32_t(pool->size()) - 1)];
        const int32_t realProbe = real.CanPerform(probe);
        const int32_t modelProbe = model.CanPerform(probe);

        std::ostringstream mismatch;
        if (realAnswer != modelAnswer)
            mismatch << "\n  answer: part " << realAnswer << ", model " << modelAnswer;
        if (realLog != modelLog)
            mismatch << "\n  observer calls, part:" << Joined(realLog)
                     << "\n  model:" << Joined(modelLog);
        if (realProbe != modelProbe)
            mismatch << "\n  CanPerform(" << probe.first << "," << probe.second << "): part "
                     << realProbe << ", model " << modelProbe;
        const std::map<int32_t, SLockoutTimer> realTimers = part.Timers();
        const std::map<int32_t, SLockoutTimer> modelTimers = AsPartTimers(model.Timers);
        if (!SameTimers(realTimers, modelTimers))
            mismatch << "\n  timers, part:" << TimersText(realTimers)
                     << "\n  model:" << TimersText(modelTimers);
        for (const CPair& pair : *pool)
        {
            if (real.GetDuration(pair) != model.GetDuration(pair) ||
                real.GetStartTick(pair) != model.GetStartTick(pair))
                mismatch << "\n  pair (" << pair.first << "," << pair.second << "): part duration "
                         << real.GetDuration(pair) << " start " << real.GetStartTick(pair)
                         << ", model duration " << model.GetDuration(pair) << " start "
                         << model.GetStartTick(pair);
        }
        if (verbose)
            printf("step %d at tick %u: %s = %lld%s\n", step, FakeClock::GetTick(),
                   description.c_str(), static_cast<long long>(realAnswer),
                   Joined(realLog).c_str());
        if (mismatch.tellp() > 0)
        {
            ADD_FAILURE() << "seed " << seed << " step " << step << " (" << description
                          << ", replay with LOCKOUT_MODEL_SEED=" << seed << "):" << mismatch.str();
            return false;
        }
        realLog.clear();
        modelLog.clear();
    }
    return true;
}

TEST(LockoutMgrModel, PartAgreesWithThePlainModel)
{
    const char* replay = getenv("LOCKOUT_MODEL_SEED");
    if (replay != nullptr && *replay != '\0')
    {
        EXPECT_TRUE(RunSeed(static_cast<uint32_t>(strtoul(replay, nullptr, 10)), true));
        return;
    }
    int failed = 0;
    for (uint32_t seed = 1; seed <= SEED_COUNT; ++seed)
    {
        if (!RunSeed(seed, false) && ++failed >= 3)
            break; // the first few are enough to go on
    }
    EXPECT_EQ(0, failed);
    if (failed != 0)
        return;

    printf("observer calls %ld, reactions %ld, refused unsubscribes %ld, starts at the marker "
           "%ld, negative elapsed %ld, expired removals %ld, presets over running %ld\n",
           Coverage().Told, Coverage().Reactions, Coverage().RefusedUnsubscribes,
           Coverage().MarkerStarts, Coverage().NegativeElapsed, Coverage().ExpiredRemovals,
           Coverage().PresetsOverRunning);
    EXPECT_GT(Coverage().Told, 1000);
    EXPECT_GT(Coverage().Reactions, 100);
    EXPECT_GT(Coverage().RefusedUnsubscribes, 0);
    EXPECT_GT(Coverage().MarkerStarts, 0);
    EXPECT_GT(Coverage().NegativeElapsed, 0);
    EXPECT_GT(Coverage().ExpiredRemovals, 100);
    EXPECT_GT(Coverage().PresetsOverRunning, 0);
}

} // namespace

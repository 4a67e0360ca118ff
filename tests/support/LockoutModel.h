// A plain model of a cooldown part's rules, and random operation tables it
// understands, shared by the randomized model test and the stateful fuzzer.
//
// The model is written for clarity, not speed: ordered maps, recursion, and
// elapsed times worked out in 64 bits. Its tables follow the loading rules
// from the script's side: nodes enter children first, the first node under
// an ID keeps it (a group refused for a taken ID does not fail the load, an
// operation does), a pair taken twice fails the load, and so does an affect
// naming no node.
#ifndef LOCKOUT_TESTS_LOCKOUTMODEL_H
#define LOCKOUT_TESTS_LOCKOUTMODEL_H

#include "FakeClock.h"
#include "ScriptTree.h"
#include <lockout/ILockoutPart.h>

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace LockoutModel
{

typedef std::pair<int32_t, int32_t> CPair;

const uint32_t MARKER = LOCKOUT_TICK_NOT_STARTED;

// How often the model met the cases worth reaching: a generator that stops
// reaching them tests nothing.
struct SCoverage
{
    long Told = 0;
    long Reactions = 0;
    long RefusedUnsubscribes = 0;
    long MarkerStarts = 0;
    long NegativeElapsed = 0;
    long ExpiredRemovals = 0;
    long PresetsOverRunning = 0;
    long RefusedNestedCalls = 0;
};

inline SCoverage& Coverage()
{
    static SCoverage coverage;
    return coverage;
}

// --- Tables --------------------------------------------------------------------

struct STable
{
    SScriptLiteral Script;
    // Whether the script loads; a table that does not leaves the old one.
    bool Loads = true;
    // Every node ID entered, with the children of the node that holds it.
    std::map<int32_t, std::vector<int32_t>> Children;
    // Operations: pair to ID, and ID to affects (ID, time as stored).
    std::map<CPair, int32_t> Pairs;
    std::map<int32_t, std::vector<std::pair<int32_t, int32_t>>> Affects;
    // The pairs the operations use, and two the table does not know.
    std::vector<CPair> Pool;

    int32_t Resolve(CPair pair) const
    {
        auto entry = Pairs.find(pair);
        return entry == Pairs.end() ? -1 : entry->second;
    }
    bool IsNode(int32_t id) const { return Children.count(id) != 0; }
    // A table never changes once built, so these stay valid while it lives.
    const std::vector<int32_t>& ChildrenOf(int32_t id) const { return Children.at(id); }
    const std::vector<std::pair<int32_t, int32_t>>& AffectsOf(int32_t id) const
    {
        static const std::vector<std::pair<int32_t, int32_t>> none;
        auto entry = Affects.find(id);
        return entry == Affects.end() ? none : entry->second;
    }
};

// A table with no node: every pair unknown.
inline const STable& EmptyTable()
{
    static const STable empty = []()
    {
        STable table;
        table.Pool = {CPair(99, 99), CPair(-7, 3)};
        return table;
    }();
    return empty;
}

// A random table: `pick(low, high)` gives a number in [low, high]. With
// `collide`, IDs come from a small range, so groups and operations share
// IDs and some tables fail to load.
template <class FPick> STable RandomTable(FPick pick, bool isServer, bool collide = false)
{
    static const int32_t TIMES[] = {0, 1, 150, 200, 201, 500, 1000, 5000, 60000, 3600000};
    STable table;
    int32_t nextID = pick(1, 1000);
    auto newID = [&]() { return collide ? pick(1, 12) : nextID++; };
    struct SOp
    {
        int32_t ID, Type, Value;
    };
    struct SSub
    {
        int32_t ID;
        std::vector<SOp> Operations;
    };
    struct SType
    {
        int32_t ID, Type;
        std::vector<SSub> Subs;
    };
    std::vector<SType> types;
    std::vector<int32_t> typeValues;
    std::vector<int32_t> allIDs;
    const int typeCount = pick(1, 3);
    for (int t = 0; t < typeCount; ++t)
    {
        SType type;
        type.ID = newID();
        type.Type = pick(-3, 6);
        // The next free value, so a picker that repeats itself still ends.
        while (!collide &&
               std::find(typeValues.begin(), typeValues.end(), type.Type) != typeValues.end())
            type.Type = type.Type == 6 ? -3 : type.Type + 1;
        typeValues.push_back(type.Type);
        std::vector<int32_t> values;
        const int subCount = pick(0, 3);
        for (int s = 0; s < subCount; ++s)
        {
            SSub sub;
            sub.ID = newID();
            const int opCount = pick(0, 4);
            for (int o = 0; o < opCount; ++o)
            {
                SOp op;
                op.ID = newID();
                op.Type = type.Type;
                op.Value = pick(-3, 12);
                while (!collide &&
                       std::find(values.begin(), values.end(), op.Value) != values.end())
                    op.Value = op.Value == 12 ? -3 : op.Value + 1;
                values.push_back(op.Value);
                sub.Operations.push_back(op);
                allIDs.push_back(op.ID);
            }
            allIDs.push_back(sub.ID);
            type.Subs.push_back(sub);
        }
        allIDs.push_back(type.ID);
        types.push_back(type);
    }

    // The script, and the table as loading builds it: children first, the
    // first node under an ID keeps it.
    std::vector<SScriptLiteral> typeGroupNodes;
    std::set<CPair> pairsTaken;
    std::vector<std::pair<int32_t, int32_t>> allAffects;
    for (const SType& type : types)
    {
        std::vector<SScriptLiteral> subGroupNodes;
        std::vector<int32_t> typeChildren;
        for (const SSub& sub : type.Subs)
        {
            std::vector<SScriptLiteral> operationNodes;
            std::vector<int32_t> subChildren;
            for (const SOp& op : sub.Operations)
            {
                std::vector<SScriptLiteral> affectNodes;
                std::vector<std::pair<int32_t, int32_t>> affects;
                const int affectCount = pick(0, 3);
                for (int a = 0; a < affectCount; ++a)
                {
                    // Itself more often than chance would have it, and now
                    // and then a node that does not exist.
                    const int kind = pick(0, 15);
                    const int32_t target =
                        kind < 5
                            ? op.ID
                            : (kind == 15 && collide ? 9999
                                                     : allIDs[pick(0, int32_t(allIDs.size()) - 1)]);
                    const int32_t time = TIMES[pick(0, int32_t(sizeof(TIMES) / 4) - 1)];
                    affectNodes.push_back(Affect(target, time));
                    affects.push_back({target, isServer ? (time > 200 ? time - 200 : 0) : time});
                }
                operationNodes.push_back(Operation(op.ID, op.Value, affectNodes));
                subChildren.push_back(op.ID);
                if (table.Children.count(op.ID) != 0)
                    table.Loads = false; // an operation refused for its ID
                else
                    table.Children[op.ID];
                if (!pairsTaken.insert(CPair(op.Type, op.Value)).second)
                {
                    table.Loads = false;
                }
                else
                {
                    table.Pairs[CPair(op.Type, op.Value)] = op.ID;
                    table.Pool.push_back(CPair(op.Type, op.Value));
                    // The pair names the operation's own node, whose affects
                    // are these, whatever node holds its ID.
                    table.Affects[op.ID] = affects;
                }
                allAffects.insert(allAffects.end(), affects.begin(), affects.end());
            }
            subGroupNodes.push_back(SubGroup(sub.ID, operationNodes));
            typeChildren.push_back(sub.ID);
            if (table.Children.count(sub.ID) == 0)
                table.Children[sub.ID] = subChildren;
        }
        typeGroupNodes.push_back(TypeGroup(type.ID, type.Type, subGroupNodes));
        if (table.Children.count(type.ID) == 0)
            table.Children[type.ID] = typeChildren;
    }
    for (const auto& affect : allAffects)
    {
        if (table.Children.count(affect.first) == 0)
            table.Loads = false;
    }
    table.Script = Root(typeGroupNodes);
    table.Pool.push_back(CPair(99, 99));
    table.Pool.push_back(CPair(-7, 3));
    return table;
}

// --- The part --------------------------------------------------------------------

// What the driver and the observers do to a part, real or modelled.
class IPartApi
{
public:
    virtual ~IPartApi() {}
    virtual int32_t CanPerform(CPair pair) = 0;
    virtual int32_t Perform(CPair pair) = 0;
    virtual int32_t GetDuration(CPair pair) = 0;
    virtual void SetDuration(CPair pair, int32_t duration) = 0;
    virtual uint32_t GetStartTick(CPair pair) = 0;
    virtual void Subscribe(CPair pair, int observer) = 0;
    virtual void Unsubscribe(CPair pair, int observer) = 0;
    // OnCommand with a payload (pair, time); the result, and the payload's
    // Time afterwards through `time`.
    virtual int32_t Command(int32_t command, CPair pair, int32_t length, int32_t* time) = 0;
};

// The calls a driver or an observer makes on any part, numbered alike by
// every driver; a driver numbers calls of its own from PART_CALL_COUNT on.
namespace PartCalls
{
enum EPartCall
{
    OP_CAN_PERFORM,
    OP_PERFORM,
    OP_GET_DURATION,
    OP_SET_DURATION,
    OP_GET_START_TICK,
    OP_SUBSCRIBE,
    OP_UNSUBSCRIBE,
    OP_PRESET,
    OP_SELF_TIME,
    PART_CALL_COUNT,
};
} // namespace PartCalls

// A command's answer as one number: its result, then the payload's Time.
inline int64_t CommandAnswer(int32_t result, int32_t time)
{
    return int64_t(result) * 0x100000000LL + uint32_t(time);
}

// Runs `action` (any type with Op, Pair, Arg, Observer and Length) on
// `part`: its answer, 0 for calls without one.
template <class TAction> int64_t ApplyPartCall(IPartApi& part, const TAction& action)
{
    using namespace PartCalls;
    switch (action.Op)
    {
    case OP_CAN_PERFORM:
        return part.CanPerform(action.Pair);
    case OP_PERFORM:
        return part.Perform(action.Pair);
    case OP_GET_DURATION:
        return part.GetDuration(action.Pair);
    case OP_SET_DURATION:
        part.SetDuration(action.Pair, action.Arg);
        return 0;
    case OP_GET_START_TICK:
        return part.GetStartTick(action.Pair);
    case OP_SUBSCRIBE:
        part.Subscribe(action.Pair, action.Observer);
        return 0;
    case OP_UNSUBSCRIBE:
        part.Unsubscribe(action.Pair, action.Observer);
        return 0;
    case OP_PRESET:
    case OP_SELF_TIME:
    {
        int32_t time = action.Arg;
        const int32_t result =
            part.Command(action.Op == OP_PRESET ? CMD_LOCKOUT_PRESET : CMD_LOCKOUT_SELF_TIME,
                         action.Pair, action.Length, &time);
        return CommandAnswer(result, time);
    }
    default:
        return 0;
    }
}

// An observer's reaction, the same on both sides: told `duration`.
class IReactor
{
public:
    virtual ~IReactor() {}
    virtual void Told(int32_t duration) = 0;
};

// The elapsed time since `start` as a part reads it at `now`: the difference
// modulo 2^32, taken as a signed 32-bit number.
inline int64_t Elapsed(uint32_t now, uint32_t start)
{
    int64_t difference = (int64_t(now) - int64_t(start)) % 0x100000000LL;
    if (difference < 0)
        difference += 0x100000000LL;
    if (difference >= 0x80000000LL)
        difference -= 0x100000000LL;
    return difference;
}

// The owner's reduction as the interface documents it: the factor 1 - p/100
// rounded to a 32-bit float; above 100 % nothing changes; a product beyond
// the 32-bit range gives its nearest bound.
inline int32_t Reduced(int32_t duration, int32_t percent)
{
    const float factor = static_cast<float>(1.0 - percent / 100.0);
    if (factor < 0.0f)
        return duration;
    const double product = double(duration) * double(factor);
    if (product >= 2147483647.0)
        return INT32_MAX;
    if (product <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(product);
}

class CModelPart : public IPartApi
{
public:
    struct STimer
    {
        int32_t Duration;
        bool Started;
        uint32_t Start;
    };

    explicit CModelPart(std::function<int32_t(int32_t)> adjust) : m_Adjust(std::move(adjust)) {}

    // The system object's current table; a call keeps the one it began with.
    const STable** Table = nullptr;
    // Part calls in progress on the system object, when the nesting bound is
    // modelled (null: no bound).
    int* Calls = nullptr;
    std::vector<IReactor*> Reactors;
    std::map<int32_t, STimer> Timers;

    int32_t CanPerform(CPair pair) override { return IsFree((*Table)->Resolve(pair)); }

    int32_t Perform(CPair pair) override
    {
        SCall call(Calls);
        if (!call.Entered)
            return 0;
        const STable* table = *Table;
        const int32_t id = table->Resolve(pair);
        if (!table->IsNode(id))
            return 0;
        int32_t result = 1;
        for (const auto& affect : table->AffectsOf(id))
            result &= Place(*table, affect.first, affect.second);
        return result;
    }

    int32_t GetDuration(CPair pair) override
    {
        auto timer = Timers.find((*Table)->Resolve(pair));
        return timer == Timers.end() ? -1 : timer->second.Duration;
    }

    void SetDuration(CPair pair, int32_t duration) override
    {
        SCall call(Calls);
        if (!call.Entered)
            return;
        const STable* table = *Table;
        const int32_t id = table->Resolve(pair);
        auto timer = Timers.find(id);
        if (timer != Timers.end())
        {
            const int32_t adjusted = m_Adjust(duration);
            timer = Timers.find(id);
            if (timer != Timers.end())
                timer->second.Duration = adjusted;
            return;
        }
        if (!table->IsNode(id))
            return;
        for (const auto& affect : table->AffectsOf(id))
            Preset(*table, affect.first, duration);
    }

    uint32_t GetStartTick(CPair pair) override
    {
        auto timer = Timers.find((*Table)->Resolve(pair));
        if (timer == Timers.end() || !timer->second.Started)
            return MARKER;
        return timer->second.Start;
    }

    void Subscribe(CPair pair, int observer) override
    {
        m_Observers[(*Table)->Resolve(pair)].push_back(observer);
    }

    void Unsubscribe(CPair pair, int observer) override
    {
        if (m_Depth > 0)
        {
            ++Coverage().RefusedUnsubscribes;
            return;
        }
        auto list = m_Observers.find((*Table)->Resolve(pair));
        if (list == m_Observers.end())
            return;
        list->second.erase(std::remove(list->second.begin(), list->second.end(), observer),
                           list->second.end());
    }

    int32_t Command(int32_t command, CPair pair, int32_t length, int32_t* time) override
    {
        SCall call(Calls);
        if (!call.Entered)
            return 0;
        if (length != 12)
            return 0;
        const STable* table = *Table;
        if (command == CMD_LOCKOUT_PRESET)
        {
            AddTimer(table->Resolve(pair), *time);
            return 1;
        }
        if (command == CMD_LOCKOUT_SELF_TIME)
        {
            *time = 0;
            const int32_t id = table->Resolve(pair);
            for (const auto& affect : table->AffectsOf(id))
            {
                if (affect.first == id)
                {
                    *time = affect.second;
                    break;
                }
            }
            return 1;
        }
        return 0;
    }

    // --- The steps the variants use ----------------------------------------

    // One part call for the nesting bound: refused beyond it.
    struct SCall
    {
        explicit SCall(int* calls) : Calls(calls)
        {
            Entered = Calls == nullptr || *Calls <= LOCKOUT_MAX_NESTED_CALLS;
            if (!Entered)
                ++Coverage().RefusedNestedCalls;
            else if (Calls != nullptr)
                ++*Calls;
        }
        ~SCall()
        {
            if (Entered && Calls != nullptr)
                --*Calls;
        }
        int* Calls;
        bool Entered;
    };

    static uint32_t Now() { return FakeClock::GetTick(); }

    void AddTimer(int32_t id, int32_t duration) { AddAdjustedTimer(id, m_Adjust(duration)); }

    void AddAdjustedTimer(int32_t id, int32_t duration)
    {
        auto held = Timers.find(id);
        if (held != Timers.end() && held->second.Started &&
            Elapsed(Now(), held->second.Start) >= 0 &&
            Elapsed(Now(), held->second.Start) < held->second.Duration)
            ++Coverage().PresetsOverRunning;
        Timers[id] = STimer{duration, false, 0};
    }

    void StartTimer(int32_t id)
    {
        auto timer = Timers.find(id);
        if (timer == Timers.end() || timer->second.Started)
            return;
        // The tick value that marks "not started" cannot be a start: one
        // read then counts as a start a millisecond earlier.
        timer->second.Started = true;
        timer->second.Start = Now();
        if (timer->second.Start == MARKER)
        {
            ++Coverage().MarkerStarts;
            timer->second.Start = MARKER - 1;
        }
        Tell(id, timer->second.Duration);
    }

    // Tells the observers of `id`, in order, entries appended meanwhile too.
    void Tell(int32_t id, int32_t duration)
    {
        auto list = m_Observers.find(id);
        if (list == m_Observers.end())
            return;
        ++m_Depth;
        for (size_t i = 0; i < m_Observers[id].size(); ++i)
            Reactors[size_t(m_Observers[id][i])]->Told(duration);
        --m_Depth;
    }

    // Started timers with their remaining time at `now`, by ID.
    std::map<int32_t, int64_t> Running(uint32_t now) const
    {
        std::map<int32_t, int64_t> running;
        for (const auto& entry : Timers)
        {
            if (entry.second.Started)
                running[entry.first] =
                    int64_t(entry.second.Duration) - Elapsed(now, entry.second.Start);
        }
        return running;
    }

protected:
    bool Running(const STimer& timer) const
    {
        const int64_t elapsed = Elapsed(Now(), timer.Start);
        if (elapsed < 0)
            ++Coverage().NegativeElapsed;
        return elapsed < timer.Duration;
    }

    int32_t IsFree(int32_t id)
    {
        auto timer = Timers.find(id);
        if (timer == Timers.end() || !timer->second.Started)
            return 1;
        if (Running(timer->second))
            return 0;
        ++Coverage().ExpiredRemovals;
        Timers.erase(timer);
        return 1;
    }

    bool HasTimer(int32_t id)
    {
        auto timer = Timers.find(id);
        if (timer == Timers.end())
            return false;
        if (!timer->second.Started || Running(timer->second))
            return true;
        ++Coverage().ExpiredRemovals;
        Timers.erase(timer);
        return false;
    }

    int32_t Place(const STable& table, int32_t id, int32_t time)
    {
        if (!table.IsNode(id))
            return 0;
        const std::vector<int32_t>& children = table.ChildrenOf(id);
        if (children.empty())
        {
            if (!HasTimer(id))
                AddTimer(id, time);
            StartTimer(id);
            return 1;
        }
        int32_t result = 1;
        for (int32_t child : children)
            result &= Place(table, child, time);
        return result;
    }

    void Preset(const STable& table, int32_t id, int32_t duration)
    {
        if (!table.IsNode(id))
            return;
        const std::vector<int32_t>& children = table.ChildrenOf(id);
        if (children.empty())
        {
            AddTimer(id, duration);
            return;
        }
        for (int32_t child : children)
            Preset(table, child, duration);
    }

    std::function<int32_t(int32_t)> m_Adjust;
    std::map<int32_t, std::vector<int>> m_Observers;
    int m_Depth = 0;
};

} // namespace LockoutModel

#endif

// Part calls made from inside part calls: observers that perform again, on
// the same part or another, until the nesting bound refuses them, and a
// script reloaded while a walk is still running. Server and client parts,
// made through the export as a host makes them.
#include "AllocationCounter.h"
#include "ClientEntity.h"
#include "FakeClock.h"
#include "FakeScriptLoader.h"
#include "ModuleTraceSink.h"
#include "ScriptTree.h"
#include "ServerEntity.h"
#include <lockout/ILockoutSys.h>
#include <lockout/LockoutWire.h>

#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

using AllocationCounter::LiveBlocks;

struct SPair
{
    int32_t Type;
    int32_t Value;
};

// A and B lock themselves out for no time at all (on a server every
// configured time of 200 ms or less is stored as 0 ms), so each Perform
// starts them anew and tells their observers again. C locks itself out for
// 5 s. R locks out itself and W; S only itself.
const SPair OP_A = {1, 1};
const SPair OP_B = {1, 2};
const SPair OP_C = {1, 3};
const SPair OP_R = {1, 5};
const SPair OP_W = {1, 6};
const SPair OP_S = {1, 7};
const int32_t ID_C = 113;

// The longest chain the bound lets through: the host's own call and the
// calls nested below it.
const int CHAIN = LOCKOUT_MAX_NESTED_CALLS + 1;

enum EKind
{
    SERVER,
    CLIENT,
};

const char* KindName(EKind kind)
{
    return kind == SERVER ? "Server" : "Client";
}

// `wTime` is what R locks W out for, so a reload can change it.
std::unique_ptr<CScriptTree> MakeTable(EKind kind, int32_t wTime = 7200)
{
    const int32_t none = kind == SERVER ? 200 : 0;
    return MakeScript(Root(
        {TypeGroup(100, 1,
                   {SubGroup(110, {
                                      Operation(111, 1, {Affect(111, none)}),
                                      Operation(112, 2, {Affect(112, none)}),
                                      Operation(113, 3, {Affect(113, 5200)}),
                                      Operation(115, 5, {Affect(115, 1200), Affect(116, wTime)}),
                                      Operation(116, 6, {Affect(116, 7200)}),
                                      Operation(117, 7, {Affect(117, 1200)}),
                                  })})}));
}

// Time as the part stores the script's `time`.
int32_t Stored(EKind kind, int32_t time)
{
    return kind == SERVER ? time - 200 : time;
}

class CObserver final : public ILockoutObserver
{
public:
    void LOCKOUT_THISCALL OnLockout(int32_t duration) override
    {
        Told.push_back(duration);
        if (Action)
            Action();
    }

    std::vector<int32_t> Told;
    std::function<void()> Action;
};

// A system object of one kind with its parts and their entities.
class NestedPartCallsTest : public ::testing::TestWithParam<EKind>
{
public:
    void SetUp() override
    {
        FakeClock::Reset();
        FakeClock::SetTick(0x10000);
        ModuleTraceSink().Clear();
        m_Script = MakeTable(Kind());
        m_Loader.SetLoad(1, CFakeScriptLoader::DELIVER_LOADED, m_Script.get());
        ASSERT_EQ(1, CreateLockoutSysObject(&m_Sys, &ModuleTraceSink(), &m_Loader, nullptr,
                                            Kind() == CLIENT ? 1 : 0));
        ASSERT_EQ(std::vector<int32_t>({1}), m_Loader.SinkAnswers);
    }

    void TearDown() override
    {
        for (ILockoutPart* part : m_Parts)
            part->Release();
        if (m_Sys != nullptr)
            m_Sys->Release();
    }

    EKind Kind() const { return GetParam(); }

    ILockoutPart* MakePart()
    {
        ILockoutPart* part = m_Sys->CreatePart();
        if (part == nullptr)
            throw std::runtime_error("CreatePart made no part");
        m_Parts.push_back(part);
        void* owner = nullptr;
        if (Kind() == SERVER)
        {
            m_ServerEntities.emplace_back(new CServerEntity(0x1000 + m_Parts.size(), "e"));
            owner = static_cast<IEntity*>(m_ServerEntities.back().get());
        }
        else
        {
            m_ClientEntities.emplace_back(new CClientEntity());
            owner = static_cast<IClientEntity*>(m_ClientEntities.back().get());
        }
        EXPECT_EQ(1, part->Create(owner, nullptr, 0));
        return part;
    }

    // Hands `script` to the system object as the loader does on a reload.
    int32_t Reload(CScriptTree* script)
    {
        return m_Loader.LastSink()->OnScriptReloaded(0, script, "reload");
    }

    std::unique_ptr<CScriptTree> m_Script;
    CFakeScriptLoader m_Loader;
    ILockoutSys* m_Sys = nullptr;
    std::vector<ILockoutPart*> m_Parts;
    std::vector<std::unique_ptr<CServerEntity>> m_ServerEntities;
    std::vector<std::unique_ptr<CClientEntity>> m_ClientEntities;
};

std::string KindParamName(const ::testing::TestParamInfo<EKind>& info)
{
    return KindName(info.param);
}

// --- The nesting bound -----------------------------------------------------

// Observers that perform operations whose starts tell observers again:
// without a bound each chain recurses until the stack is gone.
struct SChainCase
{
    const char* Name;
    // Makes the chain on the fixture's parts; the observers it made.
    std::function<std::vector<CObserver*>(NestedPartCallsTest&, ILockoutPart* first,
                                          ILockoutPart* second, std::vector<int32_t>* results,
                                          std::vector<std::unique_ptr<CObserver>>* keep)>
        Make;
};

CObserver* Performer(std::vector<std::unique_ptr<CObserver>>* keep, ILockoutPart* part, SPair next,
                     std::vector<int32_t>* results)
{
    keep->emplace_back(new CObserver());
    CObserver* observer = keep->back().get();
    observer->Action = [part, next, results]()
    { results->push_back(part->Perform(next.Type, next.Value)); };
    return observer;
}

const SChainCase CHAIN_CASES[] = {
    {"AperformsA",
     [](NestedPartCallsTest&, ILockoutPart* first, ILockoutPart*, std::vector<int32_t>* results,
        std::vector<std::unique_ptr<CObserver>>* keep)
     {
         CObserver* a = Performer(keep, first, OP_A, results);
         first->Subscribe(OP_A.Type, OP_A.Value, a);
         return std::vector<CObserver*>{a};
     }},
    {"AandBperformEachOther",
     [](NestedPartCallsTest&, ILockoutPart* first, ILockoutPart*, std::vector<int32_t>* results,
        std::vector<std::unique_ptr<CObserver>>* keep)
     {
         CObserver* a = Performer(keep, first, OP_B, results);
         CObserver* b = Performer(keep, first, OP_A, results);
         first->Subscribe(OP_A.Type, OP_A.Value, a);
         first->Subscribe(OP_B.Type, OP_B.Value, b);
         return std::vector<CObserver*>{a, b};
     }},
    {"AandBperformEachOtherAcrossTwoParts",
     [](NestedPartCallsTest&, ILockoutPart* first, ILockoutPart* second,
        std::vector<int32_t>* results, std::vector<std::unique_ptr<CObserver>>* keep)
     {
         CObserver* a = Performer(keep, second, OP_B, results);
         CObserver* b = Performer(keep, first, OP_A, results);
         first->Subscribe(OP_A.Type, OP_A.Value, a);
         second->Subscribe(OP_B.Type, OP_B.Value, b);
         return std::vector<CObserver*>{a, b};
     }},
};

TEST_P(NestedPartCallsTest, ObserverChainsEndAtTheNestingBound)
{
    for (const SChainCase& chain : CHAIN_CASES)
    {
        SCOPED_TRACE(chain.Name);
        ILockoutPart* first = MakePart();
        ILockoutPart* second = MakePart();
        std::vector<int32_t> results;
        std::vector<std::unique_ptr<CObserver>> keep;
        std::vector<CObserver*> observers = chain.Make(*this, first, second, &results, &keep);

        EXPECT_EQ(1, first->Perform(OP_A.Type, OP_A.Value));

        // The host's Perform and every nested one below it told one
        // observer; the first Perform beyond the bound was refused (the
        // innermost, so it answered first) and told nobody.
        size_t told = 0;
        for (const CObserver* observer : observers)
        {
            told += observer->Told.size();
            for (int32_t duration : observer->Told)
                EXPECT_EQ(0, duration);
        }
        EXPECT_EQ(size_t(CHAIN), told);
        ASSERT_EQ(size_t(CHAIN), results.size());
        EXPECT_EQ(0, results.front()) << "the Perform beyond the bound";
        for (size_t i = 1; i < results.size(); ++i)
            EXPECT_EQ(1, results[i]) << "nested Perform " << i;

        // Nothing is left nested: the next chain from the host runs as long.
        results.clear();
        for (CObserver* observer : observers)
            observer->Told.clear();
        EXPECT_EQ(1, first->Perform(OP_A.Type, OP_A.Value));
        EXPECT_EQ(size_t(CHAIN), results.size());
    }
}

// The client's NotifyObservers tells observers without starting anything;
// an observer that notifies again recurses the same way.
TEST_P(NestedPartCallsTest, ObserverNotifyingItsOwnOperationEndsAtTheNestingBound)
{
    if (Kind() != CLIENT)
        GTEST_SKIP() << "NotifyObservers tells nobody on a server";
    ILockoutPart* part = MakePart();
    CObserver observer;
    observer.Action = [part]() { part->NotifyObservers(OP_A.Type, OP_A.Value); };
    part->Subscribe(OP_A.Type, OP_A.Value, &observer);
    part->NotifyObservers(OP_A.Type, OP_A.Value);
    EXPECT_EQ(size_t(CHAIN), observer.Told.size());
}

// What a nested call does to C, seen from outside once the chain is over.
struct SProbeCase
{
    const char* Name;
    bool ServerOnly;
    bool ClientOnly;
    // Runs the call from inside an observer; its answer.
    std::function<int32_t(NestedPartCallsTest&, ILockoutPart*, CObserver* cObserver)> Call;
    // Answer and C's stored duration when the call was let through, and
    // when it was refused.
    int32_t AnswerDone, DurationDone;
    int32_t AnswerRefused, DurationRefused;
};

SLockoutCmd Command(SPair pair, int32_t time)
{
    SLockoutCmd cmd;
    cmd.Type = pair.Type;
    cmd.Value = pair.Value;
    cmd.Time = time;
    return cmd;
}

// A part call at the chain's deepest level: let through one level above the
// bound, refused beyond it, on every entry that can start a timer, tell an
// observer or call out of the library.
TEST_P(NestedPartCallsTest, CallBeyondTheBoundAnswersFailureAndChangesNothing)
{
    const int32_t c = Stored(Kind(), 5200);
    const SProbeCase cases[] = {
        {"Perform", false, false,
         [](NestedPartCallsTest&, ILockoutPart* part, CObserver*)
         { return part->Perform(OP_C.Type, OP_C.Value); },
         1, c, 0, -1},
        {"SetDuration", false, false,
         [](NestedPartCallsTest&, ILockoutPart* part, CObserver*)
         {
             part->SetDuration(OP_C.Type, OP_C.Value, 4000);
             return 0;
         },
         0, 4000, 0, -1},
        {"PresetCommand", false, false,
         [](NestedPartCallsTest&, ILockoutPart* part, CObserver*)
         {
             SLockoutCmd cmd = Command(OP_C, 4000);
             return part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd));
         },
         1, 4000, 0, -1},
        {"SelfTimeCommand", false, false,
         [](NestedPartCallsTest&, ILockoutPart* part, CObserver*)
         {
             SLockoutCmd cmd = Command(OP_C, -9);
             const int32_t result = part->OnCommand(CMD_LOCKOUT_SELF_TIME, &cmd, sizeof(cmd));
             return result * 100000 + cmd.Time;
         },
         100000 + c, -1, -9, -1},
        {"RestoreDB", true, false,
         [](NestedPartCallsTest&, ILockoutPart* part, CObserver*)
         {
             uint8_t record[10] = {};
             const uint32_t now = static_cast<uint32_t>(FakeClock::GetCalendarTime());
             record[0] = uint8_t(now);
             record[1] = uint8_t(now >> 8);
             record[2] = uint8_t(now >> 16);
             record[3] = uint8_t(now >> 24);
             record[4] = uint8_t(ID_C);
             record[8] = 2; // minutes
             part->RestoreDB(record, sizeof(record));
             return 0;
         },
         0, 120000, 0, -1},
        {"DeliveredList", false, true,
         [](NestedPartCallsTest& test, ILockoutPart*, CObserver*)
         {
             const uint8_t body[8] = {uint8_t(ID_C), 0, 0, 0, 0x88, 0x13, 0, 0}; // 5000 ms
             return test.m_ClientEntities[0]->DeliverStateMsg(MSG_LOCKOUT_LIST, body, sizeof(body));
         },
         1, 5000, 1, -1},
        {"NotifyObservers", false, true,
         [](NestedPartCallsTest&, ILockoutPart* part, CObserver* cObserver)
         {
             part->NotifyObservers(OP_C.Type, OP_C.Value);
             return static_cast<int32_t>(cObserver->Told.size());
         },
         1, -1, 0, -1},
    };
    for (const SProbeCase& probe : cases)
    {
        if ((probe.ServerOnly && Kind() != SERVER) || (probe.ClientOnly && Kind() != CLIENT))
            continue;
        for (int level : {CHAIN - 1, CHAIN})
        {
            SCOPED_TRACE(std::string(probe.Name) + " at level " + std::to_string(level));
            for (ILockoutPart* part : m_Parts)
                part->Release();
            m_Parts.clear();
            m_ServerEntities.clear();
            m_ClientEntities.clear();
            ILockoutPart* part = MakePart();
            CObserver cObserver;
            part->Subscribe(OP_C.Type, OP_C.Value, &cObserver);

            // A performs A until the level is reached; there the probe runs.
            CObserver chain;
            int32_t answer = -12345;
            chain.Action = [&]()
            {
                if (static_cast<int>(chain.Told.size()) == level)
                    answer = probe.Call(*this, part, &cObserver);
                else
                    part->Perform(OP_A.Type, OP_A.Value);
            };
            part->Subscribe(OP_A.Type, OP_A.Value, &chain);
            EXPECT_EQ(1, part->Perform(OP_A.Type, OP_A.Value));
            ASSERT_EQ(size_t(level), chain.Told.size());

            const bool refused = level > LOCKOUT_MAX_NESTED_CALLS;
            EXPECT_EQ(refused ? probe.AnswerRefused : probe.AnswerDone, answer);
            EXPECT_EQ(refused ? probe.DurationRefused : probe.DurationDone,
                      part->GetDuration(OP_C.Type, OP_C.Value));
            if (refused)
            {
                EXPECT_EQ(1, part->CanPerform(OP_C.Type, OP_C.Value));
            }
        }
    }
}

// --- A reload while a walk runs -------------------------------------------

// R locks out itself, then W. An observer of R's start has the loader hand
// over a new script, where R locks W out for another time, before the walk
// has reached W: the walk ends on the table it began with, and the next call
// uses the new one.
TEST_P(NestedPartCallsTest, ReloadDuringAWalkLeavesTheWalkOnItsOwnTable)
{
    struct SCase
    {
        const char* Name;
        bool Nested; // the reload comes from a Perform nested in the walk
    };
    for (const SCase& c :
         {SCase{"FromTheWalksObserver", false}, SCase{"FromANestedPerformsObserver", true}})
    {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(1, Reload(m_Script.get()));
        ILockoutPart* part = MakePart();
        std::unique_ptr<CScriptTree> next = MakeTable(Kind(), 3200);
        int32_t reloadAnswer = -1;
        CObserver reloader;
        reloader.Action = [&]() { reloadAnswer = Reload(next.get()); };
        CObserver rObserver;
        if (c.Nested)
        {
            rObserver.Action = [&]() { part->Perform(OP_S.Type, OP_S.Value); };
            part->Subscribe(OP_S.Type, OP_S.Value, &reloader);
        }
        else
        {
            rObserver.Action = reloader.Action;
        }
        part->Subscribe(OP_R.Type, OP_R.Value, &rObserver);

        EXPECT_EQ(1, part->Perform(OP_R.Type, OP_R.Value));
        EXPECT_EQ(1, reloadAnswer);
        EXPECT_EQ(Stored(Kind(), 7200), part->GetDuration(OP_W.Type, OP_W.Value))
            << "W was placed with the walk's own table";

        // The new table is in force from the call after the reload on.
        FakeClock::Advance(8000);
        EXPECT_EQ(1, part->Perform(OP_R.Type, OP_R.Value));
        EXPECT_EQ(Stored(Kind(), 3200), part->GetDuration(OP_W.Type, OP_W.Value))
            << "the next Perform walks the new table";
        part->Unsubscribe(OP_R.Type, OP_R.Value, &rObserver);
        part->Unsubscribe(OP_S.Type, OP_S.Value, &reloader);
        m_Parts.pop_back();
        part->Release();
    }
}

// The table that a reload replaced during a call is freed as soon as the
// outermost call returns, not kept until the system object goes.
TEST_P(NestedPartCallsTest, TableReplacedDuringACallIsFreedWhenTheOutermostCallReturns)
{
    ILockoutPart* part = MakePart();
    std::unique_ptr<CScriptTree> same = MakeTable(Kind());
    CObserver reloader;
    int reloads = 0;
    CObserver nested;
    // Blocks live once the nested walk's observer has reloaded: both tables
    // replaced so far are still held, for the walks that began on them.
    int64_t afterInnerReload = 0;
    nested.Action = [&]()
    {
        ++reloads;
        EXPECT_EQ(1, Reload(same.get()));
        afterInnerReload = LiveBlocks();
    };
    reloader.Action = [&]()
    {
        ++reloads;
        EXPECT_EQ(1, Reload(same.get()));
        part->Perform(OP_S.Type, OP_S.Value);
        // The inner call has left, the outer walk goes on over its table:
        // nothing may have been freed yet (without a sanitizer, a table
        // freed here would go unseen as the walk reads freed memory).
        EXPECT_EQ(afterInnerReload, LiveBlocks())
            << "a replaced table was freed when the inner call left";
    };
    part->Subscribe(OP_R.Type, OP_R.Value, &reloader);
    part->Subscribe(OP_S.Type, OP_S.Value, &nested);
    // Every timer is held and not started beforehand, so the Perform below
    // adds none and only the tables come and go.
    for (SPair pair : {OP_R, OP_W, OP_S})
    {
        SLockoutCmd cmd = Command(pair, 1000);
        ASSERT_EQ(1, part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd)));
    }
    // Once through, so every container the reload path uses has its room.
    ASSERT_EQ(1, part->Perform(OP_R.Type, OP_R.Value));
    ASSERT_EQ(2, reloads);
    for (SPair pair : {OP_R, OP_W, OP_S})
    {
        SLockoutCmd cmd = Command(pair, 1000);
        ASSERT_EQ(1, part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd)));
    }

    const int64_t before = LiveBlocks();
    ASSERT_EQ(1, part->Perform(OP_R.Type, OP_R.Value));
    EXPECT_EQ(4, reloads);
    EXPECT_EQ(before, LiveBlocks()) << "both replaced tables are freed, the last one is current";
}

INSTANTIATE_TEST_SUITE_P(Kinds, NestedPartCallsTest, ::testing::Values(SERVER, CLIENT),
                         KindParamName);

} // namespace

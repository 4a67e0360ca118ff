// The part core: timers and their three states on the wrapping tick counter,
// the expansion walks that place and preset lockouts, commands, observers
// and their calls back into the part, and the fixed answers of the generic
// part interface.
#include "AllocationCounter.h"
#include "FakeClock.h"
#include "HeldBytes.h"
#include "OperationMgr.h"
#include "TestLockoutPart.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

const uint32_t NOT_STARTED = LOCKOUT_TICK_NOT_STARTED;

// The table most tests share (a client table, so times are as written):
//
//   type 1, group 100
//     sub-group 110
//       111 (1,1)  locks itself 5000
//       112 (1,2)  itself 1500, sub-group 120 800
//       113 (1,3)  itself 0
//       114 (1,4)  121 700, then sub-group 120 800 (121 reached twice)
//       115 (1,5)  nothing
//       116 (1,6)  121 0, then sub-group 120 0 (121 reached twice, 0 ms)
//       117 (1,7)  sub-group 130 900 (a sub-group without operations)
//       118 (1,8)  type group 200 4000
//       119 (1,9)  itself 3000, itself 100, 111 2500
//     sub-group 120: 121 (1,21) and 122 (1,22), each itself 300
//     sub-group 130: empty
//   type 2, group 200
//     sub-group 210: 211 (2,1), 212 (2,2), no affects
//     sub-group 220: 221 (2,3), no affects
std::vector<SScriptLiteral> CoreTypeGroups()
{
    return {
        TypeGroup(
            100, 1,
            {
                SubGroup(
                    110,
                    {
                        Operation(111, 1, {Affect(111, 5000)}),
                        Operation(112, 2, {Affect(112, 1500), Affect(120, 800)}),
                        Operation(113, 3, {Affect(113, 0)}),
                        Operation(114, 4, {Affect(121, 700), Affect(120, 800)}),
                        Operation(115, 5, {}),
                        Operation(116, 6, {Affect(121, 0), Affect(120, 0)}),
                        Operation(117, 7, {Affect(130, 900)}),
                        Operation(118, 8, {Affect(200, 4000)}),
                        Operation(119, 9, {Affect(119, 3000), Affect(119, 100), Affect(111, 2500)}),
                    }),
                SubGroup(120,
                         {
                             Operation(121, 21, {Affect(121, 300)}),
                             Operation(122, 22, {Affect(122, 300)}),
                         }),
                SubGroup(130, {}),
            }),
        TypeGroup(200, 2,
                  {
                      SubGroup(210, {Operation(211, 1, {}), Operation(212, 2, {})}),
                      SubGroup(220, {Operation(221, 3, {})}),
                  }),
    };
}

SScriptLiteral CoreTable()
{
    return Root(CoreTypeGroups());
}

SLockoutCmd Cmd(int32_t type, int32_t value, int32_t time)
{
    SLockoutCmd cmd;
    cmd.Type = type;
    cmd.Value = value;
    cmd.Time = time;
    return cmd;
}

int32_t Preset(ILockoutPart* part, int32_t type, int32_t value, int32_t time)
{
    SLockoutCmd cmd = Cmd(type, value, time);
    return part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd));
}

// The IDs of the operations whose observers were told, in order.
struct SToldLog
{
    std::vector<int32_t> IDs;
    std::vector<int32_t> Durations;
};

// An observer that appends its operation's ID to a shared log.
class CLoggingObserver final : public ILockoutObserver
{
public:
    CLoggingObserver(SToldLog* log, int32_t id) : m_Log(log), m_ID(id) {}
    void LOCKOUT_THISCALL OnLockout(int32_t duration) override
    {
        m_Log->IDs.push_back(m_ID);
        m_Log->Durations.push_back(duration);
    }

private:
    SToldLog* m_Log;
    int32_t m_ID;
};

class LockoutCoreTest : public ::testing::Test
{
protected:
    LockoutCoreTest() : m_Sys(CoreTable()), m_Part(new CTestLockoutPart(m_Sys.Sys())) {}

    void SetUp() override
    {
        FakeClock::Reset();
        ASSERT_EQ(1, m_Sys.LastLoad);
    }

    ILockoutPart* Part() { return m_Part.get(); }

    CTestLockoutSys m_Sys;
    std::unique_ptr<CTestLockoutPart> m_Part;
};

template <class TCase> std::string CaseName(const ::testing::TestParamInfo<TCase>& info)
{
    return info.param.Name;
}

// --- Pairs the table does not know --------------------------------------------

TEST_F(LockoutCoreTest, UnknownPairIsTheOrdinaryIDMinusOne)
{
    CRecordingObserver observer;
    Part()->Subscribe(7, 7, &observer);

    EXPECT_EQ(1, Part()->CanPerform(7, 7));
    EXPECT_EQ(0, Part()->Perform(7, 7));
    EXPECT_EQ(-1, Part()->GetDuration(7, 7));
    EXPECT_EQ(NOT_STARTED, Part()->GetStartTick(7, 7));
    Part()->SetDuration(7, 7, 1000);
    EXPECT_TRUE(m_Part->Timers().empty());

    // Every unknown pair shares -1: a timer stored for one is read by all.
    EXPECT_EQ(1, Preset(Part(), 7, 7, 1234));
    SLockoutTimer timer;
    ASSERT_TRUE(m_Part->GetTimer(-1, &timer));
    EXPECT_EQ(-1, timer.ID);
    EXPECT_EQ(1234, timer.Duration);
    EXPECT_EQ(NOT_STARTED, timer.StartTick);
    EXPECT_EQ(1234, Part()->GetDuration(8, -3));
    EXPECT_EQ(NOT_STARTED, Part()->GetStartTick(8, -3));
    EXPECT_EQ(1, Part()->CanPerform(8, -3));
    // A held timer under -1 is what SetDuration changes then.
    Part()->SetDuration(9, 9, 55);
    EXPECT_EQ(55, Part()->GetDuration(7, 7));
    EXPECT_EQ(1u, m_Part->Timers().size());

    // The observer filed under -1 is reached by the core's walk for -1 and
    // by no operation of the table.
    for (int32_t value : {1, 2, 3, 4, 6, 7, 8, 9, 21, 22})
        Part()->Perform(1, value);
    EXPECT_TRUE(observer.Told.empty());
    m_Part->Tell(-1, 9);
    EXPECT_EQ(std::vector<int32_t>({9}), observer.Told);
}

// --- The lockout window on the wrapping counter -------------------------------

struct SWindowCase
{
    const char* Name;
    uint32_t StartTick;
    uint32_t Elapsed; // ms after the start, modulo 2^32
    int32_t ExpectFree;
};

class LockoutCoreWindowTest : public LockoutCoreTest,
                              public ::testing::WithParamInterface<SWindowCase>
{
};

// Operation (1,1) locks itself out for 5000 ms.
TEST_P(LockoutCoreWindowTest, FreeExactlyWhenElapsedReachesDuration)
{
    const SWindowCase& c = GetParam();
    FakeClock::SetTick(c.StartTick);
    ASSERT_EQ(1, Part()->Perform(1, 1));
    ASSERT_EQ(c.StartTick, Part()->GetStartTick(1, 1));

    FakeClock::SetTick(c.StartTick + c.Elapsed);
    EXPECT_EQ(c.ExpectFree, Part()->CanPerform(1, 1));
    // The answer that finds the timer expired removes it; a running one
    // stays with its start and duration.
    EXPECT_EQ(c.ExpectFree == 0, m_Part->Holds(111));
    EXPECT_EQ(c.ExpectFree ? -1 : 5000, Part()->GetDuration(1, 1));
    EXPECT_EQ(c.ExpectFree ? NOT_STARTED : c.StartTick, Part()->GetStartTick(1, 1));
}

const SWindowCase WINDOW_CASES[] = {
    {"JustStarted", 0, 0, 0},
    {"LastLockedMillisecond", 1000, 4999, 0},
    {"FreeAtDuration", 1000, 5000, 1},
    {"FreeLongAfter", 1000, 1000000, 1},
    {"RunningAcrossWrap", 0xFFFFFC18u, 4000, 0}, // checked at 0x00000BB8
    {"ExpiredAcrossWrap", 0xFFFFFC18u, 5000, 1}, // checked at 0x00000FA0
    {"StartedJustBeforeWrap", 0xFFFFFFFEu, 4999, 0},
    {"LastPositiveElapsed", 0x12345678u, 0x7FFFFFFFu, 1},
    {"HalfRangeReadsNegative", 0x12345678u, 0x80000000u, 0},
    {"AlmostFullRangeReadsMinusOne", 0x12345678u, 0xFFFFFFFFu, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, LockoutCoreWindowTest, ::testing::ValuesIn(WINDOW_CASES),
                         CaseName<SWindowCase>);

TEST_F(LockoutCoreTest, NegativeDurationNeverLocks)
{
    FakeClock::SetTick(500);
    ASSERT_EQ(1, Part()->Perform(1, 1));
    Part()->SetDuration(1, 1, -1);
    EXPECT_EQ(1, Part()->CanPerform(1, 1));
    EXPECT_FALSE(m_Part->Holds(111));
}

// --- The three states and the two checks --------------------------------------

enum ETimerState
{
    STATE_NONE,
    STATE_NOT_STARTED,
    STATE_RUNNING,
    STATE_EXPIRED,
};

struct SStateCase
{
    const char* Name;
    ETimerState State;
    int32_t IsFree;
    bool HeldAfterIsFree;
    int32_t HasTimer;
    bool HeldAfterHasTimer;
};

class LockoutCoreStateTest : public LockoutCoreTest,
                             public ::testing::WithParamInterface<SStateCase>
{
protected:
    // Puts a 1000 ms timer for 111 into `state` on `part`; the clock then
    // stands 1000 ms after the start of a started one.
    static void Arrange(CTestLockoutPart& part, ETimerState state)
    {
        FakeClock::SetTick(7000);
        if (state == STATE_NONE)
            return;
        part.AddTimer(111, 1000);
        if (state == STATE_NOT_STARTED)
            return;
        part.StartTimer(111);
        FakeClock::Advance(state == STATE_RUNNING ? 999 : 1000);
    }
};

TEST_P(LockoutCoreStateTest, ChecksAnswerAndRemoveOnlyExpiredTimers)
{
    const SStateCase& c = GetParam();
    {
        CTestLockoutPart part(m_Sys.Sys());
        Arrange(part, c.State);
        EXPECT_EQ(c.IsFree, part.IsFree(111));
        EXPECT_EQ(c.HeldAfterIsFree, part.Holds(111));
    }
    {
        CTestLockoutPart part(m_Sys.Sys());
        Arrange(part, c.State);
        EXPECT_EQ(c.HasTimer, part.HasTimer(111));
        EXPECT_EQ(c.HeldAfterHasTimer, part.Holds(111));
    }
}

const SStateCase STATE_CASES[] = {
    {"NoTimer", STATE_NONE, 1, false, 0, false},
    {"NotStarted", STATE_NOT_STARTED, 1, true, 1, true},
    {"Running", STATE_RUNNING, 0, true, 1, true},
    {"Expired", STATE_EXPIRED, 1, false, 0, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, LockoutCoreStateTest, ::testing::ValuesIn(STATE_CASES),
                         CaseName<SStateCase>);

TEST_F(LockoutCoreTest, ExpiredTimerStaysHeldUntilACheckMeetsIt)
{
    FakeClock::SetTick(100);
    ASSERT_EQ(1, Part()->Perform(1, 1));
    FakeClock::Advance(6000);
    CRecordingObserver observer;
    Part()->Subscribe(1, 1, &observer);

    // No reading operation and no start removes or restarts it.
    EXPECT_EQ(5000, Part()->GetDuration(1, 1));
    EXPECT_EQ(100u, Part()->GetStartTick(1, 1));
    m_Part->StartTimer(111);
    EXPECT_EQ(100u, Part()->GetStartTick(1, 1));
    EXPECT_TRUE(observer.Told.empty());
    EXPECT_TRUE(m_Part->Holds(111));

    EXPECT_EQ(1, Part()->CanPerform(1, 1));
    EXPECT_FALSE(m_Part->Holds(111));
}

// The counter's last value is the not-started marker. A start read then is
// kept one millisecond earlier: the observers were told it started, so it
// must lock out, for its duration less that millisecond.
TEST_F(LockoutCoreTest, StartAtTheMarkerTickIsKeptOneMillisecondEarlier)
{
    CRecordingObserver observer;
    Part()->Subscribe(1, 1, &observer);
    FakeClock::SetTick(0xFFFFFFFFu);

    ASSERT_EQ(1, Part()->Perform(1, 1));
    EXPECT_EQ(std::vector<int32_t>({5000}), observer.Told);
    EXPECT_EQ(0xFFFFFFFEu, Part()->GetStartTick(1, 1));
    EXPECT_EQ(0, Part()->CanPerform(1, 1));

    // A second Perform finds it running: neither restarted nor told again.
    ASSERT_EQ(1, Part()->Perform(1, 1));
    EXPECT_EQ(std::vector<int32_t>({5000}), observer.Told);

    FakeClock::SetTick(4997); // 4999 ms after 0xFFFFFFFE
    EXPECT_EQ(0, Part()->CanPerform(1, 1));
    FakeClock::SetTick(4998);
    EXPECT_EQ(1, Part()->CanPerform(1, 1));
    EXPECT_FALSE(m_Part->Holds(111));
}

// --- Perform ------------------------------------------------------------------

TEST_F(LockoutCoreTest, PerformNeitherRestartsNorLengthensRunningTimers)
{
    CRecordingObserver own, grouped;
    Part()->Subscribe(1, 2, &own);
    Part()->Subscribe(1, 21, &grouped);
    FakeClock::SetTick(1000);
    ASSERT_EQ(1, Part()->Perform(1, 2));

    FakeClock::Advance(700);
    ASSERT_EQ(1, Part()->Perform(1, 2));
    EXPECT_EQ(1000u, Part()->GetStartTick(1, 2));
    EXPECT_EQ(1500, Part()->GetDuration(1, 2));
    EXPECT_EQ(1000u, Part()->GetStartTick(1, 21));
    EXPECT_EQ(800, Part()->GetDuration(1, 21));
    EXPECT_EQ(std::vector<int32_t>({1500}), own.Told);
    EXPECT_EQ(std::vector<int32_t>({800}), grouped.Told);

    // At 900 ms the grouped timers have expired, the own one still runs: the
    // expired ones are made anew with the configured time.
    FakeClock::Advance(200);
    ASSERT_EQ(1, Part()->Perform(1, 2));
    EXPECT_EQ(1000u, Part()->GetStartTick(1, 2));
    EXPECT_EQ(1900u, Part()->GetStartTick(1, 21));
    EXPECT_EQ(1900u, Part()->GetStartTick(1, 22));
    EXPECT_EQ(std::vector<int32_t>({1500}), own.Told);
    EXPECT_EQ(std::vector<int32_t>({800, 800}), grouped.Told);
}

TEST_F(LockoutCoreTest, PerformStartsAStoredDurationInsteadOfTheConfiguredOne)
{
    // Command 0 stores 2000 for (1,2) itself; its group keeps 800.
    ASSERT_EQ(1, Preset(Part(), 1, 2, 2000));
    EXPECT_EQ(1, Part()->CanPerform(1, 2));
    EXPECT_EQ(NOT_STARTED, Part()->GetStartTick(1, 2));
    EXPECT_EQ(2000, Part()->GetDuration(1, 2));

    FakeClock::SetTick(50);
    ASSERT_EQ(1, Part()->Perform(1, 2));
    EXPECT_EQ(2000, Part()->GetDuration(1, 2));
    EXPECT_EQ(800, Part()->GetDuration(1, 21));
    EXPECT_EQ(800, Part()->GetDuration(1, 22));
    FakeClock::SetTick(50 + 1999);
    EXPECT_EQ(0, Part()->CanPerform(1, 2));
    FakeClock::SetTick(50 + 2000);
    EXPECT_EQ(1, Part()->CanPerform(1, 2));
}

TEST_F(LockoutCoreTest, PresetCommandLiftsARunningLockout)
{
    ASSERT_EQ(1, Part()->Perform(1, 1));
    ASSERT_EQ(0, Part()->CanPerform(1, 1));
    CRecordingObserver observer;
    Part()->Subscribe(1, 1, &observer);

    SLockoutCmd cmd = Cmd(1, 1, 2000);
    ASSERT_EQ(1, Part()->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd)));
    EXPECT_EQ(1, cmd.Type);
    EXPECT_EQ(1, cmd.Value);
    EXPECT_EQ(2000, cmd.Time);
    EXPECT_EQ(1, Part()->CanPerform(1, 1));
    EXPECT_EQ(NOT_STARTED, Part()->GetStartTick(1, 1));
    EXPECT_EQ(2000, Part()->GetDuration(1, 1));
    EXPECT_TRUE(observer.Told.empty());
}

TEST_F(LockoutCoreTest, EveryStoredDurationPassesTheAdjustment)
{
    m_Part->Adjust = [](int32_t duration) { return duration / 2 - 1; };

    ASSERT_EQ(1, Part()->Perform(1, 1)); // configured 5000
    EXPECT_EQ(2499, Part()->GetDuration(1, 1));
    Part()->SetDuration(1, 1, 4000); // held timer
    EXPECT_EQ(1999, Part()->GetDuration(1, 1));
    ASSERT_EQ(1, Preset(Part(), 1, 21, 1000)); // command 0
    EXPECT_EQ(499, Part()->GetDuration(1, 21));
    Part()->SetDuration(1, 8, 600); // expansion over type group 200
    EXPECT_EQ(299, Part()->GetDuration(2, 1));
    EXPECT_EQ(299, Part()->GetDuration(2, 3));
    EXPECT_EQ(std::vector<int32_t>({5000, 4000, 1000, 600, 600, 600}), m_Part->AdjustCalls);

    // A timer that is merely started is not adjusted again.
    ASSERT_EQ(1, Part()->Perform(1, 8));
    EXPECT_EQ(6u, m_Part->AdjustCalls.size());
    EXPECT_EQ(299, Part()->GetDuration(2, 2));
}

// --- Expansion: groups, order, leaves reached twice ---------------------------

struct SExpansionCase
{
    const char* Name;
    int32_t Value; // operation (1, Value)
    // The leaves whose observers are told, in order, and what they are told.
    std::vector<int32_t> ToldIDs;
    std::vector<int32_t> ToldDurations;
    // Every timer held afterwards: ID and duration.
    std::map<int32_t, int32_t> Timers;
};

class LockoutCoreExpansionTest : public LockoutCoreTest,
                                 public ::testing::WithParamInterface<SExpansionCase>
{
};

TEST_P(LockoutCoreExpansionTest, PerformPlacesEveryLeafDepthFirst)
{
    const SExpansionCase& c = GetParam();
    SToldLog log;
    // An observer on every operation of the table.
    const std::pair<int32_t, int32_t> pairs[] = {
        {1, 1}, {1, 2}, {1, 3},  {1, 4},  {1, 5}, {1, 6}, {1, 7},
        {1, 8}, {1, 9}, {1, 21}, {1, 22}, {2, 1}, {2, 2}, {2, 3},
    };
    const int32_t ids[] = {111, 112, 113, 114, 115, 116, 117, 118, 119, 121, 122, 211, 212, 221};
    std::vector<std::unique_ptr<CLoggingObserver>> observers;
    for (size_t i = 0; i < sizeof(ids) / sizeof(ids[0]); ++i)
    {
        observers.emplace_back(new CLoggingObserver(&log, ids[i]));
        Part()->Subscribe(pairs[i].first, pairs[i].second, observers.back().get());
    }

    EXPECT_EQ(1, Part()->Perform(1, c.Value));
    EXPECT_EQ(c.ToldIDs, log.IDs);
    EXPECT_EQ(c.ToldDurations, log.Durations);
    std::map<int32_t, int32_t> held;
    for (const auto& entry : m_Part->Timers())
    {
        EXPECT_EQ(entry.first, entry.second.ID);
        EXPECT_EQ(0u, entry.second.StartTick);
        held[entry.first] = entry.second.Duration;
    }
    EXPECT_EQ(c.Timers, held);
}

const SExpansionCase EXPANSION_CASES[] = {
    {"OwnThenSubGroup",
     2,
     {112, 121, 122},
     {1500, 800, 800},
     {{112, 1500}, {121, 800}, {122, 800}}},
    {"TypeGroupThroughItsSubGroups",
     8,
     {211, 212, 221},
     {4000, 4000, 4000},
     {{211, 4000}, {212, 4000}, {221, 4000}}},
    {"EmptySubGroupIsALeaf", 7, {}, {}, {{130, 900}}},
    // The direct placement wins; the group's reach finds it running.
    {"LeafReachedTwiceKeepsTheFirst", 4, {121, 122}, {700, 800}, {{121, 700}, {122, 800}}},
    // A 0 ms timer has expired as soon as it starts: each reach starts anew.
    {"ZeroLeafReachedTwiceStartsTwice", 6, {121, 121, 122}, {0, 0, 0}, {{121, 0}, {122, 0}}},
    {"ZeroSelf", 3, {113}, {0}, {{113, 0}}},
    {"NothingToPlace", 5, {}, {}, {}},
    // Its own timer of 3000 is held when the second entry (100) comes.
    {"SelfNamedTwiceKeepsTheFirst", 9, {119, 111}, {3000, 2500}, {{119, 3000}, {111, 2500}}},
};
INSTANTIATE_TEST_SUITE_P(Cases, LockoutCoreExpansionTest, ::testing::ValuesIn(EXPANSION_CASES),
                         CaseName<SExpansionCase>);

TEST_F(LockoutCoreTest, ZeroLockoutIsFreeRightAfterPerform)
{
    ASSERT_EQ(1, Part()->Perform(1, 3));
    EXPECT_EQ(1, Part()->CanPerform(1, 3));
    EXPECT_EQ(-1, Part()->GetDuration(1, 3));
}

TEST(LockoutCoreServerTable, ShortLockoutsAreStoredAsZeroAndStartAtEachReach)
{
    FakeClock::Reset();
    // A server stores 200 ms and 150 ms as 0, and 1200 ms as 1000.
    CTestLockoutSys sys(
        Root({TypeGroup(
            100, 1,
            {SubGroup(110,
                      {Operation(111, 1, {Affect(121, 200), Affect(120, 150), Affect(111, 1200)})}),
             SubGroup(120, {Operation(121, 21, {}), Operation(122, 22, {})})})}),
        0);
    ASSERT_EQ(1, sys.LastLoad);
    CTestLockoutPart part(sys.Sys());
    CRecordingObserver a, b;
    part.Subscribe(1, 21, &a);
    part.Subscribe(1, 22, &b);

    ASSERT_EQ(1, part.Perform(1, 1));
    EXPECT_EQ(std::vector<int32_t>({0, 0}), a.Told);
    EXPECT_EQ(std::vector<int32_t>({0}), b.Told);
    EXPECT_EQ(1000, part.GetDuration(1, 1));
    EXPECT_EQ(1, part.CanPerform(1, 21));
}

// A walk on a table whose load failed still places every lockout it can:
// here one affect names no node.
TEST(LockoutCoreWalks, FailedBranchDoesNotStopTheOthers)
{
    FakeClock::Reset();
    SetModuleIsClient(1);
    std::unique_ptr<CScriptTree> script = MakeScript(Root({TypeGroup(
        300, 3,
        {SubGroup(310, {Operation(301, 1, {Affect(999, 1000), Affect(302, 1000), Affect(320, 500)}),
                        Operation(302, 2, {})}),
         SubGroup(320, {Operation(303, 3, {}), Operation(304, 4, {})})})}));
    COperationMgr table;
    ASSERT_EQ(0, table.LoadFromScript(script.get(), 1));
    CTestLockoutPart part(nullptr);

    EXPECT_EQ(0, part.PlaceLockouts(table.FindLockouts(301)));
    std::map<int32_t, SLockoutTimer> timers = part.Timers();
    ASSERT_EQ(3u, timers.size());
    EXPECT_EQ(1000, timers[302].Duration);
    EXPECT_EQ(500, timers[303].Duration);
    EXPECT_EQ(500, timers[304].Duration);
    EXPECT_EQ(0u, timers[304].StartTick);

    // The preset expansion too: every reachable leaf, whatever its state.
    part.PresetLockouts(table.FindLockouts(301), 2000);
    timers = part.Timers();
    ASSERT_EQ(3u, timers.size());
    for (const auto& entry : timers)
    {
        SCOPED_TRACE(entry.first);
        EXPECT_EQ(2000, entry.second.Duration);
        EXPECT_EQ(NOT_STARTED, entry.second.StartTick);
    }
}

TEST(LockoutCoreWalks, MissingNodePlacesNothing)
{
    FakeClock::Reset();
    SetModuleIsClient(1);
    std::unique_ptr<CScriptTree> script = MakeScript(CoreTable());
    COperationMgr table;
    ASSERT_EQ(1, table.LoadFromScript(script.get(), 1));
    CTestLockoutPart part(nullptr);

    EXPECT_EQ(0, table.FindLockouts(-1).Found);
    EXPECT_EQ(0, part.PlaceLockouts(table.FindLockouts(-1)));
    EXPECT_EQ(0, part.PlaceLockouts(table.FindLockouts(555)));
    part.PresetLockouts(table.FindLockouts(555), 100);
    EXPECT_TRUE(part.Timers().empty());

    EXPECT_EQ(1, part.IsFree(111));
    EXPECT_EQ(1, part.PlaceLockouts(table.FindLockouts(111)));
    EXPECT_EQ(0, part.IsFree(111));
}

// The adjustment of an expired timer's replacement asks the owner, which may
// call back into the part. Whatever the call does to the timer map (here it
// removes the expired timer, or adds enough timers to move every slot), the
// leaf ends with one new running timer of the adjusted time.
// One walk asks the adjustment once for consecutive affects of one time,
// again for another time, and again after an observer ran (it may have
// changed the owner).
TEST_F(LockoutCoreTest, AffectsOfOneTimeShareTheAdjustmentUntilAnObserverRuns)
{
    struct SCase
    {
        const char* Name;
        int32_t Value;      // operation (1, Value)
        int32_t Subscribed; // value of the observed operation of type 1, or 0
        std::vector<int32_t> Asked;
    };
    const SCase cases[] = {
        // 116: 121 for 0 ms, then sub-group 120 (121, 122) for 0 ms.
        {"same time", 6, 0, {0}},
        {"same time, observer on the first leaf", 6, 21, {0, 0, 0}},
        {"same time, observer on the last leaf", 6, 22, {0}},
        // 114: 121 for 700 ms, then sub-group 120 for 800 ms.
        {"another time", 4, 0, {700, 800}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CTestLockoutPart part(m_Sys.Sys());
        CRecordingObserver observer;
        if (c.Subscribed != 0)
            part.Subscribe(1, c.Subscribed, &observer);
        ASSERT_EQ(1, part.Perform(1, c.Value));
        EXPECT_EQ(c.Asked, part.AdjustCalls);
        EXPECT_EQ(c.Subscribed != 0, !observer.Told.empty());
    }
}

// Leaves that hold run-out timers are restarted with the walk's adjustment
// of their affect's time, worked out at the first of them. An observer told
// of one start may change the owner (here: its reduction halves every time),
// so every leaf after it is adjusted anew, and the leaves before it keep
// what they got.
TEST(LockoutCoreWalks, RunOutTimersAfterAnObserverTakeTheOwnersNewAdjustment)
{
    FakeClock::Reset();
    // (9, 1) locks out sub-group 1010 of three operations for 1000 ms.
    CTestLockoutSys sys(
        Root({TypeGroup(900, 9,
                        {SubGroup(1000, {Operation(1001, 1, {Affect(1010, 1000)})}),
                         SubGroup(1010, {Operation(1011, 11, {}), Operation(1012, 12, {}),
                                         Operation(1013, 13, {})})})}));
    ASSERT_EQ(1, sys.LastLoad);
    const struct
    {
        int32_t Observed; // value of the leaf whose observer halves the reduction
        int32_t Durations[3];
    } cases[] = {
        {11, {1000, 500, 500}},
        {12, {1000, 1000, 500}},
        {13, {1000, 1000, 1000}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Observed);
        CTestLockoutPart part(sys.Sys());
        FakeClock::SetTick(1000);
        ASSERT_EQ(1, part.Perform(9, 1));
        FakeClock::SetTick(5000); // every leaf's timer has run out, still held
        ASSERT_EQ(3u, part.Timers().size());

        CRecordingObserver observer;
        observer.OnTold = [&part](int32_t)
        { part.Adjust = [](int32_t duration) { return duration / 2; }; };
        part.Subscribe(9, c.Observed, &observer);
        ASSERT_EQ(1, part.Perform(9, 1));

        EXPECT_EQ(std::vector<int32_t>({1000}), observer.Told);
        for (int32_t k = 0; k < 3; ++k)
        {
            SCOPED_TRACE(11 + k);
            SLockoutTimer timer;
            ASSERT_TRUE(part.GetTimer(1011 + k, &timer));
            EXPECT_EQ(c.Durations[k], timer.Duration);
            EXPECT_NE(NOT_STARTED, timer.StartTick);
        }
    }
}

struct SAdjustCallbackCase
{
    const char* Name;
    bool RemovesTheTimer;
    int32_t TimersAdded;
};

class LockoutCoreAdjustCallbackTest : public LockoutCoreTest,
                                      public ::testing::WithParamInterface<SAdjustCallbackCase>
{
};

TEST_P(LockoutCoreAdjustCallbackTest, ReplacementOfAnExpiredTimerSurvivesTheCallback)
{
    const SAdjustCallbackCase& c = GetParam();
    CTestLockoutPart& part = *m_Part;
    FakeClock::SetTick(1000);
    ASSERT_EQ(1, part.Perform(1, 1));
    FakeClock::SetTick(7000); // 6000 ms later: the 5000 ms timer has expired
    bool inside = false;
    part.Adjust = [&](int32_t duration)
    {
        if (inside)
            return duration;
        inside = true;
        if (c.RemovesTheTimer)
        {
            EXPECT_EQ(1, part.CanPerform(1, 1));
        }
        for (int32_t k = 0; k < c.TimersAdded; ++k)
            part.AddTimer(5000 + k, 10);
        inside = false;
        return duration / 2;
    };

    ASSERT_EQ(1, part.Perform(1, 1));

    SLockoutTimer timer;
    ASSERT_TRUE(part.GetTimer(111, &timer));
    EXPECT_EQ(111, timer.ID);
    EXPECT_EQ(2500, timer.Duration);
    EXPECT_EQ(7000u, timer.StartTick);
    EXPECT_EQ(static_cast<size_t>(1 + c.TimersAdded), part.Timers().size());
    EXPECT_EQ(0, part.CanPerform(1, 1));
}

const SAdjustCallbackCase ADJUST_CALLBACK_CASES[] = {
    {"NothingChanged", false, 0},
    {"TimerRemoved", true, 0},
    {"MapGrown", false, 200},
    {"TimerRemovedAndMapGrown", true, 200},
};

INSTANTIATE_TEST_SUITE_P(Callbacks, LockoutCoreAdjustCallbackTest,
                         ::testing::ValuesIn(ADJUST_CALLBACK_CASES), CaseName<SAdjustCallbackCase>);

// One walk over leaves in every state, some held in the part's array and
// some past it: each leaf ends as HasTimer, AddTimer and StartTimer in turn
// leave it, and the affect's time is adjusted once until an observer runs.
// An owner that subscribes an observer while it adjusts has it told.
TEST(LockoutCoreWalks, LeavesInEveryStateInsideAndPastTheArray)
{
    FakeClock::Reset();
    // (9, 1) locks out sub-group 1010 of six operations for 1000 ms.
    std::vector<SScriptLiteral> members;
    for (int32_t k = 1; k <= 6; ++k)
        members.push_back(Operation(1010 + k, 10 + k, {}));
    CTestLockoutSys sys(Root({TypeGroup(
        900, 9,
        {SubGroup(1000, {Operation(1001, 1, {Affect(1010, 1000)})}), SubGroup(1010, members)})}));
    ASSERT_EQ(1, sys.LastLoad);
    const uint32_t NOW = 10000;
    const struct
    {
        const char* Name;
        uint32_t FillersFirst;      // running timers of other IDs put before the leaves'
        uint32_t FillersBetween;    // after 1011 and 1012, before the others
        int32_t Observed;           // leaf with an observer subscribed beforehand, or 0
        int32_t SubscribedInAdjust; // leaf the owner subscribes to while adjusting, or 0
        std::vector<int32_t> Asked;
    } cases[] = {
        {"all in the array", 0, 0, 0, 0, {1000}},
        {"first two in the array", 0, 30, 0, 0, {1000}},
        {"all past the array", 32, 0, 0, 0, {1000}},
        {"observer on the fifth leaf", 0, 30, 1015, 0, {1000, 1000}},
        {"observer subscribed while adjusting", 0, 0, 0, 1013, {1000, 1000}},
        {"observer subscribed to the leaf being adjusted", 0, 0, 0, 1012, {1000, 1000}},
        {"observer subscribed while adjusting, past the array", 32, 0, 0, 1016, {1000}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CTestLockoutPart part(sys.Sys());
        auto put = [&part](int32_t id, int32_t duration, uint32_t start)
        {
            part.AddAdjustedTimer(id, duration);
            if (start != NOT_STARTED)
            {
                FakeClock::SetTick(start);
                part.StartTimer(id);
            }
        };
        auto fill = [&put](uint32_t count, int32_t first)
        {
            for (uint32_t k = 0; k < count; ++k)
                put(first + static_cast<int32_t>(k), 100000, 1000);
        };
        fill(c.FillersFirst, 70000);
        put(1011, 5000, 9500); // running
        put(1012, 1000, 1000); // run out
        fill(c.FillersBetween, 80000);
        // 1013: none
        put(1014, 777, NOT_STARTED);
        put(1015, 1000, 1000);
        put(1016, 1000, 2000);
        const size_t held = part.Timers().size();

        CRecordingObserver observer;
        if (c.Observed != 0)
            part.Subscribe(9, c.Observed - 1000, &observer);
        part.Adjust = [&](int32_t duration)
        {
            if (c.SubscribedInAdjust != 0 && part.AdjustCalls.size() == 1)
                part.Subscribe(9, c.SubscribedInAdjust - 1000, &observer);
            return duration / 2;
        };
        FakeClock::SetTick(NOW);
        ASSERT_EQ(1, part.Perform(9, 1));

        EXPECT_EQ(c.Asked, part.AdjustCalls);
        const int32_t told = c.Observed != 0 ? c.Observed : c.SubscribedInAdjust;
        EXPECT_EQ(told != 0 ? std::vector<int32_t>({500}) : std::vector<int32_t>(), observer.Told);
        EXPECT_EQ(held + 1, part.Timers().size());
        const struct
        {
            int32_t ID;
            int32_t Duration;
            uint32_t Start;
        } expected[] = {
            {1011, 5000, 9500}, {1012, 500, NOW}, {1013, 500, NOW},
            {1014, 777, NOW},   {1015, 500, NOW}, {1016, 500, NOW},
        };
        for (const auto& e : expected)
        {
            SCOPED_TRACE(e.ID);
            SLockoutTimer timer;
            ASSERT_TRUE(part.GetTimer(e.ID, &timer));
            EXPECT_EQ(e.Duration, timer.Duration);
            EXPECT_EQ(e.Start, timer.StartTick);
        }
        SLockoutTimer filler;
        ASSERT_EQ(c.FillersFirst + c.FillersBetween != 0,
                  part.GetTimer(c.FillersFirst != 0 ? 70000 : 80000, &filler));
        if (c.FillersFirst + c.FillersBetween != 0)
        {
            EXPECT_EQ(1000u, filler.StartTick);
        }
    }
}

// A walk over affects of two times, each a single leaf or a sub-group, with
// the first leaf reached again at the end: every leaf ends as HasTimer,
// AddTimer and StartTimer in turn leave it, and the owner is asked once for
// each run of consecutive affects of one time that meets a leaf needing a
// new timer. The owner stores 1000 ms as 0, so the first leaf restarted
// has run out again when the walk comes back to it, under a time it must
// ask afresh. The timers lie in the part's array or all past it.
TEST(LockoutCoreWalks, HeldLeavesAcrossAffectsOfTwoTimes)
{
    FakeClock::Reset();
    // (9, 1): A for 1000 ms, sub-group (B, C) for 1000 ms, D for 2000 ms,
    // sub-group (E, F) for 2000 ms, A again for 1000 ms.
    CTestLockoutSys sys(Root({TypeGroup(
        900, 9,
        {SubGroup(1000, {Operation(1001, 1,
                                   {Affect(1011, 1000), Affect(1020, 1000), Affect(1031, 2000),
                                    Affect(1040, 2000), Affect(1011, 1000)})}),
         SubGroup(1010, {Operation(1011, 11, {})}),
         SubGroup(1020, {Operation(1021, 21, {}), Operation(1022, 22, {})}),
         SubGroup(1030, {Operation(1031, 31, {})}),
         SubGroup(1040, {Operation(1041, 41, {}), Operation(1042, 42, {})})})}));
    ASSERT_EQ(1, sys.LastLoad);
    const int32_t LEAVES[] = {1011, 1021, 1022, 1031, 1041, 1042};
    const uint32_t NOW = 10000;
    // Each leaf's state before the walk, A to F: 'R' running (100000 ms from
    // 9000), 'X' run out (1000 ms from 1000), 'N' not started (777 ms), '-'
    // no timer.
    const struct
    {
        const char* Name;
        const char* States;
        std::vector<int32_t> Asked;
        int32_t Durations[6]; // after the walk, each started at NOW unless running
    } cases[] = {
        {"every leaf run out", "XXXXXX", {1000, 2000, 1000}, {0, 0, 0, 1000, 1000, 1000}},
        {"every leaf running", "RRRRRR", {}, {100000, 100000, 100000, 100000, 100000, 100000}},
        {"every leaf not started", "NNNNNN", {}, {777, 777, 777, 777, 777, 777}},
        {"leaves without timers at both ends of runs",
         "-X--X-",
         {1000, 2000, 1000},
         {0, 0, 0, 1000, 1000, 1000}},
        {"leaves in every state", "RNX-RX", {1000, 2000}, {100000, 777, 0, 1000, 100000, 1000}},
    };
    for (bool pastTheArray : {false, true})
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.Name) + (pastTheArray ? ", past the array" : ""));
            CTestLockoutPart part(sys.Sys());
            part.Adjust = [](int32_t duration) { return duration == 1000 ? 0 : duration / 2; };
            auto put = [&part](int32_t id, int32_t duration, uint32_t start)
            {
                part.AddAdjustedTimer(id, duration);
                if (start != NOT_STARTED)
                {
                    FakeClock::SetTick(start);
                    part.StartTimer(id);
                }
            };
            if (pastTheArray)
            {
                for (int32_t k = 0; k < static_cast<int32_t>(CTimerStore::INLINE_CAPACITY); ++k)
                    put(70000 + k, 100000, 1000);
            }
            for (size_t k = 0; k < 6; ++k)
            {
                switch (c.States[k])
                {
                case 'R':
                    put(LEAVES[k], 100000, 9000);
                    break;
                case 'X':
                    put(LEAVES[k], 1000, 1000);
                    break;
                case 'N':
                    put(LEAVES[k], 777, NOT_STARTED);
                    break;
                }
            }
            FakeClock::SetTick(NOW);
            ASSERT_EQ(1, part.Perform(9, 1));

            EXPECT_EQ(c.Asked, part.AdjustCalls);
            EXPECT_EQ((pastTheArray ? CTimerStore::INLINE_CAPACITY : 0u) + 6, part.Timers().size());
            for (size_t k = 0; k < 6; ++k)
            {
                SCOPED_TRACE(LEAVES[k]);
                SLockoutTimer timer;
                ASSERT_TRUE(part.GetTimer(LEAVES[k], &timer));
                EXPECT_EQ(c.Durations[k], timer.Duration);
                EXPECT_EQ(c.States[k] == 'R' ? 9000u : NOW, timer.StartTick);
                if (pastTheArray && c.States[k] != '-')
                {
                    EXPECT_TRUE(part.HeldPastTheArray(LEAVES[k]));
                }
            }
            if (pastTheArray)
            {
                SLockoutTimer filler;
                ASSERT_TRUE(part.GetTimer(70000, &filler));
                EXPECT_EQ(100000, filler.Duration);
                EXPECT_EQ(1000u, filler.StartTick);
            }
        }
    }
}

// Two system objects in one process (a tool holds a server and a client
// one): each part resolves through its own object's current table, whichever
// object loaded last, and after either is released.
TEST(LockoutCoreTwoSystems, EachPartResolvesThroughItsOwnSystemsTable)
{
    FakeClock::Reset();
    FakeClock::SetTick(1000);
    auto first = std::make_unique<CTestLockoutSys>(
        Root({TypeGroup(100, 1, {SubGroup(110, {Operation(111, 1, {Affect(111, 5000)})})})}));
    auto second = std::make_unique<CTestLockoutSys>(
        Root({TypeGroup(200, 1, {SubGroup(210, {Operation(211, 1, {Affect(211, 7000)})})})}));
    ASSERT_EQ(1, first->LastLoad);
    ASSERT_EQ(1, second->LastLoad);
    auto a = std::make_unique<CTestLockoutPart>(first->Sys());
    auto b = std::make_unique<CTestLockoutPart>(second->Sys());

    // The pair (1, 1) is node 111 in the first table, 211 in the second.
    ASSERT_EQ(1, a->Perform(1, 1));
    ASSERT_EQ(1, b->Perform(1, 1));
    EXPECT_TRUE(a->Holds(111));
    EXPECT_FALSE(a->Holds(211));
    EXPECT_TRUE(b->Holds(211));
    EXPECT_FALSE(b->Holds(111));
    EXPECT_EQ(5000, a->GetDuration(1, 1));
    EXPECT_EQ(7000, b->GetDuration(1, 1));
    EXPECT_EQ(1000u, a->GetStartTick(1, 1));

    // The first object reloads, so it is the latest now; the second's
    // parts still see the second's table.
    ASSERT_EQ(1, first->Load(Root({TypeGroup(
                     100, 1, {SubGroup(110, {Operation(112, 1, {Affect(112, 3000)})})})})));
    EXPECT_EQ(-1, a->GetDuration(1, 1)); // (1, 1) is node 112 now
    EXPECT_EQ(7000, b->GetDuration(1, 1));
    FakeClock::SetTick(6000);
    EXPECT_EQ(1, a->CanPerform(1, 1));
    EXPECT_EQ(0, b->CanPerform(1, 1));

    // The latest object goes; the other's parts go on with their own table.
    a.reset();
    first.reset();
    EXPECT_EQ(7000, b->GetDuration(1, 1));
    EXPECT_EQ(0, b->CanPerform(1, 1));
    FakeClock::SetTick(8000);
    EXPECT_EQ(1, b->CanPerform(1, 1));
    EXPECT_EQ(1, b->Perform(1, 1));
    EXPECT_EQ(8000u, b->GetStartTick(1, 1));
    // A part without a system object has no table at all.
    CTestLockoutPart orphan(nullptr);
    EXPECT_EQ(0, orphan.CanPerform(1, 1));
    EXPECT_EQ(-1, orphan.GetDuration(1, 1));
}

// --- SetDuration ----------------------------------------------------------------

struct SSetDurationCase
{
    const char* Name;
    uint32_t SetAt; // ms after the start of (1,1)'s 5000 ms timer
    int32_t Duration;
    // Checks after the change, at ms after the start, in time order; the
    // last answers free.
    std::vector<std::pair<uint32_t, int32_t>> Checks;
};

class LockoutCoreSetDurationTest : public LockoutCoreTest,
                                   public ::testing::WithParamInterface<SSetDurationCase>
{
};

TEST_P(LockoutCoreSetDurationTest, HeldTimerKeepsItsStart)
{
    const SSetDurationCase& c = GetParam();
    const uint32_t start = 0xFFFFF000u; // the window crosses the wrap
    FakeClock::SetTick(start);
    ASSERT_EQ(1, Part()->Perform(1, 1));
    FakeClock::SetTick(start + c.SetAt);
    Part()->SetDuration(1, 1, c.Duration);
    EXPECT_EQ(c.Duration, Part()->GetDuration(1, 1));
    EXPECT_EQ(start, Part()->GetStartTick(1, 1));

    for (const auto& check : c.Checks)
    {
        SCOPED_TRACE(check.first);
        FakeClock::SetTick(start + check.first);
        EXPECT_EQ(check.second, Part()->CanPerform(1, 1));
    }
    EXPECT_FALSE(m_Part->Holds(111));
}

const SSetDurationCase SET_DURATION_CASES[] = {
    {"ShortenedBelowElapsed", 3000, 2000, {{3000, 1}}},
    {"Lengthened", 3000, 10000, {{3000, 0}, {9999, 0}, {10000, 1}}},
    {"ShortenedAboveElapsed", 1000, 2000, {{1999, 0}, {2000, 1}}},
    {"ExpiredButHeldRunsAgain", 6000, 10000, {{6000, 0}, {9999, 0}, {10000, 1}}},
    {"ExpiredButHeldStaysExpired", 6000, 5500, {{6000, 1}}},
};
INSTANTIATE_TEST_SUITE_P(Cases, LockoutCoreSetDurationTest, ::testing::ValuesIn(SET_DURATION_CASES),
                         CaseName<SSetDurationCase>);

// The adjustment calls out of the part (into the owner); whatever happens to
// the timer map meanwhile, the new duration lands on the timer held then.
TEST_F(LockoutCoreTest, SetDurationSurvivesAnAdjustmentThatGrowsTheMap)
{
    ASSERT_EQ(1, Part()->Perform(1, 1));
    bool growing = false;
    m_Part->Adjust = [this, &growing](int32_t duration)
    {
        if (!growing)
        {
            growing = true;
            for (int32_t id = 5000; id < 5500; ++id)
                m_Part->AddTimer(id, 1);
        }
        return duration;
    };
    Part()->SetDuration(1, 1, 777);
    EXPECT_EQ(777, Part()->GetDuration(1, 1));
    EXPECT_EQ(0u, Part()->GetStartTick(1, 1));
    EXPECT_EQ(501u, m_Part->Timers().size());
}

TEST_F(LockoutCoreTest, SetDurationOnANotStartedTimerKeepsItWaiting)
{
    ASSERT_EQ(1, Preset(Part(), 1, 1, 2000));
    Part()->SetDuration(1, 1, 3000);
    EXPECT_EQ(3000, Part()->GetDuration(1, 1));
    EXPECT_EQ(NOT_STARTED, Part()->GetStartTick(1, 1));
    EXPECT_EQ(1, Part()->CanPerform(1, 1));

    FakeClock::SetTick(10);
    ASSERT_EQ(1, Part()->Perform(1, 1));
    FakeClock::SetTick(10 + 2999);
    EXPECT_EQ(0, Part()->CanPerform(1, 1));
    FakeClock::SetTick(10 + 3000);
    EXPECT_EQ(1, Part()->CanPerform(1, 1));
}

TEST_F(LockoutCoreTest, SetDurationWithoutOwnTimerPresetsEveryAffectedLeaf)
{
    CRecordingObserver own, grouped;
    Part()->Subscribe(1, 2, &own);
    Part()->Subscribe(1, 21, &grouped);
    FakeClock::SetTick(100);
    ASSERT_EQ(1, Part()->Perform(1, 21)); // 121 runs for 300 ms
    ASSERT_EQ(0, Part()->CanPerform(1, 21));

    Part()->SetDuration(1, 2, 2000);
    // The running 121 became a waiting timer too, so its lockout is lifted;
    // the sub-group itself holds nothing, and nobody is told.
    std::map<int32_t, SLockoutTimer> timers = m_Part->Timers();
    ASSERT_EQ(3u, timers.size());
    for (int32_t id : {112, 121, 122})
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(2000, timers[id].Duration);
        EXPECT_EQ(NOT_STARTED, timers[id].StartTick);
    }
    EXPECT_EQ(1, Part()->CanPerform(1, 21));
    EXPECT_TRUE(own.Told.empty());
    EXPECT_EQ(std::vector<int32_t>({300}), grouped.Told);

    // The next Perform starts them all with the preset duration.
    FakeClock::SetTick(500);
    ASSERT_EQ(1, Part()->Perform(1, 2));
    EXPECT_EQ(std::vector<int32_t>({2000}), own.Told);
    EXPECT_EQ(std::vector<int32_t>({300, 2000}), grouped.Told);
    EXPECT_EQ(500u, Part()->GetStartTick(1, 22));
    EXPECT_EQ(2000, Part()->GetDuration(1, 22));
}

TEST_F(LockoutCoreTest, SetDurationExpandsGroupsOfAnOperationNotLockingItself)
{
    Part()->SetDuration(1, 8, 700);
    Part()->SetDuration(1, 7, 800);
    Part()->SetDuration(1, 5, 900); // locks nothing: nothing changes
    std::map<int32_t, SLockoutTimer> timers = m_Part->Timers();
    std::map<int32_t, int32_t> held;
    for (const auto& entry : timers)
        held[entry.first] = entry.second.Duration;
    EXPECT_EQ((std::map<int32_t, int32_t>{{211, 700}, {212, 700}, {221, 700}, {130, 800}}), held);
}

// --- Commands -----------------------------------------------------------------

enum ESysKind
{
    SYS_NONE,     // the part has no system object
    SYS_NO_TABLE, // a system object that never loaded a table
    SYS_TABLE,
};

struct SCommandCase
{
    const char* Name;
    int32_t Command;
    int32_t Length;
    ESysKind Sys;
    bool NullBuffer;
    int32_t Expect;
    int32_t ExpectTime; // the payload's Time afterwards
};

class LockoutCoreCommandTest : public ::testing::TestWithParam<SCommandCase>
{
};

TEST_P(LockoutCoreCommandTest, AnswersAndTouchesOnlyWhatItShould)
{
    const SCommandCase& c = GetParam();
    FakeClock::Reset();
    CTestLockoutSys withTable(CoreTable());
    CTestLockoutSys withoutTable;
    CLockoutSys* sys = c.Sys == SYS_NONE       ? nullptr
                       : c.Sys == SYS_NO_TABLE ? withoutTable.Sys()
                                               : withTable.Sys();
    CTestLockoutPart part(sys);
    // Operation (1,1) locks itself for 5000 ms.
    SLockoutCmd cmd = Cmd(1, 1, 777);
    EXPECT_EQ(c.Expect, part.OnCommand(c.Command, c.NullBuffer ? nullptr : &cmd, c.Length));
    EXPECT_EQ(1, cmd.Type);
    EXPECT_EQ(1, cmd.Value);
    EXPECT_EQ(c.ExpectTime, cmd.Time);

    std::map<int32_t, SLockoutTimer> timers = part.Timers();
    if (c.Command == CMD_LOCKOUT_PRESET && c.Expect == 1)
    {
        ASSERT_EQ(1u, timers.size());
        EXPECT_EQ(777, timers[111].Duration);
        EXPECT_EQ(NOT_STARTED, timers[111].StartTick);
    }
    else
    {
        EXPECT_TRUE(timers.empty());
    }
}

const SCommandCase COMMAND_CASES[] = {
    {"PresetStores", CMD_LOCKOUT_PRESET, 12, SYS_TABLE, false, 1, 777},
    {"PresetShortPayload", CMD_LOCKOUT_PRESET, 11, SYS_TABLE, false, 0, 777},
    {"PresetLongPayload", CMD_LOCKOUT_PRESET, 13, SYS_TABLE, false, 0, 777},
    {"PresetNoSystemObject", CMD_LOCKOUT_PRESET, 12, SYS_NONE, false, 0, 777},
    {"PresetNullBuffer", CMD_LOCKOUT_PRESET, 12, SYS_TABLE, true, 0, 777},
    {"PresetNoTable", CMD_LOCKOUT_PRESET, 12, SYS_NO_TABLE, false, 0, 777},
    {"PresetEverythingWrong", CMD_LOCKOUT_PRESET, 0, SYS_NONE, true, 0, 777},
    {"SelfTimeWrites", CMD_LOCKOUT_SELF_TIME, 12, SYS_TABLE, false, 1, 5000},
    {"SelfTimeWithoutTableWritesZero", CMD_LOCKOUT_SELF_TIME, 12, SYS_NO_TABLE, false, 1, 0},
    {"SelfTimeShortPayload", CMD_LOCKOUT_SELF_TIME, 11, SYS_TABLE, false, 0, 777},
    {"SelfTimeNegativeLength", CMD_LOCKOUT_SELF_TIME, -12, SYS_TABLE, false, 0, 777},
    {"SelfTimeNoSystemObject", CMD_LOCKOUT_SELF_TIME, 12, SYS_NONE, false, 0, 777},
    {"SelfTimeNullBuffer", CMD_LOCKOUT_SELF_TIME, 12, SYS_TABLE, true, 0, 777},
    {"OtherCommand", 2, 12, SYS_TABLE, false, 0, 777},
    {"NegativeCommand", -1, 12, SYS_TABLE, false, 0, 777},
};
INSTANTIATE_TEST_SUITE_P(Cases, LockoutCoreCommandTest, ::testing::ValuesIn(COMMAND_CASES),
                         CaseName<SCommandCase>);

struct SSelfTimeCase
{
    const char* Name;
    int32_t Type;
    int32_t Value;
    int32_t Time;
};

class LockoutCoreSelfTimeTest : public LockoutCoreTest,
                                public ::testing::WithParamInterface<SSelfTimeCase>
{
};

TEST_P(LockoutCoreSelfTimeTest, WritesTheTimeTheOperationLocksItselfOut)
{
    const SSelfTimeCase& c = GetParam();
    SLockoutCmd cmd = Cmd(c.Type, c.Value, -5);
    ASSERT_EQ(1, Part()->OnCommand(CMD_LOCKOUT_SELF_TIME, &cmd, sizeof(cmd)));
    EXPECT_EQ(c.Time, cmd.Time);
    EXPECT_EQ(c.Type, cmd.Type);
    EXPECT_EQ(c.Value, cmd.Value);
    EXPECT_TRUE(m_Part->Timers().empty());
}

const SSelfTimeCase SELF_TIME_CASES[] = {
    {"OnlyItself", 1, 1, 5000},
    {"ItselfBeforeAGroup", 1, 2, 1500},
    {"FirstOfTwoEntries", 1, 9, 3000},
    {"NotItself", 1, 4, 0},
    {"NoAffects", 1, 5, 0},
    {"UnknownPair", 9, 9, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, LockoutCoreSelfTimeTest, ::testing::ValuesIn(SELF_TIME_CASES),
                         CaseName<SSelfTimeCase>);

// --- Without a system object or a table ---------------------------------------

class LockoutCoreNoTableTest : public ::testing::TestWithParam<ESysKind>
{
};

TEST_P(LockoutCoreNoTableTest, PairOperationsEndAtOnce)
{
    FakeClock::Reset();
    CTestLockoutSys withoutTable;
    CTestLockoutPart part(GetParam() == SYS_NONE ? nullptr : withoutTable.Sys());
    CRecordingObserver observer;

    EXPECT_EQ(0, part.CanPerform(1, 1));
    EXPECT_EQ(0, part.Perform(1, 1));
    EXPECT_EQ(-1, part.GetDuration(1, 1));
    EXPECT_EQ(NOT_STARTED, part.GetStartTick(1, 1));
    part.SetDuration(1, 1, 100);
    part.Subscribe(1, 1, &observer);
    part.Unsubscribe(1, 1, &observer);
    EXPECT_TRUE(part.Timers().empty());
    // Nothing was filed, not even under -1.
    part.Tell(-1, 1);
    EXPECT_TRUE(observer.Told.empty());
}

std::string SysKindName(const ::testing::TestParamInfo<ESysKind>& param)
{
    return param.param == SYS_NONE ? "NoSystem" : "NoTable";
}

INSTANTIATE_TEST_SUITE_P(Cases, LockoutCoreNoTableTest, ::testing::Values(SYS_NONE, SYS_NO_TABLE),
                         SysKindName);

// --- Reload -------------------------------------------------------------------

TEST_F(LockoutCoreTest, ReloadReachesThePartAtOnce)
{
    ASSERT_EQ(1, Part()->Perform(1, 1));
    ASSERT_EQ(0, Part()->CanPerform(1, 1));

    // (1,1) is node 511 now, locking itself out for 100 ms.
    ASSERT_EQ(1, m_Sys.Load(Root({TypeGroup(
                     500, 1, {SubGroup(510, {Operation(511, 1, {Affect(511, 100)})})})})));
    EXPECT_EQ(1, Part()->CanPerform(1, 1));
    EXPECT_EQ(-1, Part()->GetDuration(1, 1));
    SLockoutCmd cmd = Cmd(1, 1, 0);
    ASSERT_EQ(1, Part()->OnCommand(CMD_LOCKOUT_SELF_TIME, &cmd, sizeof(cmd)));
    EXPECT_EQ(100, cmd.Time);
    ASSERT_EQ(1, Part()->Perform(1, 1));
    EXPECT_EQ(100, Part()->GetDuration(1, 1));
    EXPECT_TRUE(m_Part->Holds(111));

    // Back to the first table: node 111 is still held and running.
    ASSERT_EQ(1, m_Sys.Load(CoreTable()));
    EXPECT_EQ(0, Part()->CanPerform(1, 1));
    EXPECT_EQ(5000, Part()->GetDuration(1, 1));

    // A script that fails to load leaves the table as it was.
    ASSERT_EQ(0, m_Sys.Load(Root({TypeGroup(
                     500, 1, {SubGroup(510, {Operation(511, 1, {Affect(511, -5)})})})})));
    EXPECT_EQ(0, Part()->CanPerform(1, 1));
    EXPECT_EQ(5000, Part()->GetDuration(1, 1));
}

// --- Observers ----------------------------------------------------------------

TEST_F(LockoutCoreTest, ObserverSubscribedTwiceIsToldTwiceAndLeavesAtOnce)
{
    CRecordingObserver observer, other;
    Part()->Subscribe(1, 1, &observer);
    Part()->Subscribe(1, 1, &other);
    Part()->Subscribe(1, 1, &observer);
    Part()->Subscribe(1, 1, nullptr); // ignored, never called

    ASSERT_EQ(1, Part()->Perform(1, 1));
    EXPECT_EQ(std::vector<int32_t>({5000, 5000}), observer.Told);

    Part()->Unsubscribe(1, 1, &observer);
    Part()->Unsubscribe(1, 1, nullptr);
    Part()->Unsubscribe(1, 2, &other); // not in that list
    Part()->Unsubscribe(2, 1, &other); // no list at all
    FakeClock::Advance(5000);
    ASSERT_EQ(1, Part()->Perform(1, 1));
    EXPECT_EQ(2u, observer.Told.size());
    EXPECT_EQ(std::vector<int32_t>({5000, 5000}), other.Told);
}

TEST_F(LockoutCoreTest, WalkTellsTheDurationItBeganWith)
{
    CRecordingObserver first, second;
    first.OnTold = [this](int32_t)
    {
        // Replaces the timer, then changes the replacement.
        Preset(Part(), 1, 1, 1234);
        Part()->SetDuration(1, 1, 42);
    };
    Part()->Subscribe(1, 1, &first);
    Part()->Subscribe(1, 1, &second);

    ASSERT_EQ(1, Part()->Perform(1, 1));
    EXPECT_EQ(std::vector<int32_t>({5000}), first.Told);
    EXPECT_EQ(std::vector<int32_t>({5000}), second.Told);
    EXPECT_EQ(42, Part()->GetDuration(1, 1));
    EXPECT_EQ(NOT_STARTED, Part()->GetStartTick(1, 1));
}

TEST_F(LockoutCoreTest, ObserversAppendedDuringTheWalkAreToldInIt)
{
    SToldLog log;
    CLoggingObserver late(&log, 3);
    CRecordingObserver first;
    int calls = 0;
    first.OnTold = [&](int32_t)
    {
        if (++calls > 1)
            return;
        Part()->Subscribe(1, 1, &late);
        Part()->Subscribe(1, 1, &first); // itself once more
    };
    CLoggingObserver middle(&log, 2);
    Part()->Subscribe(1, 1, &first);
    Part()->Subscribe(1, 1, &middle);

    ASSERT_EQ(1, Part()->Perform(1, 1));
    EXPECT_EQ(2, calls);
    EXPECT_EQ(std::vector<int32_t>({2, 3}), log.IDs);
    EXPECT_EQ(std::vector<int32_t>({5000, 5000}), log.Durations);
}

TEST_F(LockoutCoreTest, UnsubscribeIsRefusedWhileAnyWalkIsInProgress)
{
    CRecordingObserver outer, inner, sameList, otherList;
    int innerCalls = 0;
    inner.OnTold = [&](int32_t)
    {
        ++innerCalls;
        Part()->Unsubscribe(1, 21, &inner);
    };
    outer.OnTold = [&](int32_t)
    {
        Part()->Unsubscribe(1, 1, &sameList);
        Part()->Unsubscribe(1, 22, &otherList);
        Part()->Unsubscribe(1, 1, &outer);
        // A nested walk that ends leaves the outer one in progress.
        Part()->Perform(1, 21);
        Part()->Unsubscribe(1, 1, &sameList);
    };
    Part()->Subscribe(1, 1, &outer);
    Part()->Subscribe(1, 1, &sameList);
    Part()->Subscribe(1, 22, &otherList);
    Part()->Subscribe(1, 21, &inner);

    ASSERT_EQ(1, Part()->Perform(1, 1));
    EXPECT_EQ(1u, outer.Told.size());
    EXPECT_EQ(std::vector<int32_t>({5000}), sameList.Told);
    EXPECT_EQ(1, innerCalls);

    // Every list stayed whole.
    FakeClock::Advance(5000);
    outer.OnTold = nullptr;
    inner.OnTold = nullptr;
    ASSERT_EQ(1, Part()->Perform(1, 1));
    ASSERT_EQ(1, Part()->Perform(1, 22));
    ASSERT_EQ(1, Part()->Perform(1, 21));
    EXPECT_EQ(2u, outer.Told.size());
    EXPECT_EQ(2u, sameList.Told.size());
    EXPECT_EQ(1u, otherList.Told.size());
    EXPECT_EQ(2u, inner.Told.size());

    // Outside every walk it is honoured.
    Part()->Unsubscribe(1, 1, &sameList);
    FakeClock::Advance(5000);
    ASSERT_EQ(1, Part()->Perform(1, 1));
    EXPECT_EQ(3u, outer.Told.size());
    EXPECT_EQ(2u, sameList.Told.size());
}

TEST_F(LockoutCoreTest, TheCoresWalkForVariantsRefusesUnsubscribeToo)
{
    CRecordingObserver observer;
    observer.OnTold = [&](int32_t) { Part()->Unsubscribe(1, 1, &observer); };
    Part()->Subscribe(1, 1, &observer);
    m_Part->Tell(111, 77);
    m_Part->Tell(111, 78);
    EXPECT_EQ(std::vector<int32_t>({77, 78}), observer.Told);
    EXPECT_TRUE(m_Part->Timers().empty());
}

// What an observer of (1,1) does from inside its call, with what it sees;
// the observer after it is still told the walk's 5000.
struct SReentryCase
{
    const char* Name;
    std::function<int32_t(CTestLockoutPart&)> Call;
    int32_t Expect;
    // What (1,1) and (1,21) hold after the walk: duration, start tick.
    int32_t OwnDuration;
    uint32_t OwnStart;
    int32_t OtherDuration;
};

class LockoutCoreReentryTest : public LockoutCoreTest,
                               public ::testing::WithParamInterface<SReentryCase>
{
};

TEST_P(LockoutCoreReentryTest, CallsBackIntoThePartFromTheWalk)
{
    const SReentryCase& c = GetParam();
    FakeClock::SetTick(300);
    CRecordingObserver caller, after, otherObserver;
    int32_t seen = -99;
    caller.OnTold = [&](int32_t) { seen = c.Call(*m_Part); };
    Part()->Subscribe(1, 1, &caller);
    Part()->Subscribe(1, 1, &after);
    Part()->Subscribe(1, 21, &otherObserver);

    ASSERT_EQ(1, Part()->Perform(1, 1));
    EXPECT_EQ(c.Expect, seen);
    EXPECT_EQ(std::vector<int32_t>({5000}), caller.Told);
    EXPECT_EQ(std::vector<int32_t>({5000}), after.Told);
    EXPECT_EQ(c.OwnDuration, Part()->GetDuration(1, 1));
    EXPECT_EQ(c.OwnStart, Part()->GetStartTick(1, 1));
    EXPECT_EQ(c.OtherDuration, Part()->GetDuration(1, 21));
    // A nested start told the other operation's observer in its own walk.
    EXPECT_EQ(c.OtherDuration == 300 ? 1u : 0u, otherObserver.Told.size());
}

const SReentryCase REENTRY_CASES[] = {
    {"CanPerformOwn", [](CTestLockoutPart& p) { return p.CanPerform(1, 1); }, 0, 5000, 300, -1},
    {"CanPerformOther", [](CTestLockoutPart& p) { return p.CanPerform(1, 21); }, 1, 5000, 300, -1},
    {"PerformOwn", [](CTestLockoutPart& p) { return p.Perform(1, 1); }, 1, 5000, 300, -1},
    {"PerformOther", [](CTestLockoutPart& p) { return p.Perform(1, 21); }, 1, 5000, 300, 300},
    {"GetDuration", [](CTestLockoutPart& p) { return p.GetDuration(1, 1); }, 5000, 5000, 300, -1},
    {"GetStartTick", [](CTestLockoutPart& p) { return static_cast<int32_t>(p.GetStartTick(1, 1)); },
     300, 5000, 300, -1},
    {"SetDurationOwn",
     [](CTestLockoutPart& p)
     {
         p.SetDuration(1, 1, 700);
         return p.GetDuration(1, 1);
     },
     700, 700, 300, -1},
    {"SetDurationPresetsOther",
     [](CTestLockoutPart& p)
     {
         p.SetDuration(1, 21, 900);
         return p.GetDuration(1, 21);
     },
     900, 5000, 300, 900},
    {"PresetCommandOwn", [](CTestLockoutPart& p) { return Preset(&p, 1, 1, 1234); }, 1, 1234,
     NOT_STARTED, -1},
    {"SelfTimeCommand",
     [](CTestLockoutPart& p)
     {
         SLockoutCmd cmd = Cmd(1, 1, 0);
         p.OnCommand(CMD_LOCKOUT_SELF_TIME, &cmd, sizeof(cmd));
         return cmd.Time;
     },
     5000, 5000, 300, -1},
};
INSTANTIATE_TEST_SUITE_P(Cases, LockoutCoreReentryTest, ::testing::ValuesIn(REENTRY_CASES),
                         CaseName<SReentryCase>);

// An observer that, from inside one walk, makes both maps grow many times
// over (new timers, new observer lists, nested walks) and the walked list
// itself grow. Nothing the walk holds may move under it; run under
// AddressSanitizer to see a stale reference.
TEST(LockoutCoreGrowth, WalkStaysValidWhateverTheObserverAdds)
{
    FakeClock::Reset();
    const int32_t count = 3000;
    std::vector<SScriptLiteral> groups = CoreTypeGroups();
    std::vector<SScriptLiteral> subGroups;
    for (int32_t g = 0; g < count / 100; ++g)
    {
        std::vector<SScriptLiteral> operations;
        for (int32_t k = 0; k < 100; ++k)
        {
            const int32_t id = 10000 + g * 100 + k;
            operations.push_back(Operation(id, g * 100 + k, {Affect(id, 60000)}));
        }
        subGroups.push_back(SubGroup(9000 + g, operations));
    }
    groups.push_back(TypeGroup(8999, 5, subGroups));
    CTestLockoutSys sys(Root(groups));
    ASSERT_EQ(1, sys.LastLoad);
    CTestLockoutPart part(sys.Sys());

    int sinkCalls = 0;
    CRecordingObserver sink;
    sink.OnTold = [&](int32_t) { ++sinkCalls; };
    std::vector<CRecordingObserver> appended(200);
    CRecordingObserver grower, after;
    bool grown = false;
    grower.OnTold = [&](int32_t)
    {
        if (grown)
            return;
        grown = true;
        for (int32_t value = 0; value < count; ++value)
        {
            part.Subscribe(5, value, &sink);
            ASSERT_EQ(1, part.Perform(5, value));
        }
        for (CRecordingObserver& observer : appended)
            part.Subscribe(1, 1, &observer);
        part.SetDuration(1, 1, 17);
    };
    part.Subscribe(1, 1, &grower);
    part.Subscribe(1, 1, &after);

    ASSERT_EQ(1, part.Perform(1, 1));
    EXPECT_EQ(count, sinkCalls);
    EXPECT_EQ(std::vector<int32_t>({5000}), after.Told);
    for (const CRecordingObserver& observer : appended)
        ASSERT_EQ(std::vector<int32_t>({5000}), observer.Told);
    EXPECT_EQ(static_cast<size_t>(count) + 1, part.Timers().size());
    EXPECT_EQ(17, part.GetDuration(1, 1));
    EXPECT_EQ(60000, part.GetDuration(5, count - 1));
    EXPECT_EQ(0, part.CanPerform(5, 0));
}

TEST(LockoutCoreLifetime, NoObserverIsToldAtDestruction)
{
    FakeClock::Reset();
    CTestLockoutSys sys(CoreTable());
    CRecordingObserver running, waiting;
    CTestLockoutPart* part = new CTestLockoutPart(sys.Sys());
    part->Subscribe(1, 1, &running);
    part->Subscribe(1, 2, &waiting);
    ASSERT_EQ(1, part->Perform(1, 1));
    ASSERT_EQ(1, Preset(part, 1, 2, 100));

    static_cast<ILockoutPart*>(part)->Release();
    EXPECT_EQ(std::vector<int32_t>({5000}), running.Told);
    EXPECT_TRUE(waiting.Told.empty());
}

// --- No memory -----------------------------------------------------------------

// An operation that runs out of memory at its n-th allocation answers its
// failure value, lets no exception out, and leaves the part usable.
struct SNoMemoryCase
{
    const char* Name;
    std::function<int32_t(CTestLockoutPart&, ILockoutObserver*)> Call;
    int32_t FailureAnswer;
};

class LockoutCoreNoMemoryTest : public LockoutCoreTest,
                                public ::testing::WithParamInterface<SNoMemoryCase>
{
};

TEST_P(LockoutCoreNoMemoryTest, FailureValueAndAUsablePart)
{
    const SNoMemoryCase& c = GetParam();
    // How many allocations the operation makes on a new part; then each of
    // them fails in turn.
    int allocations = 0;
    {
        CTestLockoutPart part(m_Sys.Sys());
        CRecordingObserver observer;
        const uint64_t before = AllocationCounter::Allocations();
        c.Call(part, &observer);
        allocations = static_cast<int>(AllocationCounter::Allocations() - before);
    }
    ASSERT_GT(allocations, 0);
    for (int failing = 0; failing < allocations; ++failing)
    {
        SCOPED_TRACE(failing);
        CTestLockoutPart part(m_Sys.Sys());
        CRecordingObserver observer;
        int32_t answer = -99;
        const uint64_t failedBefore = AllocationCounter::FailedAllocations();
        {
            CAllocationFailure failure(failing, 1);
            EXPECT_NO_THROW(answer = c.Call(part, &observer));
        }
        // The call reached the failing allocation.
        EXPECT_EQ(failedBefore + 1, AllocationCounter::FailedAllocations());
        EXPECT_EQ(c.FailureAnswer, answer);

        // Whatever was left behind must not trip the next operations.
        part.Unsubscribe(1, 1, &observer);
        EXPECT_EQ(1, part.Perform(1, 1));
        EXPECT_EQ(0, part.CanPerform(1, 1));
        part.Subscribe(1, 1, &observer);
        FakeClock::Advance(5000);
        EXPECT_EQ(1, part.Perform(1, 1));
        EXPECT_EQ(std::vector<int32_t>({5000}), observer.Told);
    }
}

const SNoMemoryCase NO_MEMORY_CASES[] = {
    {"Subscribe",
     [](CTestLockoutPart& p, ILockoutObserver* o)
     {
         p.Subscribe(1, 1, o);
         return 0;
     },
     0},
    {"Perform", [](CTestLockoutPart& p, ILockoutObserver*) { return p.Perform(1, 8); }, 0},
    // A part whose inline timers are all taken: the new leaves go to the
    // table beyond them, which allocates.
    {"PerformPastTheInlineTimers",
     [](CTestLockoutPart& p, ILockoutObserver*)
     {
         for (int32_t k = 0; k < static_cast<int32_t>(CTimerStore::INLINE_CAPACITY); ++k)
             p.AddAdjustedTimer(5000 + k, 10);
         return p.Perform(1, 8);
     },
     0},
    {"PresetCommand", [](CTestLockoutPart& p, ILockoutObserver*) { return Preset(&p, 1, 1, 50); },
     0},
    {"SetDurationExpansion",
     [](CTestLockoutPart& p, ILockoutObserver*)
     {
         p.SetDuration(1, 8, 100);
         return 0;
     },
     0},
};
INSTANTIATE_TEST_SUITE_P(Cases, LockoutCoreNoMemoryTest, ::testing::ValuesIn(NO_MEMORY_CASES),
                         CaseName<SNoMemoryCase>);

// --- The timer store -------------------------------------------------------------

// The part's store against a plain map, on random puts and erases of IDs
// from a pool wider than the inline capacity, so timers move between the
// array and the table beyond it: after every step each ID is found exactly
// when the map holds it, with the map's record, and ForEach visits every
// timer once. IDs come in runs of neighbours, as a group's operations do,
// and some collide in their tags.
TEST(LockoutTimerStore, HoldsWhatAMapHoldsInsideAndPastItsInlineCapacity)
{
    for (uint32_t seed = 1; seed <= 20; ++seed)
    {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const int32_t poolSize = seed % 2 == 0 ? 48 : 100;
        std::vector<int32_t> pool;
        for (int32_t k = 0; k < poolSize; ++k)
            pool.push_back(k % 3 == 0 ? -k * 65536 : 1000 + k);
        CTimerStore store;
        std::map<int32_t, SLockoutTimer> model;
        for (int step = 0; step < 2000; ++step)
        {
            const int32_t id = pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
            // Erases weigh less as the store fills, so it crosses its inline
            // capacity both ways.
            const int eraseWeight = step % 500 < 250 ? 1 : 3;
            if (std::uniform_int_distribution<int>(0, 3)(rng) < eraseWeight)
            {
                SLockoutTimer* held = store.Find(id);
                ASSERT_EQ(model.count(id) != 0, held != nullptr);
                if (held != nullptr)
                {
                    store.Erase(held);
                    model.erase(id);
                }
            }
            else
            {
                const SLockoutTimer timer = {id, step, static_cast<uint32_t>(step) * 7u};
                SLockoutTimer* put = store.Put(timer);
                ASSERT_EQ(id, put->ID);
                model[id] = timer;
            }
            ASSERT_EQ(model.size(), store.Size());
            for (int32_t probe : pool)
            {
                const SLockoutTimer* held = store.Find(probe);
                auto it = model.find(probe);
                ASSERT_EQ(it != model.end(), held != nullptr) << probe;
                if (held != nullptr)
                {
                    EXPECT_EQ(probe, held->ID);
                    EXPECT_EQ(it->second.Duration, held->Duration);
                    EXPECT_EQ(it->second.StartTick, held->StartTick);
                }
            }
            std::map<int32_t, int> visits;
            store.ForEach(
                [&visits](const SLockoutTimer& timer)
                {
                    ++visits[timer.ID];
                    return true;
                });
            ASSERT_EQ(model.size(), visits.size());
            for (const auto& visit : visits)
                ASSERT_EQ(1, visit.second) << visit.first;
        }
    }
}

// A store beside a plain map of what it must hold, for cases that place
// timers on chosen slots: every Check compares each ID ever put with the
// map, the store's size, and ForEach's visits (each timer once, with its
// record).
class CCheckedStore
{
public:
    // Puts a timer for `id` and answers its slot (NOT_INLINE past the
    // array).
    int32_t Put(int32_t id, int32_t duration)
    {
        const SLockoutTimer timer = {id, duration, static_cast<uint32_t>(duration) * 3u};
        SLockoutTimer* put = Store.Put(timer);
        EXPECT_EQ(id, put->ID);
        EXPECT_EQ(put, Store.Find(id));
        m_Model[id] = timer;
        m_Seen.push_back(id);
        return Store.SlotOf(put);
    }

    void Erase(int32_t id)
    {
        SLockoutTimer* held = Store.Find(id);
        ASSERT_NE(nullptr, held) << id;
        Store.Erase(held);
        m_Model.erase(id);
    }

    void Check()
    {
        for (int32_t id : m_Seen)
        {
            const SLockoutTimer* held = Store.Find(id);
            auto it = m_Model.find(id);
            ASSERT_EQ(it != m_Model.end(), held != nullptr) << id;
            if (held == nullptr)
                continue;
            EXPECT_EQ(id, held->ID);
            EXPECT_EQ(it->second.Duration, held->Duration) << id;
            EXPECT_EQ(it->second.StartTick, held->StartTick) << id;
        }
        EXPECT_EQ(m_Model.size(), Store.Size());
        std::map<int32_t, int> visits;
        Store.ForEach(
            [this, &visits](const SLockoutTimer& timer)
            {
                ++visits[timer.ID];
                auto it = m_Model.find(timer.ID);
                EXPECT_TRUE(it != m_Model.end()) << timer.ID;
                if (it != m_Model.end())
                {
                    EXPECT_EQ(it->second.Duration, timer.Duration) << timer.ID;
                }
                return true;
            });
        EXPECT_EQ(m_Model.size(), visits.size());
        for (const auto& visit : visits)
            EXPECT_EQ(1, visit.second) << visit.first;
    }

    CTimerStore Store;

private:
    std::map<int32_t, SLockoutTimer> m_Model;
    std::vector<int32_t> m_Seen;
};

// `count` IDs from `from` on whose home slot is `slot`.
std::vector<int32_t> IDsAtHome(uint32_t slot, size_t count, int32_t from = 1)
{
    std::vector<int32_t> ids;
    for (int32_t id = from; ids.size() < count; ++id)
    {
        if (CTimerStore::HomeSlot(id) == slot)
            ids.push_back(id);
    }
    return ids;
}

struct SSlotCase
{
    const char* Name;
    void (*Run)(CCheckedStore& store);
};

class LockoutTimerSlotTest : public ::testing::TestWithParam<SSlotCase>
{
};

TEST_P(LockoutTimerSlotTest, PlacesFindsAndWalksEveryTimerOnce)
{
    CCheckedStore store;
    GetParam().Run(store);
    store.Check();
}

const SSlotCase SLOT_CASES[] = {
    {"FreeHomeSlotTaken",
     [](CCheckedStore& s)
     {
         for (uint32_t slot : {0u, 7u, 31u})
             EXPECT_EQ(static_cast<int32_t>(slot), s.Put(IDsAtHome(slot, 1)[0], 10));
     }},
    // A second ID of a taken home goes beside it, where the first line
    // read for it mostly holds it too; at either end of the array the
    // neighbour is on the one side there is.
    {"TakenHomeGivesTheNearestFreeSlot",
     [](CCheckedStore& s)
     {
         for (uint32_t home : {0u, 12u, 31u})
         {
             const std::vector<int32_t> ids = IDsAtHome(home, 3, 1000 * (home + 1));
             EXPECT_EQ(static_cast<int32_t>(home), s.Put(ids[0], 1));
             const int32_t second = s.Put(ids[1], 2);
             const int32_t third = s.Put(ids[2], 3);
             EXPECT_EQ(1, abs(second - static_cast<int32_t>(home))) << home;
             EXPECT_LE(abs(third - static_cast<int32_t>(home)), 2) << home;
             EXPECT_NE(second, third);
             s.Check();
         }
     }},
    // The home's owner erased, a timer that went beside it is still found
    // (through the tags), and the free home goes to the next ID of it.
    {"HomeFreedUnderATimerBesideIt",
     [](CCheckedStore& s)
     {
         const std::vector<int32_t> ids = IDsAtHome(5, 3);
         s.Put(ids[0], 1);
         const int32_t beside = s.Put(ids[1], 2);
         s.Erase(ids[0]);
         s.Check();
         EXPECT_EQ(5, s.Put(ids[2], 3));
         EXPECT_EQ(beside, s.Store.SlotOf(s.Store.Find(ids[1])));
     }},
    {"EraseThenAddAgain",
     [](CCheckedStore& s)
     {
         const int32_t id = IDsAtHome(9, 1)[0];
         EXPECT_EQ(9, s.Put(id, 1));
         s.Erase(id);
         s.Check();
         EXPECT_EQ(9, s.Put(id, 2));
         // Put over a held timer keeps its slot.
         EXPECT_EQ(9, s.Put(id, 3));
     }},
    // Every ID of one home: all 32 slots fill, the rest go to the table,
    // and freed slots take new IDs back into the array while the table's
    // timers stay found.
    {"PastTheArrayAndBack",
     [](CCheckedStore& s)
     {
         const std::vector<int32_t> ids = IDsAtHome(16, CTimerStore::INLINE_CAPACITY + 8);
         for (size_t k = 0; k < ids.size(); ++k)
         {
             const int32_t slot = s.Put(ids[k], static_cast<int32_t>(k));
             EXPECT_EQ(k < CTimerStore::INLINE_CAPACITY, slot != CTimerStore::NOT_INLINE) << k;
         }
         s.Check();
         s.Erase(ids[3]);
         s.Erase(ids[CTimerStore::INLINE_CAPACITY + 2]);
         s.Check();
         EXPECT_NE(CTimerStore::NOT_INLINE, s.Put(IDsAtHome(2, 1)[0], 99));
         EXPECT_EQ(CTimerStore::NOT_INLINE, s.Put(IDsAtHome(3, 1)[0], 98));
         for (size_t k = CTimerStore::INLINE_CAPACITY; k < ids.size(); ++k)
         {
             if (k != CTimerStore::INLINE_CAPACITY + 2)
                 s.Erase(ids[k]);
         }
         s.Check();
         s.Erase(IDsAtHome(3, 1)[0]);
     }},
    // IDs whose hash has a zero top byte: their tag must not read as a
    // free slot.
    {"ZeroTopByteOfTheHash",
     [](CCheckedStore& s)
     {
         std::vector<int32_t> ids;
         for (int32_t id = 1; ids.size() < 4; ++id)
         {
             if ((static_cast<uint32_t>(id) * 0x9E3779B1u) >> 24 == 0)
                 ids.push_back(id);
         }
         for (int32_t id : ids)
             s.Put(id, id);
         s.Check();
         s.Erase(ids[1]);
         for (uint32_t slot = 0; slot < CTimerStore::INLINE_CAPACITY; ++slot)
             s.Put(IDsAtHome(slot, 1, 5000)[0], 7);
     }},
};
INSTANTIATE_TEST_SUITE_P(Cases, LockoutTimerSlotTest, ::testing::ValuesIn(SLOT_CASES),
                         CaseName<SSlotCase>);

// A record in the array stays where it is while other timers come and go,
// as the walks' pointers rely on between their changes.
TEST(LockoutTimerStore, ArrayRecordStaysPutWhileOthersComeAndGo)
{
    CTimerStore store;
    const std::vector<int32_t> mates = IDsAtHome(4, 12);
    SLockoutTimer* kept = store.Put(SLockoutTimer{mates[0], 77, 5});
    for (size_t k = 1; k < mates.size(); ++k)
        store.Put(SLockoutTimer{mates[k], 1, 1});
    for (size_t k = 1; k < mates.size(); k += 2)
        store.Erase(store.Find(mates[k]));
    for (int32_t id = 20000; id < 20040; ++id)
        store.Put(SLockoutTimer{id, 2, 2});
    EXPECT_EQ(kept, store.Find(mates[0]));
    EXPECT_EQ(mates[0], kept->ID);
    EXPECT_EQ(77, kept->Duration);
    EXPECT_EQ(5u, kept->StartTick);
}

// --- The table's summary ------------------------------------------------------

// A store whose array is full of IDs that never leave it, so every other ID
// put goes to the table past the array; beside the CCheckedStore it keeps
// which IDs the table holds, to check the summary against them.
class CSpilledStore
{
public:
    CSpilledStore()
    {
        for (int32_t id = FIRST_INLINE; Inline.size() < CTimerStore::INLINE_CAPACITY; ++id)
        {
            EXPECT_NE(CTimerStore::NOT_INLINE, Checked.Put(id, 5));
            Inline.push_back(id);
        }
    }

    void Spill(int32_t id)
    {
        EXPECT_EQ(CTimerStore::NOT_INLINE, Checked.Put(id, 7)) << id;
        m_Spilled[id] = true;
        m_Probes.push_back(id);
    }
    void Erase(int32_t id)
    {
        Checked.Erase(id);
        m_Spilled.erase(id);
    }

    // Every ID ever put is found exactly when held; every ID the table holds
    // is admitted; and while the table is small, the summary admits no ID
    // beyond what the bits of the held ones cover, so erases do clear it.
    void Check(const std::vector<int32_t>& alsoProbe = {})
    {
        Checked.Check();
        uint64_t covered = 0;
        for (const auto& held : m_Spilled)
        {
            covered |= CTimerStore::SummaryBits(held.first);
            EXPECT_TRUE(Checked.Store.SummaryAdmits(held.first)) << held.first;
        }
        EXPECT_EQ(!m_Spilled.empty(), Checked.Store.HasSpill());
        if (m_Spilled.size() > 64)
            return;
        std::vector<int32_t> probes = m_Probes;
        probes.insert(probes.end(), alsoProbe.begin(), alsoProbe.end());
        for (int32_t probe : probes)
        {
            const uint64_t bits = CTimerStore::SummaryBits(probe);
            EXPECT_EQ((covered & bits) == bits, Checked.Store.SummaryAdmits(probe)) << probe;
        }
    }

    size_t SpilledCount() const { return m_Spilled.size(); }

    static const int32_t FIRST_INLINE = 1;
    CCheckedStore Checked;
    std::vector<int32_t> Inline;

private:
    std::map<int32_t, bool> m_Spilled;
    std::vector<int32_t> m_Probes;
};

// The first `count` IDs from `from` on that `wanted` accepts.
std::vector<int32_t> IDsWhere(size_t count, int32_t from, bool (*wanted)(int32_t))
{
    std::vector<int32_t> ids;
    for (int32_t id = from; ids.size() < count; ++id)
    {
        if (wanted(id))
            ids.push_back(id);
    }
    return ids;
}

// An ID other than `id` whose two bits are `id`'s.
int32_t SameBitsAs(int32_t id)
{
    for (int32_t other = id + 1;; ++other)
    {
        if (CTimerStore::SummaryBits(other) == CTimerStore::SummaryBits(id))
            return other;
    }
}

struct SSummaryCase
{
    const char* Name;
    void (*Run)(CSpilledStore& store);
};

class LockoutTimerSummaryTest : public ::testing::TestWithParam<SSummaryCase>
{
};

TEST_P(LockoutTimerSummaryTest, NeverTurnsAHeldTimerAway)
{
    CSpilledStore store;
    GetParam().Run(store);
    store.Check();
}

const SSummaryCase SUMMARY_CASES[] = {
    // Two held IDs of the same two bits: erasing one leaves the other's.
    {"TwoIDsOfTheSameBits",
     [](CSpilledStore& s)
     {
         const int32_t a = 100000;
         const int32_t b = SameBitsAs(a);
         s.Spill(a);
         s.Spill(b);
         s.Check();
         s.Erase(a);
         s.Check();
         EXPECT_NE(nullptr, s.Checked.Store.Find(b));
         s.Erase(b);
         EXPECT_FALSE(s.Checked.Store.HasSpill());
     }},
    // An ID whose two bits two others cover between them is admitted but
    // not found while it is not held; held, it stays found when either of
    // the others goes, and once it and one of them are gone the summary
    // turns it away again.
    {"BitsCoveredByTwoOthers",
     [](CSpilledStore& s)
     {
         const int32_t a = 200000;
         const uint64_t bits = CTimerStore::SummaryBits(a);
         const uint64_t low = bits & (~bits + 1);
         const uint64_t high = bits & ~low;
         int32_t b = 0;
         int32_t c = 0;
         for (int32_t id = a + 1; b == 0 || c == 0; ++id)
         {
             const uint64_t other = CTimerStore::SummaryBits(id);
             if ((other & bits) == 0 || (other & bits) == bits)
                 continue;
             if (b == 0 && (other & low) != 0)
                 b = id;
             else if (c == 0 && high != 0 && (other & high) != 0)
                 c = id;
         }
         s.Spill(b);
         s.Spill(c);
         s.Check({a});
         EXPECT_TRUE(s.Checked.Store.SummaryAdmits(a));
         EXPECT_EQ(nullptr, s.Checked.Store.Find(a));
         s.Spill(a);
         s.Erase(b);
         s.Check();
         s.Erase(a);
         s.Check({a});
         EXPECT_FALSE(s.Checked.Store.SummaryAdmits(a));
         EXPECT_NE(nullptr, s.Checked.Store.Find(c));
     }},
    // A table past the summary's bits (where an erase keeps the stale bits)
    // emptied in a random order, checked after every erase: each rebuild
    // once it is small again, and the empty table, leave no held ID out.
    {"LargeTableShrinksAndEmpties",
     [](CSpilledStore& s)
     {
         std::vector<int32_t> ids;
         for (int32_t id = 300000; ids.size() < 150; id += 7)
             ids.push_back(id);
         for (int32_t id : ids)
             s.Spill(id);
         s.Check();
         std::mt19937 rng(11);
         std::shuffle(ids.begin(), ids.end(), rng);
         for (int32_t id : ids)
         {
             s.Erase(id);
             s.Check();
         }
         EXPECT_FALSE(s.Checked.Store.HasSpill());
     }},
    // A part that spilled, emptied its table and spills again: the summary
    // starts from nothing, so only the new IDs are admitted, and IDs freed
    // in the array come back into it rather than into the table.
    {"RefillsAfterEmptying",
     [](CSpilledStore& s)
     {
         for (int32_t id = 400000; id < 400010; ++id)
             s.Spill(id);
         for (int32_t id = 400000; id < 400010; ++id)
             s.Erase(id);
         s.Check();
         for (int32_t id = 400000; id < 400010; ++id)
             EXPECT_FALSE(s.Checked.Store.SummaryAdmits(id)) << id;
         for (int32_t id = 500000; id < 500006; ++id)
             s.Spill(id);
         s.Check();
         s.Erase(s.Inline[0]);
         EXPECT_NE(CTimerStore::NOT_INLINE, s.Checked.Put(400003, 9));
         s.Check();
         EXPECT_EQ(6u, s.SpilledCount());
     }},
};
INSTANTIATE_TEST_SUITE_P(Cases, LockoutTimerSummaryTest, ::testing::ValuesIn(SUMMARY_CASES),
                         CaseName<SSummaryCase>);

// Random puts and erases past a full array of IDs whose bits fall on a
// few of the summary's 64, so most of them share bits with others: after
// every step each ID is found exactly when held, and the table crosses the
// size up to which erases rebuild the summary both ways.
TEST(LockoutTimerStore, SummaryOfCollidingIDsKeepsEveryHeldOneFound)
{
    const std::vector<int32_t> pool = IDsWhere(
        120, 600000, [](int32_t id) { return (CTimerStore::SummaryBits(id) & ~0xFFull) == 0; });
    for (uint32_t seed = 1; seed <= 6; ++seed)
    {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        CSpilledStore store;
        std::map<int32_t, bool> held;
        for (int step = 0; step < 1500; ++step)
        {
            const int32_t id = pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
            const int eraseWeight = step % 600 < 300 ? 1 : 3;
            if (held.count(id) != 0 && std::uniform_int_distribution<int>(0, 3)(rng) < eraseWeight)
            {
                store.Erase(id);
                held.erase(id);
            }
            else if (held.count(id) == 0)
            {
                store.Spill(id);
                held[id] = true;
            }
            if (step % 10 == 0 || held.size() <= 66)
                store.Check();
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// --- Memory -------------------------------------------------------------------

// The free check on a part whose timers spill past the array: each state
// of a timer, in the array and in the table beyond it, met by CanPerform
// (and so by IsFree), answers as the rules say, removes only the expired
// timer it met, and leaves every other timer as it was.
struct SSpilledCheckCase
{
    const char* Name;
    bool InTable;     // the timer lies past the array, else in it
    int32_t Duration; // -1: no timer held at all
    bool Started;     // at tick 1000; the check comes at tick 1500
    int32_t Answer;
    bool HeldAfter;
};

class LockoutCoreSpilledCheckTest : public ::testing::TestWithParam<SSpilledCheckCase>
{
};

TEST_P(LockoutCoreSpilledCheckTest, CheckAnswersAndRemovesOnlyWhatItMet)
{
    const SSpilledCheckCase& c = GetParam();
    FakeClock::Reset();
    const int32_t count = static_cast<int32_t>(CTimerStore::INLINE_CAPACITY) + 8;
    std::vector<SScriptLiteral> operations;
    for (int32_t value = 0; value <= count; ++value)
        operations.push_back(Operation(1000 + value, value, {Affect(1000 + value, 60000)}));
    CTestLockoutSys sys(Root({TypeGroup(1, 1, {SubGroup(2, operations)})}));
    ASSERT_EQ(1, sys.LastLoad);
    CTestLockoutPart part(sys.Sys());
    // The array fills first; the last eight go to the table. Every other
    // timer runs until tick 61000.
    FakeClock::SetTick(1000);
    const int32_t probed = c.InTable ? count - 3 : 3;
    for (int32_t value = 0; value < count; ++value)
    {
        const int32_t id = 1000 + value;
        if (value != probed)
        {
            part.AddAdjustedTimer(id, 60000);
            part.StartTimer(id);
        }
        else if (c.Duration >= 0)
        {
            part.AddAdjustedTimer(id, c.Duration);
            if (c.Started)
                part.StartTimer(id);
        }
    }
    const int32_t probedID = 1000 + probed;
    if (c.Duration >= 0)
    {
        ASSERT_TRUE(part.Holds(probedID));
        ASSERT_EQ(c.InTable, part.HeldPastTheArray(probedID));
    }
    const std::map<int32_t, SLockoutTimer> before = part.Timers();

    FakeClock::SetTick(1500);
    EXPECT_EQ(c.Answer, part.CanPerform(1, probed));
    EXPECT_EQ(c.HeldAfter, part.Holds(probedID));
    std::map<int32_t, SLockoutTimer> expected = before;
    if (!c.HeldAfter)
        expected.erase(probedID);
    const std::map<int32_t, SLockoutTimer> after = part.Timers();
    ASSERT_EQ(expected.size(), after.size());
    for (const auto& entry : expected)
    {
        const auto it = after.find(entry.first);
        ASSERT_NE(after.end(), it) << entry.first;
        EXPECT_EQ(entry.second.Duration, it->second.Duration) << entry.first;
        EXPECT_EQ(entry.second.StartTick, it->second.StartTick) << entry.first;
    }
    // IsFree, the table walk's check, answers the same once more.
    EXPECT_EQ(c.HeldAfter && c.Started ? c.Answer : 1, part.IsFree(probedID));
}

const SSpilledCheckCase SPILLED_CHECK_CASES[] = {
    {"NoTimer", false, -1, false, 1, false},
    {"ArrayNotStarted", false, 100, false, 1, true},
    {"ArrayRunning", false, 1000, true, 0, true},
    {"ArrayExpired", false, 500, true, 1, false},
    {"TableNotStarted", true, 100, false, 1, true},
    {"TableRunning", true, 1000, true, 0, true},
    {"TableExpired", true, 500, true, 1, false},
    {"TableExpiredLongAgo", true, 0, true, 1, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, LockoutCoreSpilledCheckTest,
                         ::testing::ValuesIn(SPILLED_CHECK_CASES), CaseName<SSpilledCheckCase>);

// What a part made by the system object costs: the part and everything its
// timers hold, empty, with 30 running lockouts (a busy part, all held in the
// part object) and with 64 (past the inline capacity). The budget is set
// for x86-64; 32-bit pointers only make a part smaller.
class LockoutCoreMemoryTest : public ::testing::TestWithParam<int32_t>
{
};

TEST_P(LockoutCoreMemoryTest, PartStaysWithinItsBudget)
{
    if (sizeof(void*) != 8)
        GTEST_SKIP() << "the budget is set for 64-bit builds";
    FakeClock::Reset();
    std::vector<SScriptLiteral> operations;
    for (int32_t value = 0; value < 64; ++value)
        operations.push_back(Operation(1000 + value, value, {Affect(1000 + value, 60000)}));
    CTestLockoutSys sys(Root({TypeGroup(1, 1, {SubGroup(2, operations)})}), GetParam());
    ASSERT_EQ(1, sys.LastLoad);

    const int64_t before = HeldBytes::WithSlots();
    ILockoutPart* part = sys.Sys()->CreatePart();
    ASSERT_NE(nullptr, part);
    const int64_t empty = HeldBytes::WithSlots() - before;
    int64_t busy = 0;
    for (int32_t value = 0; value < 64; ++value)
    {
        ASSERT_EQ(1, part->Perform(1, value));
        if (value + 1 == 30)
            busy = HeldBytes::WithSlots() - before;
    }
    const int64_t full = HeldBytes::WithSlots() - before;
    // Run out and met by a check, the timers past the array go with the
    // table that held them.
    FakeClock::Advance(60000);
    for (int32_t value = 0; value < 64; ++value)
        ASSERT_EQ(1, part->CanPerform(1, value));
    const int64_t emptied = HeldBytes::WithSlots() - before;
    part->Release();
    const int64_t after = HeldBytes::WithSlots();

    EXPECT_EQ(before, after);
    EXPECT_GT(empty, 0);
    EXPECT_LE(empty, 512);
    EXPECT_LE(busy, 640);
    EXPECT_GT(full, busy);
    EXPECT_LE(full, 1536);
    EXPECT_EQ(empty, emptied);
}

std::string PartKindName(const ::testing::TestParamInfo<int32_t>& param)
{
    return param.param != 0 ? "ClientPart" : "ServerPart";
}

INSTANTIATE_TEST_SUITE_P(Kinds, LockoutCoreMemoryTest, ::testing::Values(0, 1), PartKindName);

// --- Fixed answers of the generic part interface ------------------------------

TEST_F(LockoutCoreTest, GenericPartOperationsGiveTheirFixedAnswers)
{
    EXPECT_EQ(8, Part()->GetPartID());
    EXPECT_EQ(nullptr, Part()->GetOwner());
    const uint32_t args[][2] = {{0, 0}, {1, 2}, {0xFFFFFFFFu, 7}, {0x80000000u, 0xFFFFFFFFu}};
    for (const auto& a : args)
    {
        SCOPED_TRACE(a[0]);
        EXPECT_EQ(1, Part()->HostHookA(a[0], a[1]));
        EXPECT_EQ(1, Part()->HostHookC(a[0], a[1]));
        EXPECT_EQ(1, Part()->HostHookD(a[0], a[1]));
    }
    EXPECT_EQ(1, Part()->HostHookB());

    ASSERT_EQ(1, Part()->Perform(1, 1));
    uint8_t buffer[16];
    memset(buffer, 0xAB, sizeof(buffer));
    uint32_t length = sizeof(buffer);
    EXPECT_EQ(1, Part()->GetDBContext(buffer, &length));
    EXPECT_EQ(sizeof(buffer), length);
    EXPECT_EQ(1, Part()->SaveDB(buffer, &length));
    EXPECT_EQ(sizeof(buffer), length);
    for (uint8_t byte : buffer)
        ASSERT_EQ(0xAB, byte);

    // The core ignores the record and the notification request.
    CRecordingObserver observer;
    Part()->Subscribe(1, 1, &observer);
    Part()->RestoreDB(buffer, sizeof(buffer));
    Part()->NotifyObservers(1, 1);
    EXPECT_TRUE(observer.Told.empty());
    EXPECT_EQ(1u, m_Part->Timers().size());

    int owner = 0;
    EXPECT_EQ(1, Part()->Create(&owner, buffer, sizeof(buffer)));
    EXPECT_EQ(&owner, Part()->GetOwner());
    EXPECT_EQ(1u, m_Part->Timers().size());
    EXPECT_EQ(0, Part()->SyncToClient(1));
    EXPECT_EQ(0, Part()->SetStartTick(1, 1, 5));
    EXPECT_EQ(0u, Part()->GetStartTick(1, 1));
}

} // namespace

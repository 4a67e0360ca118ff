// The client part: its lifecycle on an IClientEntity, the server's list
// applied as it arrives, NotifyObservers, SetStartTick and its fixed answers.
#include "CaseName.h"
#include "ClientEntity.h"
#include "FakeClock.h"
#include "FakeScriptLoader.h"
#include "ModuleTraceSink.h"
#include "ScriptTree.h"
#include "TraceMessages.h"
#include <lockout/ILockoutSys.h>
#include <lockout/LockoutWire.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Pairs of the table below and their node IDs.
struct SPair
{
    int32_t Type;
    int32_t Value;
};
const SPair OP_A = {1, 1};       // 111, locks itself 5000 ms
const SPair OP_B = {1, 2};       // 112, itself 3000 ms and group 120 1000 ms
const SPair OP_C = {1, 3};       // 121, itself 2000 ms
const SPair OP_D = {1, 4};       // 122, itself 0 ms
const SPair OP_UNKNOWN = {9, 9}; // not configured: ID -1
const int32_t ID_A = 111;
const int32_t ID_B = 112;
const int32_t ID_C = 121;
const int32_t ID_D = 122;

// Many operations of their own, for observers that make many lists.
const int32_t MANY_TYPE = 5;
const int32_t MANY_COUNT = 300;
const int32_t MANY_FIRST_ID = 50000;

std::unique_ptr<CScriptTree> MakeTable()
{
    std::vector<SScriptLiteral> many;
    for (int32_t i = 0; i < MANY_COUNT; ++i)
        many.push_back(Operation(MANY_FIRST_ID + i, i, {Affect(MANY_FIRST_ID + i, 10)}));
    return MakeScript(Root({
        TypeGroup(500, MANY_TYPE, {SubGroup(510, many)}),
        TypeGroup(100, 1,
                  {
                      SubGroup(110,
                               {
                                   Operation(ID_A, 1, {Affect(ID_A, 5000)}),
                                   Operation(ID_B, 2, {Affect(ID_B, 3000), Affect(120, 1000)}),
                               }),
                      SubGroup(120,
                               {
                                   Operation(ID_C, 3, {Affect(ID_C, 2000)}),
                                   Operation(ID_D, 4, {Affect(ID_D, 0)}),
                               }),
                  }),
    }));
}

struct SEntry
{
    int32_t ID;
    int32_t Remaining;
};

// A list body as the server writes it: little-endian entries, then any
// surplus bytes.
std::vector<uint8_t> Body(const std::vector<SEntry>& entries, size_t surplus = 0)
{
    std::vector<uint8_t> body;
    for (const SEntry& entry : entries)
    {
        for (uint32_t word :
             {static_cast<uint32_t>(entry.ID), static_cast<uint32_t>(entry.Remaining)})
        {
            for (int shift = 0; shift < 32; shift += 8)
                body.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    // All ones: surplus bytes read as an entry would name ID -1, which an
    // unknown pair shows.
    body.insert(body.end(), surplus, 0xFF);
    return body;
}

class CRecordingObserver final : public ILockoutObserver
{
public:
    void LOCKOUT_THISCALL OnLockout(int32_t duration) override
    {
        Told.push_back(duration);
        if (Order != nullptr)
            Order->push_back(this);
        if (Action)
            Action();
    }

    std::vector<int32_t> Told;
    std::vector<const CRecordingObserver*>* Order = nullptr;
    std::function<void()> Action;
};

// A message whose GetBody answers what the test says, and which records the
// count it was handed.
class CScriptedMsg final : public IStateMsg
{
public:
    CScriptedMsg(const uint8_t* body, uint32_t length) : m_Body(body), m_Length(length) {}

    uint16_t LOCKOUT_THISCALL GetMsgID() override { return ID; }
    const uint8_t* LOCKOUT_THISCALL GetBody(uint32_t* length) override
    {
        ++Calls;
        LengthHandedIn = length != nullptr ? *length : 0xDEADBEEF;
        if (length != nullptr)
            *length = m_Length;
        return m_Body;
    }

    uint16_t ID = MSG_LOCKOUT_LIST;
    int Calls = 0;
    uint32_t LengthHandedIn = 0xDEADBEEF;

private:
    const uint8_t* m_Body;
    uint32_t m_Length;
};

class LockoutMgrClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FakeClock::Reset();
        FakeClock::SetTick(START_TICK);
        ModuleTraceSink().Clear();
        m_Script = MakeTable();
        m_Loader.SetLoad(1, CFakeScriptLoader::DELIVER_LOADED, m_Script.get());
        ASSERT_EQ(1, CreateLockoutSysObject(&m_Sys, &ModuleTraceSink(), &m_Loader, nullptr, 1));
        ASSERT_EQ(std::vector<int32_t>({1}), m_Loader.SinkAnswers);
    }

    void TearDown() override
    {
        ReleasePart();
        if (m_Sys != nullptr)
            m_Sys->Release();
    }

    // A client part created on the test's entity.
    ILockoutPart* MakePart()
    {
        m_Part = m_Sys->CreatePart();
        // Ends the test (reported as a failure) rather than crash in it.
        if (m_Part == nullptr)
            throw std::runtime_error("CreatePart made no client part");
        EXPECT_EQ(1, m_Part->Create(&m_Entity, nullptr, 0));
        return m_Part;
    }

    void ReleasePart()
    {
        if (m_Part != nullptr)
            m_Part->Release();
        m_Part = nullptr;
    }

    // Delivers `body` from an allocation of exactly its size, so a read past
    // it is a heap overflow that the sanitizers see.
    int32_t Deliver(const std::vector<uint8_t>& body, size_t offset = 0)
    {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[offset + body.size()]);
        if (!body.empty())
            memcpy(exact.get() + offset, body.data(), body.size());
        return m_Entity.DeliverStateMsg(MSG_LOCKOUT_LIST, exact.get() + offset,
                                        static_cast<uint32_t>(body.size()));
    }

    IStateMsgSink* PartSink() const
    {
        return m_Entity.Subscriptions().empty() ? nullptr : m_Entity.Subscriptions()[0].Sink;
    }

    int32_t CanPerform(SPair pair) { return m_Part->CanPerform(pair.Type, pair.Value); }
    int32_t Duration(SPair pair) { return m_Part->GetDuration(pair.Type, pair.Value); }
    uint32_t StartTick(SPair pair) { return m_Part->GetStartTick(pair.Type, pair.Value); }

    static constexpr uint32_t START_TICK = 0x10000;

    std::unique_ptr<CScriptTree> m_Script;
    CFakeScriptLoader m_Loader;
    ILockoutSys* m_Sys = nullptr;
    CClientEntity m_Entity;
    ILockoutPart* m_Part = nullptr;
};

// --- Lifecycle --------------------------------------------------------------------

TEST_F(LockoutMgrClientTest, CreateSubscribesToTheListWithTheClientTag)
{
    ILockoutPart* part = MakePart();
    ASSERT_NE(nullptr, part);
    EXPECT_EQ(&m_Entity, part->GetOwner());
    ASSERT_EQ(1u, m_Entity.Subscriptions().size());
    EXPECT_EQ(MSG_LOCKOUT_LIST, m_Entity.Subscriptions()[0].MsgID);
    EXPECT_EQ("CLockoutMgrClient", m_Entity.Subscriptions()[0].Tag);
    EXPECT_NE(nullptr, m_Entity.Subscriptions()[0].Sink);
    EXPECT_TRUE(ModuleTraceSink().Messages().empty());
}

TEST_F(LockoutMgrClientTest, ReleaseUnsubscribesTheSameSinkOnce)
{
    MakePart();
    IStateMsgSink* sink = PartSink();
    ReleasePart();
    ASSERT_EQ(1u, m_Entity.UnsubscribeCalls().size());
    EXPECT_EQ(MSG_LOCKOUT_LIST, m_Entity.UnsubscribeCalls()[0].MsgID);
    EXPECT_EQ(sink, m_Entity.UnsubscribeCalls()[0].Sink);
    EXPECT_TRUE(m_Entity.Subscriptions().empty());
    EXPECT_EQ(0, Deliver(Body({{ID_A, 1000}})));
}

TEST_F(LockoutMgrClientTest, RefusedSubscriptionIsTracedAndThePartStaysUsable)
{
    m_Entity.SetRefuseSubscriptions(true);
    m_Entity.SetIntProp(PROP_LOCKOUT_REDUCE, 50);
    m_Part = m_Sys->CreatePart();
    ASSERT_NE(nullptr, m_Part);
    EXPECT_EQ(0, m_Part->Create(&m_Entity, nullptr, 0));
    EXPECT_EQ(&m_Entity, m_Part->GetOwner());
    ASSERT_EQ(1u, ModuleTraceSink().Messages().size());
    EXPECT_EQ(std::string(TRACE_SUBSCRIBE_FAILED), ModuleTraceSink().Messages()[0].Text);

    // Still the owner's part: its reduction applies to what it performs.
    EXPECT_EQ(1, m_Part->Perform(OP_A.Type, OP_A.Value));
    EXPECT_EQ(2500, Duration(OP_A));

    ReleasePart();
    ASSERT_EQ(1u, m_Entity.UnsubscribeCalls().size());
    EXPECT_EQ(MSG_LOCKOUT_LIST, m_Entity.UnsubscribeCalls()[0].MsgID);
}

TEST_F(LockoutMgrClientTest, NullOwnerIsRefusedAndThePartWorksWithoutReduction)
{
    m_Part = m_Sys->CreatePart();
    ASSERT_NE(nullptr, m_Part);
    EXPECT_EQ(0, m_Part->Create(nullptr, nullptr, 0));
    EXPECT_EQ(nullptr, m_Part->GetOwner());
    EXPECT_EQ(1, m_Part->Perform(OP_A.Type, OP_A.Value));
    EXPECT_EQ(5000, Duration(OP_A));
    // Released without an owner: nobody to unsubscribe from, no crash.
    ReleasePart();
    EXPECT_TRUE(m_Entity.UnsubscribeCalls().empty());
}

TEST_F(LockoutMgrClientTest, ReleaseWithoutCreateCallsNoEntity)
{
    m_Part = m_Sys->CreatePart();
    ASSERT_NE(nullptr, m_Part);
    ReleasePart();
    EXPECT_TRUE(m_Entity.UnsubscribeCalls().empty());
    EXPECT_EQ(0, m_Entity.PropertyReads());
}

TEST_F(LockoutMgrClientTest, ClientTableKeepsTheConfiguredTimes)
{
    // No 200 ms shortening on a client: its own lockouts last as configured.
    MakePart();
    EXPECT_EQ(1, m_Part->Perform(OP_B.Type, OP_B.Value));
    EXPECT_EQ(3000, Duration(OP_B));
    EXPECT_EQ(1000, Duration(OP_C));
    EXPECT_EQ(1000, Duration(OP_D));
    EXPECT_EQ(5000, m_Sys->GetSelfLockoutTime(OP_A.Type, OP_A.Value));
}

// --- Fixed answers -------------------------------------------------------------

TEST_F(LockoutMgrClientTest, KeepsNoRecordAndSendsNothing)
{
    MakePart();
    EXPECT_EQ(1, m_Part->Perform(OP_A.Type, OP_A.Value));

    uint8_t buffer[64];
    memset(buffer, 0x5A, sizeof(buffer));
    for (uint32_t capacity : {0u, 3u, 10u, 64u})
    {
        SCOPED_TRACE(capacity);
        uint32_t length = capacity;
        EXPECT_EQ(1, m_Part->SaveDB(buffer, &length));
        EXPECT_EQ(capacity, length);
        length = capacity;
        EXPECT_EQ(1, m_Part->GetDBContext(buffer, &length));
        EXPECT_EQ(capacity, length);
    }
    for (uint8_t byte : buffer)
        ASSERT_EQ(0x5A, byte);
    EXPECT_EQ(1, m_Part->SaveDB(nullptr, nullptr));

    for (uint64_t uid : {0ull, 1ull, 0xFFFFFFFFFFFFFFFFull})
        EXPECT_EQ(0, m_Part->SyncToClient(uid));

    // A record that a server part would restore (saved now, 5 minutes left
    // on C): the client ignores it.
    uint8_t record[10] = {0};
    const uint32_t saveTime = static_cast<uint32_t>(FakeClock::GetCalendarTime());
    for (int i = 0; i < 4; ++i)
        record[i] = static_cast<uint8_t>(saveTime >> (8 * i));
    record[4] = static_cast<uint8_t>(ID_C);
    record[8] = 5;
    m_Part->RestoreDB(record, sizeof(record));
    m_Part->RestoreDB(nullptr, 100);
    EXPECT_EQ(-1, Duration(OP_C));
    EXPECT_EQ(5000, Duration(OP_A));
}

// --- The list ------------------------------------------------------------------

struct SExpectedTimer
{
    SPair Pair;
    int32_t Duration; // -1: no timer held
};

struct SListCase
{
    const char* Name;
    std::vector<uint8_t> Body;
    size_t Offset; // of the body in its buffer: odd ones are unaligned
    std::vector<SExpectedTimer> Expected;
};

class LockoutMgrClientListTest : public LockoutMgrClientTest,
                                 public ::testing::WithParamInterface<SListCase>
{
};

TEST_P(LockoutMgrClientListTest, AppliesWholeEntriesOnly)
{
    const SListCase& c = GetParam();
    MakePart();
    EXPECT_EQ(1, Deliver(c.Body, c.Offset));
    for (const SExpectedTimer& expected : c.Expected)
    {
        SCOPED_TRACE(testing::Message()
                     << "pair " << expected.Pair.Type << "," << expected.Pair.Value);
        EXPECT_EQ(expected.Duration, Duration(expected.Pair));
        // Every applied entry is started at its arrival.
        EXPECT_EQ(expected.Duration == -1 ? LOCKOUT_TICK_NOT_STARTED : START_TICK,
                  StartTick(expected.Pair));
    }
}

std::vector<uint8_t> Bytes(size_t count)
{
    return std::vector<uint8_t>(count, 0x11);
}

const SListCase LIST_CASES[] = {
    {"Empty", Bytes(0), 0, {{OP_A, -1}, {OP_B, -1}}},
    {"BelowOneEntry", Body({}, 7), 0, {{OP_A, -1}, {OP_B, -1}, {OP_UNKNOWN, -1}}},
    {"OneEntry", Body({{ID_A, 4000}}), 0, {{OP_A, 4000}, {OP_B, -1}}},
    {"TwoEntriesAndFourSurplusBytes",
     Body({{ID_A, 4000}, {ID_C, 1500}}, 4),
     0,
     {{OP_A, 4000}, {OP_C, 1500}, {OP_B, -1}, {OP_UNKNOWN, -1}}},
    {"SevenSurplusBytes", Body({{ID_B, 100}}, 7), 0, {{OP_B, 100}, {OP_A, -1}, {OP_UNKNOWN, -1}}},
    {"SameIdTwiceTheSecondWins", Body({{ID_A, 4000}, {ID_A, 700}}), 0, {{OP_A, 700}}},
    {"UnalignedBody", Body({{ID_A, 4000}, {ID_C, 1500}}), 1, {{OP_A, 4000}, {OP_C, 1500}}},
    {"UnalignedByThree", Body({{ID_D, 9}}, 3), 3, {{OP_D, 9}, {OP_UNKNOWN, -1}}},
    {"RunOutTimesStillMakeTimers", Body({{ID_A, 0}, {ID_B, -2000}}), 0, {{OP_A, 0}, {OP_B, -2000}}},
    {"ExtremeTimes",
     Body({{ID_A, INT32_MAX}, {ID_B, INT32_MIN}}),
     0,
     {{OP_A, INT32_MAX}, {OP_B, INT32_MIN}}},
    // An ID the table does not know is kept like any other; ID -1 is what an
    // unknown pair resolves to, so it can be seen.
    {"UnknownIds",
     Body({{-1, 3000}, {987654, 10}, {INT32_MIN, 5}}),
     0,
     {{OP_UNKNOWN, 3000}, {OP_A, -1}}},
};

INSTANTIATE_TEST_SUITE_P(Bodies, LockoutMgrClientListTest, ::testing::ValuesIn(LIST_CASES),
                         SCaseName());

TEST_F(LockoutMgrClientTest, AppliedEntryLocksOutFromItsArrival)
{
    MakePart();
    FakeClock::SetTick(START_TICK + 100);
    Deliver(Body({{ID_C, 1500}, {ID_B, -2000}}));
    FakeClock::SetTick(START_TICK + 100 + 1499);
    EXPECT_EQ(0, CanPerform(OP_C));
    // Run out on arrival: free at the first check, which removes it.
    EXPECT_EQ(1, CanPerform(OP_B));
    EXPECT_EQ(-1, Duration(OP_B));
    FakeClock::SetTick(START_TICK + 100 + 1500);
    EXPECT_EQ(1, CanPerform(OP_C));
    EXPECT_EQ(-1, Duration(OP_C));
}

TEST_F(LockoutMgrClientTest, EntryReplacesARunningTimerAndLeavesUnnamedOnes)
{
    MakePart();
    ASSERT_EQ(1, m_Part->Perform(OP_A.Type, OP_A.Value)); // 5000 ms from START_TICK
    ASSERT_EQ(1, m_Part->Perform(OP_C.Type, OP_C.Value)); // 2000 ms from START_TICK

    // 5000 ms still to run on A when the list says 3000 from now, and a
    // longer time than its own for nothing else: A follows the list, C stays.
    FakeClock::SetTick(START_TICK + 10);
    Deliver(Body({{ID_A, 3000}}));
    EXPECT_EQ(3000, Duration(OP_A));
    EXPECT_EQ(START_TICK + 10, StartTick(OP_A));
    EXPECT_EQ(2000, Duration(OP_C));
    EXPECT_EQ(START_TICK, StartTick(OP_C));

    FakeClock::SetTick(START_TICK + 3009);
    EXPECT_EQ(0, CanPerform(OP_A));
    FakeClock::SetTick(START_TICK + 3010);
    EXPECT_EQ(1, CanPerform(OP_A));

    // And a longer time over a running one lengthens it.
    ASSERT_EQ(1, m_Part->Perform(OP_C.Type, OP_C.Value)); // 2000 ms from +3010
    Deliver(Body({{ID_C, 60000}}));
    FakeClock::SetTick(START_TICK + 3010 + 59999);
    EXPECT_EQ(0, CanPerform(OP_C));
}

TEST_F(LockoutMgrClientTest, EntryOverAPresetTimerReplacesItsDuration)
{
    MakePart();
    SLockoutCmd preset = {OP_A.Type, OP_A.Value, 800};
    ASSERT_EQ(1, m_Part->OnCommand(CMD_LOCKOUT_PRESET, &preset, sizeof(preset)));
    Deliver(Body({{ID_A, 4000}}));
    EXPECT_EQ(4000, Duration(OP_A));
    EXPECT_EQ(START_TICK, StartTick(OP_A));
}

TEST_F(LockoutMgrClientTest, VeryLongBodyIsReadToItsLastWholeEntry)
{
    MakePart();
    std::vector<SEntry> entries;
    for (int32_t i = 0; i < 65536; ++i)
        entries.push_back({i % 2 == 0 ? ID_A : 100000 + i, i});
    entries.back() = {ID_A, 424242};
    EXPECT_EQ(1, Deliver(Body(entries, 5)));
    EXPECT_EQ(424242, Duration(OP_A));
}

struct SReductionCase
{
    const char* Name;
    int32_t Kind;
    int32_t Percent;
    int32_t OwnPerform; // A's 5000 ms after the client's own reduction
};

class LockoutMgrClientReductionTest : public LockoutMgrClientTest,
                                      public ::testing::WithParamInterface<SReductionCase>
{
};

// The server sends what is left of a duration it already reduced: the client
// stores it as sent (a second reduction would end the lockout on the client
// before the server's), while its own Perform still reduces.
TEST_P(LockoutMgrClientReductionTest, ReceivedTimeIsKeptAsSentAndOwnPerformIsReduced)
{
    const SReductionCase& c = GetParam();
    m_Entity.SetKind(c.Kind);
    m_Entity.SetIntProp(PROP_LOCKOUT_REDUCE, c.Percent);
    MakePart();
    CRecordingObserver observer;
    m_Part->Subscribe(OP_A.Type, OP_A.Value, &observer);

    Deliver(Body({{ID_A, 10000}}));
    EXPECT_EQ(10000, Duration(OP_A));
    EXPECT_EQ(std::vector<int32_t>({10000}), observer.Told);

    FakeClock::Advance(10000);
    ASSERT_EQ(1, m_Part->Perform(OP_A.Type, OP_A.Value));
    EXPECT_EQ(c.OwnPerform, Duration(OP_A));
    EXPECT_EQ(std::vector<int32_t>({10000, c.OwnPerform}), observer.Told);
    if (c.Kind != ENTITY_KIND_PLAYER)
    {
        EXPECT_EQ(0, m_Entity.PropertyReads());
    }
}

// Own Perform results computed outside this code: factor = float32(1 -
// p/100), product in double, truncated toward zero.
const SReductionCase REDUCTION_CASES[] = {
    {"TenPercent", 1, 10, 4499},
    {"FivePercent", 1, 5, 4749},
    {"TwentyPercent", 1, 20, 4000},
    {"Half", 1, 50, 2500},
    {"All", 1, 100, 0},
    {"AboveAllLeavesIt", 1, 101, 5000},
    {"NegativeLengthens", 1, -50, 7500},
    {"NoneAtZero", 1, 0, 5000},
    {"OtherKindLeavesIt", 2, 10, 5000},
};

INSTANTIATE_TEST_SUITE_P(Owners, LockoutMgrClientReductionTest,
                         ::testing::ValuesIn(REDUCTION_CASES), SCaseName());

// The counter's last value is the not-started marker: a list arriving then
// starts its timers a millisecond earlier, so they lock out at once.
TEST_F(LockoutMgrClientTest, ListArrivingAtTheMarkerTickStartsOneMillisecondEarlier)
{
    MakePart();
    CRecordingObserver observer;
    m_Part->Subscribe(OP_A.Type, OP_A.Value, &observer);
    FakeClock::SetTick(0xFFFFFFFFu);
    Deliver(Body({{ID_A, 3000}}));
    EXPECT_EQ(std::vector<int32_t>({3000}), observer.Told);
    EXPECT_EQ(0xFFFFFFFEu, StartTick(OP_A));
    EXPECT_EQ(0, CanPerform(OP_A));
    FakeClock::SetTick(2997);
    EXPECT_EQ(0, CanPerform(OP_A));
    FakeClock::SetTick(2998);
    EXPECT_EQ(1, CanPerform(OP_A));
}

// Only the lockout list is read as one: a host may deliver every message
// to every sink.
TEST_F(LockoutMgrClientTest, MessagesOtherThanTheListAreIgnored)
{
    MakePart();
    const std::vector<uint8_t> body = Body({{ID_A, 10000}});
    for (uint16_t id : {uint16_t(0), uint16_t(MSG_LOCKOUT_LIST - 1), uint16_t(MSG_LOCKOUT_LIST + 1),
                        uint16_t(0x4A10), uint16_t(0xFFFF)})
    {
        SCOPED_TRACE(id);
        CScriptedMsg msg(body.data(), static_cast<uint32_t>(body.size()));
        msg.ID = id;
        PartSink()->OnStateMsg(&msg);
        EXPECT_EQ(0, msg.Calls) << "the body of another message is not read";
        EXPECT_EQ(-1, Duration(OP_A));
    }
    CScriptedMsg list(body.data(), static_cast<uint32_t>(body.size()));
    PartSink()->OnStateMsg(&list);
    EXPECT_EQ(10000, Duration(OP_A));
}

TEST_F(LockoutMgrClientTest, ObserversAreToldInOrderAsEachEntryStarts)
{
    MakePart();
    std::vector<const CRecordingObserver*> order;
    CRecordingObserver first, second, other;
    first.Order = second.Order = other.Order = &order;
    m_Part->Subscribe(OP_A.Type, OP_A.Value, &first);
    m_Part->Subscribe(OP_A.Type, OP_A.Value, &second);
    m_Part->Subscribe(OP_C.Type, OP_C.Value, &other);

    Deliver(Body({{ID_C, 1200}, {ID_A, 3400}}));
    EXPECT_EQ(std::vector<const CRecordingObserver*>({&other, &first, &second}), order);
    EXPECT_EQ(std::vector<int32_t>({3400}), first.Told);
    EXPECT_EQ(std::vector<int32_t>({3400}), second.Told);
    EXPECT_EQ(std::vector<int32_t>({1200}), other.Told);
}

// --- OnStateMsg ------------------------------------------------------------------

TEST_F(LockoutMgrClientTest, OnStateMsgHandsGetBodyAZeroCount)
{
    MakePart();
    const std::vector<uint8_t> body = Body({{ID_A, 2500}});
    CScriptedMsg msg(body.data(), static_cast<uint32_t>(body.size()));
    PartSink()->OnStateMsg(&msg);
    EXPECT_EQ(1, msg.Calls);
    EXPECT_EQ(0u, msg.LengthHandedIn);
    EXPECT_EQ(2500, Duration(OP_A));
}

TEST_F(LockoutMgrClientTest, NullMessageOrBodyAppliesNothing)
{
    MakePart();
    PartSink()->OnStateMsg(nullptr);
    for (uint32_t length : {0u, 8u, 16u, 0xFFFFFFF8u})
    {
        SCOPED_TRACE(length);
        CScriptedMsg msg(nullptr, length);
        PartSink()->OnStateMsg(&msg);
        EXPECT_EQ(1, msg.Calls);
    }
    EXPECT_EQ(-1, Duration(OP_A));
    EXPECT_EQ(-1, Duration(OP_UNKNOWN));
}

// --- NotifyObservers -------------------------------------------------------------

TEST_F(LockoutMgrClientTest, NotifyObserversTellsTheHeldDurationOrZero)
{
    MakePart();
    struct SCase
    {
        const char* Name;
        std::function<void(ILockoutPart*)> Prepare;
        int32_t Told;
    };
    const SCase cases[] = {
        {"NoTimer", [](ILockoutPart*) {}, 0},
        {"NotStarted",
         [](ILockoutPart* part)
         {
             SLockoutCmd preset = {OP_C.Type, OP_C.Value, 3000};
             part->OnCommand(CMD_LOCKOUT_PRESET, &preset, sizeof(preset));
         },
         3000},
        {"Running", [](ILockoutPart* part) { part->Perform(OP_C.Type, OP_C.Value); }, 2000},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ReleasePart();
        MakePart();
        std::vector<const CRecordingObserver*> order;
        CRecordingObserver first, second;
        first.Order = second.Order = &order;
        m_Part->Subscribe(OP_C.Type, OP_C.Value, &first);
        m_Part->Subscribe(OP_C.Type, OP_C.Value, &second);
        c.Prepare(m_Part);
        first.Told.clear();
        second.Told.clear();
        order.clear();
        const int32_t durationBefore = Duration(OP_C);
        const uint32_t startBefore = StartTick(OP_C);

        m_Part->NotifyObservers(OP_C.Type, OP_C.Value);
        EXPECT_EQ(std::vector<int32_t>({c.Told}), first.Told);
        EXPECT_EQ(std::vector<int32_t>({c.Told}), second.Told);
        EXPECT_EQ(std::vector<const CRecordingObserver*>({&first, &second}), order);
        EXPECT_EQ(durationBefore, Duration(OP_C));
        EXPECT_EQ(startBefore, StartTick(OP_C));
    }
}

TEST_F(LockoutMgrClientTest, NotifyObserversReachesOnlyThatOperationsList)
{
    MakePart();
    CRecordingObserver mine, unknown;
    m_Part->Subscribe(OP_D.Type, OP_D.Value, &mine);
    m_Part->Subscribe(OP_UNKNOWN.Type, OP_UNKNOWN.Value, &unknown);
    // No list for A: nothing happens.
    m_Part->NotifyObservers(OP_A.Type, OP_A.Value);
    EXPECT_TRUE(mine.Told.empty());
    EXPECT_TRUE(unknown.Told.empty());
    // Any unknown pair is ID -1, and so is its list.
    m_Part->NotifyObservers(77, 78);
    EXPECT_EQ(std::vector<int32_t>({0}), unknown.Told);
    EXPECT_TRUE(mine.Told.empty());
}

TEST_F(LockoutMgrClientTest, ObserverUnsubscribingItselfDuringNotifyIsRefused)
{
    MakePart();
    ASSERT_EQ(1, m_Part->Perform(OP_C.Type, OP_C.Value));
    CRecordingObserver quitter, after;
    quitter.Action = [&] { m_Part->Unsubscribe(OP_C.Type, OP_C.Value, &quitter); };
    m_Part->Subscribe(OP_C.Type, OP_C.Value, &quitter);
    m_Part->Subscribe(OP_C.Type, OP_C.Value, &after);

    m_Part->NotifyObservers(OP_C.Type, OP_C.Value);
    EXPECT_EQ(std::vector<int32_t>({2000}), quitter.Told);
    EXPECT_EQ(std::vector<int32_t>({2000}), after.Told);

    // Refused, so still subscribed: told again at the next walk.
    quitter.Action = nullptr;
    m_Part->NotifyObservers(OP_C.Type, OP_C.Value);
    EXPECT_EQ(2u, quitter.Told.size());

    // Outside a walk the same call is honoured.
    m_Part->Unsubscribe(OP_C.Type, OP_C.Value, &quitter);
    m_Part->NotifyObservers(OP_C.Type, OP_C.Value);
    EXPECT_EQ(2u, quitter.Told.size());
    EXPECT_EQ(3u, after.Told.size());
}

TEST_F(LockoutMgrClientTest, NotifyWalkSurvivesWhatObserversDoToThePart)
{
    MakePart();
    ASSERT_EQ(1, m_Part->Perform(OP_A.Type, OP_A.Value));
    CRecordingObserver busy, last, late, elsewhere;
    // Grows both maps of the part (hundreds of new observer lists and
    // timers), replaces and restarts the walked operation's timer (a nested
    // walk of the same list), changes its duration, and appends to the list
    // being walked.
    bool done = false;
    busy.Action = [&]
    {
        if (done)
            return;
        done = true;
        for (int32_t value = 0; value < MANY_COUNT; ++value)
            m_Part->Subscribe(MANY_TYPE, value, &elsewhere);
        std::vector<SEntry> entries;
        for (int32_t id = 60000; id < 60400; ++id)
            entries.push_back({id, 100});
        entries.push_back({ID_A, 1});
        Deliver(Body(entries));
        m_Part->SetDuration(OP_A.Type, OP_A.Value, 42);
        m_Part->Subscribe(OP_A.Type, OP_A.Value, &late);
    };
    m_Part->Subscribe(OP_A.Type, OP_A.Value, &busy);
    m_Part->Subscribe(OP_A.Type, OP_A.Value, &last);

    m_Part->NotifyObservers(OP_A.Type, OP_A.Value);
    // The outer walk tells what it took when it began, to every entry,
    // appended ones included; the nested start told the new time to those
    // subscribed then.
    EXPECT_EQ(std::vector<int32_t>({5000, 1}), busy.Told);
    EXPECT_EQ(std::vector<int32_t>({1, 5000}), last.Told);
    EXPECT_EQ(std::vector<int32_t>({5000}), late.Told);
    EXPECT_TRUE(elsewhere.Told.empty());
    EXPECT_EQ(42, Duration(OP_A));
}

// --- SetStartTick ----------------------------------------------------------------

TEST_F(LockoutMgrClientTest, SetStartTickOverwritesTheHeldTimersStart)
{
    struct SCase
    {
        const char* Name;
        uint32_t Tick;
        int32_t FreeNow; // CanPerform right after, at START_TICK + 1000
    };
    const SCase cases[] = {
        {"Later", START_TICK + 500, 0},
        {"FarEnoughBackToExpire", START_TICK + 1000 - 2000, 1},
        {"JustShortOfExpiry", START_TICK + 1000 - 1999, 0},
        {"NotStartedMarker", LOCKOUT_TICK_NOT_STARTED, 1},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ReleasePart();
        MakePart();
        FakeClock::SetTick(START_TICK);
        CRecordingObserver observer;
        m_Part->Subscribe(OP_C.Type, OP_C.Value, &observer);
        ASSERT_EQ(1, m_Part->Perform(OP_C.Type, OP_C.Value)); // 2000 ms
        observer.Told.clear();

        EXPECT_EQ(0, m_Part->SetStartTick(OP_C.Type, OP_C.Value, c.Tick));
        EXPECT_EQ(c.Tick, StartTick(OP_C));
        EXPECT_TRUE(observer.Told.empty());
        FakeClock::SetTick(START_TICK + 1000);
        EXPECT_EQ(c.FreeNow, CanPerform(OP_C));
    }
}

TEST_F(LockoutMgrClientTest, SetStartTickToTheMarkerLeavesADurationForTheNextPerform)
{
    MakePart();
    Deliver(Body({{ID_A, 700}}));
    EXPECT_EQ(0, m_Part->SetStartTick(OP_A.Type, OP_A.Value, LOCKOUT_TICK_NOT_STARTED));
    EXPECT_EQ(1, CanPerform(OP_A));
    FakeClock::SetTick(START_TICK + 50);
    ASSERT_EQ(1, m_Part->Perform(OP_A.Type, OP_A.Value));
    EXPECT_EQ(700, Duration(OP_A));
    EXPECT_EQ(START_TICK + 50, StartTick(OP_A));
}

TEST_F(LockoutMgrClientTest, SetStartTickWithoutATimerChangesNothing)
{
    MakePart();
    for (SPair pair : {OP_A, OP_UNKNOWN})
    {
        EXPECT_EQ(0, m_Part->SetStartTick(pair.Type, pair.Value, 1234));
        EXPECT_EQ(LOCKOUT_TICK_NOT_STARTED, StartTick(pair));
        EXPECT_EQ(-1, Duration(pair));
    }
}

} // namespace

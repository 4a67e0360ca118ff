// The server part: its database record, its state message to the client,
// the owner's reduction of stored durations, and a relog through the system
// object with the reference host's server entity.
#include "LockoutMgrServer.h"
#include "FakeClock.h"
#include "FakeScriptLoader.h"
#include "LockoutReduce.h"
#include "ModuleTraceSink.h"
#include "ScriptTree.h"
#include "ServerEntity.h"
#include <lockout/ILockoutSys.h>
#include <lockout/LockoutWire.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

typedef std::vector<uint8_t> CBytes;
typedef std::map<int32_t, int32_t> CTimerList; // ID -> remaining ms

// The eight bytes all differ, so a swapped or shifted byte in the message header shows up when the
// tests compare it byte by byte.
const uint64_t OWNER_UID = 0x1122334455667788ull;
const int64_t DAY = 86400;
// "订阅状态消息失败" as the host receives it: GBK bytes.
const char SUBSCRIBE_FAILED_GBK[] =
    "\xb6\xa9\xd4\xc4\xd7\xb4\xcc\xac\xcf\xfb\xcf\xa2\xca\xa7\xb0\xdc";

// A server table takes 200 ms off every configured time, so these lock out
// for 5 s, 2, 10, 60 and 25 minutes.
std::unique_ptr<CScriptTree> MakeServerScript()
{
    // Calls such as Perform(1, 3) use the second number of a group or operation, while timers are
    // held under the affect's ID, here 113. Operation 1 starts two timers, 111 and 112, and shares
    // 112 with operation 2, which lets a test start one lockout by way of another operation.
    return MakeScript(Root(
        {TypeGroup(100, 1,
                   {SubGroup(110, {
                                      Operation(111, 1, {Affect(111, 5200), Affect(112, 120200)}),
                                      Operation(112, 2, {Affect(112, 600200)}),
                                      Operation(113, 3, {Affect(113, 3600200)}),
                                      Operation(114, 4, {Affect(114, 1500200)}),
                                  })})}));
}

// One lockout as the record stores it: four bytes of ID, then two of minutes. MakeRecord writes
// the fields one at a time, so padding in this struct does not reach the record.
struct SDBEntry
{
    int32_t ID;
    uint16_t Minutes;
};

// A record as the format lays it out, byte by byte, independent of the code
// under test.
CBytes MakeRecord(int64_t saveTime, std::vector<SDBEntry> entries)
{
    CBytes bytes;
    // The conversion keeps the time modulo 2^32, so cases may save before 1970 or past 2^32
    // seconds. A time of 4294967296 + 410 is stored as 410.
    const uint32_t t = static_cast<uint32_t>(saveTime);
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(t >> shift));
    for (const SDBEntry& e : entries)
    {
        // Going through the unsigned type gives a negative ID defined shifts: -5 becomes
        // 0xFFFFFFFB and is written as FB FF FF FF.
        const uint32_t id = static_cast<uint32_t>(e.ID);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(id >> shift));
        // Low byte first, like the other fields: 300 minutes, 0x012C, would be written as 2C 01.
        bytes.push_back(static_cast<uint8_t>(e.Minutes));
        bytes.push_back(static_cast<uint8_t>(e.Minutes >> 8));
    }
    return bytes;
}

// Reads four bytes, lowest first, whatever the byte order of the machine. It takes no length, so
// the caller must have checked that four bytes are there. FE FF FF FF reads as -2.
int32_t ReadI32(const uint8_t* at)
{
    // Each byte is widened to unsigned before its shift, because a plain uint8_t promotes to int,
    // where a shift by 24 could run into the sign bit.
    return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                                (static_cast<uint32_t>(at[2]) << 16) |
                                (static_cast<uint32_t>(at[3]) << 24));
}

// Entries of a saved record, ID -> minutes.
std::map<int32_t, int> RecordEntries(const uint8_t* record, uint32_t length)
{
    std::map<int32_t, int> entries;
    // Starts behind the four bytes of save time and takes whole entries only. With a length of 15
    // the entry at 4 ends at 10 and is read, while the one at 10 would end at 16 and is left out.
    for (uint32_t at = 4; at + 6 <= length; at += 6)
        entries[ReadI32(record + at)] = record[at + 4] | (record[at + 5] << 8);
    // Two entries with the same ID would fall together in the map. Tests that also compare the
    // entry count with the length therefore notice a lockout written twice.
    return entries;
}

// Entries of a sent message, ID -> remaining ms.
CTimerList MessageEntries(const CBytes& message)
{
    CTimerList entries;
    // The entries follow a header of 14 bytes and take 8 bytes each, so a message of 30 bytes
    // yields two, at 14 and 22.
    for (size_t at = 14; at + 8 <= message.size(); at += 8)
        entries[ReadI32(&message[at])] = ReadI32(&message[at + 4]);
    return entries;
}

// Each test starts with a system object and one part that has no owner yet. The test calls Create
// itself, so that it can choose the record, the entity's kind and its properties beforehand.
class ServerPartTest : public ::testing::Test
{
protected:
    ServerPartTest() : m_Script(MakeServerScript()), m_Entity(OWNER_UID, "hero") {}

    void SetUp() override
    {
        // The clock and the trace sink are shared by all tests of the process, so what an earlier
        // test left in them has to go first.
        FakeClock::Reset();
        ModuleTraceSink().Clear();
        // The loader gets its answer before the system object is created, because it is handed
        // over in that call.
        m_Loader.SetLoad(1, CFakeScriptLoader::DELIVER_LOADED, m_Script.get(), "test");
        ASSERT_EQ(1, CreateLockoutSysObject(&m_Sys, &ModuleTraceSink(), &m_Loader, nullptr, 0));
        ASSERT_NE(nullptr, m_Sys);
        NewPart();
    }

    void TearDown() override
    {
        // The part goes before the system object that made it. GoogleTest runs TearDown even when
        // SetUp stopped at a failed assertion, so both pointers may still be null here.
        ReleasePart();
        if (m_Sys != nullptr)
            m_Sys->Release();
    }

    // Overwrites m_Part without releasing it, so a test that wants a fresh part calls ReleasePart
    // first. A failed assertion in here leaves this helper only, not the test that called it.
    void NewPart()
    {
        m_Part = m_Sys->CreatePart();
        ASSERT_NE(nullptr, m_Part);
        // Most calls go through the interface. The concrete pointer is needed for AddTimer,
        // StartTimer, AdjustDuration and BuildLockoutList, and for the part's role as a message
        // sink. Both pointers name the same object, and only m_Part is released.
        m_Server = dynamic_cast<CLockoutMgrServer*>(m_Part);
        ASSERT_NE(nullptr, m_Server) << "a server's system object made another kind of part";
    }

    void ReleasePart()
    {
        if (m_Part != nullptr)
            m_Part->Release();
        // Clearing both pointers makes a second call harmless, so a test may release the part
        // itself and TearDown can still call this.
        m_Part = nullptr;
        m_Server = nullptr;
    }

    int32_t CreateWith(const CBytes& record)
    {
        // An empty vector's data() may or may not be null, so the case without a record passes
        // null explicitly.
        return m_Part->Create(&m_Entity, record.empty() ? nullptr : record.data(),
                              static_cast<uint32_t>(record.size()));
    }

    // A started timer with `remaining` ms left now (its start lies 3 s back).
    void RunTimer(int32_t id, int32_t remaining)
    {
        // The cast turns -3000 into 4294964296, and adding that to a 32-bit tick steps it back by
        // 3000, wrapping below zero if need be. The later step forward brings the tick back to
        // where the caller had it.
        FakeClock::Advance(static_cast<uint32_t>(-3000));
        // RunTimer(7, 60000) stores 63000 ms and lets 3000 of them pass. A negative value gives a
        // timer that has already run out: -500 stores 2500 ms. The sum must fit an int32_t, so
        // INT32_MAX - 3000 is the largest value to pass.
        m_Server->AddTimer(id, remaining + 3000);
        m_Server->StartTimer(id);
        FakeClock::Advance(3000);
    }

    // Every started timer with its remaining time, through the list the
    // part sends.
    CTimerList Running()
    {
        // Room for 256 entries, well above the 32 that a message carries, so tests with 40 or 50
        // timers still see them all.
        uint8_t buffer[8 * 256];
        // The length goes in as the capacity and comes back as the number of bytes written.
        uint32_t length = sizeof(buffer);
        // An EXPECT, since GoogleTest's ASSERT macros return without a value and do not compile in
        // a function that returns one.
        EXPECT_EQ(1, m_Server->BuildLockoutList(buffer, &length));
        CTimerList timers;
        // Timers that have run out but are still held appear here with zero or negative time.
        // Those added without a start do not appear.
        for (uint32_t at = 0; at + 8 <= length; at += 8)
            timers[ReadI32(buffer + at)] = ReadI32(buffer + at + 4);
        return timers;
    }

    // The loader is given a raw pointer to this tree, so the fixture owns it for the whole test.
    std::unique_ptr<CScriptTree> m_Script;
    CFakeScriptLoader m_Loader;
    CServerEntity m_Entity;
    ILockoutSys* m_Sys = nullptr;
    ILockoutPart* m_Part = nullptr;
    // The same object as m_Part, seen as its concrete class. It holds no reference of its own.
    CLockoutMgrServer* m_Server = nullptr;
    // Entities of a test beside m_Entity; they outlive TearDown's release.
    std::vector<std::unique_ptr<CServerEntity>> m_Entities;

    // Gives every entity the owner's UID, so one set of SyncToClient arguments works for all of
    // them. The entities are held by pointer, which keeps earlier references valid when the vector
    // grows.
    CServerEntity& NewEntity(const char* name)
    {
        m_Entities.emplace_back(new CServerEntity(OWNER_UID, name));
        return *m_Entities.back();
    }
};

// --- Create and destruction ------------------------------------------------------

TEST_F(ServerPartTest, CreateSubscribesWithItsSinkAndTagAndReleaseUnsubscribes)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    // The entity knows its subscriber by the sink interface. With several base classes that
    // address can differ from the one in m_Server, so the lookup uses the converted pointer.
    IStateMsgSink* sink = m_Server;
    EXPECT_EQ(&m_Entity, m_Part->GetOwner());
    ASSERT_TRUE(m_Entity.IsSubscribed(MSG_LOCKOUT_LIST, sink));
    EXPECT_STREQ("CLockoutMgrServer", m_Entity.SubscriptionTag(MSG_LOCKOUT_LIST, sink));
    EXPECT_EQ(1u, m_Entity.SubscriptionCount(MSG_LOCKOUT_LIST));
    EXPECT_TRUE(ModuleTraceTexts().empty());

    ReleasePart();
    EXPECT_EQ(0u, m_Entity.SubscriptionCount(MSG_LOCKOUT_LIST));
    // Exactly one call: the release must not unsubscribe twice.
    EXPECT_EQ(1u, m_Entity.UnsubscribeCalls());
}

TEST_F(ServerPartTest, RefusedSubscriptionTracesAnswersZeroAndPartStaysUsable)
{
    // The refusal has to be in place before Create, which is where the part subscribes.
    m_Entity.SetRefuseSubscriptions(true);
    const int64_t now = FakeClock::GetCalendarTime();
    // The 0 reports the failed subscription only. By then the owner is set and the record
    // restored, as the checks below show, so a caller must not take it to mean that nothing
    // happened.
    EXPECT_EQ(0, CreateWith(MakeRecord(now, {{113, 5}})));

    EXPECT_EQ(std::vector<std::string>{SUBSCRIBE_FAILED_GBK}, ModuleTraceTexts());
    EXPECT_EQ(&m_Entity, m_Part->GetOwner());
    // The restored lockout stays, and the part goes on working.
    EXPECT_EQ(0, m_Part->CanPerform(1, 3));
    EXPECT_EQ(1, m_Part->Perform(1, 1));
    EXPECT_EQ(0, m_Part->CanPerform(1, 1));
    EXPECT_EQ(1, m_Part->SyncToClient(OWNER_UID));

    ReleasePart();
    // The release unsubscribes once even though the subscription had been refused.
    EXPECT_EQ(1u, m_Entity.UnsubscribeCalls());
}

TEST_F(ServerPartTest, CreateWithoutOwnerAnswersZeroAndTouchesNothing)
{
    const CBytes record = MakeRecord(FakeClock::GetCalendarTime(), {{113, 5}});
    // A good record with a lockout in it is passed on purpose: without an owner even that must not
    // be restored.
    EXPECT_EQ(0, m_Part->Create(nullptr, record.data(), static_cast<uint32_t>(record.size())));
    EXPECT_EQ(nullptr, m_Part->GetOwner());
    EXPECT_TRUE(Running().empty());
    EXPECT_EQ(0, m_Part->SyncToClient(OWNER_UID));
}

// The saved minutes are what was left of a duration the owner's reduction
// had already shortened: restored as they are, whatever the reduction.
TEST_F(ServerPartTest, RestoredTimeIsNotReducedAgain)
{
    for (int32_t percent : {0, 10, 20, 100, -50})
    {
        SCOPED_TRACE(percent);
        // Create runs once per part here, so each percentage gets a new part on the same entity.
        ReleasePart();
        NewPart();
        // Set before Create, so that a reduction during the restore would show. At 20 % the 210000
        // ms would come back as 168000.
        m_Entity.SetIntProp(PROP_LOCKOUT_REDUCE, percent);
        // Five minutes saved 90 seconds ago leave 300000 - 90000 = 210000 ms.
        ASSERT_EQ(1, CreateWith(MakeRecord(FakeClock::GetCalendarTime() - 90, {{7, 5}})));
        EXPECT_EQ((CTimerList{{7, 210000}}), Running());
    }
}

TEST_F(ServerPartTest, StateMessagesAreIgnored)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    // A list naming operation 111 with 9999 ms, as a client would apply it.
    const uint8_t body[] = {0x6F, 0, 0, 0, 0x0F, 0x27, 0, 0};
    // The delivery answers 1, matching the one subscription that Create made, so the empty list
    // below does not come from a message that found no receiver.
    EXPECT_EQ(1u, m_Entity.DeliverStateMsg(MSG_LOCKOUT_LIST, body, sizeof(body)));
    EXPECT_TRUE(Running().empty());
    // -1 is the answer for an operation whose timer is not held, which tells it apart from one
    // that has run down to 0.
    EXPECT_EQ(-1, m_Part->GetDuration(1, 1));
}

TEST_F(ServerPartTest, SetStartTickAnswersZeroAndChangesNothing)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    // A tick that is neither 0 nor the 7 passed below, so the check can tell an untouched start
    // tick from a reset or an overwritten one.
    FakeClock::SetTick(4242);
    ASSERT_EQ(1, m_Part->Perform(1, 1));
    EXPECT_EQ(0, m_Part->SetStartTick(1, 1, 7));
    EXPECT_EQ(4242u, m_Part->GetStartTick(1, 1));
    // Operation 4 was not performed, so this takes the path without a timer. The call must not
    // create one, which the next line checks.
    EXPECT_EQ(0, m_Part->SetStartTick(1, 4, 7)); // no timer held
    EXPECT_EQ(LOCKOUT_TICK_NOT_STARTED, m_Part->GetStartTick(1, 4));
}

// --- RestoreDB -------------------------------------------------------------------

struct SRestoreCase
{
    // The name also becomes part of the test's name, so it must be unique and made of letters,
    // digits or underscores.
    const char* Name;
    int64_t Now;     // calendar time at the restore
    // A negative value puts the save after the restore: -60 is a record stamped one minute ahead
    // of the clock.
    int64_t SaveAgo; // seconds between the save and the restore
    std::vector<SDBEntry> Entries;
    // 1 turns a record of 16 bytes into one of 15, whose second entry is incomplete, or a bare
    // head of 4 bytes into one of 3.
    int32_t CutBytes;    // bytes taken off the record's end
    CTimerList Expected; // remaining ms at the restore
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of
// SRestoreCase. Without it a failure would print the case as raw bytes.
void PrintTo(const SRestoreCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Some tests stamp a record with this time without setting the calendar clock. They count on the
// clock's value after Reset not being later, as each elapsed second would shorten the lockout they
// expect in full.
const int64_t NOW = 1400000000;

// The expected time is minutes * 60000 less the elapsed seconds * 1000, and a result of 0 or below
// drops the entry. After 300 seconds, 5 minutes leave 0 and go, while 6 minutes leave 60000 and
// stay. An entry ends the list only if ID and minutes are both 0. 65535 minutes would be
// 3932100000 ms, beyond int32_t, so it is clamped, while 35791 minutes give 2147460000 and still
// fit.
const SRestoreCase RESTORE_CASES[] = {
    {"NinetySecondsAgoFiveMinutes", NOW, 90, {{7, 5}}, 0, {{7, 210000}}},
    {"FortyDaysOld", NOW, 40 * DAY, {{7, 30}, {8, 1}}, 0, {}},
    {"StopsAtFirstAllZeroEntry", NOW, 0, {{7, 5}, {0, 0}, {9, 5}}, 0, {{7, 300000}}},
    {"ZeroMinutesAloneIsNoEnd", NOW, 0, {{7, 0}, {9, 2}}, 0, {{9, 120000}}},
    {"IdZeroWithMinutesIsRestored", NOW, 0, {{0, 3}}, 0, {{0, 180000}}},
    {"NegativeIdRestored", NOW, 30, {{-5, 2}}, 0, {{-5, 90000}}},
    {"UnknownIdRestored", NOW, 0, {{987654, 1}}, 0, {{987654, 60000}}},
    {"RunOutEntriesDropped", NOW, 300, {{7, 5}, {8, 6}, {9, 4}}, 0, {{8, 60000}}},
    {"PartialLastEntryIgnored", NOW, 0, {{7, 5}, {9, 5}}, 1, {{7, 300000}}},
    {"HeadOnly", NOW, 0, {}, 0, {}},
    {"ShorterThanHead", NOW, 0, {}, 1, {}},
    // A save that reads as later than now counts as made just now: never
    // more than the saved minutes come back.
    {"FutureRecordRestoresTheSavedMinutes", NOW, -25 * DAY, {{7, 1}}, 0, {{7, 60000}}},
    {"MinuteAheadRestoresTheSavedMinutes",
     NOW,
     -60,
     {{7, 1}, {8, 30}},
     0,
     {{7, 60000}, {8, 1800000}}},
    {"SecondAheadRestoresTheSavedMinutes", NOW, -1, {{7, 2}}, 0, {{7, 120000}}},
    // So old that the 32-bit window reads it as the future.
    {"SavedIn1950ReadAsFuture",
     1800000000ll,
     1800000000ll + 631152000ll,
     {{7, 3}},
     0,
     {{7, 180000}}},
    {"SavedAtTheWindowsEdgeReadAsFuture", NOW, NOW + 2147483648ll, {{7, 3}}, 0, {{7, 180000}}},
    {"MinutesBeyondTimerRangeClamped",
     NOW,
     0,
     {{7, 65535}, {8, 35791}},
     0,
     {{7, INT32_MAX}, {8, 2147460000}}},
    {"SavedAcrossTwoToThe31", 2147483648ll + 20, 40, {{7, 2}}, 0, {{7, 80000}}},
    {"SavedAfterTwoToThe31", 2147483648ll + 500, 90, {{7, 5}}, 0, {{7, 210000}}},
    {"SavedAfterTwoToThe32", 4294967296ll + 500, 90, {{7, 5}}, 0, {{7, 210000}}},
    {"SavedAcrossTwoToThe32", 4294967296ll + 10, 20, {{7, 1}}, 0, {{7, 40000}}},
};

// Adds the parameter to the common fixture, so the table cases use the same SetUp and helpers as
// the plain tests.
class ServerPartRestoreTest : public ServerPartTest,
                              public ::testing::WithParamInterface<SRestoreCase>
{
};

TEST_P(ServerPartRestoreTest, RestoresExactlyTheLockoutsWithTimeLeft)
{
    const SRestoreCase& c = GetParam();
    // The restore measures a record's age against the calendar clock, so the clock is set before
    // Create.
    FakeClock::SetCalendarTime(c.Now);
    // With a tick far from 0, a timer started at 0 instead of the current tick would show far too
    // little time left.
    FakeClock::SetTick(0x12345678);
    CBytes record = MakeRecord(c.Now - c.SaveAgo, c.Entries);
    // CutBytes must not exceed the record's length, or the subtraction would wrap to a huge size.
    record.resize(record.size() - static_cast<size_t>(c.CutBytes));

    // Restoring never keeps the subscription from being made.
    EXPECT_EQ(1, CreateWith(record));
    EXPECT_EQ(c.Expected, Running());

    // Started at once: a second later each has a second less.
    FakeClock::Advance(1000);
    // The case itself is const, so a copy is shortened. The subtraction reaches the clamped entry
    // as well, which goes from INT32_MAX to 2147482647.
    CTimerList later = c.Expected;
    for (auto& timer : later)
        timer.second -= 1000;
    EXPECT_EQ(later, Running());
}

INSTANTIATE_TEST_SUITE_P(Records, ServerPartRestoreTest, ::testing::ValuesIn(RESTORE_CASES),
                         [](const ::testing::TestParamInfo<SRestoreCase>& param)
                         { return std::string(param.param.Name); });

TEST_F(ServerPartTest, NullRecordRestoresNothingAndStillSubscribes)
{
    // The length claims 100 bytes that a null pointer does not have, so the restore must check the
    // pointer and not rely on the length.
    EXPECT_EQ(1, m_Part->Create(&m_Entity, nullptr, 100));
    EXPECT_TRUE(Running().empty());
    EXPECT_EQ(1u, m_Entity.SubscriptionCount(MSG_LOCKOUT_LIST));
}

TEST_F(ServerPartTest, RestoreReadsNoFurtherThanTheGivenLength)
{
    // Entry 2 lies beyond the length handed over; the bytes are there, but
    // belong to the host.
    const CBytes record = MakeRecord(NOW, {{7, 5}, {9, 5}});
    // Fifteen bytes: the head, the first entry and five of the second entry's six. Reading the
    // last byte anyway would bring 9 back as well.
    ASSERT_EQ(1, m_Part->Create(&m_Entity, record.data(), 4 + 6 + 5));
    EXPECT_EQ((CTimerList{{7, 300000}}), Running());
}

TEST_F(ServerPartTest, RestoredEntryReplacesAHeldTimer)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    ASSERT_EQ(1, m_Part->Perform(1, 3)); // 60 minutes on 113
    const CBytes record = MakeRecord(NOW, {{113, 2}});
    // RestoreDB is called directly on a part that is already in use. The record's two minutes take
    // the place of the 60 that were running; the longer time is not kept and the two are not
    // added.
    m_Part->RestoreDB(record.data(), static_cast<uint32_t>(record.size()));
    EXPECT_EQ((CTimerList{{113, 120000}}), Running());
}

// --- AdjustDuration --------------------------------------------------------------

const int32_t REDUCE_DURATIONS[] = {10000, 999, 60000, 1234567, -7000};

// One percentage and its results. The table tells float rounding from exact arithmetic: at 4 % the
// float32 factor lies just below 0.96, so 10000 gives 9599 and not 9600. The -7000 column shows
// the cut toward zero, with -6719 in that row. Negative percentages lengthen the time.
struct SReduceRow
{
    int32_t Percent;
    int32_t Expected[5]; // for REDUCE_DURATIONS, in order
};

// Computed once outside this code: factor = float32(1 - p/100) by an
// independent float32 rounding, product in double, truncated toward zero;
// unchanged above 100 %.
const SReduceRow REDUCE_TABLE[] = {
    {-100, {20000, 1998, 120000, 2469134, -14000}},
    {-99, {19900, 1988, 119400, 2456788, -13930}},
    {-98, {19800, 1978, 118800, 2444442, -13860}},
    {-97, {19700, 1968, 118200, 2432097, -13790}},
    {-96, {19600, 1958, 117600, 2419751, -13720}},
    {-95, {19500, 1948, 117000, 2407405, -13650}},
    {-94, {19400, 1938, 116400, 2395060, -13580}},
    {-93, {19299, 1928, 115799, 2382714, -13509}},
    {-92, {19199, 1918, 115199, 2370368, -13439}},
    {-91, {19099, 1908, 114599, 2358022, -13369}},
    {-90, {18999, 1898, 113999, 2345677, -13299}},
    {-89, {18899, 1888, 113399, 2333331, -13229}},
    {-88, {18799, 1878, 112799, 2320985, -13159}},
    {-87, {18700, 1868, 112200, 2308640, -13090}},
    {-86, {18600, 1858, 111600, 2296294, -13020}},
    {-85, {18500, 1848, 111000, 2283948, -12950}},
    {-84, {18400, 1838, 110400, 2271603, -12880}},
    {-83, {18300, 1828, 109800, 2259257, -12810}},
    {-82, {18200, 1818, 109200, 2246912, -12740}},
    {-81, {18099, 1808, 108599, 2234566, -12669}},
    {-80, {17999, 1798, 107999, 2222220, -12599}},
    {-79, {17899, 1788, 107399, 2209874, -12529}},
    {-78, {17799, 1778, 106799, 2197529, -12459}},
    {-77, {17699, 1768, 106199, 2185183, -12389}},
    {-76, {17599, 1758, 105599, 2172837, -12319}},
    {-75, {17500, 1748, 105000, 2160492, -12250}},
    {-74, {17400, 1738, 104400, 2148146, -12180}},
    {-73, {17300, 1728, 103800, 2135800, -12110}},
    {-72, {17200, 1718, 103200, 2123455, -12040}},
    {-71, {17100, 1708, 102600, 2111109, -11970}},
    {-70, {17000, 1698, 102000, 2098763, -11900}},
    {-69, {16900, 1688, 101400, 2086418, -11830}},
    {-68, {16799, 1678, 100799, 2074072, -11759}},
    {-67, {16699, 1668, 100199, 2061726, -11689}},
    {-66, {16599, 1658, 99599, 2049381, -11619}},
    {-65, {16499, 1648, 98999, 2037035, -11549}},
    {-64, {16399, 1638, 98399, 2024689, -11479}},
    {-63, {16299, 1628, 97799, 2012344, -11409}},
    {-62, {16200, 1618, 97200, 1999998, -11340}},
    {-61, {16100, 1608, 96600, 1987652, -11270}},
    {-60, {16000, 1598, 96000, 1975307, -11200}},
    {-59, {15900, 1588, 95400, 1962961, -11130}},
    {-58, {15800, 1578, 94800, 1950615, -11060}},
    {-57, {15700, 1568, 94200, 1938270, -10990}},
    {-56, {15599, 1558, 93599, 1925924, -10919}},
    {-55, {15499, 1548, 92999, 1913578, -10849}},
    {-54, {15399, 1538, 92399, 1901233, -10779}},
    {-53, {15299, 1528, 91799, 1888887, -10709}},
    {-52, {15199, 1518, 91199, 1876541, -10639}},
    {-51, {15099, 1508, 90599, 1864196, -10569}},
    {-50, {15000, 1498, 90000, 1851850, -10500}},
    {-49, {14900, 1488, 89400, 1839504, -10430}},
    {-48, {14800, 1478, 88800, 1827159, -10360}},
    {-47, {14700, 1468, 88200, 1814813, -10290}},
    {-46, {14600, 1458, 87600, 1802467, -10220}},
    {-45, {14500, 1448, 87000, 1790122, -10150}},
    {-44, {14400, 1438, 86400, 1777776, -10080}},
    {-43, {14299, 1428, 85799, 1765430, -10009}},
    {-42, {14199, 1418, 85199, 1753085, -9939}},
    {-41, {14099, 1408, 84599, 1740739, -9869}},
    {-40, {13999, 1398, 83999, 1728393, -9799}},
    {-39, {13899, 1388, 83399, 1716048, -9729}},
    {-38, {13799, 1378, 82799, 1703702, -9659}},
    {-37, {13700, 1368, 82200, 1691356, -9590}},
    {-36, {13600, 1358, 81600, 1679011, -9520}},
    {-35, {13500, 1348, 81000, 1666665, -9450}},
    {-34, {13400, 1338, 80400, 1654319, -9380}},
    {-33, {13300, 1328, 79800, 1641974, -9310}},
    {-32, {13200, 1318, 79200, 1629628, -9240}},
    {-31, {13099, 1308, 78599, 1617282, -9169}},
    {-30, {12999, 1298, 77999, 1604937, -9099}},
    {-29, {12899, 1288, 77399, 1592591, -9029}},
    {-28, {12799, 1278, 76799, 1580245, -8959}},
    {-27, {12699, 1268, 76199, 1567900, -8889}},
    {-26, {12599, 1258, 75599, 1555554, -8819}},
    {-25, {12500, 1248, 75000, 1543208, -8750}},
    {-24, {12400, 1238, 74400, 1530863, -8680}},
    {-23, {12300, 1228, 73800, 1518517, -8610}},
    {-22, {12200, 1218, 73200, 1506171, -8540}},
    {-21, {12100, 1208, 72600, 1493826, -8470}},
    {-20, {12000, 1198, 72000, 1481480, -8400}},
    {-19, {11900, 1188, 71400, 1469134, -8330}},
    {-18, {11799, 1178, 70799, 1456788, -8259}},
    {-17, {11699, 1168, 70199, 1444443, -8189}},
    {-16, {11599, 1158, 69599, 1432097, -8119}},
    {-15, {11499, 1148, 68999, 1419752, -8049}},
    {-14, {11399, 1138, 68399, 1407406, -7979}},
    {-13, {11299, 1128, 67799, 1395060, -7909}},
    {-12, {11200, 1118, 67200, 1382715, -7840}},
    {-11, {11100, 1108, 66600, 1370369, -7770}},
    {-10, {11000, 1098, 66000, 1358023, -7700}},
    {-9, {10900, 1088, 65400, 1345678, -7630}},
    {-8, {10800, 1078, 64800, 1333332, -7560}},
    {-7, {10700, 1068, 64200, 1320986, -7490}},
    {-6, {10599, 1058, 63599, 1308640, -7419}},
    {-5, {10499, 1048, 62999, 1296295, -7349}},
    {-4, {10399, 1038, 62399, 1283949, -7279}},
    {-3, {10299, 1028, 61799, 1271603, -7209}},
    {-2, {10199, 1018, 61199, 1259258, -7139}},
    {-1, {10099, 1008, 60599, 1246912, -7069}},
    {0, {10000, 999, 60000, 1234567, -7000}},
    {1, {9900, 989, 59400, 1222221, -6930}},
    {2, {9800, 979, 58800, 1209875, -6860}},
    {3, {9700, 969, 58200, 1197530, -6790}},
    {4, {9599, 959, 57599, 1185184, -6719}},
    {5, {9499, 949, 56999, 1172838, -6649}},
    {6, {9399, 939, 56399, 1160492, -6579}},
    {7, {9300, 929, 55800, 1148147, -6510}},
    {8, {9200, 919, 55200, 1135801, -6440}},
    {9, {9100, 909, 54600, 1123456, -6370}},
    {10, {8999, 899, 53999, 1111110, -6299}},
    {11, {8899, 889, 53399, 1098764, -6229}},
    {12, {8799, 879, 52799, 1086418, -6159}},
    {13, {8700, 869, 52200, 1074073, -6090}},
    {14, {8600, 859, 51600, 1061727, -6020}},
    {15, {8500, 849, 51000, 1049381, -5950}},
    {16, {8399, 839, 50399, 1037036, -5879}},
    {17, {8299, 829, 49799, 1024690, -5809}},
    {18, {8199, 819, 49199, 1012344, -5739}},
    {19, {8100, 809, 48600, 999999, -5670}},
    {20, {8000, 799, 48000, 987653, -5600}},
    {21, {7900, 789, 47400, 975307, -5530}},
    {22, {7799, 779, 46799, 962962, -5459}},
    {23, {7699, 769, 46199, 950616, -5389}},
    {24, {7599, 759, 45599, 938270, -5319}},
    {25, {7500, 749, 45000, 925925, -5250}},
    {26, {7400, 739, 44400, 913579, -5180}},
    {27, {7300, 729, 43800, 901233, -5110}},
    {28, {7200, 719, 43200, 888888, -5040}},
    {29, {7099, 709, 42599, 876542, -4969}},
    {30, {6999, 699, 41999, 864196, -4899}},
    {31, {6899, 689, 41399, 851851, -4829}},
    {32, {6800, 679, 40800, 839505, -4760}},
    {33, {6700, 669, 40200, 827159, -4690}},
    {34, {6600, 659, 39600, 814814, -4620}},
    {35, {6499, 649, 38999, 802468, -4549}},
    {36, {6399, 639, 38399, 790122, -4479}},
    {37, {6299, 629, 37799, 777777, -4409}},
    {38, {6200, 619, 37200, 765431, -4340}},
    {39, {6100, 609, 36600, 753085, -4270}},
    {40, {6000, 599, 36000, 740740, -4200}},
    {41, {5899, 589, 35399, 728394, -4129}},
    {42, {5799, 579, 34799, 716048, -4059}},
    {43, {5699, 569, 34199, 703703, -3989}},
    {44, {5600, 559, 33600, 691357, -3920}},
    {45, {5500, 549, 33000, 679011, -3850}},
    {46, {5400, 539, 32400, 666666, -3780}},
    {47, {5299, 529, 31799, 654320, -3709}},
    {48, {5199, 519, 31199, 641974, -3639}},
    {49, {5099, 509, 30599, 629629, -3569}},
    {50, {5000, 499, 30000, 617283, -3500}},
    {51, {4900, 489, 29400, 604937, -3430}},
    {52, {4799, 479, 28799, 592592, -3359}},
    {53, {4699, 469, 28199, 580246, -3289}},
    {54, {4600, 459, 27600, 567900, -3220}},
    {55, {4499, 449, 26999, 555555, -3149}},
    {56, {4399, 439, 26399, 543209, -3079}},
    {57, {4300, 429, 25800, 530863, -3010}},
    {58, {4199, 419, 25199, 518518, -2939}},
    {59, {4099, 409, 24599, 506172, -2869}},
    {60, {4000, 399, 24000, 493826, -2800}},
    {61, {3899, 389, 23399, 481481, -2729}},
    {62, {3799, 379, 22799, 469135, -2659}},
    {63, {3700, 369, 22200, 456789, -2590}},
    {64, {3600, 359, 21600, 444444, -2520}},
    {65, {3499, 349, 20999, 432098, -2449}},
    {66, {3400, 339, 20400, 419752, -2380}},
    {67, {3300, 329, 19800, 407407, -2310}},
    {68, {3199, 319, 19199, 395061, -2239}},
    {69, {3100, 309, 18600, 382715, -2170}},
    {70, {3000, 299, 18000, 370370, -2100}},
    {71, {2899, 289, 17399, 358024, -2029}},
    {72, {2800, 279, 16800, 345678, -1960}},
    {73, {2700, 269, 16200, 333333, -1890}},
    {74, {2599, 259, 15599, 320987, -1819}},
    {75, {2500, 249, 15000, 308641, -1750}},
    {76, {2399, 239, 14399, 296296, -1679}},
    {77, {2300, 229, 13800, 283950, -1610}},
    {78, {2199, 219, 13199, 271604, -1539}},
    {79, {2099, 209, 12599, 259259, -1469}},
    {80, {2000, 199, 12000, 246913, -1400}},
    {81, {1899, 189, 11399, 234567, -1329}},
    {82, {1800, 179, 10800, 222222, -1260}},
    {83, {1700, 169, 10200, 209876, -1190}},
    {84, {1599, 159, 9599, 197530, -1119}},
    {85, {1500, 149, 9000, 185185, -1050}},
    {86, {1400, 139, 8400, 172839, -980}},
    {87, {1299, 129, 7799, 160493, -909}},
    {88, {1199, 119, 7199, 148148, -839}},
    {89, {1099, 109, 6599, 135802, -769}},
    {90, {1000, 99, 6000, 123456, -700}},
    {91, {900, 89, 5400, 111111, -630}},
    {92, {799, 79, 4799, 98765, -559}},
    {93, {700, 69, 4200, 86419, -490}},
    {94, {599, 59, 3599, 74074, -419}},
    {95, {500, 49, 3000, 61728, -350}},
    {96, {399, 39, 2399, 49382, -279}},
    {97, {299, 29, 1799, 37037, -209}},
    {98, {199, 19, 1199, 24691, -139}},
    {99, {99, 9, 599, 12345, -69}},
    {100, {0, 0, 0, 0, 0}},
    {101, {10000, 999, 60000, 1234567, -7000}},
    {102, {10000, 999, 60000, 1234567, -7000}},
    {103, {10000, 999, 60000, 1234567, -7000}},
    {104, {10000, 999, 60000, 1234567, -7000}},
    {105, {10000, 999, 60000, 1234567, -7000}},
    {106, {10000, 999, 60000, 1234567, -7000}},
    {107, {10000, 999, 60000, 1234567, -7000}},
    {108, {10000, 999, 60000, 1234567, -7000}},
    {109, {10000, 999, 60000, 1234567, -7000}},
    {110, {10000, 999, 60000, 1234567, -7000}},
    {111, {10000, 999, 60000, 1234567, -7000}},
    {112, {10000, 999, 60000, 1234567, -7000}},
    {113, {10000, 999, 60000, 1234567, -7000}},
    {114, {10000, 999, 60000, 1234567, -7000}},
    {115, {10000, 999, 60000, 1234567, -7000}},
    {116, {10000, 999, 60000, 1234567, -7000}},
    {117, {10000, 999, 60000, 1234567, -7000}},
    {118, {10000, 999, 60000, 1234567, -7000}},
    {119, {10000, 999, 60000, 1234567, -7000}},
    {120, {10000, 999, 60000, 1234567, -7000}},
    {121, {10000, 999, 60000, 1234567, -7000}},
    {122, {10000, 999, 60000, 1234567, -7000}},
    {123, {10000, 999, 60000, 1234567, -7000}},
    {124, {10000, 999, 60000, 1234567, -7000}},
    {125, {10000, 999, 60000, 1234567, -7000}},
    {126, {10000, 999, 60000, 1234567, -7000}},
    {127, {10000, 999, 60000, 1234567, -7000}},
    {128, {10000, 999, 60000, 1234567, -7000}},
    {129, {10000, 999, 60000, 1234567, -7000}},
    {130, {10000, 999, 60000, 1234567, -7000}},
    {131, {10000, 999, 60000, 1234567, -7000}},
    {132, {10000, 999, 60000, 1234567, -7000}},
    {133, {10000, 999, 60000, 1234567, -7000}},
    {134, {10000, 999, 60000, 1234567, -7000}},
    {135, {10000, 999, 60000, 1234567, -7000}},
    {136, {10000, 999, 60000, 1234567, -7000}},
    {137, {10000, 999, 60000, 1234567, -7000}},
    {138, {10000, 999, 60000, 1234567, -7000}},
    {139, {10000, 999, 60000, 1234567, -7000}},
    {140, {10000, 999, 60000, 1234567, -7000}},
    {141, {10000, 999, 60000, 1234567, -7000}},
    {142, {10000, 999, 60000, 1234567, -7000}},
    {143, {10000, 999, 60000, 1234567, -7000}},
    {144, {10000, 999, 60000, 1234567, -7000}},
    {145, {10000, 999, 60000, 1234567, -7000}},
    {146, {10000, 999, 60000, 1234567, -7000}},
    {147, {10000, 999, 60000, 1234567, -7000}},
    {148, {10000, 999, 60000, 1234567, -7000}},
    {149, {10000, 999, 60000, 1234567, -7000}},
    {150, {10000, 999, 60000, 1234567, -7000}},
    {151, {10000, 999, 60000, 1234567, -7000}},
    {152, {10000, 999, 60000, 1234567, -7000}},
    {153, {10000, 999, 60000, 1234567, -7000}},
    {154, {10000, 999, 60000, 1234567, -7000}},
    {155, {10000, 999, 60000, 1234567, -7000}},
    {156, {10000, 999, 60000, 1234567, -7000}},
    {157, {10000, 999, 60000, 1234567, -7000}},
    {158, {10000, 999, 60000, 1234567, -7000}},
    {159, {10000, 999, 60000, 1234567, -7000}},
    {160, {10000, 999, 60000, 1234567, -7000}},
    {161, {10000, 999, 60000, 1234567, -7000}},
    {162, {10000, 999, 60000, 1234567, -7000}},
    {163, {10000, 999, 60000, 1234567, -7000}},
    {164, {10000, 999, 60000, 1234567, -7000}},
    {165, {10000, 999, 60000, 1234567, -7000}},
    {166, {10000, 999, 60000, 1234567, -7000}},
    {167, {10000, 999, 60000, 1234567, -7000}},
    {168, {10000, 999, 60000, 1234567, -7000}},
    {169, {10000, 999, 60000, 1234567, -7000}},
    {170, {10000, 999, 60000, 1234567, -7000}},
    {171, {10000, 999, 60000, 1234567, -7000}},
    {172, {10000, 999, 60000, 1234567, -7000}},
    {173, {10000, 999, 60000, 1234567, -7000}},
    {174, {10000, 999, 60000, 1234567, -7000}},
    {175, {10000, 999, 60000, 1234567, -7000}},
    {176, {10000, 999, 60000, 1234567, -7000}},
    {177, {10000, 999, 60000, 1234567, -7000}},
    {178, {10000, 999, 60000, 1234567, -7000}},
    {179, {10000, 999, 60000, 1234567, -7000}},
    {180, {10000, 999, 60000, 1234567, -7000}},
    {181, {10000, 999, 60000, 1234567, -7000}},
    {182, {10000, 999, 60000, 1234567, -7000}},
    {183, {10000, 999, 60000, 1234567, -7000}},
    {184, {10000, 999, 60000, 1234567, -7000}},
    {185, {10000, 999, 60000, 1234567, -7000}},
    {186, {10000, 999, 60000, 1234567, -7000}},
    {187, {10000, 999, 60000, 1234567, -7000}},
    {188, {10000, 999, 60000, 1234567, -7000}},
    {189, {10000, 999, 60000, 1234567, -7000}},
    {190, {10000, 999, 60000, 1234567, -7000}},
    {191, {10000, 999, 60000, 1234567, -7000}},
    {192, {10000, 999, 60000, 1234567, -7000}},
    {193, {10000, 999, 60000, 1234567, -7000}},
    {194, {10000, 999, 60000, 1234567, -7000}},
    {195, {10000, 999, 60000, 1234567, -7000}},
    {196, {10000, 999, 60000, 1234567, -7000}},
    {197, {10000, 999, 60000, 1234567, -7000}},
    {198, {10000, 999, 60000, 1234567, -7000}},
    {199, {10000, 999, 60000, 1234567, -7000}},
    {200, {10000, 999, 60000, 1234567, -7000}},
};

TEST_F(ServerPartTest, AdjustDurationMatchesTheFloatFactorForEveryPercent)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    // One row for each percentage from -100 to 200, so a row lost while editing the table is
    // noticed.
    ASSERT_EQ(301u, sizeof(REDUCE_TABLE) / sizeof(REDUCE_TABLE[0]));
    for (const SReduceRow& row : REDUCE_TABLE)
    {
        // The property is read on each AdjustDuration call, so one part serves all rows.
        m_Entity.SetIntProp(PROP_LOCKOUT_REDUCE, row.Percent);
        for (size_t i = 0; i < 5; ++i)
        {
            SCOPED_TRACE(::testing::Message()
                         << "percent " << row.Percent << ", duration " << REDUCE_DURATIONS[i]);
            // A copy, because AdjustDuration writes its result back through the pointer.
            int32_t duration = REDUCE_DURATIONS[i];
            // The result comes back twice, as the return value and through the pointer, and the
            // two must agree.
            EXPECT_EQ(row.Expected[i], m_Server->AdjustDuration(&duration));
            EXPECT_EQ(row.Expected[i], duration);
        }
    }
}

// Calls the reduction directly, without a part or an entity, since it depends on the two numbers
// alone.
TEST(LockoutReduce, ProductsBeyondTheSignedRangeGiveTheNearestBound)
{
    struct SCase
    {
        int32_t Duration;
        int32_t Percent;
        int32_t Expected;
    };
    // A percentage of INT32_MIN makes the factor 21474837.48. Floats of that size are 2 apart, so
    // it rounds to 21474838, the result for a duration of 1. Times 123 that is about 2.6 billion
    // and ends at INT32_MAX. The last case, above 100 %, leaves the duration alone.
    const SCase cases[] = {
        {INT32_MAX, -100, INT32_MAX},
        {2000000000, -10, INT32_MAX},
        {INT32_MIN, -1, INT32_MIN},
        {123, INT32_MIN, INT32_MAX},
        {-123, INT32_MIN, INT32_MIN},
        {1, INT32_MIN, 21474838},
        {INT32_MAX, 0, INT32_MAX},
        {INT32_MAX, 10, 1932735231},
        {INT32_MIN, 50, -1073741824},
        {INT32_MAX, 100, 0},
        {5, INT32_MAX, 5},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.Duration << " at " << c.Percent << " %");
        EXPECT_EQ(c.Expected, ReduceDuration(c.Duration, c.Percent));
    }
}

TEST_F(ServerPartTest, AdjustDurationForOtherKindsLeavesItWithoutReadingTheProperty)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    // A reduction that would be visible: if it were applied, 10000 would become 8999.
    m_Entity.SetIntProp(PROP_LOCKOUT_REDUCE, 10);
    // The reduction applies to kind 1 alone, so these are values next to it and far from it.
    for (int32_t kind : {0, 2, -1, 1000})
    {
        SCOPED_TRACE(kind);
        m_Entity.SetKind(kind);
        // Taken just before the call, so that reads made earlier do not count. The kind has to be
        // checked before the property is touched.
        const uint32_t reads = m_Entity.IntPropReads();
        int32_t duration = 10000;
        EXPECT_EQ(10000, m_Server->AdjustDuration(&duration));
        EXPECT_EQ(10000, duration);
        EXPECT_EQ(reads, m_Entity.IntPropReads());
    }
}

TEST_F(ServerPartTest, AdjustDurationWithoutOwnerLeavesIt)
{
    // Create was not called, so the part has no entity to ask and must not reach for one.
    int32_t duration = 10000;
    EXPECT_EQ(10000, m_Server->AdjustDuration(&duration));
    EXPECT_EQ(10000, duration);
}

TEST_F(ServerPartTest, KindAndPropertyAreReadAtEveryStore)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    m_Entity.SetIntProp(PROP_LOCKOUT_REDUCE, 10);
    ASSERT_EQ(1, m_Part->Perform(1, 1));
    // 5000 times the float32 factor for 0.9, which lies slightly below 0.9, falls just short of
    // 4500 and is cut to 4499.
    EXPECT_EQ(4499, m_Part->GetDuration(1, 1)); // 5000 ms configured

    m_Entity.SetIntProp(PROP_LOCKOUT_REDUCE, 20);
    // SetDuration passes through the reduction too, with the property as it is now: 20 % off
    // 10000, not the 10 % that applied when the timer was started.
    m_Part->SetDuration(1, 1, 10000);
    EXPECT_EQ(8000, m_Part->GetDuration(1, 1));

    // From here on the entity is no longer of kind 1, so the 20 % that are still set have no
    // effect.
    m_Entity.SetKind(2);
    m_Part->SetDuration(1, 1, 10000);
    EXPECT_EQ(10000, m_Part->GetDuration(1, 1));
}

// --- SaveDB ----------------------------------------------------------------------

TEST_F(ServerPartTest, SaveKeepsWholeMinutesFromOneToThirty)
{
    // Remaining time on one side, what the record should hold on the other.
    struct SCase
    {
        int32_t Remaining;
        int Minutes; // 0: not saved
    };
    // Both ends are exclusive: more than 60000 ms and less than 1860000. Exactly one minute is not
    // saved, although 60001 is saved as 1, and 1859999 still counts as 30. INT32_MAX - 3000 is the
    // most that RunTimer can take.
    const SCase cases[] = {
        {61000, 1},   {60000, 0},    {60001, 1}, {119999, 1}, {120000, 2}, {1859999, 30},
        {1860000, 0}, {1800000, 30}, {0, 0},     {-2000, 0},  {1, 0},      {INT32_MAX - 3000, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Remaining);
        // A fresh part for each case, so the record can hold no timer but the one started here.
        ReleasePart();
        NewPart();
        ASSERT_EQ(1, CreateWith(CBytes()));
        RunTimer(42, c.Remaining);

        uint8_t record[100];
        uint32_t length = sizeof(record);
        // The other save tests mostly go through SaveDB. This one shows that GetDBContext produces
        // the same record layout.
        ASSERT_EQ(1, m_Part->GetDBContext(record, &length));
        std::map<int32_t, int> expected;
        if (c.Minutes != 0)
            expected[42] = c.Minutes;
        // The head is written even when no lockout qualifies, so an empty save is 4 bytes long and
        // still a success.
        EXPECT_EQ(4u + 6u * expected.size(), length);
        EXPECT_EQ(expected, RecordEntries(record, length));
    }
}

TEST_F(ServerPartTest, RecordIsLittleEndianFieldByField)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    // Only the low 32 bits of the calendar time are kept.
    FakeClock::SetCalendarTime((5ll << 32) + 0x01020304);
    // An ID of four different bytes shows their order, and the half minute shows that the time is
    // cut, not rounded: 5.5 minutes are stored as 5.
    RunTimer(0x0A0B0C0D, 5 * 60000 + 30000);

    uint8_t record[16];
    // The fill makes bytes that the save did not write recognizable in the comparison below.
    memset(record, 0xAB, sizeof(record));
    uint32_t length = sizeof(record);
    ASSERT_EQ(1, m_Part->SaveDB(record, &length));
    const uint8_t expected[16] = {0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A,
                                  0x05, 0x00, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
    // Four bytes of head and one entry of six. The other six bytes of the buffer keep their fill.
    EXPECT_EQ(10u, length);
    EXPECT_EQ(CBytes(expected, expected + 16), CBytes(record, record + 16));
}

TEST_F(ServerPartTest, SaveTimeIsTheLowBitsOfTheCalendarTime)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    // The stored field wraps and, read as signed, turns negative from 2^31 on: 2^31 + 7 reads as
    // INT32_MIN + 7, and 4294967295 has all bits set and reads as -1.
    const struct
    {
        int64_t Calendar;
        int32_t SaveTime;
    } cases[] = {
        {1400000000, 1400000000},
        {2147483648ll + 7, INT32_MIN + 7},
        {4294967296ll + 5, 5},
        {4294967295ll, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Calendar);
        FakeClock::SetCalendarTime(c.Calendar);
        // Just large enough for the head, which also shows that a capacity of exactly 4 is enough.
        uint8_t record[4];
        uint32_t length = sizeof(record);
        ASSERT_EQ(1, m_Part->SaveDB(record, &length));
        EXPECT_EQ(4u, length);
        EXPECT_EQ(c.SaveTime, ReadI32(record));
    }
}

TEST_F(ServerPartTest, SaveNeverWritesPastTheGivenLength)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    RunTimer(1, 5 * 60000);
    RunTimer(2, 6 * 60000);
    RunTimer(3, 7 * 60000);
    const std::set<int32_t> held = {1, 2, 3};
    // Three entries need 4 + 18 = 22 bytes, so the range covers no head, each cut inside an entry,
    // the exact fit and room to spare.
    for (uint32_t capacity = 0; capacity <= 40; ++capacity)
    {
        SCOPED_TRACE(capacity);
        // Larger than any capacity tried, so a write past the given length lands inside this
        // array, where the check below finds it.
        uint8_t record[64];
        memset(record, 0xAB, sizeof(record));
        uint32_t length = capacity;
        const int32_t result = m_Part->SaveDB(record, &length);
        if (capacity < 4)
        {
            // Too little room for the head is a failure, and the length is set to 0 so that the
            // caller stores nothing.
            EXPECT_EQ(0, result);
            EXPECT_EQ(0u, length);
        }
        else
        {
            // Entries are written whole or not at all: a capacity of 15 leaves 11 bytes behind the
            // head, enough for one.
            const uint32_t count = std::min<uint32_t>(3, (capacity - 4) / 6);
            EXPECT_EQ(1, result);
            ASSERT_EQ(4 + 6 * count, length);
            const std::map<int32_t, int> entries = RecordEntries(record, length);
            // Equal counts also prove that no ID was written twice.
            EXPECT_EQ(count, entries.size());
            // Which of the three are kept when room is short is not fixed, so the test asks only
            // that each saved ID is one of them.
            for (const auto& entry : entries)
                EXPECT_EQ(1u, held.count(entry.first)) << entry.first;
        }
        // The rest of the buffer is the host's, also within the capacity.
        for (uint32_t at = length; at < sizeof(record); ++at)
            ASSERT_EQ(0xAB, record[at]) << "byte " << at;
    }
}

TEST_F(ServerPartTest, SaveWithNullBufferOrLengthFails)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    RunTimer(1, 5 * 60000);
    uint32_t length = 100;
    EXPECT_EQ(0, m_Part->SaveDB(nullptr, &length));
    // A null buffer resets the length, unlike BuildLockoutList, which leaves it as it was.
    EXPECT_EQ(0u, length);

    uint8_t record[16];
    memset(record, 0xAB, sizeof(record));
    EXPECT_EQ(0, m_Part->SaveDB(record, nullptr));
    EXPECT_EQ(0, m_Part->GetDBContext(record, nullptr));
    // Without a length the capacity is unknown, so not a single byte may be written.
    EXPECT_EQ(CBytes(16, 0xAB), CBytes(record, record + 16));
}

TEST_F(ServerPartTest, SaveSkipsTimersNotStartedAndChangesNone)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    m_Server->AddTimer(5, 10 * 60000); // held, not started
    // The extra 500 ms are lost in the record but must not be lost in the timer: the save reads
    // the remaining time and leaves the timer as it is.
    RunTimer(6, 10 * 60000 + 500);
    uint8_t record[100];
    uint32_t length = sizeof(record);
    ASSERT_EQ(1, m_Part->SaveDB(record, &length));
    EXPECT_EQ((std::map<int32_t, int>{{6, 10}}), RecordEntries(record, length));
    EXPECT_EQ((CTimerList{{6, 600500}}), Running());
}

TEST_F(ServerPartTest, SaveFillsTheCapacityWithHeldLockouts)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    // Fifty timers for a buffer that holds ten. All of them qualify for saving, so only the
    // capacity limits the record.
    for (int32_t id = 1000; id < 1050; ++id)
        RunTimer(id, 20 * 60000);
    uint8_t record[4 + 6 * 10];
    uint32_t length = sizeof(record);
    ASSERT_EQ(1, m_Part->SaveDB(record, &length));
    ASSERT_EQ(sizeof(record), length);
    const std::map<int32_t, int> entries = RecordEntries(record, length);
    ASSERT_EQ(10u, entries.size());
    // Any ten of the fifty will do, as long as they are held lockouts with the right minutes.
    for (const auto& entry : entries)
    {
        EXPECT_GE(entry.first, 1000);
        EXPECT_LT(entry.first, 1050);
        EXPECT_EQ(20, entry.second);
    }
    // The forty that did not fit stay in the part; a full buffer costs them their place in the
    // record only.
    EXPECT_EQ(50u, Running().size());
}

TEST_F(ServerPartTest, TimersStartedPastTickTwoToThe31AreSavedAndSent)
{
    // The last start tick wraps the counter between the start and the save.
    for (uint32_t tick : {0x80000100u, 0xC0000000u, 0xFFFFFF00u})
    {
        SCOPED_TRACE(tick);
        ReleasePart();
        NewPart();
        ASSERT_EQ(1, CreateWith(CBytes()));
        FakeClock::SetTick(tick);
        RunTimer(9, 4 * 60000);
        FakeClock::Advance(0x200);
        uint8_t record[100];
        uint32_t length = sizeof(record);
        ASSERT_EQ(1, m_Part->SaveDB(record, &length));
        // 240000 - 512 = 239488 ms are left, which is three whole minutes.
        EXPECT_EQ((std::map<int32_t, int>{{9, 3}}), RecordEntries(record, length));
        EXPECT_EQ((CTimerList{{9, 4 * 60000 - 0x200}}), Running());
    }
}

// --- BuildLockoutList and SyncToClient -------------------------------------------

TEST_F(ServerPartTest, ListWithoutTimersIsTheHeaderAlone)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    // Even with nothing to list the message goes out, so the client still gets an empty list.
    m_Server->AddTimer(5, 1000); // not started: not sent
    EXPECT_EQ(1, m_Part->SyncToClient(OWNER_UID));
    ASSERT_EQ(1u, m_Entity.Sender().Sent().size());
    // Bytes 4 to 11 are OWNER_UID with the lowest byte first. The whole header is 14 bytes, the
    // offset at which MessageEntries starts to read.
    const uint8_t expected[14] = {0x05, 0x00, 0x05, 0x00, 0x88, 0x77, 0x66,
                                  0x55, 0x44, 0x33, 0x22, 0x11, 0x4A, 0x10};
    EXPECT_EQ(CBytes(expected, expected + 14), m_Entity.Sender().Sent()[0]);
}

TEST_F(ServerPartTest, ListMessageIsLittleEndianFieldByField)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    RunTimer(0x01020304, 0x00012345);
    // A negative ID that also ends up with negative time, so the sign extension of both fields is
    // checked.
    RunTimer(-2, 5000);
    FakeClock::Advance(7000); // -2 ran out 2 s ago but is still held
    EXPECT_EQ(1, m_Part->SyncToClient(OWNER_UID));
    ASSERT_EQ(1u, m_Entity.Sender().Sent().size());
    const CBytes& sent = m_Entity.Sender().Sent()[0];
    // 14 bytes of header and two entries of 8.
    ASSERT_EQ(30u, sent.size());
    const uint8_t head[14] = {0x05, 0x00, 0x05, 0x00, 0x88, 0x77, 0x66,
                              0x55, 0x44, 0x33, 0x22, 0x11, 0x4A, 0x10};
    EXPECT_EQ(CBytes(head, head + 14), CBytes(sent.begin(), sent.begin() + 14));
    // 0x12345 - 7000 = 0x107ED; -2000 = 0xFFFFF830.
    const uint8_t first[8] = {0x04, 0x03, 0x02, 0x01, 0xED, 0x07, 0x01, 0x00};
    const uint8_t second[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0x30, 0xF8, 0xFF, 0xFF};
    const CBytes a(sent.begin() + 14, sent.begin() + 22);
    const CBytes b(sent.begin() + 22, sent.end());
    const CBytes x(first, first + 8), y(second, second + 8);
    // The order in which timers are listed is not promised, so either one may come first.
    EXPECT_TRUE((a == x && b == y) || (a == y && b == x));
}

TEST_F(ServerPartTest, ListCarriesAtMost32Lockouts)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    // Each timer's time is derived from its ID, so the loop below can check any entry without
    // knowing which 32 of the 40 were sent.
    for (int32_t id = 1; id <= 40; ++id)
        RunTimer(id, 1000 * id);
    EXPECT_EQ(1, m_Part->SyncToClient(OWNER_UID));
    ASSERT_EQ(1u, m_Entity.Sender().Sent().size());
    const CBytes& sent = m_Entity.Sender().Sent()[0];
    // 14 + 32 * 8. The call still answers 1, so the caller is not told that eight lockouts were
    // left out.
    ASSERT_EQ(270u, sent.size());
    const CTimerList entries = MessageEntries(sent);
    ASSERT_EQ(32u, entries.size());
    for (const auto& entry : entries)
        EXPECT_EQ(1000 * entry.first, entry.second);
}

TEST_F(ServerPartTest, SyncRefusals)
{
    struct SCase
    {
        const char* Name;
        bool Create;
        uint64_t UID;
        int32_t Kind;
        bool Connected;
        // How often the entity is asked for its sender. It shows the order of the checks: owner,
        // UID and kind are settled first, so only the case without a client gets as far as asking.
        uint32_t SenderReads;
    };
    const SCase cases[] = {
        {"NoOwner", false, OWNER_UID, 1, true, 0},
        {"AnotherEntity", true, OWNER_UID + 1, 1, true, 0},
        {"NoUID", true, 0, 1, true, 0},
        {"KindTwo", true, OWNER_UID, 2, true, 0},
        {"KindZero", true, OWNER_UID, 0, true, 0},
        {"NoSender", true, OWNER_UID, 1, false, 1},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ReleasePart();
        NewPart();
        // An entity of its own for each case keeps the sent messages and read counts from adding
        // up.
        CServerEntity& entity = NewEntity("other");
        entity.SetKind(c.Kind);
        entity.SetClientConnected(c.Connected);
        if (c.Create)
        {
            // Create succeeds for entities of any kind in the table. It is the sync that turns
            // some of them away.
            ASSERT_EQ(1, m_Part->Create(&entity, nullptr, 0));
        }
        // A lockout is running in every case, including the one without an owner, so the refusal
        // does not come from an empty list.
        RunTimer(7, 60000);
        EXPECT_EQ(0, m_Part->SyncToClient(c.UID));
        EXPECT_TRUE(entity.Sender().Sent().empty());
        EXPECT_EQ(c.SenderReads, entity.SenderReads());
        ReleasePart();
    }
}

TEST_F(ServerPartTest, SyncLeavesTimersAsTheyWere)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    RunTimer(7, -500); // ran out, still held
    RunTimer(8, 9000);
    EXPECT_EQ(1, m_Part->SyncToClient(OWNER_UID));
    // A timer that has run out is sent with its negative time and stays held afterwards. The sync
    // neither drops it nor restarts it.
    EXPECT_EQ((CTimerList{{7, -500}, {8, 9000}}), Running());
    EXPECT_EQ((CTimerList{{7, -500}, {8, 9000}}), MessageEntries(m_Entity.Sender().Sent()[0]));
}

TEST_F(ServerPartTest, BuildLockoutListWritesWholeEntriesWithinTheLength)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    RunTimer(1, 1000);
    RunTimer(2, 2000);
    RunTimer(3, 3000);
    // Lengths just below, at and just above whole entries, so a cut inside an entry and an exact
    // fit both occur.
    for (uint32_t capacity : {0u, 7u, 8u, 15u, 16u, 23u, 24u, 25u, 100u})
    {
        SCOPED_TRACE(capacity);
        uint8_t buffer[128];
        memset(buffer, 0xAB, sizeof(buffer));
        uint32_t length = capacity;
        ASSERT_EQ(1, m_Server->BuildLockoutList(buffer, &length));
        // A capacity of 23 gives two entries and a length of 16. A capacity of 0 is no error and
        // gives an empty list.
        EXPECT_EQ(8 * std::min<uint32_t>(3, capacity / 8), length);
        // Each timer was given 1000 ms per ID, so this shows that every time stands beside its own
        // ID.
        for (uint32_t at = 0; at + 8 <= length; at += 8)
            EXPECT_EQ(ReadI32(buffer + at) * 1000, ReadI32(buffer + at + 4));
        for (uint32_t at = length; at < sizeof(buffer); ++at)
            ASSERT_EQ(0xAB, buffer[at]) << "byte " << at;
    }
    uint32_t length = 64;
    EXPECT_EQ(0, m_Server->BuildLockoutList(nullptr, &length));
    // On a null buffer the length keeps its value, so a caller must look at the answer and not at
    // the length.
    EXPECT_EQ(64u, length);
    uint8_t buffer[8];
    EXPECT_EQ(0, m_Server->BuildLockoutList(buffer, nullptr));
}

TEST_F(ServerPartTest, RemainingBeyondTheSignedRangeIsSentAsTheNearestBound)
{
    ASSERT_EQ(1, CreateWith(CBytes()));
    // Not checked for 2^31 ms: the elapsed time reads negative, so the
    // timer counts as running with more left than its duration.
    FakeClock::SetTick(0);
    m_Server->AddTimer(1, INT32_MAX);
    m_Server->StartTimer(1);
    m_Server->AddTimer(2, -2000000000);
    m_Server->StartTimer(2);
    FakeClock::SetTick(0x80000000u);
    // The elapsed time counts as -2^31. Timer 1 would have 4294967295 ms left and is held at
    // INT32_MAX, while timer 2 has -2000000000 + 2147483648 = 147483648, which fits.
    EXPECT_EQ((CTimerList{{1, INT32_MAX}, {2, 147483648}}), Running());
    FakeClock::SetTick(0x7FFFFFFFu);
    // One tick less and the elapsed time is 2147483647. Timer 1 comes to exactly 0, and timer 2
    // would be at -4147483647, so it is held at INT32_MIN.
    EXPECT_EQ((CTimerList{{1, 0}, {2, INT32_MIN}}), Running());
    uint8_t record[64];
    uint32_t length = sizeof(record);
    ASSERT_EQ(1, m_Part->SaveDB(record, &length));
    // Neither timer has more than a minute left at this tick, so the record is the head alone.
    EXPECT_EQ(4u, length);
}

// --- Relog through the reference host ---------------------------------------------

// Relogging at once, again and again, gives back the same lockout each time:
// only the first save's cut to whole minutes is lost, never the owner's
// reduction once more per relog.
TEST_F(ServerPartTest, ImmediateRelogsKeepTheRemainingTimeWithinTheMinuteRounding)
{
    CServerEntity& hero = NewEntity("hero");
    hero.SetIntProp(PROP_LOCKOUT_REDUCE, 20);
    ASSERT_EQ(1, m_Part->Create(&hero, nullptr, 0));
    ASSERT_EQ(1, m_Part->Perform(1, 4)); // 114: 25 minutes, 20 min after the reduction
    ASSERT_EQ(1200000, m_Part->GetDuration(1, 4));
    FakeClock::Advance(30000);
    // Running timers are measured in ticks and records in calendar seconds, so a test that lets
    // time pass around a save moves both clocks by the same amount.
    FakeClock::SetCalendarTime(FakeClock::GetCalendarTime() + 30);
    const int64_t left = 1200000 - 30000;

    for (int relog = 1; relog <= 5; ++relog)
    {
        SCOPED_TRACE(relog);
        // The record must be taken while the part still exists. The entity keeps it for the part
        // that follows.
        ASSERT_EQ(1, hero.SaveRecord(m_Part, 64));
        ReleasePart();
        NewPart();
        ASSERT_EQ(1, m_Part->Create(&hero, hero.RecordData(), hero.RecordLength()));
        const CTimerList running = Running();
        ASSERT_EQ(1u, running.count(114));
        EXPECT_LE(running.at(114), left);
        // Less than a minute may be lost, however many relogs there are.
        EXPECT_GT(running.at(114), left - 60000);
        // The first save cuts 19.5 minutes to 19, which is 1140000 ms. No time passes between
        // relogs, so each later save stores 19 again. A reduction applied anew would already give
        // 912000 after the first one.
        EXPECT_EQ(1140000, running.at(114));
    }
}

TEST_F(ServerPartTest, RelogRestoresExactlyTheLockoutsThatShouldSurvive)
{
    // Calendar times around the points where the saved 32 bits wrap.
    for (int64_t start : {1400000000ll, 2147483648ll - 25, 4294967296ll - 25})
    {
        SCOPED_TRACE(start);
        ReleasePart();
        NewPart();
        FakeClock::SetCalendarTime(start);
        // 4096 ms before the tick counter wraps, so it passes zero during the 30 seconds these
        // lockouts run.
        FakeClock::SetTick(0xFFFFF000u);
        CServerEntity& hero = NewEntity("hero");
        // With no reduction the expected times below are simply the configured ones.
        hero.SetIntProp(PROP_LOCKOUT_REDUCE, 0);
        ASSERT_EQ(1, m_Part->Create(&hero, nullptr, 0));

        ASSERT_EQ(1, m_Part->Perform(1, 1)); // 111: 5 s, 112: 2 min
        // Operation 2 would put 10 minutes on 112. Perform answers 1 all the same but keeps the
        // running two minutes.
        ASSERT_EQ(1, m_Part->Perform(1, 2)); // 112 already running: untouched
        ASSERT_EQ(1, m_Part->Perform(1, 3)); // 113: 60 min, too long to keep
        ASSERT_EQ(1, m_Part->Perform(1, 4)); // 114: 25 min
        EXPECT_EQ(120000, m_Part->GetDuration(1, 2));

        FakeClock::Advance(30000);
        FakeClock::SetCalendarTime(start + 30);
        ASSERT_EQ(1, hero.SaveRecord(m_Part, 64));
        // After 30 seconds 111 has run out, 112 has 90 s left and is saved as 1, and 114 has 24.5
        // minutes left and is saved as 24. 113 still has 59.5 minutes, more than a record takes.
        EXPECT_EQ((std::map<int32_t, int>{{112, 1}, {114, 24}}),
                  RecordEntries(hero.RecordData(), hero.RecordLength()));

        ReleasePart();
        EXPECT_EQ(0u, hero.SubscriptionCount(MSG_LOCKOUT_LIST));

        // Twenty seconds later, on a server whose tick counter reads
        // something else entirely.
        FakeClock::SetCalendarTime(start + 50);
        FakeClock::SetTick(777);
        NewPart();
        ASSERT_EQ(1, m_Part->Create(&hero, hero.RecordData(), hero.RecordLength()));
        EXPECT_EQ(1u, hero.SubscriptionCount(MSG_LOCKOUT_LIST));

        EXPECT_EQ(-1, m_Part->GetDuration(1, 1));
        EXPECT_EQ(-1, m_Part->GetDuration(1, 3));
        // One saved minute less the 20 seconds offline. The half minute cut off at the save is not
        // given back.
        EXPECT_EQ(40000, m_Part->GetDuration(1, 2));
        // 24 minutes are 1440 s, and 20 of them passed offline.
        EXPECT_EQ(1420000, m_Part->GetDuration(1, 4));
        // A restored timer starts at the new server's tick with just the time that was left. The
        // old server's start tick is not part of the record.
        EXPECT_EQ(777u, m_Part->GetStartTick(1, 2));
        EXPECT_EQ(777u, m_Part->GetStartTick(1, 4));
        EXPECT_EQ(1, m_Part->CanPerform(1, 1));
        // Operation 3 is free again although its hour had hardly begun, because its lockout was
        // too long for the record.
        EXPECT_EQ(1, m_Part->CanPerform(1, 3));
        EXPECT_EQ(0, m_Part->CanPerform(1, 2));
        EXPECT_EQ(0, m_Part->CanPerform(1, 4));

        ASSERT_EQ(1, m_Part->SyncToClient(OWNER_UID));
        // The entity is new in each round and is synced once, so this is the only message it has
        // been sent.
        ASSERT_EQ(1u, hero.Sender().Sent().size());
        EXPECT_EQ((CTimerList{{112, 40000}, {114, 1420000}}),
                  MessageEntries(hero.Sender().Sent()[0]));

        FakeClock::Advance(39999);
        // With 1 ms left the operation is still locked; it becomes free at the moment the
        // remaining time reaches 0.
        EXPECT_EQ(0, m_Part->CanPerform(1, 2));
        FakeClock::Advance(1);
        EXPECT_EQ(1, m_Part->CanPerform(1, 2));
        EXPECT_EQ(0, m_Part->CanPerform(1, 4));
        ReleasePart();
    }
}

} // namespace

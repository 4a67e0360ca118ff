// The library as a host sees it: a system object made by the export, parts
// made by it for the reference host's entities, and nothing but the shared
// interfaces to drive them. Each table below pins the concrete numbers a
// host, a designer or a player relies on: stored lockout times, how a table
// with a flaw loads, which timers a perform reaches, the tick arithmetic,
// the database record and the list message, the owner's reduction and the
// client's handling of the server's list.
#include "ChildProcess.h"
#include "ClientEntity.h"
#include "ExpectedTrace.h"
#include "FakeClock.h"
#include "FakeScriptLoader.h"
#include "HostClock.h"
#include "ModuleLoader.h"
#include "ModuleTraceSink.h"
#include "RecordingObserver.h"
#include "ScriptTree.h"
#include "ServerEntity.h"
#include <lockout/IEntity.h>
#include <lockout/ILockoutPart.h>
#include <lockout/ILockoutSys.h>
#include <lockout/LockoutWire.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using ExpectedTrace::Format;

namespace
{

typedef std::vector<uint8_t> CBytes;

// Its eight bytes all differ, so a header that laid the UID out in another byte order, or dropped
// one of its halves, could not match the bytes that the list test builds by hand from this value.
const uint64_t OWNER_UID = 0x0102030405060708ull;
// Read back as a start tick in two situations: the pair has no timer at all, or it holds a
// duration that was stored in advance and has not begun. The tests tell the two apart by the
// duration, which is -1 without a timer.
const uint32_t NOT_STARTED = LOCKOUT_TICK_NOT_STARTED;
// What a server table takes off every configured time.
const int32_t SERVER_CUT = 200;

// Which export a case goes through: the library linked into this program
// (its clock is the tests' fake one), or the shipped module loaded as a host
// loads it (its own clock; only cases that do not turn on time run there).
enum EPath
{
    // Time stands still on this path until a test moves FakeClock, so exact start ticks and ends
    // can be compared.
    LINKED,
    // FakeClock does not reach this path. A case run here may compare durations exactly, but has
    // to bracket start ticks and remaining times between two reads of the system's clocks.
    SHIPPED,
};

// The shipped module, loaded once for the program, and the one sink it keeps.
struct SShippedModule
{
    // Beside the test program on Windows, named by its file name alone.
    SShippedModule()
        : Loader((std::filesystem::u8path(CChildProcess::ProgramDirectory()) /
                  std::filesystem::u8path(LOCKOUT_MODULE_PATH))
                     .u8string())
    {
    }
    CModuleLoader Loader;
    CRecordingTraceSink Sink;
};
SShippedModule& Shipped()
{
    // Built on the first call, so the module is loaded only once a shipped case asks for it, and
    // it then stays loaded for the rest of the program. The sink lives beside it for just as long,
    // because later system objects made by the same module go on reporting to it.
    static SShippedModule module;
    return module;
}

// A system object made by the export, its loader handing `root` over during
// Load, and the parts made by it (released before the object).
class CExportedSys
{
public:
    // The order matters. The trace sink is shared by the objects made on the same path, so it is
    // emptied first for Traces() to show this object's texts alone. The script and the loader's
    // answer must be in place before the export runs, because the loader hands the script over
    // inside that call.
    CExportedSys(const SScriptLiteral& root, int32_t isClient, EPath path = LINKED) : m_Path(path)
    {
        Sink().Clear();
        m_Scripts.push_back(MakeScript(root));
        m_Loader.SetLoad(1, CFakeScriptLoader::DELIVER_LOADED, m_Scripts.back().get(), "first.res");
        PFN_CreateLockoutSysObject create = &CreateLockoutSysObject;
        if (path == SHIPPED)
            create = Shipped().Loader.Export();
        // Without an export, Exported stays 0 and m_Sys stays null. NewPart and the direct users
        // of Sys() dereference that pointer unchecked, so shipped cases depend on the fixture
        // having asserted that the module is loaded.
        if (create != nullptr)
            Exported = create(&m_Sys, &Sink(), &m_Loader, nullptr, isClient);
    }
    // The parts go first, then the object that made them. The loader and the script trees are
    // members, so they are destroyed after this body and are still alive while the library lets go
    // of them.
    ~CExportedSys()
    {
        for (ILockoutPart* part : m_Parts)
            part->Release();
        if (m_Sys != nullptr)
            m_Sys->Release();
    }
    // The class owns raw part and system pointers that its destructor releases; a copy would
    // release the same ones a second time.
    CExportedSys(const CExportedSys&) = delete;
    CExportedSys& operator=(const CExportedSys&) = delete;

    ILockoutSys* Sys() const { return m_Sys; }
    // What the sink answered the first script.
    int32_t FirstLoad() const
    {
        // Three answers have to stay apart: 1 for a table that was taken, 0 for one that was
        // refused, and -1 when the loader never called the sink at all.
        return m_Loader.SinkAnswers.empty() ? -1 : m_Loader.SinkAnswers[0];
    }

    // A new part, not yet created.
    ILockoutPart* NewPart()
    {
        // The part is remembered for the destructor, unless a test gives it up earlier through
        // ReleasePart. A null result is handed back but not remembered, so the destructor has no
        // null to skip.
        ILockoutPart* part = m_Sys->CreatePart();
        if (part != nullptr)
            m_Parts.push_back(part);
        return part;
    }
    // A part created for `owner` from `record`.
    ILockoutPart* NewPart(void* owner, const CBytes& record = CBytes())
    {
        // An empty record is passed as a null pointer with length 0, which is how a new character
        // without saved data arrives. CreateResult holds the answer of the latest Create, so a
        // test that makes several parts must read it before making the next one.
        ILockoutPart* part = NewPart();
        if (part != nullptr)
            CreateResult = part->Create(owner, record.empty() ? nullptr : record.data(),
                                        static_cast<uint32_t>(record.size()));
        return part;
    }
    // Releases a part made by NewPart before the object does.
    void ReleasePart(ILockoutPart* part)
    {
        // The part leaves the list before it is released, otherwise the destructor would release
        // it again. The return straight after is needed too, since the erase shifts the remaining
        // elements under the index. A pointer that is not in the list is left alone.
        for (size_t i = 0; i < m_Parts.size(); ++i)
            if (m_Parts[i] == part)
            {
                m_Parts.erase(m_Parts.begin() + static_cast<ptrdiff_t>(i));
                part->Release();
                return;
            }
    }

    // Hands `root` to the object's sink as a reloaded script; the sink's answer.
    int32_t Reload(const SScriptLiteral& root)
    {
        // Scripts are added and never dropped while this object lives, so a tree handed over
        // earlier stays valid after a reload. The vector may move its unique_ptrs as it grows, but
        // the trees they point to stay where they are. Tests also call this from inside a running
        // part call.
        m_Scripts.push_back(MakeScript(root));
        return m_Loader.LastSink()->OnScriptReloaded(0, m_Scripts.back().get(), "reload.res");
    }

    // The texts the export's trace sink received, in order.
    std::vector<std::string> Traces() const
    {
        std::vector<std::string> texts;
        for (const STraceRecord& record : Sink().Messages())
            texts.push_back(record.Text);
        return texts;
    }

    int32_t Exported = 0;
    int32_t CreateResult = -1;

private:
    // Both sinks outlive any single CExportedSys, which is why the constructor empties the chosen
    // one. Two objects alive on the same path at once would mix their texts.
    CRecordingTraceSink& Sink() const
    {
        return m_Path == SHIPPED ? Shipped().Sink : ModuleTraceSink();
    }

    EPath m_Path;
    CFakeScriptLoader m_Loader;
    // The first tree and each reloaded one, in the order they were handed over; the last element
    // is the one delivered most recently.
    std::vector<std::unique_ptr<CScriptTree>> m_Scripts;
    ILockoutSys* m_Sys = nullptr;
    std::vector<ILockoutPart*> m_Parts;
};

// Bytes of the record and the message, laid out by hand.
void PutI32(CBytes& bytes, int32_t value)
{
    // The value goes through unsigned so that shifting a negative number is well defined, and the
    // bytes are written lowest first whatever the machine's own order. For example -2000 is
    // 0xFFFFF830 and comes out as 30 F8 FF FF.
    const uint32_t v = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(v >> shift));
}
int32_t GetI32(const uint8_t* at)
{
    // Each byte is widened to 32 unsigned bits before its shift. A plain uint8_t would be promoted
    // to int, and a top byte of 0x80 or more shifted by 24 would not fit there.
    return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                                (static_cast<uint32_t>(at[2]) << 16) |
                                (static_cast<uint32_t>(at[3]) << 24));
}
// Takes 6 bytes in the record, four for the ID and two for the minutes. The struct in memory is
// usually padded to 8, so it has to be written field by field and cannot be copied as a block.
struct SRecordEntry
{
    int32_t ID;
    uint16_t Minutes;
};
CBytes Record(int64_t saveTime, const std::vector<SRecordEntry>& entries)
{
    CBytes bytes;
    // Keeps the low 32 bits of the time and drops the rest, going through unsigned so that
    // negative times and times past 2^31 convert without a range problem. The entries follow
    // directly, with no count; a reader finds their number from the record's length.
    PutI32(bytes, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(saveTime))));
    for (const SRecordEntry& e : entries)
    {
        PutI32(bytes, e.ID);
        bytes.push_back(static_cast<uint8_t>(e.Minutes));
        bytes.push_back(static_cast<uint8_t>(e.Minutes >> 8));
    }
    return bytes;
}
std::map<int32_t, int> RecordEntries(const CBytes& record)
{
    std::map<int32_t, int> entries;
    // Starts behind the 4 bytes of save time and steps by whole entries, so a cut-off tail is
    // ignored and a record of 4 bytes or fewer gives an empty map. The map lets tests compare
    // contents without relying on the order in which timers were saved.
    for (size_t at = 4; at + 6 <= record.size(); at += 6)
        entries[GetI32(&record[at])] = record[at + 4] | (record[at + 5] << 8);
    return entries;
}
// Takes a vector of pairs and not a map, so that a test can fix the order of the entries and can
// name one ID twice. Each pair becomes 8 bytes: the node ID, then the remaining milliseconds,
// which may be negative.
CBytes ListBody(const std::vector<std::pair<int32_t, int32_t>>& entries)
{
    CBytes bytes;
    for (const auto& e : entries)
    {
        PutI32(bytes, e.first);
        PutI32(bytes, e.second);
    }
    return bytes;
}

// Type 1 (group 1000): sub-group 1100 holds operations 1101..1104 (values
// 1..4), sub-group 1200 holds 1201 and 1202 (values 11, 12), sub-group 1300
// holds nothing. Operation 1101 locks itself out for `self` ms and the
// sub-group 1200 for `group` ms; 1102 locks the whole type for 3000 ms; 1103
// locks the empty sub-group; 1104 locks 1201 directly and through its
// sub-group. 1201 and 1202 lock themselves out for 5000 ms.
SScriptLiteral MainScript(int32_t self, int32_t group, int32_t twice = 500)
{
    // The times are the configured ones. A client table stores them as they stand, a server table
    // stores each 200 ms shorter: MainScript(1500, 800) gives 1500 and 800 on a client but 1300
    // and 600 on a server. The order of the affects matters to the observer tests, since 1101
    // comes before sub-group 1200 and 1201 before 1202.
    return Root({TypeGroup(
        1000, 1,
        {SubGroup(1100, {Operation(1101, 1, {Affect(1101, self), Affect(1200, group)}),
                         Operation(1102, 2, {Affect(1000, 3000)}),
                         Operation(1103, 3, {Affect(1300, 4000)}),
                         Operation(1104, 4, {Affect(1201, twice), Affect(1200, twice)})}),
         SubGroup(1200, {Operation(1201, 11, {Affect(1201, 5000)}),
                         Operation(1202, 12, {Affect(1202, 5000)})}),
         SubGroup(1300, {})})});
}

// Parts and the system object are asked by this pair, while affects, records and list messages
// name node IDs. The two must not be mixed up: OP_A is the pair (1, 11), but its node is 1201.
struct SPair
{
    int32_t Type;
    int32_t Value;
};
const SPair OP_SELF_AND_GROUP = {1, 1};
const SPair OP_WHOLE_TYPE = {1, 2};
const SPair OP_EMPTY_GROUP = {1, 3};
const SPair OP_TWICE = {1, 4};
// OP_A and OP_B are the two leaves of sub-group 1200. They show what a perform of another
// operation did to them, and each also has a 5000 ms lockout of its own for tests that need a
// longer timer already running.
const SPair OP_A = {1, 11};
const SPair OP_B = {1, 12};
const SPair OP_UNKNOWN = {1, 99};

class ExportConformanceTest : public testing::Test
{
protected:
    // The fake clock is shared by the whole program, so a tick left by an earlier test would
    // otherwise leak in. Tests with a table of cases reset it again inside their loop, because
    // this runs once per test and not once per case.
    void SetUp() override { FakeClock::Reset(); }
};

// Cases that do not turn on time, run through both exports.
class ExportPathTest : public testing::TestWithParam<EPath>
{
protected:
    void SetUp() override
    {
        FakeClock::Reset();
        if (GetParam() == SHIPPED)
        {
            // A fatal failure in SetUp keeps the test body from running. The cases can therefore
            // use the module's export without checking it themselves, and a module that did not
            // load is reported with the loader's own error text.
            ASSERT_TRUE(Shipped().Loader.IsLoaded()) << Shipped().Loader.Error();
        }
    }
};

// --- Stored lockout times -------------------------------------------------------

TEST_P(ExportPathTest, ServerTablesStoreEveryTime200MsShorterNeverBelowZero)
{
    struct SCase
    {
        const char* Name;
        int32_t IsClient;
        const char* Lockout; // null: the attribute is missing
        int32_t Stored;
    };
    // The server rows sit around the cut: 150 and 200 both give 0, 201 gives the smallest time
    // left, 1. A missing attribute reads as 0 and stays 0 on both sides, so the cut does not take
    // it below zero either.
    const SCase cases[] = {
        {"server 1000", 0, "1000", 800},   {"client 1000", 1, "1000", 1000},
        {"server 150", 0, "150", 0},       {"server 200", 0, "200", 0},
        {"server 201", 0, "201", 1},       {"server missing", 0, nullptr, 0},
        {"client missing", 1, nullptr, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Built by hand instead of with Affect, because one row has to leave the Lockout attribute
        // out altogether.
        std::vector<std::pair<std::string, std::string>> attributes = {{"ID", "100"}};
        if (c.Lockout != nullptr)
            attributes.emplace_back("Lockout", c.Lockout);
        CServerEntity server(OWNER_UID, "hero");
        CClientEntity client;
        CExportedSys sys(
            Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 1, {AffectWith(attributes)})})})}),
            c.IsClient, GetParam());
        ASSERT_EQ(1, sys.Exported);
        EXPECT_EQ(1, sys.FirstLoad());
        EXPECT_EQ(c.Stored, sys.Sys()->GetSelfLockoutTime(3, 1));

        // A perform stores the same time; the command answers it too.
        ILockoutPart* part = sys.NewPart(c.IsClient ? static_cast<void*>(&client) : &server);
        ASSERT_NE(nullptr, part);
        EXPECT_EQ(1, part->Perform(3, 1));
        // Holds for the rows stored as 0 as well: a 0 ms lockout still leaves a timer with
        // duration 0. It would be gone, and read as -1, once CanPerform had answered that the pair
        // is free, so the duration is read without asking that first.
        EXPECT_EQ(c.Stored, part->GetDuration(3, 1));
        // The time starts at -7, a value no row expects, so a command that answered 1 without
        // filling the field in would be noticed.
        SLockoutCmd cmd = {3, 1, -7};
        EXPECT_EQ(1, part->OnCommand(CMD_LOCKOUT_SELF_TIME, &cmd, sizeof(cmd)));
        EXPECT_EQ(c.Stored, cmd.Time);
    }
}

TEST_P(ExportPathTest, SelfLockoutTimeIsTheFirstEntryNamingTheOperationItself)
{
    // A client table keeps the configured numbers readable. Operation 100 locks out just 101 and
    // so has no time of its own, giving 0. Operation 101 names 100 first with 700, then itself
    // with 1300 and again with 2500; the entry for 100 is passed over and 1300 wins. The last two
    // questions name an unknown value and an unknown type, which also give 0.
    CExportedSys sys(Root({TypeGroup(1, 3,
                                     {SubGroup(10, {Operation(100, 1, {Affect(101, 900)}),
                                                    Operation(101, 2,
                                                              {Affect(100, 700), Affect(101, 1300),
                                                               Affect(101, 2500)})})})}),
                     1, GetParam());
    ASSERT_EQ(1, sys.Exported);
    EXPECT_EQ(0, sys.Sys()->GetSelfLockoutTime(3, 1));
    EXPECT_EQ(1300, sys.Sys()->GetSelfLockoutTime(3, 2));
    EXPECT_EQ(0, sys.Sys()->GetSelfLockoutTime(3, 3));
    EXPECT_EQ(0, sys.Sys()->GetSelfLockoutTime(4, 1));
}

// --- Loading a table with a flaw ------------------------------------------------

TEST_P(ExportPathTest, FlawedTablesLoadOrFailWithTheirMessages)
{
    struct SCase
    {
        const char* Name;
        SScriptLiteral Script;
        int32_t Loaded;
        // Compared as a whole list, so an extra, missing or reordered message fails the case. A
        // refused table reports its flaw first and the failed load last.
        std::vector<std::string> Traces;
        SPair Probe; // a pair with a self lockout, answered only by a loaded table
        int32_t ProbeTime;
    };
    // The name must equal the one the CExportedSys constructor gives the first script, since it is
    // part of the expected text.
    const std::string failed = Format(ExpectedTrace::SCRIPT_LOAD_FAILED, "first.res");
    // A negative time, one pair used twice and an affect that names no node refuse the table. A
    // repeated node ID is just reported and the table loads. Missing attributes read as -1: a type
    // group without a Type is found under (-1, 4), an operation without a Value under (3, -1), and
    // an affect without an ID fails as an unknown node -1. An affect naming a sub-group is no self
    // lockout, hence the 0 for the sub-group with ID 5.
    const SCase cases[] = {
        {"negative lockout",
         Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 1, {Affect(100, -5)})})})}),
         0,
         {Format(ExpectedTrace::NEGATIVE_LOCKOUT, 100, 100), failed},
         {3, 1},
         0},
        {"one pair under two sub-groups",
         Root({TypeGroup(1, 3,
                         {SubGroup(10, {Operation(100, 1, {Affect(100, 1000)})}),
                          SubGroup(20, {Operation(200, 1, {Affect(200, 2000)})})})}),
         0,
         {Format(ExpectedTrace::DUPLICATE_VALUE, 3, 1), failed},
         {3, 1},
         0},
        {"two type groups with one ID",
         Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 1, {Affect(100, 1000)})})}),
               TypeGroup(1, 4, {SubGroup(20, {Operation(200, 1, {Affect(200, 2000)})})})}),
         1,
         {Format(ExpectedTrace::DUPLICATE_ID, 1)},
         {4, 1},
         2000},
        {"operation with its sub-group's ID",
         Root({TypeGroup(1, 3, {SubGroup(10, {Operation(10, 1, {Affect(10, 1000)})})})}),
         1,
         {Format(ExpectedTrace::DUPLICATE_ID, 10)},
         {3, 1},
         1000},
        {"sub-group with its type group's ID",
         Root({TypeGroup(5, 3, {SubGroup(5, {Operation(100, 1, {Affect(5, 1000)})})})}),
         1,
         {Format(ExpectedTrace::DUPLICATE_ID, 5)},
         {3, 1},
         0},
        {"empty root", Root({}), 1, {}, {3, 1}, 0},
        {"type group without a Type",
         Root({TypeGroupWithoutType(1, {SubGroup(10, {Operation(100, 4, {Affect(100, 1100)})})})}),
         1,
         {},
         {-1, 4},
         1100},
        {"affect without an ID",
         Root({TypeGroup(1, 3,
                         {SubGroup(10, {Operation(100, 1, {AffectWith({{"Lockout", "900"}})})})})}),
         0,
         {Format(ExpectedTrace::UNKNOWN_AFFECT, 3, 1, -1), failed},
         {3, 1},
         0},
        {"operation without a Value",
         Root({TypeGroup(1, 3, {SubGroup(10, {OperationWithoutValue(100, {Affect(100, 1200)})})})}),
         1,
         {},
         {3, -1},
         1200},
        {"affect naming no node",
         Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 7, {Affect(999, 1000)})})})}),
         0,
         {Format(ExpectedTrace::UNKNOWN_AFFECT, 3, 7, 999), failed},
         {3, 7},
         0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CExportedSys sys(c.Script, 1, GetParam());
        // The loader reported success, so the export does too, whatever the
        // table's load answered.
        ASSERT_EQ(1, sys.Exported);
        EXPECT_EQ(c.Loaded, sys.FirstLoad());
        EXPECT_EQ(c.Traces, sys.Traces());
        // For a refused table the answer is 0 although the script gives some of these pairs a
        // time, which shows that nothing of the flawed table was put to use.
        EXPECT_EQ(c.ProbeTime, sys.Sys()->GetSelfLockoutTime(c.Probe.Type, c.Probe.Value));
    }
}

// --- Pairs the table does not know ----------------------------------------------

// Every pair the table does not know stands for node ID -1: a duration stored
// for one of them is seen through all, and where an operation has ID -1
// itself, they all perform it.
TEST_P(ExportPathTest, UnknownPairsShareNodeMinusOne)
{
    struct SCase
    {
        const char* Name;
        SScriptLiteral Script;
        int32_t PerformResult;
        int32_t DurationAfter; // of another unknown pair
        int32_t SelfTime;      // GetSelfLockoutTime of an unknown pair
    };
    // In the first table no node is -1, so the perform is refused and the stored 2000 stays
    // unstarted. In the second, operation -1 locks itself out for 4000 ms; the perform through (6,
    // 6) succeeds, and the 2000 stored before is used in place of the 4000.
    const SCase cases[] = {
        {"no node -1", MainScript(1500, 800), 0, 2000, 0},
        {"an operation with ID -1",
         Root({TypeGroup(1, 3, {SubGroup(10, {Operation(-1, 1, {Affect(-1, 4000)})})})}), 1, 2000,
         4000},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FakeClock::Reset();
        CClientEntity owner;
        CExportedSys sys(c.Script, 1, GetParam());
        ASSERT_EQ(1, sys.FirstLoad());
        ILockoutPart* part = sys.NewPart(&owner);
        EXPECT_EQ(c.SelfTime, sys.Sys()->GetSelfLockoutTime(9, 9));
        CRecordingObserver observer;
        // Each step below deliberately uses a different unknown pair. The observer joins through
        // (9, 9), the time is stored through (8, 8) and the perform comes through (6, 6); the
        // observer can hear of it only if they all meet at one timer.
        part->Subscribe(9, 9, &observer);
        SLockoutCmd cmd = {8, 8, 2000};
        ASSERT_EQ(1, part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd)));
        EXPECT_EQ(2000, part->GetDuration(7, 7));
        EXPECT_EQ(NOT_STARTED, part->GetStartTick(7, 7));
        EXPECT_EQ(1, part->CanPerform(7, 7));
        EXPECT_EQ(c.PerformResult, part->Perform(6, 6));
        EXPECT_EQ(c.DurationAfter, part->GetDuration(5, 5));
        // Both sides are truth values: the timer must still be unstarted exactly when the perform
        // was refused.
        EXPECT_EQ(c.PerformResult != 1, part->GetStartTick(5, 5) == NOT_STARTED);
        EXPECT_EQ(c.PerformResult == 1 ? std::vector<int32_t>{2000} : std::vector<int32_t>{},
                  observer.Told);
    }
}

// --- Which timers a perform reaches ----------------------------------------------

TEST_P(ExportPathTest, PerformReachesEveryLeafOfItsAffectsWithTheAffectsTime)
{
    struct SExpect
    {
        SPair Pair;
        int32_t Duration; // -1: no timer
    };
    struct SCase
    {
        const char* Name;
        SScriptLiteral Script;
        SPair Performed;
        int32_t Result;
        std::vector<SExpect> Timers;
    };
    // The flawed tables show how a shared ID changes a group's reach. Where operation 10 took the
    // ID of its sub-group 10, an affect on type group 1 reaches operation 10 itself and operation
    // 21 under sub-group 20, each with 4000, but no longer operation 11. Where sub-group 5 took
    // its type group's ID, an affect on 5 reaches both of its operations.
    const SCase cases[] = {
        {"itself and a sub-group",
         MainScript(1500, 800),
         OP_SELF_AND_GROUP,
         1,
         {{OP_SELF_AND_GROUP, 1500}, {OP_A, 800}, {OP_B, 800}, {OP_WHOLE_TYPE, -1}}},
        {"a type group",
         MainScript(1500, 800),
         OP_WHOLE_TYPE,
         1,
         {{OP_SELF_AND_GROUP, 3000},
          {OP_WHOLE_TYPE, 3000},
          {OP_EMPTY_GROUP, 3000},
          {OP_TWICE, 3000},
          {OP_A, 3000},
          {OP_B, 3000}}},
        {"a pair not configured",
         MainScript(1500, 800),
         OP_UNKNOWN,
         0,
         {{OP_UNKNOWN, -1}, {OP_SELF_AND_GROUP, -1}, {OP_A, -1}}},
        {"a type group whose sub-group's ID an operation took",
         Root({TypeGroup(1, 3,
                         {SubGroup(10, {Operation(10, 1, {}), Operation(11, 2, {})}),
                          SubGroup(20, {Operation(21, 3, {Affect(1, 4000)})})})}),
         {3, 3},
         1,
         {{{3, 1}, 4000}, {{3, 2}, -1}, {{3, 3}, 4000}}},
        {"a sub-group that took its type group's ID",
         Root({TypeGroup(
             5, 3, {SubGroup(5, {Operation(100, 1, {Affect(5, 1000)}), Operation(101, 2, {})})})}),
         {3, 1},
         1,
         {{{3, 1}, 1000}, {{3, 2}, 1000}}},
        {"operations take their type group's Type",
         Root({TypeGroup(
             1, 3, {SubGroup(10, {Operation(100, 1, {Affect(10, 600)}), Operation(101, 2, {})})})}),
         {3, 1},
         1,
         {{{3, 1}, 600}, {{3, 2}, 600}, {{1, 1}, -1}}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CClientEntity owner;
        CExportedSys sys(c.Script, 1, GetParam());
        ASSERT_EQ(1, sys.FirstLoad());
        ILockoutPart* part = sys.NewPart(&owner);
        ASSERT_NE(nullptr, part);
        EXPECT_EQ(c.Result, part->Perform(c.Performed.Type, c.Performed.Value));
        for (const SExpect& e : c.Timers)
        {
            SCOPED_TRACE(testing::Message() << "pair " << e.Pair.Type << "," << e.Pair.Value);
            // Duration and start tick are read before CanPerform, because a free answer removes
            // the timer and would turn both reads into those of a pair without one.
            EXPECT_EQ(e.Duration, part->GetDuration(e.Pair.Type, e.Pair.Value));
            const uint32_t start = part->GetStartTick(e.Pair.Type, e.Pair.Value);
            EXPECT_EQ(e.Duration < 0, start == NOT_STARTED);
            const int32_t free = part->CanPerform(e.Pair.Type, e.Pair.Value);
            // The shipped module runs on the system's tick counter, which a
            // stalled machine can carry past the lockout's end before the
            // question: locked out whenever the time had surely not run out.
            const uint32_t now = GetParam() == SHIPPED ? HostTickCount() : FakeClock::GetTick();
            if (e.Duration <= 0)
            {
                EXPECT_EQ(1, free);
            }
            else if (now - start < static_cast<uint32_t>(e.Duration))
            {
                EXPECT_EQ(0, free);
            }
        }
    }
}

// No pair of Type and Value names a sub-group, so its timer cannot be read through GetDuration.
// The list message shows it instead.
TEST_F(ExportConformanceTest, AnEmptySubGroupNamedAsAnAffectIsALeafOfItsOwn)
{
    CServerEntity owner(OWNER_UID, "hero");
    CExportedSys sys(MainScript(1500, 800), 0);
    ILockoutPart* part = sys.NewPart(&owner);
    ASSERT_EQ(1, part->Perform(OP_EMPTY_GROUP.Type, OP_EMPTY_GROUP.Value));
    ASSERT_EQ(1, part->SyncToClient(OWNER_UID));
    ASSERT_EQ(1u, owner.Sender().Sent().size());
    const CBytes& message = owner.Sender().Sent()[0];
    ASSERT_EQ(14u + 8u, message.size());
    // This 1300 is the sub-group's node ID, not a time. Behind the 14 header bytes stands one
    // entry: the ID at 14 and the remaining time at 18, which is the full 3800 ms since the clock
    // has not moved.
    EXPECT_EQ(1300, GetI32(&message[14]));
    EXPECT_EQ(4000 - SERVER_CUT, GetI32(&message[18]));
}

TEST_P(ExportPathTest, ALeafReachedTwiceIsToldOnceUnlessItsTimeIsZero)
{
    struct SCase
    {
        const char* Name;
        int32_t IsClient;
        int32_t Configured;
        std::vector<int32_t> Told;
    };
    // Operation 1104 reaches 1201 first directly and then through sub-group 1200, at the same
    // tick. With time left, the second visit finds a running timer, keeps it and tells nobody. A 0
    // ms lockout has run out at once, so the second visit starts it again and tells again. On a
    // server, 700 is stored as 500 and 200 as 0.
    const SCase cases[] = {
        {"client 500 ms", 1, 500, {500}},
        {"server 700 ms", 0, 700, {500}},
        {"server 200 ms, stored as 0", 0, 200, {0, 0}},
        {"client 0 ms", 1, 0, {0, 0}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CServerEntity server(OWNER_UID, "hero");
        CClientEntity client;
        CExportedSys sys(MainScript(1500, 800, c.Configured), c.IsClient, GetParam());
        ILockoutPart* part = sys.NewPart(c.IsClient ? static_cast<void*>(&client) : &server);
        CRecordingObserver observer;
        part->Subscribe(OP_A.Type, OP_A.Value, &observer);
        EXPECT_EQ(1, part->Perform(OP_TWICE.Type, OP_TWICE.Value));
        EXPECT_EQ(c.Told, observer.Told);
    }
}

// --- Tick arithmetic ---------------------------------------------------------------

TEST_F(ExportConformanceTest, LockoutEndsAfterItsDurationOnTheTickCounter)
{
    struct SCheck
    {
        uint32_t Tick;
        int32_t CanPerform;
    };
    struct SCase
    {
        const char* Name;
        int32_t Lockout;
        uint32_t StartTick;
        // Differs from StartTick in just one case: a lockout begun at the tick that marks an
        // unstarted timer is stored one tick earlier, so that it still counts as started.
        uint32_t StoredStart;
        std::vector<SCheck> Checks; // in order; a free answer removes the timer
    };
    // Across the wrap, the start is 1000 ticks before zero: at 3000 the elapsed time is 4000 and
    // the pair is locked, at 4000 it is 5000 and free. From the reserved tick the stored start is
    // 0xFFFFFFFE, so tick 4997 is 4999 ms later and 4998 is the full 5000. After 2^31 ms the
    // elapsed time reads as negative when taken as signed, and a pair nobody has asked about since
    // is expected to be locked.
    const SCase cases[] = {
        {"5000 ms", 5000, 1000, 1000, {{1000, 0}, {5999, 0}, {6000, 1}}},
        {"0 ms", 0, 1000, 1000, {{1000, 1}}},
        {"across the wrap", 5000, 0xFFFFFC18u, 0xFFFFFC18u, {{0x00000BB8u, 0}, {0x00000FA0u, 1}}},
        {"unchecked for 2^31 ms", 60000, 0, 0, {{0x80000000u, 0}}},
        {"started at the reserved tick",
         5000,
         0xFFFFFFFFu,
         0xFFFFFFFEu,
         {{0xFFFFFFFFu, 0}, {4997, 0}, {4998, 1}}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FakeClock::Reset();
        CClientEntity owner;
        CExportedSys sys(
            Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 1, {Affect(100, c.Lockout)})})})}),
            1);
        ILockoutPart* part = sys.NewPart(&owner);
        FakeClock::SetTick(c.StartTick);
        CRecordingObserver observer;
        part->Subscribe(3, 1, &observer);
        ASSERT_EQ(1, part->Perform(3, 1));
        EXPECT_EQ(std::vector<int32_t>{c.Lockout}, observer.Told);
        EXPECT_EQ(c.StoredStart, part->GetStartTick(3, 1));
        for (const SCheck& check : c.Checks)
        {
            SCOPED_TRACE(testing::Message() << "tick " << check.Tick);
            FakeClock::SetTick(check.Tick);
            // The checks run in order on one timer, and a free answer removes it, so a case can
            // have a free answer in its last check alone.
            EXPECT_EQ(check.CanPerform, part->CanPerform(3, 1));
        }
        // The free answer removed the timer; a lockout that still runs keeps it.
        const bool endsFree = c.Checks.back().CanPerform == 1;
        // Asks whether the timer is still held after the last check. The 0 ms case gives -1 here
        // as well: its timer existed until CanPerform found it run out.
        EXPECT_EQ(endsFree ? -1 : c.Lockout, part->GetDuration(3, 1));
    }
}

TEST_F(ExportConformanceTest, PerformWhileLockedOutKeepsTheRunningTimersAndTellsNobody)
{
    CClientEntity owner;
    CExportedSys sys(MainScript(1500, 800), 1);
    ILockoutPart* part = sys.NewPart(&owner);
    CRecordingObserver self;
    CRecordingObserver a;
    part->Subscribe(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value, &self);
    part->Subscribe(OP_A.Type, OP_A.Value, &a);
    FakeClock::SetTick(100);
    ASSERT_EQ(1, part->Perform(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
    FakeClock::SetTick(600);
    // Perform answers 1 even though the operation is locked out: it does not ask CanPerform, which
    // is left to the host. At tick 600 both lockouts have run for 500 ms, less than the 1500 and
    // the 800, so both keep their start at 100 and neither observer hears a second time.
    ASSERT_EQ(1, part->Perform(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
    EXPECT_EQ(100u, part->GetStartTick(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
    EXPECT_EQ(100u, part->GetStartTick(OP_A.Type, OP_A.Value));
    EXPECT_EQ(1500, part->GetDuration(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
    EXPECT_EQ(std::vector<int32_t>{1500}, self.Told);
    EXPECT_EQ(std::vector<int32_t>{800}, a.Told);
}

// --- Durations stored in advance and changed ---------------------------------------

TEST_F(ExportConformanceTest, PresetAndSetDurationAct)
{
    struct SCase
    {
        const char* Name;
        std::function<void(ILockoutPart*)> Act;           // at tick 3000; a perform at 0 came first
        // Must not be empty, and its first answer has to show whether the timer still runs after
        // the act, since the order of the checks below is chosen by it.
        std::vector<std::pair<uint32_t, int32_t>> FreeAt; // tick -> CanPerform of OP_SELF_AND_GROUP
        int32_t Duration;                                 // of OP_SELF_AND_GROUP after the act
        uint32_t StartTick;
    };
    auto preset = [](int32_t time)
    {
        // The time is captured by value because the returned function outlives this call's
        // parameter.
        return [time](ILockoutPart* part)
        {
            SLockoutCmd cmd = {OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value, time};
            EXPECT_EQ(1, part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd)));
            EXPECT_EQ(time, cmd.Time);
        };
    };
    auto setDuration = [](int32_t time)
    {
        return [time](ILockoutPart* part)
        { part->SetDuration(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value, time); };
    };
    // The lockout is 5000 ms from tick 0 and the act comes at 3000. A preset puts the timer back
    // to unstarted with 2000, so the pair is free at once yet still holds a duration. SetDuration
    // keeps the start: 2000 is already over and the timer is removed when asked, while 10000 ends
    // at tick 10000, counted from 0 and not from 3000.
    const SCase cases[] = {
        {"preset on a running lockout", preset(2000), {{3000, 1}}, 2000, NOT_STARTED},
        {"duration cut below the elapsed time", setDuration(2000), {{3000, 1}}, -1, NOT_STARTED},
        {"duration lengthened", setDuration(10000), {{9999, 0}, {10000, 1}}, 10000, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FakeClock::Reset();
        CClientEntity owner;
        CExportedSys sys(MainScript(5000, 800), 1);
        ILockoutPart* part = sys.NewPart(&owner);
        ASSERT_EQ(1, part->Perform(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
        FakeClock::SetTick(3000);
        c.Act(part);
        // A running timer is read before the ticks are walked, one already
        // freed after (its removal is what the reads then see).
        auto expectTimer = [&]
        {
            EXPECT_EQ(c.Duration,
                      part->GetDuration(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
            EXPECT_EQ(c.StartTick,
                      part->GetStartTick(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
        };
        // The moment of reading depends on the case. For the lengthened lockout the last check at
        // 10000 is free and removes the timer, so it is read first; for the shortened one the
        // removal is the expected result, so it is read last.
        const bool runs = c.FreeAt.front().second == 0;
        if (runs)
            expectTimer();
        for (const auto& check : c.FreeAt)
        {
            FakeClock::SetTick(check.first);
            EXPECT_EQ(check.second,
                      part->CanPerform(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value))
                << "tick " << check.first;
        }
        if (!runs)
            expectTimer();
    }
}

TEST_F(ExportConformanceTest, APresetTimeIsUsedByTheNextPerformOnlyForTheOperationItself)
{
    CClientEntity owner;
    CExportedSys sys(MainScript(5000, 800), 1);
    ILockoutPart* part = sys.NewPart(&owner);
    SLockoutCmd cmd = {OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value, 2000};
    ASSERT_EQ(1, part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd)));
    // A stored duration does not lock anything out. The question finds the pair free but, unlike
    // for a timer that has run out, leaves the duration in place for the perform below.
    EXPECT_EQ(1, part->CanPerform(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
    EXPECT_EQ(NOT_STARTED, part->GetStartTick(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
    EXPECT_EQ(2000, part->GetDuration(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
    // Commands with a wrong length or number change nothing.
    EXPECT_EQ(0, part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, 11));
    EXPECT_EQ(0, part->OnCommand(2, &cmd, sizeof(cmd)));

    ASSERT_EQ(1, part->Perform(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
    // The stored 2000 replaces the table's 5000 for the operation itself. Its other affect, on
    // sub-group 1200, still uses the configured 800.
    EXPECT_EQ(2000, part->GetDuration(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
    EXPECT_EQ(800, part->GetDuration(OP_A.Type, OP_A.Value));
    FakeClock::SetTick(1999);
    EXPECT_EQ(0, part->CanPerform(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
    FakeClock::SetTick(2000);
    EXPECT_EQ(1, part->CanPerform(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
}

TEST_F(ExportConformanceTest, SetDurationWithoutAnOwnTimerPresetsEveryLeafItLocksOut)
{
    CClientEntity owner;
    CExportedSys sys(MainScript(1500, 800), 1);
    ILockoutPart* part = sys.NewPart(&owner);
    ASSERT_EQ(1, part->Perform(OP_A.Type, OP_A.Value)); // A runs for 5000 ms
    FakeClock::SetTick(1000);
    // The operation has no timer of its own here, so the call walks its affects and stores 2000
    // for each leaf: itself, A and B. A was running for 5000 ms since tick 0, and that lockout is
    // given up, since a stored duration is unstarted and free. An operation outside those affects,
    // like the one checked last, gets no timer.
    part->SetDuration(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value, 2000);
    for (const SPair& p : {OP_SELF_AND_GROUP, OP_A, OP_B})
    {
        SCOPED_TRACE(testing::Message() << "value " << p.Value);
        EXPECT_EQ(2000, part->GetDuration(p.Type, p.Value));
        EXPECT_EQ(NOT_STARTED, part->GetStartTick(p.Type, p.Value));
        EXPECT_EQ(1, part->CanPerform(p.Type, p.Value));
    }
    EXPECT_EQ(-1, part->GetDuration(OP_WHOLE_TYPE.Type, OP_WHOLE_TYPE.Value));
}

// --- Observers ------------------------------------------------------------------------

TEST_P(ExportPathTest, ObserversAreToldAsTheyStoodAndCannotLeaveDuringATelling)
{
    CClientEntity owner;
    // The operation's own lockout is 0 ms, so an observer that asks during the telling gets a free
    // answer, and that answer removes the very timer being told about.
    CExportedSys sys(MainScript(0, 800), 1, GetParam());
    ILockoutPart* part = sys.NewPart(&owner);
    const SPair op = OP_SELF_AND_GROUP;

    // Subscribed twice: told twice; one Unsubscribe removes both.
    CRecordingObserver twice;
    part->Subscribe(op.Type, op.Value, &twice);
    part->Subscribe(op.Type, op.Value, &twice);
    // Asks whether its own 0 ms lockout is free, and tries to leave.
    CRecordingObserver asking;
    std::vector<int32_t> answers;
    asking.OnTold = [&](int32_t)
    {
        // Both calls come back into the part while it is still telling. The question is answered
        // and takes effect at once; the request to leave does not, as the second perform shows.
        answers.push_back(part->CanPerform(op.Type, op.Value));
        part->Unsubscribe(op.Type, op.Value, &asking);
    };
    part->Subscribe(op.Type, op.Value, &asking);
    CRecordingObserver last;
    part->Subscribe(op.Type, op.Value, &last);

    ASSERT_EQ(1, part->Perform(op.Type, op.Value));
    EXPECT_EQ((std::vector<int32_t>{0, 0}), twice.Told);
    EXPECT_EQ(std::vector<int32_t>{1}, answers);
    EXPECT_EQ(-1, part->GetDuration(op.Type, op.Value)) << "the free answer removed the timer";
    // This observer comes after the one whose question removed the timer and still hears 0: the
    // telling goes on with the value and the list of observers it began with.
    EXPECT_EQ(std::vector<int32_t>{0}, last.Told);

    part->Unsubscribe(op.Type, op.Value, &twice);
    ASSERT_EQ(1, part->Perform(op.Type, op.Value));
    EXPECT_EQ((std::vector<int32_t>{0, 0}), twice.Told);
    EXPECT_EQ((std::vector<int32_t>{0, 0}), asking.Told) << "its own Unsubscribe was refused";
    EXPECT_EQ((std::vector<int32_t>{0, 0}), last.Told);
}

// An observer of A, told first in the walk over the sub-group (A, then B),
// acts once; B's placement afterwards sees what it did, as if each leaf
// were placed by a call of its own.
TEST_F(ExportConformanceTest, LeavesPlacedAfterAnObserverActedSeeWhatItDid)
{
    struct STimer
    {
        int32_t Duration;
        uint32_t StartTick;
    };
    struct SCase
    {
        const char* Name;
        std::function<void(ILockoutPart*, CClientEntity&)> Act;
        STimer A;
        STimer B;
    };
    // The perform places the operation itself, then A, then B. Halving the owner's times after A
    // leaves A at 800 and gives B 400; letting 1000 ms pass starts B at 1000. A time stored for B
    // is used when B's turn comes. If B was performed meanwhile, its 5000 ms lockout is running
    // and the 800 does not replace it. What is done to A itself is not undone afterwards.
    const SCase cases[] = {
        {"nothing", [](ILockoutPart*, CClientEntity&) {}, {800, 0}, {800, 0}},
        {"the owner's reduction changed",
         [](ILockoutPart*, CClientEntity& owner) { owner.SetIntProp(PROP_LOCKOUT_REDUCE, 50); },
         {800, 0},
         {400, 0}},
        {"time passed",
         [](ILockoutPart*, CClientEntity&) { FakeClock::Advance(1000); },
         {800, 0},
         {800, 1000}},
        {"B preset",
         [](ILockoutPart* part, CClientEntity&)
         {
             SLockoutCmd cmd = {OP_B.Type, OP_B.Value, 2000};
             part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd));
         },
         {800, 0},
         {2000, 0}},
        {"B performed",
         [](ILockoutPart* part, CClientEntity&)
         {
             FakeClock::Advance(10);
             part->Perform(OP_B.Type, OP_B.Value);
         },
         {800, 0},
         {5000, 10}},
        {"B's duration set",
         [](ILockoutPart* part, CClientEntity&) { part->SetDuration(OP_B.Type, OP_B.Value, 3000); },
         {800, 0},
         {3000, 0}},
        {"A's duration set",
         [](ILockoutPart* part, CClientEntity&) { part->SetDuration(OP_A.Type, OP_A.Value, 100); },
         {100, 0},
         {800, 0}},
        {"A preset again",
         [](ILockoutPart* part, CClientEntity&)
         {
             SLockoutCmd cmd = {OP_A.Type, OP_A.Value, 2500};
             part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd));
         },
         {2500, NOT_STARTED},
         {800, 0}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FakeClock::Reset();
        CClientEntity owner;
        CExportedSys sys(MainScript(1500, 800), 1);
        ILockoutPart* part = sys.NewPart(&owner);
        CRecordingObserver observerA;
        observerA.OnTold = [&](int32_t)
        {
            // Acts on the first telling alone. Several of the acts call back into the part, and
            // without the guard one that led to another telling of A would act again.
            if (observerA.Told.size() == 1)
                c.Act(part, owner);
        };
        CRecordingObserver observerB;
        part->Subscribe(OP_A.Type, OP_A.Value, &observerA);
        part->Subscribe(OP_B.Type, OP_B.Value, &observerB);
        ASSERT_EQ(1, part->Perform(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
        // The operation's own timer was placed before A's observer was told, so none of the acts
        // may change it.
        EXPECT_EQ(1500, part->GetDuration(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
        EXPECT_EQ(0u, part->GetStartTick(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
        EXPECT_EQ(c.A.Duration, part->GetDuration(OP_A.Type, OP_A.Value));
        EXPECT_EQ(c.A.StartTick, part->GetStartTick(OP_A.Type, OP_A.Value));
        EXPECT_EQ(c.B.Duration, part->GetDuration(OP_B.Type, OP_B.Value));
        EXPECT_EQ(c.B.StartTick, part->GetStartTick(OP_B.Type, OP_B.Value));
        // A is told once, with the 800 it was given, even where the act then changed or unstarted
        // its timer: neither SetDuration nor the preset command tells observers. B's one telling
        // carries the duration that it ends up with.
        EXPECT_EQ(std::vector<int32_t>{800}, observerA.Told);
        EXPECT_EQ(std::vector<int32_t>{c.B.Duration}, observerB.Told);
    }
}

// A server entity whose next property read acts first, as a host's property
// system may do anything while it answers (here: hand over a reload).
class CActingEntity final : public IEntity
{
public:
    CActingEntity() : m_Inner(OWNER_UID, "hero") {}

    uint64_t LOCKOUT_THISCALL GetUID() override { return m_Inner.GetUID(); }
    const char* LOCKOUT_THISCALL GetName() override { return m_Inner.GetName(); }
    IEntityKind* LOCKOUT_THISCALL GetKindInfo() override { return m_Inner.GetKindInfo(); }
    int32_t LOCKOUT_THISCALL SubscribeMsg(uint16_t msgId, IStateMsgSink* sink,
                                          const char* tag) override
    {
        return m_Inner.SubscribeMsg(msgId, sink, tag);
    }
    int32_t LOCKOUT_THISCALL UnsubscribeMsg(uint16_t msgId, IStateMsgSink* sink) override
    {
        return m_Inner.UnsubscribeMsg(msgId, sink);
    }
    int32_t LOCKOUT_THISCALL GetIntProp(int32_t index) override
    {
        if (OnNextRead)
        {
            // The action is moved out and the member cleared before it runs. A property read
            // caused by the action then finds nothing to do instead of running it again, and the
            // function object is not replaced while it executes. The explicit null is needed
            // because a moved-from std::function may be in any valid state.
            std::function<void()> act = std::move(OnNextRead);
            OnNextRead = nullptr;
            act();
        }
        // Read after the action, so the caller gets the value as it stands once the action is
        // done.
        return m_Inner.GetIntProp(index);
    }
    int32_t LOCKOUT_THISCALL SetIntProp(int32_t index, int32_t value) override
    {
        return m_Inner.SetIntProp(index, value);
    }
    IMsgSender* LOCKOUT_THISCALL GetSender() override { return m_Inner.GetSender(); }

    // Runs once, inside the next GetIntProp, and is then gone; a test sets it again for another
    // round. While it is empty the entity behaves like the CServerEntity it wraps.
    std::function<void()> OnNextRead;

private:
    CServerEntity m_Inner;
};

// A reload handed over while a call runs: the call ends on the table it
// began with (the sanitizer build sees any read of a freed one), and the next
// call uses the new table.
TEST_P(ExportPathTest, CallDuringWhichTheTableIsReplacedEndsOnItsOwnTable)
{
    struct SCase
    {
        const char* Name;
        std::function<void(ILockoutPart*)> Call;
        int32_t Self; // duration of OP_SELF_AND_GROUP and of A, B after the call
        int32_t Group;
    };
    // The old table stores 1300 and 600 on this server, and the perform must end with those
    // although the new table is already in place. The other two calls write the time they were
    // given: SetDuration stores it for the operation, A and B, which again takes the old table's
    // affects, while the command touches the operation alone and leaves A and B without a timer.
    const SCase cases[] = {
        {"perform",
         [](ILockoutPart* part)
         { EXPECT_EQ(1, part->Perform(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value)); },
         1500 - SERVER_CUT, 800 - SERVER_CUT},
        {"duration preset over the operation's leaves",
         [](ILockoutPart* part)
         { part->SetDuration(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value, 2000); },
         2000, 2000},
        {"command 0",
         [](ILockoutPart* part)
         {
             SLockoutCmd cmd = {OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value, 2500};
             EXPECT_EQ(1, part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd)));
         },
         2500, -1},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CActingEntity owner;
        CServerEntity other(OWNER_UID + 1, "other");
        CExportedSys sys(MainScript(1500, 800), 0, GetParam());
        ILockoutPart* part = sys.NewPart(&owner);
        ASSERT_NE(nullptr, part);
        int32_t reloaded = -1;
        // Set after the part was created, so that a property read during Create cannot use up the
        // reload before the call under test.
        owner.OnNextRead = [&] { reloaded = sys.Reload(MainScript(9200, 7200)); };
        c.Call(part);
        // Checks two things: the reload was accepted, and it did happen during the call. Had the
        // call read no property, the value would still be -1.
        EXPECT_EQ(1, reloaded);
        EXPECT_EQ(c.Self, part->GetDuration(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
        EXPECT_EQ(c.Group, part->GetDuration(OP_A.Type, OP_A.Value));
        EXPECT_EQ(c.Group, part->GetDuration(OP_B.Type, OP_B.Value));

        EXPECT_EQ(9000,
                  sys.Sys()->GetSelfLockoutTime(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
        // A new part with another owner, because the first one still holds timers from the old
        // table. It shows the new times at once: 9200 and 7200, stored as 9000 and 7000.
        ILockoutPart* next = sys.NewPart(&other);
        ASSERT_EQ(1, next->Perform(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
        EXPECT_EQ(9000, next->GetDuration(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
        EXPECT_EQ(7000, next->GetDuration(OP_A.Type, OP_A.Value));
    }
}

// An observer that performs the 0 ms lockout it is told about: the host's
// call and LOCKOUT_MAX_NESTED_CALLS nested ones run, the next is refused.
TEST_P(ExportPathTest, ObserverPerformingItsOwnZeroLockoutEndsAtTheNestingBound)
{
    for (int32_t isClient : {0, 1})
    {
        SCOPED_TRACE(isClient ? "client" : "server");
        CServerEntity server(OWNER_UID, "hero");
        CClientEntity client;
        // Both sides need a stored self lockout of 0 ms, so the server is configured with exactly
        // the 200 ms that its table takes off. With any time left, the nested perform would find
        // the timer running, tell nobody, and the chain would stop at once.
        CExportedSys sys(MainScript(isClient ? 0 : SERVER_CUT, 800), isClient, GetParam());
        ILockoutPart* part = sys.NewPart(isClient ? static_cast<void*>(&client) : &server);
        CRecordingObserver observer;
        std::vector<int32_t> results;
        observer.OnTold = [&](int32_t)
        { results.push_back(part->Perform(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value)); };
        part->Subscribe(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value, &observer);
        EXPECT_EQ(1, part->Perform(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
        // One telling for the host's call and one for each nested call that ran. Each telling
        // tries one more perform, so there are equally many results, the innermost of them the
        // refusal.
        EXPECT_EQ(size_t(LOCKOUT_MAX_NESTED_CALLS + 1), observer.Told.size());
        ASSERT_EQ(size_t(LOCKOUT_MAX_NESTED_CALLS + 1), results.size());
        EXPECT_EQ(0, results.front()) << "the call beyond the bound";
        EXPECT_EQ(1, results.back());
        // The group's leaves were placed by every call that ran.
        EXPECT_EQ(800 - (isClient ? 0 : SERVER_CUT), part->GetDuration(OP_A.Type, OP_A.Value));
    }
}

TEST_P(ExportPathTest, PartsGiveTheirFixedAnswers)
{
    for (int32_t isClient : {0, 1})
    {
        SCOPED_TRACE(isClient ? "client" : "server");
        CServerEntity server(OWNER_UID, "hero");
        CClientEntity client;
        CExportedSys sys(MainScript(1500, 800), isClient, GetParam());
        ILockoutPart* part = sys.NewPart(isClient ? static_cast<void*>(&client) : &server);
        EXPECT_EQ(1, sys.CreateResult);
        EXPECT_EQ(8, part->GetPartID());
        EXPECT_EQ(1, part->HostHookA(7, 9));
        EXPECT_EQ(1, part->HostHookB());
        EXPECT_EQ(1, part->HostHookC(0xFFFFFFFFu, 0));
        EXPECT_EQ(1, part->HostHookD(3, 4));
        EXPECT_EQ(isClient ? static_cast<void*>(&client) : &server, part->GetOwner());
        // There is no timer for this pair yet, so the call has nothing to change; 0 is also the
        // answer when a timer is changed.
        EXPECT_EQ(0, part->SetStartTick(1, 1, 5));
        // A pair not configured.
        EXPECT_EQ(1, part->CanPerform(OP_UNKNOWN.Type, OP_UNKNOWN.Value));
        EXPECT_EQ(0, part->Perform(OP_UNKNOWN.Type, OP_UNKNOWN.Value));
        EXPECT_EQ(-1, part->GetDuration(OP_UNKNOWN.Type, OP_UNKNOWN.Value));
        EXPECT_EQ(NOT_STARTED, part->GetStartTick(OP_UNKNOWN.Type, OP_UNKNOWN.Value));
    }
    // A client keeps no record and sends nothing.
    CClientEntity client;
    CExportedSys sys(MainScript(1500, 800), 1, GetParam());
    ILockoutPart* part = sys.NewPart(&client);
    ASSERT_EQ(1, part->Perform(OP_SELF_AND_GROUP.Type, OP_SELF_AND_GROUP.Value));
    uint8_t buffer[64];
    memset(buffer, 0xAB, sizeof(buffer));
    uint32_t length = sizeof(buffer);
    // The call succeeds but writes nothing. The filled buffer and the unchanged length show it, so
    // a host must not take the length afterwards as the size of a record.
    EXPECT_EQ(1, part->GetDBContext(buffer, &length));
    EXPECT_EQ(sizeof(buffer), length);
    EXPECT_EQ(0xAB, buffer[0]);
    EXPECT_EQ(0, part->SyncToClient(OWNER_UID));
}

// --- The owner's reduction ---------------------------------------------------------------

TEST_P(ExportPathTest, OwnersReductionShortensStoredDurationsAlike)
{
    struct SCase
    {
        const char* Name;
        int32_t Kind;
        int32_t Percent;
        int32_t Stored; // of a 10000 ms lockout
    };
    // Kept exactly as they come out: 10 % and 5 % land one millisecond below the exact share, at
    // 8999 and 9499, while 20 % and 50 % are exact. Other arithmetic or rounding would shift
    // these. A negative percentage lengthens the lockout, 100 leaves 0, and 101 is ignored as out
    // of range. An owner of kind 2 gets no reduction.
    const SCase cases[] = {
        {"10 %", 1, 10, 8999},    {"5 %", 1, 5, 9499},      {"20 %", 1, 20, 8000},
        {"50 %", 1, 50, 5000},    {"100 %", 1, 100, 0},     {"-50 %", 1, -50, 15000},
        {"101 %", 1, 101, 10000}, {"kind 2", 2, 10, 10000}, {"0 %", 1, 0, 10000},
    };
    for (const SCase& c : cases)
    {
        for (int32_t isClient : {0, 1})
        {
            SCOPED_TRACE(testing::Message() << c.Name << (isClient ? " client" : " server"));
            // The server is given 200 ms more, so that both tables store 10000 and one expected
            // number serves both sides.
            const int32_t configured = isClient ? 10000 : 10000 + SERVER_CUT;
            CServerEntity server(OWNER_UID, "hero", c.Kind);
            CClientEntity client(c.Kind);
            CExportedSys sys(
                Root({TypeGroup(1, 3,
                                {SubGroup(10, {Operation(100, 1, {Affect(100, configured)})})})}),
                isClient, GetParam());
            server.SetIntProp(PROP_LOCKOUT_REDUCE, c.Percent);
            client.SetIntProp(PROP_LOCKOUT_REDUCE, c.Percent);
            ILockoutPart* part = sys.NewPart(isClient ? static_cast<void*>(&client) : &server);
            CRecordingObserver observer;
            part->Subscribe(3, 1, &observer);
            ASSERT_EQ(1, part->Perform(3, 1));
            EXPECT_EQ(c.Stored, part->GetDuration(3, 1));
            EXPECT_EQ(std::vector<int32_t>{c.Stored}, observer.Told);
            // SetDuration takes a time before reduction: given 10000, it stores the same shortened
            // value as the perform did.
            part->SetDuration(3, 1, 10000);
            EXPECT_EQ(c.Stored, part->GetDuration(3, 1));
            if (c.Kind != 1)
            {
                // For an owner of another kind the property must not even be read; a right
                // duration alone would not show that.
                EXPECT_EQ(0, isClient ? client.PropertyReads()
                                      : static_cast<int32_t>(server.IntPropReads()));
            }
        }
    }
}

// --- The database record -------------------------------------------------------------------

// Operation (3, 1) locks itself out; a preset gives it any time.
SScriptLiteral RecordScript()
{
    // Stored as 5000 by a server table and as 5200 by a client's. Both numbers return in the tests
    // below, in list entries and as a timer the server's list leaves alone.
    return Root({TypeGroup(1, 3,
                           {SubGroup(10, {Operation(100, 1, {Affect(100, 5200)}),
                                          Operation(101, 2, {Affect(101, 5200)}),
                                          Operation(102, 3, {Affect(102, 5200)})})})});
}

TEST_F(ExportConformanceTest, RestoreFromTheRecordStartsWhatWasLeftAndNoMore)
{
    const int64_t now = 1400000000;
    struct SCase
    {
        const char* Name;
        CBytes Record;
        int32_t Percent;
        std::map<int32_t, int32_t> Durations; // value under type 3 -> ms; absent: none
    };
    CBytes cut = Record(now - 90, {{100, 5}});
    cut.resize(3);
    // Five minutes are 300000 ms; 90 s of absence leave 210000. The owner's 20 % is not taken off
    // again, because the saved time was already reduced. Entries stop at the first one that is all
    // zeros, so 101 behind it is not restored. A save time in the future counts as no time gone by
    // and gives the full 300000. Two minutes after 120 s leave nothing and get no timer, while the
    // three minutes beside them keep 60000.
    const SCase cases[] = {
        {"saved 90 s ago with 5 minutes", Record(now - 90, {{100, 5}}), 0, {{1, 210000}}},
        {"no second reduction", Record(now - 90, {{100, 5}}), 20, {{1, 210000}}},
        {"40 days old", Record(now - 40 * 86400, {{100, 30}, {101, 1}}), 0, {}},
        {"stops at an all-zero entry", Record(now, {{100, 2}, {0, 0}, {101, 3}}), 0, {{1, 120000}}},
        {"only the save time", Record(now, {}), 0, {}},
        {"three bytes", cut, 0, {}},
        {"saved in the future",
         Record(now + 600, {{100, 5}, {101, 1}}),
         0,
         {{1, 300000}, {2, 60000}}},
        {"a run-out entry is dropped", Record(now - 120, {{100, 2}, {101, 3}}), 0, {{2, 60000}}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FakeClock::Reset();
        // The calendar, the tick and the reduction are all set before the part is created, because
        // Create is the call that restores the record and reads them.
        FakeClock::SetCalendarTime(now);
        FakeClock::SetTick(777);
        CServerEntity owner(OWNER_UID, "hero");
        CExportedSys sys(RecordScript(), 0);
        owner.SetIntProp(PROP_LOCKOUT_REDUCE, c.Percent);
        ILockoutPart* part = sys.NewPart(&owner, c.Record);
        EXPECT_EQ(1, sys.CreateResult);
        EXPECT_EQ(1u, owner.SubscriptionCount(MSG_LOCKOUT_LIST));
        for (int32_t value = 1; value <= 3; ++value)
        {
            SCOPED_TRACE(testing::Message() << "value " << value);
            auto found = c.Durations.find(value);
            // Values that the case does not list are expected to have no timer, so a lockout
            // restored by mistake is caught too.
            const int32_t expected = found == c.Durations.end() ? -1 : found->second;
            EXPECT_EQ(expected, part->GetDuration(3, value));
            EXPECT_EQ(expected < 0 ? NOT_STARTED : 777u, part->GetStartTick(3, value));
        }
    }
}

// A restored lockout of a node the table does not know still runs and is
// sent and saved again; one restored at the tick's reserved value counts as
// started, and its observers hear of it.
TEST_F(ExportConformanceTest, RestoreKeepsUnknownNodesAndStartsAtTheReservedTick)
{
    FakeClock::SetCalendarTime(1400000000);
    FakeClock::SetTick(0xFFFFFFFFu);
    CServerEntity owner(OWNER_UID, "hero");
    CExportedSys sys(RecordScript(), 0);
    ILockoutPart* part = sys.NewPart(&owner, Record(1400000000, {{5555, 3}, {100, 2}}));
    EXPECT_EQ(0xFFFFFFFEu, part->GetStartTick(3, 1));
    EXPECT_EQ(0, part->CanPerform(3, 1));
    FakeClock::SetTick(1000);
    ASSERT_EQ(1, part->SyncToClient(OWNER_UID));
    ASSERT_EQ(1u, owner.Sender().Sent().size());
    const CBytes& message = owner.Sender().Sent()[0];
    // The message gives no promised order, so the entries are compared as a map from node ID to
    // remaining time.
    std::map<int32_t, int32_t> sent;
    for (size_t at = 14; at + 8 <= message.size(); at += 8)
        sent[GetI32(&message[at])] = GetI32(&message[at + 4]);
    // The stored start is 0xFFFFFFFE, one before the reserved tick, so 1002 ms have passed at tick
    // 1000. The record then keeps whole minutes: 118998 ms is saved as 1 and 178998 ms as 2.
    EXPECT_EQ((std::map<int32_t, int32_t>{{100, 120000 - 1002}, {5555, 180000 - 1002}}), sent);
    ASSERT_EQ(1, owner.SaveRecord(part));
    EXPECT_EQ((std::map<int32_t, int>{{100, 1}, {5555, 2}}), RecordEntries(owner.Record()));
}

TEST_F(ExportConformanceTest, ASaveTimeTheClockWindowReadsAsFutureRestoresNoMoreThanSaved)
{
    for (int64_t saveTime : {int64_t(-631152000), int64_t(-2147483647) - 1, int64_t(1400003600)})
    {
        SCOPED_TRACE(testing::Message() << "saved at " << saveTime);
        FakeClock::Reset();
        FakeClock::SetCalendarTime(1400000000);
        CServerEntity owner(OWNER_UID, "hero");
        CExportedSys sys(RecordScript(), 0);
        ILockoutPart* part = sys.NewPart(&owner, Record(saveTime, {{100, 5}}));
        // An upper bound and not an exact time: either no timer, read as -1, or anything up to the
        // saved five minutes is accepted. What must not happen is a strange save time turning into
        // a lockout longer than the one saved.
        EXPECT_LE(part->GetDuration(3, 1), 300000);
    }
}

// The record keeps the low 32 bits of the calendar time; a relog after the
// calendar time outgrew them restores what was left all the same.
TEST_F(ExportConformanceTest, RelogPastTheEndOf32BitCalendarTime)
{
    const int64_t now = (int64_t(1) << 32) + 50; // early 2106
    // The first save lies 40 s before 2^32, so its low 32 bits read as -40 when signed, and the
    // relog 90 s later falls behind the wrap. The second lies just past 2^31, where the stored
    // value is negative but nothing wraps in between. Both must give back 300000 less 90000.
    for (int64_t saved : {now - 90, (int64_t(1) << 31) + 20})
    {
        SCOPED_TRACE(testing::Message() << "saved at " << saved);
        FakeClock::Reset();
        FakeClock::SetCalendarTime(saved);
        CServerEntity owner(OWNER_UID, "hero");
        CExportedSys sys(RecordScript(), 0);
        ILockoutPart* part = sys.NewPart(&owner);
        SLockoutCmd cmd = {3, 1, 300000};
        ASSERT_EQ(1, part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd)));
        ASSERT_EQ(1, part->Perform(3, 1));
        ASSERT_EQ(1, owner.SaveRecord(part));
        EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(saved)),
                  GetI32(owner.Record().data()));
        sys.ReleasePart(part);

        FakeClock::SetCalendarTime(saved + 90);
        part = sys.NewPart(&owner, owner.Record());
        EXPECT_EQ(300000 - 90000, part->GetDuration(3, 1));
    }
}

// The clocks the export's parts read: the record's save time is the
// calendar's seconds since 1970 and a start tick the system's millisecond
// counter, as the host reads them beside the library (the fake ones for the
// linked library, the system's for the shipped module).
TEST_P(ExportPathTest, RecordAndStartTicksFollowTheHostsClocks)
{
    const bool shipped = GetParam() == SHIPPED;
    FakeClock::SetTick(0x12345678u);
    CServerEntity owner(OWNER_UID, "hero");
    CExportedSys sys(RecordScript(), 0, GetParam());
    // Read before the part is created, and the tick again afterwards, so that the start tick can
    // be held between two reads even on the system's running clock.
    const int64_t before = shipped ? HostCalendarMs() / 1000 : FakeClock::GetCalendarTime();
    const uint32_t tickBefore = shipped ? HostTickCount() : FakeClock::GetTick();
    // Saved 90 s ago with 5 minutes left.
    ILockoutPart* part = sys.NewPart(&owner, Record(before - 90, {{100, 5}}));
    const uint32_t tickAfter = shipped ? HostTickCount() : FakeClock::GetTick();
    const int32_t restored = part->GetDuration(3, 1);
    EXPECT_LE(restored, 210000);
    // Some time may pass between the read above and Create's own, and a whole second may turn
    // over, so the shipped module is allowed 2 s less. It can never be more, since the clock only
    // moves on.
    EXPECT_GE(restored, 210000 - 2000);
    const uint32_t start = part->GetStartTick(3, 1);
    // Both sides are distances from the first read in unsigned arithmetic, so the comparison also
    // holds if the counter wraps between the reads.
    EXPECT_LE(start - tickBefore, tickAfter - tickBefore) << "started between the two reads";

    ASSERT_EQ(1, owner.SaveRecord(part));
    const int64_t after = shipped ? HostCalendarMs() / 1000 : FakeClock::GetCalendarTime();
    const int64_t saved = GetI32(owner.Record().data());
    EXPECT_GE(saved, static_cast<int32_t>(before));
    EXPECT_LE(saved, static_cast<int32_t>(after));
    // About 210000 ms is three and a half minutes and is saved as 3. The slack of 2 s does not
    // change that number.
    EXPECT_EQ((std::map<int32_t, int>{{100, 3}}), RecordEntries(owner.Record()));
}

TEST_F(ExportConformanceTest, SaveKeepsWholeMinutesOfLockoutsBetweenOneAndThirtyOneMinutes)
{
    struct SCase
    {
        const char* Name;
        int32_t Remaining;
        int Minutes; // 0: not saved
    };
    // The limits themselves are not saved: 60,000 ms is too short and 1,860,000 ms too long.
    // Between them the minutes are rounded down, so 70,000 gives 1 and 1,859,999 gives 30.
    const SCase cases[] = {
        {"61,000 ms", 61000, 1},       {"60,000 ms", 60000, 0},      {"70,000 ms", 70000, 1},
        {"1,859,999 ms", 1859999, 30}, {"1,860,000 ms", 1860000, 0}, {"run out", 0, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FakeClock::Reset();
        CServerEntity owner(OWNER_UID, "hero");
        CExportedSys sys(RecordScript(), 0);
        ILockoutPart* part = sys.NewPart(&owner);
        // Begins 4000 ms higher because the clock is moved on by as much before saving, so the
        // record has to be made from the time left and not from the full duration.
        SLockoutCmd cmd = {3, 1, c.Remaining + 4000};
        ASSERT_EQ(1, part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd)));
        ASSERT_EQ(1, part->Perform(3, 1));
        // A duration stored in advance locks nothing out: it is never saved.
        SLockoutCmd preset = {3, 2, 600000};
        ASSERT_EQ(1, part->OnCommand(CMD_LOCKOUT_PRESET, &preset, sizeof(preset)));
        FakeClock::Advance(4000);
        ASSERT_EQ(1, owner.SaveRecord(part, 100, 0xEE));
        const CBytes& record = owner.Record();
        ASSERT_EQ(c.Minutes == 0 ? 4u : 10u, record.size());
        // The calendar still stands where Reset put it: Advance moved the tick counter alone.
        EXPECT_EQ(1400000000, GetI32(record.data()));
        std::map<int32_t, int> expected;
        if (c.Minutes != 0)
            expected[100] = c.Minutes;
        EXPECT_EQ(expected, RecordEntries(record));
    }
}

TEST_F(ExportConformanceTest, SaveWritesWhatFitsAndNeverPastTheBuffer)
{
    CServerEntity owner(OWNER_UID, "hero");
    CExportedSys sys(RecordScript(), 0);
    ILockoutPart* part = sys.NewPart(&owner);
    struct SCase
    {
        uint32_t Capacity;
        int32_t Result;
        uint32_t Length;
    };
    // No lockout running yet.
    for (const SCase& c : {SCase{100, 1, 4}, SCase{4, 1, 4}, SCase{3, 0, 0}})
    {
        SCOPED_TRACE(testing::Message() << "empty, capacity " << c.Capacity);
        uint8_t buffer[128];
        memset(buffer, 0xCC, sizeof(buffer));
        uint32_t length = c.Capacity;
        EXPECT_EQ(c.Result, part->GetDBContext(buffer, &length));
        EXPECT_EQ(c.Length, length);
        EXPECT_EQ(0xCC, buffer[c.Capacity]);
    }
    for (int32_t value : {1, 2})
    {
        SLockoutCmd cmd = {3, value, 300000};
        ASSERT_EQ(1, part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd)));
        ASSERT_EQ(1, part->Perform(3, value));
    }
    // Two entries make 4 + 2 * 6 = 16 bytes. An entry is written whole or not at all: room for 10
    // holds one, room for 9 holds none and leaves the save time alone. Running short of space is
    // no failure, the call still answers 1.
    for (const SCase& c : {SCase{10, 1, 10}, SCase{9, 1, 4}, SCase{16, 1, 16}, SCase{100, 1, 16}})
    {
        SCOPED_TRACE(testing::Message() << "two running, capacity " << c.Capacity);
        uint8_t buffer[128];
        memset(buffer, 0xCC, sizeof(buffer));
        uint32_t length = c.Capacity;
        EXPECT_EQ(c.Result, part->GetDBContext(buffer, &length));
        EXPECT_EQ(c.Length, length);
        // Stricter than checking the capacity: even inside the permitted space, the byte behind
        // the returned length stays untouched, so no half entry is left there.
        EXPECT_EQ(0xCC, buffer[c.Length]);
        // Both lockouts have five minutes left, so the check holds whichever of them was written
        // when there is room for just one.
        for (uint32_t at = 4; at + 6 <= length; at += 6)
            EXPECT_EQ(5, buffer[at + 4] | (buffer[at + 5] << 8));
    }
}

TEST_F(ExportConformanceTest, ImmediateRelogsKeepAReducedLockout)
{
    FakeClock::SetCalendarTime(1400000000);
    // 30 minutes at 20 % reduction: 1,440,000 ms, exactly 24 minutes.
    CServerEntity owner(OWNER_UID, "hero");
    CExportedSys sys(
        Root({TypeGroup(1, 3,
                        {SubGroup(10, {Operation(100, 1, {Affect(100, 1800000 + SERVER_CUT)})})})}),
        0);
    owner.SetIntProp(PROP_LOCKOUT_REDUCE, 20);
    ILockoutPart* part = sys.NewPart(&owner);
    ASSERT_EQ(1, part->Perform(3, 1));
    ASSERT_EQ(1440000, part->GetDuration(3, 1));
    // The clock stands still, so nothing may be lost from one round to the next. The time is
    // exactly 24 minutes and survives the record's rounding. Taking the 20 % off again on
    // restoring would show in the first round as 1,152,000 ms.
    for (int relog = 1; relog <= 5; ++relog)
    {
        SCOPED_TRACE(testing::Message() << "relog " << relog);
        ASSERT_EQ(1, owner.SaveRecord(part));
        sys.ReleasePart(part);
        part = sys.NewPart(&owner, owner.Record());
        EXPECT_EQ(1440000, part->GetDuration(3, 1));
        EXPECT_EQ(0, part->CanPerform(3, 1));
    }
}

// --- The list message ---------------------------------------------------------------------

TEST_F(ExportConformanceTest, SyncToClientSendsTheRunningLockoutsOfItsOwnOwner)
{
    struct SCase
    {
        const char* Name;
        int32_t Kind;
        bool Connected;
        uint64_t UID;
        bool Perform; // (3, 1) at tick 0, locked for 5000 ms
        uint32_t SendAt;
        int32_t Result;
        std::vector<std::pair<int32_t, int32_t>> Entries;
    };
    // The remaining time is sent as it is, even below zero: a 5000 ms lockout sent at tick 7000
    // travels as -2000, because nobody has asked CanPerform and the timer is still held. Nothing
    // running still gives a message, the header alone, whereas a wrong UID, an owner of kind 2 or
    // a missing connection gives no message and the answer 0.
    const SCase cases[] = {
        {"nothing running", 1, true, OWNER_UID, false, 0, 1, {}},
        {"one running", 1, true, OWNER_UID, true, 1500, 1, {{100, 3500}}},
        {"ran out 2 s ago", 1, true, OWNER_UID, true, 7000, 1, {{100, -2000}}},
        {"another entity's UID", 1, true, OWNER_UID + 1, true, 0, 0, {}},
        {"kind 2", 2, true, OWNER_UID, true, 0, 0, {}},
        {"no client connected", 1, false, OWNER_UID, true, 0, 0, {}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FakeClock::Reset();
        CServerEntity owner(OWNER_UID, "hero", c.Kind);
        CExportedSys sys(RecordScript(), 0);
        owner.SetClientConnected(c.Connected);
        ILockoutPart* part = sys.NewPart(&owner);
        if (c.Perform)
        {
            ASSERT_EQ(1, part->Perform(3, 1));
        }
        // A duration stored in advance locks nothing out: it is never sent.
        SLockoutCmd preset = {3, 2, 600000};
        ASSERT_EQ(1, part->OnCommand(CMD_LOCKOUT_PRESET, &preset, sizeof(preset)));
        FakeClock::SetTick(c.SendAt);
        EXPECT_EQ(c.Result, part->SyncToClient(c.UID));
        // The sender is asked for only once the list is its owner's and the
        // owner is a player.
        if (c.UID != OWNER_UID || c.Kind != 1)
        {
            EXPECT_EQ(0u, owner.SenderReads());
        }
        if (c.Result == 0)
        {
            EXPECT_TRUE(owner.Sender().Sent().empty());
            continue;
        }
        ASSERT_EQ(1u, owner.Sender().Sent().size());
        // The 14 header bytes in order: 5 and 5 as 16-bit numbers, the owner's UID with its lowest
        // byte first, and the message ID 0x104A, also lowest byte first. The entries follow
        // without a count.
        CBytes expected = {5, 0, 5, 0};
        for (int shift = 0; shift < 64; shift += 8)
            expected.push_back(static_cast<uint8_t>(OWNER_UID >> shift));
        expected.push_back(0x4A);
        expected.push_back(0x10);
        CBytes body = ListBody(c.Entries);
        expected.insert(expected.end(), body.begin(), body.end());
        EXPECT_EQ(expected, owner.Sender().Sent()[0]);
    }
}

TEST_F(ExportConformanceTest, ListAndRecordStayRightPastTickTwoToThe31)
{
    // From here on the tick is negative when read as signed. Elapsed time has to come from the
    // difference between two ticks and not from comparing them: after 1000 ms, 299000 are left,
    // which the record rounds down to 4 minutes.
    FakeClock::SetTick(0x80000010u);
    CServerEntity owner(OWNER_UID, "hero");
    CExportedSys sys(RecordScript(), 0);
    ILockoutPart* part = sys.NewPart(&owner);
    SLockoutCmd cmd = {3, 1, 300000};
    ASSERT_EQ(1, part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd)));
    ASSERT_EQ(1, part->Perform(3, 1));
    FakeClock::Advance(1000);
    ASSERT_EQ(1, owner.SaveRecord(part));
    EXPECT_EQ((std::map<int32_t, int>{{100, 4}}), RecordEntries(owner.Record()));
    ASSERT_EQ(1, part->SyncToClient(OWNER_UID));
    ASSERT_EQ(1u, owner.Sender().Sent().size());
    const CBytes& message = owner.Sender().Sent()[0];
    ASSERT_EQ(22u, message.size());
    EXPECT_EQ(100, GetI32(&message[14]));
    EXPECT_EQ(299000, GetI32(&message[18]));
}

TEST_F(ExportConformanceTest, AListSendsAtMost32Lockouts)
{
    std::vector<SScriptLiteral> operations;
    // Forty operations, each locking out itself alone, so forty separate timers run and eight of
    // them cannot be sent.
    for (int32_t i = 0; i < 40; ++i)
        operations.push_back(Operation(100 + i, i, {Affect(100 + i, 5200)}));
    CServerEntity owner(OWNER_UID, "hero");
    CExportedSys sys(Root({TypeGroup(1, 3, {SubGroup(10, operations)})}), 0);
    ILockoutPart* part = sys.NewPart(&owner);
    for (int32_t i = 0; i < 40; ++i)
        ASSERT_EQ(1, part->Perform(3, i));
    ASSERT_EQ(1, part->SyncToClient(OWNER_UID));
    ASSERT_EQ(1u, owner.Sender().Sent().size());
    const CBytes& message = owner.Sender().Sent()[0];
    ASSERT_EQ(14u + 32u * 8u, message.size());
    // Which 32 of the 40 are sent is left open; the check is that each ID belongs to the table and
    // carries the full 5000 ms.
    for (size_t at = 14; at < message.size(); at += 8)
    {
        EXPECT_GE(GetI32(&message[at]), 100);
        EXPECT_LT(GetI32(&message[at]), 140);
        EXPECT_EQ(5000, GetI32(&message[at + 4]));
    }
}

// --- The client and the server's list ------------------------------------------------------

// A state message of any id, handed straight to a sink.
class CAnyStateMsg final : public IStateMsg
{
public:
    // Needed because the sink is called directly here, so a message with a foreign ID or a broken
    // body can reach the part. The body is copied, and the pointer that GetBody gives is valid as
    // long as this message lives.
    CAnyStateMsg(uint16_t id, const CBytes& body) : m_ID(id), m_Body(body) {}
    uint16_t LOCKOUT_THISCALL GetMsgID() override { return m_ID; }
    const uint8_t* LOCKOUT_THISCALL GetBody(uint32_t* length) override
    {
        *length = static_cast<uint32_t>(m_Body.size());
        return m_Body.data();
    }

private:
    uint16_t m_ID;
    CBytes m_Body;
};

TEST_F(ExportConformanceTest, ClientAppliesTheServersListAsItArrives)
{
    struct SExpect
    {
        int32_t Value; // under type 3
        int32_t Duration;
        uint32_t StartTick;
        int32_t CanPerform;
    };
    struct SCase
    {
        const char* Name;
        uint16_t MsgID;
        CBytes Body;
        uint32_t ArriveAt;
        int32_t Percent;
        std::vector<SExpect> Timers;
        std::vector<int32_t> ToldFor1;
    };
    CBytes twenty = ListBody({{100, 4000}, {101, 6000}});
    // Four bytes more than two entries, too few for a third, so they must be ignored and the two
    // whole entries still applied.
    twenty.insert(twenty.end(), {0x66, 0x00, 0x00, 0x00});
    // A received time starts at the arrival and replaces what was there, whether longer or
    // shorter; timers the list does not name stay, like (3, 3) with 5200 from tick 0. The client's
    // own 10 % is not applied to it. An entry of -2000 is told to observers, and its timer is gone
    // once CanPerform is asked. With one ID twice, both are applied in turn and both are told.
    const SCase cases[] = {
        {"20 bytes: two entries",
         MSG_LOCKOUT_LIST,
         twenty,
         50,
         0,
         {{1, 4000, 50, 0}, {2, 6000, 50, 0}, {3, 5200, 0, 0}},
         {4000}},
        {"replaces a lockout with 5000 ms left",
         MSG_LOCKOUT_LIST,
         ListBody({{102, 9000}}),
         200,
         0,
         {{3, 9000, 200, 0}},
         {}},
        {"already reduced by the server",
         MSG_LOCKOUT_LIST,
         ListBody({{100, 10000}}),
         50,
         10,
         {{1, 10000, 50, 0}},
         {10000}},
        {"run out",
         MSG_LOCKOUT_LIST,
         ListBody({{100, -2000}}),
         50,
         0,
         {{1, -1, NOT_STARTED, 1}},
         {-2000}},
        {"the second of one ID wins",
         MSG_LOCKOUT_LIST,
         ListBody({{100, 4000}, {100, 7000}}),
         50,
         0,
         {{1, 7000, 50, 0}},
         {4000, 7000}},
        {"arriving at the reserved tick",
         MSG_LOCKOUT_LIST,
         ListBody({{100, 4000}}),
         0xFFFFFFFFu,
         0,
         {{1, 4000, 0xFFFFFFFEu, 0}},
         {4000}},
        {"another message", 0x104B, ListBody({{100, 4000}}), 50, 0, {{1, -1, NOT_STARTED, 1}}, {}},
        {"shorter than an entry",
         MSG_LOCKOUT_LIST,
         CBytes(7, 0x11),
         50,
         0,
         {{1, -1, NOT_STARTED, 1}},
         {}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FakeClock::Reset();
        CClientEntity owner;
        CExportedSys sys(RecordScript(), 1);
        ILockoutPart* part = sys.NewPart(&owner);
        ASSERT_EQ(1, sys.CreateResult);
        ASSERT_EQ(1u, owner.Subscriptions().size());
        EXPECT_EQ(MSG_LOCKOUT_LIST, owner.Subscriptions()[0].MsgID);
        EXPECT_EQ("CLockoutMgrClient", owner.Subscriptions()[0].Tag);
        // (3, 3) runs for 5200 ms from tick 0: 5000 ms left at tick 200.
        SLockoutCmd cmd = {3, 3, 5200};
        ASSERT_EQ(1, part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd)));
        ASSERT_EQ(1, part->Perform(3, 3));
        FakeClock::SetTick(200);
        ASSERT_EQ(5200, part->GetDuration(3, 3));
        CRecordingObserver observer;
        part->Subscribe(3, 1, &observer);

        // The owner's reduction, set from here on, applies to the client's
        // own performs only.
        owner.SetIntProp(PROP_LOCKOUT_REDUCE, c.Percent);
        FakeClock::SetTick(c.ArriveAt);
        CAnyStateMsg message(c.MsgID, c.Body);
        // Goes straight to the sink that the part subscribed, past any sorting by message ID, so
        // the part itself has to refuse a message with another ID.
        owner.Subscriptions()[0].Sink->OnStateMsg(&message);
        EXPECT_EQ(c.ToldFor1, observer.Told);
        for (const SExpect& e : c.Timers)
        {
            SCOPED_TRACE(testing::Message() << "value " << e.Value);
            // Asked before the other two reads on purpose: the free answer is what removes a timer
            // that has run out, and the expected -1 and NOT_STARTED describe the state after that.
            EXPECT_EQ(e.CanPerform, part->CanPerform(3, e.Value));
            EXPECT_EQ(e.StartTick, part->GetStartTick(3, e.Value));
            EXPECT_EQ(e.Duration, part->GetDuration(3, e.Value));
        }
    }
}

TEST_F(ExportConformanceTest, ClientNotifyObserversAndSetStartTick)
{
    CClientEntity owner;
    CExportedSys sys(RecordScript(), 1);
    ILockoutPart* part = sys.NewPart(&owner);
    std::vector<std::string> order;
    CRecordingObserver first;
    CRecordingObserver second;
    first.OnTold = [&](int32_t) { order.push_back("first"); };
    second.OnTold = [&](int32_t) { order.push_back("second"); };
    part->Subscribe(3, 1, &first);
    part->Subscribe(3, 1, &second);

    // Without a timer the observers are told 0; with one they are told its full duration, started
    // or not. The four values are this call, the call after the preset, the perform's own telling
    // and the call while running. The preset command itself tells nobody.
    part->NotifyObservers(3, 1); // no timer
    SLockoutCmd cmd = {3, 1, 3000};
    ASSERT_EQ(1, part->OnCommand(CMD_LOCKOUT_PRESET, &cmd, sizeof(cmd)));
    part->NotifyObservers(3, 1); // not started
    ASSERT_EQ(1, part->Perform(3, 1));
    part->NotifyObservers(3, 1); // running
    EXPECT_EQ((std::vector<int32_t>{0, 3000, 3000, 3000}), first.Told);
    EXPECT_EQ(first.Told, second.Told);
    EXPECT_EQ((std::vector<std::string>{"first", "second", "first", "second", "first", "second",
                                        "first", "second"}),
              order);
    EXPECT_EQ(0u, part->GetStartTick(3, 1)) << "telling again changes no timer";

    EXPECT_EQ(0, part->CanPerform(3, 1));
    // The answer is 0 although the call takes effect: the running timer is back to unstarted, and
    // the pair is free at once. Its duration of 3000 remains held, because a free answer removes
    // just those timers that have started and run out.
    EXPECT_EQ(0, part->SetStartTick(3, 1, NOT_STARTED));
    EXPECT_EQ(NOT_STARTED, part->GetStartTick(3, 1));
    EXPECT_EQ(1, part->CanPerform(3, 1));
    EXPECT_EQ(3000, part->GetDuration(3, 1)) << "a not-started timer is held";
    EXPECT_EQ(0, part->SetStartTick(3, 2, 40)); // no timer: nothing changes
    EXPECT_EQ(-1, part->GetDuration(3, 2));
}

// Test names may hold only letters, digits and underscores and must differ between parameters, so
// each path gets a plain word of its own.
std::string PathName(const testing::TestParamInfo<EPath>& param)
{
    return param.param == LINKED ? "Linked" : "Shipped";
}
INSTANTIATE_TEST_SUITE_P(Exports, ExportPathTest, testing::Values(LINKED, SHIPPED), PathName);

} // namespace

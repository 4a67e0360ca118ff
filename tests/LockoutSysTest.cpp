// The export and the system object: argument checks, the module-wide
// client flag, the loader conversation, table replacement and the self
// lockout question.
#include "LockoutSys.h"
#include "AllocationCounter.h"
#include "CaseName.h"
#include "ExpectedTrace.h"
#include "FakeClock.h"
#include "FakeScriptLoader.h"
#include "LockoutMgrClient.h"
#include "LockoutModule.h"
#include "ModuleTraceSink.h"
#include "OperationMgr.h"
#include "ScriptTree.h"
#include "TraceHelper.h"
#include <lockout/ILockoutSys.h>

#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

using ExpectedTrace::Format;

// Allocation is counted (AllocationCounter.cpp is linked in) so a test can
// make the next allocations fail and can count the blocks alive, to see that
// a failure path frees what it made.
using AllocationCounter::LiveBlocks;

namespace
{

// --- Fixture --------------------------------------------------------------------

// An operation (3, 1) locking itself out for `lockout` ms, and (3, 2)
// locking out only (3, 1).
SScriptLiteral SelfLockoutScript(int32_t lockout)
{
    // Affects name nodes by their first number, while queries use type and value: node 100 is
    // operation (3, 1) and node 101 is (3, 2). Both affect node 100, so the self lockout question
    // gives a time for (3, 1) and 0 for (3, 2).
    return Root({TypeGroup(1, 3,
                           {SubGroup(10, {Operation(100, 1, {Affect(100, lockout)}),
                                          Operation(101, 2, {Affect(100, lockout)})})})});
}

SScriptLiteral UnknownAffectScript()
{
    // No node has the number 999, so a load of this script is refused. It traces two messages: the
    // unknown affect, then the failed load.
    return Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 1, {Affect(999, 1000)})})})});
}

// System objects go back through Release, which also makes the loader's Unload call. The loader
// must therefore outlive the handle; the tests declare it first, so that reverse destruction order
// keeps it alive.
struct SReleaser
{
    void operator()(ILockoutSys* sys) const { sys->Release(); }
};
typedef std::unique_ptr<ILockoutSys, SReleaser> CSysHandle;

struct SPartReleaser
{
    void operator()(ILockoutPart* part) const { part->Release(); }
};
typedef std::unique_ptr<ILockoutPart, SPartReleaser> CPartHandle;

// A non-null marker that is compared but never dereferenced. Starting an out pointer with it tells
// "left alone" from "set to null", which a null start could not.
ILockoutSys* const UNTOUCHED = reinterpret_cast<ILockoutSys*>(static_cast<uintptr_t>(0x5A5A5A5A));

// Shared ground for the tests of the export and the object. The trace sink, the client flag and
// the clock belong to the whole process, so each test starts by resetting them. Create makes an
// object through the export, CreateLoaded also hands it a script during Load, and Deliver plays a
// later load through the sink that the loader recorded.
class LockoutSysTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ModuleTraceSink().Clear();
        SetModuleIsClient(0);
        FakeClock::Reset();
    }
    // Puts the flag back to server, so a test that ended as a client does not change the tables or
    // parts made by whatever runs next in the process.
    void TearDown() override { SetModuleIsClient(0); }

    // Runs the export with the module's sink; null on failure.
    CSysHandle Create(CFakeScriptLoader& loader, int32_t isClient, const char* path = nullptr)
    {
        // Stays null unless the export writes it. An empty handle is returned on failure, and
        // unique_ptr does not call its deleter for null, so Release is not reached then.
        ILockoutSys* sys = nullptr;
        if (CreateLockoutSysObject(&sys, &ModuleTraceSink(), &loader, path, isClient) == 0)
            return CSysHandle();
        return CSysHandle(sys);
    }

    // A system object whose first script, `literal`, is handed over during Load.
    CSysHandle CreateLoaded(CFakeScriptLoader& loader, const SScriptLiteral& literal,
                            int32_t isClient)
    {
        // The loader gets a bare pointer, so the fixture keeps the tree alive. Growth of the
        // vector moves the owning pointers, not the trees, and pointers given out earlier stay
        // valid.
        m_Scripts.push_back(MakeScript(literal));
        loader.SetLoad(1, CFakeScriptLoader::DELIVER_LOADED, m_Scripts.back().get(), "first.res");
        return Create(loader, isClient);
    }

    // Plays a later load by the host and returns the sink's answer: 1 when the new table was
    // taken, 0 when it was refused. An object must have been created with this loader before,
    // since its sink comes from the recorded Load.
    int32_t Deliver(CFakeScriptLoader& loader, const SScriptLiteral& literal, const char* name,
                    bool reload = true)
    {
        m_Scripts.push_back(MakeScript(literal));
        IScriptLoadSink* sink = loader.LastSink();
        return reload ? sink->OnScriptReloaded(7, m_Scripts.back().get(), name)
                      : sink->OnScriptLoaded(7, m_Scripts.back().get(), name);
    }

    // Tells the two kinds of part apart by their dynamic type. A null part answers false, so a
    // true answer also proves that a part was made.
    static bool IsClientPart(ILockoutPart* part)
    {
        return dynamic_cast<CLockoutMgrClient*>(part) != nullptr;
    }

    // Owns the scripts handed to loaders. As a fixture member it is destroyed after the test
    // body's handles, so the trees outlive the system objects loaded from them.
    std::vector<std::unique_ptr<CScriptTree>> m_Scripts;
};

// --- The export's arguments -------------------------------------------------------

struct SNullArgumentCase
{
    const char* Name;
    bool NullOut;
    bool NullTrace;
    bool NullLoader;
};

class LockoutSysNullArgumentTest : public LockoutSysTest,
                                   public testing::WithParamInterface<SNullArgumentCase>
{
};

// Each refusal must come before any effect: no Load or Unload, no write to the out pointer, and no
// change to the flag or the sink, even when the other arguments are valid.
TEST_P(LockoutSysNullArgumentTest, ExportRefusesAndChangesNothing)
{
    const SNullArgumentCase& c = GetParam();
    CFakeScriptLoader loader;
    CRecordingTraceSink otherSink;
    // Any value other than the 0 passed below would do. Had Init run, the flag would read 0
    // afterwards instead of 5.
    SetModuleIsClient(5);
    ILockoutSys* sys = UNTOUCHED;

    EXPECT_EQ(0,
              CreateLockoutSysObject(c.NullOut ? nullptr : &sys, c.NullTrace ? nullptr : &otherSink,
                                     c.NullLoader ? nullptr : &loader, "a.res", 0));

    EXPECT_EQ(UNTOUCHED, sys);
    EXPECT_TRUE(loader.Loads.empty());
    EXPECT_TRUE(loader.Unloads.empty());
    EXPECT_EQ(5, ModuleIsClient());
    EXPECT_EQ(&ModuleTraceSink(), ModuleTrace().GetSink());
}

const SNullArgumentCase NULL_ARGUMENT_CASES[] = {
    {"Trace", false, true, false}, {"Loader", false, false, true},
    {"Out", true, false, false},   {"TraceAndLoader", false, true, true},
    {"All", true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Export, LockoutSysNullArgumentTest, testing::ValuesIn(NULL_ARGUMENT_CASES),
                         SCaseName());

TEST_F(LockoutSysTest, NullPathLoadsTheDefaultScript)
{
    CFakeScriptLoader loader;
    CSysHandle sys = Create(loader, 0);
    ASSERT_TRUE(sys);

    ASSERT_EQ(1u, loader.Loads.size());
    EXPECT_EQ("scp\\Lockout.res", loader.Loads[0].Path);
}

// Compares addresses, not text: a copy of the path with equal characters would fail. The loader
// sees the caller's own pointer, and Unload later has to repeat it.
TEST_F(LockoutSysTest, GivenPathIsPassedOnAsTheSamePointer)
{
    static const char path[] = "data/other.res";
    CFakeScriptLoader loader;
    CSysHandle sys = Create(loader, 0, path);
    ASSERT_TRUE(sys);

    ASSERT_EQ(1u, loader.Loads.size());
    EXPECT_EQ(path, loader.Loads[0].PathPointer);
    // The sink is the object's second interface, handed out as that pointer.
    EXPECT_EQ(static_cast<IScriptLoadSink*>(static_cast<CLockoutSys*>(sys.get())),
              loader.Loads[0].Sink);
}

TEST_F(LockoutSysTest, LaterExportsKeepTheFirstSink)
{
    CFakeScriptLoader loader;
    CRecordingTraceSink second;
    ILockoutSys* raw = nullptr;
    // Calls the export directly because Create passes the module's sink, while this test needs to
    // offer another one. The export succeeds all the same.
    ASSERT_EQ(1, CreateLockoutSysObject(&raw, &second, &loader, nullptr, 0));
    CSysHandle sys(raw);

    EXPECT_EQ(0, Deliver(loader, UnknownAffectScript(), "bad.res"));

    EXPECT_EQ(&ModuleTraceSink(), ModuleTrace().GetSink());
    EXPECT_TRUE(second.Messages().empty());
    // The refused script traces the unknown affect and the failed load. Both reach the first sink,
    // which SetUp had emptied.
    EXPECT_EQ(2u, ModuleTraceSink().Messages().size());
}

// --- The loader's answers -----------------------------------------------------------

struct SLoaderCase
{
    const char* Name;
    int32_t LoadResult;
    CFakeScriptLoader::EDelivery Delivery;
    bool GoodScript; // what is handed over, if anything
    int32_t ExportResult;
    int32_t SelfLockoutTime; // of (3, 1) afterwards, when the export succeeded
    bool FailureMessage;     // "读取脚本%s失败" traced
};

class LockoutSysLoaderTest : public LockoutSysTest, public testing::WithParamInterface<SLoaderCase>
{
};

// Runs the export against one loader answer and checks the whole conversation: one Load, the
// sink's answer to the script, the export's result, and one Unload with the pointers of the Load.
// On failure the export has made that Unload itself; on success it waits for Release.
TEST_P(LockoutSysLoaderTest, ExportFollowsTheLoaderAndUnloadsOnceWithTheSamePointers)
{
    const SLoaderCase& c = GetParam();
    std::unique_ptr<CScriptTree> script =
        MakeScript(c.GoodScript ? SelfLockoutScript(1000) : UnknownAffectScript());
    CFakeScriptLoader loader;
    loader.SetLoad(c.LoadResult, c.Delivery, script.get(), "given.res");
    ILockoutSys* sys = UNTOUCHED;

    // The export's result is normalised: a loader answer of -3 or 2 comes out as 1, and 0 as 0.
    EXPECT_EQ(c.ExportResult,
              CreateLockoutSysObject(&sys, &ModuleTraceSink(), &loader, "given.res", 0));

    ASSERT_EQ(1u, loader.Loads.size());
    if (c.Delivery != CFakeScriptLoader::DELIVER_NONE)
    {
        // The answer depends on the script alone, not on what the loader returns afterwards. In
        // RefusesAfterAGoodScript the sink answers 1 and the export still fails.
        EXPECT_EQ(std::vector<int32_t>({c.GoodScript ? 1 : 0}), loader.SinkAnswers);
    }
    const std::vector<std::string> texts = ModuleTraceTexts();
    // Looks at the last message, because a bad script first traces its own reason and the load
    // failure follows it.
    const bool failureTraced =
        !texts.empty() && texts.back() == Format(ExpectedTrace::SCRIPT_LOAD_FAILED, "given.res");
    EXPECT_EQ(c.FailureMessage, failureTraced);

    if (c.ExportResult == 0)
    {
        EXPECT_EQ(UNTOUCHED, sys);
    }
    else
    {
        ASSERT_NE(UNTOUCHED, sys);
        // These objects are made as a server, where a lockout of 1000 ms is stored 200 ms shorter,
        // giving 800. An object without a good script answers 0.
        EXPECT_EQ(c.SelfLockoutTime, sys->GetSelfLockoutTime(3, 1));
        EXPECT_TRUE(loader.Unloads.empty());
        sys->Release();
    }
    // Reached on both paths, so a second Unload at Release, or none after a failed Load, shows up
    // here.
    ASSERT_EQ(1u, loader.Unloads.size());
    EXPECT_EQ(loader.Loads[0].PathPointer, loader.Unloads[0].PathPointer);
    EXPECT_EQ(loader.Loads[0].Sink, loader.Unloads[0].Sink);
}

const SLoaderCase LOADER_CASES[] = {
    {"RefusesWithoutScript", 0, CFakeScriptLoader::DELIVER_NONE, false, 0, 0, false},
    {"RefusesAfterAGoodScript", 0, CFakeScriptLoader::DELIVER_LOADED, true, 0, 0, false},
    {"AcceptsWithoutScript", 1, CFakeScriptLoader::DELIVER_NONE, false, 1, 0, false},
    {"AcceptsAnyNonZero", -3, CFakeScriptLoader::DELIVER_NONE, false, 1, 0, false},
    {"AcceptsAGoodScript", 1, CFakeScriptLoader::DELIVER_LOADED, true, 1, 800, false},
    {"AcceptsAGoodScriptAsReload", 2, CFakeScriptLoader::DELIVER_RELOADED, true, 1, 800, false},
    // The export follows the loader even when its script failed; the object
    // then keeps its empty table.
    {"AcceptsAFailedScript", 1, CFakeScriptLoader::DELIVER_LOADED, false, 1, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Loader, LockoutSysLoaderTest, testing::ValuesIn(LOADER_CASES),
                         SCaseName());

TEST_F(LockoutSysTest, ReleaseUnloadsExactlyOnce)
{
    CFakeScriptLoader loader;
    CSysHandle sys = CreateLoaded(loader, SelfLockoutScript(1000), 0);
    ASSERT_TRUE(sys);
    ASSERT_TRUE(loader.Unloads.empty());

    sys.reset();

    ASSERT_EQ(1u, loader.Unloads.size());
    EXPECT_EQ(loader.Loads[0].PathPointer, loader.Unloads[0].PathPointer);
    EXPECT_EQ("scp\\Lockout.res", loader.Unloads[0].Path);
    EXPECT_EQ(loader.Loads[0].Sink, loader.Unloads[0].Sink);
    EXPECT_TRUE(loader.Reloads.empty());
}

// --- The module-wide client flag ------------------------------------------------------

TEST_F(LockoutSysTest, EveryInitSetsTheFlagEvenWhenTheLoadFails)
{
    const struct
    {
        // Values such as 7 and -1 must come back unchanged from ModuleIsClient, so the flag is
        // kept as given and not reduced to 0 or 1. The steps with a load result of 0 show that a
        // failed load does not put the old value back.
        int32_t IsClient;
        int32_t LoadResult;
    } steps[] = {{1, 1}, {0, 1}, {7, 0}, {0, 0}, {-1, 1}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE("isClient " + std::to_string(step.IsClient));
        CFakeScriptLoader loader;
        loader.SetLoad(step.LoadResult);
        CSysHandle sys = Create(loader, step.IsClient);
        EXPECT_EQ(step.LoadResult != 0, static_cast<bool>(sys));
        EXPECT_EQ(step.IsClient, ModuleIsClient());
    }
}

// The flag counts at load time, not at query time. A script value of 1000 gives 800 when loaded
// with flag 0 and 1000 when loaded with flag 1, whichever object loads it.
TEST_F(LockoutSysTest, TablesFollowTheFlagAtTheTimeTheyAreLoaded)
{
    CFakeScriptLoader serverLoader;
    CSysHandle server = CreateLoaded(serverLoader, SelfLockoutScript(1000), 0);
    ASSERT_TRUE(server);
    EXPECT_EQ(800, server->GetSelfLockoutTime(3, 1));

    // A client initialised later turns every later load into a client load,
    // the first object's reloads included; its current table stays.
    CFakeScriptLoader clientLoader;
    CSysHandle client = CreateLoaded(clientLoader, SelfLockoutScript(1000), 1);
    ASSERT_TRUE(client);
    EXPECT_EQ(1000, client->GetSelfLockoutTime(3, 1));
    EXPECT_EQ(800, server->GetSelfLockoutTime(3, 1));
    EXPECT_EQ(1, Deliver(serverLoader, SelfLockoutScript(1000), "again.res"));
    EXPECT_EQ(1000, server->GetSelfLockoutTime(3, 1));

    // A failed export leaves the flag when it fails before Init.
    ILockoutSys* none = nullptr;
    // A null loader is refused before Init, so the 0 passed here is not stored. The reload that
    // follows still runs as a client load and gives 1000.
    EXPECT_EQ(0, CreateLockoutSysObject(&none, &ModuleTraceSink(), nullptr, nullptr, 0));
    EXPECT_EQ(1, Deliver(clientLoader, SelfLockoutScript(1000), "again.res"));
    EXPECT_EQ(1000, client->GetSelfLockoutTime(3, 1));

    CFakeScriptLoader thirdLoader;
    // This export does reach Init and sets the flag to 0 for the module. The client object's next
    // load, sent through OnScriptLoaded, is therefore shortened to 800.
    CSysHandle third = Create(thirdLoader, 0);
    ASSERT_TRUE(third);
    EXPECT_EQ(1, Deliver(clientLoader, SelfLockoutScript(1000), "again.res", false));
    EXPECT_EQ(800, client->GetSelfLockoutTime(3, 1));
}

TEST_F(LockoutSysTest, CreatePartReadsTheFlagAtEachCall)
{
    CFakeScriptLoader loader;
    CSysHandle first = Create(loader, 0);
    ASSERT_TRUE(first);
    {
        CPartHandle part(first->CreatePart());
        EXPECT_FALSE(IsClientPart(part.get())) << "a server makes no client part";
    }

    CFakeScriptLoader clientLoader;
    CSysHandle second = Create(clientLoader, 1);
    ASSERT_TRUE(second);
    {
        // The first object makes the kind the last Init named.
        CPartHandle part(first->CreatePart());
        EXPECT_TRUE(IsClientPart(part.get()));
        CPartHandle other(second->CreatePart());
        EXPECT_TRUE(IsClientPart(other.get()));
        // Both parts are still alive here, so distinct addresses prove that each call made a part
        // of its own.
        EXPECT_NE(part.get(), other.get());
    }

    // Setting the flag without any Init is enough: the object keeps no copy of the kind it was
    // created with.
    SetModuleIsClient(0);
    CPartHandle part(second->CreatePart());
    EXPECT_FALSE(IsClientPart(part.get()));
}

// --- Reloads -----------------------------------------------------------------------------

struct SReloadFailureCase
{
    const char* Name;
    SScriptLiteral Script; // ignored for the null script
    bool NullScript;
    // The exact messages expected, in order. An empty list means the failure must be silent.
    std::vector<std::string> Messages;
};

class LockoutSysReloadTest : public LockoutSysTest,
                             public testing::WithParamInterface<SReloadFailureCase>
{
};

// Sends a bad script through both entry points to a loaded object. The same table address and the
// same answer afterwards show that the current table was neither replaced nor refilled.
TEST_P(LockoutSysReloadTest, FailedReloadKeepsTheCurrentTable)
{
    const SReloadFailureCase& c = GetParam();
    CFakeScriptLoader loader;
    CSysHandle sys = CreateLoaded(loader, SelfLockoutScript(1000), 1);
    ASSERT_TRUE(sys);
    ASSERT_EQ(1000, sys->GetSelfLockoutTime(3, 1));
    std::unique_ptr<CScriptTree> script = MakeScript(c.Script);
    const COperationMgr* table = static_cast<CLockoutSys*>(sys.get())->GetOperationMgr();

    for (bool reload : {false, true})
    {
        SCOPED_TRACE(reload ? "OnScriptReloaded" : "OnScriptLoaded");
        // Each pass compares the complete list of messages, so those of the previous pass must go
        // first.
        ModuleTraceSink().Clear();
        IScript* given = c.NullScript ? nullptr : script.get();
        IScriptLoadSink* sink = loader.LastSink();

        EXPECT_EQ(0, reload ? sink->OnScriptReloaded(0, given, "next.res")
                            : sink->OnScriptLoaded(0, given, "next.res"));

        EXPECT_EQ(c.Messages, ModuleTraceTexts());
        EXPECT_EQ(1000, sys->GetSelfLockoutTime(3, 1));
        EXPECT_EQ(table, static_cast<CLockoutSys*>(sys.get())->GetOperationMgr());
    }
}

// Has to stay above RELOAD_FAILURE_CASES, which copies it during its own initialisation; such
// objects are initialised in the order they are defined in the file.
const std::string LOAD_FAILED = Format(ExpectedTrace::SCRIPT_LOAD_FAILED, "next.res");

// A null script fails without a message, while the others trace their reason and then the load
// failure. The negative lockout names the two nodes, 100 and 10, whereas the duplicate names the
// pair (3, 1) that nodes 100 and 101 share.
const SReloadFailureCase RELOAD_FAILURE_CASES[] = {
    {"NullScript", Root({}), true, {}},
    {"UnknownAffect",
     UnknownAffectScript(),
     false,
     {Format(ExpectedTrace::UNKNOWN_AFFECT, 3, 1, 999), LOAD_FAILED}},
    {"NegativeLockout",
     Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 1, {Affect(10, -1)})})})}),
     false,
     {Format(ExpectedTrace::NEGATIVE_LOCKOUT, 100, 10), LOAD_FAILED}},
    {"DuplicatePair",
     Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 1, {}), Operation(101, 1, {})})})}),
     false,
     {Format(ExpectedTrace::DUPLICATE_VALUE, 3, 1), LOAD_FAILED}},
};

INSTANTIATE_TEST_SUITE_P(Failures, LockoutSysReloadTest, testing::ValuesIn(RELOAD_FAILURE_CASES),
                         SCaseName());

// A script that exists but has no root is a failed load and is traced, unlike the null script,
// which fails silently.
TEST_F(LockoutSysTest, ScriptWithoutRootFailsWithTheMessage)
{
    CFakeScriptLoader loader;
    CSysHandle sys = CreateLoaded(loader, SelfLockoutScript(1000), 1);
    ASSERT_TRUE(sys);
    CScriptTree withoutRoot("empty");

    EXPECT_EQ(0, loader.LastSink()->OnScriptReloaded(0, &withoutRoot, "next.res"));

    EXPECT_EQ(std::vector<std::string>({LOAD_FAILED}), ModuleTraceTexts());
    EXPECT_EQ(1000, sys->GetSelfLockoutTime(3, 1));
}

TEST_F(LockoutSysTest, SuccessfulReloadReplacesTheTableWhole)
{
    CFakeScriptLoader loader;
    CSysHandle sys = CreateLoaded(loader, SelfLockoutScript(1000), 1);
    ASSERT_TRUE(sys);
    const COperationMgr* before = static_cast<CLockoutSys*>(sys.get())->GetOperationMgr();

    EXPECT_EQ(
        1, Deliver(loader,
                   Root({TypeGroup(2, 4, {SubGroup(20, {Operation(200, 9, {Affect(200, 450)})})})}),
                   "next.res"));

    const COperationMgr* after = static_cast<CLockoutSys*>(sys.get())->GetOperationMgr();
    // The addresses can only be relied on to differ because the new table is built while the old
    // one still exists. After the reload, the old pointer may be compared but not dereferenced.
    EXPECT_NE(before, after);
    // Nothing is merged: the operation of the first script is gone, and only the pairs of the new
    // script answer.
    EXPECT_EQ(0, sys->GetSelfLockoutTime(3, 1));
    EXPECT_EQ(450, sys->GetSelfLockoutTime(4, 9));
    EXPECT_TRUE(ModuleTraceSink().Messages().empty());
}

TEST_F(LockoutSysTest, ReplacedTableIsFreed)
{
    CFakeScriptLoader loader;
    CSysHandle sys = CreateLoaded(loader, SelfLockoutScript(1000), 1);
    ASSERT_TRUE(sys);
    std::unique_ptr<CScriptTree> script = MakeScript(SelfLockoutScript(1500));
    IScriptLoadSink* sink = loader.LastSink();
    // This first reload sets the baseline. The table is now one made from the 1500 script, so each
    // later reload swaps equal shapes, and a table that was not freed would raise the count of
    // live blocks.
    ASSERT_EQ(1, sink->OnScriptReloaded(0, script.get(), "next.res"));
    const int64_t liveAfterFirst = LiveBlocks();

    // The same script again: a table of the same shape replaces the last.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(1, sink->OnScriptReloaded(0, script.get(), "next.res"));
        EXPECT_EQ(liveAfterFirst, LiveBlocks()) << "reload " << i;
    }
    EXPECT_EQ(1500, sys->GetSelfLockoutTime(3, 1));
}

// --- GetSelfLockoutTime ---------------------------------------------------------------------

TEST_F(LockoutSysTest, SelfLockoutTimeIsTheFirstEntryNamingTheOperationItself)
{
    const SScriptLiteral script = Root({TypeGroup(
        1, 3,
        {SubGroup(10, {Operation(100, 1, {Affect(100, 1000)}),
                       Operation(101, 2, {Affect(100, 500), Affect(10, 600)}),
                       Operation(102, 3, {Affect(10, 700), Affect(102, 300), Affect(102, 900)}),
                       Operation(103, 4, {}), Operation(104, 5, {Affect(104, 150)}),
                       Operation(105, 6, {Affect(105, 0)})})})});
    const struct
    {
        // The server column is the client value less 200, but not below 0. For (3, 3) the affect
        // on node 10 is passed over, 300 is taken as the first entry for node 102, and 900 is
        // ignored: 300 - 200 = 100. For (3, 5), 150 - 200 stops at 0.
        int32_t Type, Value, Server, Client;
    } cases[] = {
        {3, 1, 800, 1000}, // self lockout
        {3, 2, 0, 0},      // names other nodes only
        {3, 3, 100, 300},  // named twice: the first entry
        {3, 4, 0, 0},      // no affects
        {3, 5, 0, 150},    // shortened to 0 on a server
        {3, 6, 0, 0},      // configured as 0
        {3, 7, 0, 0},      // value not configured
        {4, 1, 0, 0},      // type not configured
        {3, -1, 0, 0},     // the type group is no operation
    };
    for (int32_t isClient : {0, 1})
    {
        CFakeScriptLoader loader;
        CSysHandle sys = CreateLoaded(loader, script, isClient);
        ASSERT_TRUE(sys);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(isClient ? "client" : "server") + " (" +
                         std::to_string(c.Type) + ", " + std::to_string(c.Value) + ")");
            EXPECT_EQ(isClient ? c.Client : c.Server, sys->GetSelfLockoutTime(c.Type, c.Value));
        }
    }
}

TEST_F(LockoutSysTest, ObjectWithoutScriptAnswersZero)
{
    CFakeScriptLoader loader;
    CSysHandle sys = Create(loader, 1);
    ASSERT_TRUE(sys);

    EXPECT_EQ(0, sys->GetSelfLockoutTime(3, 1));
    EXPECT_EQ(0, sys->GetSelfLockoutTime(-1, -1));
    // Init makes an empty table even when the loader hands over no script, so the answer 0 comes
    // from a lookup in that table.
    EXPECT_NE(nullptr, static_cast<CLockoutSys*>(sys.get())->GetOperationMgr());
}

TEST_F(LockoutSysTest, ObjectWithoutTableAnswersZero)
{
    // Init never ran: there is no table at all.
    CLockoutSys* sys = new CLockoutSys();
    EXPECT_EQ(nullptr, sys->GetOperationMgr());
    EXPECT_EQ(0, sys->GetSelfLockoutTime(3, 1));
    sys->Release(); // no loader recorded: no Unload to make
}

// --- Without memory -------------------------------------------------------------------------
//
// Each test fails the first allocation, then the second, and so on, until
// the call gets all it needs: every failure on the way must be answered with
// the failure value, change nothing and free everything it made.

TEST_F(LockoutSysTest, ExportFailsCleanlyAtEveryAllocation)
{
    bool succeeded = false;
    // The bound of 200 ends the loop if the export never succeeds; the check after the loop then
    // fails instead of the test hanging.
    for (int allowed = 0; allowed < 200 && !succeeded; ++allowed)
    {
        SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
        SetModuleIsClient(0);
        CFakeScriptLoader loader;
        // Makes room before the limit applies, so growth of the loader's own lists neither uses up
        // the allowed allocations nor upsets the count of live blocks.
        loader.Loads.reserve(4);
        loader.Unloads.reserve(4);
        ILockoutSys* sys = UNTOUCHED;
        const int64_t liveBefore = LiveBlocks();
        int32_t result;
        {
            // The limit covers the export alone. It must end before the checks, which may allocate
            // themselves.
            CAllocationFailure failure(allowed);
            result = CreateLockoutSysObject(&sys, &ModuleTraceSink(), &loader, nullptr, 1);
        }
        succeeded = result != 0;
        if (succeeded)
        {
            ASSERT_NE(UNTOUCHED, sys);
            sys->Release();
            EXPECT_EQ(liveBefore, LiveBlocks());
            break;
        }
        EXPECT_EQ(UNTOUCHED, sys);
        EXPECT_EQ(liveBefore, LiveBlocks()) << "a failed export freed everything it made";
        // The flag is set once the object exists, before its table is made.
        EXPECT_EQ(allowed == 0 ? 0 : 1, ModuleIsClient());
        // A failure before the Load leaves 0 and 0, and one after it leaves 1 and 1, so each Load
        // is matched wherever the memory ran out.
        EXPECT_EQ(loader.Loads.size(), loader.Unloads.size());
    }
    EXPECT_TRUE(succeeded);
}

// A load that runs out of memory fails as any other load does: the old table
// stays, and the failure is traced with the script's name. Only when not even
// the empty new table could be made is nothing traced.
TEST_F(LockoutSysTest, ReloadWithoutMemoryKeepsTheTableAndTracesTheFailure)
{
    CFakeScriptLoader loader;
    CSysHandle sys = CreateLoaded(loader, SelfLockoutScript(1000), 1);
    ASSERT_TRUE(sys);
    std::unique_ptr<CScriptTree> script = MakeScript(SelfLockoutScript(2000));
    IScriptLoadSink* sink = loader.LastSink();
    const uint64_t beforeTable = AllocationCounter::Allocations();
    // Measures how many allocations an empty table takes. If that were 3, then allowing 0, 1 or 2
    // would fail before the table exists and trace nothing, and from 3 on the failure would be
    // traced.
    delete new COperationMgr();
    const uint64_t tableAllocations = AllocationCounter::Allocations() - beforeTable;
    // Gives the recording sink room for the messages below, so only what the
    // load itself keeps is counted.
    std::unique_ptr<CScriptTree> failing = MakeScript(UnknownAffectScript());
    ASSERT_EQ(0, sink->OnScriptReloaded(0, failing.get(), "next.res"));

    bool succeeded = false;
    int traced = 0;
    for (int allowed = 0; allowed < 500 && !succeeded; ++allowed)
    {
        SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
        ModuleTraceSink().Clear();
        const int64_t liveBefore = LiveBlocks();
        const uint64_t failedBefore = AllocationCounter::FailedAllocations();
        int32_t result;
        {
            // One allocation fails, so the trace sink can still keep the
            // message that follows.
            CAllocationFailure failure(allowed, 1);
            result = sink->OnScriptReloaded(0, script.get(), "next.res");
        }
        succeeded = result != 0;
        if (succeeded)
            break;
        const bool nothingTraced = ModuleTraceTexts().empty();
        const bool failureTraced = ModuleTraceTexts() == std::vector<std::string>({LOAD_FAILED});
        // The texts were compared above, so the messages can be dropped. Their blocks would
        // otherwise count as live in the comparison with liveBefore.
        ModuleTraceSink().Clear();
        // Proves that the armed failure was really hit, so the answer 0 came from lack of memory.
        EXPECT_EQ(failedBefore + 1, AllocationCounter::FailedAllocations());
        EXPECT_EQ(liveBefore, LiveBlocks());
        EXPECT_EQ(1000, sys->GetSelfLockoutTime(3, 1));
        if (static_cast<uint64_t>(allowed) < tableAllocations)
        {
            EXPECT_TRUE(nothingTraced);
        }
        else
        {
            EXPECT_TRUE(failureTraced) << "one message, naming the script";
            ++traced;
        }
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(traced, 5) << "the failures met the filling of the table";
    EXPECT_EQ(2000, sys->GetSelfLockoutTime(3, 1));
    // The sink was cleared at the start of the successful round, so this covers that reload alone:
    // success traces nothing.
    EXPECT_TRUE(ModuleTraceSink().Messages().empty());
}

// A failed script handed over without a name still reports its failure; the
// name is left out of the message ("读取脚本失败").
TEST_F(LockoutSysTest, FailedScriptWithoutANameTracesTheMessageWithoutIt)
{
    CFakeScriptLoader loader;
    CSysHandle sys = CreateLoaded(loader, SelfLockoutScript(1000), 1);
    ASSERT_TRUE(sys);
    ModuleTraceSink().Clear();
    std::unique_ptr<CScriptTree> script = MakeScript(UnknownAffectScript());
    // Stands for a host that gives no name. The null must not stop the report.
    EXPECT_EQ(0, loader.LastSink()->OnScriptReloaded(0, script.get(), nullptr));
    const std::vector<std::string> texts = ModuleTraceTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ("\xB6\xC1\xC8\xA1\xBD\xC5\xB1\xBE\xCA\xA7\xB0\xDC", texts.back());
    EXPECT_EQ(Format(ExpectedTrace::SCRIPT_LOAD_FAILED, ""), texts.back());
    EXPECT_EQ(1000, sys->GetSelfLockoutTime(3, 1));
}

TEST_F(LockoutSysTest, CreatePartWithoutMemoryGivesNull)
{
    CFakeScriptLoader loader;
    CSysHandle sys = Create(loader, 1);
    ASSERT_TRUE(sys);
    for (int32_t isClient : {1, 0})
    {
        SCOPED_TRACE(isClient ? "client" : "server");
        SetModuleIsClient(isClient);
        const int64_t liveBefore = LiveBlocks();
        ILockoutPart* part;
        {
            // Fails the very first allocation, so no part can be made. The object must answer
            // null, without throwing, for either kind.
            CAllocationFailure failure(0);
            part = sys->CreatePart();
        }
        EXPECT_EQ(nullptr, part);
        EXPECT_EQ(liveBefore, LiveBlocks());
    }
    // The loop ended with the server flag, so the client kind has to be chosen again. The object
    // still makes parts once memory is back.
    SetModuleIsClient(1);
    CPartHandle later(sys->CreatePart());
    EXPECT_TRUE(IsClientPart(later.get()));
}

} // namespace

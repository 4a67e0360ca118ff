// The built module (libLockout.so, Lockout.dll) driven only through its
// binary contract: the export found by name, the system object's interface,
// the loader's sink and the trace sink. Each test loads a copy of its own,
// so it starts from the module-wide state of a freshly loaded library.
#include "ModuleLoader.h"

#include "CaseName.h"
#include "ChildProcess.h"
#include "ExpectedTrace.h"
#include "FakeScriptLoader.h"
#include "ScriptTree.h"
#include "TraceSinks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using ExpectedTrace::Format;

namespace
{

// On Windows the module is copied next to the test program and named by
// its file name alone: resolved against the program's directory, never
// the current one (each test program runs in a temporary directory).
const fs::path& ModuleFile()
{
    static const fs::path file =
        fs::u8path(CChildProcess::ProgramDirectory()) / fs::u8path(LOCKOUT_MODULE_PATH);
    return file;
}

// A private copy of the built module, loaded for the life of the object.
class CFreshModule
{
public:
    CFreshModule()
    {
        static std::atomic<unsigned> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        // The tests of another build can run this in the same instant and
        // read the same stamp: a directory that already exists is theirs.
        for (int attempt = 0; m_Dir.empty() && attempt < 100; ++attempt)
        {
            fs::path candidate =
                fs::temp_directory_path() / ("lockout-module-" + std::to_string(stamp) + "-" +
                                             std::to_string(counter.fetch_add(1)));
            if (fs::create_directory(candidate))
                m_Dir = candidate;
        }
        if (m_Dir.empty())
            throw std::runtime_error("cannot make a directory for the module's copy");
        fs::path copy = m_Dir / ("copy-" + ModuleFile().filename().string());
        fs::copy_file(ModuleFile(), copy);
        m_Module.Load(copy.string());
    }
    ~CFreshModule()
    {
        m_Module.Unload();
        std::error_code error;
        fs::remove_all(m_Dir, error);
    }
    CFreshModule(const CFreshModule&) = delete;
    CFreshModule& operator=(const CFreshModule&) = delete;

    CModuleLoader& Module() { return m_Module; }

private:
    fs::path m_Dir;
    CModuleLoader m_Module;
};

SScriptLiteral SelfLockoutScript(int32_t lockout)
{
    return Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 1, {Affect(100, lockout)})})})});
}

SScriptLiteral UnknownAffectScript()
{
    return Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 1, {Affect(999, 1000)})})})});
}

ILockoutSys* const UNTOUCHED = reinterpret_cast<ILockoutSys*>(static_cast<uintptr_t>(0x5A5A5A5A));

class ModuleExportTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_Fresh.Module().IsLoaded()) << m_Fresh.Module().Error(); }

    CModuleLoader& Module() { return m_Fresh.Module(); }

    // Exports a system object whose loader hands `literal` over during Load.
    ILockoutSys* Create(CFakeScriptLoader& loader, ITraceSink* trace, const SScriptLiteral& literal,
                        int32_t isClient)
    {
        m_Scripts.push_back(MakeScript(literal));
        loader.SetLoad(1, CFakeScriptLoader::DELIVER_LOADED, m_Scripts.back().get(), "first.res");
        ILockoutSys* sys = nullptr;
        if (Module().Create(&sys, trace, &loader, nullptr, isClient) != 1)
            return nullptr;
        return sys;
    }

    int32_t Reload(CFakeScriptLoader& loader, const SScriptLiteral& literal, const char* name)
    {
        m_Scripts.push_back(MakeScript(literal));
        return loader.LastSink()->OnScriptReloaded(0, m_Scripts.back().get(), name);
    }

    // Declared first: sinks and scripts outlive the module that holds them.
    CRecordingTraceSink m_Sinks[3];
    std::vector<std::unique_ptr<CScriptTree>> m_Scripts;
    CFreshModule m_Fresh;
};

TEST_F(ModuleExportTest, ExportIsTheModulesOwn)
{
    ASSERT_NE(nullptr, Module().Export());
    EXPECT_NE(reinterpret_cast<void*>(Module().Export()),
              reinterpret_cast<void*>(&CreateLockoutSysObject));
}

// --- Which sink the module keeps -------------------------------------------------

struct SExportStep
{
    int Sink;    // index into the sinks, -1 for null
    bool Loader; // false: a null loader
    int32_t Result;
};

struct SSinkCase
{
    const char* Name;
    std::vector<SExportStep> Steps;
    int Keeper; // the sink that receives every later message
};

class ModuleExportSinkTest : public ModuleExportTest, public testing::WithParamInterface<SSinkCase>
{
};

TEST_P(ModuleExportSinkTest, FirstSuccessfulAttachKeepsItsSinkForGood)
{
    const SSinkCase& c = GetParam();
    std::vector<std::unique_ptr<CFakeScriptLoader>> loaders;
    std::vector<ILockoutSys*> objects;
    for (const SExportStep& step : c.Steps)
    {
        loaders.push_back(std::make_unique<CFakeScriptLoader>());
        ILockoutSys* sys = UNTOUCHED;
        EXPECT_EQ(step.Result,
                  Module().Create(&sys, step.Sink < 0 ? nullptr : &m_Sinks[step.Sink],
                                  step.Loader ? loaders.back().get() : nullptr, nullptr, 0));
        if (step.Result != 0)
            objects.push_back(sys);
        else
            EXPECT_EQ(UNTOUCHED, sys);
    }
    ASSERT_FALSE(objects.empty());

    // Every object's messages go to the kept sink alone.
    for (auto& loader : loaders)
    {
        if (loader->Loads.empty())
            continue;
        EXPECT_EQ(0, Reload(*loader, UnknownAffectScript(), "bad.res"));
    }
    for (int s = 0; s < 3; ++s)
    {
        EXPECT_EQ(s == c.Keeper ? 2 * objects.size() : 0u, m_Sinks[s].Messages().size())
            << "sink " << s;
    }
    for (ILockoutSys* sys : objects)
        sys->Release();
}

const SSinkCase SINK_CASES[] = {
    {"First", {{0, true, 1}}, 0},
    {"SecondSinkIgnored", {{0, true, 1}, {1, true, 1}}, 0},
    {"SameSinkTwice", {{1, true, 1}, {1, true, 1}}, 1},
    // An export refused for its arguments attaches nothing.
    {"RefusedForNullLoaderAttachesNothing", {{0, false, 0}, {1, true, 1}}, 1},
    {"RefusedForNullTraceChangesNothing", {{-1, true, 0}, {2, true, 1}, {0, true, 1}}, 2},
};

INSTANTIATE_TEST_SUITE_P(Sinks, ModuleExportSinkTest, testing::ValuesIn(SINK_CASES), SCaseName());

TEST_F(ModuleExportTest, RefusedLoadAttachesTheSinkAllTheSame)
{
    // The sink is attached before the object asks its loader.
    CFakeScriptLoader refusing;
    refusing.SetLoad(0);
    ILockoutSys* sys = UNTOUCHED;
    EXPECT_EQ(0, Module().Create(&sys, &m_Sinks[0], &refusing, nullptr, 0));
    EXPECT_EQ(UNTOUCHED, sys);
    ASSERT_EQ(1u, refusing.Unloads.size());

    CFakeScriptLoader loader;
    ILockoutSys* later = Create(loader, &m_Sinks[1], SelfLockoutScript(1000), 0);
    ASSERT_NE(nullptr, later);
    EXPECT_EQ(0, Reload(loader, UnknownAffectScript(), "bad.res"));
    EXPECT_EQ(2u, m_Sinks[0].Messages().size());
    EXPECT_TRUE(m_Sinks[1].Messages().empty());
    later->Release();
}

// --- The conversation with the loader ---------------------------------------------

TEST_F(ModuleExportTest, LoaderSeesTheDefaultPathAndTheSameSinkAtLoadAndUnload)
{
    CFakeScriptLoader loader;
    ILockoutSys* sys = Create(loader, &m_Sinks[0], SelfLockoutScript(1000), 0);
    ASSERT_NE(nullptr, sys);
    ASSERT_EQ(1u, loader.Loads.size());
    EXPECT_EQ("scp\\Lockout.res", loader.Loads[0].Path);
    EXPECT_NE(nullptr, loader.Loads[0].Sink);
    EXPECT_EQ(std::vector<int32_t>({1}), loader.SinkAnswers);
    EXPECT_TRUE(loader.Unloads.empty());

    sys->Release();

    ASSERT_EQ(1u, loader.Unloads.size());
    EXPECT_EQ(loader.Loads[0].PathPointer, loader.Unloads[0].PathPointer);
    EXPECT_EQ(loader.Loads[0].Sink, loader.Unloads[0].Sink);
}

TEST_F(ModuleExportTest, RefusingLoaderGetsItsUnloadAndOutStaysUntouched)
{
    static const char path[] = "given.res";
    CFakeScriptLoader loader;
    loader.SetLoad(0);
    ILockoutSys* sys = UNTOUCHED;

    EXPECT_EQ(0, Module().Create(&sys, &m_Sinks[0], &loader, path, 0));

    EXPECT_EQ(UNTOUCHED, sys);
    ASSERT_EQ(1u, loader.Loads.size());
    EXPECT_EQ(path, loader.Loads[0].PathPointer);
    ASSERT_EQ(1u, loader.Unloads.size());
    EXPECT_EQ(path, loader.Unloads[0].PathPointer);
    EXPECT_EQ(loader.Loads[0].Sink, loader.Unloads[0].Sink);
}

TEST_F(ModuleExportTest, NullArgumentsAreRefusedBeforeTheLoaderIsAsked)
{
    CFakeScriptLoader loader;
    ILockoutSys* sys = UNTOUCHED;
    EXPECT_EQ(0, Module().Create(nullptr, &m_Sinks[0], &loader, nullptr, 0));
    EXPECT_EQ(0, Module().Create(&sys, nullptr, &loader, nullptr, 0));
    EXPECT_EQ(0, Module().Create(&sys, &m_Sinks[0], nullptr, nullptr, 0));
    EXPECT_EQ(UNTOUCHED, sys);
    EXPECT_TRUE(loader.Loads.empty());
}

// --- Tables, messages and parts through the interfaces ------------------------------

TEST_F(ModuleExportTest, ServerAndClientTablesFollowTheModulesLastInit)
{
    CFakeScriptLoader serverLoader;
    ILockoutSys* server = Create(serverLoader, &m_Sinks[0], SelfLockoutScript(1000), 0);
    ASSERT_NE(nullptr, server);
    EXPECT_EQ(800, server->GetSelfLockoutTime(3, 1));
    EXPECT_EQ(0, server->GetSelfLockoutTime(3, 2));

    CFakeScriptLoader clientLoader;
    ILockoutSys* client = Create(clientLoader, &m_Sinks[0], SelfLockoutScript(1000), 1);
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(1000, client->GetSelfLockoutTime(3, 1));

    // The flag is the module's: the server object's reload is a client load now.
    EXPECT_EQ(1, Reload(serverLoader, SelfLockoutScript(1000), "again.res"));
    EXPECT_EQ(1000, server->GetSelfLockoutTime(3, 1));
    EXPECT_TRUE(m_Sinks[0].Messages().empty());

    client->Release();
    server->Release();
}

TEST_F(ModuleExportTest, FailedReloadSendsGbkMessagesAndKeepsTheTable)
{
    CFakeScriptLoader loader;
    ILockoutSys* sys = Create(loader, &m_Sinks[0], SelfLockoutScript(1000), 1);
    ASSERT_NE(nullptr, sys);

    EXPECT_EQ(0, Reload(loader, UnknownAffectScript(), "scp\\Next.res"));

    const std::vector<STraceRecord>& messages = m_Sinks[0].Messages();
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(Format(ExpectedTrace::UNKNOWN_AFFECT, 3, 1, 999), messages[0].Text);
    EXPECT_EQ("\xB6\xC1\xC8\xA1\xBD\xC5\xB1\xBE"
              "scp\\Next.res\xCA\xA7\xB0\xDC",
              messages[1].Text);
    for (const STraceRecord& record : messages)
    {
        EXPECT_EQ(0xFF0000, record.Colour);
        EXPECT_EQ(9, record.Channel);
        EXPECT_EQ(0, record.Flags);
        EXPECT_EQ(1, record.ToScreen);
        EXPECT_EQ(1, record.ToFile);
    }
    EXPECT_EQ(1000, sys->GetSelfLockoutTime(3, 1));
    sys->Release();
}

TEST_F(ModuleExportTest, PartsOfBothKindsCarryThePartNumber)
{
    CFakeScriptLoader loader;
    ILockoutSys* sys = Create(loader, &m_Sinks[0], SelfLockoutScript(1000), 0);
    ASSERT_NE(nullptr, sys);
    for (int32_t isClient : {0, 1})
    {
        SCOPED_TRACE(isClient ? "client" : "server");
        CFakeScriptLoader other;
        ILockoutSys* flagSetter = Create(other, &m_Sinks[0], Root({}), isClient);
        ASSERT_NE(nullptr, flagSetter);

        ILockoutPart* part = sys->CreatePart();
        ASSERT_NE(nullptr, part);
        EXPECT_EQ(8, part->GetPartID());
        EXPECT_EQ(nullptr, part->GetOwner());
        part->Release();
        flagSetter->Release();
    }
    sys->Release();
}

} // namespace

// The XML loader module (include/lockout/LockoutXml.h) as a host without the
// reference host's objects takes it: loaded by path, reached only through
// its one export, and handed to the library's export as its loader.
#include "ModuleLoader.h"
#include "ModuleTraceSink.h"
#include "TraceSinks.h"
#include <lockout/ILockoutSys.h>
#include <lockout/LockoutXml.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef LOCKOUT_XML_MODULE_PATH
#error "LOCKOUT_XML_MODULE_PATH names the built XML loader module"
#endif

namespace
{

namespace fs = std::filesystem;

// The loader module, opened for the life of the object.
class CXmlModule
{
public:
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
    // module's symbols from resolving those of libraries loaded afterwards. A failure leaves the
    // handle null for the test to check.
    CXmlModule() : m_Handle(dlopen(LOCKOUT_XML_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    // Loaders made by the module run its code, so they must be released before this object goes.
    ~CXmlModule()
    {
        if (m_Handle != nullptr)
            dlclose(m_Handle);
    }
    // A copy would close the same handle a second time.
    CXmlModule(const CXmlModule&) = delete;
    CXmlModule& operator=(const CXmlModule&) = delete;

    void* Handle() const { return m_Handle; }
    // Null when the module did not open or lacks the export; the pointer is good only while this
    // object lives.
    PFN_CreateLockoutXmlLoader Create() const
    {
        return reinterpret_cast<PFN_CreateLockoutXmlLoader>(
            m_Handle != nullptr ? dlsym(m_Handle, LOCKOUT_XML_EXPORT_NAME) : nullptr);
    }

private:
    void* m_Handle;
};

// The root and first type group of every script handed over.
class CTreeSink final : public IScriptLoadSink
{
public:
    int32_t LOCKOUT_THISCALL OnScriptLoaded(uint32_t, IScript* script, const char*) override
    {
        IScriptNode* root = script->GetRoot();
        RootLine = root->GetLine();
        GroupLine = root->GetChildCount() > 0 ? root->GetChild(0)->GetLine() : 0;
        return 1;
    }
    int32_t LOCKOUT_THISCALL OnScriptReloaded(uint32_t context, IScript* script,
                                              const char* name) override
    {
        return OnScriptLoaded(context, script, name);
    }

    int32_t RootLine = -1;
    int32_t GroupLine = -1;
};

// Number of the first line containing the text, counted from 1, or 0 when no line has it. It is a
// plain substring search, so the example must not mention the tag earlier, for instance in a
// comment.
int32_t LineOf(const std::string& path, const std::string& text)
{
    std::ifstream in(path);
    std::string line;
    for (int32_t number = 1; std::getline(in, line); ++number)
    {
        if (line.find(text) != std::string::npos)
            return number;
    }
    return 0;
}

TEST(LockoutXmlModule, ExportsOneFunctionAndRefusesNullArguments)
{
    CXmlModule module;
    ASSERT_NE(module.Handle(), nullptr) << dlerror();
    PFN_CreateLockoutXmlLoader create = module.Create();
    ASSERT_NE(create, nullptr);
    // The reference host's own functions stay inside the module.
    EXPECT_EQ(dlsym(module.Handle(), "_Z10ParseInt32PKcPi"), nullptr);
    // dlsym takes linker names, hence the mangled form of the pugi::xml_document constructor.
    EXPECT_EQ(dlsym(module.Handle(), "_ZN4pugi12xml_documentC1Ev"), nullptr);

    CRecordingTraceSink trace;
    // A marker that is never dereferenced: unlike null, it also shows up a refused call that
    // stores null.
    ILockoutXmlLoader* loader = reinterpret_cast<ILockoutXmlLoader*>(0x1);
    EXPECT_EQ(create(nullptr, &trace), 0);
    EXPECT_EQ(create(&loader, nullptr), 0);
    EXPECT_EQ(loader, reinterpret_cast<ILockoutXmlLoader*>(0x1)) << "out stays as it was";
    EXPECT_TRUE(trace.Messages().empty());
}

TEST(LockoutXmlModule, LibraryLoadsTheExampleThroughIt)
{
    // Declared before the library, so it is destroyed after it and the loader's code outlasts its
    // user.
    CXmlModule module;
    ASSERT_NE(module.Create(), nullptr) << dlerror();
    CRecordingTraceSink loaderTrace;
    ILockoutXmlLoader* loader = nullptr;
    ASSERT_EQ(module.Create()(&loader, &loaderTrace), 1);
    ASSERT_NE(loader, nullptr);

    CModuleLoader library(LOCKOUT_MODULE_PATH);
    ASSERT_TRUE(library.IsLoaded()) << library.Error();
    const std::string example = LOCKOUT_EXAMPLE_SCRIPT;
    ILockoutSys* server = nullptr;
    ILockoutSys* client = nullptr;
    // Both objects share one loader and one path; the last argument makes the first a server and
    // the second a client.
    ASSERT_EQ(library.Create(&server, &ModuleTraceSink(), loader, example.c_str(), 0), 1);
    ASSERT_EQ(library.Create(&client, &ModuleTraceSink(), loader, example.c_str(), 1), 1);
    // Read before the reload: the client flag belongs to the library module and was last set to 1,
    // so a reload fills the server object's table with client times.
    EXPECT_EQ(server->GetSelfLockoutTime(1, 1), 1300);
    EXPECT_EQ(client->GetSelfLockoutTime(1, 1), 1500);
    EXPECT_EQ(client->GetSelfLockoutTime(4, 3), 1800000);
    EXPECT_EQ(loader->Reload(example.c_str()), 1) << "both objects take the reload";
    EXPECT_TRUE(loaderTrace.Messages().empty());

    // Its trees name every node's line.
    CTreeSink sink;
    ASSERT_EQ(loader->Load(example.c_str(), &sink), 1);
    EXPECT_EQ(sink.RootLine, LineOf(example, "<Lockout"));
    EXPECT_EQ(sink.GroupLine, LineOf(example, "<TypeGroup"));
    // The sink is a local object, so it is taken off the loader before it goes out of scope.
    EXPECT_EQ(loader->Unload(example.c_str(), &sink), 1);

    // The objects call Unload on their loader when released, so the loader has to go last.
    server->Release();
    client->Release();
    loader->Release();
}

TEST(LockoutXmlModule, FailuresAreAnsweredWithZeroAndTraced)
{
    CXmlModule module;
    ASSERT_NE(module.Create(), nullptr) << dlerror();
    CRecordingTraceSink trace;
    ILockoutXmlLoader* loader = nullptr;
    ASSERT_EQ(module.Create()(&loader, &trace), 1);

    const fs::path broken = fs::temp_directory_path() / "LockoutXmlModuleTest.res";
    // The temporary stream closes at the end of the statement, so the text is on disk before Load
    // reads it. The repeated attribute sits on the second line, which the expected ":2:" names.
    std::ofstream(broken) << "<Lockout>\n<TypeGroup ID=\"1\" ID=\"2\"/>\n</Lockout>\n";
    const std::string missing = (fs::temp_directory_path() / "no-such-script.res").string();
    CTreeSink sink;
    // Message is only the start of the expected text, since what follows "cannot open the script
    // file: " is not fixed here.
    struct
    {
        std::string Path;
        std::string Message;
    } cases[] = {
        {missing, missing + ": cannot open the script file: "},
        {broken.string(), broken.string() + ":2: <TypeGroup> has attribute \"ID\" more than once"},
        {"/dev/zero", "/dev/zero: cannot read the script file: it is not a regular file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Path);
        // Cleared for each case so that exactly one message per failed Load can be demanded.
        trace.Clear();
        EXPECT_EQ(loader->Load(c.Path.c_str(), &sink), 0);
        ASSERT_EQ(trace.Messages().size(), 1u);
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(trace.Messages()[0].Text.rfind(c.Message, 0), 0u) << trace.Messages()[0].Text;
        // Unload answers 1 even though the Load before it failed.
        EXPECT_EQ(loader->Unload(c.Path.c_str(), &sink), 1);
    }
    trace.Clear();
    // A null path is answered with 0 and traced too, one message for each call.
    EXPECT_EQ(loader->Load(nullptr, &sink), 0);
    EXPECT_EQ(loader->Reload(nullptr), 0);
    EXPECT_EQ(trace.Messages().size(), 2u);
    EXPECT_EQ(sink.RootLine, -1) << "no sink was called";
    loader->Release();
    fs::remove(broken);
}

} // namespace

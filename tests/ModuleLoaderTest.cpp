// The reference host's loader of the built module (CModuleLoader): the real
// binary reached through its export only, as a game host reaches it.
#include "ModuleLoader.h"

#include "TraceSinks.h"
#include "XmlScriptLoader.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// One module instance goes through both outcomes: a script it accepts, giving a working system
// object and no messages, then a script it refuses, giving no object and two messages in the sink.
TEST(ModuleLoader, BuiltModuleLoadsTheExampleThroughItsExport)
{
    // Outlives the module: the module keeps the first sink until unloaded.
    CRecordingTraceSink trace;
    std::vector<std::string> reported;
    // The callback holds `reported` by reference, so the vector is declared first and outlives the
    // loader.
    CXmlScriptLoader loader([&](const std::string& message) { reported.push_back(message); });
    const std::string path = LOCKOUT_EXAMPLE_SCRIPT;

    CModuleLoader module(LOCKOUT_MODULE_PATH);
    ASSERT_TRUE(module.IsLoaded()) << module.Error();
    EXPECT_TRUE(module.Error().empty());
    EXPECT_EQ(module.Path(), LOCKOUT_MODULE_PATH);
    ASSERT_NE(module.Export(), nullptr);
    EXPECT_NE(module.Export(), &CreateLockoutSysObject) << "the module's own copy, not ours";

    ILockoutSys* server = nullptr;
    ASSERT_EQ(module.Create(&server, &trace, &loader, path.c_str(), 0), 1)
        << (reported.empty() ? std::string() : reported[0]);
    ASSERT_NE(server, nullptr);
    // The last Create argument, 0, asks for server tables, which hold 200 ms less than the
    // script's time: 1300 here stands for 1500 in the file.
    EXPECT_EQ(server->GetSelfLockoutTime(1, 1), 1300);
    EXPECT_EQ(server->GetSelfLockoutTime(3, 1), 0);
    server->Release();
    EXPECT_TRUE(trace.Messages().empty());
    EXPECT_TRUE(reported.empty());

    // A file the module's table refuses: its messages reach our sink.
    ILockoutSys* refused = nullptr;
    const std::string bad = "ModuleLoaderTest-refused.res";
    FILE* file = fopen(bad.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // The Affect names its own operation, ID 3, so the reference resolves and the negative Lockout
    // is what the table has to refuse.
    fputs("<Lockout><TypeGroup ID=\"1\" Type=\"1\"><SubGroup ID=\"2\"><Operation ID=\"3\" "
          "Value=\"1\"><Affect ID=\"3\" Lockout=\"-5\"/></Operation></SubGroup></TypeGroup>"
          "</Lockout>",
          file);
    // Closing flushes the text to disk before the loader opens the file by name.
    fclose(file);
    EXPECT_EQ(module.Create(&refused, &trace, &loader, bad.c_str(), 0), 0);
    EXPECT_EQ(refused, nullptr);
    // The count starts from zero because the good load above left the sink empty. The message
    // naming the file comes second, after the one about the bad entry.
    ASSERT_EQ(trace.Messages().size(), 2u);
    EXPECT_EQ(trace.Utf8Texts()[1], "读取脚本" + bad + "失败");
    remove(bad.c_str());
}

TEST(ModuleLoader, FilesThatAreNotTheModuleAreRefusedWithTheReason)
{
    struct SCase
    {
        const char* Name;
        std::string Path;
        // Only a part of Error() has to match, so the text around it may differ.
        const char* Expected;
    };
    const SCase cases[] = {
        {"no such file", "no-such-dir/NoSuchModule.bin",
         "cannot load no-such-dir/NoSuchModule.bin"},
        {"a library without the export", LOCKOUT_TEST_FOREIGN_LIBRARY,
         "has no export CreateLockoutSysObject"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CModuleLoader module;
        EXPECT_FALSE(module.Load(c.Path));
        EXPECT_FALSE(module.IsLoaded());
        EXPECT_EQ(module.Export(), nullptr);
        EXPECT_NE(module.Error().find(c.Expected), std::string::npos) << module.Error();

        CRecordingTraceSink trace;
        CXmlScriptLoader loader([](const std::string&) {});
        // The address of `trace` serves as a non-null marker that is compared and never
        // dereferenced. Had Create written anything to the out pointer, even null, the comparison
        // below would fail.
        ILockoutSys* untouched = reinterpret_cast<ILockoutSys*>(&trace);
        EXPECT_EQ(module.Create(&untouched, &trace, &loader, nullptr, 0), 0);
        EXPECT_EQ(untouched, reinterpret_cast<ILockoutSys*>(&trace));
    }
}

TEST(ModuleLoader, LoadingAgainReplacesTheHeldModule)
{
    CModuleLoader module(LOCKOUT_MODULE_PATH);
    ASSERT_TRUE(module.IsLoaded()) << module.Error();
    // The failed Load must drop the module already held, and the same loader object must then
    // accept a good path and clear its error text.
    EXPECT_FALSE(module.Load("no-such-dir/NoSuchModule.bin"));
    EXPECT_FALSE(module.IsLoaded()) << "a failed load holds nothing, not the old module";
    EXPECT_TRUE(module.Load(LOCKOUT_MODULE_PATH)) << module.Error();
    EXPECT_TRUE(module.Error().empty());
    module.Unload();
    EXPECT_FALSE(module.IsLoaded());
    // With nothing loaded there is no export to call, so Create has to answer 0 by itself.
    EXPECT_EQ(module.Create(nullptr, nullptr, nullptr, nullptr, 0), 0);
}

} // namespace

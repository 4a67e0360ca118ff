// The self-dump: a real dump file in the log directory under a fresh
// current directory, read back stream by stream, and on Linux opened by a
// real debugger.
#include "SelfDump.h"

#include "CaseName.h"
#include "FakeClock.h"
#include "MiniDumpFile.h"
#include "ScopedTempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace
{

const char TEST_EXECUTABLE_NAME[] = LOCKOUT_TEST_EXECUTABLE_NAME;

uint32_t CurrentThreadId()
{
#if defined(_WIN32)
    return GetCurrentThreadId();
#else
    return static_cast<uint32_t>(gettid());
#endif
}

bool EndsWithName(const std::string& path, const std::string& name)
{
    if (path.size() < name.size())
        return false;
    std::string tail = path.substr(path.size() - name.size());
    std::string wanted = name;
#if defined(_WIN32)
    // Windows file names compare without case.
    auto lower = [](std::string text)
    {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    tail = lower(tail);
    wanted = lower(wanted);
#endif
    const size_t before = path.size() - name.size();
    return tail == wanted && (before == 0 || path[before - 1] == '/' || path[before - 1] == '\\');
}

std::vector<fs::path> FilesUnder(const fs::path& root)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root, error))
        files.push_back(fs::relative(entry.path(), root));
    std::sort(files.begin(), files.end());
    return files;
}

class SelfDumpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FakeClock::Reset();
        FakeClock::SetTick(5187);
    }

    fs::path LogDirectory() const { return m_Directory.Path() / "log"; }

    CScopedTempDir m_Directory;
};

// --- The file: name, place, replacement ----------------------------------------

struct SNameCase
{
    const char* Name;
    const char* Tag;
    uint32_t Tick;
    const char* File;
};

// Failure messages name the case.
void PrintTo(const SNameCase& c, std::ostream* out)
{
    *out << c.Name;
}

class SelfDumpNameTest : public SelfDumpTest, public ::testing::WithParamInterface<SNameCase>
{
};

TEST_P(SelfDumpNameTest, WritesTagAndTickIntoNewLogDirectory)
{
    const SNameCase& c = GetParam();
    FakeClock::SetTick(c.Tick);
    ASSERT_FALSE(fs::exists(LogDirectory()));

    WriteSelfDump(c.Tag);

    ASSERT_TRUE(fs::is_directory(LogDirectory()));
    EXPECT_EQ(FilesUnder(LogDirectory()), std::vector<fs::path>{fs::path(c.File)});
    CMiniDumpFile dump(ReadFileBytes(LogDirectory() / c.File));
    EXPECT_TRUE(dump.IsValid());
}

const SNameCase NAME_CASES[] = {
    {"Tagged", "CDataArchive", 5187, "CDataArchive_5187.dmp"},
    {"NullTagIsUnknown", nullptr, 5187, "Unknown_5187.dmp"},
    {"TickZero", "Zero", 0, "Zero_0.dmp"},
    {"TickAtItsTopIsUnsigned", "Top", 0xFFFFFFFFu, "Top_4294967295.dmp"},
};
INSTANTIATE_TEST_SUITE_P(SelfDump, SelfDumpNameTest, ::testing::ValuesIn(NAME_CASES), SCaseName());

TEST_F(SelfDumpTest, ExistingLogDirectoryIsUsedAsItIs)
{
    fs::create_directory(LogDirectory());
    std::ofstream(LogDirectory() / "LogicThrd_2014-08-26.log", std::ios::binary) << "kept\r\n";

    WriteSelfDump("CDataArchive");

    EXPECT_EQ(FilesUnder(LogDirectory()),
              (std::vector<fs::path>{"CDataArchive_5187.dmp", "LogicThrd_2014-08-26.log"}));
    EXPECT_EQ(ReadFileBytes(LogDirectory() / "LogicThrd_2014-08-26.log"), "kept\r\n");
    EXPECT_TRUE(CMiniDumpFile(ReadFileBytes(LogDirectory() / "CDataArchive_5187.dmp")).IsValid());
}

// Two dumps in one millisecond, and names someone else holds, are in
// OwnFilesTest: each dump gets a file of its own.

// --- Places it cannot write: no dump, and the caller goes on ------------------

TEST_F(SelfDumpTest, LogThatIsARegularFileLosesTheDumpQuietly)
{
    std::ofstream(LogDirectory(), std::ios::binary) << "not a directory";
    const std::vector<fs::path> before = FilesUnder(m_Directory.Path());

    WriteSelfDump("CDataArchive");
    WriteSelfDump("CDataArchive"); // and again: each call stands alone

    EXPECT_EQ(FilesUnder(m_Directory.Path()), before);
    EXPECT_EQ(ReadFileBytes(LogDirectory()), "not a directory");
}

TEST_F(SelfDumpTest, FilterWithoutStateWritesNothing)
{
    EXPECT_EQ(DumpFilter(nullptr, "CDataArchive"), EXCEPTION_EXECUTE_HANDLER);
    EXPECT_FALSE(fs::exists(LogDirectory()));
}

// --- What the dump holds ---------------------------------------------------------

struct SThreadCase
{
    const char* Name;
    bool OnWorkerThread;
};

// Failure messages name the case.
void PrintTo(const SThreadCase& c, std::ostream* out)
{
    *out << c.Name;
}

class SelfDumpContentTest : public SelfDumpTest, public ::testing::WithParamInterface<SThreadCase>
{
};

TEST_P(SelfDumpContentTest, NamesTheCallingThreadAndItsStack)
{
    uint32_t caller = 0;
    auto dumpHere = [&caller]()
    {
        caller = CurrentThreadId();
        WriteSelfDump("Content");
    };
    if (GetParam().OnWorkerThread)
        std::thread(dumpHere).join();
    else
        dumpHere();
    ASSERT_NE(caller, 0u);

    CMiniDumpFile dump(ReadFileBytes(LogDirectory() / "Content_5187.dmp"));
    ASSERT_TRUE(dump.IsValid());

    const std::optional<CMiniDumpFile::SException> exception = dump.Exception();
    ASSERT_TRUE(exception.has_value());
    EXPECT_EQ(exception->ThreadId, caller);

    const std::vector<CMiniDumpFile::SThread> threads = dump.Threads();
    auto thread =
        std::find_if(threads.begin(), threads.end(),
                     [caller](const CMiniDumpFile::SThread& t) { return t.Id == caller; });
    ASSERT_NE(thread, threads.end()) << "the calling thread is not in the thread list";

    // The state is the calling thread's at the call: its instruction
    // pointer in this program's code, its stack pointer in its stack.
    const std::optional<CMiniDumpFile::SPointers> pointers = dump.Pointers(exception->Context);
    ASSERT_TRUE(pointers.has_value());
    EXPECT_EQ(exception->Address, pointers->Ip);
    const std::vector<CMiniDumpFile::SModule> modules = dump.Modules();
    auto program = std::find_if(modules.begin(), modules.end(),
                                [](const CMiniDumpFile::SModule& m)
                                { return EndsWithName(m.Name, TEST_EXECUTABLE_NAME); });
    ASSERT_NE(program, modules.end()) << "no module of " << TEST_EXECUTABLE_NAME;
    EXPECT_GE(pointers->Ip, program->Base);
    EXPECT_LT(pointers->Ip, program->Base + program->Size);
    EXPECT_GT(thread->Stack.Bytes.Size, 0u);
    EXPECT_GE(pointers->Sp, thread->Stack.Start);
    EXPECT_LT(pointers->Sp, thread->Stack.Start + thread->Stack.Bytes.Size);
}

const SThreadCase THREAD_CASES[] = {
    {"MainThread", false},
    {"WorkerThread", true},
};
INSTANTIATE_TEST_SUITE_P(SelfDump, SelfDumpContentTest, ::testing::ValuesIn(THREAD_CASES),
                         SCaseName());

#if !defined(_WIN32)

// The dump written on Linux: the memory map as text, the stack memory, and
// nothing of the environment.
TEST_F(SelfDumpTest, LinuxDumpCarriesMapsAndStackButNoEnvironment)
{
    ASSERT_NE(environ, nullptr);
    ASSERT_NE(environ[0], nullptr) << "the check needs at least one environment variable";

    WriteSelfDump("Linux");
    CMiniDumpFile dump(ReadFileBytes(LogDirectory() / "Linux_5187.dmp"));
    ASSERT_TRUE(dump.IsValid());

    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    EXPECT_NE(dump.Stream(MINIDUMP_LINUX_MAPS).find(self), std::string::npos);
    EXPECT_EQ(dump.ProcessorArchitecture(), MINIDUMP_PROCESSOR_AMD64);
    EXPECT_FALSE(dump.HasStream(MINIDUMP_LINUX_ENVIRON));

    // The stack is in the memory list, which readers use for every read.
    const std::vector<CMiniDumpFile::SThread> threads = dump.Threads();
    ASSERT_EQ(threads.size(), 1u);
    const std::vector<CMiniDumpFile::SMemory> ranges = dump.MemoryRanges();
    auto stack = std::find_if(ranges.begin(), ranges.end(),
                              [&](const CMiniDumpFile::SMemory& m) {
                                  return m.Start == threads[0].Stack.Start &&
                                         m.Bytes.Size == threads[0].Stack.Bytes.Size;
                              });
    EXPECT_NE(stack, ranges.end());

    // The environment's strings sit at the top of the main thread's stack;
    // none of them may fall inside the memory written.
    for (char** variable = environ; *variable != nullptr; ++variable)
    {
        const uint64_t at = reinterpret_cast<uintptr_t>(*variable);
        for (const CMiniDumpFile::SMemory& range : ranges)
            EXPECT_FALSE(at >= range.Start && at < range.Start + range.Bytes.Size)
                << "environment string " << *variable << " is in the dump";
    }
}

// Frames kept apart, and not cloned for the constant tag (an optimised
// build's clone carries no name the debugger shows), so it can name them.
__attribute__((noinline, noclone)) void CallerOfSelfDump(const char* tag)
{
    WriteSelfDump(tag);
    __asm__ volatile("" ::: "memory");
}

std::string RunAndRead(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output.append(chunk, got);
    pclose(pipe);
    return output;
}

TEST_F(SelfDumpTest, DebuggerShowsTheCallerInTheBacktrace)
{
    const std::string lldb = LOCKOUT_TEST_LLDB;
    if (lldb.empty())
        GTEST_SKIP() << "lldb was not found when the build was configured";

    CallerOfSelfDump("Lldb");
    const fs::path dump = LogDirectory() / "Lldb_5187.dmp";
    ASSERT_TRUE(fs::exists(dump));

    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const std::string output =
        RunAndRead("'" + lldb + "' --no-lldbinit --batch -c '" + dump.string() +
                   "' -o 'thread backtrace' '" + self + "' 2>&1");

    // The backtrace leads from the capture through WriteSelfDump to the
    // function that asked for the dump.
    const size_t dumper = output.find("WriteSelfDump");
    const size_t caller = output.find("CallerOfSelfDump");
    EXPECT_NE(dumper, std::string::npos) << output;
    EXPECT_NE(caller, std::string::npos) << output;
    EXPECT_LT(dumper, caller) << output;
}

#endif

} // namespace

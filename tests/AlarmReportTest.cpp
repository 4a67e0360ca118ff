// The alarm report, against a real agent program: the tests' build of the
// library starts FakeAlarmAgent, which records what it received and how it
// was started.
#include "AlarmReport.h"

#include "AlarmAgentRecord.h"
#include "CaseName.h"
#include "Platform/Platform.h"
#include "ScopedTempDir.h"
#include "TraceMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace
{

const std::string TEST_EXECUTABLE_NAME = LOCKOUT_TEST_EXECUTABLE_NAME;

std::vector<std::string> ExpectedArguments(int32_t alarmId, const std::string& text)
{
    return {std::to_string(alarmId), "[" + TEST_EXECUTABLE_NAME + "]" + text};
}

class AlarmReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Record = m_Directory.Path() / "agent.record";
        SetAgentEnvironment(AGENT_RECORD_VARIABLE, m_Record.string());
    }

    void TearDown() override
    {
        SetAgentEnvironment(AGENT_RECORD_VARIABLE, "");
        SetAgentEnvironment(AGENT_HOLD_VARIABLE, "");
        SetAgentEnvironment(AGENT_PROBE_HANDLE_VARIABLE, "");
        SetAgentEnvironment(AGENT_PROBE_PATH_VARIABLE, "");
    }

    // The record of the agents started so far, once they have ended: one
    // slower than the library's wait (a loaded machine) still writes it.
    SAgentRecord Record() const
    {
        AwaitStartedAgents();
        return ReadAgentRecord(m_Record);
    }

    CScopedTempDir m_Directory;
    fs::path m_Record;
};

#if !defined(_WIN32)

// The children of this (test) process, which are the agents it started.
enum EChildren
{
    NO_CHILD,
    ONLY_RUNNING_CHILDREN,
    AN_ENDED_CHILD, // a zombie nobody reaped yet
};

EChildren Children()
{
    siginfo_t info = {};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0)
        return NO_CHILD;
    return info.si_pid == 0 ? ONLY_RUNNING_CHILDREN : AN_ENDED_CHILD;
}

// Waits, without reaping, until one of this process's children has ended.
bool AwaitEndedChild()
{
    siginfo_t info = {};
    return waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) == 0;
}

#endif

// --- What the agent receives ------------------------------------------------------

struct STextCase
{
    std::string Name;
    int32_t AlarmId;
    std::string Text;     // passed through "%s"
    std::string Received; // the text part of the second argument
};

// Failure messages name the case.
void PrintTo(const STextCase& c, std::ostream* out)
{
    *out << c.Name;
}

class AlarmReportTextTest : public AlarmReportTest, public ::testing::WithParamInterface<STextCase>
{
};

TEST_P(AlarmReportTextTest, AgentGetsNumberAndBracketedProcessNameWithText)
{
    const STextCase& c = GetParam();

    ReportAlarm(c.AlarmId, "%s", c.Text.c_str());

    const SAgentRecord record = Record();
    ASSERT_TRUE(record.Present) << "the agent did not run";
    EXPECT_EQ(record.Args, ExpectedArguments(c.AlarmId, c.Received));
}

std::vector<STextCase> TextCases()
{
    const std::string cut(511, 'a');
    return {
        {"ArchiveOverflowTextAsGbkBytes", ALARM_ARCHIVE_OVERFLOW, ALARM_TEXT_ARCHIVE_OVERFLOW,
         ALARM_TEXT_ARCHIVE_OVERFLOW},
        {"NegativeNumber", -17, "minus", "minus"},
        {"EmptyText", 5, "", ""},
        {"TextOf511Whole", 1, cut, cut},
        {"TextOf512CutTo511", 1, cut + "b", cut},
        {"TextOf600CutTo511", 1, cut + std::string(89, 'c'), cut},
        {"PercentSignsArriveAsTheyAre", 2, "100% sure %d", "100% sure %d"},
        {"BlanksAndBackslashesArriveAsTheyAre", 3, "a  b\\c\\", "a  b\\c\\"},
        {"QuotesArriveAsTheyAre", 4, "say \"hi\" \\\"x\\\\\"", "say \"hi\" \\\"x\\\\\""},
    };
}
INSTANTIATE_TEST_SUITE_P(AlarmReport, AlarmReportTextTest, ::testing::ValuesIn(TextCases()),
                         SCaseName());

TEST_F(AlarmReportTest, FormatTakesTheFurtherArguments)
{
    ReportAlarm(42, "Type=%d    Value=%d %s", 3, -4, "x");

    EXPECT_EQ(Record().Args, ExpectedArguments(42, "Type=3    Value=-4 x"));
}

TEST_F(AlarmReportTest, AgentStartsHiddenWithNoHandleOfTheCaller)
{
    const fs::path probe = m_Directory.Path() / "probe.bin";
#if defined(_WIN32)
    // A handle the caller allows children to inherit: only a start that
    // passes handles on would give it to the agent.
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE handle = CreateFileA(probe.string().c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    SetAgentEnvironment(AGENT_PROBE_HANDLE_VARIABLE,
                        std::to_string(reinterpret_cast<uintptr_t>(handle)));
    SetAgentEnvironment(AGENT_PROBE_PATH_VARIABLE, probe.string());
#else
    // A descriptor without close-on-exec, which an exec would keep.
    const int descriptor = open(probe.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(descriptor, 3);
#endif

    ReportAlarm(7, "%s", "handles");

    const SAgentRecord record = Record();
#if defined(_WIN32)
    CloseHandle(handle);
#else
    close(descriptor);
#endif
    ASSERT_TRUE(record.Present);
#if defined(_WIN32)
    EXPECT_EQ(record.Probe, "closed");
    EXPECT_EQ(record.Show, SW_HIDE);
#else
    EXPECT_EQ(record.Fds, "") << "descriptors the agent inherited";
    EXPECT_EQ(record.Stdio, "/dev/null,/dev/null,/dev/null");
#endif
    // The caller's current directory and environment (which carried the
    // record's path) are the agent's.
    std::error_code error;
    EXPECT_TRUE(fs::equivalent(record.Cwd, fs::current_path(), error)) << record.Cwd;
}

// Handles (Windows) or descriptors (Linux) this process holds.
size_t OpenHandles()
{
#if defined(_WIN32)
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
#else
    size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd"))
    {
        (void)entry;
        ++count;
    }
    return count;
#endif
}

TEST_F(AlarmReportTest, AgentThatEndsInTimeLeavesNoHandleBehind)
{
    // One that outlived the library's wait on a loaded machine is kept for
    // reaping until the next start, which a start that fails still makes.
    const std::string absent = (m_Directory.Path() / "absent").string();
    auto settle = [&]()
    {
        AwaitStartedAgents();
        ReportAlarmTo(absent.c_str(), 8, "%s", "reaps");
    };
    ReportAlarm(8, "%s", "warm-up"); // the first start may load what later ones reuse
    settle();
    const size_t before = OpenHandles();

    for (int i = 0; i < 3; ++i)
        ReportAlarm(8, "%s", "again");

    settle();
    EXPECT_EQ(OpenHandles(), before);
    EXPECT_EQ(Record().Args, ExpectedArguments(8, "again"));
}

// --- Failures: the alarm is lost, the caller goes on ----------------------------------

TEST_F(AlarmReportTest, NullFormatStartsNoAgent)
{
    const char* noFormat = nullptr;

    // A null format on purpose, which clang's format check would refuse.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-security"
#endif
    ReportAlarm(1, noFormat);
    ReportAlarmTo(AlarmAgentPath(), 1, noFormat);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

    EXPECT_FALSE(Record().Present);
#if !defined(_WIN32)
    EXPECT_EQ(Children(), NO_CHILD);
#endif
}

TEST_F(AlarmReportTest, TextTheCLibraryCannotFormatStartsNoAgent)
{
    // A wide character the C locale has no narrow form for.
    const wchar_t unconvertible[] = {0x4E2D, 0};

    ReportAlarm(1, "x%lsy", unconvertible);

#if defined(_WIN32)
    // MinGW's C library reports no error: it leaves out what it cannot
    // convert, and the alarm goes out with the rest.
    EXPECT_EQ(Record().Args, ExpectedArguments(1, "xy"));
#else
    // glibc reports the error: the alarm is dropped.
    EXPECT_FALSE(Record().Present);
    EXPECT_EQ(Children(), NO_CHILD);
#endif
}

struct SUnstartableCase
{
    const char* Name;
    bool MakeDirectory; // else nothing exists at the path
};

// Failure messages name the case.
void PrintTo(const SUnstartableCase& c, std::ostream* out)
{
    *out << c.Name;
}

class AlarmReportUnstartableTest : public AlarmReportTest,
                                   public ::testing::WithParamInterface<SUnstartableCase>
{
};

TEST_P(AlarmReportUnstartableTest, AlarmIsLostAndTheNextOneStillGoesOut)
{
    const fs::path agent = m_Directory.Path() / "relayAlarm-absent";
    if (GetParam().MakeDirectory)
        fs::create_directory(agent);

    ReportAlarmTo(agent.string().c_str(), 9, "%s", "lost");

    EXPECT_FALSE(Record().Present);
#if !defined(_WIN32)
    EXPECT_EQ(Children(), NO_CHILD);
#endif
    ReportAlarm(10, "%s", "sent");
    EXPECT_EQ(Record().Args, ExpectedArguments(10, "sent"));
}

const SUnstartableCase UNSTARTABLE_CASES[] = {
    {"NoFileAtThePath", false},
    {"DirectoryAtThePath", true},
};
INSTANTIATE_TEST_SUITE_P(AlarmReport, AlarmReportUnstartableTest,
                         ::testing::ValuesIn(UNSTARTABLE_CASES), SCaseName());

TEST_F(AlarmReportTest, AgentPathWithABlankStartsThatAgent)
{
    // Unquoted, "<dir>/mon relay/relayAlarm" would start "<dir>/mon".
    const fs::path agent = AlarmAgentPath();
    const fs::path spaced = m_Directory.Path() / "mon relay" / agent.filename();
    fs::path decoy = m_Directory.Path() / "mon";
    decoy += agent.extension();
    fs::create_directory(spaced.parent_path());
    fs::copy_file(agent, spaced);
    fs::copy_file(agent, decoy);

    ReportAlarmTo(spaced.string().c_str(), 11, "%s", "spaced");

    const SAgentRecord record = Record();
    ASSERT_TRUE(record.Present);
    std::error_code error;
    EXPECT_TRUE(fs::equivalent(record.Exe, spaced, error)) << record.Exe;
    EXPECT_EQ(record.Args, ExpectedArguments(11, "spaced"));
}

// --- An agent slower than the wait ------------------------------------------------------

TEST_F(AlarmReportTest, SlowAgentIsLeftRunningAndLeavesNothingBehind)
{
    const fs::path release = m_Directory.Path() / "release";
    SetAgentEnvironment(AGENT_HOLD_VARIABLE, release.string());

    ReportAlarm(12, "%s", "slow");

    // The agent ends only after the release below, so returning first is
    // returning while it still runs.
    EXPECT_FALSE(fs::exists(AgentDoneMarker(m_Record)));
#if !defined(_WIN32)
    EXPECT_EQ(Children(), ONLY_RUNNING_CHILDREN);
#else
    // Held before the release, while it surely runs: the test waits for it
    // to end, so it writes its done record before the directory is removed.
    const std::vector<unsigned long> held = StartedAgents();
    ASSERT_EQ(held.size(), 1u);
    HANDLE agent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(held[0]));
    ASSERT_NE(agent, nullptr) << GetLastError();
#endif
    std::ofstream(release) << "go";
    SetAgentEnvironment(AGENT_HOLD_VARIABLE, "");

#if defined(_WIN32)
    const DWORD ended = WaitForSingleObject(agent, INFINITE);
    CloseHandle(agent);
    ASSERT_EQ(ended, WAIT_OBJECT_0);
    EXPECT_TRUE(fs::exists(AgentDoneMarker(m_Record)));
    EXPECT_EQ(Record().Args, ExpectedArguments(12, "slow"));
#else
    // Once it has ended it stays a zombie of this process until the next
    // report reaps it.
    ASSERT_TRUE(AwaitEndedChild());
    const SAgentRecord slow = Record();
    EXPECT_EQ(slow.Args, ExpectedArguments(12, "slow"));
    const fs::path second = m_Directory.Path() / "second.record";
    SetAgentEnvironment(AGENT_RECORD_VARIABLE, second.string());

    ReportAlarm(13, "%s", "fast");

    AwaitStartedAgents();
    EXPECT_EQ(ReadAgentRecord(second).Args, ExpectedArguments(13, "fast"));
    // The slow one is reaped (the fast one too, unless it outlived the wait).
    siginfo_t info = {};
    EXPECT_EQ(waitid(P_PID, static_cast<id_t>(slow.Pid), &info, WEXITED | WNOHANG | WNOWAIT), -1);
    EXPECT_EQ(errno, ECHILD);
#endif
}

#if !defined(_WIN32)

struct SStartersCase
{
    const char* Name;
    size_t Threads; // starting at once
};

// Failure messages name the case.
void PrintTo(const SStartersCase& c, std::ostream* out)
{
    *out << c.Name;
}

class AlarmReapTest : public AlarmReportTest, public ::testing::WithParamInterface<SStartersCase>
{
};

// The platform's start of a program, below ReportAlarm: at most 64 programs
// outliving their wait are kept for reaping; while that many still run, no
// more are started, and once they end they are all reaped. Threads raising
// alarms at once share that list: together they start exactly as many, and
// none is lost or kept twice.
TEST_P(AlarmReapTest, PlatformStartsNoMoreThanItCanReap)
{
    const size_t LIMIT = 64;
    const size_t ATTEMPTS = LIMIT + 16;
    const fs::path release = m_Directory.Path() / "release";
    SetAgentEnvironment(AGENT_HOLD_VARIABLE, release.string());
    const char* arguments[] = {"1", "held"};

    std::atomic<size_t> started{0};
    std::atomic<size_t> next{0};
    auto starter = [&]()
    {
        while (next.fetch_add(1) < ATTEMPTS)
            if (Platform::RunHiddenProgram(AlarmAgentPath(), arguments, 2, 0))
                started.fetch_add(1);
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < GetParam().Threads; ++i)
        threads.emplace_back(starter);
    starter();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(started.load(), LIMIT);

    std::ofstream(release) << "go";
    const std::string missing = (m_Directory.Path() / "missing").string();
    // Each start reaps every held program that has ended by then, so at
    // most one round per program is needed; a zombie it failed to reap
    // would be seen ended again and again.
    size_t rounds = 0;
    while (rounds <= LIMIT && AwaitEndedChild())
    {
        EXPECT_FALSE(Platform::RunHiddenProgram(missing.c_str(), arguments, 2, 0));
        ++rounds;
    }
    EXPECT_EQ(Children(), NO_CHILD);
    EXPECT_LE(rounds, LIMIT);
}

const SStartersCase STARTERS_CASES[] = {
    {"OneThread", 1},
    {"EightThreadsAtOnce", 8},
};
INSTANTIATE_TEST_SUITE_P(AlarmReport, AlarmReapTest, ::testing::ValuesIn(STARTERS_CASES),
                         SCaseName());

#endif

} // namespace

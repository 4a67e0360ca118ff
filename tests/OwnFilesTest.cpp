// The library's own files, the daily log and the self-dump, where the
// machine is hostile or unlucky: a current directory that is gone or too
// long for the path buffers, a file-size limit, and names taken by links,
// FIFOs, directories or other people's files. Each case makes the platform
// call fail for real (a deleted directory, setrlimit, a link) rather than
// pretending it did.
#include "SelfDump.h"
#include "TraceHelper.h"

#include "CaseName.h"
#include "FakeClock.h"
#include "MiniDumpFile.h"
#include "Platform/Platform.h"
#include "ScopedTempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace
{

const char SOURCE[] = "SrcServer/Lockout/OperationMgr.cpp";
const char LOG_FILE[] = "LogicThrd_2014-08-26.log";
[[maybe_unused]] const char LOG_LINE[] =
    "[2014.08.26 10:05:09]ANALYZE_CHECK(SrcServer/Lockout/OperationMgr.cpp,"
    "396,tick=60)\r\n\r\n";
const char DUMP_FILE[] = "CDataArchive_5187.dmp";

void WriteLogLine()
{
    AnalyzeCheck(SOURCE, 396, 60);
}

void WriteDump()
{
    WriteSelfDump("CDataArchive");
}

// One of the library's two writers: what it writes, under which name, into
// a path buffer of how many bytes.
struct SWriter
{
    const char* Name;
    void (*Write)();
    const char* File;
    size_t PathBuffer;
};

[[maybe_unused]] const SWriter LOG_WRITER = {"DailyLog", WriteLogLine, LOG_FILE, 512};
[[maybe_unused]] const SWriter DUMP_WRITER = {"SelfDump", WriteDump, DUMP_FILE, 256};

std::vector<fs::path> FilesUnder(const fs::path& root)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root, error))
        files.push_back(entry.path().lexically_relative(root));
    std::sort(files.begin(), files.end());
    return files;
}

// Each case in a fresh current directory, at a fixed tick and local time.
class OwnFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FakeClock::Reset();
        FakeClock::SetTick(5187);
        FakeClock::SetCalendarTime(FakeClock::LocalEpoch(2014, 8, 26, 10, 5, 9));
    }
    void TearDown() override { FakeClock::Reset(); }

    fs::path LogDirectory() const { return m_Directory.Path() / "log"; }

    CScopedTempDir m_Directory;
};

// --- A name that is taken ----------------------------------------------------------

enum EObstacle
{
    REGULAR_FILE,  // someone else's file, with its own content and mode
    DIRECTORY,     // an empty directory
    LINK_TO_FILE,  // a symbolic link to a file outside the log directory
    DANGLING_LINK, // a symbolic link to a file that does not exist
    FIFO,          // a named pipe nobody reads
};

const char OUTSIDE_CONTENT[] = "someone else's\n";

// Puts the obstacle in place of `name` in the log directory.
void PlaceObstacle(EObstacle obstacle, const fs::path& name)
{
    fs::create_directories(name.parent_path());
    switch (obstacle)
    {
    case REGULAR_FILE:
        std::ofstream(name, std::ios::binary) << OUTSIDE_CONTENT;
#if !defined(_WIN32)
        chmod(name.c_str(), 0666);
#endif
        break;
    case DIRECTORY:
        fs::create_directory(name);
        break;
#if !defined(_WIN32)
    case LINK_TO_FILE:
        std::ofstream(name.parent_path().parent_path() / "outside.txt", std::ios::binary)
            << OUTSIDE_CONTENT;
        fs::create_symlink("../outside.txt", name);
        break;
    case DANGLING_LINK:
        fs::create_symlink("../absent.txt", name);
        break;
    case FIFO:
        ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
        break;
#else
    default:
        FAIL() << "no such obstacle on Windows";
#endif
    }
}

// The obstacle, and whatever it leads to, is as it was placed.
void ExpectObstacleUntouched(EObstacle obstacle, const fs::path& name)
{
    const fs::path outside = name.parent_path().parent_path() / "outside.txt";
    switch (obstacle)
    {
    case REGULAR_FILE:
        EXPECT_EQ(ReadFileBytes(name), OUTSIDE_CONTENT);
#if !defined(_WIN32)
        EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, static_cast<fs::perms>(0666));
#endif
        break;
    case DIRECTORY:
        EXPECT_TRUE(fs::is_directory(name));
        EXPECT_TRUE(fs::is_empty(name));
        break;
    case LINK_TO_FILE:
        EXPECT_TRUE(fs::is_symlink(name));
        EXPECT_EQ(ReadFileBytes(outside), OUTSIDE_CONTENT);
        break;
    case DANGLING_LINK:
        EXPECT_TRUE(fs::is_symlink(name));
        EXPECT_FALSE(fs::exists(name.parent_path().parent_path() / "absent.txt"));
        break;
    case FIFO:
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(name)));
        break;
    }
}

struct STakenCase
{
    const char* Name;
    EObstacle Obstacle;
};

// Failure messages name the case.
void PrintTo(const STakenCase& c, std::ostream* out)
{
    *out << c.Name;
}

const STakenCase DUMP_TAKEN_CASES[] = {
    {"SomeoneElsesFile", REGULAR_FILE}, {"Directory", DIRECTORY},
#if !defined(_WIN32)
    {"LinkToAFile", LINK_TO_FILE},      {"DanglingLink", DANGLING_LINK}, {"Fifo", FIFO},
#endif
};

class DumpNameTakenTest : public OwnFilesTest, public ::testing::WithParamInterface<STakenCase>
{
};

// A dump is always a file of its own: the taken name is left as it is and
// the dump goes under the first numbered name, readable by its owner only.
TEST_P(DumpNameTakenTest, DumpGoesUnderTheNextNumberedName)
{
    const STakenCase& c = GetParam();
    const fs::path taken = LogDirectory() / DUMP_FILE;
    PlaceObstacle(c.Obstacle, taken);
#if !defined(_WIN32)
    const mode_t previousMask = umask(0); // the mode must not come from the umask
#endif

    WriteDump();

#if !defined(_WIN32)
    umask(previousMask);
#endif
    ExpectObstacleUntouched(c.Obstacle, taken);
    const fs::path numbered = LogDirectory() / "CDataArchive_5187_1.dmp";
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(numbered)));
    EXPECT_TRUE(CMiniDumpFile(ReadFileBytes(numbered)).IsValid());
#if !defined(_WIN32)
    EXPECT_EQ(fs::status(numbered).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
}

INSTANTIATE_TEST_SUITE_P(OwnFiles, DumpNameTakenTest, ::testing::ValuesIn(DUMP_TAKEN_CASES),
                         SCaseName());

TEST_F(OwnFilesTest, DumpsInTheSameMillisecondEachGetTheirOwnFile)
{
    WriteDump();
    WriteDump();
    WriteDump();

    const std::vector<fs::path> expected = {"CDataArchive_5187.dmp", "CDataArchive_5187_1.dmp",
                                            "CDataArchive_5187_2.dmp"};
    EXPECT_EQ(FilesUnder(LogDirectory()), expected);
    for (const fs::path& name : expected)
        EXPECT_TRUE(CMiniDumpFile(ReadFileBytes(LogDirectory() / name)).IsValid()) << name;
}

#if !defined(_WIN32)

const STakenCase LOG_TAKEN_CASES[] = {
    {"LinkToAFile", LINK_TO_FILE},
    {"DanglingLink", DANGLING_LINK},
    // Opened for writing, a FIFO nobody reads would hold the caller.
    {"Fifo", FIFO},
    {"Directory", DIRECTORY},
};

class LogNameTakenTest : public OwnFilesTest, public ::testing::WithParamInterface<STakenCase>
{
};

// The day's log is appended to only when it is a regular file of its own
// name: a link is never written through, and the line is lost.
TEST_P(LogNameTakenTest, LineIsLostAndNothingIsWrittenThroughIt)
{
    const STakenCase& c = GetParam();
    const fs::path taken = LogDirectory() / LOG_FILE;
    PlaceObstacle(c.Obstacle, taken);

    WriteLogLine();

    ExpectObstacleUntouched(c.Obstacle, taken);
    EXPECT_EQ(FilesUnder(LogDirectory()), std::vector<fs::path>{LOG_FILE});
}

INSTANTIATE_TEST_SUITE_P(OwnFiles, LogNameTakenTest, ::testing::ValuesIn(LOG_TAKEN_CASES),
                         SCaseName());

// --- The current directory: gone, or too long for the path ------------------------

// What the file system's own /log holds of a writer's file: a cut or missing
// current directory once put files there.
std::string RootLogState(const SWriter& writer)
{
    const fs::path rooted = fs::path("/log") / writer.File;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(rooted, error)))
        return "absent";
    return "present, " + std::to_string(fs::file_size(rooted, error)) + " bytes";
}

class CurrentDirectoryGoneTest : public OwnFilesTest, public ::testing::WithParamInterface<SWriter>
{
};

void PrintTo(const SWriter& w, std::ostream* out)
{
    *out << w.Name;
}

TEST_P(CurrentDirectoryGoneTest, WritesNothingAnywhere)
{
    const SWriter& writer = GetParam();
    const fs::path gone = m_Directory.Path() / "gone";
    fs::create_directory(gone);
    fs::current_path(gone);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    const std::string rootBefore = RootLogState(writer);

    writer.Write();

    fs::current_path(m_Directory.Path());
    EXPECT_TRUE(FilesUnder(m_Directory.Path()).empty());
    EXPECT_EQ(RootLogState(writer), rootBefore);
}

const SWriter WRITERS[] = {LOG_WRITER, DUMP_WRITER};
INSTANTIATE_TEST_SUITE_P(OwnFiles, CurrentDirectoryGoneTest, ::testing::ValuesIn(WRITERS),
                         SCaseName());

// Makes and enters a directory under `base` whose absolute path has exactly
// `length` characters.
fs::path EnterDirectoryOfLength(const fs::path& base, size_t length)
{
    std::string path = base.string();
    if (length < path.size() + 2)
        return fs::path();
    size_t remaining = length - path.size();
    while (remaining > 0)
    {
        size_t component = remaining - 1; // the last one, after its slash
        if (component > 200)
            component = remaining - 201 >= 2 ? 200 : 150;
        path += "/" + std::string(component, 'd');
        remaining -= component + 1;
    }
    fs::create_directories(path);
    fs::current_path(path);
    return path;
}

struct SLongCase
{
    const char* Name;
    const SWriter* Writer;
    // How far the whole path "<current directory>/log/<file>" reaches past
    // the last byte its buffer holds: 0 fits exactly, 1 is one too long;
    // larger than the buffer, the current directory alone does not fit.
    size_t Over;
};

void PrintTo(const SLongCase& c, std::ostream* out)
{
    *out << c.Name;
}

class LongCurrentDirectoryTest : public OwnFilesTest,
                                 public ::testing::WithParamInterface<SLongCase>
{
};

TEST_P(LongCurrentDirectoryTest, WholePathOrNothing)
{
    const SLongCase& c = GetParam();
    const SWriter& writer = *c.Writer;
    const size_t suffix = strlen("/log/") + strlen(writer.File);
    const size_t longest = writer.PathBuffer - 1; // the buffer keeps a terminator
    const fs::path here = EnterDirectoryOfLength(m_Directory.Path(), longest + c.Over - suffix);
    ASSERT_FALSE(here.empty());
    const std::string rootBefore = RootLogState(writer);

    writer.Write();

    const std::vector<fs::path> files = FilesUnder(here);
    if (c.Over == 0)
    {
        ASSERT_EQ(files, (std::vector<fs::path>{"log", fs::path("log") / writer.File}));
        if (&writer == &LOG_WRITER)
            EXPECT_EQ(ReadFileBytes(here / "log" / writer.File), LOG_LINE);
        else
            EXPECT_TRUE(CMiniDumpFile(ReadFileBytes(here / "log" / writer.File)).IsValid());
    }
    else
    {
        // Not a cut name, not a stray cut directory ("lo"), not the root's.
        EXPECT_TRUE(files.empty()) << files.front();
    }
    EXPECT_EQ(RootLogState(writer), rootBefore);
}

const SLongCase LONG_CASES[] = {
    {"LogFitsExactly", &LOG_WRITER, 0},
    {"LogOneTooLong", &LOG_WRITER, 1},
    {"LogDirectoryAloneTooLong", &LOG_WRITER, 27},
    {"LogCurrentDirectoryTooLong", &LOG_WRITER, 200},
    {"DumpFitsExactly", &DUMP_WRITER, 0},
    {"DumpOneTooLong", &DUMP_WRITER, 1},
    {"DumpDirectoryAloneTooLong", &DUMP_WRITER, 24},
    {"DumpCurrentDirectoryTooLong", &DUMP_WRITER, 100},
};
INSTANTIATE_TEST_SUITE_P(OwnFiles, LongCurrentDirectoryTest, ::testing::ValuesIn(LONG_CASES),
                         SCaseName());

// --- The file-size limit ------------------------------------------------------------

// Sets the soft file-size limit for the life of the object.
class CFileSizeLimit
{
public:
    explicit CFileSizeLimit(rlim_t bytes)
    {
        m_Set = getrlimit(RLIMIT_FSIZE, &m_Previous) == 0;
        struct rlimit limit = m_Previous;
        limit.rlim_cur = bytes;
        m_Set = m_Set && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~CFileSizeLimit()
    {
        if (m_Set)
            setrlimit(RLIMIT_FSIZE, &m_Previous);
    }
    bool IsSet() const { return m_Set; }

private:
    struct rlimit m_Previous;
    bool m_Set;
};

bool IsFileSizeSignalBlocked()
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGXFSZ) == 1;
}

bool IsFileSizeSignalPending()
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGXFSZ) == 1;
}

struct SLimitCase
{
    const char* Name;
    const SWriter* Writer;
    size_t Existing; // bytes the file holds before, 0: no file
    rlim_t Limit;
};

void PrintTo(const SLimitCase& c, std::ostream* out)
{
    *out << c.Name;
}

class FileSizeLimitTest : public OwnFilesTest, public ::testing::WithParamInterface<SLimitCase>
{
};

// Past the limit the write fails (the signal would end the process: this
// test would not finish); what could not be written whole is no dump, and
// the log keeps what it had. The thread's signal state is as before, and
// once the limit is lifted the same write succeeds.
TEST_P(FileSizeLimitTest, WriteFailsAndTheProcessGoesOn)
{
    const SLimitCase& c = GetParam();
    const SWriter& writer = *c.Writer;
    const fs::path file = LogDirectory() / writer.File;
    const std::string existing(c.Existing, 'k');
    if (c.Existing > 0)
    {
        fs::create_directories(LogDirectory());
        std::ofstream(file, std::ios::binary) << existing;
    }
    const bool blockedBefore = IsFileSizeSignalBlocked();
    {
        CFileSizeLimit limit(c.Limit);
        ASSERT_TRUE(limit.IsSet());
        writer.Write();
    }

    EXPECT_FALSE(IsFileSizeSignalPending());
    EXPECT_EQ(IsFileSizeSignalBlocked(), blockedBefore);
    if (&writer == &DUMP_WRITER)
        EXPECT_TRUE(FilesUnder(LogDirectory()).empty()) << FilesUnder(LogDirectory()).front();
    else
        EXPECT_EQ(ReadFileBytes(file), existing);

    writer.Write();
    if (&writer == &DUMP_WRITER)
        EXPECT_TRUE(CMiniDumpFile(ReadFileBytes(file)).IsValid());
    else
        EXPECT_EQ(ReadFileBytes(file), existing + LOG_LINE);
}

const SLimitCase LIMIT_CASES[] = {
    {"DumpNothingFits", &DUMP_WRITER, 0, 0},
    {"DumpCutShort", &DUMP_WRITER, 0, 4096},
    {"LogAtTheLimit", &LOG_WRITER, 1024, 1024},
    {"LogNothingFits", &LOG_WRITER, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(OwnFiles, FileSizeLimitTest, ::testing::ValuesIn(LIMIT_CASES),
                         SCaseName());

#else // Windows

// Others may read a dump while it is written, never write to it.
TEST_F(OwnFilesTest, NewFileIsOpenToReadersOnly)
{
    const std::string path = (m_Directory.Path() / "new.dmp").string();
    Platform::FileHandle file = Platform::NO_FILE;
    ASSERT_EQ(Platform::CreateNewFile(path.c_str(), &file), Platform::FILE_CREATED);

    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD writerError = GetLastError();
    HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(writerError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    if (reader != INVALID_HANDLE_VALUE)
        CloseHandle(reader);
    EXPECT_TRUE(Platform::CloseFile(file));
    EXPECT_EQ(Platform::CreateNewFile(path.c_str(), &file), Platform::FILE_NAME_TAKEN);
}

#endif

} // namespace

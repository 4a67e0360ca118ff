// The data archive: bounded writes and reads over a caller's buffer. An
// overflowing write reports to the tests' fake alarm agent and writes a real
// dump into the log directory of a fresh current directory.
#include "DataArchive.h"

#include "AlarmAgentRecord.h"
#include "AlarmReport.h"
#include "CaseName.h"
#include "FakeClock.h"
#include "MiniDumpFile.h"
#include "ScopedTempDir.h"
#include "TraceMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

const std::string TEST_EXECUTABLE_NAME = LOCKOUT_TEST_EXECUTABLE_NAME;
const int32_t INT32_TOP = std::numeric_limits<int32_t>::max();
const int32_t INT32_BOTTOM = std::numeric_limits<int32_t>::min();
const uint8_t UNTOUCHED = 0xEE;

// Each test gets a directory of its own, a clock standing at tick 5187 and the path of a record
// file that the fake agent is to write. The tests write to an archive and then ask one of the two
// Expect helpers whether an alarm and a dump came of it. The tick matters because it ends up in
// the dump's file name, CDataArchive_5187.dmp.
class DataArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FakeClock::Reset();
        FakeClock::SetTick(5187);
        m_Record = m_Directory.Path() / "agent.record";
        // The agent learns the path from the environment, so this has to be in place before the
        // write that raises the alarm. EveryOverflowReportsAgainAndTheArchiveStaysUsable changes
        // it between two overflows to tell their records apart.
        SetAgentEnvironment(AGENT_RECORD_VARIABLE, m_Record.string());
    }

    void TearDown() override { SetAgentEnvironment(AGENT_RECORD_VARIABLE, ""); }

    // No test creates this directory. ExpectNoReport can therefore take its mere existence as the
    // sign of a dump.
    fs::path LogDirectory() const { return m_Directory.Path() / "log"; }

    std::vector<std::string> Dumps() const
    {
        std::vector<std::string> names;
        // With an error code, a missing directory gives an iterator that is already at its end, so
        // the result is an empty list and not an exception.
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(LogDirectory(), error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Neither an alarm nor a dump was made.
    void ExpectNoReport() const
    {
        // An agent that is still running could write its record after the check, and the test
        // would pass although an alarm was raised. Waiting first makes the missing record mean
        // something.
        AwaitStartedAgents();
        EXPECT_FALSE(ReadAgentRecord(m_Record).Present) << "an alarm was reported";
        EXPECT_FALSE(fs::exists(LogDirectory())) << "a dump was written";
    }

    // The overflow's alarm went to the agent and `dump` was written.
    void ExpectOverflowReport(const fs::path& record, const std::string& dump) const
    {
        // An agent slower than the library's wait (a loaded machine) still
        // writes its record.
        AwaitStartedAgents();
        const SAgentRecord agent = ReadAgentRecord(record);
        ASSERT_TRUE(agent.Present) << "no alarm reached the agent";
        // The whole argument list is compared, so an extra or missing argument fails too. The
        // second one is the bracketed program name followed by the overflow text with nothing
        // between them.
        EXPECT_EQ(agent.Args,
                  (std::vector<std::string>{"872877", "[" + TEST_EXECUTABLE_NAME + "]" +
                                                          ALARM_TEXT_ARCHIVE_OVERFLOW}));
        EXPECT_TRUE(CMiniDumpFile(ReadFileBytes(LogDirectory() / dump)).IsValid())
            << "no dump " << dump;
    }

    CScopedTempDir m_Directory;
    fs::path m_Record;
};

// Makes a block that counts up from `first` and wraps after 255: Bytes(256, 100) runs from 100 to
// 255 and then from 0 to 99. Neighbouring bytes differ, so a copy shifted by one place would be
// noticed.
std::vector<uint8_t> Bytes(size_t count, uint8_t first)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// --- Writing and reading within the buffer -----------------------------------------

TEST_F(DataArchiveTest, WritesFollowEachOtherAndCountTheBytes)
{
    std::vector<uint8_t> buffer(4096, UNTOUCHED);
    CDataArchive archive(buffer.data(), 4096);
    IArchive& bytes = archive;
    const std::vector<uint8_t> head = Bytes(14, 1);
    const std::vector<uint8_t> body = Bytes(256, 100);

    EXPECT_EQ(bytes.Write(head.data(), 14), 1);
    EXPECT_EQ(bytes.Write(body.data(), 256), 1);

    // 14 + 256 = 270 bytes are used, which leaves 4096 - 270 = 3826. The bytes from 270 on must
    // still hold the filler.
    EXPECT_EQ(bytes.GetPos(), 270);
    EXPECT_EQ(bytes.GetRemaining(), 3826);
    EXPECT_EQ(bytes.GetCurPtr(), buffer.data() + 270);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), buffer.begin()));
    EXPECT_TRUE(std::equal(body.begin(), body.end(), buffer.begin() + 14));
    EXPECT_TRUE(
        std::all_of(buffer.begin() + 270, buffer.end(), [](uint8_t b) { return b == UNTOUCHED; }));
    ExpectNoReport();
}

TEST_F(DataArchiveTest, ReadsBackWhatWasWrittenAndRefusesMoreSilently)
{
    // The array is larger than the capacity of 10. The refused read at the end would find real
    // memory there, so it is the capacity that stops it and not the end of the array.
    uint8_t buffer[32] = {};
    CDataArchive archive(buffer, 10);
    IArchive& bytes = archive;
    const std::vector<uint8_t> written = Bytes(10, 40);
    ASSERT_EQ(bytes.Write(written.data(), 10), 1);
    // Seek answers the position it left, here the 10 bytes just written, and not the new one.
    ASSERT_EQ(bytes.Seek(0), 10);

    uint8_t first[4] = {};
    uint8_t rest[6] = {};
    EXPECT_EQ(bytes.Read(first, 4), 1);
    EXPECT_EQ(bytes.Read(rest, 6), 1);
    EXPECT_TRUE(std::equal(first, first + 4, written.begin()));
    EXPECT_TRUE(std::equal(rest, rest + 6, written.begin() + 4));

    uint8_t beyond = UNTOUCHED;
    EXPECT_EQ(bytes.Read(&beyond, 1), 0);
    EXPECT_EQ(beyond, UNTOUCHED);
    EXPECT_EQ(bytes.GetPos(), 10);
    ExpectNoReport();
}

// The position may stand at the capacity itself. Seek(16) and Skip(0) succeed there and answer 16,
// the old position, while the current pointer is one past the last byte and must not be read
// through.
TEST_F(DataArchiveTest, WriteOfExactlyTheCapacityFillsIt)
{
    uint8_t buffer[16] = {};
    CDataArchive archive(buffer, 16);
    const std::vector<uint8_t> all = Bytes(16, 1);

    EXPECT_EQ(archive.Write(all.data(), 16), 1);

    EXPECT_EQ(archive.GetRemaining(), 0);
    EXPECT_EQ(archive.GetPos(), 16);
    EXPECT_EQ(archive.GetCurPtr(), buffer + 16);
    EXPECT_EQ(archive.Seek(16), 16);
    EXPECT_EQ(archive.Skip(0), 16);
    ExpectNoReport();
}

// --- Calls refused, or moves within bounds, without an alarm ---------------------------

enum EOperation
{
    OP_WRITE,
    OP_READ,
    OP_SKIP,
    OP_SEEK
};

struct SMoveCase
{
    const char* Name;
    int32_t Start; // position before the call, out of a capacity of 16
    EOperation Operation;
    bool NullPointer; // Write and Read only
    int32_t Argument; // count, distance or position
    // Skip and Seek answer the position before the move, or -1 when they refuse. The Write and
    // Read cases in this table are all refused and answer 0.
    int32_t Result;
    int32_t End; // position after the call
};

// Failure messages name the case.
void PrintTo(const SMoveCase& c, std::ostream* out)
{
    *out << c.Name;
}

class DataArchiveMoveTest : public DataArchiveTest, public ::testing::WithParamInterface<SMoveCase>
{
};

TEST_P(DataArchiveMoveTest, AnswersAndMovesWithinBoundsOnly)
{
    const SMoveCase& c = GetParam();
    const int32_t CAPACITY = 16;
    std::vector<uint8_t> buffer(CAPACITY + 16, UNTOUCHED);
    std::vector<uint8_t> other(64, 0x11);
    const std::vector<uint8_t> bufferBefore = buffer;
    const std::vector<uint8_t> otherBefore = other;
    CDataArchive archive(buffer.data(), CAPACITY);
    IArchive& bytes = archive;
    ASSERT_EQ(bytes.Seek(c.Start), 0);

    int32_t result = 0;
    switch (c.Operation)
    {
    case OP_WRITE:
        result = bytes.Write(c.NullPointer ? nullptr : other.data(), c.Argument);
        break;
    case OP_READ:
        result = bytes.Read(c.NullPointer ? nullptr : other.data(), c.Argument);
        break;
    case OP_SKIP:
        result = bytes.Skip(c.Argument);
        break;
    case OP_SEEK:
        result = bytes.Seek(c.Argument);
        break;
    }

    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(bytes.GetPos(), c.End);
    EXPECT_EQ(bytes.GetRemaining(), CAPACITY - c.End);
    EXPECT_EQ(bytes.GetCurPtr(), buffer.data() + c.End);
    EXPECT_EQ(buffer, bufferBefore) << "a byte of the buffer moved";
    EXPECT_EQ(other, otherBefore) << "a byte of the caller's memory moved";
    ExpectNoReport();
}

// A refused call leaves the position alone: from 10, a skip of 7 would end at 17 and answers -1,
// while a skip of 6 ends at 16 and answers 10. The huge arguments probe the arithmetic, since 10 +
// (INT32_TOP - 5) passes the signed 32-bit limit by 5. Reading too much is refused without an
// alarm; writing too much is not in this table because it raises one.
const SMoveCase MOVE_CASES[] = {
    {"WriteFromNull", 4, OP_WRITE, true, 4, 0, 4},
    {"WriteOfZero", 4, OP_WRITE, false, 0, 0, 4},
    {"WriteOfMinusOne", 4, OP_WRITE, false, -1, 0, 4},
    {"WriteOfMostNegative", 4, OP_WRITE, false, INT32_BOTTOM, 0, 4},
    {"ReadIntoNull", 4, OP_READ, true, 4, 0, 4},
    {"ReadOfZero", 4, OP_READ, false, 0, 0, 4},
    {"ReadOfMinusOne", 4, OP_READ, false, -1, 0, 4},
    {"ReadBeyondTheEnd", 10, OP_READ, false, 7, 0, 10},
    {"ReadAtTheEnd", 16, OP_READ, false, 1, 0, 16},
    {"ReadOfInt32MaxFromStart", 0, OP_READ, false, INT32_TOP, 0, 0},
    {"ReadOfInt32MaxMidway", 10, OP_READ, false, INT32_TOP, 0, 10},
    {"ReadNearInt32MaxMidway", 10, OP_READ, false, INT32_TOP - 5, 0, 10},
    {"SkipBackThree", 10, OP_SKIP, false, -3, 10, 7},
    {"SkipBackToTheStart", 10, OP_SKIP, false, -10, 10, 0},
    {"SkipBeforeTheStart", 10, OP_SKIP, false, -11, -1, 10},
    {"SkipToTheEnd", 10, OP_SKIP, false, 6, 10, 16},
    {"SkipPastTheEnd", 10, OP_SKIP, false, 7, -1, 10},
    {"SkipOfZero", 10, OP_SKIP, false, 0, 10, 10},
    {"SkipOfInt32Max", 10, OP_SKIP, false, INT32_TOP, -1, 10},
    {"SkipOfInt32Min", 10, OP_SKIP, false, INT32_BOTTOM, -1, 10},
    {"SeekToTheCapacity", 3, OP_SEEK, false, 16, 3, 16},
    {"SeekPastTheCapacity", 3, OP_SEEK, false, 17, -1, 3},
    {"SeekToTheStart", 10, OP_SEEK, false, 0, 10, 0},
    {"SeekToMinusOne", 3, OP_SEEK, false, -1, -1, 3},
    {"SeekToInt32Max", 3, OP_SEEK, false, INT32_TOP, -1, 3},
    {"SeekToInt32Min", 3, OP_SEEK, false, INT32_BOTTOM, -1, 3},
};
INSTANTIATE_TEST_SUITE_P(DataArchive, DataArchiveMoveTest, ::testing::ValuesIn(MOVE_CASES),
                         SCaseName());

// --- Archives made without a usable buffer -----------------------------------------------

struct SEmptyCase
{
    const char* Name;
    bool NullBuffer;
    int32_t Capacity;
};

// Failure messages name the case.
void PrintTo(const SEmptyCase& c, std::ostream* out)
{
    *out << c.Name;
}

class DataArchiveEmptyTest : public DataArchiveTest,
                             public ::testing::WithParamInterface<SEmptyCase>
{
};

TEST_P(DataArchiveEmptyTest, HoldsNothingAndOnlySeeksToZero)
{
    const SEmptyCase& c = GetParam();
    uint8_t buffer[16] = {};
    // A null buffer with a capacity of 16 and a real buffer with a capacity of 0 or -8 are to
    // behave alike: nothing remains, and the current pointer is null even where a buffer was
    // passed.
    CDataArchive archive(c.NullBuffer ? nullptr : buffer, c.Capacity);
    uint8_t read = UNTOUCHED;

    EXPECT_EQ(archive.GetPos(), 0);
    EXPECT_EQ(archive.GetRemaining(), 0);
    EXPECT_EQ(archive.GetCurPtr(), nullptr);
    EXPECT_EQ(archive.Seek(0), 0);
    EXPECT_EQ(archive.Seek(1), -1);
    EXPECT_EQ(archive.Skip(0), 0);
    EXPECT_EQ(archive.Skip(1), -1);
    EXPECT_EQ(archive.Read(&read, 1), 0);
    EXPECT_EQ(read, UNTOUCHED);
    ExpectNoReport();
}

const SEmptyCase EMPTY_CASES[] = {
    {"NullBuffer", true, 16},
    {"ZeroCapacity", false, 0},
    {"NegativeCapacity", false, -8},
};
INSTANTIATE_TEST_SUITE_P(DataArchive, DataArchiveEmptyTest, ::testing::ValuesIn(EMPTY_CASES),
                         SCaseName());

// --- Writes that overflow: alarm, dump, nothing moved, the caller goes on ----------------

struct SOverflowCase
{
    const char* Name;
    bool NullBuffer;
    int32_t Capacity;
    int32_t Start;
    int32_t Count;
};

// Failure messages name the case.
void PrintTo(const SOverflowCase& c, std::ostream* out)
{
    *out << c.Name;
}

class DataArchiveOverflowTest : public DataArchiveTest,
                                public ::testing::WithParamInterface<SOverflowCase>
{
};

TEST_P(DataArchiveOverflowTest, ReportsDumpsAndMovesNothing)
{
    const SOverflowCase& c = GetParam();
    std::vector<uint8_t> buffer(64, UNTOUCHED);
    const std::vector<uint8_t> bufferBefore = buffer;
    // The source is only a small block: a write that went ahead with the
    // huge counts would read far beyond it.
    const std::vector<uint8_t> source = Bytes(64, 1);
    CDataArchive archive(c.NullBuffer ? nullptr : buffer.data(), c.Capacity);
    IArchive& bytes = archive;
    ASSERT_EQ(bytes.Seek(c.Start), 0);
    // Taken from the archive and not computed, because a capacity of -8 gives 0 remaining bytes
    // and so does a null buffer of 16.
    const int32_t remaining = bytes.GetRemaining();

    EXPECT_EQ(bytes.Write(source.data(), c.Count), 0);

    EXPECT_EQ(bytes.GetPos(), c.Start);
    EXPECT_EQ(bytes.GetRemaining(), remaining);
    EXPECT_EQ(buffer, bufferBefore);
    ExpectOverflowReport(m_Record, "CDataArchive_5187.dmp");
    EXPECT_EQ(Dumps(), std::vector<std::string>{"CDataArchive_5187.dmp"});
}

// In the fifth case the end would be 10 + (INT32_TOP - 5), five more than a signed 32-bit number
// holds; a wrapped negative sum would look as if it fitted. The last three cases show that one
// byte into an archive without room counts as an overflow, although a write of zero bytes is
// refused quietly.
const SOverflowCase OVERFLOW_CASES[] = {
    {"OneByteIntoAFullArchive", false, 16, 16, 1},
    {"RunLongerThanTheRest", false, 16, 10, 7},
    {"Int32MaxFromStart", false, 16, 0, INT32_TOP},
    {"Int32MaxMidway", false, 16, 10, INT32_TOP},
    {"CountWhosePositionSumPassesInt32Max", false, 16, 10, INT32_TOP - 5},
    {"OneByteIntoANullBuffer", true, 16, 0, 1},
    {"OneByteIntoZeroCapacity", false, 0, 0, 1},
    {"OneByteIntoNegativeCapacity", false, -8, 0, 1},
};
INSTANTIATE_TEST_SUITE_P(DataArchive, DataArchiveOverflowTest, ::testing::ValuesIn(OVERFLOW_CASES),
                         SCaseName());

TEST_F(DataArchiveTest, EveryOverflowReportsAgainAndTheArchiveStaysUsable)
{
    uint8_t buffer[8] = {};
    CDataArchive archive(buffer, 8);
    const std::vector<uint8_t> source = Bytes(8, 1);
    ASSERT_EQ(archive.Write(source.data(), 4), 1);

    EXPECT_EQ(archive.Write(source.data(), 5), 0);
    const fs::path second = m_Directory.Path() / "second.record";
    SetAgentEnvironment(AGENT_RECORD_VARIABLE, second.string());
    // The dump's name carries the tick, so without this step both overflows would share the name
    // CDataArchive_5187.dmp.
    FakeClock::Advance(1);
    EXPECT_EQ(archive.Write(source.data(), 5), 0);

    ExpectOverflowReport(m_Record, "CDataArchive_5187.dmp");
    ExpectOverflowReport(second, "CDataArchive_5188.dmp");
    EXPECT_EQ(Dumps(),
              (std::vector<std::string>{"CDataArchive_5187.dmp", "CDataArchive_5188.dmp"}));
    // Four of the eight bytes were used before the two refused writes of five. Four more still fit
    // exactly, which shows that the refusals moved nothing.
    EXPECT_EQ(archive.Write(source.data(), 4), 1);
    EXPECT_EQ(archive.GetRemaining(), 0);
}

} // namespace

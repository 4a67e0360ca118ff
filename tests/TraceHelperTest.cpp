// Trace output to the host and the daily logic-thread log.
#include "TraceHelper.h"
#include "CaseName.h"
#include "FakeClock.h"
#include "ScopedTempDir.h"
#include "TraceMessages.h"
#include "TraceSinks.h"

#include <gtest/gtest.h>

#include <time.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// --- Bytes of every message ---------------------------------------------------

struct SMessageCase
{
    const char* Name;
    // Holds the whole Trace call, so each case can pass its own number and types of arguments
    // while the test body stays the same for all of them.
    std::function<void(CTraceHelper&)> Send;
    std::string Expected; // GBK, written out by hand
};

class TraceMessageTest : public testing::TestWithParam<SMessageCase>
{
};

TEST_P(TraceMessageTest, SinkReceivesExactGbkBytesAndTheFixedValues)
{
    // Declared before the helper and therefore destroyed after it, so the helper never holds a
    // pointer to a sink that is gone.
    CRecordingTraceSink sink;
    CTraceHelper helper;
    ASSERT_EQ(1, helper.Attach(&sink));

    GetParam().Send(helper);

    // This must stop the test on failure: the next line takes the first record and would read past
    // the end of an empty list.
    ASSERT_EQ(1u, sink.Messages().size());
    const STraceRecord& record = sink.Messages()[0];
    EXPECT_EQ(GetParam().Expected, record.Text);
    EXPECT_EQ(0xFF0000, record.Colour);
    // The same colour in decimal: 0xFF is 255, and 255 * 65536 = 16711680.
    EXPECT_EQ(16711680, record.Colour);
    EXPECT_EQ(9, record.Channel);
    EXPECT_EQ(0, record.Flags);
    EXPECT_EQ(1, record.ToScreen);
    EXPECT_EQ(1, record.ToFile);
}

// The breaks between literals matter. A \x escape takes all hex digits that follow it, so in
// NegativeLockout "\xDA" has to end before "0.  ID"; joined in one literal it would be read as
// \xDA0. Keep the breaks when editing a text.
const SMessageCase MESSAGE_CASES[] = {
    {"ScriptLoadFailed",
     [](CTraceHelper& h) { Trace(h, TRACE_SCRIPT_LOAD_FAILED, "scp\\Lockout.res"); },
     "\xB6\xC1\xC8\xA1\xBD\xC5\xB1\xBE"
     "scp\\Lockout.res\xCA\xA7\xB0\xDC"},
    {"DuplicateId", [](CTraceHelper& h) { Trace(h, TRACE_DUPLICATE_ID, -17); },
     "InsertToIDMap \xCA\xA7\xB0\xDC\xA3\xAC\xD3\xD0ID=-17\xD6\xD8\xB8\xB4\xA1\xA3"},
    {"DuplicateValue", [](CTraceHelper& h) { Trace(h, TRACE_DUPLICATE_VALUE, 3, 2147483647); },
     "InsertToIDMap \xCA\xA7\xB0\xDC\xA3\xAC\xD3\xD0Value\xD6\xD8\xB8\xB4\xA1\xA3"
     "Type=3    Value=2147483647"},
    {"NegativeLockout", [](CTraceHelper& h) { Trace(h, TRACE_NEGATIVE_LOCKOUT, 111, 112); },
     "\xC0\xE4\xC8\xB4\xCA\xB1\xBC\xE4\xC5\xE4\xD6\xC3\xD3\xD0\xCE\xF3\xA3\xAC\xB2\xBB\xC4\xDC"
     "\xD0\xA1\xD3\xDA"
     "0.  ID=111     AffectID=112"},
    {"UnknownAffect", [](CTraceHelper& h) { Trace(h, TRACE_UNKNOWN_AFFECT, 1, -2, 999); },
     "\xD3\xB0\xCF\xEC"
     "ID\xC5\xE4\xD6\xC3\xD3\xD0\xCE\xF3\xA3\xAC\xB6\xD4\xD3\xA6\xB2\xD9\xD7\xF7\xB2\xBB\xB4\xE6"
     "\xD4\xDA. Type=1   lValue=-2   AffectID=999"},
    {"SubscribeFailed", [](CTraceHelper& h) { Trace(h, "%s", TRACE_SUBSCRIBE_FAILED); },
     "\xB6\xA9\xD4\xC4\xD7\xB4\xCC\xAC\xCF\xFB\xCF\xA2\xCA\xA7\xB0\xDC"},
    {"PlainFormatWithoutLineEnd", [](CTraceHelper& h) { Trace(h, "a=%d b=%s", 7, "x"); },
     "a=7 b=x"},
};

INSTANTIATE_TEST_SUITE_P(Formats, TraceMessageTest, testing::ValuesIn(MESSAGE_CASES), SCaseName());

// --- The 2047-character cut -------------------------------------------------------

// A text whose every prefix differs from the others of its length.
std::string PatternText(size_t length)
{
    std::string text;
    // Steps of 7 through the alphabet: i = 0, 1, 2, 3, 4 give a, h, o, v, c. As 7 and 26 share no
    // factor, all 26 letters appear before the pattern repeats, and a text shifted by fewer than
    // 26 characters compares unequal.
    for (size_t i = 0; i < length; ++i)
        text.push_back(static_cast<char>('a' + (i * 7) % 26));
    return text;
}

TEST(TraceHelper, LongTextsAreCutToTheirFirst2047Characters)
{
    // The lengths surround the limit: 2047 arrives whole and 2048 is the first to lose a
    // character. Length 0 still gives one message, with an empty text.
    const struct
    {
        size_t Length;
        size_t Delivered;
    } cases[] = {{0, 0}, {1, 1}, {2046, 2046}, {2047, 2047}, {2048, 2047}, {3000, 2047}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("length " + std::to_string(c.Length));
        CRecordingTraceSink sink;
        CTraceHelper helper;
        helper.Attach(&sink);
        const std::string text = PatternText(c.Length);

        Trace(helper, "%s", text.c_str());

        ASSERT_EQ(1u, sink.Messages().size());
        EXPECT_EQ(text.substr(0, c.Delivered), sink.Messages()[0].Text);
    }
}

TEST(TraceHelper, CutCountsTheFormattedTextNotTheFormat)
{
    CRecordingTraceSink sink;
    CTraceHelper helper;
    helper.Attach(&sink);
    // The format alone is far below the limit. The result starts with 8 fixed bytes, which leaves
    // room for 2039 of the 2100 characters of the name, and the format's closing bytes fall away
    // entirely.
    const std::string name = PatternText(2100);

    Trace(helper, TRACE_SCRIPT_LOAD_FAILED, name.c_str());

    ASSERT_EQ(1u, sink.Messages().size());
    const std::string expected = std::string("\xB6\xC1\xC8\xA1\xBD\xC5\xB1\xBE") + name;
    EXPECT_EQ(expected.substr(0, 2047), sink.Messages()[0].Text);
}

// --- Attach -------------------------------------------------------------------

struct SAttachCase
{
    const char* Name;
    std::vector<int> Sinks;       // index of the sink given to each Attach, -1 for null
    std::vector<int32_t> Results; // result of each Attach
    int Held;                     // sink that receives output afterwards, -1 for none
};

class TraceAttachTest : public testing::TestWithParam<SAttachCase>
{
};

TEST_P(TraceAttachTest, FirstNonNullSinkIsKeptForGood)
{
    // Both sinks outlive the helper, because locals are destroyed in reverse order of declaration.
    CRecordingTraceSink sinks[2];
    CTraceHelper helper;
    const SAttachCase& c = GetParam();
    // One index walks both lists, so a case whose lists differ in length has to stop here.
    ASSERT_EQ(c.Sinks.size(), c.Results.size());
    for (size_t i = 0; i < c.Sinks.size(); ++i)
    {
        ITraceSink* given = c.Sinks[i] < 0 ? nullptr : &sinks[c.Sinks[i]];
        EXPECT_EQ(c.Results[i], helper.Attach(given)) << "attach #" << i;
    }
    // Attach's answer tells that a sink is held, not which one: in SecondDifferentIgnored the
    // second call answers 1 although sink 0 stays. Only this comparison tells the two apart.
    EXPECT_EQ(c.Held < 0 ? nullptr : &sinks[c.Held], helper.GetSink());

    if (c.Held < 0)
        return; // without a sink the text goes to the debugger output
    Trace(helper, "after");
    // Both sinks are counted, so a text that reaches the wrong one, or both, fails the test.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(i == c.Held ? 1u : 0u, sinks[i].Messages().size()) << "sink " << i;
}

const SAttachCase ATTACH_CASES[] = {
    {"NullWhileEmpty", {-1}, {0}, -1},
    {"NullTwiceWhileEmpty", {-1, -1}, {0, 0}, -1},
    {"First", {0}, {1}, 0},
    {"NullThenFirst", {-1, 1}, {0, 1}, 1},
    {"SecondDifferentIgnored", {0, 1}, {1, 1}, 0},
    {"NullAfterHeldKeepsIt", {1, -1}, {1, 1}, 1},
    {"SameAgain", {0, 0}, {1, 1}, 0},
};

INSTANTIATE_TEST_SUITE_P(Sequences, TraceAttachTest, testing::ValuesIn(ATTACH_CASES), SCaseName());

TEST(TraceHelper, ModuleHelperStartsWithoutSink)
{
    // Nothing in this program attaches one to the module's helper.
    EXPECT_EQ(nullptr, ModuleTrace().GetSink());
}

// --- Debugger output ------------------------------------------------------------

TEST(TraceHelper, WithoutSinkTextThenLineEndGoToTheDebuggerOutput)
{
#if defined(_WIN32)
    GTEST_SKIP() << "OutputDebugStringA cannot be captured by the program itself";
#else
    CTraceHelper helper;
    const std::string longText = PatternText(3000);

    // The capture redirects stderr for the whole process until GetCapturedStderr is called, so it
    // has to begin before the first Trace and end before anything is checked.
    testing::internal::CaptureStderr();
    Trace(helper, "abc %d", 5);
    Trace(helper, "%s", longText.c_str());
    const std::string written = testing::internal::GetCapturedStderr();

    // The line end is added after the cut and does not count towards it: the second text takes
    // 2047 characters plus 2 for "\r\n".
    EXPECT_EQ("abc 5\r\n" + longText.substr(0, 2047) + "\r\n", written);
#endif
}

TEST(TraceHelper, WithSinkNothingGoesToTheDebuggerOutput)
{
#if defined(_WIN32)
    GTEST_SKIP() << "OutputDebugStringA cannot be captured by the program itself";
#else
    CRecordingTraceSink sink;
    CTraceHelper helper;
    helper.Attach(&sink);

    testing::internal::CaptureStderr();
    Trace(helper, "abc %d", 5);
    // Fetching the text also ends the capture, so messages of the checks that follow reach the
    // real stderr again.
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    ASSERT_EQ(1u, sink.Messages().size());
    EXPECT_EQ("abc 5", sink.Messages()[0].Text);
#endif
}

// --- Logic-thread log -------------------------------------------------------------

const char SOURCE[] = "SrcServer/Lockout/OperationMgr.cpp";

// Every case runs in a directory of its own, made current for the test.
class LogicLogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The fake clock is reached through static calls and outlives the fixture. It is reset
        // here and in TearDown, so a test neither inherits a time nor leaves 2014 behind for the
        // next one.
        FakeClock::Reset();
        // Given as local time, which is what the stamps show; the expected stamps can therefore be
        // written as plain text.
        FakeClock::SetCalendarTime(FakeClock::LocalEpoch(2014, 8, 26, 10, 5, 9));
    }
    void TearDown() override { FakeClock::Reset(); }

    // A relative path, so it resolves in the directory that is current during the test.
    static fs::path LogFile(const char* name) { return fs::path("log") / name; }

    // As a member it exists before SetUp runs and goes away after TearDown, so it covers the whole
    // test body.
    CScopedTempDir m_Dir;
};

TEST_F(LogicLogTest, AnalyzeCheckAppendsRecordAndEmptyLineToTheDaysFile)
{
    ASSERT_FALSE(fs::exists("log")); // made by the call

    AnalyzeCheck(SOURCE, 396, 60);

    // There are two line ends because the record brings one of its own and the log adds another
    // after each line it writes.
    EXPECT_EQ("[2014.08.26 10:05:09]ANALYZE_CHECK(SrcServer/Lockout/OperationMgr.cpp,396,"
              "tick=60)\r\n\r\n",
              ReadFileBytes(LogFile("LogicThrd_2014-08-26.log")));
    // Nothing else is written into the directory.
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator("log"))
    {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(1u, entries);
}

TEST_F(LogicLogTest, RecordsAppendToAnExistingDirectoryAndFile)
{
    fs::create_directory("log");
    AnalyzeCheck(SOURCE, 381, 50);
    // 61 seconds change both the minute and the second, 10:05:09 to 10:06:10, while the date and
    // with it the file stay the same.
    FakeClock::SetCalendarTime(FakeClock::GetCalendarTime() + 61);
    // The largest unsigned 32-bit value. Printed as a signed number it would appear as -1.
    AnalyzeCheck(SOURCE, 396, 4294967295u);

    EXPECT_EQ("[2014.08.26 10:05:09]ANALYZE_CHECK(SrcServer/Lockout/OperationMgr.cpp,381,"
              "tick=50)\r\n\r\n"
              "[2014.08.26 10:06:10]ANALYZE_CHECK(SrcServer/Lockout/OperationMgr.cpp,396,"
              "tick=4294967295)\r\n\r\n",
              ReadFileBytes(LogFile("LogicThrd_2014-08-26.log")));
}

TEST_F(LogicLogTest, FileNameAndStampFollowTheLocalDate)
{
    // Each case has a date of its own, because a second record on the same day would be appended
    // and break the comparison. The middle two are one second apart, on both sides of midnight,
    // and must land in different files.
    const struct
    {
        int Year, Month, Day, Hour, Minute, Second;
        const char* File;
        const char* Stamp;
    } cases[] = {
        {2014, 1, 5, 3, 4, 5, "LogicThrd_2014-01-05.log", "[2014.01.05 03:04:05]"},
        {2014, 8, 26, 23, 59, 59, "LogicThrd_2014-08-26.log", "[2014.08.26 23:59:59]"},
        {2014, 8, 27, 0, 0, 0, "LogicThrd_2014-08-27.log", "[2014.08.27 00:00:00]"},
        {2020, 12, 31, 12, 0, 1, "LogicThrd_2020-12-31.log", "[2020.12.31 12:00:01]"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.File);
        FakeClock::SetCalendarTime(
            FakeClock::LocalEpoch(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second));

        AnalyzeCheck("x.cpp", 1, 2);

        EXPECT_EQ(std::string(c.Stamp) + "ANALYZE_CHECK(x.cpp,1,tick=2)\r\n\r\n",
                  ReadFileBytes(LogFile(c.File)));
    }
}

TEST_F(LogicLogTest, PercentSignsInTheSourcePathAreNotConversions)
{
    // If the path were used as a format, %d and %s would take arguments that nobody passed and %n
    // would write through one.
    AnalyzeCheck("dir/%d%s%n.cpp", 7, 8);

    EXPECT_EQ("[2014.08.26 10:05:09]ANALYZE_CHECK(dir/%d%s%n.cpp,7,tick=8)\r\n\r\n",
              ReadFileBytes(LogFile("LogicThrd_2014-08-26.log")));
}

TEST_F(LogicLogTest, RecordIsCutTo511Characters)
{
    // "ANALYZE_CHECK(" has 14 characters, so 497 of the 600 letters fit into 511. The source line,
    // the tick and the closing bracket are lost.
    const std::string path(600, 'p');

    AnalyzeCheck(path.c_str(), 396, 60);

    // The cut takes the record's own line end with it; the log line's stays.
    const std::string record = ("ANALYZE_CHECK(" + path).substr(0, 511);
    EXPECT_EQ("[2014.08.26 10:05:09]" + record + "\r\n",
              ReadFileBytes(LogFile("LogicThrd_2014-08-26.log")));
}

TEST_F(LogicLogTest, WriteLogicLogFormatsOneStampedLine)
{
    WriteLogicLog("other.log", "value=%d name=%s", -3, "abc");

    EXPECT_EQ("[2014.08.26 10:05:09]value=-3 name=abc\r\n", ReadFileBytes(LogFile("other.log")));
}

TEST_F(LogicLogTest, WriteLogicLogCutsTextTo4095Characters)
{
    // The time stamp and the line end come on top of the limit: the file holds 21 + 4095 + 2 =
    // 4118 bytes.
    const std::string text = PatternText(5000);

    WriteLogicLog("long.log", "%s", text.c_str());

    EXPECT_EQ("[2014.08.26 10:05:09]" + text.substr(0, 4095) + "\r\n",
              ReadFileBytes(LogFile("long.log")));
}

TEST_F(LogicLogTest, MissingOrEmptyFileNameTouchesNothing)
{
    WriteLogicLog("", "text");
    WriteLogicLog(nullptr, "text");

    EXPECT_TRUE(fs::is_empty(m_Dir.Path())) << "not even the log directory is made";
}

TEST_F(LogicLogTest, EmptyTextWritesNoLine)
{
    // The format is not empty here, only what it produces, so the decision has to be made on the
    // formatted text.
    WriteLogicLog("empty.log", "%s", "");

    // The file may be opened, but no time stamp may stand in it.
    EXPECT_EQ("", ReadFileBytes(LogFile("empty.log")));
}

TEST_F(LogicLogTest, UnopenableFileLosesTheLineSilently)
{
    // A directory where the file should be: the open fails.
    fs::create_directories(LogFile("taken.log"));

    WriteLogicLog("taken.log", "text");

    // The failed open must leave what stands in the file's place as it was: still a directory,
    // with nothing put into it.
    EXPECT_TRUE(fs::is_directory(LogFile("taken.log")));
    EXPECT_TRUE(fs::is_empty(LogFile("taken.log")));
}

} // namespace

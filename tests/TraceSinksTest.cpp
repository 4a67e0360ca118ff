// The reference host's trace sinks and the GBK conversion that makes the
// library's messages readable.
#include "TraceSinks.h"
#include "Gbk.h"
#include "ModuleTraceSink.h"
#include "TraceHelper.h"
#include "TraceMessages.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

namespace
{

// The library's formats as the host receives them, and what a reader must
// see. A wrong execution character set in the library's build, or a wrong
// conversion here, shows up as a mismatch.
TEST(TraceSinks, LibraryMessageBytesConvertToTheirText)
{
    struct SCase
    {
        const char* Gbk;
        const char* Utf8;
    };
    const SCase cases[] = {
        {TRACE_SCRIPT_LOAD_FAILED, "读取脚本%s失败"},
        {TRACE_DUPLICATE_ID, "InsertToIDMap 失败，有ID=%d重复。"},
        {TRACE_DUPLICATE_VALUE, "InsertToIDMap 失败，有Value重复。Type=%d    Value=%d"},
        {TRACE_NEGATIVE_LOCKOUT, "冷却时间配置有误，不能小于0.  ID=%d     AffectID=%d"},
        {TRACE_UNKNOWN_AFFECT, "影响ID配置有误，对应操作不存在. Type=%d   lValue=%d   AffectID=%d"},
        {TRACE_SUBSCRIBE_FAILED, "订阅状态消息失败"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Utf8);
        EXPECT_NE(std::string(c.Gbk), std::string(c.Utf8)) << "the library must send GBK bytes";
        EXPECT_EQ(GbkToUtf8(c.Gbk), c.Utf8);
    }
}

// A message cut to the library's buffer can end inside a double-byte
// character; stray bytes must not swallow the readable rest.
TEST(TraceSinks, DamagedGbkKeepsEverythingReadable)
{
    const std::string replacement = "\xEF\xBF\xBD";
    struct SCase
    {
        const char* Name;
        std::string Gbk;
        std::string Utf8;
    };
    const SCase cases[] = {
        {"empty", "", ""},
        {"ascii", "Type=3 Value=-1", "Type=3 Value=-1"},
        {"lead byte cut off at the end", "\xB6\xC1\xC8", "读" + replacement},
        {"lead byte before a blank", "\x81 ok", replacement + " ok"},
        {"lead byte before an ascii letter run",
         "a\xB6\x0A"
         "b",
         "a" + replacement + "\nb"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(GbkToUtf8(c.Gbk), c.Utf8);
    }
}

// A configuration saved as GB18030 holds GBK's characters and four-byte
// sequences for everything else. (Four-byte characters of the basic plane
// need the system's GB18030 tables, which not every system has.)
TEST(TraceSinks, Gb18030ConvertsFourByteCharactersAndReplacesCutOnes)
{
    const std::string replacement = "\xEF\xBF\xBD";
    struct SCase
    {
        const char* Name;
        std::string Gb18030;
        std::string Utf8;
    };
    const SCase cases[] = {
        {"ascii", "Slash", "Slash"},
        {"two-byte characters as in GBK", "\xBB\xF0\xC7\xF2", "\xE7\x81\xAB\xE7\x90\x83"},
        {"four bytes beyond the basic plane",
         "a\x95\x32\x82\x36"
         "b",
         "a\xF0\xA0\x80\x80"
         "b"},
        {"an emoji", "\x94\x39\xFC\x36", "\xF0\x9F\x98\x80"},
        {"a four-byte sequence cut off", "\x95\x32\x82", replacement + "2" + replacement},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Gb18030ToUtf8(c.Gb18030), c.Utf8);
    }
    // GBK has no four-byte characters: their bytes are replaced, the digit
    // kept.
    EXPECT_EQ(GbkToUtf8("\x95\x32\x82\x36"), replacement + "2" + replacement + "6");
}

// The one sink the library will ever hold in this process.
CRecordingTraceSink& Recorder()
{
    return ModuleTraceSink();
}

TEST(TraceSinks, RecordingSinkKeepsTheLibrarysExactBytesAndValues)
{
    // Recorder() attaches the sink on first use: called before the library
    // is asked, whichever order a compiler evaluates the arguments in.
    CRecordingTraceSink* recorder = &Recorder();
    ASSERT_EQ(ModuleTrace().GetSink(), recorder);
    Recorder().Clear();

    Trace(ModuleTrace(), TRACE_DUPLICATE_ID, 42);
    Trace(ModuleTrace(), TRACE_SCRIPT_LOAD_FAILED, "scp\\Lockout.res");

    ASSERT_EQ(Recorder().Messages().size(), 2u);
    char expected[256];
    snprintf(expected, sizeof(expected), TRACE_DUPLICATE_ID, 42);
    const STraceRecord& first = Recorder().Messages()[0];
    EXPECT_EQ(first.Text, expected);
    EXPECT_EQ(first.Colour, 0xFF0000);
    EXPECT_EQ(first.Channel, 9);
    EXPECT_EQ(first.Flags, 0);
    EXPECT_EQ(first.ToScreen, 1);
    EXPECT_EQ(first.ToFile, 1);
    EXPECT_EQ(Recorder().Utf8Texts(), (std::vector<std::string>{"InsertToIDMap 失败，有ID=42重复。",
                                                                "读取脚本scp\\Lockout.res失败"}));

    Recorder().Clear();
    EXPECT_TRUE(Recorder().Messages().empty());
    EXPECT_EQ(Recorder().Output(nullptr, 1, 2, 3, 4, 5), 1);
    ASSERT_EQ(Recorder().Messages().size(), 1u);
    EXPECT_EQ(Recorder().Messages()[0].Text, "");
    EXPECT_EQ(Recorder().Messages()[0].ToFile, 5);
    Recorder().Clear();
}

std::string ReadAll(FILE* file)
{
    std::string text;
    rewind(file);
    char buffer[512];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, count);
    return text;
}

TEST(TraceSinks, ConsoleSinkWritesOneUtf8LinePerMessage)
{
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    {
        CConsoleTraceSink sink(file, "lib: ");
        char message[256];
        snprintf(message, sizeof(message), TRACE_NEGATIVE_LOCKOUT, 111, 110);
        EXPECT_EQ(sink.Output(message, 0xFF0000, 9, 0, 1, 1), 1);
        EXPECT_EQ(sink.Output(nullptr, 0xFF0000, 9, 0, 1, 1), 1);
        EXPECT_EQ(sink.Output("plain", 0, 0, 0, 0, 0), 1);
        EXPECT_EQ(sink.Count(), 3u);
    }
    EXPECT_EQ(ReadAll(file), "lib: 冷却时间配置有误，不能小于0.  ID=111     AffectID=110\n"
                             "lib: \n"
                             "lib: plain\n");
    fclose(file);

    CConsoleTraceSink detached(nullptr);
    EXPECT_EQ(detached.Output("lost", 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(detached.Count(), 1u);
}

} // namespace

// How the lockout tool writes what people read: times, thousands, the relog
// rule's answer, UTF-8 mended and measured for a terminal, where a file's
// element nesting breaks, and texts with control characters, as text and in
// JSON.
#include "JsonWriter.h"
#include "RelogRule.h"
#include "TimeText.h"
#include "Utf8Text.h"
#include "XmlNesting.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// One row: a count of milliseconds and the exact text FormatMs must give for it.
struct STimeCase
{
    int64_t Ms;
    const char* Text;
};

// Below 1,000 ms only the grouped count is written. From there on a breakdown follows in brackets,
// leaving out units that come to zero and trailing zeros of the fraction.
TEST(LockoutToolText, TimesReadAsPeopleReadThem)
{
    // 604,799,800 ms gives up 6 d (518,400,000), 23 h (82,800,000) and 59 min (3,540,000), which
    // leaves 59,800 ms, written as 59.8 s. A negative count carries its sign in both places.
    const STimeCase cases[] = {
        {0, "0 ms"},
        {150, "150 ms"},
        {999, "999 ms"},
        {1000, "1,000 ms (1 s)"},
        {1500, "1,500 ms (1.5 s)"},
        {59999, "59,999 ms (59.999 s)"},
        {60000, "60,000 ms (1 min)"},
        {90000, "90,000 ms (1 min 30 s)"},
        {1800000, "1,800,000 ms (30 min)"},
        {1799800, "1,799,800 ms (29 min 59.8 s)"},
        {5400000, "5,400,000 ms (1 h 30 min)"},
        {86400000, "86,400,000 ms (1 d)"},
        {604799800, "604,799,800 ms (6 d 23 h 59 min 59.8 s)"},
        {2147483647, "2,147,483,647 ms (24 d 20 h 31 min 23.647 s)"},
        {-1500, "-1,500 ms (-1.5 s)"},
    };
    for (const STimeCase& c : cases)
        EXPECT_EQ(c.Text, FormatMs(c.Ms)) << c.Ms;
    // INT64_MIN has no positive counterpart in int64_t, so negating it before grouping the digits
    // would overflow.
    EXPECT_EQ("-9,223,372,036,854,775,808", Thousands(INT64_MIN));
    // Three and six digits fill their groups exactly, where an off-by-one would put a comma in
    // front.
    EXPECT_EQ("100", Thousands(100));
    EXPECT_EQ("100,000", Thousands(100000));
}

struct SRelogCase
{
    int64_t ServerMs;
    ERelogKeep Keep;
    const char* Column;
};

// The record saves a lockout while more than 60,000 and less than 1,860,000
// ms are left.
TEST(LockoutToolText, RelogRuleAtItsEdges)
{
    // The column of a late lockout tells how long it takes to fall to 1,859,999 ms, the highest
    // value kept: 1,861,000 - 1,859,999 = 1,001 ms, or 1.001 s. For 86,399,800 the wait is 23 h 28
    // min 59.801 s, which is given in whole minutes as 23 h 29 min.
    const SRelogCase cases[] = {
        {0, ERelogKeep::NONE, "-"},
        {1, ERelogKeep::TOO_SHORT, "no (1 min or less)"},
        {60000, ERelogKeep::TOO_SHORT, "no (1 min or less)"},
        {60001, ERelogKeep::KEPT, "yes"},
        {1799800, ERelogKeep::KEPT, "yes"},
        {1859999, ERelogKeep::KEPT, "yes"},
        {1860000, ERelogKeep::LATE, "after 1 ms"},
        {1861000, ERelogKeep::LATE, "after 1.001 s"},
        {86399800, ERelogKeep::LATE, "after 23 h 29 min"},
    };
    for (const SRelogCase& c : cases)
    {
        EXPECT_EQ(c.Keep, RelogKeep(c.ServerMs)) << c.ServerMs;
        EXPECT_EQ(c.Column, RelogColumn(c.ServerMs)) << c.ServerMs;
    }
}

struct SUtf8Case
{
    const char* Name;
    std::string Text;
    // Byte offset of the first sequence that breaks UTF-8, or npos when the whole text holds.
    size_t FirstInvalid;
    std::string Valid;
    // Terminal columns, not bytes or code points.
    size_t Width;
};

TEST(LockoutToolText, Utf8IsCheckedMendedAndMeasured)
{
    const size_t none = std::string::npos;
    const std::string fffd = "\xEF\xBF\xBD";
    // Each byte of a bad sequence gets a U+FFFD of its own: the cut "\xE7\x81" yields two, one
    // column each, so "ab" and they measure 4. The overlong, surrogate and above-U+10FFFF rows
    // have the bit pattern of a sequence but encode forbidden values, so counting continuation
    // bytes is not enough to reject them.
    const SUtf8Case cases[] = {
        {"ascii", "Slash", none, "Slash", 5},
        {"cjk takes two columns", "\xE7\x81\xAB\xE7\x90\x83", none, "\xE7\x81\xAB\xE7\x90\x83", 4},
        {"full-width letter", "\xEF\xBC\xA1", none, "\xEF\xBC\xA1", 2},
        {"combining mark takes none", "e\xCC\x81", none, "e\xCC\x81", 1},
        {"latin-1 byte", "Caf\xE9", 3, "Caf" + fffd, 4},
        {"gbk bytes", "\xBB\xF0", 0, fffd + fffd, 2},
        {"cut sequence", "ab\xE7\x81", 2, "ab" + fffd + fffd, 4},
        {"overlong slash", "\xC0\xAF", 0, fffd + fffd, 2},
        {"surrogate", "\xED\xA0\x80", 0, fffd + fffd + fffd, 3},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, fffd + fffd + fffd + fffd, 4},
        {"four-byte emoji", "\xF0\x9F\x98\x80", none, "\xF0\x9F\x98\x80", 2},
        // Long ASCII runs are passed over eight bytes at a time.
        {"bad byte after a long ascii run", "0123456789abcdefXY\xE9", 18,
         "0123456789abcdefXY" + fffd, 19},
        {"cjk between ascii runs",
         "abcdefgh\xE7\x81\xAB"
         "ijklmnop",
         none,
         "abcdefgh\xE7\x81\xAB"
         "ijklmnop",
         18},
        {"cut sequence at a word's end", "abcdefg\xE7", 7, "abcdefg" + fffd, 8},
    };
    for (const SUtf8Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.FirstInvalid, FirstInvalidUtf8(c.Text));
        EXPECT_EQ(c.Valid, ValidUtf8(c.Text));
        // Mending must leave nothing to mend, whatever the input was.
        EXPECT_EQ(std::string::npos, FirstInvalidUtf8(ValidUtf8(c.Text)));
        // The width is taken from the unmended text, so DisplayWidth itself has to count bad bytes
        // as their replacements.
        EXPECT_EQ(c.Width, DisplayWidth(c.Text));
    }
}

struct SNestingCase
{
    const char* Name;
    const char* Text;
    // What the designer is told; empty for a file whose nesting holds.
    const char* Said;
};

TEST(LockoutToolText, NestingErrorsNameTheElementLeftOpenAndItsLine)
{
    // In UnclosedAffect, </Operation> meets <Affect> as the innermost open element but matches the
    // one below it, so the missing end tag is blamed. In StrayEndTag, </b> matches nothing that is
    // open, so the end tag itself is blamed. The dashes of <!--> do not also end the comment,
    // which keeps the </b> after it hidden.
    const SNestingCase cases[] = {
        {"Closed", "<a>\n  <b x=\"1\"/>\n  <c></c>\n</a>\n", ""},
        {"UnclosedAffect",
         "<Lockout>\n <TypeGroup>\n  <SubGroup>\n   <Operation>\n    <Affect ID=\"3\">\n"
         "   </Operation>\n",
         "<Affect> opened at line 5 is not closed before </Operation> at line 6, which closes "
         "<Operation> opened at line 4: add </Affect> (or end the start tag with />)"},
        {"EndOfFile", "<Lockout>\n  <TypeGroup ID=\"1\">\n    <SubGroup ID=\"2\">\n",
         "the file ends while <SubGroup> opened at line 3 is not closed (nor <TypeGroup> opened "
         "at line 2): add </SubGroup>"},
        {"StrayEndTag", "<a>\n</b>\n</a>\n",
         "<a> opened at line 1 is not closed before </b> at line 2, which closes no open element: "
         "remove it, or correct its name"},
        {"EndTagWithNothingOpen", "<a/>\n</a>\n", "</a> at line 2 closes no open element"},
        // What is not markup does not count.
        {"CommentsQuotesAndSections",
         "<?xml version=\"1.0\"?>\n<!-- <b> -->\n<a t=\"</a>\" u='>'>\n<![CDATA[</a>]]>\n</a>\n",
         ""},
        {"CommentOpenedAsItEnds", "<a>\n<!-->\n</b> -->\n</a>\n", ""},
        {"InsideATag", "<a>\n<b x=\"1\"",
         "the file ends while <b> opened at line 2 is not closed "
         "(nor <a> opened at line 1): add </b>"},
    };
    // An intact file goes through both calls too, and its description must be empty.
    for (const SNestingCase& c : cases)
        EXPECT_EQ(c.Said, DescribeNestingError(FindNestingError(c.Text))) << c.Name;
}

struct SControlCase
{
    const char* Name;
    // A std::string and not a pointer, because the nul row has a zero byte in the middle that
    // would end a C string.
    std::string Text;
    // PrintableUtf8, and JsonQuote without its quotes.
    std::string Printable;
    std::string Json;
};

TEST(LockoutToolText, ControlCharactersAreWrittenOut)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const SControlCase cases[] = {
        {"plain", "Slash \xE7\x81\xAB", "Slash \xE7\x81\xAB", "Slash \xE7\x81\xAB"},
        {"clear screen", "\x1b[2J", "\\x1b[2J", "\\u001b[2J"},
        {"title", "\x1b]0;t\x07", "\\x1b]0;t\\x07", "\\u001b]0;t\\u0007"},
        {"line ends and tab", "a\nb\rc\td", "a\\x0ab\\x0dc\\x09d", "a\\nb\\rc\\td"},
        {"nul", std::string("a\0b", 3), "a\\x00b", "a\\u0000b"},
        {"del", "a\x7f", "a\\x7f", "a\\u007f"},
        {"c1 csi and nel",
         "\xC2\x9B"
         "1m\xC2\x85",
         "\\u009b1m\\u0085", "\\u009b1m\\u0085"},
        // U+00A0 follows C2 too, and is no control.
        {"no-break space",
         "a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b"},
        {"c2 cut at the end", "a\xC2", "a" + fffd, "a" + fffd},
        {"backslash and quote", "a\\\"", "a\\\"", "a\\\\\\\""},
    };
    for (const SControlCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Printable, PrintableUtf8(c.Text));
        EXPECT_EQ("\"" + c.Json + "\"", JsonQuote(c.Text));
    }
}

} // namespace

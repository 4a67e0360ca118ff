// The `lockout` tool run as its users run it: the built program, the built
// module, the files in tests/data and the example, every answer read from
// the program's output and exit status.
//
// The data files say what check must find in them: a comment holding
// "expect status:N" gives the exit status, and on the line of the node
// concerned "expect warning:KIND" a warning, "expect error:KIND" an error,
// "expect allowed:KIND" a warning the file accepts, and "expect
// message:TEXT" a library message beginning with TEXT, in both loads.
#include "CaseName.h"
#include "ProcessRun.h"
#include "ScopedStoreFile.h"
#include "ScopedTempDir.h"
#include "ServerEntity.h"
#include "SqliteRecordStore.h"
#include "ToolRun.h"
#include "TraceSinks.h"
#include "XmlScriptLoader.h"
#include <lockout/ILockoutSys.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifndef LOCKOUT_TOOL_PATH
#error "LOCKOUT_TOOL_PATH names the built lockout program"
#endif

namespace
{

namespace fs = std::filesystem;

// Starts the built program as a separate process for each run, captures both output streams
// through a temporary file, and compares the text or JSON with what the test expects. For check,
// the expectations come from markers in the data files, or from a built-in set for the example,
// and are held as pairs of kind and line number. For the other commands they stand in tables of
// cases as exit statuses, text fragments and regular expressions. Failure to start shows as a
// negative status with the reason as output, so the ordinary status comparison reports it. Only
// the graph tests also load a script in this process, to learn which elements a drawing must name.
const std::string DATA = LOCKOUT_TEST_DATA_DIR;

// The kinds check documents (its --help and the designer's guide list them).
bool IsProblemKind(const std::string& kind)
{
    static const std::set<std::string> kinds = {
        "cannot-open",        "malformed-xml",      "loader-refused",    "load-refused",
        "duplicate-id",       "duplicate-pair",     "negative-lockout",  "unknown-affect",
        "library-message",    "duplicate-group-id", "unknown-attribute", "unknown-element",
        "wrong-level",        "bad-number",         "missing-id",        "missing-type",
        "missing-value",      "missing-lockout",    "no-operations",     "server-zero-lockout",
        "empty-group-affect", "no-self-lockout",    "lost-on-relog",     "list-overflow",
        "too-many-lockouts",  "library-difference", "not-utf8",          "unused-allow"};
    return kinds.count(kind) != 0;
}
const std::string EXAMPLE = LOCKOUT_EXAMPLE_SCRIPT;

// Binary mode keeps the bytes as they are, which matters for data files that are not UTF-8. A file
// that cannot be opened gives an empty string and no error, so callers notice it by what is
// missing: LineOf returns 0 and ReadExpectations leaves Status at -1.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the tool with `arguments`; its standard output and error together.
SToolRun RunTool(const std::vector<std::string>& arguments)
{
    return RunProgramOf(LOCKOUT_TOOL_PATH, arguments);
}

// The tool's standard output only (JSON reports), from a run whose error
// stream stays empty for a successful check.
nlohmann::json ParseReport(const SToolRun& run)
{
    nlohmann::json report = nlohmann::json::parse(run.Output, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << run.Output;
    return report;
}

// 1-based number of the first line of `path` that holds `text`; 0 if none.
int LineOf(const std::string& path, const std::string& text)
{
    // Finding the line by its text lets the file gain or lose lines elsewhere without a change
    // here. The match is a plain substring, so spacing and quotes must be exactly as in the file.
    std::istringstream lines(ReadText(path));
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number)
    {
        if (line.find(text) != std::string::npos)
            return number;
    }
    return 0;
}

// What check must report for one file, each entry paired with its 1-based line. The three sets
// merge equal pairs, so one kind can be expected once per line; Messages is a vector and keeps
// repeats.
struct SExpectations
{
    // Stays at -1 until a status is read or given. Expected() and the JSON test both use a
    // negative value to mean that nothing is known yet.
    int Status = -1;
    std::set<std::pair<std::string, int>> Warnings;
    std::set<std::pair<std::string, int>> Errors;
    std::set<std::pair<std::string, int>> Allowed;
    std::vector<std::pair<std::string, int>> Messages;
};

// Gathers the markers line by line. The line recorded is the one the marker itself stands on, so a
// marker moved to a line above or below its node expects the problem at the wrong place.
SExpectations ReadExpectations(const std::string& path)
{
    SExpectations expected;
    // The value is matched lazily and ends before the next " expect ", before a closing "-->", or
    // at the end of the line less one final full stop. The lookahead does not consume what ends
    // the value, so markers can follow one another: "expect status:0 expect warning:no-operations
    // -->" gives "0" and then "no-operations". A full stop inside a message is kept, since it is
    // dropped only at the end of the line.
    const std::regex marker(
        "expect (status|warning|error|allowed|message):(.*?)(?= expect |\\s*-->|\\.?$)");
    std::istringstream lines(ReadText(path));
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number)
    {
        for (std::sregex_iterator it(line.begin(), line.end(), marker), end; it != end; ++it)
        {
            const std::string kind = (*it)[1];
            const std::string value = (*it)[2];
            // A later status marker replaces an earlier one, and a value that is not a number
            // makes std::stoi throw. The last branch can only be "message", because the pattern
            // admits no other word.
            if (kind == "status")
                expected.Status = std::stoi(value);
            else if (kind == "warning")
                expected.Warnings.emplace(value, number);
            else if (kind == "error")
                expected.Errors.emplace(value, number);
            else if (kind == "allowed")
                expected.Allowed.emplace(value, number);
            else
                expected.Messages.emplace_back(value, number);
        }
    }
    return expected;
}

// --- check -------------------------------------------------------------------

struct SCheckCase
{
    // Name is the test's name and, for the data files, also the file's base name.
    std::string Name;
    std::string File;
    // For the example, which carries no markers: the same expectations.
    SExpectations Given;
};

// googletest finds this by argument-dependent lookup when it prints a parameter, so failures show
// the case's name instead of a dump of its bytes. It must stay in the same namespace as the type.
void PrintTo(const SCheckCase& c, std::ostream* out)
{
    *out << c.Name;
}

SExpectations ExampleExpectations()
{
    SExpectations expected;
    // The example passes its own check: Say's anti-flood lockout of 150 ms,
    // which a server does not keep, is intended and marked so.
    expected.Status = 0;
    expected.Allowed.emplace("server-zero-lockout",
                             LineOf(EXAMPLE, "<Affect ID=\"311\" Lockout=\"150\"/>"));
    return expected;
}

// Runs both check tests on each file, so the JSON and the text report are held to the same
// expectations.
class LockoutToolCheck : public ::testing::TestWithParam<SCheckCase>
{
protected:
    // Given wins when its Status is 0 or more; otherwise the markers are read from the file at the
    // time of the test. A file without a status marker therefore comes back with -1.
    SExpectations Expected() const
    {
        const SCheckCase& c = GetParam();
        return c.Given.Status >= 0 ? c.Given : ReadExpectations(c.File);
    }
};

TEST_P(LockoutToolCheck, JsonReportHoldsEveryMessageAndWarningAtItsLine)
{
    const std::string& file = GetParam().File;
    const SExpectations expected = Expected();
    ASSERT_GE(expected.Status, 0) << file << " says no expected status";

    SToolRun run = RunTool({"check", file, "--format", "json"});
    EXPECT_EQ(expected.Status, run.Status) << run.Output;
    nlohmann::json report = ParseReport(run);
    ASSERT_TRUE(report.is_object());

    // The documented shape.
    EXPECT_EQ(file, report.at("file"));
    EXPECT_EQ(run.Status, report.at("status"));
    for (const char* side : {"server", "client"})
    {
        SCOPED_TRACE(side);
        const nlohmann::json& load = report.at(side);
        EXPECT_EQ(expected.Status != 2, load.at("loaded").get<bool>());
        for (const nlohmann::json& message : load.at("messages"))
        {
            ASSERT_TRUE(message.at("text").is_string());
            EXPECT_TRUE(IsProblemKind(message.at("kind"))) << message.dump();
            EXPECT_EQ(file, message.at("file"));
            ASSERT_TRUE(message.at("line").is_number_integer());
            // Every library message names a node, found in the file.
            if (message.at("source") == "library")
            {
                EXPECT_GT(message.at("line").get<int>(), 0) << message.dump();
            }
        }
        for (const auto& want : expected.Messages)
        {
            bool found = false;
            for (const nlohmann::json& message : load.at("messages"))
                found = found || (message.at("line") == want.second &&
                                  message.at("text").get<std::string>().rfind(want.first, 0) == 0);
            EXPECT_TRUE(found) << "no message \"" << want.first << "\" at line " << want.second
                               << " in " << load.dump(2);
        }
    }
    EXPECT_EQ(2, report.at("formatVersion"));
    std::set<std::pair<std::string, int>> found[3];
    for (const nlohmann::json& problem : report.at("problems"))
    {
        EXPECT_TRUE(IsProblemKind(problem.at("kind"))) << problem.dump();
        ASSERT_TRUE(problem.at("text").is_string());
        EXPECT_FALSE(problem.at("text").get<std::string>().empty());
        EXPECT_EQ(file, problem.at("file"));
        const std::string severity = problem.at("severity");
        ASSERT_TRUE(severity == "error" || severity == "warning") << severity;
        // A library message always comes with its gloss.
        if (problem.at("source") == "library")
        {
            EXPECT_FALSE(problem.at("gloss").get<std::string>().empty()) << problem.dump();
        }
        const int which = problem.at("allowed").get<bool>() ? 2 : severity == "error" ? 1 : 0;
        found[which].emplace(problem.at("kind").get<std::string>(), problem.at("line").get<int>());
    }
    EXPECT_EQ(expected.Warnings, found[0]) << report.at("problems").dump(2);
    EXPECT_EQ(expected.Errors, found[1]) << report.at("problems").dump(2);
    EXPECT_EQ(expected.Allowed, found[2]) << report.at("problems").dump(2);
    const nlohmann::json& counts = report.at("counts");
    EXPECT_EQ(expected.Warnings.size(), counts.at("warnings").get<size_t>());
    EXPECT_EQ(expected.Allowed.size(), counts.at("allowed").get<size_t>());
}

// Lines of `output` that begin with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& output, const std::string& prefix)
{
    // Keeps the lines in the order printed, without their line ends, and includes a last line that
    // has none. Callers compare the number of lines found or search within them.
    std::vector<std::string> found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    }
    return found;
}

TEST_P(LockoutToolCheck, TextReportIsOneFlatLinePerProblem)
{
    const std::string& file = GetParam().File;
    const SExpectations expected = Expected();
    SToolRun run = RunTool({"check", file});
    EXPECT_EQ(expected.Status, run.Status) << run.Output;
    const std::pair<const char*, const std::set<std::pair<std::string, int>>*> shown[] = {
        {"warning", &expected.Warnings}, {"error", &expected.Errors}};
    size_t problems = 0;
    for (const auto& severity : shown)
    {
        for (const auto& problem : *severity.second)
        {
            const std::string line = file + ":" + std::to_string(problem.second) + ": " +
                                     severity.first + " [" + problem.first + "]: ";
            EXPECT_EQ(1u, LinesStartingWith(run.Output, line).size()) << line << "\n" << run.Output;
            ++problems;
        }
    }
    // An accepted warning is not shown.
    for (const auto& problem : expected.Allowed)
    {
        const std::string line =
            file + ":" + std::to_string(problem.second) + ": warning [" + problem.first + "]: ";
        EXPECT_TRUE(LinesStartingWith(run.Output, line).empty()) << line << "\n" << run.Output;
    }
    // A library message verbatim on its problem's line, after the plain
    // words that lead it.
    for (const auto& message : expected.Messages)
    {
        bool found = false;
        for (const std::string& line :
             LinesStartingWith(run.Output, file + ":" + std::to_string(message.second) + ": "))
            found = found || (std::regex_search(line, std::regex("\\]: [a-zA-Z].*; library message "
                                                                 "\\([a-z ]+ loads?\\): \"")) &&
                              line.find(" loads): \"" + message.first) != std::string::npos);
        EXPECT_TRUE(found) << message.first << "\n" << run.Output;
    }
    // Nothing else but the summary.
    EXPECT_EQ(problems + 1, LinesStartingWith(run.Output, file).size()) << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find(std::string("server load: ") +
                                                 (expected.Status == 2 ? "refused" : "accepted")))
        << run.Output;
}

std::vector<SCheckCase> CheckCases()
{
    std::vector<SCheckCase> cases = {{"Example", EXAMPLE, ExampleExpectations()}};
    for (const char* name :
         {"Clean",          "ServerZeroLockout",    "DuplicateGroupId",   "EmptyGroupAffect",
          "NoSelfLockout",  "MissingAttributes",    "UnknownAffect",      "NegativeLockout",
          "DuplicateValue", "DuplicateOperationId", "Malformed",          "SimStaleClient",
          "Misspelt",       "WrongLevel",           "NoOperations",       "LongLockouts",
          "ListOverflow",   "ManyLockouts",         "GbkNames",           "Gb18030Names",
          "NotUtf8",        "AllowComments",        "RefusedHidesNothing"})
        cases.push_back({name, DATA + "/" + name + ".res", SExpectations()});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, LockoutToolCheck, ::testing::ValuesIn(CheckCases()), SCaseName());

// A refused file's warnings are worked out from the file, not asked of the
// library: each says so, in the text and in the JSON report; an accepted
// file's never do.
TEST(LockoutToolCheckRefused, MarksTheWarningsWorkedOutFromTheFile)
{
    const struct
    {
        std::string File;
        bool Refused;
    } cases[] = {{DATA + "/RefusedHidesNothing.res", true}, {DATA + "/ListOverflow.res", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.File);
        nlohmann::json report = ParseReport(RunTool({"check", c.File, "--format", "json"}));
        size_t warnings = 0;
        for (const nlohmann::json& problem : report.at("problems"))
        {
            if (problem.at("severity") != "warning")
                continue;
            ++warnings;
            EXPECT_EQ(c.Refused, problem.value("provisional", false)) << problem.dump();
        }
        EXPECT_GT(warnings, 0u);
        const std::string text = RunTool({"check", c.File}).Output;
        for (const std::string& line : LinesStartingWith(text, c.File + ":"))
        {
            if (line.find(": warning [") != std::string::npos)
            {
                EXPECT_EQ(c.Refused,
                          line.find("]: once the library accepts the file: ") != std::string::npos)
                    << line;
            }
        }
    }
}

// A file of `count` skills, each locking only itself out for five minutes.
std::string SelfLockingSkills(int count)
{
    std::string text = "<Lockout>\n  <TypeGroup ID=\"1\" Type=\"1\">\n    <SubGroup ID=\"2\">\n";
    for (int i = 1; i <= count; ++i)
        text += "      <Operation ID=\"" + std::to_string(100 + i) + "\" Value=\"" +
                std::to_string(i) + "\"><Affect ID=\"" + std::to_string(100 + i) +
                "\" Lockout=\"300000\"/></Operation>\n";
    return text + "    </SubGroup>\n  </TypeGroup>\n</Lockout>\n";
}

// One list message carries 32 running lockouts: a player who can hold 32
// at once is clean, 33 is the warning, said once for the file with the
// count and the longest ones.
TEST(LockoutToolCheckHeldLockouts, WarnsBeyondWhatOneListCarries)
{
    const struct
    {
        int Skills;
        int Status;
    } cases[] = {{30, 0}, {32, 0}, {33, 1}, {60, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Skills);
        const std::string file = "LockoutToolTest.held.res";
        std::ofstream(file, std::ios::binary) << SelfLockingSkills(c.Skills);
        SToolRun run = RunTool({"check", file, "--format", "json"});
        remove(file.c_str());
        EXPECT_EQ(c.Status, run.Status) << run.Output;
        nlohmann::json report = ParseReport(run);
        size_t warnings = 0;
        for (const nlohmann::json& problem : report.at("problems"))
        {
            if (problem.at("kind") != "too-many-lockouts")
                continue;
            ++warnings;
            const std::string text = problem.at("text");
            EXPECT_EQ(1, problem.at("line").get<int>());
            EXPECT_NE(std::string::npos,
                      text.find("can hold " + std::to_string(c.Skills) + " lockouts at once"))
                << text;
            EXPECT_NE(std::string::npos, text.find("the longest: 101 for 299,800 ms")) << text;
        }
        EXPECT_EQ(c.Status == 1 ? 1u : 0u, warnings) << run.Output;
    }
}

// --- exit status of the runs that cannot be done ------------------------------

struct SFailureCase
{
    // One command line that must fail, with its exit status and a fragment that may stand anywhere
    // in the combined output. The fragment ties the failure to its cause, since several different
    // causes share a status.
    std::string Name;
    std::vector<std::string> Arguments;
    int Status;
    std::string Text;
};

void PrintTo(const SFailureCase& c, std::ostream* out)
{
    *out << c.Name;
}

class LockoutToolFailure : public ::testing::TestWithParam<SFailureCase>
{
};

TEST_P(LockoutToolFailure, ExitsWithItsStatusAndSaysWhy)
{
    SToolRun run = RunTool(GetParam().Arguments);
    EXPECT_EQ(GetParam().Status, run.Status) << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find(GetParam().Text)) << run.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LockoutToolFailure,
    ::testing::Values(SFailureCase{"CheckUnreadableFile",
                                   {"check", DATA + "/NoSuchFile.res"},
                                   2,
                                   "cannot open the script file"},
                      SFailureCase{"CheckWithoutModule",
                                   {"--module", "no-such-module.bin", "check", EXAMPLE},
                                   3,
                                   "no-such-module.bin"},
                      SFailureCase{"ExplainRefusedFile",
                                   {"explain", DATA + "/UnknownAffect.res", "5", "1"},
                                   2,
                                   "the library refused"},
                      SFailureCase{"ExplainUnknownPair",
                                   {"explain", EXAMPLE, "9", "9"},
                                   3,
                                   "no operation with Type 9 and Value 9"},
                      SFailureCase{"GraphRefusedFile",
                                   {"graph", DATA + "/NegativeLockout.res", "-o", "refused.dot"},
                                   2,
                                   "the library refused"},
                      SFailureCase{"GraphOtherFormat",
                                   {"graph", EXAMPLE, "-o", "picture.gif"},
                                   3,
                                   "must end in .svg, .png, .pdf or .dot"},
                      SFailureCase{"SimRefusedFile",
                                   {"sim", DATA + "/DuplicateValue.res", "--actions", "10"},
                                   2,
                                   "InsertToIDMap"},
                      // A restarted server has nothing to restore from
                      // without a store that outlives it: a usage error.
                      SFailureCase{"SimRestartsWithoutAStore",
                                   {"sim", EXAMPLE, "--restart-every", "1"},
                                   2,
                                   "--restart-every needs --db"},
                      SFailureCase{"SimRestartsEveryNegativeSecond",
                                   {"sim", EXAMPLE, "--restart-every", "-1"},
                                   2,
                                   "--restart-every: must not be below 0"}),
    SCaseName());

// --- explain -----------------------------------------------------------------

struct SExplainCase
{
    // Type and Value are strings because they go to the program as arguments unchanged. Rows holds
    // regular expressions, so brackets in the expected text must be escaped; an empty list means
    // that no timer row may appear.
    std::string Name;
    std::string File;
    std::string Type;
    std::string Value;
    std::string NodeID;
    // One pattern per timer row, in order: "#  TIMER ID ... SERVER  CLIENT".
    std::vector<std::string> Rows;
};

void PrintTo(const SExplainCase& c, std::ostream* out)
{
    *out << c.Name;
}

class LockoutToolExplain : public ::testing::TestWithParam<SExplainCase>
{
};

TEST_P(LockoutToolExplain, ListsEveryTimerInOrderWithBothTimes)
{
    const SExplainCase& c = GetParam();
    SToolRun run = RunTool({"explain", c.File, c.Type, c.Value});
    ASSERT_EQ(0, run.Status) << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find("node ID " + c.NodeID + ";")) << run.Output;
    // The library's timers and the file's structure agree.
    EXPECT_EQ(std::string::npos, run.Output.find("note:")) << run.Output;

    std::vector<std::string> rows;
    std::istringstream lines(run.Output);
    std::string line;
    const std::regex row("^[0-9]+  .*");
    while (std::getline(lines, line))
    {
        if (std::regex_match(line, row))
            rows.push_back(line);
    }
    ASSERT_EQ(c.Rows.size(), rows.size()) << run.Output;
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_TRUE(std::regex_search(rows[i], std::regex(c.Rows[i])))
            << "row " << i + 1 << ": " << rows[i] << "\nexpected: " << c.Rows[i];
}

// The server column is the client's less 200 ms: 1,500 gives 1,300 and 800 gives 600. Say's 150 ms
// would fall below zero and shows as 0 ms, with "-" in the relog column. A row with "kept" in its
// time columns is a timer met again after an earlier row had started it. The order of the patterns
// is part of the expectation.
INSTANTIATE_TEST_SUITE_P(
    Operations, LockoutToolExplain,
    ::testing::Values(
        // Its own timer, then every melee skill through the sub-group: its
        // own is started already and kept. A server keeps 200 ms less.
        SExplainCase{"SlashSharesTheMeleeCooldown",
                     EXAMPLE,
                     "1",
                     "1",
                     "111",
                     {"^1 +111 +operation Slash +- .* 1,300 ms \\(1.3 s\\) +1,500 ms \\(1.5 s\\) "
                      "+no \\(1 min or less\\)$",
                      "^2 +111 +operation Slash +sub-group 110 Melee .* kept +kept +kept$",
                      "^3 +112 +operation Cleave +sub-group 110 Melee .* 600 ms +800 ms +no \\(1 "
                      "min or less\\)$",
                      "^4 +113 +operation Whirlwind +sub-group 110 Melee .* 600 ms +800 ms +no "
                      "\\(1 min or less\\)$"}},
        SExplainCase{
            "ScrollLocksEveryTravelThroughTheTypeGroup",
            EXAMPLE,
            "2",
            "2001",
            "221",
            {"^1 +221 .* 9,800 ms \\(9.8 s\\) +10,000 ms \\(10 s\\) +no \\(1 min or less\\)$",
             "^2 +411 .*type group 400 Travel > sub-group 410 Mounts .* 4,800 ms \\(4.8 s\\) "
             "+5,000 ms \\(5 s\\) +no \\(1 min or less\\)$",
             "^3 +421 .*type group 400 Travel > sub-group 420 Teleports .* 4,800 ms \\(4.8 s\\) "
             "+5,000 ms \\(5 s\\) +no \\(1 min or less\\)$",
             "^4 +422 .*type group 400 Travel > sub-group 420 Teleports .* 4,800 ms \\(4.8 s\\) "
             "+5,000 ms \\(5 s\\) +no \\(1 min or less\\)$"}},
        SExplainCase{"SayIsNotKeptByAServer",
                     DATA + "/ServerZeroLockout.res",
                     "3",
                     "1",
                     "311",
                     {"^1 +311 +operation Say .* 0 ms +150 ms +-$"}},
        // A group with no operations is one timer on the group's own ID,
        // found only through the server's list message.
        SExplainCase{
            "EmptyTypeGroupBecomesATimerOnItsSubGroup",
            DATA + "/EmptyGroupAffect.res",
            "1",
            "2",
            "112",
            {"^1 +112 .* 5,800 ms \\(5.8 s\\) +6,000 ms \\(6 s\\) +no \\(1 min or less\\)$",
             "^2 +210 +sub-group Scrolls \\(holds no operations\\) +type group 200 Items "
             ".* 700 ms +900 ms +no \\(1 min or less\\)$"}},
        // The refused sub-group 110 "Potions": its ID leads to "Melee".
        SExplainCase{
            "RefusedGroupIDLeadsToTheFirstHolder",
            DATA + "/DuplicateGroupId.res",
            "1",
            "1",
            "111",
            {"^1 +111 .* 1,300 ms \\(1.3 s\\) +1,500 ms \\(1.5 s\\) +no \\(1 min or less\\)$",
             "^2 +111 .*sub-group 110 Melee .* kept +kept +kept$"}},
        // Half an hour is kept over a relog; a day only in its last 31
        // minutes.
        SExplainCase{
            "HearthstoneIsKeptOverARelog",
            EXAMPLE,
            "4",
            "3",
            "422",
            {"^1 +422 .* 1,799,800 ms \\(29 min 59.8 s\\) +1,800,000 ms \\(30 min\\) +yes$",
             "^2 +421 .* 9,800 ms \\(9.8 s\\) +10,000 ms \\(10 s\\) +no \\(1 min or less\\)$",
             "^3 +422 .* kept +kept +kept$"}},
        SExplainCase{
            "DailyChestIsLostOnARelogUntilItsLastHalfHour",
            DATA + "/LongLockouts.res",
            "2",
            "10",
            "221",
            {"^1 +221 .* 86,399,800 ms \\(23 h 59 min 59.8 s\\) +86,400,000 ms \\(1 d\\) +after "
             "23 h 29 min$",
             "^2 +221 .*sub-group 220 Chests .* kept +kept +kept$",
             "^3 +222 .*sub-group 220 Chests .* 800 ms +1,000 ms \\(1 s\\) +no \\(1 min or "
             "less\\)$"}},
        SExplainCase{"OperationWithoutAffectsStartsNothing",
                     DATA + "/NoSelfLockout.res",
                     "1",
                     "4",
                     "114",
                     {}}),
    SCaseName());

// The JSON forms of explain and show hold what the text forms show.
TEST(LockoutToolReports, ExplainJsonListsEveryTimerWithBothTimesAndTheRelogRule)
{
    SToolRun run = RunTool({"explain", DATA + "/LongLockouts.res", "2", "10", "--format", "json"});
    ASSERT_EQ(0, run.Status) << run.Output;
    nlohmann::json report = ParseReport(run);
    EXPECT_EQ(2, report.at("formatVersion"));
    EXPECT_EQ(221, report.at("operation").at("id"));
    EXPECT_EQ("Daily chest", report.at("operation").at("name"));
    EXPECT_EQ(86399800, report.at("selfServerMs"));
    EXPECT_EQ(86400000, report.at("selfClientMs"));
    const nlohmann::json& timers = report.at("timers");
    ASSERT_EQ(3u, timers.size()) << timers.dump(2);
    EXPECT_EQ(86399800, timers[0].at("server").at("ms"));
    EXPECT_EQ("after 23 h 29 min", timers[0].at("keptOverRelog"));
    EXPECT_FALSE(timers[1].at("server").at("started").get<bool>());
    // The lockout of the chests' sub-group reaches the weekly chest too.
    EXPECT_EQ(222, timers[2].at("id"));
    EXPECT_EQ(800, timers[2].at("server").at("ms"));
    EXPECT_EQ("sub-group", timers[2].at("through").at(0).at("level"));
    EXPECT_TRUE(report.at("notes").empty());
}

TEST(LockoutToolReports, ShowJsonHoldsEveryOperationWithNamesInUtf8)
{
    struct SShown
    {
        std::string File;
        int32_t ID;
        std::string Name;
        int32_t SelfServer;
        std::string Kept;
    };
    const SShown cases[] = {
        {EXAMPLE, 422, "Hearthstone", 1799800, "yes"},
        {EXAMPLE, 311, "Say", 0, "-"},
        {EXAMPLE, 111, "Slash", 1300, "no (1 min or less)"},
        // Declared GBK: shown converted.
        {DATA + "/GbkNames.res", 111, "\xE7\x81\xAB\xE7\x90\x83\xE6\x9C\xAF", 0, "-"},
        // Declared GB18030: its four-byte characters too (U+20000).
        {DATA + "/Gb18030Names.res", 111, "\xE7\x81\xAB\xE7\x90\x83\xF0\xA0\x80\x80", 0, "-"},
        // Undeclared bytes that are not UTF-8: U+FFFD, never the raw byte.
        {DATA + "/NotUtf8.res", 111, "Caf\xEF\xBF\xBD", 0, "-"},
    };
    for (const SShown& shown : cases)
    {
        SCOPED_TRACE(shown.File + " " + std::to_string(shown.ID));
        SToolRun run = RunTool({"show", shown.File, "--format", "json"});
        ASSERT_EQ(0, run.Status) << run.Output;
        nlohmann::json report = ParseReport(run);
        EXPECT_EQ(2, report.at("formatVersion"));
        bool found = false;
        for (const nlohmann::json& op : report.at("operations"))
        {
            if (op.at("id") != shown.ID)
                continue;
            found = true;
            EXPECT_EQ(shown.Name, op.at("name"));
            EXPECT_EQ(shown.SelfServer, op.at("selfServerMs"));
            EXPECT_EQ(shown.Kept, op.at("keptOverRelog"));
        }
        EXPECT_TRUE(found) << run.Output;
    }
}

// The largest record a part of the file can write, as show reports it for
// a host to size GetDBContext's buffer, holds the record of a part that
// has a timer for every node a perform can reach (an empty sub-group's
// among them), each long enough for the record to keep.
TEST(LockoutToolReports, ShowJsonMaxRecordBytesHoldsTheRecordOfAPartWithEveryTimer)
{
    CScopedTempDir dir;
    const std::string file = "RecordBound.res";
    std::ofstream(file)
        << "<Lockout>\n"
           "  <TypeGroup ID=\"100\" Type=\"1\">\n"
           "    <SubGroup ID=\"110\">\n"
           "      <Operation ID=\"111\" Value=\"1\">\n"
           "        <Affect ID=\"111\" Lockout=\"1200000\"/>\n"
           "        <Affect ID=\"112\" Lockout=\"1200000\"/>\n"
           "        <Affect ID=\"120\" Lockout=\"1200000\"/>\n"
           "        <Affect ID=\"210\" Lockout=\"1200000\"/>\n"
           "      </Operation>\n"
           "      <Operation ID=\"112\" Value=\"2\"/>\n"
           "    </SubGroup>\n"
           "    <SubGroup ID=\"120\"/>\n"
           "  </TypeGroup>\n"
           "  <TypeGroup ID=\"200\" Type=\"2\">\n"
           "    <SubGroup ID=\"210\"><Operation ID=\"211\" Value=\"1\"/></SubGroup>\n"
           "  </TypeGroup>\n"
           "</Lockout>\n";
    SToolRun run = RunTool({"show", file, "--format", "json"});
    ASSERT_EQ(0, run.Status) << run.Output;
    nlohmann::json report = ParseReport(run);
    EXPECT_EQ(8, report.at("nodeIds"));
    const int64_t bound = report.at("maxRecordBytes");
    EXPECT_EQ(4 + 6 * 8, bound);

    CRecordingTraceSink trace;
    CXmlScriptLoader loader;
    ILockoutSys* sys = nullptr;
    ASSERT_EQ(1, CreateLockoutSysObject(&sys, &trace, &loader, file.c_str(), 0));
    CServerEntity owner(1, "hero");
    ILockoutPart* part = sys->CreatePart();
    ASSERT_EQ(1, part->Create(static_cast<IEntity*>(&owner), nullptr, 0));
    ASSERT_EQ(1, part->Perform(1, 1));
    uint8_t buffer[256];
    uint32_t length = sizeof(buffer);
    EXPECT_EQ(1, part->GetDBContext(buffer, &length));
    // 111, 112, the empty sub-group 120 and 211 under sub-group 210.
    EXPECT_EQ(4u + 6u * 4u, length);
    EXPECT_LE(static_cast<int64_t>(length), bound);
    part->Release();
    sys->Release();
}

// A JSON report of a file that cannot be shown is still JSON, with the
// reasons as check gives them.
TEST(LockoutToolReports, JsonOfARefusedOrUnreadableFileHoldsItsProblems)
{
    struct SRefused
    {
        std::vector<std::string> Arguments;
        int Status;
        std::string Kind;
    };
    const SRefused cases[] = {
        {{"show", DATA + "/UnknownAffect.res"}, 2, "unknown-affect"},
        {{"explain", DATA + "/NegativeLockout.res", "1", "1"}, 2, "negative-lockout"},
        {{"show", DATA + "/Malformed.res"}, 3, "malformed-xml"},
        {{"explain", DATA + "/NoSuchFile.res", "1", "1"}, 3, "cannot-open"},
    };
    for (const SRefused& c : cases)
    {
        std::vector<std::string> arguments = c.Arguments;
        arguments.insert(arguments.end(), {"--format", "json"});
        SCOPED_TRACE(arguments[1]);
        SToolRun run = RunTool(arguments);
        EXPECT_EQ(c.Status, run.Status) << run.Output;
        // The report comes whole, then the reasons for people.
        const size_t end = run.Output.find("\n}\n");
        ASSERT_NE(std::string::npos, end) << run.Output;
        nlohmann::json report =
            nlohmann::json::parse(run.Output.substr(0, end + 3), nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << run.Output;
        EXPECT_EQ(2, report.at("formatVersion"));
        EXPECT_EQ(arguments[0], report.at("command"));
        bool found = false;
        for (const nlohmann::json& problem : report.at("problems"))
            found = found || (problem.at("kind") == c.Kind && problem.at("severity") == "error");
        EXPECT_TRUE(found) << report.dump(2);
    }
}

// --- graph -------------------------------------------------------------------

// Every type group, sub-group and operation of `file`, by ID.
std::vector<std::pair<std::string, int32_t>> Elements(const std::string& file)
{
    std::string error;
    std::unique_ptr<CScriptTree> tree = LoadTreeFromFile(file, &error);
    std::vector<std::pair<std::string, int32_t>> elements;
    if (!tree)
    {
        // Records the failure and returns an empty list. The caller's loop then has nothing to
        // check, but the test is already marked as failed.
        ADD_FAILURE() << error;
        return elements;
    }
    for (const auto& group : tree->Root()->Children())
    {
        elements.emplace_back("cluster_", group->ID());
        for (const auto& sub : group->Children())
        {
            elements.emplace_back("cluster_", sub->ID());
            for (const auto& op : sub->Children())
                elements.emplace_back("op_", op->ID());
        }
    }
    return elements;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    // The search resumes one character after each hit, so overlapping occurrences would be counted
    // as well.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// --- slips in attribute names -------------------------------------------------

struct SSlipCase
{
    // The attribute written on an affect entry in place of ID.
    std::string Name;
    // What its warning ends with.
    std::string Text;
};

void PrintTo(const SSlipCase& c, std::ostream* out)
{
    *out << c.Name;
}

class LockoutToolSlip : public ::testing::TestWithParam<SSlipCase>
{
};

// A slip is one edit in three letters, at least one: a two-letter name
// keeps its suggestion.
TEST_P(LockoutToolSlip, NamesTheAttributeMeant)
{
    const SSlipCase& c = GetParam();
    const std::string file = (fs::current_path() / "Slip.res").string();
    std::ofstream(file, std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Lockout>\n"
           "<TypeGroup ID=\"100\" Type=\"1\"><SubGroup ID=\"110\">\n"
           "<Operation ID=\"111\" Value=\"1\"><Affect ID=\"111\" Lockout=\"1500\"/>\n"
           "<Affect "
        << c.Name
        << "=\"110\" Lockout=\"800\"/></Operation>\n"
           "</SubGroup></TypeGroup>\n</Lockout>\n";
    SToolRun run = RunTool({"check", file});
    const std::string warning = file +
                                ":5: warning [unknown-attribute]: <Affect> has attribute \"" +
                                c.Name + "\", which the configuration does not use" + c.Text + "\n";
    EXPECT_NE(std::string::npos, run.Output.find(warning)) << warning << "in:\n" << run.Output;
}

const std::string ID_MEANT = ": did you mean \"ID\"? Without it, the entry names ID -1.";

INSTANTIATE_TEST_SUITE_P(
    Attributes, LockoutToolSlip,
    ::testing::Values(SSlipCase{"IX", ID_MEANT}, SSlipCase{"Id", ID_MEANT},
                      SSlipCase{"IDX", ID_MEANT},
                      SSlipCase{"Lockuot", ": did you mean \"Lockout\"?"},
                      // Two edits in two letters: no slip.
                      SSlipCase{"QQ", " (an affect entry has ID, Lockout, Name)"},
                      SSlipCase{"Tpye", " on an affect entry: the library reads \"Type\" only on "
                                        "a type group"}),
    SCaseName());

// --- control characters in names ----------------------------------------------

// Names that would clear the screen, set the terminal's title and end a
// line: one through character references, one as the raw bytes (ESC, BEL,
// DEL, the C1 CSI U+009B), and a tab and a line feed.
const std::string CONTROL_NAMES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Lockout>\n"
    "<TypeGroup ID=\"100\" Type=\"1\" Name=\"T&#x9;a&#xa;b\">\n"
    "<SubGroup ID=\"110\" Name=\"G\x1b]0;title\x07\">\n"
    "<Operation ID=\"111\" Value=\"1\" Name=\"X&#x1b;[2J&#x7f;&#x9b;1m\">"
    "<Affect ID=\"111\" Lockout=\"1500\"/><Affect ID=\"100\" Lockout=\"800\"/></Operation>\n"
    // 150 ms is 0 on a server: a warning that names the operation.
    "<Operation ID=\"112\" Value=\"2\" Name=\"Y\x1b[2J\x7f\xc2\x9b"
    "1m\"><Affect ID=\"112\" Lockout=\"150\"/></Operation>\n"
    "</SubGroup>\n</TypeGroup>\n</Lockout>\n";

struct SControlCase
{
    std::string Name;
    // "FILE" stands for the file of CONTROL_NAMES.
    std::vector<std::string> Arguments;
    // The output file, or empty for standard output.
    std::string Output;
    // How the operation names must appear, escaped, in the output's bytes.
    std::vector<std::string> Shown;
};

void PrintTo(const SControlCase& c, std::ostream* out)
{
    *out << c.Name;
}

class LockoutToolControlNames : public ::testing::TestWithParam<SControlCase>
{
};

TEST_P(LockoutToolControlNames, AreWrittenOutInEveryFormat)
{
    const SControlCase& c = GetParam();
    const std::string file = (fs::current_path() / "ControlNames.res").string();
    std::ofstream(file, std::ios::binary) << CONTROL_NAMES;
    std::vector<std::string> arguments = c.Arguments;
    std::replace(arguments.begin(), arguments.end(), std::string("FILE"), file);
    SToolRun run = RunTool(arguments);
    ASSERT_LE(0, run.Status) << run.Output;
    ASSERT_GE(1, run.Status) << run.Output;
    const std::string output = c.Output.empty() ? run.Output : ReadText(c.Output);
    // No control character but the line feeds of the format itself.
    for (size_t at = 0; at < output.size(); ++at)
    {
        const unsigned char byte = static_cast<unsigned char>(output[at]);
        const bool c1 = byte == 0xC2 && at + 1 < output.size() &&
                        static_cast<unsigned char>(output[at + 1]) <= 0x9F;
        ASSERT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7F || c1)
            << "byte " << static_cast<int>(byte) << " at " << at << " of:\n"
            << output;
    }
    for (const std::string& shown : c.Shown)
        EXPECT_NE(std::string::npos, output.find(shown)) << shown << " in:\n" << output;
}

// As text, the escapes themselves; in JSON and in dot's quoted labels,
// their backslashes escaped once more.
const std::string X_TEXT = "X\\x1b[2J\\x7f\\u009b1m";
const std::string Y_TEXT = "Y\\x1b[2J\\x7f\\u009b1m";
const std::string X_QUOTED = "X\\\\x1b[2J\\\\x7f\\\\u009b1m";
const std::string Y_QUOTED = "Y\\\\x1b[2J\\\\x7f\\\\u009b1m";

INSTANTIATE_TEST_SUITE_P(
    Formats, LockoutToolControlNames,
    ::testing::Values(
        SControlCase{"ShowText", {"show", "FILE"}, "", {X_TEXT, Y_TEXT}},
        SControlCase{"ShowJson", {"show", "--format", "json", "FILE"}, "", {X_QUOTED, Y_QUOTED}},
        SControlCase{"ExplainText",
                     {"explain", "FILE", "1", "1"},
                     "",
                     {X_TEXT, Y_TEXT, "G\\x1b]0;title\\x07", "T\\x09a\\x0ab"}},
        SControlCase{"ExplainJson",
                     {"explain", "--format", "json", "FILE", "1", "1"},
                     "",
                     {X_QUOTED, Y_QUOTED}},
        SControlCase{"CheckText", {"check", "FILE"}, "", {"operation 112 \"" + Y_TEXT + "\""}},
        SControlCase{"CheckJson", {"check", "--format", "json", "FILE"}, "", {Y_QUOTED}},
        SControlCase{"GraphDot",
                     {"graph", "FILE", "-o", "ControlNames.dot"},
                     "ControlNames.dot",
                     {X_QUOTED, Y_QUOTED, "G\\\\x1b]0;title\\\\x07", "T\\\\x09a\\\\x0ab"}}),
    SCaseName());

// --- many nodes sharing one ID or one pair ------------------------------------

// A file the test makes: `count` elements from `element` (given their index
// from 0) between `head` and `tail`.
std::string Generated(const std::string& head, int count,
                      const std::function<std::string(int)>& element, const std::string& tail)
{
    std::string text = head;
    for (int i = 0; i < count; ++i)
        text += element(i);
    return text + tail;
}

struct SSharedCase
{
    std::string Name;
    std::string Kind;
    // Lines before the first of the elements that share the ID or pair.
    std::string Head;
    std::function<std::string(int)> Element;
    std::string Tail;
};

void PrintTo(const SSharedCase& c, std::ostream* out)
{
    *out << c.Name;
}

class LockoutToolSharedKey : public ::testing::TestWithParam<SSharedCase>
{
};

// The n-th message about a taken ID or pair names the (n+1)-th node with it,
// and each names the first: for 30,000 nodes that share one, every message
// at its own line, in order. (Each message once looked through every node
// with the ID: 45 s for 50,000 groups.)
TEST_P(LockoutToolSharedKey, EveryMessageNamesItsOwnNodeAndTheFirst)
{
    const SSharedCase& c = GetParam();
    const int count = 30000;
    const std::string file = (fs::current_path() / (c.Name + ".res")).string();
    std::ofstream(file, std::ios::binary) << Generated(c.Head, count, c.Element, c.Tail);
    const int first = static_cast<int>(std::count(c.Head.begin(), c.Head.end(), '\n')) + 1;

    const auto start = std::chrono::steady_clock::now();
    SToolRun run = RunTool({"check", file});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Reported, not judged: speed is measured in benchmarks.
    RecordProperty("check_seconds", std::to_string(seconds));
    printf("lockout check of %d nodes sharing one key: %.2f s\n", count, seconds);

    // One line a problem, both loads' message on one: "FILE:LINE: ... [KIND]".
    std::istringstream lines(run.Output);
    std::string text;
    int line = first;
    const std::string firstAt = "(first at line " + std::to_string(first) + ", ";
    while (std::getline(lines, text))
    {
        if (text.find(" [" + c.Kind + "]: ") == std::string::npos)
            continue;
        ++line;
        ASSERT_EQ(file + ":" + std::to_string(line) + ":", text.substr(0, text.find(": ") + 1))
            << text;
        ASSERT_NE(std::string::npos, text.find(firstAt)) << text;
        ASSERT_NE(std::string::npos, text.find("(server and client loads)")) << text;
    }
    EXPECT_EQ(first + count - 1, line) << run.Output.substr(0, 2000);
}

const std::string SHARED_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Lockout>\n"
                                "<TypeGroup ID=\"1\" Type=\"1\">\n";

INSTANTIATE_TEST_SUITE_P(
    Keys, LockoutToolSharedKey,
    ::testing::Values(
        SSharedCase{"GroupIds", "duplicate-group-id",
                    SHARED_HEAD + "<SubGroup ID=\"2\"><Operation ID=\"3\" Value=\"1\"><Affect "
                                  "ID=\"3\" Lockout=\"1000\"/></Operation></SubGroup>\n",
                    [](int) { return std::string("<SubGroup ID=\"7\"/>\n"); },
                    "</TypeGroup>\n</Lockout>\n"},
        SSharedCase{"OperationIds", "duplicate-id", SHARED_HEAD + "<SubGroup ID=\"2\">\n",
                    [](int i)
                    {
                        return "<Operation ID=\"9\" Value=\"" + std::to_string(i + 1) +
                               "\"><Affect ID=\"9\" Lockout=\"1000\"/></Operation>\n";
                    },
                    "</SubGroup>\n</TypeGroup>\n</Lockout>\n"},
        SSharedCase{"Pairs", "duplicate-pair", SHARED_HEAD + "<SubGroup ID=\"2\">\n",
                    [](int i)
                    {
                        const std::string id = std::to_string(i + 10);
                        return "<Operation ID=\"" + id + "\" Value=\"1\"><Affect ID=\"" + id +
                               "\" Lockout=\"1000\"/></Operation>\n";
                    },
                    "</SubGroup>\n</TypeGroup>\n</Lockout>\n"}),
    SCaseName());

TEST(LockoutToolGraph, DotHasABoxPerGroupANodePerOperationAndAnArrowPerAffect)
{
    const std::string out = "LockoutToolGraph.dot";
    SToolRun run = RunTool({"graph", EXAMPLE, "-o", out});
    ASSERT_EQ(0, run.Status) << run.Output;
    const std::string dot = ReadText(out);
    remove(out.c_str());
    for (const auto& element : Elements(EXAMPLE))
    {
        const std::string name = element.first + std::to_string(element.second);
        const std::string declared =
            element.first == "op_" ? "  " + name + " [label=" : "subgraph " + name + " {";
        EXPECT_NE(std::string::npos, dot.find(declared)) << name;
    }
    // One arrow drawn per affect entry; the rest lay the picture out unseen.
    EXPECT_EQ(Count(ReadText(EXAMPLE), "<Affect "),
              Count(dot, " -> ") - Count(dot, "[style=invis, constraint=true]"));
    // Slash's lockout of its group: client and server times as people read
    // them, from the library.
    EXPECT_NE(std::string::npos, dot.find("op_111 -> group_110 [label=\"800 ms\\nserver 600 ms\"]"))
        << dot;
    EXPECT_NE(std::string::npos, dot.find("[label=\"1,500 ms (1.5 s)\\nserver 1,300 ms (1.3 s)\"]"))
        << dot;
    // No shape without words: each node drawn has a label.
    const std::regex declared("\n *([a-z_0-9]+) \\[([^\\]]*)\\];");
    for (std::sregex_iterator it(dot.begin(), dot.end(), declared), end; it != end; ++it)
    {
        const std::string attributes = (*it)[2];
        // The defaults of every node and edge are no node.
        if (attributes.find("style=invis") != std::string::npos || (*it)[1] == "node" ||
            (*it)[1] == "edge")
            continue;
        EXPECT_EQ(std::string::npos, attributes.find("label=\"\"")) << (*it)[0];
        EXPECT_NE(std::string::npos, attributes.find("label=")) << (*it)[0];
    }
    EXPECT_NE(std::string::npos, dot.find("subgraph cluster_legend")) << dot;
}

// What check warns of is marked where it is: the operation, the arrow or
// the group, with the warning's kind.
TEST(LockoutToolGraph, MarksWhatCheckWarnsOf)
{
    const std::string out = "LockoutToolGraph.dot";
    const struct
    {
        std::string File;
        std::string Marked;
    } cases[] = {
        {DATA + "/GbkNames.res", "ID 111\\nwarning: no-self-lockout\", color=\"#d07000\""},
        {DATA + "/LongLockouts.res", "\\nwarning: lost-on-relog\", color=\"#d07000\""},
        {DATA + "/ListOverflow.res", "label=\"sub-group 510 Forty\\nwarning: list-overflow\""},
    };
    for (const auto& c : cases)
    {
        SToolRun run = RunTool({"graph", c.File, "-o", out});
        ASSERT_EQ(0, run.Status) << run.Output;
        const std::string dot = ReadText(out);
        remove(out.c_str());
        EXPECT_NE(std::string::npos, dot.find(c.Marked)) << c.File << "\n" << dot;
    }
}

// PNG and PDF come from Graphviz directly, and a picture fits a 1920 x
// 1080 screen however many operations it shows.
TEST(LockoutToolGraph, PngAndPdfFitAScreen)
{
    if (!LOCKOUT_TEST_GRAPHVIZ)
        GTEST_SKIP() << "no Graphviz this build can run: .dot only";
    for (const std::string& file : {EXAMPLE, DATA + "/ListOverflow.res"})
    {
        SCOPED_TRACE(file);
        const std::string png = "LockoutToolGraph.png";
        SToolRun run = RunTool({"graph", file, "-o", png});
        ASSERT_EQ(0, run.Status) << run.Output;
        const std::string bytes = ReadText(png);
        remove(png.c_str());
        ASSERT_GT(bytes.size(), 24u);
        ASSERT_EQ("\x89PNG", bytes.substr(0, 4));
        const auto word = [&](size_t at)
        {
            return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
                   static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
                   static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
                   static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
        };
        EXPECT_LE(word(16), 1920u);
        EXPECT_LE(word(20), 1080u);
        EXPECT_GT(word(16), 400u);
    }
    const std::string pdf = "LockoutToolGraph.pdf";
    SToolRun run = RunTool({"graph", EXAMPLE, "-o", pdf});
    ASSERT_EQ(0, run.Status) << run.Output;
    EXPECT_EQ(0u, ReadText(pdf).rfind("%PDF-", 0));
    remove(pdf.c_str());
}

TEST(LockoutToolGraph, SvgNamesEveryNode)
{
    if (!LOCKOUT_TEST_GRAPHVIZ)
        GTEST_SKIP() << "no Graphviz this build can run: .dot only";
    const std::string out = "LockoutToolGraph.svg";
    SToolRun run = RunTool({"graph", EXAMPLE, "-o", out});
    ASSERT_EQ(0, run.Status) << run.Output;
    const std::string svg = ReadText(out);
    remove(out.c_str());
    ASSERT_NE(std::string::npos, svg.find("<svg")) << svg.substr(0, 200);
    for (const auto& element : Elements(EXAMPLE))
    {
        const std::string title =
            "<title>" + element.first + std::to_string(element.second) + "</title>";
        EXPECT_NE(std::string::npos, svg.find(title)) << title;
    }
    for (const char* name : {"Slash", "Hearthstone", "Healing potions", "Travel"})
        EXPECT_NE(std::string::npos, svg.find(name)) << name;
}

// --- sim ---------------------------------------------------------------------

// The number after `label` on its summary line ("disagreements        0 in").
long long SummaryNumber(const std::string& output, const std::string& label)
{
    std::smatch match;
    // The label goes into the pattern as it is, so characters special to regular expressions would
    // take effect. Requiring a line start and then spaces and digits keeps "relogs" from matching
    // "relog faults 0".
    const std::regex line("(^|\n)" + label + " +([0-9,]+)");
    // A missing label gives -1, which fails comparisons with 0 and checks for a positive number
    // alike, so callers need no separate test for it.
    if (!std::regex_search(output, match, line))
        return -1;
    // Grouping commas are dropped before the conversion: "20,000" becomes 20000.
    std::string digits;
    for (char c : match[2].str())
    {
        if (c != ',')
            digits += c;
    }
    return std::stoll(digits);
}

struct SSimCase
{
    // Arguments follow the options shared by all cases. Status also chooses the verdict: 0 demands
    // no disagreement, anything else at least one.
    std::string Name;
    std::vector<std::string> Arguments;
    int Status;
    // Expected to show on the summary.
    std::vector<std::string> Texts;
};

void PrintTo(const SSimCase& c, std::ostream* out)
{
    *out << c.Name;
}

class LockoutToolSim : public ::testing::TestWithParam<SSimCase>
{
};

TEST_P(LockoutToolSim, SummarisesTheRunAndComparesServerAndClient)
{
    std::vector<std::string> arguments = {"sim", "--entities",    "200", "--watch-every",
                                          "10",  "--relog-every", "50"};
    arguments.insert(arguments.end(), GetParam().Arguments.begin(), GetParam().Arguments.end());
    SToolRun run = RunTool(arguments);
    ASSERT_EQ(GetParam().Status, run.Status) << run.Output;
    EXPECT_EQ(20000, SummaryNumber(run.Output, "actions")) << run.Output;
    EXPECT_GT(SummaryNumber(run.Output, "refused by cooldowns"), 0) << run.Output;
    EXPECT_GT(SummaryNumber(run.Output, "relogs"), 0) << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find("relog faults 0")) << run.Output;
    const long long sent = SummaryNumber(run.Output, "messages sent");
    EXPECT_GT(sent, 0) << run.Output;
    EXPECT_NE(std::string::npos,
              run.Output.find(", " + std::to_string(sent) + " applied")) // every list arrived
        << run.Output;
    const long long disagreements = SummaryNumber(run.Output, "disagreements");
    if (GetParam().Status == 0)
    {
        EXPECT_EQ(0, disagreements) << run.Output;
    }
    else
    {
        EXPECT_GT(disagreements, 0) << run.Output;
    }
    EXPECT_NE(std::string::npos, run.Output.find("trace messages       none")) << run.Output;
    for (const std::string& text : GetParam().Texts)
        EXPECT_NE(std::string::npos, run.Output.find(text)) << text << "\n" << run.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LockoutToolSim,
    ::testing::Values(
        SSimCase{"ExampleAgrees", {EXAMPLE, "--actions", "20000"}, 0, {EXAMPLE}},
        SSimCase{"ReloadsKeepAgreeing",
                 {EXAMPLE, "--actions", "20000", "--reload-every", "2000"},
                 0,
                 {"reloads              9 (0 refused)"}},
        // A client whose table names the operations by other IDs does not
        // apply the server's lists to them.
        SSimCase{"StaleClientDisagrees",
                 {EXAMPLE, "--actions", "20000", "--client-file", DATA + "/SimStaleClient.res"},
                 4,
                 {"client-free: "}},
        // Forty operations locked at once: the full lists leave some out and
        // the client ends those late; the summary names the cause.
        SSimCase{
            "FullListsExplainLateClientEnds",
            {DATA + "/ListOverflow.res", "--actions", "20000"},
            4,
            {"client-ends-late: ", " of them on operations a full list left out", "list-overflow"}},
        // Forty skills that each lock only themselves out: no perform
        // overflows a list, but the lockouts a player holds at once do.
        SSimCase{"HeldLockoutsBeyondAListExplainFreeClients",
                 {DATA + "/ManyLockouts.res", "--actions", "20000"},
                 4,
                 {"client-free: ", "the client allowed what the server still refused",
                  " of them on operations a full list left out", "too-many-lockouts"}}),
    SCaseName());

// The number before `label` in the output ("30,000 entities restored").
long long NumberBefore(const std::string& output, const std::string& label)
{
    // Takes the first match in the whole output, and the label is again part of the pattern.
    // Exactly one space must separate number and label; -1 means no match.
    std::smatch match;
    if (!std::regex_search(output, match, std::regex("([0-9,]+) " + label)))
        return -1;
    std::string digits = match[1].str();
    digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
    return std::stoll(digits);
}

TEST(LockoutToolSimRestarts, AKilledServerComesBackWithEveryLockoutItsLastSaveKept)
{
    CScopedStoreFile db("LockoutToolTest.restarts.db");
    SToolRun run = RunTool({"sim", EXAMPLE, "--entities", "2000", "--watch-every", "10",
                            "--relog-every", "50", "--duration", "4", "--db", db.Path(),
                            "--save-every", "0.25", "--restart-every", "1"});
    ASSERT_EQ(0, run.Status) << run.Output;
    // Kills come 0.5 to 1.5 s after each start: at least two in 4 s.
    const long long restarts = SummaryNumber(run.Output, "restarts");
    EXPECT_GE(restarts, 2) << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find("restart faults 0")) << run.Output;
    // A round of every entity comes 0.25 s into each life, before its kill
    // but for a stall: every restart, but perhaps one, finds every record.
    // Hearthstone's half hour is always among the lockouts kept.
    EXPECT_GE(NumberBefore(run.Output, "entities restored"), (restarts - 1) * 2000) << run.Output;
    EXPECT_GT(NumberBefore(run.Output, "lockouts kept; restart"), 0) << run.Output;
    EXPECT_GT(NumberBefore(run.Output, "rounds of every entity"), 0) << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find("0 refused, 0 store errors")) << run.Output;
    EXPECT_EQ(0, SummaryNumber(run.Output, "disagreements")) << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find("relog faults 0")) << run.Output;
    // The run says what it does while it runs: its header names the
    // example's 15 operations, and a line each second (not a terminal)
    // counts the actions of every life so far.
    EXPECT_NE(std::string::npos, run.Output.find("4 s, 15 operations; player 1")) << run.Output;
    const std::regex line("\nsim: +([0-9]+)%  ([0-9,]+) actions  ([0-9.]+) s, ");
    std::vector<long long> actions;
    for (std::sregex_iterator it(run.Output.begin(), run.Output.end(), line), end; it != end; ++it)
        actions.push_back(NumberBefore((*it)[0].str(), "actions"));
    EXPECT_GE(actions.size(), 3u) << run.Output;
    EXPECT_TRUE(std::is_sorted(actions.begin(), actions.end())) << run.Output;
    EXPECT_EQ(NumberBefore(run.Output, "in [0-9.]+ s: "), actions.empty() ? -1 : actions.back())
        << run.Output;
}

// More operations than one frame of the channel to the client holds (its
// limit is 1 MiB: 131,072 pairs of the setup, 116,508 states of an
// answer): the server hands them over in pieces and reads answers of any
// size. (A server with restarts starts its client the same way.) Lockouts
// of 500 ms keep the watched player's list from filling up.
TEST(LockoutToolSimRestarts, AFileOfMoreOperationsThanAFrameHoldsRunsToItsSummary)
{
    const int types = 70;
    const int perType = 2000;
    const std::string file = (fs::current_path() / "ManyOperations.res").string();
    {
        std::ofstream out(file, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Lockout>\n";
        int id = 1;
        for (int type = 1; type <= types; ++type, id += 2)
        {
            out << "<TypeGroup ID=\"" << id << "\" Type=\"" << type << "\"><SubGroup ID=\""
                << id + 1 << "\">\n";
            for (int value = 1; value <= perType; ++value)
            {
                const int op = id + 1 + value;
                out << "<Operation ID=\"" << op << "\" Value=\"" << value << "\"><Affect ID=\""
                    << op << "\" Lockout=\"500\"/></Operation>\n";
            }
            id += perType;
            out << "</SubGroup></TypeGroup>\n";
        }
        out << "</Lockout>\n";
    }
    SToolRun run = RunTool({"sim", file, "--entities", "1000", "--watch-every", "100",
                            "--relog-every", "0", "--actions", "300"});
    ASSERT_EQ(0, run.Status) << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find(", 140,000 operations; player 1")) << run.Output;
    EXPECT_EQ(0, SummaryNumber(run.Output, "disagreements")) << run.Output;
    // Every comparison of the watched player asks the client about every
    // operation, in one answer.
    EXPECT_GE(NumberBefore(run.Output, "comparisons"), 140000) << run.Output;
}

TEST(LockoutToolSimRestarts, ARecordNoServerWroteIsRefusedAndItsEntityStartsClean)
{
    CScopedStoreFile db("LockoutToolTest.refused.db");
    {
        CSqliteRecordStore store;
        std::string error;
        ASSERT_TRUE(store.Open(db.Path(), &error)) << error;
        const uint8_t torn[] = {1, 2, 3, 4, 5, 6, 7};
        ASSERT_TRUE(store.Save(SRecordToSave{3, torn, sizeof(torn)}, 1, &error)) << error;
    }
    SToolRun run = RunTool({"sim", EXAMPLE, "--entities", "20", "--actions", "2000", "--db",
                            db.Path(), "--watch-every", "10"});
    ASSERT_EQ(0, run.Status) << run.Output;
    EXPECT_NE(std::string::npos,
              run.Output.find(db.Path() + ": the record of entity 3 is refused: 7 bytes, not a "
                                          "4-byte save time followed by 6-byte lockouts"))
        << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find("1 refused, 0 store errors")) << run.Output;
    EXPECT_EQ(0, SummaryNumber(run.Output, "disagreements")) << run.Output;
}

TEST(LockoutToolSimRestarts, AFileThatIsNoRecordStoreStopsTheRun)
{
    CScopedStoreFile db("LockoutToolTest.garbage.db");
    {
        std::ofstream out(db.Path(), std::ios::binary);
        out << std::string(2048, 'x');
    }
    for (const char* restarts : {"0", "1"})
    {
        SCOPED_TRACE(restarts);
        SToolRun run = RunTool({"sim", EXAMPLE, "--entities", "20", "--duration", "1", "--db",
                                db.Path(), "--restart-every", restarts});
        EXPECT_EQ(3, run.Status) << run.Output;
        EXPECT_NE(std::string::npos, run.Output.find("cannot keep the records: " + db.Path()))
            << run.Output;
    }
}

} // namespace

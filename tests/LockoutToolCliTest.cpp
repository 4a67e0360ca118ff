// The `lockout` tool's command line as scripts and designers meet it: the
// version, usage errors, the exit statuses each --help promises, several
// files and standard input for check, diff of two configurations, explain
// --locked-by, and a tool copied elsewhere or given a UTF-8 file name.
//
// The diff files mark each change they expect with "diff:KIND" on the line
// the change is reported at (tests/data/DiffOld.res, DiffNew.res).
#include "CaseName.h"
#include "ProcessRun.h"
#include "ScopedTempDir.h"
#include "ToolRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#ifndef LOCKOUT_TOOL_PATH
#error "LOCKOUT_TOOL_PATH names the built lockout program"
#endif

namespace
{

namespace fs = std::filesystem;

// The macro comes from the build and is used here as a string, so the path is fixed when the test
// is compiled. The path names below are built from DATA by joining with a slash, so the directory
// needs no slash at its end.
const std::string DATA = LOCKOUT_TEST_DATA_DIR;
const std::string EXAMPLE = LOCKOUT_EXAMPLE_SCRIPT;
// These two must stay below DATA: objects of one source file are constructed from top to bottom,
// and a path built before DATA exists would read a string that is not there yet.
const std::string OLD = DATA + "/DiffOld.res";
const std::string NEW = DATA + "/DiffNew.res";

// Reads a whole file as bytes. A file that cannot be opened gives an empty string and no failure
// here, so a missing data file shows up later, as an empty marker set or as a run on empty
// standard input.
std::string ReadText(const std::string& path)
{
    // u8path takes the name as UTF-8 on every platform, which the tests with Chinese names need.
    // Binary mode keeps line ends as they are, so text piped into the tool is byte for byte what
    // the file holds.
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the built tool once and waits for its status and output. Each call is a new process, so
// nothing carries over between runs except files on disk; a test that needs the same standard
// input twice has to pass it twice.
SToolRun RunTool(const std::vector<std::string>& arguments,
                 const std::string& input = std::string())
{
    return RunProgramOf(LOCKOUT_TOOL_PATH, arguments, input);
}

// The third argument turns exceptions off, so text that is not JSON comes back as a discarded
// value and fails the EXPECT. An ASSERT cannot be used in a function that returns a value, so a
// caller should ASSERT is_object() before calling at(), which throws on a value that is not an
// object.
nlohmann::json ParseReport(const SToolRun& run)
{
    nlohmann::json report = nlohmann::json::parse(run.Output, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << run.Output;
    return report;
}

// --- version -------------------------------------------------------------------

TEST(LockoutToolCli, VersionIsTheProjectsVersion)
{
    SToolRun run = RunTool({"--version"});
    EXPECT_EQ(0, run.Status) << run.Output;
    // The whole output is compared, the final newline included, so an extra banner or warning line
    // fails here as well as a wrong number.
    EXPECT_EQ(std::string("lockout ") + LOCKOUT_PROJECT_VERSION + "\n", run.Output);
}

// --- usage errors ----------------------------------------------------------------

struct SUsageCase
{
    // PrintTo shows this name in place of the struct's bytes, and SCaseName() is the name
    // generator of the suite. GoogleTest wants such names unique within a suite and made of
    // letters and digits, so a new row must keep to that.
    std::string Name;
    std::vector<std::string> Arguments;
    // What the message must name.
    std::string Text;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stand in the
// same namespace as the struct. The same holds for the PrintTo of the other case types.
void PrintTo(const SUsageCase& c, std::ostream* out)
{
    *out << c.Name;
}

class LockoutToolUsage : public ::testing::TestWithParam<SUsageCase>
{
};

// Status 2 alone would not tell a usage error from a refused file, since check gives 2 for both.
// So the message must hold the case's text, and "server load", the words of the summary line that
// check prints for a file, must be absent.
TEST_P(LockoutToolUsage, ExitsWithTwoAndNamesTheWord)
{
    SToolRun run = RunTool(GetParam().Arguments);
    EXPECT_EQ(2, run.Status) << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find(GetParam().Text)) << run.Output;
    // No CLI11 status number and no run of anything.
    EXPECT_EQ(std::string::npos, run.Output.find("server load")) << run.Output;
}

// Each row is one command line with a piece of the message it must give. For example, "chek" with
// a file must exit with 2 and offer "did you mean 'check'?". In NegativeDuration the "-1" has to
// reach the tool as the value of --duration, and the message must show it.
INSTANTIATE_TEST_SUITE_P(
    Lines, LockoutToolUsage,
    ::testing::Values(
        SUsageCase{"UnknownSubcommand", {"bogus"}, "unknown subcommand 'bogus'"},
        SUsageCase{"MisspeltSubcommand", {"chek", EXAMPLE}, "did you mean 'check'?"},
        SUsageCase{"NoSubcommand", {}, "a subcommand is required"},
        SUsageCase{"UnknownOption", {"check", "--bogus", EXAMPLE}, "--bogus"},
        SUsageCase{"UnknownFormat", {"check", "--format", "xml", EXAMPLE}, "xml"},
        SUsageCase{"StandardInputTwice", {"check", "-", "-"}, "only once"},
        SUsageCase{"DiffWithOneFile", {"diff", OLD}, "NEW is required"},
        SUsageCase{"ExplainWithoutPair", {"explain", EXAMPLE}, "--locked-by TYPE VALUE"},
        SUsageCase{"ExplainTypeWithoutValue", {"explain", EXAMPLE, "1"}, "VALUE"},
        SUsageCase{"ExplainBothQuestions",
                   {"explain", EXAMPLE, "1", "1", "--locked-by", "1", "2"},
                   "excludes"},
        SUsageCase{"LockedByOneNumber", {"explain", EXAMPLE, "--locked-by", "1"}, "--locked-by"},
        SUsageCase{"NegativeDuration", {"sim", "--duration", "-1"}, "-1"},
        SUsageCase{"NoEntities", {"sim", "--entities", "0"}, "--entities"}),
    SCaseName());

// --- every exit status is in its subcommand's --help ------------------------------

struct SStatusCase
{
    std::string Name;
    std::vector<std::string> Arguments;
    // The number both the run must return and the subcommand's help must list; a row therefore
    // fails when code and help drift apart, whichever of them was changed.
    int Status;
};

void PrintTo(const SStatusCase& c, std::ostream* out)
{
    *out << c.Name;
}

class LockoutToolStatus : public ::testing::TestWithParam<SStatusCase>
{
};

// Two runs per row: the case itself, then the help of the same subcommand. The status is asserted
// first, so a help text is not searched for a number that the tool did not return.
TEST_P(LockoutToolStatus, IsTheStatusItsHelpPromises)
{
    const SStatusCase& c = GetParam();
    SToolRun run = RunTool(c.Arguments);
    ASSERT_EQ(c.Status, run.Status) << run.Output;

    // A row may begin with --module and its value, which moves the subcommand to index 2: in
    // {"--module", NO_MODULE, "check", EXAMPLE} it is "check". The test looks for --module at
    // index 0 and nowhere else, so a row must put it first and may not be empty.
    const std::string subcommand = c.Arguments[c.Arguments[0] == "--module" ? 2 : 0];
    SToolRun help = RunTool({subcommand, "--help"});
    ASSERT_EQ(0, help.Status) << help.Output;
    // The match holds iterators into help.Output rather than copies, so help must stay alive and
    // unchanged while statuses is in use.
    std::smatch statuses;
    // The group ends at the newline, so the list of statuses has to stand on the one line that
    // begins it. A help text that wraps the list would lose the later numbers here.
    ASSERT_TRUE(std::regex_search(help.Output, statuses, std::regex("Exit status: ([^\n]*)")))
        << help.Output;
    // "... 2 a file was refused ...": the number, then what it means.
    const std::regex listed("(^|, )" + std::to_string(c.Status) + " [a-z]");
    // The number counts at the start of the list or after a comma and a space, and must be
    // followed by a word. For status 2 the pattern is "(^|, )2 [a-z]", which finds ", 2 a file"
    // but neither "12 a" nor a 2 inside a sentence.
    EXPECT_TRUE(std::regex_search(statuses[1].str(), listed))
        << "exit status " << c.Status << " is not in: " << statuses[0];
}

// The rows with this name expect status 3 because the module cannot be loaded, so no file of this
// name may exist where the tests run.
const std::string NO_MODULE = "no-such-module.bin";

// Status 3 has several causes here: a module that does not load, a pair the file does not define,
// a picture format the tool does not write and a missing dot program. The graph rows name their
// output relative to the current directory, without a temporary directory, so GraphDone writes
// into the directory the test was started in.
INSTANTIATE_TEST_SUITE_P(
    Runs, LockoutToolStatus,
    ::testing::Values(
        SStatusCase{"CheckClean", {"check", DATA + "/Clean.res"}, 0},
        SStatusCase{"CheckWarnings", {"check", DATA + "/ServerZeroLockout.res"}, 1},
        SStatusCase{"CheckRefused", {"check", DATA + "/UnknownAffect.res"}, 2},
        SStatusCase{"CheckUsage", {"check", "--format", "xml", EXAMPLE}, 2},
        SStatusCase{"CheckNoModule", {"--module", NO_MODULE, "check", EXAMPLE}, 3},
        SStatusCase{"DiffSame", {"diff", OLD, OLD}, 0},
        SStatusCase{"DiffChanged", {"diff", OLD, NEW}, 1},
        SStatusCase{"DiffRefused", {"diff", OLD, DATA + "/NegativeLockout.res"}, 2},
        SStatusCase{"DiffNoModule", {"--module", NO_MODULE, "diff", OLD, NEW}, 3},
        SStatusCase{"ExplainDone", {"explain", EXAMPLE, "1", "1"}, 0},
        SStatusCase{"ExplainRefused", {"explain", DATA + "/UnknownAffect.res", "5", "1"}, 2},
        SStatusCase{"ExplainUnknownPair", {"explain", EXAMPLE, "--locked-by", "9", "9"}, 3},
        SStatusCase{"GraphDone", {"graph", EXAMPLE, "-o", "LockoutToolCliTest.dot"}, 0},
        SStatusCase{"GraphRefused",
                    {"graph", DATA + "/NegativeLockout.res", "-o", "LockoutToolCliTest.dot"},
                    2},
        SStatusCase{"GraphOtherFormat", {"graph", EXAMPLE, "-o", "picture.gif"}, 3},
        SStatusCase{"GraphNoGraphviz",
                    {"graph", EXAMPLE, "-o", "picture.png", "--dot", "no-such-dot-program"},
                    3},
        SStatusCase{"ShowDone", {"show", EXAMPLE}, 0},
        SStatusCase{"ShowRefused", {"show", DATA + "/DuplicateValue.res"}, 2},
        SStatusCase{"ShowNoModule", {"--module", NO_MODULE, "show", EXAMPLE}, 3},
        SStatusCase{"SimRefused", {"sim", DATA + "/DuplicateValue.res", "--actions", "10"}, 2},
        SStatusCase{"SimUsage", {"sim", "--duration", "0"}, 2},
        SStatusCase{"SimNoModule", {"--module", NO_MODULE, "sim", EXAMPLE, "--actions", "10"}, 3}),
    SCaseName());

// --- check: several files and standard input --------------------------------------

struct SSeveralCase
{
    std::string Name;
    // The arguments after "check", in order. "-" stands for standard input, which is reported as
    // "<stdin>", so this list and Reported differ in that place.
    std::vector<std::string> Files;
    // The content of standard input, for "-".
    std::string Input;
    // The highest status of the single files: a clean file (0) with a warned one (1) gives 1, and
    // a refused one (2) before a clean one still gives 2.
    int Status;
    // The name each report is given, in order.
    std::vector<std::string> Reported;
};

void PrintTo(const SSeveralCase& c, std::ostream* out)
{
    *out << c.Name;
}

class LockoutToolCheckFiles : public ::testing::TestWithParam<SSeveralCase>
{
};

// Runs the same files as text and then as JSON and expects the same status and the same order of
// names from both. The input is handed over again for the second run, because that process reads
// its own standard input.
TEST_P(LockoutToolCheckFiles, ReportsEachFileAndExitsWithTheWorstStatus)
{
    const SSeveralCase& c = GetParam();
    std::vector<std::string> arguments = {"check"};
    arguments.insert(arguments.end(), c.Files.begin(), c.Files.end());

    SToolRun text = RunTool(arguments, c.Input);
    EXPECT_EQ(c.Status, text.Status) << text.Output;
    // Carried from one name to the next, so each search starts at the report found before and the
    // order of the reports is checked too. After a miss it is npos, and the names that follow fail
    // as well.
    size_t at = 0;
    for (const std::string& name : c.Reported)
    {
        // Each report ends with its file's summary line.
        at = text.Output.find(name + ": server load: ", at);
        EXPECT_NE(std::string::npos, at) << name << "\n" << text.Output;
    }

    arguments.insert(arguments.end(), {"--format", "json"});
    SToolRun json = RunTool(arguments, c.Input);
    EXPECT_EQ(c.Status, json.Status) << json.Output;
    nlohmann::json report = ParseReport(json);
    ASSERT_TRUE(report.is_object()) << json.Output;
    // The report carries the status inside it; it must equal the one the process returned, so that
    // a script may rely on either.
    EXPECT_EQ(c.Status, report.at("status"));
    std::vector<std::string> files;
    // The shape of the JSON depends on how many files were given: one file gives an object with
    // "file" at the top, several give an array "files" with one object each. A lone "-" counts as
    // one file.
    if (c.Files.size() == 1)
    {
        files.push_back(report.at("file"));
    }
    else
    {
        for (const nlohmann::json& one : report.at("files"))
            files.push_back(one.at("file"));
    }
    EXPECT_EQ(c.Reported, files);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LockoutToolCheckFiles,
    ::testing::Values(SSeveralCase{"CleanAndWarned",
                                   {DATA + "/Clean.res", DATA + "/ServerZeroLockout.res"},
                                   "",
                                   1,
                                   {DATA + "/Clean.res", DATA + "/ServerZeroLockout.res"}},
                      // A refused file does not stop the files after it.
                      SSeveralCase{"RefusedFirst",
                                   {DATA + "/UnknownAffect.res", DATA + "/Clean.res"},
                                   "",
                                   2,
                                   {DATA + "/UnknownAffect.res", DATA + "/Clean.res"}},
                      SSeveralCase{
                          "StandardInput", {"-"}, ReadText(DATA + "/Clean.res"), 0, {"<stdin>"}},
                      SSeveralCase{"RefusedOnStandardInput",
                                   {DATA + "/Clean.res", "-"},
                                   ReadText(DATA + "/UnknownAffect.res"),
                                   2,
                                   {DATA + "/Clean.res", "<stdin>"}}),
    SCaseName());

TEST(LockoutToolCheckStandardInput, NamesLinesOfTheTextItRead)
{
    SToolRun run = RunTool({"check", "-"}, ReadText(DATA + "/ServerZeroLockout.res"));
    EXPECT_EQ(1, run.Status) << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find("<stdin>:7: warning [server-zero-lockout]"))
        << run.Output;
}

// A parser names where it stopped; the designer is told which element was
// left open and on which line, from a file and from standard input alike.
TEST(LockoutToolCheckMalformed, NamesTheElementLeftOpenAndItsLine)
{
    const std::string file = DATA + "/Malformed.res";
    // Two lines appear in this message and both belong to Malformed.res: 5, where the element was
    // opened, and 6, where the closing tag of its parent was met. The prefix added below uses 6,
    // the place where reading stopped.
    const std::string said =
        "error [malformed-xml]: the file is not well-formed XML: <SubGroup> opened at line 5 is "
        "not closed before </TypeGroup> at line 6";
    for (bool standardInput : {false, true})
    {
        SToolRun run =
            standardInput ? RunTool({"check", "-"}, ReadText(file)) : RunTool({"check", file});
        EXPECT_EQ(2, run.Status) << run.Output;
        // The conditional is a std::string in both cases, so the parts can be joined: from
        // standard input the text searched for begins "<stdin>:6: error [malformed-xml]".
        EXPECT_NE(std::string::npos,
                  run.Output.find((standardInput ? "<stdin>" : file) + ":6: " + said))
            << run.Output;
    }
}

// A CI system reads the SARIF log: one result per problem of the JSON
// report, at the same file and line, its kind the rule, an accepted warning
// suppressed, and every rule a kind check documents.
TEST(LockoutToolCheckSarif, HoldsEveryProblemOfTheReportAtItsLine)
{
    // The three files give the log a mix: a warning, the example script and a refused file, which
    // makes the status 2. Any file may be added, as the test compares the two outputs with each
    // other and not with a fixed list.
    const std::vector<std::string> files = {DATA + "/ServerZeroLockout.res", EXAMPLE,
                                            DATA + "/UnknownAffect.res"};
    std::vector<std::string> arguments = {"check"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    // Copied before either format is appended, so both runs get the same files in the same order.
    std::vector<std::string> json = arguments;
    json.insert(json.end(), {"--format", "json"});
    arguments.insert(arguments.end(), {"--format", "sarif"});
    SToolRun run = RunTool(arguments);
    EXPECT_EQ(2, run.Status) << run.Output;
    nlohmann::json log = ParseReport(run);
    ASSERT_TRUE(log.is_object()) << run.Output;
    EXPECT_EQ("2.1.0", log.at("version"));
    // All files share one run of the log. The count is asserted because the index 0 below is not
    // checked on a const array.
    ASSERT_EQ(1u, log.at("runs").size());
    const nlohmann::json& sarifRun = log.at("runs")[0];
    const nlohmann::json& rules = sarifRun.at("tool").at("driver").at("rules");
    std::set<std::string> ruleIds;
    for (const nlohmann::json& rule : rules)
        ruleIds.insert(rule.at("id").get<std::string>());

    // (file, line, kind, level, suppressed) of the report and of the log.
    using SSeen = std::tuple<std::string, int, std::string, std::string, bool>;
    // A multiset ignores the order of the problems but keeps their number: two equal problems in
    // the report need two equal results in the log, where a plain set would accept one.
    std::multiset<SSeen> reported;
    const nlohmann::json report = ParseReport(RunTool(json));
    for (const nlohmann::json& file : report.at("files"))
    {
        for (const nlohmann::json& problem : file.at("problems"))
        {
            // The test's paths are absolute and plain ASCII.
            const std::string path = problem.at("file");
            reported.emplace(path[0] == '/' ? "file://" + path : path, problem.at("line"),
                             problem.at("kind"), problem.at("severity"), problem.at("allowed"));
        }
    }
    std::multiset<SSeen> logged;
    for (const nlohmann::json& result : sarifRun.at("results"))
    {
        const std::string rule = result.at("ruleId");
        EXPECT_EQ(1u, ruleIds.count(rule)) << rule;
        // A result names its rule twice, by ID and by position in the rules array. Both must lead
        // to the same entry, or a reader that follows the index would show the wrong description;
        // at() throws on an index past the end.
        EXPECT_EQ(rule, rules.at(result.at("ruleIndex").get<size_t>()).at("id"));
        EXPECT_FALSE(result.at("message").at("text").get<std::string>().empty());
        const nlohmann::json& location = result.at("locations").at(0).at("physicalLocation");
        const int line =
            location.contains("region") ? location.at("region").at("startLine").get<int>() : 0;
        // Whether "suppressions" is present stands for the report's "allowed": a result without
        // the member counts as a warning nobody accepted.
        logged.emplace(location.at("artifactLocation").at("uri"), line, rule, result.at("level"),
                       result.contains("suppressions"));
    }
    EXPECT_EQ(reported, logged);
    // Without this, a report and a log that were both empty would compare equal and pass.
    EXPECT_GT(logged.size(), 3u);
}

// --- diff ---------------------------------------------------------------------------

// Every "diff:KIND" marker of `file`: (kind, line).
std::multiset<std::pair<std::string, int>> DiffMarkers(const std::string& file)
{
    // The expectation lives in the data files themselves: a change is added to a test by writing
    // its marker on the line, with no line number to maintain here. A file that cannot be read
    // gives an empty set, which then fails against the changes reported.
    std::multiset<std::pair<std::string, int>> markers;
    std::istringstream lines(ReadText(file));
    std::string line;
    // The kind runs on over small letters and hyphens, so "diff:lockout-added" gives
    // "lockout-added". A marker needs a space before a closing "-->", since the hyphens would
    // otherwise be taken into the kind.
    const std::regex marker("diff:([a-z-]+)");
    for (int number = 1; std::getline(lines, line); ++number)
    {
        // Walks over every match of the line, so one line may carry several markers, each counted
        // with the same number. The default-constructed iterator marks the end.
        for (std::sregex_iterator it(line.begin(), line.end(), marker), end; it != end; ++it)
            markers.emplace((*it)[1], number);
    }
    return markers;
}

TEST(LockoutToolDiff, JsonNamesEveryChangeAtItsLineWithBothTimes)
{
    SToolRun run = RunTool({"diff", OLD, NEW, "--format", "json"});
    ASSERT_EQ(1, run.Status) << run.Output;
    nlohmann::json report = ParseReport(run);
    ASSERT_TRUE(report.is_object()) << run.Output;
    EXPECT_EQ(1, report.at("status"));
    EXPECT_EQ("diff", report.at("command"));
    // The type is checked and not the value, so a new version of the format does not fail this
    // test.
    EXPECT_TRUE(report.at("formatVersion").is_number_integer());
    EXPECT_EQ(OLD, report.at("old").at("file"));
    EXPECT_EQ(NEW, report.at("new").at("file"));
    EXPECT_TRUE(report.at("new").at("server").at("loaded").get<bool>());

    std::multiset<std::pair<std::string, int>> inOld;
    std::multiset<std::pair<std::string, int>> inNew;
    for (const nlohmann::json& change : report.at("changes"))
    {
        ASSERT_FALSE(change.at("text").get<std::string>().empty()) << change.dump();
        const std::string file = change.at("file");
        // Must come before the sorting below, which would count a change at any other path as one
        // of the new file.
        ASSERT_TRUE(file == OLD || file == NEW) << file;
        (file == OLD ? inOld : inNew).emplace(change.at("kind"), change.at("line"));
    }
    // Equality works both ways: a marker without a change fails, and so does a change nobody
    // marked. The table of times in the next test looks in one direction and relies on this for
    // unexpected changes.
    EXPECT_EQ(DiffMarkers(OLD), inOld) << report.at("changes").dump(2);
    EXPECT_EQ(DiffMarkers(NEW), inNew) << report.at("changes").dump(2);
}

// The times behind the kinds: the library's, a server's 200 ms shorter.
TEST(LockoutToolDiff, TimesAreTheLibrarysOnEachSide)
{
    SToolRun run = RunTool({"diff", OLD, NEW, "--format", "json"});
    nlohmann::json report = ParseReport(run);
    ASSERT_TRUE(report.is_object()) << run.Output;
    struct SExpected
    {
        std::string Kind;
        int Value;
        // An object with "old" and "new": nlohmann reads a list of pairs that each begin with a
        // string as an object. A null stands for a side on which there is no such lockout, which
        // is not the same as 0 ms.
        nlohmann::json Server;
        nlohmann::json Client;
    };
    // Server times are the client's less 200 ms: 1500 and 2000 become 1300 and 1800. For Value 7
    // the client has 150 and 180, both under 200, so the server's time is 0 on either side, yet
    // the change still counts as "lengthened" because of the client.
    const SExpected expected[] = {
        {"lengthened", 1, {{"old", 1300}, {"new", 1800}}, {{"old", 1500}, {"new", 2000}}},
        {"shortened", 2, {{"old", 5800}, {"new", 3800}}, {{"old", 6000}, {"new", 4000}}},
        {"lockout-added", 2, {{"old", nullptr}, {"new", 300}}, {{"old", nullptr}, {"new", 500}}},
        {"lockout-removed", 2, {{"old", 800}, {"new", nullptr}}, {{"old", 1000}, {"new", nullptr}}},
        {"added", 6, {{"old", nullptr}, {"new", 2300}}, {{"old", nullptr}, {"new", 2500}}},
        {"removed", 4, {{"old", 2800}, {"new", nullptr}}, {{"old", 3000}, {"new", nullptr}}},
        // Only a client applies it: a server keeps 0 ms before and after.
        {"lengthened", 7, {{"old", 0}, {"new", 0}}, {{"old", 150}, {"new", 180}}},
        {"lengthened", 12, {{"old", 800}, {"new", 1000}}, {{"old", 1000}, {"new", 1200}}},
    };
    for (const SExpected& want : expected)
    {
        bool found = false;
        for (const nlohmann::json& change : report.at("changes"))
        {
            // Kind and Value together pick the row, since Value 2 appears with three kinds. The
            // loop does not stop at the first match, so if several changes share both, each of
            // them must have the expected times.
            if (change.at("kind") != want.Kind || change.at("value") != want.Value)
                continue;
            found = true;
            EXPECT_EQ(want.Server, change.at("server")) << change.dump();
            EXPECT_EQ(want.Client, change.at("client")) << change.dump();
        }
        EXPECT_TRUE(found) << want.Kind << " of Value " << want.Value;
    }
}

// One affect entry on a group changes the lockout of every node under it:
// one change, naming them all and the group.
TEST(LockoutToolDiff, AGroupsLockoutIsOneChangeForAllItsNodes)
{
    SToolRun run = RunTool({"diff", OLD, NEW, "--format", "json"});
    nlohmann::json report = ParseReport(run);
    ASSERT_TRUE(report.is_object()) << run.Output;
    std::vector<nlohmann::json> nova;
    for (const nlohmann::json& change : report.at("changes"))
    {
        if (change.at("value") == 12)
            nova.push_back(change);
    }
    // Exactly one entry is asserted before nova[0] is read; one change per node would give two
    // here.
    ASSERT_EQ(1u, nova.size()) << report.at("changes").dump(2);
    // Its own timer was started by its own entry; the group's reaches the
    // two other spells.
    EXPECT_EQ(nlohmann::json::array({121, 122}), nova[0].at("targets"));
    EXPECT_EQ(120, nova[0].at("via"));
    // "target" is a single ID beside the full list and is the first of it, so a reader that knows
    // one target per change still gets a node of this change.
    EXPECT_EQ(121, nova[0].at("target"));
    const std::string text = nova[0].at("text");
    EXPECT_NE(std::string::npos, text.find("2 nodes through sub-group 120 \"Spells\"")) << text;
}

// A global cooldown (a lockout on the caster's type group) shortened while
// the group gained operations between the old ones: the old nodes are one
// "shortened" change and the new ones one "lockout-added" change, each
// naming the group, however the two kinds of node alternate.
TEST(LockoutToolDiff, AGlobalCooldownIsOneChangeOfEachKindWhateverTheOrder)
{
    // Declared before the files are written and kept to the end of the test, because the names
    // below are relative and both the test and the tool look them up in the current directory.
    CScopedTempDir directory;
    // Writes a script with up to ten operations, IDs 101 to 110 and Values 1 to 10, each locking
    // itself out for 3000 ms. The first also locks out ID 1, the type group, for `cooldown` ms;
    // that entry is the global cooldown under test.
    const auto write = [](const char* name, bool added, int cooldown)
    {
        std::string text = "<Lockout>\n  <TypeGroup ID=\"1\" Type=\"1\" Name=\"Wizard\">\n"
                           "    <SubGroup ID=\"2\">\n";
        for (int i = 1; i <= 10; ++i)
        {
            // Even operations are left out of the old file. It holds 101, 103, 105, 107 and 109,
            // and the new one all ten, so old and new nodes alternate in the order of the file.
            if (i % 2 == 0 && !added)
                continue;
            const std::string id = std::to_string(100 + i);
            text += "      <Operation ID=\"" + id + "\" Value=\"" + std::to_string(i) + "\">" +
                    "<Affect ID=\"" + id + "\" Lockout=\"3000\"/>" +
                    (i == 1 ? "<Affect ID=\"1\" Lockout=\"" + std::to_string(cooldown) + "\"/>"
                            : std::string()) +
                    "</Operation>\n";
        }
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the tool is started on it.
        std::ofstream(name, std::ios::binary)
            << text << "    </SubGroup>\n  </TypeGroup>\n</Lockout>\n";
    };
    write("old.res", false, 5000);
    write("new.res", true, 1000);
    SToolRun run = RunTool({"diff", "old.res", "new.res", "--format", "json"});
    nlohmann::json report = ParseReport(run);
    ASSERT_TRUE(report.is_object()) << run.Output;
    std::map<std::string, nlohmann::json> byKind;
    for (const nlohmann::json& change : report.at("changes"))
    {
        // Looks at what performing the first operation changes. The operations that are new in the
        // second file bring changes of their own under other Values, which this test leaves aside.
        if (change.at("value") != 1)
            continue;
        // Checked before the assignment below, which would replace an earlier change of the same
        // kind and hide that the nodes were split over two.
        EXPECT_EQ(0u, byKind.count(change.at("kind"))) << report.at("changes").dump(2);
        byKind[change.at("kind")] = change;
    }
    ASSERT_EQ(2u, byKind.size()) << report.at("changes").dump(2);
    // For 103 to 109 the group's lockout goes from 5000 to 1000 ms. 101 is in neither list: its
    // own entry of 3000 ms starts its timer, and that is the same in both files. The even nodes
    // did not exist before, so for them the lockout is added.
    EXPECT_EQ(nlohmann::json::array({103, 105, 107, 109}), byKind["shortened"].at("targets"));
    EXPECT_EQ(nlohmann::json::array({102, 104, 106, 108, 110}),
              byKind["lockout-added"].at("targets"));
    for (const auto& change : byKind)
    {
        EXPECT_EQ(1, change.second.at("via"));
        EXPECT_NE(std::string::npos, change.second.at("text").get<std::string>().find(
                                         "through type group 1 \"Wizard\""))
            << change.second.dump();
    }
}

TEST(LockoutToolDiff, TextIsOneFlatLinePerChange)
{
    SToolRun run = RunTool({"diff", OLD, NEW});
    ASSERT_EQ(1, run.Status) << run.Output;
    // Goes through the markers of the new file; changes reported at the old one are sampled below
    // by a single line, the removed "Kick".
    for (const auto& marker : DiffMarkers(NEW))
    {
        const std::string line =
            NEW + ":" + std::to_string(marker.second) + ": " + marker.first + ": operation ";
        const std::string idLine =
            NEW + ":" + std::to_string(marker.second) + ": " + marker.first + ": the operation ";
        // Two wordings are accepted, "operation ..." and "the operation ...", as the marker does
        // not tell which of them a change uses. File, line and kind must match in both.
        EXPECT_TRUE(run.Output.find(line) != std::string::npos ||
                    run.Output.find(idLine) != std::string::npos)
            << line << "\n"
            << run.Output;
    }
    EXPECT_NE(std::string::npos, run.Output.find(OLD + ":19: removed: operation 114 \"Kick\""))
        << run.Output;
    // The newlines on both sides make sure the summary stands on a line of its own. The 9 counts
    // the changes at both files, so a change added to the data files has to be counted here too.
    EXPECT_NE(std::string::npos, run.Output.find("\n9 changes (exit status 1)\n")) << run.Output;
}

TEST(LockoutToolDiff, AFileAgainstItselfChangesNothing)
{
    SToolRun run = RunTool({"diff", EXAMPLE, EXAMPLE, "--format", "json"});
    EXPECT_EQ(0, run.Status) << run.Output;
    nlohmann::json report = ParseReport(run);
    ASSERT_TRUE(report.is_object()) << run.Output;
    EXPECT_TRUE(report.at("changes").empty()) << run.Output;
    // An empty list of changes would also come from a file in which nothing was read; the number
    // of operations shows that the example was really compared.
    EXPECT_GT(report.at("old").at("operations").get<int>(), 10);
}

TEST(LockoutToolDiff, ARefusedFileInJsonCarriesTheLoadsMessages)
{
    SToolRun run = RunTool({"diff", OLD, DATA + "/UnknownAffect.res", "--format", "json"});
    EXPECT_EQ(2, run.Status) << run.Output;
    nlohmann::json report = ParseReport(run);
    ASSERT_TRUE(report.is_object()) << run.Output;
    EXPECT_EQ(2, report.at("status"));
    EXPECT_TRUE(report.at("changes").empty());
    // One refused side does not hide the other: the old file is still reported as loaded, so a
    // reader can tell which of the two needs mending.
    EXPECT_TRUE(report.at("old").at("server").at("loaded").get<bool>());
    const nlohmann::json& refused = report.at("new").at("server");
    EXPECT_FALSE(refused.at("loaded").get<bool>());
    bool named = false;
    // One message of this kind is enough, wherever it stands in the list, so further messages from
    // the load do not disturb the test.
    for (const nlohmann::json& message : refused.at("messages"))
        named = named || message.at("kind") == "unknown-affect";
    EXPECT_TRUE(named) << refused.dump(2);
}

TEST(LockoutToolDiff, ARefusedFileShowsTheLibrarysReason)
{
    SToolRun run = RunTool({"diff", OLD, DATA + "/UnknownAffect.res"});
    EXPECT_EQ(2, run.Status) << run.Output;
    // The library speaks GBK, so finding this UTF-8 text shows that the tool converted the
    // message. The literal holds its characters directly, and this source has to be compiled as
    // UTF-8 for the comparison to work.
    EXPECT_NE(std::string::npos, run.Output.find("影响ID配置有误，对应操作不存在")) << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find("the library refused " + DATA + "/UnknownAffect"))
        << run.Output;
}

// --- explain --locked-by --------------------------------------------------------------

struct SLockedByCase
{
    std::string Name;
    std::string File;
    // Type and Value are kept as text because they go on the command line as they are. The JSON
    // part reads them with std::stoi, which throws on a word, so a row must give numbers.
    std::string Type;
    std::string Value;
    // One pattern per row, in order: "#  PERFORMED  TYPE  VALUE  THROUGH ...".
    std::vector<std::string> Rows;
};

void PrintTo(const SLockedByCase& c, std::ostream* out)
{
    *out << c.Name;
}

class LockoutToolLockedBy : public ::testing::TestWithParam<SLockedByCase>
{
};

// Asks the same question twice, as a table and as JSON, and compares the two row by row. The text
// is checked against the patterns of the case, and the JSON mostly against the text, so a new case
// needs no second set of expectations.
TEST_P(LockoutToolLockedBy, ListsEveryPerformThatLocksItOut)
{
    const SLockedByCase& c = GetParam();
    SToolRun run = RunTool({"explain", c.File, "--locked-by", c.Type, c.Value});
    ASSERT_EQ(0, run.Status) << run.Output;
    EXPECT_EQ(std::string::npos, run.Output.find("note:")) << run.Output;
    std::vector<std::string> rows;
    std::istringstream lines(run.Output);
    std::string line;
    while (std::getline(lines, line))
    {
        // A row begins with its number and two spaces; the heading begins with "#" and is passed
        // over, as are the other lines of the output.
        if (std::regex_match(line, std::regex("^[0-9]+  .*")))
            rows.push_back(line);
    }
    // Asserted, not expected: the loop below indexes c.Rows with the number of rows found, and a
    // longer output would read past its end.
    ASSERT_EQ(c.Rows.size(), rows.size()) << run.Output;
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_TRUE(std::regex_search(rows[i], std::regex(c.Rows[i])))
            << "row " << i + 1 << ": " << rows[i] << "\nexpected: " << c.Rows[i];
    if (c.Rows.empty())
    {
        EXPECT_NE(std::string::npos, run.Output.find("no operation's perform locks it out"))
            << run.Output;
    }

    // The same rows as JSON, each with what was performed and both times.
    SToolRun json =
        RunTool({"explain", c.File, "--locked-by", c.Type, c.Value, "--format", "json"});
    ASSERT_EQ(0, json.Status) << json.Output;
    nlohmann::json report = ParseReport(json);
    ASSERT_TRUE(report.is_object()) << json.Output;
    EXPECT_EQ(std::stoi(c.Type), report.at("operation").at("type"));
    EXPECT_EQ(std::stoi(c.Value), report.at("operation").at("value"));
    ASSERT_EQ(c.Rows.size(), report.at("lockedBy").size()) << json.Output;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const nlohmann::json& row = report.at("lockedBy")[i];
        // "1  Slash  1  1  ...": the performed pair of the text's row.
        std::smatch pair;
        // Two spaces must stand before the first number, so the row number at the start of the
        // line cannot match. In "1  Slash  1  1  sub-group" the search gives 1 and 1, and the
        // first match wins over the times further right.
        ASSERT_TRUE(std::regex_search(rows[i], pair, std::regex("  (-?[0-9]+) +(-?[0-9]+)  ")));
        EXPECT_EQ(std::stoi(pair[1]), row.at("performed").at("type")) << row.dump();
        EXPECT_EQ(std::stoi(pair[2]), row.at("performed").at("value")) << row.dump();
        // "kept" in the text and "started": false in JSON say the same: the lockout found a timer
        // already running and did not start one. Cleave shows it, since its own entry comes first
        // and its group's entry then changes nothing.
        EXPECT_EQ(rows[i].find("kept") == std::string::npos,
                  row.at("client").at("started").get<bool>())
            << row.dump();
    }
}

// Each pattern fixes the number, the name, the pair, the way through and the times, and leaves the
// column before the times open as any number. Patterns that end in "$" also fix the end of the
// row. The last case expects no rows, which makes the test look for the sentence that says so.
INSTANTIATE_TEST_SUITE_P(
    Operations, LockoutToolLockedBy,
    ::testing::Values(
        // Cleave: the melee group's shared cooldown, its own, and Frost
        // Nova's lockout of the melee skills.
        SLockedByCase{"CleaveByTheMeleeGroup",
                      EXAMPLE,
                      "1",
                      "2",
                      {"^1 +Slash +1 +1 +sub-group 110 Melee +[0-9]+ +600 ms +800 ms$",
                       "^2 +Cleave \\(itself\\) +1 +2 +- +[0-9]+ +5,800 ms \\(5.8 s\\) +6,000 ms",
                       "^3 +Cleave \\(itself\\) +1 +2 +sub-group 110 Melee +[0-9]+ +kept +kept$",
                       "^4 +Whirlwind +1 +3 +sub-group 110 Melee +[0-9]+ +800 ms +1,000 ms",
                       "^5 +Frost Nova +1 +11 +sub-group 110 Melee +[0-9]+ +300 ms +500 ms$"}},
        // Through a type group, from another type.
        SLockedByCase{
            "MountByTheReturnScroll",
            EXAMPLE,
            "4",
            "1",
            {"^1 +Scroll of return +2 +2001 +type group 400 Travel > sub-group 410 "
             "Mounts +[0-9]+ +4,800 ms \\(4.8 s\\) +5,000 ms",
             "^2 +Summon mount \\(itself\\) +4 +1 +- +[0-9]+ +2,800 ms \\(2.8 s\\) +3,000 ms"}},
        // Slash's lockout of ID 110 ends on the sub-group that holds the ID
        // (Melee), not on the refused "Potions" that also carries it.
        SLockedByCase{"RefusedGroupIDLeadsToItsHolder",
                      DATA + "/DuplicateGroupId.res",
                      "2",
                      "1",
                      {"^1 +Potion \\(itself\\) +2 +1 +- +[0-9]+ +29,800 ms"}},
        SLockedByCase{"NothingLocksItOut", DATA + "/NoSelfLockout.res", "1", "4", {}}),
    SCaseName());

// --- graph ------------------------------------------------------------------------------

TEST(LockoutToolGraphName, UpperCaseExtensionIsTheSameFormat)
{
    CScopedTempDir directory;
    SToolRun run = RunTool({"graph", EXAMPLE, "-o", "PICTURE.DOT"});
    ASSERT_EQ(0, run.Status) << run.Output;
    // rfind from position 0 can match at the start only, so this asks whether the file begins with
    // "digraph". Reading it back under the name in capitals also shows that the tool did not
    // change the name it was given.
    EXPECT_EQ(0u, ReadText("PICTURE.DOT").rfind("digraph", 0)) << ReadText("PICTURE.DOT");
    // An SVG is drawn by Graphviz, which a machine may lack; the build sets this constant, and
    // without it the DOT check above stands alone.
    if (LOCKOUT_TEST_GRAPHVIZ)
    {
        run = RunTool({"graph", EXAMPLE, "-o", "PICTURE.SVG"});
        ASSERT_EQ(0, run.Status) << run.Output;
        EXPECT_NE(std::string::npos, ReadText("PICTURE.SVG").find("<svg")) << run.Output;
    }
}

// --- an operation by its name ----------------------------------------------------------

struct SNameCase
{
    std::string Name;
    // The words after FILE (or after --locked-by, which is tried too).
    std::vector<std::string> Words;
    int Status;
    // What the output holds: the operation's first line, or the reason.
    std::string Text;
};

void PrintTo(const SNameCase& c, std::ostream* out)
{
    *out << c.Name;
}

class LockoutToolExplainByName : public ::testing::TestWithParam<SNameCase>
{
};

// explain and explain --locked-by take the same words for one operation and
// answer for the same operation as its pair does.
TEST_P(LockoutToolExplainByName, ChoosesTheOperationItsPairNames)
{
    const SNameCase& c = GetParam();
    for (bool lockedBy : {false, true})
    {
        // Adds the form being tried to any failure below, as both passes of the loop share the
        // same lines.
        SCOPED_TRACE(lockedBy ? "--locked-by" : "explain");
        std::vector<std::string> arguments = {"explain", EXAMPLE};
        if (lockedBy)
            arguments.push_back("--locked-by");
        arguments.insert(arguments.end(), c.Words.begin(), c.Words.end());
        SToolRun run = RunTool(arguments);
        EXPECT_EQ(c.Status, run.Status) << run.Output;
        EXPECT_NE(std::string::npos, run.Output.find(c.Text)) << run.Output;
        // Words that name no single operation have no pair to compare with, so such a case ends
        // with its status and message.
        if (c.Status != 0)
            continue;
        // The same answer as the pair gives.
        const std::smatch pair = [&]
        {
            // The match points into run.Output, which outlives it because both belong to this pass
            // of the loop. If nothing is found the result is empty, with a size of 0, and the
            // assertion on 3 (the whole match and two groups) stops the test before pair is used.
            std::smatch found;
            std::regex_search(run.Output, found,
                              std::regex("\\(Type (-?[0-9]+), Value (-?[0-9]+)\\)"));
            return found;
        }();
        ASSERT_EQ(3u, pair.size()) << run.Output;
        std::vector<std::string> byPair = {"explain", EXAMPLE};
        if (lockedBy)
            byPair.push_back("--locked-by");
        byPair.push_back(pair[1]);
        byPair.push_back(pair[2]);
        // The whole output is compared, so nothing in the answer may depend on whether the
        // operation was given by name or by numbers.
        EXPECT_EQ(RunTool(byPair).Output, run.Output);
    }
}

// Status 3 is for words that could be a name but fit no single operation, and 2 for words of the
// wrong form. {"Frost Nova"} is one argument and a name, while {"Frost", "Nova"} is two and is
// read as TYPE VALUE, which must be whole numbers.
INSTANTIATE_TEST_SUITE_P(
    Names, LockoutToolExplainByName,
    ::testing::Values(
        SNameCase{"Exact", {"Slash"}, 0, ":24: operation 111 \"Slash\" (Type 1, Value 1)"},
        SNameCase{"WithASpace", {"Frost Nova"}, 0, "operation 122 \"Frost Nova\""},
        SNameCase{"LetterCaseAside", {"frost nova"}, 0, "operation 122 \"Frost Nova\""},
        SNameCase{"UniquePrefix", {"Hearth"}, 0, "operation 422 \"Hearthstone\""},
        SNameCase{"AmbiguousPrefix", {"Wh"}, 3, "2 operations have names beginning with \"Wh\""},
        SNameCase{"Misspelt", {"Slsh"}, 3, "no operation named \"Slsh\"; did you mean \"Slash\"?"},
        SNameCase{"LoneNumber", {"7"}, 2, "TYPE VALUE"},
        SNameCase{"PairNotNumbers", {"Frost", "Nova"}, 2, "whole numbers"}),
    SCaseName());

// --- where the tool runs from --------------------------------------------------------

// A designer unpacks the tool and the library into a directory of their
// own, named in their language: the tool loads the library beside it, not
// the one it was built with, and starts its client process from there.
TEST(LockoutToolCopied, LoadsTheLibraryBesideItself)
{
    // Two copies are made: "alone" gets the tool without its library, and the directory with the
    // Chinese name gets both. The first shows that the tool does not fall back on the library of
    // the build tree, the second that it finds the one next to it.
    CScopedTempDir directory;
    const fs::path tool = fs::u8path(LOCKOUT_TOOL_PATH);
    const fs::path module = fs::u8path(LOCKOUT_TOOL_MODULE);
    const fs::path alone = "alone";
    const fs::path shipped = fs::u8path("\xE5\xB7\xA5\xE5\x85\xB7"); // 工具
    fs::create_directory(alone);
    fs::create_directory(shipped);
    fs::copy_file(tool, alone / tool.filename());
    fs::copy_file(tool, shipped / tool.filename());
    fs::copy_file(module, shipped / module.filename());
    // Made absolute so that starting the program does not depend on the current directory.
    // u8string() gives a std::string in C++17, which this line needs.
    const std::string shippedTool = fs::absolute(shipped / tool.filename()).u8string();

    SToolRun show = RunProgramOf(shippedTool, {"show", EXAMPLE});
    EXPECT_EQ(0, show.Status) << show.Output;
    SToolRun sim =
        RunProgramOf(shippedTool, {"sim", EXAMPLE, "--entities", "10", "--actions", "200"});
    EXPECT_EQ(0, sim.Status) << sim.Output;
    // The spaces are part of the text, so a change to the column widths of the summary breaks this
    // line. Zero disagreements needs a simulation that really ran, which goes further than the
    // show command above.
    EXPECT_NE(std::string::npos, sim.Output.find("disagreements        0")) << sim.Output;
    // Without its library it says so, whatever the build tree holds.
    SToolRun bare =
        RunProgramOf(fs::absolute(alone / tool.filename()).u8string(), {"show", EXAMPLE});
    EXPECT_EQ(3, bare.Status) << bare.Output;
    EXPECT_NE(std::string::npos, bare.Output.find("cannot load")) << bare.Output;
}

// File names in any script, as a Chinese team names its files.
TEST(LockoutToolFileNames, Utf8NameIsReadAndShown)
{
    CScopedTempDir directory;
    const std::string folder = "\xE7\xAD\x96\xE5\x88\x92";             // 策划
    const std::string name = folder + "/\xE5\x86\xB7\xE5\x8D\xB4.res"; // 冷却.res
    // The folder must exist before the copy, as copy_file does not create directories.
    fs::create_directory(fs::u8path(folder));
    fs::copy_file(fs::u8path(DATA + "/ServerZeroLockout.res"), fs::u8path(name));

    SToolRun run = RunTool({"check", name});
    EXPECT_EQ(1, run.Status) << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find(name + ":7: warning [server-zero-lockout]"))
        << run.Output;
    // A SARIF log names it as a relative URI, its bytes percent-encoded.
    SToolRun sarif = RunTool({"check", name, "--format", "sarif"});
    EXPECT_NE(std::string::npos,
              sarif.Output.find("\"uri\": \"%E7%AD%96%E5%88%92/%E5%86%B7%E5%8D%B4.res\""))
        << sarif.Output;
}

// The library copies the path it was given into its GBK message byte for
// byte; the tool shows those bytes as the name typed, in every command.
TEST(LockoutToolFileNames, Utf8NameInALibraryMessageIsShownAsTyped)
{
    CScopedTempDir directory;
    const std::string name = "\xE5\x86\xB7\xE5\x8D\xB4-utf8.res"; // 冷却-utf8.res
    // UnknownAffect.res is used because the library refuses it, and the message about the refusal
    // is the one that contains the path.
    fs::copy_file(fs::u8path(DATA + "/UnknownAffect.res"), fs::u8path(name));
    // "读取脚本" ... "失败"
    const std::string message =
        "\xE8\xAF\xBB\xE5\x8F\x96\xE8\x84\x9A\xE6\x9C\xAC" + name + "\xE5\xA4\xB1\xE8\xB4\xA5";
    // The first element is written out as a vector so that the type of the list can be deduced;
    // the bare braces after it then follow that type.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"check", name},
                                                      {"show", name},
                                                      {"check", name, "--format", "json"},
                                                      {"sim", name, "--actions", "10"}})
    {
        SToolRun run = RunTool(arguments);
        EXPECT_EQ(2, run.Status) << arguments[0] << "\n" << run.Output;
        EXPECT_NE(std::string::npos, run.Output.find(message)) << arguments[0] << "\n"
                                                               << run.Output;
    }
}

// Without FILE a subcommand answers about the file the library loads by
// default, scp/Lockout.res under the current directory, and about nothing
// else: where there is none it says what it looked for.
TEST(LockoutToolDefaultFile, IsTheLibrarysDefaultUnderTheCurrentDirectory)
{
    CScopedTempDir directory;
    const std::vector<std::vector<std::string>> commands = {
        {"check"}, {"show"}, {"graph", "-o", "out.dot"}, {"sim", "--actions", "10"}};
    // This loop has to run before scp is created below: it tests that each subcommand stops with 3
    // when the default file is absent.
    for (const std::vector<std::string>& command : commands)
    {
        SToolRun run = RunTool(command);
        EXPECT_EQ(3, run.Status) << command[0] << "\n" << run.Output;
        EXPECT_NE(std::string::npos,
                  run.Output.find("scp/Lockout.res is not in the current directory"))
            << command[0] << "\n"
            << run.Output;
        // The message must not point to an example script in its place, which could lead a user to
        // take the answer for one about their own file.
        EXPECT_EQ(std::string::npos, run.Output.find("examples")) << run.Output;
    }
    fs::create_directory("scp");
    fs::copy_file(fs::u8path(DATA + "/ServerZeroLockout.res"), "scp/Lockout.res");
    SToolRun check = RunTool({"check"});
    EXPECT_EQ(1, check.Status) << check.Output;
    EXPECT_NE(std::string::npos,
              check.Output.find("scp/Lockout.res:7: warning [server-zero-lockout]"))
        << check.Output;
    // The same file gives 1 from check and 0 from show: its warning is a result for check alone,
    // and show succeeds once the file is loaded.
    SToolRun show = RunTool({"show"});
    EXPECT_EQ(0, show.Status) << show.Output;
    EXPECT_NE(std::string::npos, show.Output.find("scp/Lockout.res")) << show.Output;
    SToolRun graph = RunTool({"graph", "-o", "out.dot"});
    EXPECT_EQ(0, graph.Status) << graph.Output;
    // The graph is written to the name given with -o in the current directory, not beside the
    // script in scp.
    EXPECT_TRUE(fs::is_regular_file("out.dot"));
}

} // namespace

// The `lockout` tool on what an unlucky operator hands it: a device, a FIFO
// or a file over the loader's limit in place of a configuration, files of
// hundreds of lines or attributes, and failures the system makes (memory,
// a thread it will not start): each ends with its documented status and a
// line that names the cause, never a crash or a wait.
#include "ProcessRun.h"
#include "ScopedTempDir.h"
#include "ToolRun.h"
#include "XmlScriptLoader.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#ifndef LOCKOUT_TOOL_PATH
#error "LOCKOUT_TOOL_PATH names the built lockout program"
#endif

namespace
{

namespace fs = std::filesystem;

const std::string EXAMPLE = LOCKOUT_EXAMPLE_SCRIPT;

// Runs the tool with `arguments`; its standard output and error together.
SToolRun RunTool(const std::vector<std::string>& arguments)
{
    return RunProgramOf(LOCKOUT_TOOL_PATH, arguments);
}

void Write(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The environment variable `name` set for the life of the object, and then
// as it was.
class CScopedVariable
{
public:
    CScopedVariable(const char* name, const std::string& value) : m_Name(name)
    {
        const char* before = getenv(name);
        m_Had = before != nullptr;
        m_Before = before != nullptr ? before : "";
        Set(value.c_str());
    }
    ~CScopedVariable() { Set(m_Had ? m_Before.c_str() : nullptr); }
    CScopedVariable(const CScopedVariable&) = delete;
    CScopedVariable& operator=(const CScopedVariable&) = delete;

private:
    void Set(const char* value)
    {
#ifdef _WIN32
        _putenv_s(m_Name, value != nullptr ? value : "");
#else
        if (value != nullptr)
            setenv(m_Name, value, 1);
        else
            unsetenv(m_Name);
#endif
    }

    const char* m_Name;
    bool m_Had = false;
    std::string m_Before;
};

// Commands that read one file, with the status each gives for a file the
// loader cannot read: check reports it as a refused file, the others as a
// file they cannot work on.
struct SCommand
{
    std::vector<std::string> Arguments;
    int UnreadableStatus;
};

const SCommand FILE_COMMANDS[] = {
    {{"show"}, 3},
    {{"check"}, 2},
    {{"explain", "", "1", "1"}, 3},
};

std::vector<std::string> ArgumentsFor(const SCommand& command, const std::string& file)
{
    std::vector<std::string> arguments = command.Arguments;
    if (arguments.size() == 1)
        arguments.push_back(file);
    else
        arguments[1] = file;
    return arguments;
}

TEST(LockoutToolInput, WhatIsNoRegularFileIsRefusedAtOnce)
{
    CScopedTempDir scratch;
    std::vector<std::string> paths;
#ifdef _WIN32
    paths.push_back("NUL");
#else
    paths.push_back("/dev/zero");
    const std::string fifo = (scratch.Path() / "fifo.res").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
    paths.push_back(fifo);
#endif
    for (const std::string& path : paths)
    {
        for (const SCommand& command : FILE_COMMANDS)
        {
            SCOPED_TRACE(command.Arguments[0] + " " + path);
            const SToolRun run = RunTool(ArgumentsFor(command, path));
            EXPECT_EQ(run.Status, command.UnreadableStatus) << run.Output;
            EXPECT_NE(run.Output.find(path), std::string::npos) << run.Output;
            EXPECT_NE(run.Output.find("cannot read the script file: it is not a regular file"),
                      std::string::npos)
                << run.Output;
        }
    }
}

TEST(LockoutToolInput, FileOverTheLimitIsRefusedWithItsSize)
{
    CScopedTempDir scratch;
    const fs::path path = scratch.Path() / "huge.res";
    Write(path, "<Lockout/>");
    std::error_code failed;
    fs::resize_file(path, SCRIPT_MAX_BYTES + 1, failed);
    if (failed)
        GTEST_SKIP() << "no sparse file of 1 GiB here: " << failed.message();
    for (const SCommand& command : FILE_COMMANDS)
    {
        SCOPED_TRACE(command.Arguments[0]);
        const SToolRun run = RunTool(ArgumentsFor(command, path.string()));
        EXPECT_EQ(run.Status, command.UnreadableStatus) << run.Output;
        EXPECT_NE(run.Output.find("the script has 1073741825 bytes, more than the 1073741824 (1 "
                                  "GiB) a script may have"),
                  std::string::npos)
            << run.Output;
    }
}

// A configuration whose affect entry stands after `blanks` blank lines,
// accepted by an allow comment on the line before it.
std::string AfterBlankLines(int blanks)
{
    std::string text = "<Lockout>\n"
                       "<TypeGroup ID=\"1\" Type=\"1\" Name=\"Melee\">\n"
                       "<SubGroup ID=\"2\" Name=\"Swings\">\n"
                       "<Operation ID=\"3\" Value=\"1\" Name=\"Slash\">\n";
    text += std::string(static_cast<size_t>(blanks), '\n');
    text += "<!-- lockout-check: allow server-zero-lockout -->\n"
            "<Affect ID=\"3\" Lockout=\"150\"/>\n"
            "</Operation></SubGroup></TypeGroup></Lockout>\n";
    return text;
}

TEST(LockoutToolInput, LinesAfterHundredsOfBlankLinesAreTheirOwn)
{
    CScopedTempDir scratch;
    for (int blanks : {10, 300, 5000})
    {
        SCOPED_TRACE(std::to_string(blanks) + " blank lines");
        const fs::path path = scratch.Path() / "blank.res";
        Write(path, AfterBlankLines(blanks));
        // The comment ends on line 5 + blanks and accepts the warning of the
        // entry on the next line.
        const SToolRun run = RunTool({"check", path.string(), "--format", "json"});
        EXPECT_EQ(run.Status, 0) << run.Output;
        EXPECT_EQ(run.Output.find("unused-allow"), std::string::npos) << run.Output;
        EXPECT_NE(run.Output.find("\"line\": " + std::to_string(6 + blanks)), std::string::npos)
            << run.Output;
    }
}

TEST(LockoutToolInput, ElementOfHundredsOfAttributesIsReadByEveryCommand)
{
    CScopedTempDir scratch;
    std::string affect = "<Affect ID=\"111\" Lockout=\"1500\"";
    for (int i = 0; i < 300; ++i)
        affect += " Extra" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    const std::string text = "<Lockout>\n<TypeGroup ID=\"100\" Type=\"1\" Name=\"Melee\">\n"
                             "<SubGroup ID=\"110\" Name=\"Swings\">\n"
                             "<Operation ID=\"111\" Value=\"1\" Name=\"Slash\">\n" +
                             affect + "/>\n</Operation></SubGroup></TypeGroup></Lockout>\n";
    const fs::path path = scratch.Path() / "wide.res";
    Write(path, text);

    // Every attribute the configuration does not use is a warning.
    SToolRun run = RunTool({"check", path.string()});
    EXPECT_EQ(run.Status, 1) << run.Output;
    EXPECT_NE(run.Output.find("0 errors, 300 warnings"), std::string::npos) << run.Output;
    run = RunTool({"show", path.string()});
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_NE(run.Output.find("Slash"), std::string::npos) << run.Output;
    run = RunTool({"sim", path.string(), "--entities", "5", "--actions", "200"});
    EXPECT_EQ(run.Status, 0) << run.Output;
}

// A failure the system makes in the middle of a subcommand, thrown where a
// subcommand's own would come from: status 3 and a line with the cause.
TEST(LockoutToolInput, FailureOfTheSystemEndsWithStatusThreeAndItsCause)
{
    const struct
    {
        const char* Kind;
        const char* Line;
    } cases[] = {
        {"bad_alloc", "lockout: stopped: out of memory\n"},
        {"length_error", "lockout: stopped: basic_string::_M_create\n"},
        {"system_error", "lockout: stopped: the system refused: thread: "},
        {"other", "lockout: stopped: an unknown failure\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Kind);
        CScopedVariable failure("LOCKOUT_TOOL_FAIL_WITH", c.Kind);
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"check", EXAMPLE},
              {"show", EXAMPLE},
              {"sim", "--duration", "1"}})
        {
            SCOPED_TRACE(arguments[0]);
            const SToolRun run = RunTool(arguments);
            EXPECT_EQ(run.Status, 3) << run.Output;
            EXPECT_EQ(run.Output.rfind(c.Line, 0), 0u) << run.Output;
        }
    }
}

#ifndef _WIN32
// Lines of `path` that hold `text`.
size_t LinesHolding(const fs::path& path, const std::string& text)
{
    std::ifstream in(path);
    size_t count = 0;
    for (std::string line; std::getline(in, line);)
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// The tool asks for huge pages from within (ToolMainLinux.cpp) and never
// starts itself over: one execve, run as it is or set-user-ID by another
// user (whose environment glibc cleans). Needs root (to make the program
// set-user-ID and to run it as nobody) and strace.
TEST(LockoutToolInput, ToolNeverStartsItselfOver)
{
    if (geteuid() != 0 || !fs::exists("/usr/bin/strace") || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root, strace and setpriv";
    CScopedTempDir scratch;
    const fs::path tool = scratch.Path() / "lockout";
    fs::copy_file(LOCKOUT_TOOL_PATH, tool);
    fs::copy_file(LOCKOUT_TOOL_MODULE, scratch.Path() / fs::path(LOCKOUT_TOOL_MODULE).filename());
    fs::permissions(scratch.Path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    ASSERT_EQ(chmod(tool.c_str(), 04755), 0) << strerror(errno);
    const fs::path trace = scratch.Path() / "execve.txt";
    // A sanitized build's leak check cannot run under strace.
    const char* sanitizer = getenv("ASAN_OPTIONS");
    CScopedVariable noLeakCheck("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") +
                                                    (sanitizer != nullptr ? ":" : "") +
                                                    "detect_leaks=0");
    const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups"};
    for (bool setUserID : {false, true})
    {
        SCOPED_TRACE(setUserID ? "set-user-ID, run by nobody" : "run as it is");
        std::vector<std::string> argv = {"strace",       "-f", "-e",
                                         "trace=execve", "-o", trace.string()};
        if (setUserID)
            argv.insert(argv.end(), asNobody.begin(), asNobody.end());
        argv.push_back(tool.string());
        argv.push_back("--version");
        std::string error;
        const int status = RunProgram(argv, (scratch.Path() / "out.txt").string(), &error);
        ASSERT_EQ(status, 0) << error << ReadFileBytes(scratch.Path() / "out.txt");
        EXPECT_NE(ReadFileBytes(scratch.Path() / "out.txt").find("lockout "), std::string::npos);
        // The tool started by its path (by setpriv, when that runs first),
        // and nothing else started.
        EXPECT_EQ(LinesHolding(trace, "execve(\"" + tool.string() + "\""), 1u);
        EXPECT_EQ(LinesHolding(trace, "execve("), setUserID ? 2u : 1u);
    }
}
#endif

} // namespace

/*
 * Parses the text record an agent run leaves behind, sets the environment such a run inherits, and
 * lists and waits for child processes. Parsing is all or nothing: a malformed record comes back as
 * a default one, with no fields half filled. Variables have to be set before the agent starts,
 * since a child gets its environment at launch. Waiting builds on the listing, which has one
 * version for Windows and one for Linux, and should come before a read that needs the whole
 * record.
 */
#include "AlarmAgentRecord.h"

#include "ScopedTempDir.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// The header's extern declarations give these constants external linkage; without that include, a
// const at namespace scope would be local to this file.
const char AGENT_RECORD_VARIABLE[] = "FAKE_ALARM_AGENT_RECORD";
const char AGENT_HOLD_VARIABLE[] = "FAKE_ALARM_AGENT_HOLD";
const char AGENT_PROBE_HANDLE_VARIABLE[] = "FAKE_ALARM_AGENT_PROBE_HANDLE";
const char AGENT_PROBE_PATH_VARIABLE[] = "FAKE_ALARM_AGENT_PROBE_PATH";

SAgentRecord ReadAgentRecord(const std::filesystem::path& path)
{
    SAgentRecord record;
    const std::string text = ReadFileBytes(path);
    if (text.empty())
        return record;
    size_t at = 0;
    size_t expectedArgs = 0;
    while (at < text.size())
    {
        // Here `at` is just past the previous entry's line end, so the key runs from there to the
        // next '='. An unknown key is skipped along with its value.
        const size_t equals = text.find('=', at);
        if (equals == std::string::npos)
            return SAgentRecord();
        const std::string key = text.substr(at, equals - at);
        at = equals + 1;
        if (key == "arg")
        {
            // "<length>:<bytes>\n": the bytes may hold anything, even line ends.
            const size_t colon = text.find(':', at);
            if (colon == std::string::npos)
                return SAgentRecord();
            const size_t length = std::strtoul(text.substr(at, colon - at).c_str(), nullptr, 10);
            // For "arg=3:a=b\n" the colon is at 5, the bytes fill 6 to 8 and the line end is at 9:
            // 5 + 1 + 3 + 1 = 10 fits the size of 10, and parsing resumes at 10.
            if (colon + 1 + length + 1 > text.size() || text[colon + 1 + length] != '\n')
                return SAgentRecord();
            record.Args.push_back(text.substr(colon + 1, length));
            at = colon + 1 + length + 1;
            continue;
        }
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return SAgentRecord();
        const std::string value = text.substr(at, end - at);
        at = end + 1;
        if (key == "pid")
            record.Pid = std::strtoul(value.c_str(), nullptr, 10);
        else if (key == "exe")
            record.Exe = value;
        else if (key == "cwd")
            record.Cwd = value;
        else if (key == "fds")
            record.Fds = value;
        else if (key == "stdio")
            record.Stdio = value;
        else if (key == "probe")
            record.Probe = value;
        else if (key == "show")
            record.Show = std::atoi(value.c_str());
        else if (key == "argc")
            expectedArgs = std::strtoul(value.c_str(), nullptr, 10);
    }
    // Catches a record cut off between lines: "argc=2" followed by one arg entry counts as no
    // record.
    if (record.Args.size() != expectedArgs)
        return SAgentRecord();
    record.Present = true;
    return record;
}

void SetAgentEnvironment(const char* name, const std::string& value)
{
#if defined(_WIN32)
    // The process's own block, which CreateProcess hands on.
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

std::filesystem::path AgentDoneMarker(const std::filesystem::path& record)
{
    // += appends to the file name without a separator, where /= would add a path component:
    // "run.txt" becomes "run.txt.done".
    std::filesystem::path marker = record;
    marker += ".done";
    return marker;
}

#if defined(_WIN32)

namespace
{
const char AGENT_PROGRAM[] = "FakeAlarmAgent.exe";
}

std::vector<unsigned long> StartedAgents()
{
    // Windows keeps no list of a process's children: every running process
    // whose parent is this one and whose program is the fake agent. Any
    // other (wine's own services can carry a parent id this process reuses)
    // is never counted.
    const DWORD self = GetCurrentProcessId();
    std::vector<unsigned long> agents;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return agents;
    PROCESSENTRY32 entry = {};
    // Process32First fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    {
        if (entry.th32ParentProcessID == self && lstrcmpiA(entry.szExeFile, AGENT_PROGRAM) == 0)
            agents.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return agents;
}

void AwaitStartedAgents()
{
    for (unsigned long pid : StartedAgents())
    {
        // SYNCHRONIZE is the only access right the wait needs.
        HANDLE agent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
        if (agent == nullptr)
            continue; // already gone
        WaitForSingleObject(agent, INFINITE);
        CloseHandle(agent);
    }
}

#else

std::vector<unsigned long> StartedAgents()
{
    // The children of every thread of this process.
    std::vector<unsigned long> children;
    // With an error code the iterator doesn't throw when the directory can't be opened; the loop
    // then has nothing to visit.
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
    {
        std::ifstream list(task.path() / "children");
        unsigned long pid = 0;
        while (list >> pid)
            children.push_back(pid);
    }
    return children;
}

void AwaitStartedAgents()
{
    for (unsigned long pid : StartedAgents())
    {
        // Waited for without reaping it.
        siginfo_t info = {};
        // WNOWAIT leaves the ended child waitable, so a later wait still gets its status. Only an
        // interrupting signal repeats the call; another error, such as a child already reaped,
        // ends the loop.
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR)
        {
        }
    }
}

#endif

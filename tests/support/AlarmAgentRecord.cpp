#include "AlarmAgentRecord.h"

#include "ScopedTempDir.h"

#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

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
    std::filesystem::path marker = record;
    marker += ".done";
    return marker;
}

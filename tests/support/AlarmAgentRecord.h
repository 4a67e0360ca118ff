// What the fake alarm agent (FakeAlarmAgent.cpp) wrote down about one run,
// and how a test points it at a record file.
#ifndef LOCKOUT_TESTS_ALARMAGENTRECORD_H
#define LOCKOUT_TESTS_ALARMAGENTRECORD_H

#include <filesystem>
#include <string>
#include <vector>

struct SAgentRecord
{
    bool Present = false; // false: no record (the agent did not run, or not yet)
    unsigned long Pid = 0;
    std::string Exe;
    std::string Cwd;
    std::string Fds;   // Linux: descriptors above 2 the agent started with
    std::string Stdio; // Linux: where its descriptors 0, 1 and 2 lead
    std::string Probe; // Windows: "open" when it held the test's probe handle
    int Show = -2;     // Windows: the window-show request, -1 for none
    std::vector<std::string> Args;
};

// Reads a record; Present stays false when there is none or it is malformed.
SAgentRecord ReadAgentRecord(const std::filesystem::path& path);

// Sets (or, for an empty value, removes) a variable of this process's
// environment, which the agent inherits.
void SetAgentEnvironment(const char* name, const std::string& value);

// The variables the fake agent reads.
extern const char AGENT_RECORD_VARIABLE[];
extern const char AGENT_HOLD_VARIABLE[];
extern const char AGENT_PROBE_HANDLE_VARIABLE[];
extern const char AGENT_PROBE_PATH_VARIABLE[];

// The process ids of the fake agents this process started that have not
// been reaped (Linux) or are still running (Windows).
std::vector<unsigned long> StartedAgents();

// Waits until every fake agent this process started has ended, also one
// the library left running because it was slower than the library's own
// wait (a loaded machine), so its record is whole. Reaps nothing: the
// library's own reaping sees what it would have. Must not be called while
// a held agent waits for its release.
void AwaitStartedAgents();

// The fake agent writes RECORD.done when a held run is let go.
std::filesystem::path AgentDoneMarker(const std::filesystem::path& record);

#endif

// A program of the reference host started as a child process, with a
// message channel to it: how one test drives a second host process (a game
// client beside a game server, which one process cannot be at once).
#ifndef LOCKOUT_HOST_CHILDPROCESS_H
#define LOCKOUT_HOST_CHILDPROCESS_H

#include "MsgChannel.h"

#include <stdint.h>

#include <string>
#include <vector>

class CChildProcess
{
public:
    // Appended to a program's base name on this system ("" or ".exe").
    static const char PROGRAM_SUFFIX[];

    CChildProcess();
    // Closes the channel, which tells a well-behaved child to end, and waits
    // for it.
    ~CChildProcess();

    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts `program` with `arguments` and, last, one more argument naming
    // the child's ends of a new channel, which the child opens with
    // CMsgChannel::FromArgument. No other stream of this process's own is
    // handed down. False, with the reason in `error`, when the program could
    // not be started.
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               std::string* error);

    // This side of the channel to the child.
    CMsgChannel& Channel() { return m_Channel; }

    // Ends the child at once, as a crash would (SIGKILL; TerminateProcess on
    // Windows): it runs no more code of its own. Wait still has to be
    // called, and answers -1. False when no child is running or it cannot
    // be ended.
    bool Kill();

    // Waits for the child to end and gives its exit code; -1 when none was
    // started, when it was already waited for, or when it ended abnormally.
    int Wait();

    // Waits for `process` (a process id on Linux, a process HANDLE on
    // Windows, closed here) to end. True, with its exit code in `code`, when
    // it ended normally; false when it cannot be waited for or was killed.
    static bool WaitForExit(intptr_t process, int* code);

    // The directory holding the running program (UTF-8), without a final
    // separator; empty when it cannot be had.
    static std::string ProgramDirectory();

private:
    CMsgChannel m_Channel;
    // Process id (Linux) or process HANDLE (Windows); -1 when none.
    intptr_t m_Process;
    bool m_Killed;
};

#endif

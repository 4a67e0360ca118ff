/*
 * Collects a child process's exit code, at the latest on destruction.
 */
#include "ChildProcess.h"

CChildProcess::CChildProcess() : m_Process(-1), m_Killed(false)
{
}

CChildProcess::~CChildProcess()
{
    m_Channel.Close();
    Wait();
}

int CChildProcess::Wait()
{
    if (m_Process == -1)
        return -1;
    const intptr_t process = m_Process;
    // Cleared first, so a repeated Wait returns -1 at once.
    m_Process = -1;
    int code = -1;
    const bool ended = WaitForExit(process, &code);
    const bool killed = m_Killed;
    m_Killed = false;
    // A killed child yields -1, even with exit code 0.
    return ended && !killed ? code : -1;
}

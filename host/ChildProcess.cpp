#include "ChildProcess.h"

CChildProcess::CChildProcess() : m_Process(-1)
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
    m_Process = -1;
    int code = -1;
    return WaitForExit(process, &code) ? code : -1;
}

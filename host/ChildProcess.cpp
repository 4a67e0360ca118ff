#include "ChildProcess.h"

CChildProcess::CChildProcess() : m_Process(-1)
{
}

CChildProcess::~CChildProcess()
{
    m_Channel.Close();
    Wait();
}

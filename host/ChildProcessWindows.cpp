// Child processes on Windows: CreateProcessW (paths and arguments are UTF-8,
// so a program under any directory name starts), the channel two anonymous
// pipes whose child ends alone are inheritable.
#include "ChildProcess.h"

#include "CommandLine.h"
#include "Utf8Wide.h"

#include <windows.h>

#include <vector>

const char CChildProcess::PROGRAM_SUFFIX[] = ".exe";

namespace
{

std::string LastErrorText(const char* what)
{
    return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

} // namespace

bool CChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                          std::string* error)
{
    std::string ignored;
    std::string& reason = error != nullptr ? *error : ignored;
    if (m_Process != -1)
    {
        reason = "a child process is already running";
        return false;
    }
    CMsgChannel mine, childs;
    if (!CMsgChannel::CreatePair(&mine, &childs))
    {
        reason = LastErrorText("CreatePipe");
        return false;
    }
    HANDLE childRead = reinterpret_cast<HANDLE>(childs.ReadEnd());
    HANDLE childWrite = reinterpret_cast<HANDLE>(childs.WriteEnd());
    if (!SetHandleInformation(childRead, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
        !SetHandleInformation(childWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    {
        reason = LastErrorText("SetHandleInformation");
        return false;
    }

    // An inherited handle keeps its value in the child, so the numbers can
    // travel on the command line.
    std::string line;
    AppendQuotedArgument(&line, program);
    for (const std::string& argument : arguments)
        AppendQuotedArgument(&line, argument);
    AppendQuotedArgument(&line, CMsgChannel::ArgumentFor(childs.ReadEnd(), childs.WriteEnd()));

    std::wstring wideProgram = Utf8ToWide(program);
    std::wstring wideLine = Utf8ToWide(line);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof(process));
    if (!CreateProcessW(wideProgram.c_str(), &wideLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process))
    {
        reason = LastErrorText(("CreateProcess " + program).c_str());
        return false;
    }
    CloseHandle(process.hThread);
    // The child holds its own copies now; without closing ours the child
    // would never read the end of the stream.
    childs.Close();
    m_Process = reinterpret_cast<intptr_t>(process.hProcess);
    m_Channel = std::move(mine);
    return true;
}

bool CChildProcess::Kill()
{
    if (m_Process == -1 || !(TerminateProcess(reinterpret_cast<HANDLE>(m_Process), 137) != 0))
        return false;
    m_Killed = true;
    return true;
}

bool CChildProcess::WaitForExit(intptr_t process, int* code)
{
    HANDLE handle = reinterpret_cast<HANDLE>(process);
    DWORD exitCode = 0;
    bool ended = WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0 &&
                 GetExitCodeProcess(handle, &exitCode);
    CloseHandle(handle);
    if (ended)
        *code = static_cast<int>(exitCode);
    return ended;
}

std::string CChildProcess::ProgramDirectory()
{
    // Long paths: the buffer grows until the name fits.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;)
    {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::string();
        if (length < path.size())
        {
            std::string text = WideToUtf8(std::wstring(path.data(), length));
            size_t separator = text.find_last_of("\\/");
            return separator == std::string::npos ? std::string() : text.substr(0, separator);
        }
        if (path.size() >= 32768)
            return std::string();
        path.resize(path.size() * 2);
    }
}

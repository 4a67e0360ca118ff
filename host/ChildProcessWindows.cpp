// Child processes on Windows: CreateProcess, the channel two anonymous pipes
// whose child ends alone are inheritable.
#include "ChildProcess.h"

#include <windows.h>

const char CChildProcess::PROGRAM_SUFFIX[] = ".exe";

namespace
{

// One argument quoted so that the C runtime's parser of the child gives it
// back unchanged: backslashes count only before a quote.
void AppendQuoted(std::string* line, const std::string& argument)
{
    if (!line->empty())
        *line += ' ';
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
    {
        *line += argument;
        return;
    }
    *line += '"';
    size_t backslashes = 0;
    for (char c : argument)
    {
        if (c == '\\')
        {
            ++backslashes;
            continue;
        }
        if (c == '"')
            line->append(backslashes * 2 + 1, '\\');
        else
            line->append(backslashes, '\\');
        backslashes = 0;
        *line += c;
    }
    line->append(backslashes * 2, '\\');
    *line += '"';
}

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
    AppendQuoted(&line, program);
    for (const std::string& argument : arguments)
        AppendQuoted(&line, argument);
    AppendQuoted(&line, CMsgChannel::ArgumentFor(childs.ReadEnd(), childs.WriteEnd()));

    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof(process));
    if (!CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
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

int CChildProcess::Wait()
{
    if (m_Process == -1)
        return -1;
    HANDLE process = reinterpret_cast<HANDLE>(m_Process);
    m_Process = -1;
    DWORD code = 0;
    bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
                 GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return ended ? static_cast<int>(code) : -1;
}

std::string CChildProcess::ProgramDirectory()
{
    char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    if (length == 0 || length >= sizeof(path))
        return std::string();
    std::string text(path, length);
    size_t separator = text.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : text.substr(0, separator);
}

// Running a program on Windows: CreateProcess with a command line quoted
// for the C runtime's parser, its output to a file if asked.
#include "ProcessRun.h"

#include "ChildProcess.h"
#include "CommandLine.h"

#include <windows.h>

namespace
{

std::string LastError(const std::string& what)
{
    return what + " (error " + std::to_string(GetLastError()) + ")";
}

} // namespace

int RunProgram(const std::vector<std::string>& argv, const std::string& outputFile,
               std::string* error)
{
    if (argv.empty())
    {
        *error = "no program to run";
        return -1;
    }
    std::string line;
    for (const std::string& argument : argv)
        AppendQuotedArgument(&line, argument);

    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    HANDLE output = INVALID_HANDLE_VALUE;
    BOOL inherit = FALSE;
    if (!outputFile.empty())
    {
        SECURITY_ATTRIBUTES attributes;
        ZeroMemory(&attributes, sizeof(attributes));
        attributes.nLength = sizeof(attributes);
        attributes.bInheritHandle = TRUE;
        output = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &attributes,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (output == INVALID_HANDLE_VALUE)
        {
            *error = LastError("cannot create " + outputFile);
            return -1;
        }
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = output;
        startup.hStdError = output;
        inherit = TRUE;
    }
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof(process));
    BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, inherit, 0, nullptr, nullptr,
                                  &startup, &process);
    if (output != INVALID_HANDLE_VALUE)
        CloseHandle(output);
    if (!started)
    {
        *error = LastError("cannot run " + argv[0]);
        return -1;
    }
    CloseHandle(process.hThread);
    int code = 0;
    if (!CChildProcess::WaitForExit(reinterpret_cast<intptr_t>(process.hProcess), &code))
    {
        *error = LastError("no exit code from " + argv[0]);
        return -1;
    }
    return code;
}

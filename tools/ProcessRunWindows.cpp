// Running a program on Windows: CreateProcessW with a command line quoted
// for the C runtime's parser (UTF-16, so any file name passes), its output
// to a file if asked.
#include "ProcessRun.h"

#include "ChildProcess.h"
#include "CommandLine.h"
#include "Utf8Wide.h"

#include <windows.h>

namespace
{

std::string LastError(const std::string& what)
{
    return what + " (error " + std::to_string(GetLastError()) + ")";
}

} // namespace

int RunProgram(const std::vector<std::string>& argv, const std::string& outputFile,
               std::string* error, const std::string& inputFile)
{
    if (argv.empty())
    {
        *error = "no program to run";
        return -1;
    }
    std::string line;
    // CreateProcessW takes one string instead of a vector, so each argument is quoted for the
    // child's parser to split the line back into the same arguments.
    for (const std::string& argument : argv)
        AppendQuotedArgument(&line, argument);

    std::wstring wideLine = Utf8ToWide(line);

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    HANDLE output = INVALID_HANDLE_VALUE;
    HANDLE input = INVALID_HANDLE_VALUE;
    BOOL inherit = FALSE;
    if (!outputFile.empty())
    {
        // The child inherits a handle only if it is marked inheritable here and the inherit flag
        // is set below; one without the other leaves it without its streams.
        SECURITY_ATTRIBUTES attributes;
        ZeroMemory(&attributes, sizeof(attributes));
        attributes.nLength = sizeof(attributes);
        attributes.bInheritHandle = TRUE;
        output = CreateFileW(Utf8ToWide(outputFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                             &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (output == INVALID_HANDLE_VALUE)
        {
            *error = LastError("cannot create " + outputFile);
            return -1;
        }
        if (!inputFile.empty())
        {
            input = CreateFileW(Utf8ToWide(inputFile).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (input == INVALID_HANDLE_VALUE)
            {
                *error = LastError("cannot open " + inputFile);
                // The output file is already open, so this early return has to close it.
                CloseHandle(output);
                return -1;
            }
        }
        startup.dwFlags = STARTF_USESTDHANDLES;
        // Without an input file the child gets a null standard input, not this process's own.
        startup.hStdInput = input != INVALID_HANDLE_VALUE ? input : nullptr;
        startup.hStdOutput = output;
        startup.hStdError = output;
        inherit = TRUE;
    }
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof(process));
    // CreateProcessW may write into the command line, so it gets the local buffer rather than a
    // constant string. With a null application name it takes the program from the first argument
    // and searches for it.
    BOOL started = CreateProcessW(nullptr, &wideLine[0], nullptr, nullptr, inherit, 0, nullptr,
                                  nullptr, &startup, &process);
    // A started child holds its own inherited copies, so these are closed whether or not the start
    // succeeded.
    if (output != INVALID_HANDLE_VALUE)
        CloseHandle(output);
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
    if (!started)
    {
        *error = LastError("cannot run " + argv[0]);
        return -1;
    }
    // Only the process handle is needed for the wait.
    CloseHandle(process.hThread);
    int code = 0;
    if (!CChildProcess::WaitForExit(reinterpret_cast<intptr_t>(process.hProcess), &code))
    {
        *error = LastError("no exit code from " + argv[0]);
        return -1;
    }
    return code;
}

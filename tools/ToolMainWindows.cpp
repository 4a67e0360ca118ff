// The tool's entry on Windows: the arguments arrive as UTF-16 (wmain), so a
// file name in any script survives, and become UTF-8 like everything the
// tool handles; the console is told that the output is UTF-8.
#include "LockoutTool.h"
#include "Utf8Wide.h"

#include <windows.h>

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    // The console's code page outlives the program: it is given back.
    const UINT consolePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i)
        arguments.push_back(WideToUtf8(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    const int status = RunLockoutTool(argc, pointers.data());
    if (consolePage != 0)
        SetConsoleOutputCP(consolePage);
    return status;
}

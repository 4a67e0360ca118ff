// Operating-system services on Windows.
#include "Platform/Platform.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <windows.h>

#include <psapi.h>

namespace Platform
{

const char PATH_SEPARATOR = '\\';
const char LOG_DIR_SUFFIX[] = "\\log\\";

bool ToLocalTime(int64_t calendarTime, SLocalTime* out)
{
    __time64_t t = static_cast<__time64_t>(calendarTime);
    struct tm local;
    if (out == nullptr || _localtime64_s(&local, &t) != 0)
        return false;
    out->Year = local.tm_year + 1900;
    out->Month = local.tm_mon + 1;
    out->Day = local.tm_mday;
    out->Hour = local.tm_hour;
    out->Minute = local.tm_min;
    out->Second = local.tm_sec;
    return true;
}

size_t CurrentDirectory(char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(size), buffer);
    if (length == 0 || length >= size)
    {
        // 0 is a failure; a length >= size is the size the path would need.
        buffer[0] = '\0';
        return 0;
    }
    return length;
}

bool MakeDirectory(const char* path)
{
    return CreateDirectoryA(path, nullptr) != 0;
}

void DebugOutput(const char* text)
{
    OutputDebugStringA(text);
}

size_t ExecutableBaseName(char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = '\0';
    // The result is the length copied, 0 on failure; a cut name may lack
    // its terminator.
    size_t length =
        GetModuleBaseNameA(GetCurrentProcess(), nullptr, buffer, static_cast<DWORD>(size));
    if (length >= size)
        length = size - 1;
    buffer[length] = '\0';
    return length;
}

bool RunHiddenProgram(const char* program, const char* const* arguments, size_t count,
                      uint32_t waitMs)
{
    const size_t MAX_ARGUMENTS = 8;
    if (program == nullptr || count > MAX_ARGUMENTS || (count > 0 && arguments == nullptr))
        return false;

    // The path is quoted like every argument: unquoted, a path with a blank
    // would start whatever program its first word names.
    char commandLine[2048];
    int used = snprintf(commandLine, sizeof(commandLine), "\"%s\"", program);
    for (size_t i = 0; i < count && used >= 0 && static_cast<size_t>(used) < sizeof(commandLine);
         ++i)
    {
        int more = snprintf(commandLine + used, sizeof(commandLine) - used, " \"%s\"",
                            arguments[i] != nullptr ? arguments[i] : "");
        used = more < 0 ? more : used + more;
    }
    if (used < 0)
        return false;

    STARTUPINFOA startup;
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started;
    memset(&started, 0, sizeof(started));
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
        return false;

    // Closing the handles does not stop the program.
    WaitForSingleObject(started.hProcess, waitMs);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

} // namespace Platform

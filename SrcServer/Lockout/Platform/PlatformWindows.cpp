// Operating-system services on Windows.
#include "Platform/Platform.h"

#include <string.h>
#include <time.h>
#include <windows.h>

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

} // namespace Platform

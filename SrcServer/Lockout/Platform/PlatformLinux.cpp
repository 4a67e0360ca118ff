// Operating-system services on Linux.
#include "Platform/Platform.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace Platform
{

const char PATH_SEPARATOR = '/';
const char LOG_DIR_SUFFIX[] = "/log/";

bool ToLocalTime(int64_t calendarTime, SLocalTime* out)
{
    time_t t = static_cast<time_t>(calendarTime);
    struct tm local;
    if (out == nullptr || localtime_r(&t, &local) == nullptr)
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
    if (getcwd(buffer, size) == nullptr)
    {
        buffer[0] = '\0';
        return 0;
    }
    return strlen(buffer);
}

bool MakeDirectory(const char* path)
{
    return mkdir(path, 0755) == 0;
}

void DebugOutput(const char* text)
{
    fputs(text, stderr);
}

} // namespace Platform

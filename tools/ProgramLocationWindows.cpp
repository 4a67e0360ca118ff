/*
 * Asks Windows for the executable's path and cuts it before the last separator.
 */
#include "ProgramLocation.h"

#include "Utf8Wide.h"

#include <windows.h>

#include <vector>

std::string ProgramDirectory()
{
    // Long paths: grow the buffer until the name fits.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;)
    {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::string();
        // A truncated name gives a length equal to the buffer size, so only a smaller one proves
        // that it fitted.
        if (length < path.size())
        {
            std::string file = WideToUtf8(std::wstring(path.data(), length));
            size_t slash = file.find_last_of("\\/");
            return slash == std::string::npos ? std::string() : file.substr(0, slash);
        }
        // Doubling from 260 reaches 33280, the last size tried.
        if (path.size() >= 32768)
            return std::string();
        path.resize(path.size() * 2);
    }
}

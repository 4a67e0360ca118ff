/*
 * Converts between UTF-8 and UTF-16 through the Windows API so that a UTF-8 path can be opened
 * with _wfopen.
 */
#include "Utf8File.h"
#include "Utf8Wide.h"

#include <windows.h>

std::wstring Utf8ToWide(const std::string& text)
{
    // The API treats a size of 0 as an error, so empty text is answered here.
    if (text.empty())
        return std::wstring();
    const int size = static_cast<int>(text.size());
    // The call without a buffer only measures. The size is explicit, so no terminator is counted:
    // "é.txt" is 6 bytes and gives 5 units.
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], length);
    return wide;
}

std::string WideToUtf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int size = static_cast<int>(text.size());
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &utf8[0], length, nullptr, nullptr);
    return utf8;
}

FILE* OpenUtf8File(const std::string& path, const char* mode)
{
    return _wfopen(Utf8ToWide(path).c_str(), Utf8ToWide(mode).c_str());
}

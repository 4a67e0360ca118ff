/*
 * Converts between UTF-8 and UTF-16 and opens files through the wide functions. Each conversion
 * calls the system twice, once to measure and once to fill. The regular-file variant checks for a
 * directory by path, then takes type and size from the opened file.
 */
#include "Utf8File.h"
#include "Utf8Wide.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

std::wstring Utf8ToWide(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    const int size = static_cast<int>(text.size());
    // The explicit length means no terminator is counted: the two bytes of "é" measure as 1,
    // exactly the string's size.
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

FILE* OpenUtf8RegularFile(const std::string& path, EFileKind* kind, uint64_t* size)
{
    *kind = EFileKind::REGULAR;
    *size = 0;
    const std::wstring wide = Utf8ToWide(path);
    // Windows opens no directory as a file; it is told apart first so that
    // the refusal says what it is.
    struct _stat64 status;
    // A failed stat is not reported here: _wfopen then fails on the same path and sets errno for
    // the caller.
    if (_wstat64(wide.c_str(), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFDIR)
    {
        *kind = EFileKind::DIRECTORY;
        return nullptr;
    }
    FILE* file = _wfopen(wide.c_str(), L"rb");
    if (file == nullptr)
        return nullptr;
    if (_fstat64(_fileno(file), &status) != 0)
    {
        const int error = errno;
        fclose(file);
        errno = error;
        return nullptr;
    }
    // A device name such as NUL does open, so it is told apart only by the open file's mode.
    if ((status.st_mode & _S_IFMT) != _S_IFREG)
    {
        *kind = EFileKind::OTHER;
        fclose(file);
        return nullptr;
    }
    *size = static_cast<uint64_t>(status.st_size);
    return file;
}

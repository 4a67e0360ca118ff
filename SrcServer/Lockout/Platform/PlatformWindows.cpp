// Operating-system services on Windows.
#include "Platform/Platform.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <windows.h>

#include <new>

// The process-status DLL's own entry points, present on every Windows,
// rather than the kernel32 aliases of Windows 7 and later.
#define PSAPI_VERSION 1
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

namespace
{

HANDLE ToHandle(FileHandle file)
{
    return reinterpret_cast<HANDLE>(file);
}

// True when the opened object is a link (a reparse point: a symbolic link
// or a junction) or a directory, which the library's files never are.
bool IsLinkOrDirectory(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information))
        return true;
    return (information.dwFileAttributes &
            (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0;
}

} // namespace

ECreateResult CreateNewFile(const char* path, FileHandle* file)
{
    if (file == nullptr)
        return FILE_NOT_CREATED;
    *file = NO_FILE;
    if (path == nullptr || path[0] == '\0')
        return FILE_NOT_CREATED;
    // CREATE_NEW: an existing name, a link included, is never opened. Others
    // may read the dump while it is written, never write to it.
    HANDLE created = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (created == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
            GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES)
            return FILE_NAME_TAKEN;
        return FILE_NOT_CREATED;
    }
    *file = reinterpret_cast<FileHandle>(created);
    return FILE_CREATED;
}

FileHandle OpenForAppend(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return NO_FILE;
    // The link itself is opened, not what it leads to, and then refused.
    HANDLE file =
        CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return NO_FILE;
    if (IsLinkOrDirectory(file))
    {
        CloseHandle(file);
        return NO_FILE;
    }
    return reinterpret_cast<FileHandle>(file);
}

bool WriteFileAt(FileHandle file, uint64_t offset, const void* data, size_t size)
{
    if (file == NO_FILE || (size > 0 && data == nullptr))
        return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        OVERLAPPED at;
        memset(&at, 0, sizeof(at));
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(ToHandle(file), bytes, chunk, &written, &at) || written == 0)
            return false;
        bytes += written;
        offset += written;
        size -= written;
    }
    return true;
}

bool AppendToFile(FileHandle file, const void* data, size_t size)
{
    if (file == NO_FILE || (size > 0 && data == nullptr))
        return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(ToHandle(file), bytes, chunk, &written, nullptr) || written == 0)
            return false;
        bytes += written;
        size -= written;
    }
    return true;
}

bool CloseFile(FileHandle file)
{
    return file != NO_FILE && CloseHandle(ToHandle(file)) != 0;
}

bool RemoveFile(const char* path)
{
    return path != nullptr && DeleteFileA(path) != 0;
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

namespace
{

// A command line being built in a fixed buffer; what does not fit is cut.
class CCommandLine
{
public:
    CCommandLine(char* buffer, size_t size) : m_Buffer(buffer), m_Size(size), m_Used(0)
    {
        m_Buffer[0] = '\0';
    }

    void Put(char c)
    {
        if (m_Used + 1 < m_Size)
        {
            m_Buffer[m_Used++] = c;
            m_Buffer[m_Used] = '\0';
        }
    }

    void Put(char c, size_t times)
    {
        for (size_t i = 0; i < times; ++i)
            Put(c);
    }

    // The program's path, in double quotes: unquoted, a path with a blank
    // would start whatever program its first word names. The system takes
    // the program name up to the closing quote, with no escapes.
    void PutProgram(const char* path)
    {
        Put('"');
        for (const char* at = path; *at != '\0'; ++at)
            Put(*at);
        Put('"');
    }

    // One argument in double quotes, so the usual command-line rules give
    // it back unchanged: backslashes are doubled before a quote (the
    // argument's own, which is escaped, or the closing one). Texts are GBK,
    // whose second byte of a character may equal a backslash or a quote
    // and is copied as it stands.
    void PutArgument(const char* argument)
    {
        Put(' ');
        Put('"');
        size_t backslashes = 0;
        for (const unsigned char* at = reinterpret_cast<const unsigned char*>(argument);
             *at != '\0'; ++at)
        {
            if (*at == '\\')
            {
                ++backslashes;
                continue;
            }
            if (*at == '"')
            {
                Put('\\', 2 * backslashes + 1);
                Put('"');
            }
            else
            {
                Put('\\', backslashes);
                Put(static_cast<char>(*at));
                if (*at >= 0x81 && *at <= 0xFE && at[1] != '\0')
                    Put(static_cast<char>(*++at));
            }
            backslashes = 0;
        }
        Put('\\', 2 * backslashes);
        Put('"');
    }

private:
    char* m_Buffer;
    size_t m_Size;
    size_t m_Used;
};

} // namespace

bool RunHiddenProgram(const char* program, const char* const* arguments, size_t count,
                      uint32_t waitMs)
{
    const size_t MAX_ARGUMENTS = 8;
    if (program == nullptr || count > MAX_ARGUMENTS || (count > 0 && arguments == nullptr))
        return false;

    char commandLine[2048];
    CCommandLine line(commandLine, sizeof(commandLine));
    line.PutProgram(program);
    for (size_t i = 0; i < count; ++i)
        line.PutArgument(arguments[i] != nullptr ? arguments[i] : "");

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

// Large pages need a privilege a game server is not given; the system's
// own demand paging stays.
void AdviseLargePages(void*, size_t)
{
}

// The 32-bit module's address space is 2 GB: no room is given to place an
// array on a boundary of pages it does not have.
void* AllocateLargeArray(size_t size)
{
    return ::operator new(size, std::nothrow);
}

void FreeLargeArray(void* memory, size_t)
{
    ::operator delete(memory);
}

void* AllocateSystemBlock(size_t size)
{
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeSystemBlock(void* block, size_t)
{
    if (block != nullptr)
        VirtualFree(block, 0, MEM_RELEASE);
}

} // namespace Platform

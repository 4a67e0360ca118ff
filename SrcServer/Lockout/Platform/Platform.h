// The operating system as the library uses it. Everything that differs
// between Windows and Linux lives behind these declarations, implemented
// once per system (PlatformWindows.cpp, PlatformLinux.cpp); the clocks live
// in a file of their own per system (ClockWindows.cpp, ClockLinux.cpp) so a
// test build can link a controllable clock in their place at no cost to the
// real one.
#ifndef LOCKOUT_PLATFORM_H
#define LOCKOUT_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

namespace Platform
{

// Broken-down local time, fields as a calendar shows them.
struct SLocalTime
{
    int Year;   // e.g. 2014
    int Month;  // 1-12
    int Day;    // 1-31
    int Hour;   // 0-23
    int Minute; // 0-59
    int Second; // 0-60
};

// --- Clocks (ClockWindows.cpp, ClockLinux.cpp) -----------------------------

// Milliseconds since an arbitrary start, wrapping every 2^32 ms. Only
// differences taken modulo 2^32 are meaningful.
uint32_t TickCount();

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t CalendarTime();

// --- Everything else (PlatformWindows.cpp, PlatformLinux.cpp) --------------

// Converts a calendar time to local time; false when it cannot.
bool ToLocalTime(int64_t calendarTime, SLocalTime* out);

// Writes the process's current directory into `buffer` (zero-terminated).
// Returns its length, or 0 (and an empty text) when it cannot be had: it
// does not fit, or it cannot be read (Linux: it was deleted).
size_t CurrentDirectory(char* buffer, size_t size);

// Creates one directory. False when it could not be made, including when it
// exists already; callers that only need it to exist ignore the result.
bool MakeDirectory(const char* path);

// Text for a debugger: OutputDebugString on Windows, standard error on Linux.
void DebugOutput(const char* text);

// The directory separator, and the log directory's name between two of them
// ("\log\" on Windows, "/log/" on Linux), appended to the current directory.
extern const char PATH_SEPARATOR;
extern const char LOG_DIR_SUFFIX[];

// The running executable's file name, with its extension and without
// directories, zero-terminated and cut to fit. Its length, or 0 (and an
// empty text) when it cannot be had.
size_t ExecutableBaseName(char* buffer, size_t size);

// Starts the program at the absolute path `program` with `arguments`
// (`count` of them, 8 at most) as its own arguments: no shell, no handle of
// the caller inherited, the caller's environment and current directory, no
// window shown. On Windows the command line is the quoted path and each
// argument in double quotes, quoted by the usual command-line rules so the
// program receives it unchanged (arguments are GBK texts). Waits at most `waitMs`
// milliseconds for the program to end; one still running then goes on by
// itself, and nothing of it is left behind in the caller (Linux reaps it
// at a later call). False when it could not be started. Safe on several
// threads at once: Linux keeps the programs to reap in a fixed list under
// a lock.
bool RunHiddenProgram(const char* program, const char* const* arguments, size_t count,
                      uint32_t waitMs);

// The library's own files, the daily logs and the dumps: plain files in the
// log directory, opened never through a symbolic link in their last
// component. A write past the process's file-size limit (Linux: ulimit -f,
// systemd's LimitFSIZE) fails like any other failed write instead of ending
// the process: Linux keeps SIGXFSZ off the writing thread for the write.
typedef intptr_t FileHandle;
const FileHandle NO_FILE = -1;

enum ECreateResult
{
    FILE_CREATED,
    FILE_NAME_TAKEN,  // something of that name exists: a file, a link, ...
    FILE_NOT_CREATED, // any other failure
};

// Creates `path` as a new, empty file open for writing: never an existing
// file, never through a link. Linux: mode 0600. Windows: no other opener may
// write to it while it is open.
ECreateResult CreateNewFile(const char* path, FileHandle* file);

// Opens the regular file `path` for appending, creating it when missing.
// NO_FILE when it cannot be opened, or its last component is a link or
// anything but a regular file.
FileHandle OpenForAppend(const char* path);

// Writes all `size` bytes at `offset`, or at the end of a file opened for
// appending. False when not all of them could be written. No check of the
// C library's is made on `data`: it may be any readable memory of the
// process, such as a thread's stack.
bool WriteFileAt(FileHandle file, uint64_t offset, const void* data, size_t size);
bool AppendToFile(FileHandle file, const void* data, size_t size);

// Closes the file; false when the system reports that data written to it
// was lost.
bool CloseFile(FileHandle file);

// Removes a file (a dump that could not be written whole).
bool RemoveFile(const char* path);

// --- Memory -----------------------------------------------------------------

// Asks the system to back the `size` bytes at `memory`, newly allocated and
// not yet written, with its large pages where it can (Linux: transparent
// huge pages of 2 MB over the whole pages inside the block). Only a hint:
// it changes no content and may do nothing (Windows does nothing). A table
// load writes a few hundred MB of fresh arrays once; each small page costs
// a fault of its own, a large one the work of one.
void AdviseLargePages(void* memory, size_t size);

// The size of one large page where the system has them (Linux x86: 2 MB).
const size_t LARGE_PAGE_SIZE = static_cast<size_t>(2) << 20;

// `size` bytes from the C++ heap (operator new, not zeroed) for one large
// array, a table load's; null when none can be had. Linux: the array starts
// on a large page and fills whole ones, advised for large pages before
// anything is written to them (up to two large pages more are asked of the
// heap to place it), so the system can back every byte of it with large
// pages, not only the pages that lie whole inside it: a fresh small page
// costs its own fault, several times what its bytes cost on a large one.
// Windows: the heap's block as it comes.
void* AllocateLargeArray(size_t size);

// Gives back an array of AllocateLargeArray; `size` as it was asked for.
void FreeLargeArray(void* memory, size_t size);

// `size` bytes (a whole number of large pages) of zeroed memory taken from
// the system itself, not from the C heap, for an allocator that carves them
// up; null when the system has none to give. Linux: the block starts on a
// large page (a larger range is mapped and trimmed to it) and is advised
// for large pages; Windows: reserved and committed at once, on the
// system's own 64 KB boundaries, with small pages and nothing reserved
// beyond the block (the 32-bit module's address space is 2 GB).
void* AllocateSystemBlock(size_t size);

// Gives a block of AllocateSystemBlock back to the system; `size` as it
// was asked for.
void FreeSystemBlock(void* block, size_t size);

// --- Self-dump (MiniDumpWindows.cpp, MiniDumpLinux.cpp) --------------------

// The calling thread's state at a capture, as the system's dump writer
// takes it. Lives only during the filter call below.
struct SThreadState;
typedef int32_t (*ThreadStateFilter)(const SThreadState* state, const char* tag);

// Captures the calling thread's registers and calls `filter` with them
// while every frame of the caller is still intact, then returns normally.
// A system without a capture for its processor passes a null state.
void CaptureThreadState(ThreadStateFilter filter, const char* tag);

// Writes a minidump of the running process into `file`, a new empty file
// (CreateNewFile), its exception information naming the captured thread
// and state. False when it could not be written whole.
bool WriteMiniDump(FileHandle file, const SThreadState* state);

} // namespace Platform

#endif

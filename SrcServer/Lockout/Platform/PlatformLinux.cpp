// Operating-system services on Linux.
#include "Platform/Platform.h"

#include <errno.h>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

namespace
{

// Holds SIGXFSZ off the calling thread while it writes, so a write past the
// file-size limit fails with EFBIG instead of the signal ending the host.
// The signal such a write raises stays pending on the thread; it is taken
// back before the thread's mask is restored, so it is never delivered.
class CFileSizeSignalHold
{
public:
    CFileSizeSignalHold()
    {
        sigemptyset(&m_Signal);
        sigaddset(&m_Signal, SIGXFSZ);
        m_Held = pthread_sigmask(SIG_BLOCK, &m_Signal, &m_Previous) == 0;
    }

    ~CFileSizeSignalHold()
    {
        if (!m_Held)
            return;
        sigset_t pending;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1)
        {
            const struct timespec noWait = {0, 0};
            sigtimedwait(&m_Signal, nullptr, &noWait);
        }
        pthread_sigmask(SIG_SETMASK, &m_Previous, nullptr);
    }

    CFileSizeSignalHold(const CFileSizeSignalHold&) = delete;
    CFileSizeSignalHold& operator=(const CFileSizeSignalHold&) = delete;

private:
    sigset_t m_Signal;
    sigset_t m_Previous;
    bool m_Held;
};

// One write system call. The raw call: the C library's (or a sanitizer's)
// checks of the buffer do not apply to memory such as a thread's stack.
ssize_t RawWrite(int fd, const void* data, size_t size, int64_t offset)
{
    if (offset < 0)
        return static_cast<ssize_t>(syscall(SYS_write, fd, data, size));
    return static_cast<ssize_t>(syscall(SYS_pwrite64, fd, data, size, static_cast<off_t>(offset)));
}

// Writes every byte, at `offset` or (negative) at the file's end.
bool WriteWhole(FileHandle file, int64_t offset, const void* data, size_t size)
{
    if (file < 0 || (size > 0 && data == nullptr))
        return false;
    const int fd = static_cast<int>(file);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    CFileSizeSignalHold hold;
    while (size > 0)
    {
        ssize_t written = RawWrite(fd, bytes, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<size_t>(written);
        if (offset >= 0)
            offset += written;
    }
    return true;
}

} // namespace

ECreateResult CreateNewFile(const char* path, FileHandle* file)
{
    if (file == nullptr)
        return FILE_NOT_CREATED;
    *file = NO_FILE;
    if (path == nullptr || path[0] == '\0')
        return FILE_NOT_CREATED;
    // O_EXCL: an existing name, a link included, is never opened.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? FILE_NAME_TAKEN : FILE_NOT_CREATED;
    *file = fd;
    return FILE_CREATED;
}

FileHandle OpenForAppend(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return NO_FILE;
    // O_NONBLOCK: a FIFO of that name must not hold the caller until a
    // reader comes; it is refused below like anything but a regular file.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return NO_FILE;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    {
        close(fd);
        return NO_FILE;
    }
    return fd;
}

bool WriteFileAt(FileHandle file, uint64_t offset, const void* data, size_t size)
{
    if (offset > static_cast<uint64_t>(INT64_MAX))
        return false;
    return WriteWhole(file, static_cast<int64_t>(offset), data, size);
}

bool AppendToFile(FileHandle file, const void* data, size_t size)
{
    return WriteWhole(file, -1, data, size);
}

bool CloseFile(FileHandle file)
{
    if (file < 0)
        return false;
    // Linux closes the descriptor even when close reports an error; it is
    // never retried.
    return close(static_cast<int>(file)) == 0 || errno == EINTR;
}

bool RemoveFile(const char* path)
{
    return path != nullptr && unlink(path) == 0;
}

size_t ExecutableBaseName(char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = '\0';
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    const char* name = strrchr(path, '/');
    name = name != nullptr ? name + 1 : path;
    size_t nameLength = strlen(name);
    if (nameLength >= size)
        nameLength = size - 1;
    memcpy(buffer, name, nameLength);
    buffer[nameLength] = '\0';
    return nameLength;
}

namespace
{

// A started program that outlived its wait. It stays a child of the host
// until reaped, so it is remembered and reaped by a later call; the pidfd
// names exactly that process, so a reused process ID can never make this
// reap one of the host's own children.
struct SPendingChild
{
    pid_t Pid;
    int PidFd; // -1 when the system has no pidfd
};

// The list is shared by every thread that raises an alarm: it is read and
// changed only under its lock, and a start holds a slot in it for its
// program (g_ReservedCount) from before the start until it is reaped or
// listed, so the list never overflows however many start at once. The lock
// is never held while a program is started or waited for.
const size_t MAX_PENDING_CHILDREN = 64;
pthread_mutex_t g_PendingLock = PTHREAD_MUTEX_INITIALIZER;
SPendingChild g_PendingChildren[MAX_PENDING_CHILDREN];
size_t g_PendingCount = 0;
size_t g_ReservedCount = 0;

class CPendingLock
{
public:
    CPendingLock() { pthread_mutex_lock(&g_PendingLock); }
    ~CPendingLock() { pthread_mutex_unlock(&g_PendingLock); }
    CPendingLock(const CPendingLock&) = delete;
    CPendingLock& operator=(const CPendingLock&) = delete;
};

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

int OpenPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    // The descriptor is close-on-exec.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Reaps the child if it has ended, without blocking. True when it is gone:
// reaped here, or by someone else already.
bool TryReap(const SPendingChild& child)
{
    siginfo_t info;
    memset(&info, 0, sizeof(info));
    int result = child.PidFd >= 0
                     ? waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(child.PidFd), &info,
                              WEXITED | WNOHANG)
                     : waitid(P_PID, static_cast<id_t>(child.Pid), &info, WEXITED | WNOHANG);
    if (result < 0)
        return errno == ECHILD;
    return info.si_pid != 0;
}

void ReleasePending(size_t index)
{
    if (g_PendingChildren[index].PidFd >= 0)
        close(g_PendingChildren[index].PidFd);
    g_PendingChildren[index] = g_PendingChildren[--g_PendingCount];
}

// Called with the lock held.
void ReapPendingChildren()
{
    size_t index = 0;
    while (index < g_PendingCount)
    {
        if (TryReap(g_PendingChildren[index]))
            ReleasePending(index);
        else
            ++index;
    }
}

int64_t MonotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until the child ends or `waitMs` have passed, whichever is first,
// without blocking any longer; reaps it when it ended. True when reaped.
bool WaitAndReap(const SPendingChild& child, uint32_t waitMs)
{
    const int64_t deadline = MonotonicMs() + waitMs;
    for (;;)
    {
        if (TryReap(child))
            return true;
        int64_t left = deadline - MonotonicMs();
        if (left <= 0)
            return false;
        if (child.PidFd >= 0)
        {
            // Readable once the process has ended.
            struct pollfd ended = {child.PidFd, POLLIN, 0};
            if (poll(&ended, 1, static_cast<int>(left)) < 0 && errno != EINTR)
                return TryReap(child);
        }
        else
        {
            // No pidfd (a kernel before 5.3): look again every few ms.
            struct timespec pause = {0, 5 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
}

const size_t MAX_ARGUMENTS = 8;

// What a start left: whether the program started, and the child to reap
// later when it outlived the wait (Pid 0 when there is none).
struct SStarted
{
    bool Started;
    SPendingChild Child;
};

// Starts the program and waits for it, without the list's lock.
SStarted StartAndWait(const char* program, const char* const* arguments, size_t count,
                      uint32_t waitMs)
{
    SStarted result = {false, {0, -1}};
    char* argv[MAX_ARGUMENTS + 2];
    argv[0] = const_cast<char*>(program);
    for (size_t i = 0; i < count; ++i)
        argv[i + 1] = const_cast<char*>(arguments[i] != nullptr ? arguments[i] : "");
    argv[count + 1] = nullptr;

    // posix_spawn starts the program without copying the host's address
    // space (fork of a large host stalls it) and reports a failed exec.
    // Standard streams go to /dev/null and every other descriptor is
    // closed in the child; signals start with their defaults, unblocked.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return result;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
    {
        posix_spawn_file_actions_destroy(&actions);
        return result;
    }
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    bool prepared =
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
        posix_spawnattr_setsigmask(&attributes, &noSignals) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &allSignals) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    pid_t pid = -1;
    int spawned = prepared ? posix_spawn(&pid, program, &actions, &attributes, argv, environ) : -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return result;
    result.Started = true;

    SPendingChild child = {pid, OpenPidFd(pid)};
    if (WaitAndReap(child, waitMs))
    {
        if (child.PidFd >= 0)
            close(child.PidFd);
        return result;
    }
    result.Child = child; // still running: to be reaped later
    return result;
}

} // namespace

bool RunHiddenProgram(const char* program, const char* const* arguments, size_t count,
                      uint32_t waitMs)
{
    if (program == nullptr || count > MAX_ARGUMENTS || (count > 0 && arguments == nullptr))
        return false;

    {
        CPendingLock lock;
        ReapPendingChildren();
        // Every slot holds a program that has run for more than the wait
        // and is still running (or is kept for one being started): another
        // start would only pile up more, and one that could not be
        // remembered would stay a zombie.
        if (g_PendingCount + g_ReservedCount >= MAX_PENDING_CHILDREN)
            return false;
        ++g_ReservedCount;
    }
    const SStarted started = StartAndWait(program, arguments, count, waitMs);
    CPendingLock lock;
    --g_ReservedCount;
    if (started.Child.Pid > 0)
        g_PendingChildren[g_PendingCount++] = started.Child;
    return started.Started;
}

void AdviseLargePages(void* memory, size_t size)
{
    const uintptr_t LARGE_PAGE = static_cast<uintptr_t>(2) << 20;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t first = (begin + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    const uintptr_t last = (begin + size) & ~(LARGE_PAGE - 1);
    // A failure (no such support, an old kernel) leaves the small pages.
    if (first < last)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void* AllocateLargeArray(size_t size)
{
    const uintptr_t LARGE_PAGE = LARGE_PAGE_SIZE;
    if (size > SIZE_MAX - 2 * LARGE_PAGE)
        return nullptr;
    const size_t whole = (size + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    // Room for the array's whole pages, a large-page boundary and the
    // heap's block address just before that boundary.
    char* block = static_cast<char*>(::operator new(whole + LARGE_PAGE, std::nothrow));
    if (block == nullptr)
        return nullptr;
    const uintptr_t begin =
        (reinterpret_cast<uintptr_t>(block) + sizeof(void*) + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    reinterpret_cast<char**>(begin)[-1] = block;
    // A failure (no such support, an old kernel) leaves the small pages.
    madvise(reinterpret_cast<void*>(begin), whole, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(begin);
}

void FreeLargeArray(void* memory, size_t)
{
    if (memory != nullptr)
        ::operator delete(static_cast<char**>(memory)[-1]);
}

void* AllocateSystemBlock(size_t size)
{
    // Mapped a large page longer than asked, so a large-page boundary lies
    // within its first page's worth; what lies before and after the block
    // goes back at once.
    const size_t mapped = size + LARGE_PAGE_SIZE;
    void* memory =
        mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t block =
        (begin + LARGE_PAGE_SIZE - 1) & ~(static_cast<uintptr_t>(LARGE_PAGE_SIZE) - 1);
    if (block > begin)
        munmap(memory, block - begin);
    const uintptr_t end = begin + mapped;
    if (end > block + size)
        munmap(reinterpret_cast<void*>(block + size), end - (block + size));
    // A failure (no such support, an old kernel) leaves the small pages.
    madvise(reinterpret_cast<void*>(block), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(block);
}

void FreeSystemBlock(void* block, size_t size)
{
    if (block != nullptr)
        munmap(block, size);
}

} // namespace Platform

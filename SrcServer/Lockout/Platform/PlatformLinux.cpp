// Operating-system services on Linux.
#include "Platform/Platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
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

const size_t MAX_PENDING_CHILDREN = 64;
SPendingChild g_PendingChildren[MAX_PENDING_CHILDREN];
size_t g_PendingCount = 0;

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

} // namespace

bool RunHiddenProgram(const char* program, const char* const* arguments, size_t count,
                      uint32_t waitMs)
{
    const size_t MAX_ARGUMENTS = 8;
    if (program == nullptr || count > MAX_ARGUMENTS || (count > 0 && arguments == nullptr))
        return false;

    ReapPendingChildren();
    // Every slot holds a program that has run for more than the wait and is
    // still running: another start would only pile up more, and one that
    // could not be remembered would stay a zombie.
    if (g_PendingCount == MAX_PENDING_CHILDREN)
        return false;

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
        return false;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
    {
        posix_spawn_file_actions_destroy(&actions);
        return false;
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
        return false;

    SPendingChild child = {pid, OpenPidFd(pid)};
    if (WaitAndReap(child, waitMs))
    {
        if (child.PidFd >= 0)
            close(child.PidFd);
        return true;
    }
    g_PendingChildren[g_PendingCount++] = child;
    return true;
}

} // namespace Platform

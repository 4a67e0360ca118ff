// Child processes on Linux: fork and exec, the channel a socket pair.
#include "ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

const char CChildProcess::PROGRAM_SUFFIX[] = "";

bool CChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                          std::string* error)
{
    std::string ignored;
    std::string& reason = error != nullptr ? *error : ignored;
    if (m_Process != -1)
    {
        reason = "a child process is already running";
        return false;
    }
    CMsgChannel mine, childs;
    if (!CMsgChannel::CreatePair(&mine, &childs))
    {
        reason = std::string("socketpair: ") + strerror(errno);
        return false;
    }
    const int childEnd = static_cast<int>(childs.ReadEnd());

    // Everything the child needs is built before fork: between fork and exec
    // only async-signal-safe calls are made.
    std::vector<std::string> texts;
    texts.push_back(program);
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    texts.push_back(CMsgChannel::ArgumentFor(childEnd, childEnd));
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(&text[0]);
    argv.push_back(nullptr);

    // Reports a failed exec: closed on a successful one, so reading it gives
    // the end of the stream or the child's errno.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
    {
        reason = std::string("pipe: ") + strerror(errno);
        return false;
    }
    pid_t pid = fork();
    if (pid < 0)
    {
        reason = std::string("fork: ") + strerror(errno);
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (pid == 0)
    {
        // The one end handed down loses close-on-exec; every other stream
        // of the parent's channels keeps it.
        fcntl(childEnd, F_SETFD, 0);
        execv(argv[0], argv.data());
        int failure = errno;
        ssize_t written = write(report[1], &failure, sizeof(failure));
        (void)written;
        _exit(127);
    }
    close(report[1]);
    childs.Close();
    int failure = 0;
    ssize_t got;
    do
        got = read(report[0], &failure, sizeof(failure));
    while (got < 0 && errno == EINTR);
    close(report[0]);
    m_Process = pid;
    if (got == static_cast<ssize_t>(sizeof(failure)))
    {
        Wait();
        reason = "cannot run " + program + ": " + strerror(failure);
        return false;
    }
    m_Channel = std::move(mine);
    return true;
}

bool CChildProcess::Kill()
{
    if (m_Process == -1 || !(kill(static_cast<pid_t>(m_Process), SIGKILL) == 0))
        return false;
    m_Killed = true;
    return true;
}

bool CChildProcess::WaitForExit(intptr_t process, int* code)
{
    int status = 0;
    pid_t result;
    do
        result = waitpid(static_cast<pid_t>(process), &status, 0);
    while (result < 0 && errno == EINTR);
    if (result < 0 || !WIFEXITED(status))
        return false;
    *code = WEXITSTATUS(status);
    return true;
}

std::string CChildProcess::ProgramDirectory()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return std::string();
    std::string text(path, static_cast<size_t>(length));
    size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

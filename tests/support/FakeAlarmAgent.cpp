// The alarm agent of the tests' build: a real program that writes down what
// it received and how it was started, so a test sees exactly what an agent
// gets.
//
// Environment (inherited from the test, as an agent inherits the host's):
//   FAKE_ALARM_AGENT_RECORD  file to write the record to (nothing without it)
//   FAKE_ALARM_AGENT_HOLD    after recording, stay until this file exists
//                            or its directory is gone (at most a minute),
//                            then write RECORD.done
//   FAKE_ALARM_AGENT_PROBE_HANDLE, FAKE_ALARM_AGENT_PROBE_PATH (Windows)
//                            a handle value of the test's and the file it is
//                            open on: recorded as "open" when this process
//                            holds that same file under that value
//
// The record, one "key=value" line each, written whole (a temporary file
// renamed into place):
//   pid, exe, cwd, fds (Linux: descriptors above 2 open at start), stdio
//   (Linux: where descriptors 0-2 lead), show (Windows: the window-show
//   request, -1 for none), probe (Windows), argc (arguments after the
//   program name), then each argument as "arg=<length>:<bytes>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace
{

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

#if defined(_WIN32)

std::string OwnPath()
{
    char path[MAX_PATH * 2] = {};
    GetModuleFileNameA(nullptr, path, sizeof(path) - 1);
    return path;
}

std::string CurrentDirectory()
{
    char path[MAX_PATH * 2] = {};
    GetCurrentDirectoryA(sizeof(path) - 1, path);
    return path;
}

void AddStartState(std::string& record)
{
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    int show = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : -1;
    record += "show=" + std::to_string(show) + "\n";

    std::string probe = "none";
    const std::string handleText = Environment("FAKE_ALARM_AGENT_PROBE_HANDLE");
    const std::string probePath = Environment("FAKE_ALARM_AGENT_PROBE_PATH");
    if (!handleText.empty() && !probePath.empty())
    {
        // The same value may name another object here; it counts as the
        // test's handle only if it leads to the same file. It is read
        // before this process opens the file itself, whose own handle could
        // take that very value.
        probe = "closed";
        HANDLE probed = reinterpret_cast<HANDLE>(std::strtoull(handleText.c_str(), nullptr, 10));
        BY_HANDLE_FILE_INFORMATION held;
        const bool heldOpen = GetFileInformationByHandle(probed, &held) != 0;
        HANDLE own = CreateFileA(probePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        BY_HANDLE_FILE_INFORMATION wanted;
        if (heldOpen && own != INVALID_HANDLE_VALUE && GetFileInformationByHandle(own, &wanted) &&
            held.dwVolumeSerialNumber == wanted.dwVolumeSerialNumber &&
            held.nFileIndexHigh == wanted.nFileIndexHigh &&
            held.nFileIndexLow == wanted.nFileIndexLow)
            probe = "open";
        if (own != INVALID_HANDLE_VALUE)
            CloseHandle(own);
    }
    record += "probe=" + probe + "\n";
}

unsigned long OwnId()
{
    return GetCurrentProcessId();
}

#else

std::string Link(const std::string& path)
{
    char target[PATH_MAX] = {};
    ssize_t length = readlink(path.c_str(), target, sizeof(target) - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

std::string OwnPath()
{
    return Link("/proc/self/exe");
}

std::string CurrentDirectory()
{
    char path[PATH_MAX] = {};
    return getcwd(path, sizeof(path)) != nullptr ? path : "";
}

void AddStartState(std::string& record)
{
    // Taken before this program opens anything of its own.
    std::string fds;
    if (DIR* directory = opendir("/proc/self/fd"))
    {
        const int own = dirfd(directory);
        while (dirent* entry = readdir(directory))
        {
            if (entry->d_name[0] == '.')
                continue;
            int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != own)
                fds += (fds.empty() ? "" : ",") + std::to_string(fd);
        }
        closedir(directory);
    }
    record += "fds=" + fds + "\n";
    record += "stdio=" + Link("/proc/self/fd/0") + "," + Link("/proc/self/fd/1") + "," +
              Link("/proc/self/fd/2") + "\n";
}

unsigned long OwnId()
{
    return static_cast<unsigned long>(getpid());
}

#endif

bool WriteWhole(const std::filesystem::path& path, const std::string& content)
{
    // Named after this process: agents running at once do not share it.
    std::filesystem::path temporary = path;
    temporary += "." + std::to_string(OwnId()) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out)
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

} // namespace

int main(int argc, char** argv)
{
    std::string record;
    AddStartState(record);

    const std::string recordPath = Environment("FAKE_ALARM_AGENT_RECORD");
    if (recordPath.empty())
        return 2;

    record += "pid=" + std::to_string(OwnId()) + "\n";
    record += "exe=" + OwnPath() + "\n";
    record += "cwd=" + CurrentDirectory() + "\n";
    record += "argc=" + std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        record += "arg=" + std::to_string(argument.size()) + ":" + argument + "\n";
    }
    if (!WriteWhole(recordPath, record))
        return 1;
    // Out of the test's directory, which a Windows test could not remove
    // while it is this process's current directory.
    std::error_code moved;
    std::filesystem::current_path(std::filesystem::path(OwnPath()).parent_path(), moved);

    const std::string hold = Environment("FAKE_ALARM_AGENT_HOLD");
    if (!hold.empty())
    {
        // A slow agent: it outlives the caller's wait until the test lets
        // it go, or the test's directory is gone.
        const std::filesystem::path release = hold;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::error_code error;
        while (!std::filesystem::exists(release, error) &&
               std::filesystem::exists(release.parent_path(), error) &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        WriteWhole(recordPath + ".done", "done\n");
    }
    return 0;
}

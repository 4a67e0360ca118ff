// The tool's entry on Linux: arguments and output are UTF-8 already.
//
// A large configuration makes the tool touch a few hundred megabytes once
// (the file, its XML document, the host's tree, two tables and the tool's
// own model). Where transparent huge pages are given only on request (the
// "madvise" setting), faulting that memory in 4 KiB pages is half of a
// run of `explain` on a file of 100,000 operations: glibc's allocator
// requests huge pages when its tunable glibc.malloc.hugetlb says so, and
// tunables are read only as a process starts, so the tool starts itself
// once more with them set.
//
// The start over is marked by a variable of its own, so it happens once
// whatever becomes of the tunables (glibc drops them for a set-user-ID
// program); the restarted tool gives its environment back as it was, so
// the processes it starts (Graphviz, the simulated server and client) get
// it unchanged. A tunable set already (glibc.malloc.hugetlb=0 to do
// without) is left as it is, and where the restart cannot be made the tool
// runs on as it is.
#include "LockoutTool.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace
{

const char TUNABLES[] = "GLIBC_TUNABLES";
const char HUGE_PAGES_KEY[] = "glibc.malloc.hugetlb";
const char HUGE_PAGE_TUNABLES[] = "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864";
// Set for the restarted process only: "-" when there were no tunables,
// else "=" and the tunables as they were.
const char RESTARTED[] = "LOCKOUT_TOOL_RESTARTED";

void GiveBackEnvironment(const char* before)
{
    if (before[0] == '=')
        setenv(TUNABLES, before + 1, 1);
    else
        unsetenv(TUNABLES);
    unsetenv(RESTARTED);
}

void RestartWithHugePages(char** argv)
{
    if (const char* restarted = getenv(RESTARTED))
    {
        const std::string before = restarted;
        GiveBackEnvironment(before.c_str());
        return;
    }
    const char* set = getenv(TUNABLES);
    if (set != nullptr && strstr(set, HUGE_PAGES_KEY) != nullptr)
        return;
    const std::string before = set != nullptr ? std::string("=") + set : std::string("-");
    const std::string tunables =
        (set == nullptr || set[0] == '\0' ? std::string() : std::string(set) + ":") +
        HUGE_PAGE_TUNABLES;
    if (setenv(RESTARTED, before.c_str(), 1) != 0 || setenv(TUNABLES, tunables.c_str(), 1) != 0)
    {
        GiveBackEnvironment(before.c_str());
        return;
    }
    execv("/proc/self/exe", argv);
    GiveBackEnvironment(before.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    RestartWithHugePages(argv);
    return RunLockoutTool(argc, argv);
}

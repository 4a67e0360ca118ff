// The tool's entry on Linux: arguments and output are UTF-8 already.
//
// A large configuration makes the tool touch a few hundred megabytes once
// (the file, its XML document, the host's tree, two tables and the tool's
// own model). Where transparent huge pages are given only on request (the
// "madvise" setting), faulting that memory in 4 KiB pages is a good part of
// a run: glibc's allocator requests huge pages when its tunable
// glibc.malloc.hugetlb says so (and its heap grows by 64 MiB at a time, so
// that whole huge pages fit in it), and tunables are read only as a
// process starts, so the tool starts itself once more with them set. A
// tunable set already (glibc.malloc.hugetlb=0 to do without) is left as it
// is, and where the restart cannot be made the tool runs on as it is.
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

void RestartWithHugePages(char** argv)
{
    const char* set = getenv(TUNABLES);
    if (set != nullptr && strstr(set, HUGE_PAGES_KEY) != nullptr)
        return;
    const std::string before = set != nullptr ? set : "";
    const std::string tunables =
        (before.empty() ? std::string() : before + ":") + HUGE_PAGE_TUNABLES;
    if (setenv(TUNABLES, tunables.c_str(), 1) != 0)
        return;
    execv("/proc/self/exe", argv);
    if (set != nullptr)
        setenv(TUNABLES, before.c_str(), 1);
    else
        unsetenv(TUNABLES);
}

} // namespace

int main(int argc, char** argv)
{
    RestartWithHugePages(argv);
    return RunLockoutTool(argc, argv);
}

// The tool's entry on Linux: arguments and output are UTF-8 already.
//
// A large configuration makes the tool touch a few hundred megabytes once
// (the file, its XML document, the host's tree, two tables and the tool's
// own model). Where transparent huge pages are given only on request (the
// "madvise" setting), faulting that memory in 4 KiB pages is half of a run
// of `explain` on a file of 100,000 operations. So before anything is
// loaded the tool grows the allocator's heap once by a large pad and asks
// for huge pages on all of it, keeps every block of up to 32 MiB in the
// heap and never gives the heap back (memory given back and taken again
// would come in small pages). The pages are still given only as they are
// touched, a 2 MiB page a fault; what the heap needs beyond the pad comes
// as before. Where the heap cannot grow by the pad (a limit on the
// process's data), no huge pages are asked for.
#include "LockoutTool.h"

#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

const size_t HEAP_PAD = size_t(512) << 20;
// The allocator's own default pad, for the heap's later growth.
const size_t USUAL_PAD = size_t(128) << 10;
const size_t LARGEST_HEAP_BLOCK = size_t(32) << 20;
const uintptr_t HUGE_PAGE = uintptr_t(2) << 20;

void AskHugePagesForTheHeap()
{
    if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGEST_HEAP_BLOCK)) == 0 ||
        mallopt(M_TRIM_THRESHOLD, -1) == 0 || mallopt(M_TOP_PAD, static_cast<int>(HEAP_PAD)) == 0)
        return;
    // A block larger than what the heap has left makes it grow by the
    // block and the pad.
    void* block = malloc(size_t(1) << 20);
    const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    free(block);
    mallopt(M_TOP_PAD, static_cast<int>(USUAL_PAD));
    // Unless the heap could not grow in place (the block then came from a
    // mapping of its own, far above the heap's end).
    if (block != nullptr && begin < end && end - begin >= HEAP_PAD / 2)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

int main(int argc, char** argv)
{
    AskHugePagesForTheHeap();
    return RunLockoutTool(argc, argv);
}

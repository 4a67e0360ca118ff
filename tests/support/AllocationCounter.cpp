/*
 * Wraps malloc and free in the global operator new and delete, keeping running totals on the way.
 * Each form of new goes through one of two allocators, plain or over-aligned, and both first ask a
 * shared countdown whether this request must fail. The block handed out sits behind a hidden
 * header, which the matching release reads to undo the live totals. The two header layouts differ,
 * so a block from an aligned new must go back through an aligned delete.
 */
#include "AllocationCounter.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <new>

namespace
{

// Each block carries its size in front, so a release takes the live bytes
// off exactly. 16 keeps the alignment malloc gave.
const size_t HEADER = 16;

uint64_t g_Allocations = 0;
uint64_t g_AllocatedBytes = 0;
int64_t g_LiveBytes = 0;
int64_t g_LiveBlocks = 0;
uint64_t g_FailedAllocations = 0;

int g_UntilFailure = -1; // allocations left before failures begin; -1: none armed
int g_Failures = 0;      // failures left once they have begun; -1: no end

// Steps the countdown by one request. After FailAfter(2, 1) two calls return false, the third
// returns true and disarms it, and the fourth returns false again.
bool NextFails()
{
    if (g_UntilFailure < 0)
        return false;
    if (g_UntilFailure > 0)
    {
        --g_UntilFailure;
        return false;
    }
    // With -1 the first test is false, so the countdown stays at 0 and requests go on failing
    // until StopFailing or a new FailAfter.
    if (g_Failures > 0 && --g_Failures == 0)
        g_UntilFailure = -1;
    ++g_FailedAllocations;
    return true;
}

void* Allocate(size_t size) noexcept
{
    if (NextFails())
        return nullptr;
    // A zero-size request still gets one byte behind the header, but is recorded as 0 bytes, so it
    // raises the block count only.
    char* raw = static_cast<char*>(malloc(HEADER + (size != 0 ? size : 1)));
    // When malloc itself fails, no counter changes, not even the failed count.
    if (raw == nullptr)
        return nullptr;
    *reinterpret_cast<size_t*>(raw) = size;
    ++g_Allocations;
    g_AllocatedBytes += size;
    g_LiveBytes += static_cast<int64_t>(size);
    ++g_LiveBlocks;
    return raw + HEADER;
}

// Out of line: inlined into a caller, GCC 12 at -O2 checks the header read
// and free() against the object operator new returned and reports false
// -Warray-bounds and -Wmismatched-new-delete errors.
__attribute__((noinline)) void Release(void* block) noexcept
{
    if (block == nullptr)
        return;
    char* raw = static_cast<char*>(block) - HEADER;
    g_LiveBytes -= static_cast<int64_t>(*reinterpret_cast<size_t*>(raw));
    --g_LiveBlocks;
    free(raw);
}

// For over-aligned types: the block is placed on `align` inside a larger
// one, and the header in front of it names the size and the larger block.
void* AllocateAligned(size_t size, size_t align) noexcept
{
    if (NextFails())
        return nullptr;
    // The padding below is at most align - 1 bytes, so the extra `align` bytes always leave room
    // for the whole block.
    char* raw = static_cast<char*>(malloc(HEADER + align + (size != 0 ? size : 1)));
    if (raw == nullptr)
        return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(raw) + HEADER;
    // Rounds up to the next multiple of `align`: if first % 64 is 16, the padding is 48; if it is
    // 0, the outer modulo makes it 0 rather than 64.
    char* block = raw + HEADER + ((align - first % align) % align);
    reinterpret_cast<size_t*>(block - HEADER)[0] = size;
    *reinterpret_cast<char**>(block - HEADER + sizeof(size_t)) = raw;
    ++g_Allocations;
    g_AllocatedBytes += size;
    g_LiveBytes += static_cast<int64_t>(size);
    ++g_LiveBlocks;
    return block;
}

// Frees the pointer stored in the header, since padding may have moved the block away from the
// start of what malloc returned.
__attribute__((noinline)) void ReleaseAligned(void* block) noexcept
{
    if (block == nullptr)
        return;
    char* header = static_cast<char*>(block) - HEADER;
    g_LiveBytes -= static_cast<int64_t>(*reinterpret_cast<size_t*>(header));
    --g_LiveBlocks;
    free(*reinterpret_cast<char**>(header + sizeof(size_t)));
}

} // namespace

namespace AllocationCounter
{

uint64_t Allocations()
{
    return g_Allocations;
}

uint64_t AllocatedBytes()
{
    return g_AllocatedBytes;
}

int64_t LiveBytes()
{
    return g_LiveBytes;
}

int64_t LiveBlocks()
{
    return g_LiveBlocks;
}

uint64_t FailedAllocations()
{
    return g_FailedAllocations;
}

void FailAfter(int allowed, int failures)
{
    // Zero failures or a negative `allowed` disarms the countdown; any earlier setting is
    // overwritten.
    g_UntilFailure = failures != 0 && allowed >= 0 ? allowed : -1;
    g_Failures = failures;
}

void StopFailing()
{
    g_UntilFailure = -1;
    g_Failures = 0;
}

} // namespace AllocationCounter

void* operator new(size_t size)
{
    if (void* block = Allocate(size))
        return block;
    throw std::bad_alloc();
}

void* operator new[](size_t size)
{
    return operator new(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void operator delete(void* block) noexcept
{
    Release(block);
}

void operator delete[](void* block) noexcept
{
    Release(block);
}

// The size passed in is ignored, as the header already holds the one that was counted.
void operator delete(void* block, size_t) noexcept
{
    Release(block);
}

void operator delete[](void* block, size_t) noexcept
{
    Release(block);
}

// The language calls this form when a constructor throws inside a nothrow new expression.
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    Release(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    Release(block);
}

void* operator new(size_t size, std::align_val_t align)
{
    if (void* block = AllocateAligned(size, static_cast<size_t>(align)))
        return block;
    throw std::bad_alloc();
}

void* operator new[](size_t size, std::align_val_t align)
{
    return operator new(size, align);
}

void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, static_cast<size_t>(align));
}

void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, static_cast<size_t>(align));
}

void operator delete(void* block, std::align_val_t) noexcept
{
    ReleaseAligned(block);
}

void operator delete[](void* block, std::align_val_t) noexcept
{
    ReleaseAligned(block);
}

void operator delete(void* block, size_t, std::align_val_t) noexcept
{
    ReleaseAligned(block);
}

void operator delete[](void* block, size_t, std::align_val_t) noexcept
{
    ReleaseAligned(block);
}

void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    ReleaseAligned(block);
}

void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    ReleaseAligned(block);
}

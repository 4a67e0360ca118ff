// The hash map for what a part keeps by node ID (its observer lists), and
// the allocator of a table load's large arrays. The table's own maps, built
// once by a load and only read after, are tables of their own: nodes by ID
// (NodeIndex.h) and operations by pair (PairTable.h).
//
// An open-addressing flat map: one probe sequence over contiguous slots, no
// allocation per entry, and nothing allocated while it is empty. It moves
// every element when it grows, so no caller may keep a pointer or reference
// into it across a call that can insert; what must stay put (observer lists,
// nodes) is held by pointer and allocated on its own.
//
// A key is usually settled by one group of 16 control bytes and, on a
// match, one slot. A part's timers lie in the part itself and use a flat
// set of the same kind only past their inline capacity (LockoutMgrTimers.h).
// The budget and the figures: tests/LockoutMgrTest.cpp
// (LockoutCoreMemoryTest), bench/BenchLockoutPart.cpp.
#ifndef LOCKOUT_CONTAINERS_H
#define LOCKOUT_CONTAINERS_H

#include "Platform/Platform.h"

#include <boost/unordered/unordered_flat_map.hpp>

#include <stddef.h>

#include <stdint.h>

#include <memory>
#include <new>
#include <vector>

template <class Key, class Value> using CIntMap = boost::unordered_flat_map<Key, Value>;

// The standard allocation, and for a block of LARGE_ARRAY_BYTES or more the
// platform's large array (Platform::AllocateLargeArray): on Linux laid on
// whole large pages, all of them asked for before anything is written. For
// the arrays and maps a table load fills once, which reach hundreds of MB
// at a million operations: on small pages, the first write to each 4 KB
// costs a fault, several times the cost of writing its bytes.
const size_t LARGE_ARRAY_BYTES = static_cast<size_t>(2) << 20;

template <class T> struct CLargeArrayAllocator
{
    typedef T value_type;

    CLargeArrayAllocator() = default;
    template <class U> CLargeArrayAllocator(const CLargeArrayAllocator<U>&) {}

    T* allocate(size_t count)
    {
        if (count < LARGE_ARRAY_BYTES / sizeof(T))
            return std::allocator<T>().allocate(count);
        if (count > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        void* memory = Platform::AllocateLargeArray(count * sizeof(T));
        if (memory == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, size_t count)
    {
        if (count < LARGE_ARRAY_BYTES / sizeof(T))
            std::allocator<T>().deallocate(memory, count);
        else
            Platform::FreeLargeArray(memory, count * sizeof(T));
    }

    template <class U> bool operator==(const CLargeArrayAllocator<U>&) const { return true; }
    template <class U> bool operator!=(const CLargeArrayAllocator<U>&) const { return false; }
};

template <class T> using CLargeArray = std::vector<T, CLargeArrayAllocator<T>>;

#endif

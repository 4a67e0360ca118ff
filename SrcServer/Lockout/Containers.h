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

#include <memory>
#include <vector>

template <class Key, class Value> using CIntMap = boost::unordered_flat_map<Key, Value>;

// The standard allocation, with the system asked for large pages over a
// block of LARGE_ARRAY_BYTES or more before anything is written to it. For
// the arrays and maps a table load fills once, which reach hundreds of MB
// at a million operations: on small pages, the first write to each 4 KB
// costs a fault, as much as the load's own work on it.
const size_t LARGE_ARRAY_BYTES = static_cast<size_t>(2) << 20;

template <class T> struct CLargeArrayAllocator
{
    typedef T value_type;

    CLargeArrayAllocator() = default;
    template <class U> CLargeArrayAllocator(const CLargeArrayAllocator<U>&) {}

    T* allocate(size_t count)
    {
        T* memory = std::allocator<T>().allocate(count);
        if (count >= LARGE_ARRAY_BYTES / sizeof(T))
            Platform::AdviseLargePages(memory, count * sizeof(T));
        return memory;
    }
    void deallocate(T* memory, size_t count) { std::allocator<T>().deallocate(memory, count); }

    template <class U> bool operator==(const CLargeArrayAllocator<U>&) const { return true; }
    template <class U> bool operator!=(const CLargeArrayAllocator<U>&) const { return false; }
};

template <class T> using CLargeArray = std::vector<T, CLargeArrayAllocator<T>>;

#endif

// The hash map used for the module's tables keyed by 32-bit node IDs. The
// operations by their pair have a table of their own (PairTable.h), built
// once and only read.
//
// An open-addressing flat map: one probe sequence over contiguous slots, no
// allocation per entry, and nothing allocated while it is empty. It moves
// every element when it grows, so no caller may keep a pointer or reference
// into it across a call that can insert; what must stay put (observer lists,
// nodes) is held by pointer and allocated on its own.
//
// A key is usually settled by one group of 16 control bytes and, on a
// match, one slot. A part's timers lie in the part itself and use the same
// table only past their inline capacity (LockoutMgrTimers.h). The budget
// and the figures: tests/LockoutMgrTest.cpp (LockoutCoreMemoryTest),
// bench/BenchLockoutPart.cpp.
#ifndef LOCKOUT_CONTAINERS_H
#define LOCKOUT_CONTAINERS_H

#include <boost/unordered/unordered_flat_map.hpp>

template <class Key, class Value> using CIntMap = boost::unordered_flat_map<Key, Value>;

#endif

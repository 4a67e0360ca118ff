// Counted allocation for a test or benchmark program: linking
// AllocationCounter.cpp replaces the global operator new and delete (every
// form, so allocation and release always meet, also under a sanitizer) with
// ones that count what the program allocates and still holds, and that fail
// on demand as a full heap would: a throwing form throws std::bad_alloc, a
// nothrow form answers null.
//
// The counters are plain integers: the programs that link this are
// single-threaded.
#ifndef LOCKOUT_TESTS_ALLOCATIONCOUNTER_H
#define LOCKOUT_TESTS_ALLOCATIONCOUNTER_H

#include <stdint.h>

namespace AllocationCounter
{

// Successful allocations since the program started.
uint64_t Allocations();
// Bytes asked for by those allocations.
uint64_t AllocatedBytes();
// Bytes and blocks allocated and not yet released.
int64_t LiveBytes();
int64_t LiveBlocks();
// Allocations failed on demand since the program started.
uint64_t FailedAllocations();

// Lets the next `allowed` allocations succeed, then fails `failures` of them
// (-1: every one) before allocating again.
void FailAfter(int allowed, int failures = -1);
// Every allocation succeeds again.
void StopFailing();

} // namespace AllocationCounter

// Fails allocations as AllocationCounter::FailAfter says while it lives.
class CAllocationFailure
{
public:
    explicit CAllocationFailure(int allowed, int failures = -1)
    {
        AllocationCounter::FailAfter(allowed, failures);
    }
    ~CAllocationFailure() { AllocationCounter::StopFailing(); }

    CAllocationFailure(const CAllocationFailure&) = delete;
    CAllocationFailure& operator=(const CAllocationFailure&) = delete;
};

#endif

// What a test or benchmark program holds for the library's objects: the
// heap's live bytes (AllocationCounter.h, which must be linked) and what
// the module's part slab holds beside the heap, which the counter does not
// see.
#ifndef LOCKOUT_TESTS_HELDBYTES_H
#define LOCKOUT_TESTS_HELDBYTES_H

#include "AllocationCounter.h"
#include "PartSlab.h"

#include <stdint.h>

namespace HeldBytes
{

// The heap's bytes and the slots in use: what a single part costs wherever
// it was placed.
inline int64_t WithSlots()
{
    const SPartSlabUse use = ModulePartSlab().Use();
    return AllocationCounter::LiveBytes() +
           static_cast<int64_t>(use.SlotsInUse * ModulePartSlab().SlotSize());
}

// The heap's bytes and the slab's whole blocks, free slots included: what a
// world of many parts costs the process.
inline int64_t WithBlocks()
{
    return AllocationCounter::LiveBytes() +
           static_cast<int64_t>(ModulePartSlab().Use().SystemBytes);
}

} // namespace HeldBytes

#endif

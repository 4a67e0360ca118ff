// Where the parts' objects live. A process with few parts takes each from
// the C heap, as any object; past a threshold of live parts, new ones are
// packed side by side into blocks taken from the system (on large pages
// where it gives them), so a host's million parts span a few hundred large
// pages instead of a million scattered heap blocks, and a look-up at a part
// out of cache seldom misses the TLB as well.
#ifndef LOCKOUT_PARTSLAB_H
#define LOCKOUT_PARTSLAB_H

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <vector>

// Where a slab's blocks come from and go back to: the system through the
// platform layer for the module's slab, a test's own source for a test's.
struct SSlabBlockSource
{
    // `size` bytes, zeroed, aligned on at least 64; null when none can be
    // had.
    void* (*Allocate)(size_t size);
    void (*Free)(void* block, size_t size);
};

// What a slab holds, for the memory figures: the heap's counters do not
// see its blocks.
struct SPartSlabUse
{
    size_t SystemBytes; // of the blocks it holds from its source
    size_t Blocks;
    size_t SlotsInUse;
    size_t HeapParts; // live objects it took from the C heap
};

class CPartSlab
{
public:
    static constexpr size_t BLOCK_SIZE = static_cast<size_t>(2) << 20;
    // Of every object, from a block or from the heap: a part's first cache
    // line holds what each look-up reads first.
    static constexpr size_t ALIGNMENT = 64;
    // The gap between two runs of slots (SlotsPerRun): the two lines the
    // processor fetches together stay within one object.
    static constexpr size_t RUN_SHIFT = 128;

    // Objects up to `slotSize` bytes (rounded up to ALIGNMENT) go to the
    // blocks once `threshold` objects are live; larger ones always go to
    // the heap.
    CPartSlab(size_t slotSize, size_t threshold, SSlabBlockSource source);
    // Gives every block back. The module's slab is never destroyed (a part
    // may be released during the process's exit, after any static object).
    ~CPartSlab();

    CPartSlab(const CPartSlab&) = delete;
    CPartSlab& operator=(const CPartSlab&) = delete;

    // Memory for one object of `size` bytes, aligned on ALIGNMENT; null when
    // neither a slot nor the heap can give it. Below the threshold the heap
    // alone is asked, as for any object, unless a block held already has a
    // free slot; past it a slot of a block that has one free, then of a new
    // block, then the heap. Safe on several threads at once, as is Free.
    void* Allocate(size_t size) noexcept;
    // Memory of Allocate's, or null. A block whose last object goes back is
    // returned to the source unless it is the only empty block, kept so a
    // count that hovers at a block's edge does not take and return one
    // block after another.
    void Free(void* memory) noexcept;

    size_t SlotSize() const { return m_SlotSize; }
    size_t SlotsPerBlock() const { return m_SlotsPerBlock; }
    // Slots in one run between two RUN_SHIFT gaps; 0 when the slots lie
    // back to back.
    size_t SlotsPerRun() const { return m_SlotsPerRun; }
    SPartSlabUse Use() const;

private:
    // At the start of each block, before its slots.
    struct SBlock
    {
        char* Slots;
        void* FreeSlots; // freed slots, each holding the next one's address
        size_t Fresh;    // slots from here on were never handed out
        size_t Used;
        size_t OpenAt; // index in m_Open, or NOT_OPEN
    };
    static constexpr size_t NOT_OPEN = ~static_cast<size_t>(0);

    char* SlotAt(const SBlock& block, size_t index) const;
    void* TakeSlot();
    SBlock* NewBlock();
    SBlock* BlockOf(void* memory) const;
    void Open(SBlock* block);
    void Close(SBlock* block);
    void ReturnBlock(SBlock* block);

    const size_t m_SlotSize;
    const size_t m_Threshold;
    const SSlabBlockSource m_Source;
    // A slot whose size holds a power of two of line pairs more than once
    // would start every object on the same few offsets of a page, so the
    // objects' first lines, the ones every look-up reads, would share a
    // fraction of the cache's sets. Slots therefore come in runs that fill
    // the offsets one stride reaches, each run RUN_SHIFT on from the last.
    // The shift is a pair of lines, not one: an object that starts on an
    // odd line shares its first pair with its neighbour, and the line the
    // processor fetches beside the first is then the neighbour's (under
    // wine, with small pages, a million parts shifted by single lines took
    // a quarter longer per Perform than parts back to back).
    const size_t m_SlotsPerRun;
    const size_t m_SlotsPerBlock;

    mutable std::mutex m_Lock;
    // Every block, by address, for Free's look-up.
    std::vector<SBlock*> m_Blocks;
    // The blocks with a free slot, in no order.
    std::vector<SBlock*> m_Open;
    // The one block kept with no object in it, or null.
    SBlock* m_Spare;
    size_t m_SlotsInUse;
    size_t m_HeapParts;
};

// The module's slab of part objects (CLockoutMgr's operator new), made at
// first use, never destroyed; its slot holds the largest part the module
// makes.
CPartSlab& ModulePartSlab();

#endif

#include "PartSlab.h"

#include "LockoutMgrClient.h"
#include "LockoutMgrServer.h"
#include "Platform/Platform.h"

#include <algorithm>
#include <new>

// Under AddressSanitizer a slot not handed out is poisoned, so a part used
// after its Release is reported as in the heap.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LOCKOUT_PART_SLAB_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LOCKOUT_PART_SLAB_ASAN 1
#endif
#if defined(LOCKOUT_PART_SLAB_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace
{

void Poison(void* memory, size_t size)
{
#if defined(LOCKOUT_PART_SLAB_ASAN)
    ASAN_POISON_MEMORY_REGION(memory, size);
#else
    (void)memory;
    (void)size;
#endif
}

void Unpoison(void* memory, size_t size)
{
#if defined(LOCKOUT_PART_SLAB_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(memory, size);
#else
    (void)memory;
    (void)size;
#endif
}

size_t RoundUp(size_t size, size_t to)
{
    return (size + to - 1) / to * to;
}

// In front of the first slot: the block's header, and the room that puts
// the first slot on a pair of lines.
const size_t HEADER_ROOM = CPartSlab::RUN_SHIFT;

void* HeapAllocate(size_t size) noexcept
{
    return ::operator new(size, std::align_val_t(CPartSlab::ALIGNMENT), std::nothrow);
}

void HeapFree(void* memory) noexcept
{
    ::operator delete(memory, std::align_val_t(CPartSlab::ALIGNMENT));
}

// The line-pair offsets within a page that slots of `slotSize` bytes
// placed back to back start on are every gcd(pairs, pairs per page)-th
// one: a run of this many slots meets each of them once. 0 when that is
// every offset, or when the slots are no whole number of pairs (they then
// start on every line offset back to back).
size_t SlotsPerRun(size_t slotSize)
{
    if (slotSize % CPartSlab::RUN_SHIFT != 0)
        return 0;
    const size_t pageSteps = 4096 / CPartSlab::RUN_SHIFT;
    size_t a = slotSize / CPartSlab::RUN_SHIFT;
    size_t b = pageSteps;
    while (b != 0)
    {
        const size_t r = a % b;
        a = b;
        b = r;
    }
    return a > 1 ? pageSteps / a : 0;
}

size_t SlotsPerBlock(size_t slotSize, size_t slotsPerRun)
{
    const size_t room = CPartSlab::BLOCK_SIZE - HEADER_ROOM;
    if (slotsPerRun == 0)
        return room / slotSize;
    const size_t runBytes = slotsPerRun * slotSize + CPartSlab::RUN_SHIFT;
    const size_t runs = room / runBytes;
    return runs * slotsPerRun + std::min(slotsPerRun, (room - runs * runBytes) / slotSize);
}

// A part in a process of a few thousand parts is one heap block among the
// host's own; one block holds this many parts of the larger kind.
const size_t MODULE_THRESHOLD = 4096;

} // namespace

CPartSlab::CPartSlab(size_t slotSize, size_t threshold, SSlabBlockSource source)
    : m_SlotSize(RoundUp(slotSize != 0 ? slotSize : 1, ALIGNMENT)), m_Threshold(threshold),
      m_Source(source), m_SlotsPerRun(::SlotsPerRun(m_SlotSize)),
      m_SlotsPerBlock(::SlotsPerBlock(m_SlotSize, m_SlotsPerRun)), m_Spare(nullptr),
      m_SlotsInUse(0), m_HeapParts(0)
{
    static_assert(sizeof(SBlock) <= HEADER_ROOM, "a block's header fits in front of its slots");
}

CPartSlab::~CPartSlab()
{
    for (SBlock* block : m_Blocks)
    {
        Unpoison(block->Slots, BLOCK_SIZE - HEADER_ROOM);
        m_Source.Free(block, BLOCK_SIZE);
    }
}

void* CPartSlab::Allocate(size_t size) noexcept
{
    if (size <= m_SlotSize)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        // A block with a free slot is used even below the threshold: its
        // memory is held anyway.
        if (m_SlotsInUse + m_HeapParts >= m_Threshold || !m_Open.empty())
        {
            if (void* slot = TakeSlot())
                return slot;
        }
    }
    // Outside the lock: the heap has its own.
    void* memory = HeapAllocate(size);
    if (memory != nullptr)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        ++m_HeapParts;
    }
    return memory;
}

void CPartSlab::Free(void* memory) noexcept
{
    if (memory == nullptr)
        return;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        SBlock* block = BlockOf(memory);
        if (block == nullptr)
        {
            --m_HeapParts;
        }
        else
        {
            *static_cast<void**>(memory) = block->FreeSlots;
            Poison(memory, m_SlotSize);
            block->FreeSlots = memory;
            --m_SlotsInUse;
            if (block->Used-- == m_SlotsPerBlock)
                Open(block);
            if (block->Used == 0)
            {
                if (m_Spare == nullptr)
                {
                    // Handed out from its start again, so the next objects
                    // lie together.
                    block->FreeSlots = nullptr;
                    block->Fresh = 0;
                    m_Spare = block;
                }
                else
                {
                    ReturnBlock(block);
                }
            }
            return;
        }
    }
    HeapFree(memory);
}

SPartSlabUse CPartSlab::Use() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    SPartSlabUse use;
    use.SystemBytes = m_Blocks.size() * BLOCK_SIZE;
    use.Blocks = m_Blocks.size();
    use.SlotsInUse = m_SlotsInUse;
    use.HeapParts = m_HeapParts;
    return use;
}

// A slot of an open block that holds objects already, so the objects stay
// packed into as few blocks as they need; the empty spare only when no
// other block has room; a new block when none has.
void* CPartSlab::TakeSlot()
{
    SBlock* block = nullptr;
    for (size_t i = m_Open.size(); i-- > 0 && block == nullptr;)
    {
        if (m_Open[i] != m_Spare)
            block = m_Open[i];
    }
    if (block == nullptr)
        block = m_Spare != nullptr ? m_Spare : NewBlock();
    if (block == nullptr)
        return nullptr;
    if (block == m_Spare)
        m_Spare = nullptr;

    void* slot = block->FreeSlots;
    if (slot != nullptr)
    {
        Unpoison(slot, m_SlotSize);
        block->FreeSlots = *static_cast<void**>(slot);
    }
    else
    {
        slot = SlotAt(*block, block->Fresh++);
        Unpoison(slot, m_SlotSize);
    }
    ++m_SlotsInUse;
    if (++block->Used == m_SlotsPerBlock)
        Close(block);
    return slot;
}

char* CPartSlab::SlotAt(const SBlock& block, size_t index) const
{
    const size_t gaps = m_SlotsPerRun != 0 ? index / m_SlotsPerRun : 0;
    return block.Slots + index * m_SlotSize + gaps * RUN_SHIFT;
}

CPartSlab::SBlock* CPartSlab::NewBlock()
{
    void* memory = m_Source.Allocate(BLOCK_SIZE);
    if (memory == nullptr)
        return nullptr;
    SBlock* block = static_cast<SBlock*>(memory);
    block->Slots = static_cast<char*>(memory) + HEADER_ROOM;
    block->FreeSlots = nullptr;
    block->Fresh = 0;
    block->Used = 0;
    block->OpenAt = NOT_OPEN;
    // Both lists get room for every block before this one is entered in
    // either (so Open never allocates), and a full heap leaves them as they
    // were.
    try
    {
        m_Blocks.reserve(m_Blocks.size() + 1);
        m_Open.reserve(m_Blocks.size() + 1);
    }
    catch (const std::bad_alloc&)
    {
        m_Source.Free(memory, BLOCK_SIZE);
        return nullptr;
    }
    Poison(block->Slots, BLOCK_SIZE - HEADER_ROOM);
    m_Blocks.insert(std::upper_bound(m_Blocks.begin(), m_Blocks.end(), block), block);
    Open(block);
    return block;
}

// The block whose slots hold `memory`, or null for an object of the heap.
CPartSlab::SBlock* CPartSlab::BlockOf(void* memory) const
{
    const char* address = static_cast<const char*>(memory);
    auto after = std::upper_bound(m_Blocks.begin(), m_Blocks.end(), address,
                                  [](const char* a, const SBlock* block)
                                  { return a < reinterpret_cast<const char*>(block); });
    if (after == m_Blocks.begin())
        return nullptr;
    SBlock* block = *(after - 1);
    return address < reinterpret_cast<const char*>(block) + BLOCK_SIZE ? block : nullptr;
}

// Never allocates: NewBlock gave m_Open room for every block.
void CPartSlab::Open(SBlock* block)
{
    block->OpenAt = m_Open.size();
    m_Open.push_back(block);
}

void CPartSlab::Close(SBlock* block)
{
    SBlock* last = m_Open.back();
    m_Open[block->OpenAt] = last;
    last->OpenAt = block->OpenAt;
    m_Open.pop_back();
    block->OpenAt = NOT_OPEN;
}

void CPartSlab::ReturnBlock(SBlock* block)
{
    Close(block);
    m_Blocks.erase(std::lower_bound(m_Blocks.begin(), m_Blocks.end(), block));
    Unpoison(block->Slots, BLOCK_SIZE - HEADER_ROOM);
    m_Source.Free(block, BLOCK_SIZE);
}

CPartSlab& ModulePartSlab()
{
    static const SSlabBlockSource SYSTEM = {Platform::AllocateSystemBlock,
                                            Platform::FreeSystemBlock};
    static const size_t LARGEST_PART =
        std::max(sizeof(CLockoutMgrServer), sizeof(CLockoutMgrClient));
    // Made in place in storage that is never destructed.
    alignas(CPartSlab) static unsigned char storage[sizeof(CPartSlab)];
    static CPartSlab* slab = new (storage) CPartSlab(LARGEST_PART, MODULE_THRESHOLD, SYSTEM);
    return *slab;
}

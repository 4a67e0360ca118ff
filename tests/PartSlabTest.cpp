// The part slab on its own, over a block source that counts what it gives
// and can refuse, then the module's slab as the system object's parts use
// it.
#include "PartSlab.h"
#include "AllocationCounter.h"
#include "LockoutMgrClient.h"
#include "LockoutMgrServer.h"
#include "Platform/Platform.h"
#include "TestLockoutPart.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{

// The system's own blocks, counted; Refuse makes the next requests fail as
// a full address space would.
struct SCountingSource
{
    static int Taken;
    static int Returned;
    static int Refuse; // requests still to refuse; -1: every one
    // Room made in advance: a test's failing heap must not fail the
    // source's own record.
    static std::vector<void*> Live;

    static void Reset()
    {
        Taken = 0;
        Returned = 0;
        Refuse = 0;
        Live.clear();
        Live.reserve(64);
    }
    static void* Allocate(size_t size)
    {
        if (Refuse != 0)
        {
            Refuse -= Refuse > 0 ? 1 : 0;
            return nullptr;
        }
        void* block = Platform::AllocateSystemBlock(size);
        if (block != nullptr)
        {
            ++Taken;
            Live.push_back(block);
        }
        return block;
    }
    static void Free(void* block, size_t size)
    {
        EXPECT_EQ(CPartSlab::BLOCK_SIZE, size);
        auto at = std::find(Live.begin(), Live.end(), block);
        EXPECT_NE(Live.end(), at) << "a block the source never gave";
        if (at != Live.end())
            Live.erase(at);
        ++Returned;
        Platform::FreeSystemBlock(block, size);
    }
};
int SCountingSource::Taken = 0;
int SCountingSource::Returned = 0;
int SCountingSource::Refuse = 0;
std::vector<void*> SCountingSource::Live;

const SSlabBlockSource COUNTING = {SCountingSource::Allocate, SCountingSource::Free};

// A part's size is a multiple of 64.
const size_t SLOT = 192;
const size_t THRESHOLD = 16;

class PartSlabTest : public ::testing::Test
{
protected:
    PartSlabTest() { SCountingSource::Reset(); }
    ~PartSlabTest() override
    {
        // Every test leaves its objects released; the slab's destruction
        // gives back what it kept.
        m_Slab.reset();
        EXPECT_TRUE(SCountingSource::Live.empty());
    }

    CPartSlab& Slab() { return *m_Slab; }

    // Objects of `size` bytes, each filled with a pattern of its own.
    std::vector<void*> Take(size_t count, size_t size = SLOT)
    {
        std::vector<void*> objects;
        for (size_t i = 0; i < count; ++i)
        {
            void* object = Slab().Allocate(size);
            EXPECT_NE(nullptr, object);
            if (object == nullptr)
                break;
            Fill(object, size, m_Next++);
            objects.push_back(object);
        }
        return objects;
    }
    static void Fill(void* object, size_t size, uint32_t tag)
    {
        for (size_t at = 0; at + sizeof(tag) <= size; at += sizeof(tag))
            memcpy(static_cast<char*>(object) + at, &tag, sizeof(tag));
    }
    // True when the whole object still holds `tag`: no other object was
    // placed over it.
    static bool Holds(const void* object, size_t size, uint32_t tag)
    {
        for (size_t at = 0; at + sizeof(tag) <= size; at += sizeof(tag))
        {
            uint32_t seen;
            memcpy(&seen, static_cast<const char*>(object) + at, sizeof(seen));
            if (seen != tag)
                return false;
        }
        return true;
    }
    void Give(const std::vector<void*>& objects)
    {
        for (void* object : objects)
            Slab().Free(object);
    }

    std::unique_ptr<CPartSlab> m_Slab{new CPartSlab(SLOT, THRESHOLD, COUNTING)};
    uint32_t m_Next = 1;
};

// --- Where objects go, by how many are live --------------------------------------

struct SPlacementCase
{
    const char* Name;
    size_t Size;      // of each object
    size_t Count;     // objects live at once
    size_t HeapParts; // of them, from the heap
    size_t Blocks;    // taken from the source for the rest
};

void PrintTo(const SPlacementCase& c, std::ostream* out)
{
    *out << c.Name;
}

class PartSlabPlacementTest : public PartSlabTest,
                              public ::testing::WithParamInterface<SPlacementCase>
{
};

TEST_P(PartSlabPlacementTest, HeapUpToTheThresholdThenBlocksAndAllGoesBack)
{
    const SPlacementCase& c = GetParam();
    const size_t perBlock = Slab().SlotsPerBlock();
    // 192 bytes start on every line offset back to back: no gaps.
    ASSERT_EQ(0u, Slab().SlotsPerRun());
    ASSERT_EQ((CPartSlab::BLOCK_SIZE - CPartSlab::RUN_SHIFT) / SLOT, perBlock);
    const size_t count = c.Count == 0 ? THRESHOLD + 2 * perBlock + 5 : c.Count;
    const size_t blocks = c.Blocks;

    std::vector<void*> objects = Take(count, c.Size);
    ASSERT_EQ(count, objects.size());

    const SPartSlabUse use = Slab().Use();
    EXPECT_EQ(c.HeapParts, use.HeapParts);
    EXPECT_EQ(count - c.HeapParts, use.SlotsInUse);
    EXPECT_EQ(blocks, use.Blocks);
    EXPECT_EQ(blocks * CPartSlab::BLOCK_SIZE, use.SystemBytes);
    EXPECT_EQ(static_cast<int>(blocks), SCountingSource::Taken);
    // The objects counted in slots lie in the source's blocks, the others
    // outside any.
    size_t inBlocks = 0;
    for (void* object : objects)
    {
        const char* address = static_cast<const char*>(object);
        for (void* block : SCountingSource::Live)
        {
            const char* begin = static_cast<const char*>(block);
            inBlocks += address >= begin && address + c.Size <= begin + CPartSlab::BLOCK_SIZE;
        }
    }
    EXPECT_EQ(count - c.HeapParts, inBlocks);

    // Distinct, aligned, and none written over another.
    std::set<uintptr_t> addresses;
    for (size_t i = 0; i < objects.size(); ++i)
    {
        const uintptr_t address = reinterpret_cast<uintptr_t>(objects[i]);
        EXPECT_EQ(0u, address % CPartSlab::ALIGNMENT) << i;
        addresses.insert(address);
        EXPECT_TRUE(Holds(objects[i], c.Size, static_cast<uint32_t>(i + 1))) << i;
    }
    EXPECT_EQ(objects.size(), addresses.size());

    // Released in a random order: one empty block is kept, the rest go
    // back, and no heap object is left.
    std::shuffle(objects.begin(), objects.end(), std::mt19937(7));
    Give(objects);
    const SPartSlabUse after = Slab().Use();
    EXPECT_EQ(0u, after.SlotsInUse);
    EXPECT_EQ(0u, after.HeapParts);
    EXPECT_EQ(blocks > 0 ? 1u : 0u, after.Blocks);
    EXPECT_EQ(static_cast<int>(blocks > 0 ? blocks - 1 : 0), SCountingSource::Returned);
}

// Count 0: the threshold and two blocks and a few more.
const SPlacementCase PLACEMENT_CASES[] = {
    {"OneObject", SLOT, 1, 1, 0},
    {"JustBelowTheThreshold", SLOT, THRESHOLD - 1, THRESHOLD - 1, 0},
    {"AtTheThreshold", SLOT, THRESHOLD, THRESHOLD, 0},
    {"OnePastTheThreshold", SLOT, THRESHOLD + 1, THRESHOLD, 1},
    {"SmallerObjectsShareTheSlots", 40, THRESHOLD + 100, THRESHOLD, 1},
    {"ThreeBlocks", SLOT, 0, THRESHOLD, 3},
    {"TenThousandPastTheThreshold", SLOT, THRESHOLD + 10000, THRESHOLD, 1},
    {"LargerThanASlotAlwaysFromTheHeap", SLOT + 1, THRESHOLD + 50, THRESHOLD + 50, 0},
};

INSTANTIATE_TEST_SUITE_P(Counts, PartSlabPlacementTest, ::testing::ValuesIn(PLACEMENT_CASES),
                         [](const ::testing::TestParamInfo<SPlacementCase>& param)
                         { return std::string(param.param.Name); });

// --- Where slots start within a page ---------------------------------------------

class PartSlabLineOffsetTest : public ::testing::TestWithParam<size_t>
{
};

// Whatever the slot's size, 64 objects in a row start on each of the 32
// pairs of lines of a 4 KB page: the lines every look-up reads first spread
// over all of a cache's sets instead of a power-of-two fraction of them.
// And an object of a whole number of pairs starts on a pair, so the line
// the processor fetches beside the one asked for is the object's own.
TEST_P(PartSlabLineOffsetTest, SixtyFourObjectsInARowStartOnEveryLinePairOfAPage)
{
    SCountingSource::Reset();
    const size_t size = GetParam();
    {
        CPartSlab slab(size, 0, COUNTING);
        std::vector<void*> objects;
        std::set<uintptr_t> offsets;
        for (size_t i = 0; i < 64; ++i)
        {
            void* object = slab.Allocate(size);
            ASSERT_NE(nullptr, object);
            memset(object, static_cast<int>(i), size);
            objects.push_back(object);
            const uintptr_t address = reinterpret_cast<uintptr_t>(object);
            offsets.insert(address / 128 % 32);
            if (size % 128 == 0)
            {
                EXPECT_EQ(0u, address % 128) << i;
            }
        }
        EXPECT_EQ(32u, offsets.size());
        EXPECT_EQ(0u, slab.Use().HeapParts);
        for (size_t i = 0; i < objects.size(); ++i)
        {
            const unsigned char* bytes = static_cast<const unsigned char*>(objects[i]);
            EXPECT_TRUE(std::all_of(bytes, bytes + size, [i](unsigned char c) { return c == i; }))
                << i;
        }
        // The last slot of a block still lies wholly inside it.
        for (size_t i = objects.size(); i < slab.SlotsPerBlock(); ++i)
            objects.push_back(slab.Allocate(size));
        const char* last = static_cast<const char*>(objects.back());
        const char* block = static_cast<const char*>(SCountingSource::Live.front());
        EXPECT_EQ(1u, slab.Use().Blocks);
        EXPECT_LE(last + size, block + CPartSlab::BLOCK_SIZE);
        for (void* object : objects)
            slab.Free(object);
    }
    EXPECT_TRUE(SCountingSource::Live.empty());
}

INSTANTIATE_TEST_SUITE_P(SlotSizes, PartSlabLineOffsetTest,
                         ::testing::Values(64, 192, 256, 384, 448, 512, 576, 1024, 4096),
                         [](const ::testing::TestParamInfo<size_t>& param)
                         { return "Bytes" + std::to_string(param.param); });

// --- Reuse, density and the spare block --------------------------------------------

TEST_F(PartSlabTest, AFreedSlotIsTakenBeforeAnyNewBlock)
{
    std::vector<void*> heap = Take(THRESHOLD);
    std::vector<void*> slots = Take(100);
    ASSERT_EQ(1u, Slab().Use().Blocks);
    for (size_t i : {3u, 50u, 99u})
    {
        Slab().Free(slots[i]);
        void* again = Slab().Allocate(SLOT);
        EXPECT_EQ(slots[i], again);
    }
    EXPECT_EQ(1, SCountingSource::Taken);
    Give(slots);
    Give(heap);
}

// Two blocks, some room made in the first: new objects fill that room, not
// the second block's fresh slots nor a third block.
TEST_F(PartSlabTest, NewObjectsFillTheRoomOfBlocksInUse)
{
    const size_t perBlock = Slab().SlotsPerBlock();
    std::vector<void*> heap = Take(THRESHOLD);
    std::vector<void*> first = Take(perBlock);
    std::vector<void*> second = Take(1);
    ASSERT_EQ(2u, Slab().Use().Blocks);
    std::set<void*> freed;
    for (size_t i = 0; i < first.size(); i += 7)
    {
        Slab().Free(first[i]);
        freed.insert(first[i]);
    }
    // The second block has its own fresh slots; the first's freed ones
    // still go to new objects of either block, never a third.
    for (size_t i = 0; i < freed.size(); ++i)
    {
        void* object = Slab().Allocate(SLOT);
        ASSERT_NE(nullptr, object);
        second.push_back(object);
    }
    EXPECT_EQ(2, SCountingSource::Taken);
    EXPECT_EQ(2u, Slab().Use().Blocks);
    std::vector<void*> kept;
    for (void* object : first)
    {
        if (freed.count(object) == 0)
            kept.push_back(object);
    }
    Give(kept);
    Give(second);
    Give(heap);
}

// A count that goes back and forth across a block's edge keeps its empty
// block instead of taking and returning one each time; a second emptied
// block goes back.
TEST_F(PartSlabTest, OneEmptyBlockIsKeptAndASecondGoesBack)
{
    const size_t perBlock = Slab().SlotsPerBlock();
    std::vector<void*> heap = Take(THRESHOLD);
    std::vector<void*> full = Take(perBlock);
    for (int round = 0; round < 50; ++round)
    {
        void* edge = Slab().Allocate(SLOT);
        ASSERT_NE(nullptr, edge);
        Slab().Free(edge);
    }
    EXPECT_EQ(2, SCountingSource::Taken);
    EXPECT_EQ(0, SCountingSource::Returned);
    EXPECT_EQ(2u, Slab().Use().Blocks);

    // The full block empties too: the spare stays, this one goes.
    Give(full);
    EXPECT_EQ(1, SCountingSource::Returned);
    EXPECT_EQ(1u, Slab().Use().Blocks);
    EXPECT_EQ(0u, Slab().Use().SlotsInUse);

    // Below the threshold again, a new object takes the kept block's slot:
    // its memory is held anyway.
    Give(heap);
    void* object = Slab().Allocate(SLOT);
    EXPECT_EQ(1u, Slab().Use().SlotsInUse);
    EXPECT_EQ(0u, Slab().Use().HeapParts);
    EXPECT_EQ(2, SCountingSource::Taken);
    Slab().Free(object);
}

// --- No memory ---------------------------------------------------------------------

struct SNoMemoryCase
{
    const char* Name;
    size_t Live;        // objects live before the failing request
    int SourceRefuses;  // of the source's next requests (-1: all)
    int HeapFailsAfter; // heap allocations allowed before failures (-1: none fail)
    bool Answered;      // the request still gets memory
    size_t HeapParts;   // after the request
    size_t Blocks;
};

void PrintTo(const SNoMemoryCase& c, std::ostream* out)
{
    *out << c.Name;
}

class PartSlabNoMemoryTest : public PartSlabTest,
                             public ::testing::WithParamInterface<SNoMemoryCase>
{
};

TEST_P(PartSlabNoMemoryTest, FallsBackOrAnswersNullAndStaysUsable)
{
    const SNoMemoryCase& c = GetParam();
    std::vector<void*> objects = Take(c.Live);
    ASSERT_EQ(c.Live, objects.size());
    const int64_t heapBefore = AllocationCounter::LiveBlocks();
    const int takenBefore = SCountingSource::Taken;
    void* object = nullptr;
    SCountingSource::Refuse = c.SourceRefuses;
    {
        CAllocationFailure failure(c.HeapFailsAfter < 0 ? 1000000 : c.HeapFailsAfter);
        object = Slab().Allocate(SLOT);
    }
    SCountingSource::Refuse = 0;
    EXPECT_EQ(c.Answered, object != nullptr);
    EXPECT_EQ(c.HeapParts, Slab().Use().HeapParts);
    EXPECT_EQ(c.Blocks, Slab().Use().Blocks);
    EXPECT_EQ(static_cast<int>(c.Blocks), static_cast<int>(SCountingSource::Live.size()));
    if (!c.Answered)
    {
        // Nothing taken and kept by the failed request.
        EXPECT_EQ(heapBefore, AllocationCounter::LiveBlocks());
        EXPECT_EQ(takenBefore, SCountingSource::Taken - SCountingSource::Returned);
    }
    if (object != nullptr)
        objects.push_back(object);

    // With memory again, objects past the threshold go to a block.
    std::vector<void*> more = Take(THRESHOLD + 1);
    ASSERT_EQ(THRESHOLD + 1, more.size());
    EXPECT_EQ(1u, Slab().Use().Blocks);
    Give(more);
    Give(objects);
    EXPECT_EQ(0u, Slab().Use().HeapParts);
}

const SNoMemoryCase NO_MEMORY_CASES[] = {
    // Below the threshold the heap alone is asked, as for any object.
    {"BelowTheThresholdHeapFull", 1, 0, 0, false, 1, 0},
    {"BelowTheThresholdNoBlockNeeded", 1, -1, -1, true, 2, 0},
    // Past it, a block first, then the heap.
    {"PastTheThresholdNoBlockTakesTheHeap", THRESHOLD, -1, -1, true, THRESHOLD + 1, 0},
    {"PastTheThresholdNoBlockAndHeapFull", THRESHOLD, -1, 0, false, THRESHOLD, 0},
    // The block came but the slab's own lists could not grow: it goes back.
    {"PastTheThresholdListsCannotGrow", THRESHOLD, 0, 0, false, THRESHOLD, 0},
    {"PastTheThresholdBlockNeedsNoHeap", THRESHOLD + 1, 0, 0, true, THRESHOLD, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, PartSlabNoMemoryTest, ::testing::ValuesIn(NO_MEMORY_CASES),
                         [](const ::testing::TestParamInfo<SNoMemoryCase>& param)
                         { return std::string(param.param.Name); });

// --- The module's slab under the system object's parts ----------------------------

SScriptLiteral OneOperation()
{
    return Root({TypeGroup(100, 1, {SubGroup(110, {Operation(111, 1, {Affect(111, 5000)})})})});
}

struct SModuleCase
{
    const char* Name;
    int32_t IsClient;
};

class PartSlabModuleTest : public ::testing::TestWithParam<SModuleCase>
{
};

// Parts past the module's threshold live in blocks, work as any part, and
// may be released after the system object that made them; every slot goes
// back.
TEST_P(PartSlabModuleTest, PartsPastTheThresholdWorkAndOutliveTheirSystemObject)
{
    const SModuleCase& c = GetParam();
    const SPartSlabUse before = ModulePartSlab().Use();
    const size_t count = 4096 + 3000;
    std::vector<ILockoutPart*> parts;
    {
        CTestLockoutSys sys(OneOperation(), c.IsClient);
        ASSERT_EQ(1, sys.LastLoad);
        for (size_t i = 0; i < count; ++i)
        {
            ILockoutPart* part = sys.Sys()->CreatePart();
            ASSERT_NE(nullptr, part);
            parts.push_back(part);
        }
        const SPartSlabUse use = ModulePartSlab().Use();
        EXPECT_GE(use.SlotsInUse, before.SlotsInUse + 3000);
        EXPECT_GE(use.Blocks, 1u);
        // Any part, in a block or not, locks out as a part does.
        for (size_t i : {size_t(0), size_t(4095), count - 2})
        {
            EXPECT_EQ(1, parts[i]->Perform(1, 1)) << i;
            EXPECT_EQ(0, parts[i]->CanPerform(1, 1)) << i;
            EXPECT_EQ(1, parts[i + 1]->CanPerform(1, 1)) << i;
        }
    }
    std::shuffle(parts.begin(), parts.end(), std::mt19937(3));
    for (ILockoutPart* part : parts)
        part->Release();
    const SPartSlabUse after = ModulePartSlab().Use();
    EXPECT_EQ(before.SlotsInUse, after.SlotsInUse);
    EXPECT_EQ(before.HeapParts, after.HeapParts);
    EXPECT_LE(after.Blocks, before.Blocks + 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PartSlabModuleTest,
                         ::testing::Values(SModuleCase{"ServerParts", 0},
                                           SModuleCase{"ClientParts", 1}),
                         [](const ::testing::TestParamInfo<SModuleCase>& param)
                         { return std::string(param.param.Name); });

// The slot holds every part the module makes; a part of a test's own
// class made with new goes through the same slab and comes back by delete,
// wherever it was placed.
TEST(PartSlabModuleSizeTest, TheSlotHoldsEveryKindOfPart)
{
    EXPECT_GE(ModulePartSlab().SlotSize(), sizeof(CLockoutMgrServer));
    EXPECT_GE(ModulePartSlab().SlotSize(), sizeof(CLockoutMgrClient));
    EXPECT_LT(ModulePartSlab().SlotSize(),
              std::max(sizeof(CLockoutMgrServer), sizeof(CLockoutMgrClient)) +
                  CPartSlab::ALIGNMENT);
    EXPECT_EQ(0u, ModulePartSlab().SlotSize() % CPartSlab::ALIGNMENT);
    CTestLockoutSys sys(OneOperation());
    const SPartSlabUse before = ModulePartSlab().Use();
    CTestLockoutPart* part = new CTestLockoutPart(sys.Sys());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(part) % CPartSlab::ALIGNMENT);
    EXPECT_EQ(before.SlotsInUse + before.HeapParts + 1,
              ModulePartSlab().Use().SlotsInUse + ModulePartSlab().Use().HeapParts);
    delete part;
    EXPECT_EQ(before.SlotsInUse + before.HeapParts,
              ModulePartSlab().Use().SlotsInUse + ModulePartSlab().Use().HeapParts);
}

} // namespace

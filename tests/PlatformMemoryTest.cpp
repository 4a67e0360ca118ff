// The large-page advice as Linux takes it: the whole 2 MB pages inside the
// block, never a byte of the memory around it (which belongs to someone
// else), and nothing for a block that holds no whole page. The advice shows
// as the "hg" flag of the mappings in /proc/self/smaps. Then the blocks the
// library takes from the system itself.
#include "Containers.h"
#include "Platform/Platform.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

const uintptr_t LARGE_PAGE = static_cast<uintptr_t>(2) << 20;

typedef std::pair<uintptr_t, uintptr_t> CRange;

// The parts of [begin, end) that lie in mappings flagged for large pages.
std::vector<CRange> AdvisedParts(uintptr_t begin, uintptr_t end)
{
    std::vector<CRange> parts;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    uintptr_t from = 0;
    uintptr_t to = 0;
    while (std::getline(smaps, line))
    {
        // A mapping's first line is its range ("begin-end perms ..."); the
        // lines of its details start with a key and a colon.
        const std::string head = line.substr(0, line.find(' '));
        unsigned long long first = 0;
        unsigned long long last = 0;
        if (head.find(':') == std::string::npos &&
            sscanf(head.c_str(), "%llx-%llx", &first, &last) == 2)
        {
            from = static_cast<uintptr_t>(first);
            to = static_cast<uintptr_t>(last);
            continue;
        }
        if (line.compare(0, 8, "VmFlags:") != 0)
            continue;
        std::istringstream flags(line.substr(8));
        std::string flag;
        bool advised = false;
        while (flags >> flag)
            advised |= flag == "hg";
        const uintptr_t a = from > begin ? from : begin;
        const uintptr_t b = to < end ? to : end;
        if (advised && a < b)
            parts.push_back(CRange(a, b));
    }
    return parts;
}

// The whole mapping that holds `address`, or (0, 0) when none does.
CRange MappingHolding(uintptr_t address)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
    {
        unsigned long long first = 0;
        unsigned long long last = 0;
        if (sscanf(line.c_str(), "%llx-%llx", &first, &last) == 2 && first <= address &&
            address < last)
            return CRange(static_cast<uintptr_t>(first), static_cast<uintptr_t>(last));
    }
    return CRange(0, 0);
}

// A private mapping of its own, so no other allocation shares its pages.
class CScratchMapping
{
public:
    explicit CScratchMapping(size_t size) : m_Size(size)
    {
        void* memory =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_Base = memory != MAP_FAILED ? reinterpret_cast<uintptr_t>(memory) : 0;
    }
    ~CScratchMapping()
    {
        if (m_Base != 0)
            munmap(reinterpret_cast<void*>(m_Base), m_Size);
    }
    CScratchMapping(const CScratchMapping&) = delete;
    CScratchMapping& operator=(const CScratchMapping&) = delete;

    uintptr_t Base() const { return m_Base; }
    uintptr_t End() const { return m_Base + m_Size; }

private:
    size_t m_Size;
    uintptr_t m_Base;
};

struct SAdviceCase
{
    const char* Name;
    uintptr_t Offset; // of the block from the first large page of the mapping
    size_t Size;
    size_t WholePages; // large pages that lie wholly inside the block
};

void PrintTo(const SAdviceCase& c, std::ostream* out)
{
    *out << c.Name;
}

const SAdviceCase ADVICE_CASES[] = {
    {"AlignedExact", 0, 2 * LARGE_PAGE, 2},
    {"UnalignedStart", 4096 + 16, 3 * LARGE_PAGE, 2},
    {"UnalignedEnd", 0, 2 * LARGE_PAGE + 100, 2},
    {"BothUnaligned", 100, 4 * LARGE_PAGE - 200, 2},
    {"NoWholePage", 1, LARGE_PAGE, 0},
    {"SmallerThanAPage", 4096, 64 * 1024, 0},
};

// A kernel built without large pages has nothing to advise.
bool KernelHasLargePages()
{
    return std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good();
}

class PlatformMemoryTest : public testing::TestWithParam<SAdviceCase>
{
protected:
    void SetUp() override
    {
        if (!KernelHasLargePages())
            GTEST_SKIP() << "the kernel has no transparent huge pages";
    }
};

TEST_P(PlatformMemoryTest, AdvisesTheWholeLargePagesInsideTheBlockOnly)
{
    const SAdviceCase& c = GetParam();
    // Room for a large page of margin on each side of any case.
    CScratchMapping mapping(8 * LARGE_PAGE);
    ASSERT_NE(0u, mapping.Base());
    const uintptr_t firstPage = (mapping.Base() + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    const uintptr_t begin = firstPage + LARGE_PAGE + c.Offset;
    ASSERT_TRUE(AdvisedParts(mapping.Base(), mapping.End()).empty());

    Platform::AdviseLargePages(reinterpret_cast<void*>(begin), c.Size);

    const std::vector<CRange> parts = AdvisedParts(mapping.Base(), mapping.End());
    if (c.WholePages == 0)
    {
        EXPECT_TRUE(parts.empty());
        return;
    }
    const uintptr_t first = (begin + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    ASSERT_EQ(1u, parts.size());
    EXPECT_EQ(first, parts[0].first);
    EXPECT_EQ(first + c.WholePages * LARGE_PAGE, parts[0].second);
}

INSTANTIATE_TEST_SUITE_P(Blocks, PlatformMemoryTest, testing::ValuesIn(ADVICE_CASES),
                         [](const testing::TestParamInfo<SAdviceCase>& param)
                         { return std::string(param.param.Name); });

// The table's arrays ask for the advice from LARGE_ARRAY_BYTES up and keep
// what is written to them; a smaller one is left as the allocator gave it.
TEST(LargeArrayAllocator, AdvisesLargeArraysOnlyAndKeepsTheirContent)
{
    if (!KernelHasLargePages())
        GTEST_SKIP() << "the kernel has no transparent huge pages";
    CLargeArray<uint32_t> large(LARGE_ARRAY_BYTES / sizeof(uint32_t) * 2);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint32_t>(i * 2654435761u);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(large.data());
    const uintptr_t end = begin + large.size() * sizeof(uint32_t);
    EXPECT_FALSE(AdvisedParts(begin, end).empty());
    for (size_t i = 0; i < large.size(); ++i)
        ASSERT_EQ(static_cast<uint32_t>(i * 2654435761u), large[i]) << i;

    CLargeArray<uint8_t> small(LARGE_ARRAY_BYTES - 1);
    const uintptr_t smallBegin = reinterpret_cast<uintptr_t>(small.data());
    EXPECT_TRUE(AdvisedParts(smallBegin, smallBegin + small.size()).empty());
}

// A table's large array starts on a large page and lies on whole large
// pages to its last byte, every one of them advised before it is written,
// so no small page is left at either end; what is written stays, and the
// heap takes the block back.
class PlatformLargeArrayTest : public testing::TestWithParam<size_t>
{
};

TEST_P(PlatformLargeArrayTest, LiesOnWholeAdvisedLargePagesAndKeepsItsContent)
{
    if (!KernelHasLargePages())
        GTEST_SKIP() << "the kernel has no transparent huge pages";
    const size_t size = GetParam();
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        char* array = static_cast<char*>(Platform::AllocateLargeArray(size));
        ASSERT_NE(nullptr, array);
        const uintptr_t begin = reinterpret_cast<uintptr_t>(array);
        const uintptr_t end = begin + (size + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
        EXPECT_EQ(0u, begin % LARGE_PAGE);
        uintptr_t advised = 0;
        for (const CRange& part : AdvisedParts(begin, end))
            advised += part.second - part.first;
        EXPECT_EQ(end - begin, advised);
        for (size_t at = 0; at < size; at += 1000)
            array[at] = static_cast<char>(at * 7 + round);
        array[size - 1] = 'z';
        for (size_t at = 0; at < size; at += 1000)
            ASSERT_EQ(static_cast<char>(at * 7 + round), array[at]) << at;
        EXPECT_EQ('z', array[size - 1]);
        Platform::FreeLargeArray(array, size);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlatformLargeArrayTest,
                         testing::Values(LARGE_PAGE, LARGE_PAGE + 1, 5 * LARGE_PAGE / 2 + 123),
                         [](const testing::TestParamInfo<size_t>& param)
                         { return "Bytes" + std::to_string(param.param); });

// A block of the system's own: on a large page, zeroed and writable, a
// mapping of exactly its size advised for large pages (the range mapped
// around it to find the boundary goes back), and gone once freed.
class PlatformSystemBlockTest : public testing::TestWithParam<size_t>
{
};

TEST_P(PlatformSystemBlockTest, StartsOnALargePageIsAdvisedWholeAndGoesBack)
{
    if (!KernelHasLargePages())
        GTEST_SKIP() << "the kernel has no transparent huge pages";
    const size_t size = GetParam();
    char* block = static_cast<char*>(Platform::AllocateSystemBlock(size));
    ASSERT_NE(nullptr, block);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block);
    const uintptr_t end = begin + size;
    EXPECT_EQ(0u, begin % LARGE_PAGE);
    for (size_t at = 0; at < size; at += 4096)
    {
        ASSERT_EQ(0, block[at]) << at;
        block[at] = 1;
    }
    // Its flags set it apart from any neighbour, so the mapping that holds
    // it is its own.
    const std::vector<CRange> advised = AdvisedParts(begin - LARGE_PAGE, end + LARGE_PAGE);
    ASSERT_EQ(1u, advised.size());
    EXPECT_EQ(CRange(begin, end), advised[0]);
    EXPECT_EQ(CRange(begin, end), MappingHolding(begin));

    Platform::FreeSystemBlock(block, size);
    EXPECT_TRUE(AdvisedParts(begin, end).empty());
    EXPECT_EQ(CRange(0, 0), MappingHolding(begin));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlatformSystemBlockTest,
                         testing::Values(LARGE_PAGE, 3 * LARGE_PAGE),
                         [](const testing::TestParamInfo<size_t>& param)
                         { return std::to_string(param.param / LARGE_PAGE) + "LargePages"; });

} // namespace

// The pair table: every pair held answers its ID and entry, every pair not
// held answers an empty slot's, whatever the pairs (collisions, probes that
// wrap round, negative and extreme numbers, the pair an empty slot carries)
// and however the table was sized.
#include "PairTable.h"
#include "AllocationCounter.h"
#include "CaseName.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

typedef std::pair<int32_t, int32_t> CPair;

const int32_t ABSENT_ID = -1;
const int32_t MIN = std::numeric_limits<int32_t>::min();
const int32_t MAX = std::numeric_limits<int32_t>::max();

// Shift of a table sized for `pairs` pairs, read from a table so sized.
uint32_t ShiftFor(size_t pairs)
{
    CPairTable table;
    table.Reset(pairs, ABSENT_ID);
    return table.Shift();
}

// Values of type `type` whose home in a table sized for `pairs` is the same
// slot as (type, 0)'s, `count` of them with (type, 0) first.
std::vector<CPair> SameHome(int32_t type, size_t pairs, size_t count)
{
    const uint32_t shift = ShiftFor(pairs);
    const uint32_t home = CPairTable::Home(type, 0, shift);
    std::vector<CPair> found;
    for (int32_t value = 0; found.size() < count; ++value)
    {
        if (CPairTable::Home(type, value, shift) == home)
            found.push_back(CPair(type, value));
    }
    return found;
}

// Pairs whose home is the table's last slot, so their probes wrap round to
// its first.
std::vector<CPair> LastSlotHome(size_t pairs, size_t count)
{
    const uint32_t shift = ShiftFor(pairs);
    const uint32_t last = (UINT32_MAX >> shift);
    std::vector<CPair> found;
    for (int32_t value = 0; found.size() < count; ++value)
    {
        if (CPairTable::Home(5, value, shift) == last)
            found.push_back(CPair(5, value));
    }
    return found;
}

std::vector<CPair> Grid(int32_t types, int32_t values)
{
    std::vector<CPair> pairs;
    for (int32_t type = 1; type <= types; ++type)
    {
        for (int32_t value = 0; value < values; ++value)
            pairs.push_back(CPair(type, value));
    }
    return pairs;
}

struct SPairCase
{
    const char* Name;
    std::vector<CPair> Held;
    // Pairs that must answer as not held.
    std::vector<CPair> Absent;
    // Pairs the table is sized for before the insertions; fewer than Held
    // makes it grow as they arrive.
    size_t SizedFor;
};

std::vector<SPairCase> PairCases()
{
    std::vector<SPairCase> cases;
    cases.push_back({"OnePair", {{3, 4}}, {{4, 3}, {3, 5}, {0, 0}, {-1, -1}}, 1});
    cases.push_back({"ExtremeAndNegativeNumbers",
                     {{MIN, MIN},
                      {MIN, MAX},
                      {MAX, MIN},
                      {MAX, MAX},
                      {-1, -1},
                      {-1, -2},
                      {-2, -1},
                      {0, 0},
                      {0, -1},
                      {-1, 0}},
                     {{MIN, 0}, {0, MIN}, {MAX, 0}, {-2, -2}, {1, -1}, {-1, 1}, {0, 1}},
                     10});
    // Pairs equal but for type and value swapped, or for one bit.
    cases.push_back({"MirroredPairs",
                     {{1, 2}, {2, 1}, {7, 8}, {8, 7}, {0x10000, 1}, {1, 0x10000}},
                     {{1, 1}, {2, 2}, {0x10001, 0}, {0, 0x10001}},
                     6});
    {
        // Eight pairs on one home slot, followed by more on the slots they
        // spill over.
        std::vector<CPair> held = SameHome(7, 64, 8);
        std::vector<CPair> absent = SameHome(7, 64, 12);
        absent.erase(absent.begin(), absent.begin() + 8);
        const std::vector<CPair> next = SameHome(9, 64, 3);
        held.insert(held.end(), next.begin(), next.end());
        cases.push_back({"CollidingPairs", held, absent, 64});
    }
    {
        std::vector<CPair> held = LastSlotHome(32, 5);
        std::vector<CPair> absent = LastSlotHome(32, 8);
        absent.erase(absent.begin(), absent.begin() + 5);
        cases.push_back({"ProbesWrapRoundTheArray", held, absent, 32});
    }
    cases.push_back({"ManyPairsSizedAhead", Grid(200, 500), {{0, 0}, {201, 0}, {1, 500}}, 100000});
    cases.push_back({"ManyPairsGrowing", Grid(200, 500), {{0, 0}, {201, 0}, {1, 500}}, 0});
    return cases;
}

class PairTableTest : public testing::TestWithParam<SPairCase>
{
};

TEST_P(PairTableTest, HeldPairsAnswerTheirEntriesAndOthersTheEmptySlot)
{
    const SPairCase& c = GetParam();
    CPairTable table;
    table.Reset(c.SizedFor, ABSENT_ID);
    for (size_t i = 0; i < c.Held.size(); ++i)
    {
        const int32_t id = static_cast<int32_t>(1000 + 3 * i);
        ASSERT_TRUE(
            table.Insert(c.Held[i].first, c.Held[i].second, id, static_cast<uint32_t>(i + 1)))
            << c.Held[i].first << ", " << c.Held[i].second;
    }
    EXPECT_EQ(c.Held.size(), table.Size());
    EXPECT_LE(2 * table.Size(), table.SlotCount()) << "at most half the slots are held";

    for (size_t i = 0; i < c.Held.size(); ++i)
    {
        const SPairSlot& slot = table.Find(c.Held[i].first, c.Held[i].second);
        EXPECT_EQ(static_cast<int32_t>(1000 + 3 * i), slot.ID);
        EXPECT_EQ(i + 1, slot.Entry);
        EXPECT_EQ(c.Held[i].first, slot.Type);
        EXPECT_EQ(c.Held[i].second, slot.Value);
    }
    // A second insertion of a held pair is refused and changes nothing.
    for (size_t i = 0; i < c.Held.size(); i += 1 + c.Held.size() / 16)
    {
        EXPECT_FALSE(table.Insert(c.Held[i].first, c.Held[i].second, 7, 99999));
        EXPECT_EQ(i + 1, table.Find(c.Held[i].first, c.Held[i].second).Entry);
    }
    EXPECT_EQ(c.Held.size(), table.Size());

    for (const CPair& pair : c.Absent)
    {
        const SPairSlot& slot = table.Find(pair.first, pair.second);
        EXPECT_EQ(0u, slot.Entry) << pair.first << ", " << pair.second;
        EXPECT_EQ(ABSENT_ID, slot.ID);
    }
    // The pair an empty slot carries ((0, 0)) is found only where it is held.
    const std::set<CPair> held(c.Held.begin(), c.Held.end());
    size_t empty = 0;
    for (size_t i = 0; i < table.SlotCount(); ++i)
    {
        const SPairSlot& slot = table.Slot(i);
        if (slot.Entry != 0)
            continue;
        ++empty;
        const CPair carried(slot.Type, slot.Value);
        const SPairSlot& found = table.Find(carried.first, carried.second);
        if (held.count(carried) == 0)
            EXPECT_EQ(0u, found.Entry) << "empty slot " << i;
        else
            EXPECT_NE(0u, found.Entry) << "empty slot " << i;
    }
    EXPECT_EQ(table.SlotCount() - table.Size(), empty);
}

INSTANTIATE_TEST_SUITE_P(Pairs, PairTableTest, testing::ValuesIn(PairCases()), SCaseName());

// An empty table answers the ID it was given for every pair, and emptying
// a full one forgets every pair.
TEST(PairTableEmptyTest, AnswersTheAbsentIDUntilFilledAndAfterReset)
{
    CPairTable table;
    for (const CPair& pair : std::vector<CPair>{{0, 0}, {-1, -1}, {MIN, MAX}, {0, 1}})
    {
        EXPECT_EQ(-1, table.Find(pair.first, pair.second).ID);
        EXPECT_EQ(0u, table.Find(pair.first, pair.second).Entry);
    }
    table.Reset(1000, -7);
    for (int32_t value = 0; value < 1000; ++value)
        ASSERT_TRUE(table.Insert(2, value, value, static_cast<uint32_t>(value + 1)));
    EXPECT_EQ(999, table.Find(2, 999).ID);
    EXPECT_EQ(-7, table.Find(2, 1000).ID);
    table.Reset(0, -9);
    EXPECT_EQ(0u, table.Size());
    EXPECT_EQ(-9, table.Find(2, 999).ID);
    EXPECT_EQ(0u, table.Find(2, 999).Entry);
}

// Emptying a table, and a table of two pairs, take no memory; a table that
// cannot grow keeps every pair it held.
TEST(PairTableMemoryTest, SmallTablesAllocateNothingAndFailedGrowthChangesNothing)
{
    CPairTable table;
    table.Reset(40, ABSENT_ID);
    for (int32_t value = 0; value < 20; ++value)
        ASSERT_TRUE(table.Insert(1, value, value, static_cast<uint32_t>(value + 1)));
    {
        CAllocationFailure failure(0);
        table.Reset(0, ABSENT_ID);
        EXPECT_TRUE(table.Insert(1, 1, 11, 1));
        EXPECT_TRUE(table.Insert(1, 2, 12, 2));
        EXPECT_EQ(12, table.Find(1, 2).ID);
        EXPECT_THROW(table.Insert(1, 3, 13, 3), std::bad_alloc);
    }
    EXPECT_EQ(2u, table.Size());
    EXPECT_EQ(11, table.Find(1, 1).ID);
    EXPECT_EQ(12, table.Find(1, 2).ID);
    EXPECT_EQ(0u, table.Find(1, 3).Entry);
    EXPECT_TRUE(table.Insert(1, 3, 13, 3));
    EXPECT_EQ(13, table.Find(1, 3).ID);
    EXPECT_EQ(11, table.Find(1, 1).ID);
}

} // namespace

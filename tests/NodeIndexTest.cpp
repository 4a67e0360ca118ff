// The operation table's node map against a plain model (std::map): every
// ID entered is found with the entry it was first given, an ID entered
// twice keeps its first entry, an ID never entered is not found, whatever
// pattern the IDs follow and whether the index grows or was given room.
#include "NodeIndex.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace
{

struct SIdPattern
{
    const char* Name;
    int64_t First;
    int64_t Stride;
    int32_t Count;
    bool Reserved; // given room for every ID before the first is entered
};

void PrintTo(const SIdPattern& pattern, std::ostream* out)
{
    *out << pattern.Name;
}

const SIdPattern PATTERNS[] = {
    {"Consecutive", 1000000, 1, 20000, true},
    {"ConsecutiveGrowing", 1000000, 1, 20000, false},
    {"StrideOf1000", 100100, 1000, 5000, true},
    {"StrideOfAPowerOfTwo", 0, 1 << 16, 30000, false},
    {"NegativeDownToTheMinimum", INT32_MIN + 4999 * 3, -3, 5000, true},
    {"AroundMinusOne", -2500, 1, 5000, false},
    {"HighBitsOnly", 1 << 20, 1 << 20, 2047, false},
};

class NodeIndexTest : public testing::TestWithParam<SIdPattern>
{
};

TEST_P(NodeIndexTest, FindsWhatWasFirstEnteredAndNothingElse)
{
    const SIdPattern& p = GetParam();
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < p.Count; ++i)
        ids.push_back(static_cast<int32_t>(p.First + p.Stride * i));

    CNodeIndex index;
    if (p.Reserved)
        index.Reserve(ids.size());
    std::map<int32_t, SNodeEntry> model;
    // The even IDs, then the odd ones, then every ID again with another
    // entry, which must lose to the first.
    for (int32_t pass = 0; pass < 2; ++pass)
    {
        for (size_t i = pass; i < ids.size(); i += 2)
        {
            const SNodeEntry entry = {static_cast<uint32_t>(i), static_cast<uint32_t>(pass)};
            const bool fresh = model.emplace(ids[i], entry).second;
            EXPECT_EQ(fresh, index.Insert(ids[i], entry)) << ids[i];
        }
    }
    for (size_t i = 0; i < ids.size(); ++i)
    {
        const SNodeEntry entry = {static_cast<uint32_t>(i), 7};
        const bool fresh = model.emplace(ids[i], entry).second;
        EXPECT_EQ(fresh, index.Insert(ids[i], entry)) << ids[i];
    }
    ASSERT_EQ(model.size(), index.Size());

    for (const auto& kept : model)
    {
        index.Prefetch(kept.first); // only a hint: nothing changes
        const SNodeEntry* found = index.Find(kept.first);
        ASSERT_NE(nullptr, found) << kept.first;
        EXPECT_EQ(kept.second.Node, found->Node) << kept.first;
        EXPECT_EQ(kept.second.Entry, found->Entry) << kept.first;
    }
    // Between and beyond the IDs entered: never found.
    for (int32_t i = 0; i < p.Count; ++i)
    {
        const int64_t probe = p.First + p.Stride * i + (p.Stride > 1 || p.Stride < -1 ? 1 : 0);
        const int64_t beyond = p.First + p.Stride * (p.Count + i);
        for (int64_t id : {probe, beyond})
        {
            if (id < INT32_MIN || id > INT32_MAX)
                continue;
            const int32_t key = static_cast<int32_t>(id);
            EXPECT_EQ(model.count(key) != 0, index.Find(key) != nullptr) << key;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, NodeIndexTest, testing::ValuesIn(PATTERNS),
                         [](const testing::TestParamInfo<SIdPattern>& param)
                         { return std::string(param.param.Name); });

TEST(NodeIndex, AnEmptyOrClearedIndexFindsNothingAndTakesEntriesAgain)
{
    CNodeIndex index;
    EXPECT_EQ(nullptr, index.Find(0));
    EXPECT_EQ(nullptr, index.Find(-1));
    index.Reserve(0);
    EXPECT_EQ(nullptr, index.Find(-1));

    EXPECT_TRUE(index.Insert(-1, SNodeEntry{3, 4}));
    EXPECT_TRUE(index.Insert(0, SNodeEntry{5, 6}));
    index.Clear();
    EXPECT_EQ(0u, index.Size());
    EXPECT_EQ(nullptr, index.Find(-1));
    EXPECT_EQ(nullptr, index.Find(0));

    EXPECT_TRUE(index.Insert(-1, SNodeEntry{8, 9}));
    ASSERT_NE(nullptr, index.Find(-1));
    EXPECT_EQ(8u, index.Find(-1)->Node);
    EXPECT_EQ(nullptr, index.Find(0));
}

} // namespace

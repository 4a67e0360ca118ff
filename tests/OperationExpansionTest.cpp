// Each operation's lockouts as the table expands them at load, against the
// recursive walk over the nodes that the expansion replaces; and the tables
// whose walks used to explode or run out of stack.
#include "CaseName.h"
#include "ExpectedTrace.h"
#include "FakeClock.h"
#include "ModuleTraceSink.h"
#include "OperationMgr.h"
#include "ScriptTree.h"
#include "TestLockoutPart.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using ExpectedTrace::Format;

namespace
{

typedef std::vector<std::pair<int32_t, int32_t>> CVisits;

// The walk as the table's nodes describe it: every leaf under an affected
// node, depth first in children order, with the affect's time; a branch
// whose ID names no node gives 0 and the others go on. Recursive, and so
// only for small tables.
int32_t ModelPlace(const COperationMgr& table, int32_t id, int32_t time, CVisits& visits)
{
    const SOperationNode* node = table.FindNode(id);
    if (node == nullptr)
        return 0;
    if (node->Children.empty())
    {
        visits.emplace_back(id, time);
        return 1;
    }
    int32_t result = 1;
    for (int32_t child : node->Children)
        result &= ModelPlace(table, child, time, visits);
    return result;
}

// The model's answer for a performed ID: found, complete, the visits.
struct SModelWalk
{
    int32_t Found = 0;
    int32_t Complete = 0;
    CVisits Visits;
};

SModelWalk ModelWalk(const COperationMgr& table, int32_t id)
{
    SModelWalk walk;
    const SOperationNode* node = table.FindNode(id);
    if (node == nullptr)
        return walk;
    walk.Found = 1;
    walk.Complete = 1;
    for (const SAffect& affect : node->Affects)
        walk.Complete &= ModelPlace(table, affect.AffectID, affect.Time, walk.Visits);
    return walk;
}

CVisits VisitsOf(const SLockoutSpan& span)
{
    CVisits visits;
    span.ForEachLeaf([&visits](int32_t id, int32_t time) { visits.emplace_back(id, time); });
    return visits;
}

// Leaves of the span whose tag, as the table keeps it beside the leaf, is
// not the timer store's own tag of the leaf's ID.
size_t WrongTags(const SLockoutSpan& span)
{
    size_t wrong = 0;
    for (uint32_t s = 0; s < span.Count; ++s)
    {
        const SLockoutSegment& segment = span.Segments[s];
        if (segment.Count == 1)
        {
            wrong += span.SegmentTags[s] != CTimerStore::TagOf(segment.Leaf);
            continue;
        }
        for (uint32_t i = 0; i < segment.Count; ++i)
        {
            const uint32_t k = static_cast<uint32_t>(segment.Leaf) + i;
            wrong += span.LeafTags[k] != CTimerStore::TagOf(span.Leaves[k]);
        }
    }
    return wrong;
}

std::string Describe(const CVisits& visits)
{
    std::ostringstream out;
    for (const auto& visit : visits)
        out << "(" << visit.first << "," << visit.second << ")";
    return out.str();
}

int32_t Pick(std::mt19937& rng, int32_t low, int32_t high)
{
    return std::uniform_int_distribution<int32_t>(low, high)(rng);
}

// IDs from a narrow range, so groups, sub-groups and operations take each
// other's IDs and children lists lead to whichever node was entered first;
// affects sometimes name no node; pairs sometimes collide. Tables whose
// load fails are compared too: they are expanded all the same.
SScriptLiteral RandomTable(std::mt19937& rng)
{
    const int32_t LOW_ID = -2;
    const int32_t HIGH_ID = 14;
    std::vector<SScriptLiteral> typeGroups;
    const int32_t typeCount = Pick(rng, 0, 5);
    for (int32_t t = 0; t < typeCount; ++t)
    {
        std::vector<SScriptLiteral> subGroups;
        const int32_t subCount = Pick(rng, 0, 3);
        for (int32_t s = 0; s < subCount; ++s)
        {
            std::vector<SScriptLiteral> operations;
            const int32_t operationCount = Pick(rng, 0, 3);
            for (int32_t o = 0; o < operationCount; ++o)
            {
                std::vector<SScriptLiteral> affects;
                const int32_t affectCount = Pick(rng, 0, 4);
                for (int32_t a = 0; a < affectCount; ++a)
                    affects.push_back(
                        Affect(Pick(rng, LOW_ID, HIGH_ID + 2), Pick(rng, 0, 3) * 500));
                operations.push_back(
                    Operation(Pick(rng, LOW_ID, HIGH_ID), Pick(rng, 0, 6), std::move(affects)));
            }
            subGroups.push_back(SubGroup(Pick(rng, LOW_ID, HIGH_ID), std::move(operations)));
        }
        typeGroups.push_back(
            TypeGroup(Pick(rng, LOW_ID, HIGH_ID), Pick(rng, 0, 2), std::move(subGroups)));
    }
    return Root(std::move(typeGroups));
}

class OperationExpansionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ModuleTraceSink().Clear();
        FakeClock::Reset();
    }
    void TearDown() override { ModuleTraceSink().Clear(); }

    // Loads `root` as a game client's table: the times stay as written.
    int32_t Load(const SScriptLiteral& root)
    {
        m_Script = MakeScript(root);
        return m_Table.LoadFromScript(m_Script.get(), 1);
    }

    std::unique_ptr<CScriptTree> m_Script;
    COperationMgr m_Table;
};

TEST_F(OperationExpansionTest, FlatExpansionVisitsWhatTheRecursiveWalkVisits)
{
    const int SEEDS = 2000;
    long loaded = 0, failed = 0, incomplete = 0, repeats = 0, groupsThroughTakenIDs = 0;
    for (int seed = 0; seed < SEEDS; ++seed)
    {
        std::mt19937 rng(static_cast<uint32_t>(seed));
        const int32_t result = Load(RandomTable(rng));
        ++(result != 0 ? loaded : failed);
        for (int32_t id = -3; id <= 17; ++id)
        {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", ID " + std::to_string(id));
            const SModelWalk model = ModelWalk(m_Table, id);
            const SLockoutSpan span = m_Table.FindLockouts(id);
            ASSERT_EQ(model.Found, span.Found);
            const CVisits visits = VisitsOf(span);
            ASSERT_EQ(model.Visits, visits)
                << "model " << Describe(model.Visits) << " expansion " << Describe(visits);
            ASSERT_EQ(0u, WrongTags(span));
            if (model.Found == 0)
                continue;
            ASSERT_EQ(model.Complete, span.Complete);
            incomplete += model.Complete == 0;
            std::set<int32_t> distinct;
            for (const auto& visit : visits)
                distinct.insert(visit.first);
            repeats += distinct.size() < visits.size();
            const SOperationNode* node = m_Table.FindNode(id);
            for (const SAffect& affect : node->Affects)
            {
                const SOperationNode* affected = m_Table.FindNode(affect.AffectID);
                if (affected == nullptr)
                    continue;
                for (int32_t child : affected->Children)
                {
                    const SOperationNode* held = m_Table.FindNode(child);
                    groupsThroughTakenIDs += held != nullptr && !held->Children.empty() &&
                                             held->Value != NODE_VALUE_SUB_GROUP;
                }
            }
        }
        // By pair: the ID Resolve gives and that ID's walk, in one look-up.
        for (int32_t type = -1; type <= 3; ++type)
        {
            for (int32_t value = -1; value <= 7; ++value)
            {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", pair (" + std::to_string(type) +
                             ", " + std::to_string(value) + ")");
                const SOperationLockouts operation = m_Table.FindOperation(type, value);
                ASSERT_EQ(m_Table.Resolve(type, value), operation.ID);
                const SModelWalk model = ModelWalk(m_Table, operation.ID);
                ASSERT_EQ(model.Found, operation.Lockouts.Found);
                ASSERT_EQ(model.Visits, VisitsOf(operation.Lockouts));
                ASSERT_EQ(0u, WrongTags(operation.Lockouts));
                if (model.Found != 0)
                {
                    ASSERT_EQ(model.Complete, operation.Lockouts.Complete);
                }
            }
        }
    }
    // The generator must reach the cases worth comparing.
    EXPECT_GT(loaded, SEEDS / 20);
    EXPECT_GT(failed, SEEDS / 20);
    EXPECT_GT(incomplete, 50);
    EXPECT_GT(repeats, 50);
    EXPECT_GT(groupsThroughTakenIDs, 50);
}

// Type groups `base` to `base` + `levels` of Type `type`: type group
// base+k holds `fan` sub-groups carrying type group base+k-1's ID; each is
// refused for the taken ID, so its children all lead to the group below, and
// an affect naming the top one reaches the one operation at the bottom
// (`bottom`, Value 1) fan^levels times. Gives fan * levels messages.
void AddChain(std::vector<SScriptLiteral>& typeGroups, int32_t base, int32_t type, int32_t fan,
              int32_t levels, int32_t bottom)
{
    typeGroups.push_back(TypeGroup(base, type, {SubGroup(bottom + 1, {Operation(bottom, 1, {})})}));
    for (int32_t k = 1; k <= levels; ++k)
        typeGroups.push_back(TypeGroup(
            base + k, type, std::vector<SScriptLiteral>(fan, SubGroup(base + k - 1, {}))));
}

// A chain from type group 0 to type group `levels` over the operation -11,
// and the operation -22 (Type 2, Value 1) locking out the top one.
SScriptLiteral ChainedTypeGroups(int32_t fan, int32_t levels)
{
    std::vector<SScriptLiteral> typeGroups;
    AddChain(typeGroups, 0, 1, fan, levels, -11);
    typeGroups.push_back(
        TypeGroup(-20, 2, {SubGroup(-21, {Operation(-22, 1, {Affect(levels, 1000)})})}));
    return Root(std::move(typeGroups));
}

struct SChainCase
{
    const char* Name;
    int32_t Fan;
    int32_t Levels;
    int32_t Loads;
    uint32_t Count; // leaf visits of the performing operation
};

class OperationExpansionChainTest : public OperationExpansionTest,
                                    public testing::WithParamInterface<SChainCase>
{
};

TEST_P(OperationExpansionChainTest, ExplodingExpansionIsRefusedAtLoad)
{
    const SChainCase& c = GetParam();

    EXPECT_EQ(c.Loads, Load(ChainedTypeGroups(c.Fan, c.Levels)));

    const uint32_t limit = COperationMgr::EXPANSION_ALLOWANCE + COperationMgr::EXPANSION_PER_AFFECT;
    const std::vector<STraceRecord>& messages = ModuleTraceSink().Messages();
    // One message per refused sub-group, then the expansion's, if any.
    ASSERT_EQ(static_cast<size_t>(c.Fan * c.Levels) + (c.Loads ? 0u : 1u), messages.size());
    const SLockoutSpan span = m_Table.FindLockouts(-22);
    if (c.Loads == 0)
    {
        EXPECT_EQ(Format(ExpectedTrace::EXPANSION_TOO_LARGE, 2, 1, c.Count, limit),
                  messages.back().Text);
        EXPECT_TRUE(VisitsOf(span).empty());
        EXPECT_EQ(0u, m_Table.KeptLeaves());
        return;
    }
    const CVisits visits = VisitsOf(span);
    ASSERT_EQ(c.Count, visits.size());
    EXPECT_EQ(CVisits(c.Count, std::make_pair(-11, 1000)), visits);
}

const SChainCase CHAIN_CASES[] = {
    {"Fan2Levels16", 2, 16, 1, 65536u},
    {"Fan2Levels22", 2, 22, 1, 4194304u},
    // 2^22 + 16 visits are allowed for one affect; 2^23 are not.
    {"Fan2Levels23", 2, 23, 0, 8388608u},
    {"Fan2Levels24", 2, 24, 0, 16777216u},
    // Counted, not walked: the shown count stops at the largest 32-bit one.
    {"Fan2Levels40", 2, 40, 0, 4294967295u},
    {"Fan3Levels100", 3, 100, 0, 4294967295u},
    {"Fan1Levels1000", 1, 1000, 1, 1u},
};

INSTANTIATE_TEST_SUITE_P(Chains, OperationExpansionChainTest, testing::ValuesIn(CHAIN_CASES),
                         SCaseName());

// The bound is inclusive: a walk may reach exactly 4,194,304 leaves plus 16
// for each affect entry of the table. Here the one affect names the type
// group -30, which holds a 2^22 chain (through a sub-group carrying the
// chain's top ID) and a sub-group of `Extra` operations.
struct SLimitCase
{
    const char* Name;
    int32_t Extra;
    int32_t Loads;
};

class OperationExpansionLimitTest : public OperationExpansionTest,
                                    public testing::WithParamInterface<SLimitCase>
{
};

TEST_P(OperationExpansionLimitTest, WalkOfExactlyTheLimitLoadsAndOneMoreIsRefused)
{
    const SLimitCase& c = GetParam();
    std::vector<SScriptLiteral> typeGroups;
    AddChain(typeGroups, 0, 1, 2, 22, -11);
    std::vector<SScriptLiteral> extra;
    for (int32_t i = 0; i < c.Extra; ++i)
        extra.push_back(Operation(-100 - i, 1 + i, {}));
    typeGroups.push_back(TypeGroup(-30, 3, {SubGroup(22, {}), SubGroup(-31, std::move(extra))}));
    typeGroups.push_back(
        TypeGroup(-20, 2, {SubGroup(-21, {Operation(-22, 1, {Affect(-30, 1000)})})}));
    const uint32_t walk = (1u << 22) + static_cast<uint32_t>(c.Extra);

    EXPECT_EQ(c.Loads, Load(Root(std::move(typeGroups))));

    // The chain's 44 refused sub-groups and the one under -30.
    const std::vector<STraceRecord>& messages = ModuleTraceSink().Messages();
    const CVisits visits = VisitsOf(m_Table.FindLockouts(-22));
    if (c.Loads == 0)
    {
        ASSERT_EQ(46u, messages.size());
        EXPECT_EQ(Format(ExpectedTrace::EXPANSION_TOO_LARGE, 2, 1, walk, 4194320u),
                  messages.back().Text);
        EXPECT_TRUE(visits.empty());
        EXPECT_EQ(0u, m_Table.KeptLeaves());
        return;
    }
    EXPECT_EQ(45u, messages.size());
    ASSERT_EQ(walk, visits.size());
    EXPECT_EQ(std::make_pair(-11, 1000), visits.front());
    EXPECT_EQ(std::make_pair(-11, 1000), visits[(1u << 22) - 1]);
    for (int32_t i = 0; i < c.Extra; ++i)
        EXPECT_EQ(std::make_pair(-100 - i, 1000), visits[(1u << 22) + static_cast<uint32_t>(i)]);
}

const SLimitCase LIMIT_CASES[] = {
    {"AtTheLimit", 16, 1},
    {"OneOverTheLimit", 17, 0},
};

INSTANTIATE_TEST_SUITE_P(Bound, OperationExpansionLimitTest, testing::ValuesIn(LIMIT_CASES),
                         SCaseName());

// The leaf runs a table keeps are bounded together, not only each
// operation's walk: two operations that each reach a 2^22 chain stay within
// their own limit (4,194,304 + 16 for each of the table's two affects), but
// when each names a chain of its own the table would keep both runs, twice
// the limit, and is refused with nothing kept. Naming the same chain keeps
// its run once, and loads.
struct SKeptCase
{
    const char* Name;
    int32_t SecondChainTop; // the type group operation -23 locks out
    int32_t Loads;
};

class OperationExpansionKeptTest : public OperationExpansionTest,
                                   public testing::WithParamInterface<SKeptCase>
{
};

TEST_P(OperationExpansionKeptTest, LeafRunsOfTheWholeTableAreBoundedTogether)
{
    const SKeptCase& c = GetParam();
    std::vector<SScriptLiteral> typeGroups;
    AddChain(typeGroups, 0, 1, 2, 22, -11);
    AddChain(typeGroups, 1000, 5, 2, 22, 989);
    typeGroups.push_back(
        TypeGroup(-20, 2,
                  {SubGroup(-21, {Operation(-22, 1, {Affect(22, 1000)}),
                                  Operation(-23, 2, {Affect(c.SecondChainTop, 700)})})}));

    EXPECT_EQ(c.Loads, Load(Root(std::move(typeGroups))));

    // 44 refused sub-groups in each chain.
    const std::vector<STraceRecord>& messages = ModuleTraceSink().Messages();
    const SOperationLockouts first = m_Table.FindOperation(2, 1);
    const SOperationLockouts second = m_Table.FindOperation(2, 2);
    if (c.Loads == 0)
    {
        ASSERT_EQ(89u, messages.size());
        // Named at the operation whose run passes the limit, with the leaves
        // the table would then keep.
        EXPECT_EQ(Format(ExpectedTrace::EXPANSION_TOO_LARGE, 2, 2, 8388608u, 4194336u),
                  messages.back().Text);
        EXPECT_EQ(0u, m_Table.KeptLeaves());
        EXPECT_TRUE(VisitsOf(first.Lockouts).empty());
        EXPECT_TRUE(VisitsOf(second.Lockouts).empty());
        return;
    }
    EXPECT_EQ(88u, messages.size());
    EXPECT_EQ(static_cast<size_t>(1u << 22), m_Table.KeptLeaves());
    EXPECT_EQ(CVisits(1u << 22, std::make_pair(-11, 1000)), VisitsOf(first.Lockouts));
    EXPECT_EQ(CVisits(1u << 22, std::make_pair(-11, 700)), VisitsOf(second.Lockouts));
}

const SKeptCase KEPT_CASES[] = {
    {"SameChain", 22, 1},
    {"OwnChains", 1022, 0},
};

INSTANTIATE_TEST_SUITE_P(Total, OperationExpansionKeptTest, testing::ValuesIn(KEPT_CASES),
                         SCaseName());

// A pair whose operation was refused for its ID answers the expansion of
// the node that holds the ID, whenever that node entered: here after the
// operation before it in the pair map (the holder's own pair was taken), so
// the holder is expanded only after that operation's entry is filled. The
// load fails on both refusals and is expanded all the same.
TEST_F(OperationExpansionTest, PairOfAnOperationRefusedForItsIDAnswersTheHoldersExpansion)
{
    EXPECT_EQ(
        0, Load(Root({TypeGroup(1, 1,
                                {SubGroup(10, {Operation(100, 1, {Affect(100, 1500)})}),
                                 SubGroup(11, {Operation(7, 1, {Affect(100, 500), Affect(10, 800)}),
                                               Operation(7, 3, {Affect(7, 2000)})})})})));

    const SOperationLockouts first = m_Table.FindOperation(1, 1);
    EXPECT_EQ(100, first.ID);
    EXPECT_EQ(CVisits({{100, 1500}}), VisitsOf(first.Lockouts));
    const SOperationLockouts refused = m_Table.FindOperation(1, 3);
    EXPECT_EQ(7, refused.ID);
    EXPECT_EQ(1, refused.Lockouts.Found);
    EXPECT_EQ(1, refused.Lockouts.Complete);
    EXPECT_EQ(CVisits({{100, 500}, {100, 800}}), VisitsOf(refused.Lockouts));
    EXPECT_EQ(0u, WrongTags(refused.Lockouts));
}

// A refused table leaves the current one in place for every part.
TEST(OperationExpansionReload, RefusedExpansionKeepsTheCurrentTable)
{
    FakeClock::Reset();
    ModuleTraceSink().Clear();
    CTestLockoutSys sys(
        Root({TypeGroup(-20, 2, {SubGroup(-21, {Operation(-22, 1, {Affect(-22, 3000)})})})}));
    ASSERT_EQ(1, sys.LastLoad);

    EXPECT_EQ(0, sys.Load(ChainedTypeGroups(2, 30)));

    EXPECT_EQ(Format(ExpectedTrace::SCRIPT_LOAD_FAILED, "test"),
              ModuleTraceSink().Messages().back().Text);
    CTestLockoutPart part(sys.Sys());
    ASSERT_EQ(1, part.Perform(2, 1));
    EXPECT_EQ(3000, part.GetDuration(2, 1));
    EXPECT_EQ(0, part.CanPerform(2, 1));
    ModuleTraceSink().Clear();
}

// A chain of single children as deep as this recursed once per level and
// ran out of stack (a host's main thread has 1 MB on Windows); now it loads
// and performs like any other table.
TEST(OperationExpansionDepth, DeepChainLoadsAndPerformsWithoutRecursion)
{
    const int32_t LEVELS = 400000;
    FakeClock::Reset();
    FakeClock::SetTick(5000);
    ModuleTraceSink().Clear();
    CTestLockoutSys sys(ChainedTypeGroups(1, LEVELS));
    EXPECT_EQ(1, sys.LastLoad);
    EXPECT_EQ(static_cast<size_t>(LEVELS), ModuleTraceSink().Messages().size());
    ModuleTraceSink().Clear();
    CTestLockoutPart part(sys.Sys());

    ASSERT_EQ(1, part.Perform(2, 1));

    SLockoutTimer timer;
    ASSERT_TRUE(part.GetTimer(-11, &timer));
    EXPECT_EQ(1000, timer.Duration);
    EXPECT_EQ(5000u, timer.StartTick);
    EXPECT_EQ(1u, part.Timers().size());
    EXPECT_EQ(0, part.CanPerform(1, 1));

    part.SetDuration(2, 1, 2500);
    ASSERT_TRUE(part.GetTimer(-11, &timer));
    EXPECT_EQ(2500, timer.Duration);
    EXPECT_EQ(LOCKOUT_TICK_NOT_STARTED, timer.StartTick);
}

} // namespace

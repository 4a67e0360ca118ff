// The table's load stays linear past a million affect entries: every array
// it fills grows at least twofold, so an entry is copied a bounded number
// of times however large the table. Counted by what the load allocates, on
// a host of its own nodes and through the reference host's loader.
//
// An array that grew by one entry at a time would allocate (and copy) the
// whole array again for each push: the allocation budget below stops such a
// load at once instead of letting it run for hours.
#include "AllocationCounter.h"
#include "CaseName.h"
#include "GeneratedTable.h"
#include "ModuleTraceSink.h"
#include "OperationMgr.h"
#include "ScopedTempDir.h"
#include "XmlScriptLoader.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <fstream>
#include <new>
#include <string>
#include <vector>

namespace
{

using GeneratedTable::SShape;

// What one load of a table allocated.
struct SLoadCost
{
    int32_t Result = 0;
    bool OutOfBudget = false;
    uint64_t Allocations = 0;
    uint64_t Bytes = 0;
};

// Allocations a linear load may make: one children list per group, and a
// few dozen arrays, each grown twofold from its first size (a handful of
// steps up to a table's size). A load that grew an array by one entry a
// time would make one per entry past the point it went wrong.
uint64_t AllocationBudget(const SShape& c)
{
    return static_cast<uint64_t>(c.SubGroups() + c.TypeGroups()) + 256;
}

// Bytes a linear load may allocate: what it keeps and what it uses on the
// way, each array sized once or grown twofold. A load takes about 24 bytes
// an entry and 220 a node, and at most two thirds of this budget in the
// cases below (the most where heavy first operations make the affect array
// overshoot); a load that copied a growing array once per push allocates
// gigabytes here.
uint64_t ByteBudget(const SShape& c)
{
    return static_cast<uint64_t>(c.Entries()) * 64 + static_cast<uint64_t>(c.Nodes()) * 384;
}

SLoadCost MeasuredLoad(COperationMgr& table, IScript* script, const SShape& c)
{
    SLoadCost cost;
    const uint64_t allocations = AllocationCounter::Allocations();
    const uint64_t bytes = AllocationCounter::AllocatedBytes();
    try
    {
        CAllocationFailure budget(static_cast<int>(AllocationBudget(c)));
        cost.Result = table.LoadFromScript(script, 0);
    }
    catch (const std::bad_alloc&)
    {
        cost.OutOfBudget = true;
    }
    cost.Allocations = AllocationCounter::Allocations() - allocations;
    cost.Bytes = AllocationCounter::AllocatedBytes() - bytes;
    return cost;
}

// The load stayed within both budgets and built the whole table.
void ExpectLinearLoad(const COperationMgr& table, const SLoadCost& cost, const SShape& c)
{
    ASSERT_FALSE(cost.OutOfBudget)
        << "the load made more than " << AllocationBudget(c) << " allocations";
    EXPECT_LE(cost.Allocations, AllocationBudget(c));
    EXPECT_LE(cost.Bytes, ByteBudget(c))
        << static_cast<double>(cost.Bytes) / static_cast<double>(c.Entries())
        << " bytes allocated per affect entry";
    ASSERT_EQ(1, cost.Result);
    EXPECT_TRUE(ModuleTraceSink().Messages().empty());

    // Operations at both ends of each kind keep their own affects, in order,
    // as a server stores them.
    const int32_t probes[] = {0, c.Heavy - 1, c.Heavy, c.Operations() - 1};
    for (int32_t k : probes)
    {
        if (k < 0 || k >= c.Operations())
            continue;
        SCOPED_TRACE("operation " + std::to_string(k));
        const int32_t id = GeneratedTable::FIRST_OPERATION_ID + k;
        ASSERT_EQ(id, table.Resolve(GeneratedTable::TypeOf(k), k));
        const SOperationNode* node = table.FindNode(id);
        ASSERT_NE(nullptr, node);
        ASSERT_EQ(static_cast<size_t>(c.AffectsOf(k)), node->Affects.size());
        for (int32_t a = 0; a < c.AffectsOf(k); ++a)
        {
            EXPECT_EQ(GeneratedTable::AffectID(c, k, a),
                      node->Affects[static_cast<size_t>(a)].AffectID);
            EXPECT_EQ(GeneratedTable::LOCKOUT_MS - 200, node->Affects[static_cast<size_t>(a)].Time);
        }
        const SLockoutSpan span = table.FindLockouts(id);
        EXPECT_EQ(static_cast<uint32_t>(c.AffectsOf(k)), span.Count);
        EXPECT_EQ(1, span.Complete);
    }
}

// Tables whose first operations are heavy make the load's projection of the
// whole table's size (the mean so far times the operations announced) far
// larger than the table: the case that a growth capped by the projection
// met at the smallest size.
const SShape GROWTH_CASES[] = {
    // 1,049,600 entries among the first operations, then one each: past
    // 2^20 entries the projection is still over twice the array.
    {"FrontHeavy", 16400, 64, 24000, 1},
    // The sizes of the table benchmark.
    {"Uniform80000x32", 80000, 32, 0, 0},
    {"Uniform1000000x3", 1000000, 3, 0, 0},
};

class OperationLoadGrowthTest : public testing::TestWithParam<SShape>
{
protected:
    void SetUp() override { ModuleTraceSink().Clear(); }
    void TearDown() override { ModuleTraceSink().Clear(); }
};

TEST_P(OperationLoadGrowthTest, HostOfItsOwnNodesLoadsWithTwofoldGrowth)
{
    const SShape& c = GetParam();
    CParsedScript script;
    GeneratedTable::Build(c, script);
    COperationMgr table;

    const SLoadCost cost = MeasuredLoad(table, &script, c);

    ExpectLinearLoad(table, cost, c);
}

INSTANTIATE_TEST_SUITE_P(Tables, OperationLoadGrowthTest, testing::ValuesIn(GROWTH_CASES),
                         SCaseName());

// A host may count more children than it hands over (null children, or
// what is not a node of its own): the load's room follows the nodes it
// walks, not the count. Here each group claims 20,000,000 children and has
// one or two.
TEST(OperationLoadGrowthCounts, OverstatedChildCountsCostNoRoom)
{
    const int32_t CLAIMED = 20000000;
    ModuleTraceSink().Clear();
    CParsedScript script;
    script.Root()->ClaimChildren(CLAIMED);
    CParsedNode* typeGroup = script.AddTypeGroup(1, 3);
    typeGroup->ClaimChildren(CLAIMED);
    CParsedNode* subGroup = script.AddSubGroup(typeGroup, 10);
    subGroup->ClaimChildren(CLAIMED);
    CParsedNode* operation = script.AddOperation(subGroup, 100, 5);
    operation->ClaimChildren(CLAIMED);
    operation->Add(script.NewAffect(100, 1500));
    script.AddOperation(subGroup, 101, 6)->Add(script.NewAffect(10, 700));
    COperationMgr table;
    const int64_t bytes = static_cast<int64_t>(AllocationCounter::AllocatedBytes());

    ASSERT_EQ(1, table.LoadFromScript(&script, 1));

    // A list of one group's children is given room for 2^20 IDs at most.
    EXPECT_LE(static_cast<int64_t>(AllocationCounter::AllocatedBytes()) - bytes, 16 << 20);
    EXPECT_EQ(100, table.Resolve(3, 5));
    EXPECT_EQ(std::vector<int32_t>({100, 101}), table.FindNode(10)->Children);
    EXPECT_EQ(1u, table.FindNode(100)->Affects.size());
    std::vector<int32_t> leaves;
    table.FindLockouts(101).ForEachLeaf([&leaves](int32_t id, int32_t) { leaves.push_back(id); });
    EXPECT_EQ(std::vector<int32_t>({100, 101}), leaves);
    EXPECT_TRUE(ModuleTraceSink().Messages().empty());
}

// The reference host hands over the tree it read from a file; the load is
// measured inside the loader's call, where a server's load runs.
class CMeasuringSink final : public IScriptLoadSink
{
public:
    explicit CMeasuringSink(const SShape& c) : m_Case(c) {}

    int32_t LOCKOUT_THISCALL OnScriptLoaded(uint32_t, IScript* script, const char*) override
    {
        Cost = MeasuredLoad(Table, script, m_Case);
        return Cost.Result;
    }
    int32_t LOCKOUT_THISCALL OnScriptReloaded(uint32_t context, IScript* script,
                                              const char* name) override
    {
        return OnScriptLoaded(context, script, name);
    }

    COperationMgr Table;
    SLoadCost Cost;

private:
    const SShape& m_Case;
};

TEST(OperationLoadGrowthReferenceHost, FileOfAFrontHeavyTableLoadsWithTwofoldGrowth)
{
    const SShape& c = GROWTH_CASES[0];
    ModuleTraceSink().Clear();
    CScopedTempDir dir;
    {
        std::ofstream file("Lockout.res", std::ios::binary);
        file << GeneratedTable::Text(c);
        ASSERT_TRUE(file.good());
    }
    CXmlScriptLoader loader;
    CMeasuringSink sink(c);

    const int32_t loaded = loader.Load("Lockout.res", &sink);

    EXPECT_EQ(1, loaded) << loader.LastError();
    ExpectLinearLoad(sink.Table, sink.Cost, c);
    loader.Unload("Lockout.res", &sink);
    ModuleTraceSink().Clear();
}

} // namespace

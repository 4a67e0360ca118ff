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
#include "ModuleTraceSink.h"
#include "OperationMgr.h"
#include "ParsedScript.h"
#include "ScopedTempDir.h"
#include "XmlScriptLoader.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <fstream>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace
{

const int32_t OPERATIONS_PER_SUB_GROUP = 20;
const int32_t SUB_GROUPS_PER_TYPE = 50;
const int32_t FIRST_OPERATION_ID = 1000000;
const int32_t FIRST_SUB_GROUP_ID = 500000;
const int32_t LOCKOUT_MS = 1000;

// A table of `Heavy` operations with `HeavyAffects` entries each, then
// `Light` operations with `LightAffects` each. Operation k locks out its
// sub-group and the operations k, k+1, ... after it (wrapping), one affect
// entry each. Operations that start heavy make the load's projection of the
// whole table's size (the mean so far times the operations announced) far
// larger than the table: the case that a growth capped by the projection
// met.
struct SGrowthCase
{
    const char* Name;
    int32_t Heavy;
    int32_t HeavyAffects;
    int32_t Light;
    int32_t LightAffects;

    int32_t Operations() const { return Heavy + Light; }
    int32_t AffectsOf(int32_t k) const { return k < Heavy ? HeavyAffects : LightAffects; }
    int64_t Entries() const
    {
        return static_cast<int64_t>(Heavy) * HeavyAffects +
               static_cast<int64_t>(Light) * LightAffects;
    }
    int32_t SubGroups() const
    {
        return (Operations() + OPERATIONS_PER_SUB_GROUP - 1) / OPERATIONS_PER_SUB_GROUP;
    }
    int32_t TypeGroups() const
    {
        return (SubGroups() + SUB_GROUPS_PER_TYPE - 1) / SUB_GROUPS_PER_TYPE;
    }
    int64_t Nodes() const { return Operations() + SubGroups() + TypeGroups(); }
};

// Named in a failure's message.
void PrintTo(const SGrowthCase& c, std::ostream* out)
{
    *out << c.Name;
}

int32_t SubGroupOf(int32_t k)
{
    return k / OPERATIONS_PER_SUB_GROUP;
}

// Affect `a` of operation k: its sub-group first, then operations from k on.
int32_t AffectID(const SGrowthCase& c, int32_t k, int32_t a)
{
    if (a == 0)
        return FIRST_SUB_GROUP_ID + SubGroupOf(k);
    return FIRST_OPERATION_ID + (k + a - 1) % c.Operations();
}

// Type group t holds sub-groups t*50 ...; sub-group g holds operations
// g*20 ...; operation k has Type t and Value k.
template <class FTypeGroup, class FSubGroup, class FOperation>
void ForEachNode(const SGrowthCase& c, FTypeGroup typeGroup, FSubGroup subGroup,
                 FOperation operation)
{
    for (int32_t t = 0; t < c.TypeGroups(); ++t)
    {
        typeGroup(t);
        for (int32_t g = t * SUB_GROUPS_PER_TYPE;
             g < c.SubGroups() && g < (t + 1) * SUB_GROUPS_PER_TYPE; ++g)
        {
            subGroup(g);
            for (int32_t k = g * OPERATIONS_PER_SUB_GROUP;
                 k < c.Operations() && k < (g + 1) * OPERATIONS_PER_SUB_GROUP; ++k)
                operation(k);
        }
    }
}

void BuildParsedScript(const SGrowthCase& c, CParsedScript& script)
{
    // One affect entry per node it names, shared by every operation that
    // names it.
    std::vector<CParsedNode*> subGroupAffects;
    std::vector<CParsedNode*> operationAffects;
    for (int32_t g = 0; g < c.SubGroups(); ++g)
        subGroupAffects.push_back(script.NewAffect(FIRST_SUB_GROUP_ID + g, LOCKOUT_MS));
    for (int32_t k = 0; k < c.Operations(); ++k)
        operationAffects.push_back(script.NewAffect(FIRST_OPERATION_ID + k, LOCKOUT_MS));
    CParsedNode* typeGroup = nullptr;
    CParsedNode* subGroup = nullptr;
    ForEachNode(
        c, [&](int32_t t) { typeGroup = script.AddTypeGroup(1 + t, t); },
        [&](int32_t g) { subGroup = script.AddSubGroup(typeGroup, FIRST_SUB_GROUP_ID + g); },
        [&](int32_t k)
        {
            CParsedNode* operation = script.AddOperation(subGroup, FIRST_OPERATION_ID + k, k);
            operation->ReserveChildren(static_cast<size_t>(c.AffectsOf(k)));
            operation->Add(subGroupAffects[static_cast<size_t>(SubGroupOf(k))]);
            for (int32_t a = 1; a < c.AffectsOf(k); ++a)
                operation->Add(operationAffects[static_cast<size_t>((k + a - 1) % c.Operations())]);
        });
}

std::string ScriptText(const SGrowthCase& c)
{
    std::string text = "<Lockout>\n";
    text.reserve(static_cast<size_t>(c.Entries()) * 40 + static_cast<size_t>(c.Nodes()) * 60);
    const std::string lockout = std::to_string(LOCKOUT_MS);
    ForEachNode(
        c,
        [&](int32_t t)
        {
            if (t > 0)
                text += "</SubGroup>\n</TypeGroup>\n";
            text += "<TypeGroup ID=\"" + std::to_string(1 + t) + "\" Type=\"" + std::to_string(t) +
                    "\">\n";
        },
        [&](int32_t g)
        {
            if (g % SUB_GROUPS_PER_TYPE != 0)
                text += "</SubGroup>\n";
            text += "<SubGroup ID=\"" + std::to_string(FIRST_SUB_GROUP_ID + g) + "\">\n";
        },
        [&](int32_t k)
        {
            text += "<Operation ID=\"" + std::to_string(FIRST_OPERATION_ID + k) + "\" Value=\"" +
                    std::to_string(k) + "\">\n";
            for (int32_t a = 0; a < c.AffectsOf(k); ++a)
                text += "<Affect ID=\"" + std::to_string(AffectID(c, k, a)) + "\" Lockout=\"" +
                        lockout + "\"/>\n";
            text += "</Operation>\n";
        });
    if (c.Operations() > 0)
        text += "</SubGroup>\n</TypeGroup>\n";
    text += "</Lockout>\n";
    return text;
}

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
uint64_t AllocationBudget(const SGrowthCase& c)
{
    return static_cast<uint64_t>(c.SubGroups() + c.TypeGroups()) + 256;
}

// Bytes a linear load may allocate: what it keeps and what it uses on the
// way, each array grown twofold at most a few times. A load takes about 43
// bytes an entry and 340 a node, and at most 60% of this budget in the
// cases below (the most where the nodes outgrow the room first reserved
// for them); a load that copied a growing array once per push allocates
// gigabytes here.
uint64_t ByteBudget(const SGrowthCase& c)
{
    return static_cast<uint64_t>(c.Entries()) * 96 + static_cast<uint64_t>(c.Nodes()) * 768;
}

SLoadCost MeasuredLoad(COperationMgr& table, IScript* script, const SGrowthCase& c)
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
void ExpectLinearLoad(const COperationMgr& table, const SLoadCost& cost, const SGrowthCase& c)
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
        const int32_t type = SubGroupOf(k) / SUB_GROUPS_PER_TYPE;
        const int32_t id = FIRST_OPERATION_ID + k;
        ASSERT_EQ(id, table.Resolve(type, k));
        const SOperationNode* node = table.FindNode(id);
        ASSERT_NE(nullptr, node);
        ASSERT_EQ(static_cast<size_t>(c.AffectsOf(k)), node->Affects.size());
        for (int32_t a = 0; a < c.AffectsOf(k); ++a)
        {
            EXPECT_EQ(AffectID(c, k, a), node->Affects[static_cast<size_t>(a)].AffectID);
            EXPECT_EQ(LOCKOUT_MS - 200, node->Affects[static_cast<size_t>(a)].Time);
        }
        const SLockoutSpan span = table.FindLockouts(id);
        EXPECT_EQ(static_cast<uint32_t>(c.AffectsOf(k)), span.Count);
        EXPECT_EQ(1, span.Complete);
    }
}

const SGrowthCase GROWTH_CASES[] = {
    // 1,049,600 entries among the first operations, then one each: past
    // 2^20 entries the projection is still over twice the array.
    {"FrontHeavy", 16400, 64, 24000, 1},
    // The sizes of the table benchmark.
    {"Uniform80000x32", 80000, 32, 0, 0},
    {"Uniform1000000x3", 1000000, 3, 0, 0},
};

class OperationLoadGrowthTest : public testing::TestWithParam<SGrowthCase>
{
protected:
    void SetUp() override { ModuleTraceSink().Clear(); }
    void TearDown() override { ModuleTraceSink().Clear(); }
};

TEST_P(OperationLoadGrowthTest, HostOfItsOwnNodesLoadsWithTwofoldGrowth)
{
    const SGrowthCase& c = GetParam();
    CParsedScript script;
    BuildParsedScript(c, script);
    COperationMgr table;

    const SLoadCost cost = MeasuredLoad(table, &script, c);

    ExpectLinearLoad(table, cost, c);
}

INSTANTIATE_TEST_SUITE_P(Tables, OperationLoadGrowthTest, testing::ValuesIn(GROWTH_CASES),
                         SCaseName());

// The reference host hands over the tree it read from a file; the load is
// measured inside the loader's call, where a server's load runs.
class CMeasuringSink final : public IScriptLoadSink
{
public:
    explicit CMeasuringSink(const SGrowthCase& c) : m_Case(c) {}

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
    const SGrowthCase& m_Case;
};

TEST(OperationLoadGrowthReferenceHost, FileOfAFrontHeavyTableLoadsWithTwofoldGrowth)
{
    const SGrowthCase& c = GROWTH_CASES[0];
    ModuleTraceSink().Clear();
    CScopedTempDir dir;
    {
        std::ofstream file("Lockout.res", std::ios::binary);
        file << ScriptText(c);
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

// Building and validating the operation table of a large configuration:
// 100,000 operations with 3 affect entries each, as a game server loads it.
// The script tree is built once in memory, outside the timed region, so
// only COperationMgr::LoadFromScript is measured (no file, no XML).
//
// Every allocation of the process goes through the counters of
// AllocationCounter.h, so the benchmark also reports what the table keeps
// per operation and what a load allocates on the way.
#include "AllocationCounter.h"
#include "LockoutModule.h"
#include "OperationMgr.h"
#include "ScriptTree.h"

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

const int TYPE_GROUPS = 100;
const int SUB_GROUPS_PER_TYPE = 10;
const int OPERATIONS_PER_SUB_GROUP = 100;
const int OPERATIONS = TYPE_GROUPS * SUB_GROUPS_PER_TYPE * OPERATIONS_PER_SUB_GROUP;

// Node IDs: type groups 1..., sub-groups 1,000..., operations 1,000,000...
// Each operation locks out itself, its neighbour in the sub-group and its
// sub-group, as a typical skill configuration does.
const CScriptTree& LargeScript()
{
    static std::unique_ptr<CScriptTree> script;
    if (script)
        return *script;
    std::vector<SScriptLiteral> typeGroups;
    int32_t nextOperation = 1000000;
    for (int t = 0; t < TYPE_GROUPS; ++t)
    {
        std::vector<SScriptLiteral> subGroups;
        for (int s = 0; s < SUB_GROUPS_PER_TYPE; ++s)
        {
            const int32_t subGroupID = 1000 + t * SUB_GROUPS_PER_TYPE + s;
            std::vector<SScriptLiteral> operations;
            const int32_t first = nextOperation;
            for (int o = 0; o < OPERATIONS_PER_SUB_GROUP; ++o)
            {
                const int32_t id = nextOperation++;
                const int32_t neighbour = first + (o + 1) % OPERATIONS_PER_SUB_GROUP;
                operations.push_back(Operation(
                    id, s * OPERATIONS_PER_SUB_GROUP + o,
                    {Affect(id, 1500 + o), Affect(neighbour, 800), Affect(subGroupID, 300)}));
            }
            subGroups.push_back(SubGroup(subGroupID, std::move(operations)));
        }
        typeGroups.push_back(TypeGroup(1 + t, t, std::move(subGroups)));
    }
    script = MakeScript(Root(std::move(typeGroups)), "generated");
    return *script;
}

// The same configuration from a host whose nodes hold their attributes as
// integers already: what the library itself costs, without the reference
// host's search of its attribute texts on every read.
class CParsedNode final : public IScriptNode
{
public:
    CParsedNode(const char* name, int32_t id) : m_Name(name), m_ID(id) {}

    int32_t LOCKOUT_THISCALL GetID() override { return m_ID; }
    const char* LOCKOUT_THISCALL GetName() override { return m_Name; }
    int32_t LOCKOUT_THISCALL GetChildCount() override
    {
        return static_cast<int32_t>(m_Children.size());
    }
    IScriptNode* LOCKOUT_THISCALL GetChild(int32_t index) override
    {
        return index >= 0 && static_cast<size_t>(index) < m_Children.size()
                   ? m_Children[static_cast<size_t>(index)].get()
                   : nullptr;
    }
    int32_t LOCKOUT_THISCALL GetLine() override { return 0; }
    int32_t LOCKOUT_THISCALL GetInt(const char* key, int32_t* out, int32_t defaultValue) override
    {
        for (const SAttribute& attribute : m_Attributes)
        {
            if (strcmp(attribute.Key, key) == 0)
            {
                *out = attribute.Value;
                return 1;
            }
        }
        *out = defaultValue;
        return 0;
    }

    void Set(const char* key, int32_t value) { m_Attributes.push_back(SAttribute{key, value}); }
    CParsedNode* Add(std::unique_ptr<CParsedNode> child)
    {
        m_Children.push_back(std::move(child));
        return m_Children.back().get();
    }

private:
    struct SAttribute
    {
        const char* Key;
        int32_t Value;
    };
    const char* m_Name;
    int32_t m_ID;
    std::vector<SAttribute> m_Attributes;
    std::vector<std::unique_ptr<CParsedNode>> m_Children;
};

class CParsedScript final : public IScript
{
public:
    explicit CParsedScript(std::unique_ptr<CParsedNode> root) : m_Root(std::move(root)) {}
    IScriptNode* LOCKOUT_THISCALL GetRoot() override { return m_Root.get(); }
    const char* LOCKOUT_THISCALL GetName() override { return "generated"; }

private:
    std::unique_ptr<CParsedNode> m_Root;
};

// A copy of `node` and everything under it with the attributes parsed.
std::unique_ptr<CParsedNode> Parsed(IScriptNode* node)
{
    auto copy = std::make_unique<CParsedNode>(node->GetName(), node->GetID());
    for (const char* key : {"Type", "Value", "ID", "Lockout"})
    {
        int32_t value = 0;
        if (node->GetInt(key, &value, 0) != 0)
            copy->Set(key, value);
    }
    for (int32_t i = 0; i < node->GetChildCount(); ++i)
        copy->Add(Parsed(node->GetChild(i)));
    return copy;
}

IScript& LargeParsedScript()
{
    static std::unique_ptr<CParsedScript> script;
    if (!script)
    {
        CScriptTree& text = const_cast<CScriptTree&>(LargeScript());
        script = std::make_unique<CParsedScript>(Parsed(text.GetRoot()));
    }
    return *script;
}

// Arg 0: the reference host's tree (its attributes looked up by key on each read);
// arg 1: the host tree with integers.
void BM_LoadFromScript(benchmark::State& state)
{
    IScript& script = state.range(0) == 0
                          ? static_cast<IScript&>(const_cast<CScriptTree&>(LargeScript()))
                          : LargeParsedScript();
    SetModuleIsClient(0);
    int64_t retained = 0;
    uint64_t allocated = 0;
    uint64_t allocations = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const int64_t liveBefore = AllocationCounter::LiveBytes();
        const uint64_t bytesBefore = AllocationCounter::AllocatedBytes();
        const uint64_t countBefore = AllocationCounter::Allocations();
        auto table = std::make_unique<COperationMgr>();
        state.ResumeTiming();

        const int32_t result = table->LoadFromScript(&script, 0);

        state.PauseTiming();
        if (result != 1 || table->Resolve(TYPE_GROUPS - 1, 0) < 0)
        {
            state.SkipWithError("the generated configuration did not load");
            break;
        }
        retained = AllocationCounter::LiveBytes() - liveBefore;
        allocated = AllocationCounter::AllocatedBytes() - bytesBefore;
        allocations = AllocationCounter::Allocations() - countBefore;
        table.reset(); // freeing is not part of the load
        state.ResumeTiming();
    }
    state.counters["operations"] = OPERATIONS;
    state.counters["table_bytes_per_op"] = static_cast<double>(retained) / OPERATIONS;
    state.counters["allocated_bytes_per_op"] = static_cast<double>(allocated) / OPERATIONS;
    state.counters["allocations_per_op"] = static_cast<double>(allocations) / OPERATIONS;
}
BENCHMARK(BM_LoadFromScript)->ArgName("parsed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor of a load: the same calls on the host's tree that
// LoadFromScript makes (children, IDs and every attribute it reads), with no
// table built. What a load costs beyond this is the library's own share.
int64_t WalkScript(IScriptNode* root)
{
    int64_t sum = 0;
    auto read = [&sum](IScriptNode* node, const char* key, int32_t defaultValue)
    {
        int32_t value = defaultValue;
        node->GetInt(key, &value, defaultValue);
        sum += value;
    };
    for (int32_t t = 0; t < root->GetChildCount(); ++t)
    {
        IScriptNode* typeGroup = root->GetChild(t);
        sum += typeGroup->GetID();
        read(typeGroup, "Type", -1);
        for (int32_t s = 0; s < typeGroup->GetChildCount(); ++s)
        {
            IScriptNode* subGroup = typeGroup->GetChild(s);
            sum += subGroup->GetID();
            for (int32_t o = 0; o < subGroup->GetChildCount(); ++o)
            {
                IScriptNode* operation = subGroup->GetChild(o);
                sum += operation->GetID();
                read(operation, "Value", -1);
                for (int32_t a = 0; a < operation->GetChildCount(); ++a)
                {
                    IScriptNode* affect = operation->GetChild(a);
                    read(affect, "ID", -1);
                    read(affect, "Lockout", 0);
                }
            }
        }
    }
    return sum;
}

// Arg as for BM_LoadFromScript.
void BM_WalkScript(benchmark::State& state)
{
    IScript& script = state.range(0) == 0
                          ? static_cast<IScript&>(const_cast<CScriptTree&>(LargeScript()))
                          : LargeParsedScript();
    for (auto _ : state)
        benchmark::DoNotOptimize(WalkScript(script.GetRoot()));
}
BENCHMARK(BM_WalkScript)->ArgName("parsed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Resolve on a loaded table: the look-up every pair operation of every
// part makes. Pairs are visited in a scattered order so the cost is not
// that of one hot cache line.
void BM_Resolve(benchmark::State& state)
{
    CScriptTree& script = const_cast<CScriptTree&>(LargeScript());
    SetModuleIsClient(0);
    COperationMgr table;
    if (table.LoadFromScript(&script, 0) != 1)
    {
        state.SkipWithError("the generated configuration did not load");
        return;
    }
    uint32_t index = 0;
    int64_t found = 0;
    const uint64_t countBefore = AllocationCounter::Allocations();
    for (auto _ : state)
    {
        index = (index + 7919) % OPERATIONS;
        const int32_t type = static_cast<int32_t>(index / (OPERATIONS / TYPE_GROUPS));
        const int32_t value = static_cast<int32_t>(index % (OPERATIONS / TYPE_GROUPS));
        int32_t id = table.Resolve(type, value);
        benchmark::DoNotOptimize(id);
        found += id >= 0 ? 1 : 0;
    }
    if (found != static_cast<int64_t>(state.iterations()))
        state.SkipWithError("a configured pair did not resolve");
    state.counters["allocations"] =
        static_cast<double>(AllocationCounter::Allocations() - countBefore);
}
BENCHMARK(BM_Resolve);

} // namespace

BENCHMARK_MAIN();

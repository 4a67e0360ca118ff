// Building and validating the operation table of a large configuration, as
// a game server loads it: 100,000 operations with 3 affect entries each on
// the reference host's tree and on a host of its own nodes, and the time
// per affect entry from 300,000 to 3,000,000 entries. The script trees are
// built once in memory, outside the timed region, so only
// COperationMgr::LoadFromScript is measured (no file, no XML).
//
// Every allocation of the process goes through the counters of
// AllocationCounter.h, so the benchmark also reports what the table keeps
// per operation and what a load allocates on the way.
#include "AllocationCounter.h"
#include "GeneratedTable.h"
#include "OperationMgr.h"
#include "ParsedScript.h"
#include "ScriptTree.h"

#include <benchmark/benchmark.h>

#include <stdint.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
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

// A copy of the host's `node` and everything under it into `script`, with
// the attributes parsed: what the library itself costs, without the
// reference host's search of its attribute texts on every read.
CParsedNode* Parsed(IScriptNode* node, CParsedScript& script)
{
    CParsedNode* copy = script.NewNode(node->GetName(), node->GetID());
    for (const char* key : {"Type", "Value", "ID", "Lockout"})
    {
        int32_t value = 0;
        if (node->GetInt(key, &value, 0) != 0)
            copy->Set(key, value);
    }
    for (int32_t i = 0; i < node->GetChildCount(); ++i)
        copy->Add(Parsed(node->GetChild(i), script));
    return copy;
}

IScript& LargeParsedScript()
{
    static std::unique_ptr<CParsedScript> script;
    if (!script)
    {
        CScriptTree& text = const_cast<CScriptTree&>(LargeScript());
        script = std::make_unique<CParsedScript>();
        IScriptNode* root = text.GetRoot();
        for (int32_t i = 0; i < root->GetChildCount(); ++i)
            script->Root()->Add(Parsed(root->GetChild(i), *script));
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

// --- Load time per affect entry at every size -----------------------------
//
// The library's part of a load (LoadFromScript on a tree of the test host's
// own nodes, GeneratedTable.h) of 100,000 operations with 3 affect entries
// each, of 80,000 with 32 and of 1,000,000 with 3. The time per entry
// (counter s_per_entry) of the two large tables against the first shows
// whether the load stays linear; each size also has two floors from the
// same run: the host calls alone (BM_WalkGeneratedTable) and the same load
// written plainly with the standard library (BM_PlainLoad). The rate
// counters divide by CPU time, so pin the program to an idle core. A
// validation pass of the largest table can take 50 ms, which leaves a
// record in log/ under the current directory: run it from a scratch one.

const GeneratedTable::SShape SIZES[] = {
    {"100000x3", 100000, 3, 0, 0},
    {"80000x32", 80000, 32, 0, 0},
    {"1000000x3", 1000000, 3, 0, 0},
};

// Built on first use and kept: the trees of all sizes take a few hundred MB.
CParsedScript& GeneratedScript(int64_t size)
{
    static std::unique_ptr<CParsedScript> scripts[sizeof(SIZES) / sizeof(SIZES[0])];
    std::unique_ptr<CParsedScript>& script = scripts[size];
    if (!script)
    {
        script = std::make_unique<CParsedScript>();
        GeneratedTable::Build(SIZES[size], *script);
    }
    return *script;
}

void SetPerEntry(benchmark::State& state, const GeneratedTable::SShape& shape)
{
    state.SetLabel(shape.Name);
    state.counters["entries"] = static_cast<double>(shape.Entries());
    state.counters["s_per_entry"] = benchmark::Counter(
        static_cast<double>(shape.Entries()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Times `load`(table) of a fresh CTable per iteration; making and freeing
// the table are not timed. `loaded`(table, result) tells a load that went
// wrong, which ends the benchmark with an error.
template <class CTable, class FLoad, class FLoaded>
void TimeLoads(benchmark::State& state, FLoad load, FLoaded loaded)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto table = std::make_unique<CTable>();
        state.ResumeTiming();

        const int32_t result = load(*table);

        state.PauseTiming();
        if (!loaded(*table, result))
        {
            state.SkipWithError("the generated configuration did not load");
            break;
        }
        table.reset();
        state.ResumeTiming();
    }
}

// Arg: index in SIZES.
void BM_LoadGeneratedTable(benchmark::State& state)
{
    CParsedScript& script = GeneratedScript(state.range(0));
    TimeLoads<COperationMgr>(
        state, [&script](COperationMgr& table) { return table.LoadFromScript(&script, 0); },
        [](const COperationMgr& table, int32_t result)
        { return result == 1 && table.Resolve(0, 0) == GeneratedTable::FIRST_OPERATION_ID; });
    SetPerEntry(state, SIZES[state.range(0)]);
}
BENCHMARK(BM_LoadGeneratedTable)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_WalkGeneratedTable(benchmark::State& state)
{
    CParsedScript& script = GeneratedScript(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(WalkScript(script.GetRoot()));
    SetPerEntry(state, SIZES[state.range(0)]);
}
BENCHMARK(BM_WalkGeneratedTable)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The same work as LoadFromScript, written as a plain program would, with
// nothing of the library's layout: nodes with their own lists, two standard
// hash maps (first node under an ID and a pair keeps it), a server's
// 200 ms taken off each time, every affect checked to name a node, and each
// operation's walk expanded once into (leaf run, time) segments, a group's
// run of leaves worked out once and shared.
class CPlainTable
{
public:
    int32_t Load(IScriptNode* root)
    {
        int32_t result = 1;
        for (int32_t t = 0; t < root->GetChildCount(); ++t)
        {
            IScriptNode* typeGroup = root->GetChild(t);
            if (typeGroup == nullptr)
                continue;
            int32_t type = -1;
            typeGroup->GetInt("Type", &type, -1);
            const size_t group = Add(typeGroup->GetID(), type, -1);
            for (int32_t g = 0; g < typeGroup->GetChildCount(); ++g)
            {
                IScriptNode* subGroup = typeGroup->GetChild(g);
                if (subGroup == nullptr)
                    continue;
                m_Nodes[group].Children.push_back(subGroup->GetID());
                const size_t sub = Add(subGroup->GetID(), type, -2);
                for (int32_t o = 0; o < subGroup->GetChildCount(); ++o)
                {
                    IScriptNode* operation = subGroup->GetChild(o);
                    if (operation == nullptr)
                        continue;
                    m_Nodes[sub].Children.push_back(operation->GetID());
                    int32_t value = -1;
                    operation->GetInt("Value", &value, -1);
                    const size_t op = Add(operation->GetID(), type, value);
                    for (int32_t a = 0; a < operation->GetChildCount(); ++a)
                    {
                        IScriptNode* affect = operation->GetChild(a);
                        if (affect == nullptr)
                            continue;
                        int32_t id = -1;
                        int32_t time = 0;
                        affect->GetInt("ID", &id, -1);
                        affect->GetInt("Lockout", &time, 0);
                        time = time - 200 > 0 ? time - 200 : 0;
                        m_Nodes[op].Affects.emplace_back(id, time);
                    }
                    const uint64_t pair =
                        (static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) |
                        static_cast<uint32_t>(value);
                    result &= m_ByPair.emplace(pair, op).second ? 1 : 0;
                }
            }
        }
        // Every affect names a node; then each operation's segments.
        for (SNode& node : m_Nodes)
        {
            for (const auto& affect : node.Affects)
            {
                auto it = m_ByID.find(affect.first);
                if (it == m_ByID.end())
                    return 0;
                node.Segments.push_back(SSegment{affect.second, &Leaves(it->second)});
            }
        }
        return result;
    }

    size_t Operations() const { return m_ByPair.size(); }

private:
    struct SSegment
    {
        int32_t Time;
        const std::vector<int32_t>* Leaves;
    };
    struct SNode
    {
        int32_t ID;
        int32_t Type;
        int32_t Value;
        std::vector<int32_t> Children;
        std::vector<std::pair<int32_t, int32_t>> Affects;
        std::vector<SSegment> Segments;
        std::vector<int32_t> Leaves; // worked out when first named
        bool Expanded = false;
    };

    size_t Add(int32_t id, int32_t type, int32_t value)
    {
        m_Nodes.push_back(SNode{id, type, value, {}, {}, {}, {}, false});
        m_ByID.emplace(id, m_Nodes.size() - 1);
        return m_Nodes.size() - 1;
    }

    // The leaves under node `index`, depth first; the node itself when it
    // has no children. The generated tables nest two levels at most.
    const std::vector<int32_t>& Leaves(size_t index)
    {
        SNode& node = m_Nodes[index];
        if (!node.Expanded)
        {
            node.Expanded = true;
            if (node.Children.empty())
                node.Leaves.push_back(node.ID);
            for (int32_t child : node.Children)
            {
                auto it = m_ByID.find(child);
                if (it == m_ByID.end())
                    continue;
                const std::vector<int32_t>& below = Leaves(it->second);
                m_Nodes[index].Leaves.insert(m_Nodes[index].Leaves.end(), below.begin(),
                                             below.end());
            }
        }
        return m_Nodes[index].Leaves;
    }

    std::vector<SNode> m_Nodes;
    std::unordered_map<int32_t, size_t> m_ByID;
    std::unordered_map<uint64_t, size_t> m_ByPair;
};

void BM_PlainLoad(benchmark::State& state)
{
    const GeneratedTable::SShape& shape = SIZES[state.range(0)];
    CParsedScript& script = GeneratedScript(state.range(0));
    TimeLoads<CPlainTable>(
        state, [&script](CPlainTable& table) { return table.Load(script.GetRoot()); },
        [&shape](const CPlainTable& table, int32_t result)
        { return result == 1 && table.Operations() == static_cast<size_t>(shape.Operations()); });
    SetPerEntry(state, shape);
}
BENCHMARK(BM_PlainLoad)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

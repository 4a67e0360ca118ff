// The reference host's XML loader on a large configuration text: 100,000
// operations with two affect entries each, as the designer tool's large
// sample has them. Each step is measured beside its floor in the same
// program:
//
//   BM_PugixmlParse      pugixml's own parse of the text, the same options
//   BM_ParseScriptText   the loader's text to tree      (goal: <= 2x the parse)
//   BM_TableFromPlainTree the library's load of a tree built beforehand, a
//                        plain one of integers (no XML, no text)
//   BM_TableFromLoaderTree the same load of the loader's own tree, built
//                        beforehand
//   BM_TextToTable       the loader's text to the library's table
//                        (goal: <= 1.5x the parse plus the load of a tree
//                        built beforehand)
//
// The loader is given the text as a file's read hands it over (shared, not
// copied), since that is how Load parses it.
#include "LockoutModule.h"
#include "OperationMgr.h"
#include "XmlScriptLoader.h"

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace
{

const int OPERATIONS = 100000;
const int OPERATIONS_PER_SUB_GROUP = 20;
const int SUB_GROUPS_PER_TYPE = 50;

void AppendF(std::string& text, const char* format, int a, int b = 0, int c = 0)
{
    char line[160];
    const int size = snprintf(line, sizeof(line), format, a, b, c);
    text.append(line, static_cast<size_t>(size));
}

// Node IDs count up in document order from 1; an operation's first entry
// locks out itself, its second its sub-group.
const std::shared_ptr<const std::string>& LargeText()
{
    static std::shared_ptr<const std::string> shared;
    if (shared)
        return shared;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Lockout>\n";
    int id = 1;
    int op = 0;
    int type = 0;
    while (op < OPERATIONS)
    {
        ++type;
        AppendF(text, "  <TypeGroup ID=\"%d\" Type=\"%d\" Name=\"Type %d\">\n", id++, type, type);
        for (int s = 0; s < SUB_GROUPS_PER_TYPE && op < OPERATIONS; ++s)
        {
            const int subGroup = id++;
            AppendF(text, "    <SubGroup ID=\"%d\" Name=\"Group %d\">\n", subGroup, subGroup);
            for (int o = 0; o < OPERATIONS_PER_SUB_GROUP && op < OPERATIONS; ++o)
            {
                const int operation = id++;
                ++op;
                AppendF(text, "      <Operation ID=\"%d\" Value=\"%d\" Name=\"Op %d\">\n",
                        operation, s * OPERATIONS_PER_SUB_GROUP + o + 1, op);
                AppendF(text, "        <Affect ID=\"%d\" Lockout=\"%d\"/>\n", operation,
                        1000 + (op % 50) * 100);
                AppendF(text, "        <Affect ID=\"%d\" Lockout=\"500\"/>\n", subGroup);
                text += "      </Operation>\n";
            }
            text += "    </SubGroup>\n";
        }
        text += "  </TypeGroup>\n";
    }
    text += "</Lockout>\n";
    shared = std::make_shared<const std::string>(std::move(text));
    return shared;
}

void CountBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(LargeText()->size()));
}

// The floor: the XML parse alone, document freed, no tree built.
void BM_PugixmlParse(benchmark::State& state)
{
    const std::string& text = *LargeText();
    for (auto _ : state)
    {
        pugi::xml_document document;
        pugi::xml_parse_result result = document.load_buffer(
            text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!result)
        {
            state.SkipWithError("the generated text did not parse");
            break;
        }
        benchmark::DoNotOptimize(document.first_child());
    }
    CountBytes(state);
}
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);

// Text to tree, and the tree freed: what every read of a file costs.
void BM_ParseScriptText(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::string error;
        std::unique_ptr<CScriptTree> tree = ParseScriptText("large.res", LargeText(), &error);
        if (!tree)
        {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(tree->GetRoot());
    }
    CountBytes(state);
}
BENCHMARK(BM_ParseScriptText)->Unit(benchmark::kMillisecond);

// A host's tree of another, plain design: nodes that hold their children
// in a vector and the attributes the library reads as integers already.
class CPlainNode final : public IScriptNode
{
public:
    int32_t LOCKOUT_THISCALL GetID() override { return ID; }
    const char* LOCKOUT_THISCALL GetName() override { return Name.c_str(); }
    int32_t LOCKOUT_THISCALL GetChildCount() override
    {
        return static_cast<int32_t>(Children.size());
    }
    IScriptNode* LOCKOUT_THISCALL GetChild(int32_t index) override
    {
        return index >= 0 && static_cast<size_t>(index) < Children.size()
                   ? &Children[static_cast<size_t>(index)]
                   : nullptr;
    }
    int32_t LOCKOUT_THISCALL GetLine() override { return 0; }
    int32_t LOCKOUT_THISCALL GetInt(const char* key, int32_t* out, int32_t defaultValue) override
    {
        for (const auto& attribute : Attributes)
        {
            if (strcmp(attribute.first.c_str(), key) == 0)
            {
                *out = attribute.second;
                return 1;
            }
        }
        *out = defaultValue;
        return 0;
    }

    std::string Name;
    int32_t ID = 0;
    std::vector<std::pair<std::string, int32_t>> Attributes;
    std::vector<CPlainNode> Children;
};

class CPlainScript final : public IScript
{
public:
    IScriptNode* LOCKOUT_THISCALL GetRoot() override { return &Root; }
    const char* LOCKOUT_THISCALL GetName() override { return "large.res"; }

    CPlainNode Root;
};

// The plain tree of an element, straight from pugixml's document.
void Copy(const pugi::xml_node& element, CPlainNode* node)
{
    node->Name = element.name();
    node->ID = element.attribute("ID").as_int();
    for (pugi::xml_attribute attribute : element.attributes())
        node->Attributes.emplace_back(attribute.name(), attribute.as_int());
    for (pugi::xml_node child : element.children())
    {
        if (child.type() == pugi::node_element)
        {
            node->Children.emplace_back();
            Copy(child, &node->Children.back());
        }
    }
}

CPlainScript& LargePlainScript()
{
    static std::unique_ptr<CPlainScript> script;
    if (!script)
    {
        pugi::xml_document document;
        document.load_buffer(LargeText()->data(), LargeText()->size(), pugi::parse_default,
                             pugi::encoding_utf8);
        script = std::make_unique<CPlainScript>();
        Copy(document.document_element(), &script->Root);
    }
    return *script;
}

int32_t LoadTable(IScript* script)
{
    COperationMgr table;
    const int32_t loaded = table.LoadFromScript(script, 0);
    return loaded == 1 && table.Resolve(1, 1) >= 0 ? 1 : 0;
}

// The library's load of a tree built beforehand, as a game server makes it.
void BM_TableFromPlainTree(benchmark::State& state)
{
    CPlainScript& script = LargePlainScript();
    SetModuleIsClient(0);
    for (auto _ : state)
    {
        if (LoadTable(&script) != 1)
        {
            state.SkipWithError("the plain tree did not load");
            break;
        }
    }
    CountBytes(state);
}
BENCHMARK(BM_TableFromPlainTree)->Unit(benchmark::kMillisecond);

// The same load of the loader's tree of the text, built once beforehand.
void BM_TableFromLoaderTree(benchmark::State& state)
{
    std::string error;
    static std::unique_ptr<CScriptTree> tree = ParseScriptText("large.res", LargeText(), &error);
    SetModuleIsClient(0);
    for (auto _ : state)
    {
        if (!tree || LoadTable(tree.get()) != 1)
        {
            state.SkipWithError("the loader's tree did not load");
            break;
        }
    }
    CountBytes(state);
}
BENCHMARK(BM_TableFromLoaderTree)->Unit(benchmark::kMillisecond);

// The whole of a load: the text parsed by the loader, its tree loaded by
// the library, both freed.
void BM_TextToTable(benchmark::State& state)
{
    SetModuleIsClient(0);
    for (auto _ : state)
    {
        std::string error;
        std::unique_ptr<CScriptTree> tree = ParseScriptText("large.res", LargeText(), &error);
        if (!tree || LoadTable(tree.get()) != 1)
        {
            state.SkipWithError("the text did not load");
            break;
        }
    }
    CountBytes(state);
}
BENCHMARK(BM_TextToTable)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

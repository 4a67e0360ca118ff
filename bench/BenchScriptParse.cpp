// The reference host's XML loader on a large configuration text: 100,000
// operations with two affect entries each, as the designer tool's large
// sample has them. ParseScriptText is measured beside its floor, pugixml's
// own parse of the same text with the same options, in the same program.
#include "XmlScriptLoader.h"

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <pugixml.hpp>
#include <string>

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
const std::string& LargeText()
{
    static std::string text;
    if (!text.empty())
        return text;
    text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Lockout>\n";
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
    return text;
}

// The floor: the XML parse alone, document freed, no tree built.
void BM_PugixmlParse(benchmark::State& state)
{
    const std::string& text = LargeText();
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);

// Text to tree, and the tree freed: what every read of a file costs.
void BM_ParseScriptText(benchmark::State& state)
{
    const std::string& text = LargeText();
    for (auto _ : state)
    {
        std::string error;
        std::unique_ptr<CScriptTree> tree = ParseScriptText("large.res", text, &error);
        if (!tree)
        {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(tree->GetRoot());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseScriptText)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

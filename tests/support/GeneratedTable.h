// A generated configuration of any size, the same whichever host carries
// it: a tree of the test host's own nodes (ParsedScript.h) or the text of a
// file for the reference loader. For the tests and benchmarks of large
// loads.
//
// Operations stand 20 to a sub-group and sub-groups 50 to a type group.
// Operation k (ID 1,000,000 + k, Type k / 1,000, Value k) locks out its
// sub-group (ID 500,000 + k / 20) and the operations k, k+1, ... after it,
// wrapping at the end, one affect entry each, all of LOCKOUT_MS. The first
// `Heavy` operations have `HeavyAffects` entries, the `Light` ones after
// them `LightAffects`.
#ifndef LOCKOUT_TESTS_GENERATEDTABLE_H
#define LOCKOUT_TESTS_GENERATEDTABLE_H

#include "ParsedScript.h"

#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

namespace GeneratedTable
{

const int32_t OPERATIONS_PER_SUB_GROUP = 20;
const int32_t SUB_GROUPS_PER_TYPE = 50;
const int32_t FIRST_OPERATION_ID = 1000000;
const int32_t FIRST_SUB_GROUP_ID = 500000;
const int32_t LOCKOUT_MS = 1000;

struct SShape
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

// Named in a failed test's message.
inline void PrintTo(const SShape& shape, std::ostream* out)
{
    *out << shape.Name;
}

inline int32_t SubGroupOf(int32_t k)
{
    return k / OPERATIONS_PER_SUB_GROUP;
}

inline int32_t TypeOf(int32_t k)
{
    return SubGroupOf(k) / SUB_GROUPS_PER_TYPE;
}

// The node that affect `a` of operation k names.
inline int32_t AffectID(const SShape& shape, int32_t k, int32_t a)
{
    if (a == 0)
        return FIRST_SUB_GROUP_ID + SubGroupOf(k);
    return FIRST_OPERATION_ID + (k + a - 1) % shape.Operations();
}

// Calls `typeGroup`(t), `subGroup`(g) and `operation`(k) in document order.
template <class FTypeGroup, class FSubGroup, class FOperation>
void ForEachNode(const SShape& shape, FTypeGroup typeGroup, FSubGroup subGroup,
                 FOperation operation)
{
    for (int32_t t = 0; t < shape.TypeGroups(); ++t)
    {
        typeGroup(t);
        for (int32_t g = t * SUB_GROUPS_PER_TYPE;
             g < shape.SubGroups() && g < (t + 1) * SUB_GROUPS_PER_TYPE; ++g)
        {
            subGroup(g);
            for (int32_t k = g * OPERATIONS_PER_SUB_GROUP;
                 k < shape.Operations() && k < (g + 1) * OPERATIONS_PER_SUB_GROUP; ++k)
                operation(k);
        }
    }
}

// The table as a tree of the test host's own nodes; one affect entry per
// node named, shared by every operation that names it.
inline void Build(const SShape& shape, CParsedScript& script)
{
    std::vector<CParsedNode*> subGroupAffects;
    std::vector<CParsedNode*> operationAffects;
    for (int32_t g = 0; g < shape.SubGroups(); ++g)
        subGroupAffects.push_back(script.NewAffect(FIRST_SUB_GROUP_ID + g, LOCKOUT_MS));
    for (int32_t k = 0; k < shape.Operations(); ++k)
        operationAffects.push_back(script.NewAffect(FIRST_OPERATION_ID + k, LOCKOUT_MS));
    CParsedNode* typeGroup = nullptr;
    CParsedNode* subGroup = nullptr;
    ForEachNode(
        shape, [&](int32_t t) { typeGroup = script.AddTypeGroup(1 + t, t); },
        [&](int32_t g) { subGroup = script.AddSubGroup(typeGroup, FIRST_SUB_GROUP_ID + g); },
        [&](int32_t k)
        {
            CParsedNode* operation = script.AddOperation(subGroup, FIRST_OPERATION_ID + k, k);
            operation->ReserveChildren(static_cast<size_t>(shape.AffectsOf(k)));
            operation->Add(subGroupAffects[static_cast<size_t>(SubGroupOf(k))]);
            for (int32_t a = 1; a < shape.AffectsOf(k); ++a)
                operation->Add(
                    operationAffects[static_cast<size_t>((k + a - 1) % shape.Operations())]);
        });
}

// The table as the text of a configuration file.
inline std::string Text(const SShape& shape)
{
    std::string text = "<Lockout>\n";
    text.reserve(static_cast<size_t>(shape.Entries()) * 40 +
                 static_cast<size_t>(shape.Nodes()) * 60);
    const std::string lockout = std::to_string(LOCKOUT_MS);
    ForEachNode(
        shape,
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
            for (int32_t a = 0; a < shape.AffectsOf(k); ++a)
                text += "<Affect ID=\"" + std::to_string(AffectID(shape, k, a)) + "\" Lockout=\"" +
                        lockout + "\"/>\n";
            text += "</Operation>\n";
        });
    if (shape.Operations() > 0)
        text += "</SubGroup>\n</TypeGroup>\n";
    text += "</Lockout>\n";
    return text;
}

} // namespace GeneratedTable

#endif

// The in-memory script tree built from literals: its shape, its attributes
// as texts and as numbers, and the texts it keeps for itself.
#include "ScriptTree.h"

#include <gtest/gtest.h>

#include <limits.h>

#include <string>
#include <vector>

namespace
{

TEST(ScriptTree, LiteralKeepsChildOrderAndNullChildren)
{
    std::unique_ptr<CScriptTree> tree =
        MakeScript(Root({TypeGroup(100, 1, {SubGroup(110, {}), NullNode(), SubGroup(120, {})}),
                         NullNode(), TypeGroup(200, 2, {})},
                        7),
                   "shape");
    EXPECT_STREQ(tree->GetName(), "shape");
    IScriptNode* root = tree->GetRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root, tree->Root());
    EXPECT_STREQ(root->GetName(), "Lockout");
    EXPECT_EQ(root->GetID(), 7);
    EXPECT_EQ(root->GetLine(), 0);
    ASSERT_EQ(root->GetChildCount(), 3);
    EXPECT_EQ(root->GetChild(1), nullptr);
    EXPECT_EQ(root->GetChild(3), nullptr);
    EXPECT_EQ(root->GetChild(-1), nullptr);
    EXPECT_EQ(root->GetChild(INT_MIN), nullptr);

    IScriptNode* first = root->GetChild(0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetName(), "TypeGroup");
    EXPECT_EQ(first->GetID(), 100);
    ASSERT_EQ(first->GetChildCount(), 3);
    EXPECT_EQ(first->GetChild(0)->GetID(), 110);
    EXPECT_EQ(first->GetChild(1), nullptr);
    EXPECT_EQ(first->GetChild(2)->GetID(), 120);
    EXPECT_EQ(first->GetChild(2)->GetChildCount(), 0);
    EXPECT_EQ(root->GetChild(2)->GetID(), 200);

    // The same shape through the tree's own view.
    std::vector<int32_t> seen;
    for (CScriptNode* child : tree->Root()->Children())
        seen.push_back(child != nullptr ? child->ID() : -1);
    EXPECT_EQ(seen, (std::vector<int32_t>{100, -1, 200}));
}

TEST(ScriptTree, TreeWithoutRootAnswersNull)
{
    CScriptTree empty("empty");
    EXPECT_EQ(empty.GetRoot(), nullptr);
    EXPECT_EQ(empty.Root(), nullptr);
    EXPECT_STREQ(empty.GetName(), "empty");
}

TEST(ScriptTree, RepeatedKeyKeepsItsFirstPlaceAndLastValue)
{
    std::unique_ptr<CScriptTree> tree =
        MakeScript(AffectWith({{"ID", "5"}, {"Lockout", "100"}, {"ID", "6"}}));
    const CScriptNode& node = *tree->Root();
    ASSERT_EQ(node.Attributes().size(), 2u);
    EXPECT_EQ(node.Attributes()[0].Key(), "ID");
    EXPECT_EQ(node.Attributes()[0].Value(), "6");
    EXPECT_EQ(node.Attributes()[1].Key(), "Lockout");
    int32_t value = 0;
    EXPECT_EQ(tree->GetRoot()->GetInt("ID", &value, -1), 1);
    EXPECT_EQ(value, 6);
    EXPECT_EQ(tree->GetRoot()->GetID(), 0) << "a literal's node ID is its own, not its attribute";
}

// Texts short enough to be kept in the attribute and longer ones, around the
// boundary, each read by the number rule.
TEST(ScriptTree, AttributeKeepsItsTextAndReadsItByTheNumberRule)
{
    struct SCase
    {
        std::string Text;
        int32_t Found;
        int32_t Value;
    };
    const SCase cases[] = {
        {"", 0, -77},
        {"0", 1, 0},
        {"-", 0, -77},
        {" ", 0, -77},
        {"-5", 1, -5},
        {"+12", 1, 12},
        {" 42 ", 1, 42},
        {"\t7\t", 1, 7},
        {"\n7", 1, 7},
        {"7\n", 0, -77},
        {"1234567", 1, 1234567},
        {"12345678", 1, 12345678},
        {"-1234567", 1, -1234567},
        {"123456789", 1, 123456789},
        {"2147483647", 1, INT32_MAX},
        {"-2147483648", 1, INT32_MIN},
        {"2147483648", 0, -77},
        {"-2147483649", 0, -77},
        {"000000000000000000042", 1, 42},
        {"1.5", 0, -77},
        {"0x10", 0, -77},
        {"12abc", 0, -77},
        {"abcdefghijkl", 0, -77},
        {"Op 1", 0, -77},
        {"- 5", 0, -77},
        {std::string("12\0x", 4), 1, 12},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE("Lockout=\"" + c.Text + "\" (" + std::to_string(c.Text.size()) + " bytes)");
        std::unique_ptr<CScriptTree> tree = MakeScript(AffectWith({{"Lockout", c.Text}}));
        const CScriptAttribute* attribute = tree->Root()->FindAttribute("Lockout");
        ASSERT_NE(attribute, nullptr);
        EXPECT_EQ(attribute->Value(), c.Text);
        EXPECT_EQ(attribute->Value().data()[c.Text.size()], '\0');
        EXPECT_EQ(attribute->IsNumber(), c.Found != 0);
        int32_t value = 0;
        EXPECT_EQ(tree->GetRoot()->GetInt("Lockout", &value, -77), c.Found);
        EXPECT_EQ(value, c.Value);
    }
}

TEST(ScriptTree, GetIntMatchesTheWholeKeyOnly)
{
    std::unique_ptr<CScriptTree> tree = MakeScript(AffectWith({{"Lockout", "5"}, {"L", "6"}}));
    IScriptNode* node = tree->GetRoot();
    int32_t value = 0;
    EXPECT_EQ(node->GetInt("Lock", &value, -1), 0);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(node->GetInt("Lockouts", &value, -1), 0);
    EXPECT_EQ(node->GetInt("lockout", &value, -1), 0);
    EXPECT_EQ(node->GetInt("L", &value, -1), 1);
    EXPECT_EQ(value, 6);
    EXPECT_EQ(node->GetInt(nullptr, &value, -2), 0);
    EXPECT_EQ(value, -2);
    EXPECT_EQ(node->GetInt("Lockout", nullptr, -1), 1) << "the value may go nowhere";
    EXPECT_EQ(tree->Root()->FindAttribute("Lock"), nullptr);
}

// More distinct names and keys than a tree stores once: each node still
// has its own.
// Names and keys are stored once and tried in the order the last node of
// the same kind had them: a node that differs from its forerunner (another
// name under the same parent, keys reordered, a key that begins another)
// keeps its own.
TEST(ScriptTree, NodesThatDifferFromTheirForerunnersKeepTheirNamesAndKeys)
{
    struct SNode
    {
        std::string Name;
        std::vector<std::pair<std::string, std::string>> Attributes;
    };
    const SNode nodes[] = {
        {"Affect", {{"ID", "1"}, {"Lockout", "100"}}},
        {"Affect", {{"Lockout", "200"}, {"ID", "2"}}},
        {"Aff", {{"I", "3"}, {"Lockout", "300"}}},
        {"Affect", {{"IDs", "4"}, {"Lock", "-400"}, {"ID", "5"}}},
        {"AffectMore", {{"ID", "6"}}},
        {"Affect", {{"ID", "7"}, {"Lockout", "700"}}},
    };
    std::vector<SScriptLiteral> children;
    for (const SNode& node : nodes)
        children.push_back(SScriptLiteral{node.Name, 0, node.Attributes, {}, false});
    // The same children under a parent of another name, and again under
    // the first, so a guess made under one parent meets the other's.
    std::unique_ptr<CScriptTree> tree = MakeScript(Root({
        SScriptLiteral{"Operation", 0, {}, children, false},
        SScriptLiteral{"SubGroup", 0, {}, {SScriptLiteral{"Operation", 0, {}, {}, false}}, false},
        SScriptLiteral{"Operation", 0, {}, children, false},
    }));
    const CScriptNode* root = tree->Root();
    ASSERT_EQ(root->Children().size(), 3u);
    EXPECT_STREQ(root->Children()[1]->Name(), "SubGroup");
    EXPECT_STREQ(root->Children()[1]->Children()[0]->Name(), "Operation");
    for (size_t parent : {0u, 2u})
    {
        const CScriptNode* operation = root->Children()[parent];
        EXPECT_STREQ(operation->Name(), "Operation");
        ASSERT_EQ(operation->Children().size(), std::size(nodes));
        for (size_t i = 0; i < std::size(nodes); ++i)
        {
            SCOPED_TRACE(std::to_string(parent) + "/" + std::to_string(i));
            const CScriptNode* child = operation->Children()[i];
            EXPECT_STREQ(child->Name(), nodes[i].Name.c_str());
            ASSERT_EQ(child->Attributes().size(), nodes[i].Attributes.size());
            for (size_t k = 0; k < nodes[i].Attributes.size(); ++k)
            {
                EXPECT_EQ(child->Attributes()[k].Key(), nodes[i].Attributes[k].first);
                EXPECT_EQ(child->Attributes()[k].Value(), nodes[i].Attributes[k].second);
                EXPECT_EQ(child->Attributes()[k].Number(),
                          std::stoi(nodes[i].Attributes[k].second));
            }
        }
    }
}

TEST(ScriptTree, ManyDistinctNamesAndKeysEachStayTheirs)
{
    std::vector<SScriptLiteral> children;
    for (int i = 0; i < 80; ++i)
    {
        SScriptLiteral child;
        child.Name = "Element" + std::to_string(i % 40);
        child.ID = i;
        child.Attributes = {{"Key" + std::to_string(i % 50), std::to_string(i)},
                            {"Shared", "text that is longer than a word " + std::to_string(i)}};
        children.push_back(child);
    }
    std::unique_ptr<CScriptTree> tree = MakeScript(Root(children));
    ASSERT_EQ(tree->GetRoot()->GetChildCount(), 80);
    for (int i = 0; i < 80; ++i)
    {
        SCOPED_TRACE(i);
        const CScriptNode* child = tree->Root()->Children()[static_cast<size_t>(i)];
        EXPECT_STREQ(child->Name(), ("Element" + std::to_string(i % 40)).c_str());
        EXPECT_EQ(child->ID(), i);
        ASSERT_EQ(child->Attributes().size(), 2u);
        EXPECT_EQ(child->Attributes()[0].Key(), "Key" + std::to_string(i % 50));
        EXPECT_EQ(child->Attributes()[1].Value(),
                  "text that is longer than a word " + std::to_string(i));
        int32_t value = -1;
        EXPECT_EQ(const_cast<CScriptNode*>(child)->GetInt(("Key" + std::to_string(i % 50)).c_str(),
                                                          &value, -1),
                  1);
        EXPECT_EQ(value, i);
    }
}

} // namespace

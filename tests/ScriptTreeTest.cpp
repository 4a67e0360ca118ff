// The script tree built from literals: its shape, its attributes as texts
// and as numbers, and the names and keys of every node.
#include "ScriptTree.h"

#include <gtest/gtest.h>

#include <limits.h>

#include <string>
#include <vector>

namespace
{

// A node's attributes as (key, value) pairs, in order.
std::vector<std::pair<std::string, std::string>> AttributesOf(const CScriptNode& node)
{
    std::vector<std::pair<std::string, std::string>> attributes;
    // Key and value are copied into strings of the pair's own, so the result can be compared
    // whole, order included, with a list written in the test.
    for (const CScriptAttribute attribute : node.Attributes())
        attributes.emplace_back(attribute.Key(), attribute.Value());
    return attributes;
}

TEST(ScriptTree, LiteralKeepsChildOrderAndNullChildren)
{
    // The 7 is the root's own ID and "shape" becomes the tree's name. The null node sits between
    // two real ones at both levels, so a builder that dropped nulls would shift the later child to
    // index 1.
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
    // This null is a stored child and counts towards the three; the nulls below come from indexes
    // out of range. GetChild answers both alike, so only GetChildCount tells them apart.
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
    // The view hands out null children too, so each pointer is checked before use. No node in this
    // literal has the ID -1, which leaves it free to mark a null.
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
    // The second "ID" overwrites the first in place: 5 becomes 6 at index 0, "Lockout" stays at
    // index 1, and the size is 2 rather than 3.
    std::unique_ptr<CScriptTree> tree =
        MakeScript(AffectWith({{"ID", "5"}, {"Lockout", "100"}, {"ID", "6"}}));
    const CScriptNode& node = *tree->Root();
    EXPECT_EQ(node.Attributes().size(), 2u);
    EXPECT_EQ(AttributesOf(node),
              (std::vector<std::pair<std::string, std::string>>{{"ID", "6"}, {"Lockout", "100"}}));
    int32_t value = 0;
    EXPECT_EQ(tree->GetRoot()->GetInt("ID", &value, -1), 1);
    EXPECT_EQ(value, 6);
    EXPECT_EQ(tree->GetRoot()->GetID(), 0) << "a literal's node ID is its own, not its attribute";
}

// Each text read by the number rule, the ranges' edges and the blanks it
// allows on either side among them.
TEST(ScriptTree, AttributeKeepsItsTextAndReadsItByTheNumberRule)
{
    struct SCase
    {
        std::string Text;
        // Serves twice: as the return value expected of GetInt and, compared with 0, as the answer
        // expected of IsNumber.
        int32_t Found;
        // What GetInt must leave in the output. For a refused text that is the fallback, -77,
        // which no text in the table reads as.
        int32_t Value;
    };
    // Blanks are not symmetric: a newline may lead ("\n7" reads as 7) but not trail ("7\n" is
    // refused), while space and tab may do both. Range is judged by value, not length: 21
    // characters of mostly zeros read as 42, yet 2147483648, one above INT32_MAX, is refused.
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
        {"99999999999999999999", 0, -77},
        {"-000000000002147483648", 1, INT32_MIN},
    };
    for (const SCase& c : cases)
    {
        // The byte count shows up blanks, tabs and newlines that are hard to see in a failure
        // message.
        SCOPED_TRACE("Lockout=\"" + c.Text + "\" (" + std::to_string(c.Text.size()) + " bytes)");
        std::unique_ptr<CScriptTree> tree = MakeScript(AffectWith({{"Lockout", c.Text}}));
        const CScriptAttribute attribute = tree->Root()->FindAttribute("Lockout");
        // The attribute must be found even when its text is empty or no number; being present and
        // being numeric are separate answers.
        ASSERT_TRUE(attribute);
        EXPECT_EQ(attribute.Value(), c.Text);
        // The byte just past the text must be a terminator, so data() can be read as a C string,
        // for the empty text as well.
        EXPECT_EQ(attribute.Value().data()[c.Text.size()], '\0');
        EXPECT_EQ(attribute.IsNumber(), c.Found != 0);
        // Number() gives 0 for a refused text, the same as for "0"; only IsNumber() separates the
        // two.
        EXPECT_EQ(attribute.Number(), c.Found != 0 ? c.Value : 0);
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
    // "Lock" begins "Lockout" and is itself begun by the key "L", so a prefix match in either
    // direction would wrongly find something. The miss must also overwrite the 0 in value with the
    // fallback.
    EXPECT_EQ(node->GetInt("Lock", &value, -1), 0);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(node->GetInt("Lockouts", &value, -1), 0);
    EXPECT_EQ(node->GetInt("lockout", &value, -1), 0);
    EXPECT_EQ(node->GetInt("L", &value, -1), 1);
    EXPECT_EQ(value, 6);
    // A null key counts as not found. The fallback changes to -2 because value holds 6 here, so
    // the next check proves it was written.
    EXPECT_EQ(node->GetInt(nullptr, &value, -2), 0);
    EXPECT_EQ(value, -2);
    EXPECT_EQ(node->GetInt("Lockout", nullptr, -1), 1) << "the value may go nowhere";
    EXPECT_FALSE(tree->Root()->FindAttribute("Lock"));
}

// Nodes of many names and keys, the same keys in other orders, keys that
// begin others: each node keeps its own name, keys and texts in order.
TEST(ScriptTree, EveryNodeKeepsItsOwnNameAndAttributes)
{
    std::vector<SScriptLiteral> children;
    for (int i = 0; i < 80; ++i)
    {
        SScriptLiteral child;
        // Names repeat across nodes (1 and 41 are both "Element1") and some begin others
        // ("Element1", "Element10").
        child.Name = i % 3 == 0 ? "Affect" : "Element" + std::to_string(i % 40);
        child.ID = i;
        // Nodes 50 to 79 reuse the keys of nodes 0 to 29 with other texts: "Key3" is "3" in node 3
        // and "53" in node 53.
        child.Attributes = {{"Key" + std::to_string(i % 50), std::to_string(i)},
                            {"Shared", "text that is longer than a word " + std::to_string(i)}};
        if (i % 2 == 0)
            std::swap(child.Attributes[0], child.Attributes[1]);
        // "K" begins every "Key..." key, so a lookup must not confuse them. Node 0 gets the text
        // "-0", which has to read as 0.
        if (i % 5 == 0)
            child.Attributes.push_back({"K", "-" + std::to_string(i)});
        children.push_back(child);
    }
    // The list is passed without a move because the loop below still needs it as the expected
    // result.
    std::unique_ptr<CScriptTree> tree = MakeScript(Root(children));
    ASSERT_EQ(tree->GetRoot()->GetChildCount(), 80);
    for (int i = 0; i < 80; ++i)
    {
        SCOPED_TRACE(i);
        CScriptNode* child = tree->Root()->Children()[static_cast<size_t>(i)];
        const SScriptLiteral& literal = children[static_cast<size_t>(i)];
        EXPECT_STREQ(child->Name(), literal.Name.c_str());
        EXPECT_EQ(child->ID(), i);
        EXPECT_EQ(AttributesOf(*child), literal.Attributes);
        int32_t value = -1;
        EXPECT_EQ(child->GetInt(("Key" + std::to_string(i % 50)).c_str(), &value, -1), 1);
        EXPECT_EQ(value, i);
        // Nodes without "K" must miss it although they hold a "Key..." key, and the fallback then
        // replaces the i left by the lookup before.
        EXPECT_EQ(child->GetInt("K", &value, -1), i % 5 == 0 ? 1 : 0);
        EXPECT_EQ(value, i % 5 == 0 ? -i : -1);
    }
}

} // namespace

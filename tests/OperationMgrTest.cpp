// The operation table: loading from the script tree, server adjustment,
// duplicate handling, look-ups and the timed validation pass.
#include "OperationMgr.h"
#include "CaseName.h"
#include "ExpectedTrace.h"
#include "FakeClock.h"
#include "LockoutModule.h"
#include "ModuleTraceSink.h"
#include "ScopedTempDir.h"
#include "ScriptTree.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <time.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// Found by argument-dependent look-up, so beside SAffect.
static bool operator==(const SAffect& a, const SAffect& b)
{
    // EXPECT_EQ on two std::vector<SAffect> compares their elements through this operator. Both
    // fields count, so a right ID with a wrong time still fails.
    return a.AffectID == b.AffectID && a.Time == b.Time;
}

// GoogleTest finds this by argument-dependent look-up too, so a failed comparison prints entries
// as {100, 800} instead of a dump of their bytes.
static void PrintTo(const SAffect& affect, std::ostream* out)
{
    *out << "{" << affect.AffectID << ", " << affect.Time << "}";
}

using ExpectedTrace::Format;

namespace
{

// The literal is taken by value, so the attribute goes to a copy and calls can be nested inside a
// tree expression. The pair is appended: a key the literal already carries is not replaced.
SScriptLiteral WithAttribute(SScriptLiteral literal, const char* key, const char* value)
{
    literal.Attributes.emplace_back(key, value);
    return literal;
}

// Every test starts as a game server with an empty trace record.
class OperationMgrTest : public testing::Test
{
protected:
    // The trace record, the role flag and the fake clock are shared by the whole process, so
    // whatever an earlier test left in them is dropped before the body runs.
    void SetUp() override
    {
        ModuleTraceSink().Clear();
        SetModuleIsClient(0);
        FakeClock::Reset();
    }
    // Puts the role and the clock back for tests outside this fixture. The trace record is left as
    // it is; SetUp clears it for the next test here.
    void TearDown() override
    {
        SetModuleIsClient(0);
        FakeClock::Reset();
    }

    // Loads `root` in the role m_IsClient names (a game server's unless a
    // test says otherwise).
    int32_t Load(const SScriptLiteral& root)
    {
        // The assignment frees the tree of the previous load while m_Table still holds what it
        // took from it. The new tree stays alive in the fixture after the load returns.
        m_Script = MakeScript(root);
        return m_Table.LoadFromScript(m_Script.get(), m_IsClient);
    }

    // Copies the node's affects into a vector so that EXPECT_EQ can compare them with a literal
    // list. An unknown ID and a node without affects both give an empty vector; a test that must
    // tell them apart asks FindNode as well.
    std::vector<SAffect> AffectsOf(int32_t id) const
    {
        const SOperationNode* node = m_Table.FindNode(id);
        return node != nullptr ? std::vector<SAffect>(node->Affects.begin(), node->Affects.end())
                               : std::vector<SAffect>();
    }

    // Read by Load at the moment of the call, so a test sets it beforehand. Zero loads as a
    // server, which takes 200 ms off the lockouts; another value loads as a client, which keeps
    // them as written.
    int32_t m_IsClient = 0;
    std::unique_ptr<CScriptTree> m_Script;
    // GoogleTest builds a new fixture for each test, so a test starts with a table that was not
    // loaded yet. Several Load calls within one test go into this same table.
    COperationMgr m_Table;
};

// --- Lockout times ----------------------------------------------------------

struct STimeCase
{
    const char* Name;
    int32_t IsClient;
    const char* Lockout; // attribute text, null when missing
    // What the table must hold after the load: the lockout less 200 but not below 0 for a server,
    // the lockout itself for a client.
    int32_t Stored;
};

class OperationMgrTimeTest : public OperationMgrTest, public testing::WithParamInterface<STimeCase>
{
};

TEST_P(OperationMgrTimeTest, StoredTimeFollowsTheRoleTheLoadIsGiven)
{
    const STimeCase& c = GetParam();
    // Must be set before Load, which passes it on to LoadFromScript.
    m_IsClient = c.IsClient;
    // The module-wide flag names the other role: the table follows only
    // what its load is given.
    SetModuleIsClient(c.IsClient != 0 ? 0 : 1);
    // The attributes are put together by hand so that Lockout can be left out altogether, which is
    // a different input from "0". The ID is the operation's own, so validation finds the node and
    // the load can return 1.
    std::vector<std::pair<std::string, std::string>> attributes = {{"ID", "100"}};
    if (c.Lockout != nullptr)
        attributes.emplace_back("Lockout", c.Lockout);

    ASSERT_EQ(1, Load(Root({TypeGroup(
                     1, 7, {SubGroup(10, {Operation(100, 5, {AffectWith(attributes)})})})})));

    EXPECT_EQ(std::vector<SAffect>({{100, c.Stored}}), AffectsOf(100));
    EXPECT_TRUE(ModuleTraceSink().Messages().empty());
}

// A server stores 1000 as 800 and 201 as 1; 200, 199, 150 and 0 all end at 0 and not below it,
// without a message. The largest value gives 2147483647 - 200 = 2147483447. The -7 case shows that
// the role is tested against zero, not against 1.
const STimeCase TIME_CASES[] = {
    {"Server1000", 0, "1000", 800},
    {"Server201", 0, "201", 1},
    {"Server200", 0, "200", 0},
    {"Server199", 0, "199", 0},
    {"Server150", 0, "150", 0},
    {"Server0", 0, "0", 0},
    {"ServerMissing", 0, nullptr, 0},
    {"ServerLargest", 0, "2147483647", 2147483447},
    {"Client1000", 1, "1000", 1000},
    {"Client150", 1, "150", 150},
    {"Client200", 1, "200", 200},
    {"ClientMissing", 1, nullptr, 0},
    {"ClientAnyNonZeroFlag", -7, "150", 150},
};

INSTANTIATE_TEST_SUITE_P(Lockouts, OperationMgrTimeTest, testing::ValuesIn(TIME_CASES),
                         SCaseName());

// A negative time in the script is an error, unlike a small one such as 150 that the server's 200
// ms merely bring down to 0.
TEST_F(OperationMgrTest, NegativeLockoutIsReportedStoredAsZeroAndFailsTheLoad)
{
    // Both roles go through the same table; the second load replaces the first, and the trace is
    // cleared so that one message is expected per round.
    for (int32_t isClient : {0, 1})
    {
        SCOPED_TRACE(isClient ? "client" : "server");
        m_IsClient = isClient;
        ModuleTraceSink().Clear();

        EXPECT_EQ(0, Load(Root({TypeGroup(
                         1, 7,
                         {SubGroup(10, {Operation(100, 5, {Affect(100, 300), Affect(101, -5)}),
                                        Operation(101, 6, {})})})})));

        // The valid neighbour keeps its own time, 300 - 200 = 100 on a server and 300 on a client,
        // while -5 becomes 0 in both roles. Operation 101 is in the script so that the affect
        // names a known node and validation adds no second message.
        EXPECT_EQ(std::vector<SAffect>({{100, isClient ? 300 : 100}, {101, 0}}), AffectsOf(100));
        EXPECT_EQ(std::vector<std::string>({Format(ExpectedTrace::NEGATIVE_LOCKOUT, 100, 101)}),
                  ModuleTraceTexts());
    }
}

TEST_F(OperationMgrTest, AffectsKeepScriptOrderAndNullChildrenAreSkippedAtEveryLevel)
{
    // As a client the table keeps the times as written, so the expected values below can be read
    // straight from the script.
    m_IsClient = 1;
    ASSERT_EQ(
        1, Load(Root({NullNode(),
                      TypeGroup(1, 3,
                                {NullNode(),
                                 SubGroup(10, {NullNode(),
                                               Operation(100, 1,
                                                         {NullNode(), Affect(10, 700), NullNode(),
                                                          Affect(100, 500), Affect(1, 900)}),
                                               NullNode(), Operation(101, 2, {})})})})));

    // The skipped nulls leave no gap or placeholder in the child lists, and the nodes after them
    // are still reached.
    EXPECT_EQ(std::vector<int32_t>({10}), m_Table.FindNode(1)->Children);
    EXPECT_EQ(std::vector<int32_t>({100, 101}), m_Table.FindNode(10)->Children);
    EXPECT_TRUE(m_Table.FindNode(101)->Children.empty());
    EXPECT_EQ(std::vector<SAffect>({{10, 700}, {100, 500}, {1, 900}}), AffectsOf(100));
    // Being named by an affect gives a node no affects of its own: the entries belong to operation
    // 100, and the two groups stay without.
    EXPECT_TRUE(AffectsOf(10).empty());
    EXPECT_TRUE(AffectsOf(1).empty());
}

TEST_F(OperationMgrTest, OperationsOfUnevenAffectCountsKeepEachTheirOwn)
{
    // Counts that rise and fall, so the first operations give a poor idea of
    // how many affects the rest will need.
    const int counts[] = {1, 1, 0, 2, 40, 0, 3, 1, 17};
    const int operations = static_cast<int>(sizeof(counts) / sizeof(counts[0]));
    // Makes entries that tell where they belong: operation 4 with a = 39 gives {10, 4039}. Times
    // cannot repeat between operations as long as the counts stay below 1000, so an entry stored
    // under the wrong operation or out of order shows. Nodes 10 and 100 both exist, so validation
    // passes.
    auto affectOf = [](int op, int a) { return SAffect{op % 2 == 0 ? 10 : 100, 1000 * op + a}; };
    m_IsClient = 1;
    std::vector<SScriptLiteral> literals;
    for (int op = 0; op < operations; ++op)
    {
        std::vector<SScriptLiteral> affects;
        for (int a = 0; a < counts[op]; ++a)
            affects.push_back(Affect(affectOf(op, a).AffectID, affectOf(op, a).Time));
        // The index serves as the Value, which keeps the pairs (3, op) distinct; a repeated pair
        // would fail the load.
        literals.push_back(Operation(100 + op, op, affects));
    }
    ASSERT_EQ(1, Load(Root({TypeGroup(1, 3, {SubGroup(10, literals)})})));

    for (int op = 0; op < operations; ++op)
    {
        SCOPED_TRACE("operation " + std::to_string(100 + op));
        std::vector<SAffect> expected;
        for (int a = 0; a < counts[op]; ++a)
            expected.push_back(affectOf(op, a));
        EXPECT_EQ(expected, AffectsOf(100 + op));
    }
}

TEST_F(OperationMgrTest, NodesCarryTheirLevelsValuesAndParents)
{
    // The last argument of Root is the root's own ID. The type group takes 77 as its parent
    // although the root gets no node in the table.
    ASSERT_EQ(1, Load(Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 4, {})})})}, 77)));

    // Groups have no script value, so the table gives them markers: -1 for a type group and -2 for
    // a sub-group. Other tests use these to tell which kind of node holds an ID.
    const struct
    {
        int32_t ID, Type, Value, ParentID;
    } expected[] = {{1, 3, -1, 77}, {10, 3, -2, 1}, {100, 3, 4, 10}};
    for (const auto& e : expected)
    {
        SCOPED_TRACE("node " + std::to_string(e.ID));
        const SOperationNode* node = m_Table.FindNode(e.ID);
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(e.ID, node->ID);
        EXPECT_EQ(e.Type, node->Type);
        EXPECT_EQ(e.Value, node->Value);
        EXPECT_EQ(e.ParentID, node->ParentID);
    }
}

// --- Type inheritance and defaults --------------------------------------------

TEST_F(OperationMgrTest, OperationsTakeTheirTypeGroupsTypeWhateverTheyCarry)
{
    // The Type attributes 8 and 9 on the lower levels have no effect: the type group's 3 goes down
    // to the sub-group and to the operation, and the pair is entered as (3, 4).
    ASSERT_EQ(1,
              Load(Root({TypeGroup(
                  1, 3,
                  {WithAttribute(SubGroup(10, {WithAttribute(Operation(100, 4, {}), "Type", "9")}),
                                 "Type", "8")})})));

    EXPECT_EQ(3, m_Table.FindNode(10)->Type);
    EXPECT_EQ(3, m_Table.FindNode(100)->Type);
    EXPECT_EQ(100, m_Table.Resolve(3, 4));
    EXPECT_EQ(-1, m_Table.Resolve(9, 4));
    EXPECT_EQ(-1, m_Table.Resolve(8, 4));
}

TEST_F(OperationMgrTest, MissingTypeAndValueTakeMinusOne)
{
    ASSERT_EQ(1, Load(Root({TypeGroupWithoutType(1, {SubGroup(10, {OperationWithoutValue(100, {}),
                                                                   Operation(101, 2, {})})})})));

    EXPECT_EQ(-1, m_Table.FindNode(1)->Type);
    EXPECT_EQ(-1, m_Table.FindNode(101)->Type);
    EXPECT_EQ(-1, m_Table.FindNode(100)->Value);
    // Here -1 is an ordinary key: operation 100 is entered under (-1, -1) and is found, although
    // Resolve also answers -1 for a pair it does not know. The two differ because the ID found is
    // 100.
    EXPECT_EQ(100, m_Table.Resolve(-1, -1));
    EXPECT_EQ(101, m_Table.Resolve(-1, 2));
}

TEST_F(OperationMgrTest, AffectWithoutIdNamesNodeMinusOne)
{
    m_IsClient = 1;
    // Refused while no node has ID -1 ...
    EXPECT_EQ(
        0, Load(Root({TypeGroup(
               1, 3, {SubGroup(10, {Operation(100, 4, {AffectWith({{"Lockout", "300"}})})})})})));
    // The message names the operation by its pair, type 3 and value 4, followed by the affect's
    // ID, which is the default -1.
    EXPECT_EQ(std::vector<std::string>({Format(ExpectedTrace::UNKNOWN_AFFECT, 3, 4, -1)}),
              ModuleTraceTexts());

    // ... accepted once one has.
    ModuleTraceSink().Clear();
    // The type group now has the ID -1, so the same affect leads to a node. The default is looked
    // up like an ID written in the script.
    EXPECT_EQ(
        1, Load(Root({TypeGroup(
               -1, 3, {SubGroup(10, {Operation(100, 4, {AffectWith({{"Lockout", "300"}})})})})})));
    EXPECT_EQ(std::vector<SAffect>({{-1, 300}}), AffectsOf(100));
    EXPECT_TRUE(ModuleTraceSink().Messages().empty());
}

// --- Duplicates ---------------------------------------------------------------

struct SDuplicateCase
{
    const char* Name;
    SScriptLiteral Script;
    // 1 when the refused nodes are groups, 0 when an operation was refused.
    int32_t Result;
    int32_t DuplicateID; // the ID named by the one message
    int32_t HolderType;  // the node that keeps the ID
    // Shows which node won: -1 means a type group, -2 a sub-group, and another value is that of
    // the operation.
    int32_t HolderValue;
};

class OperationMgrDuplicateTest : public OperationMgrTest,
                                  public testing::WithParamInterface<SDuplicateCase>
{
};

// Expects exactly one message per script, and the node found under the ID must be the one entered
// first with its type and value untouched.
TEST_P(OperationMgrDuplicateTest, FirstNodeEnteredKeepsTheId)
{
    const SDuplicateCase& c = GetParam();

    EXPECT_EQ(c.Result, Load(c.Script));

    EXPECT_EQ(std::vector<std::string>({Format(ExpectedTrace::DUPLICATE_ID, c.DuplicateID)}),
              ModuleTraceTexts());
    const SOperationNode* holder = m_Table.FindNode(c.DuplicateID);
    ASSERT_NE(nullptr, holder);
    EXPECT_EQ(c.HolderType, holder->Type);
    EXPECT_EQ(c.HolderValue, holder->Value);
}

// Nodes are entered children first: an operation before its sub-group, and that before its type
// group. So in SubGroupAndItsOperation the operation already holds 10 when its parent comes, and
// the parent is the one refused, which does not fail the load. A type group that stands earlier in
// the script is complete before the next one starts; in OperationAfterATypeGroup it therefore
// holds 100 first, and the operation is refused.
const SDuplicateCase DUPLICATE_CASES[] = {
    // Groups refused for a taken ID do not fail the load.
    {"TypeGroups", Root({TypeGroup(1, 3, {}), TypeGroup(1, 4, {})}), 1, 1, 3, -1},
    {"SubGroups", Root({TypeGroup(1, 3, {SubGroup(10, {}), SubGroup(10, {})})}), 1, 10, 3, -2},
    {"SubGroupsOfTwoTypeGroups",
     Root({TypeGroup(1, 3, {SubGroup(10, {})}), TypeGroup(2, 4, {SubGroup(10, {})})}), 1, 10, 3,
     -2},
    {"SubGroupAndItsOperation", Root({TypeGroup(1, 3, {SubGroup(10, {Operation(10, 6, {})})})}), 1,
     10, 3, 6},
    {"TypeGroupAndItsSubGroup", Root({TypeGroup(5, 3, {SubGroup(5, {Operation(100, 6, {})})})}), 1,
     5, 3, -2},
    {"TypeGroupAndOperationUnderIt",
     Root({TypeGroup(100, 3, {SubGroup(10, {Operation(100, 6, {})})})}), 1, 100, 3, 6},
    {"TypeGroupAfterAnOperation",
     Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 6, {})})}), TypeGroup(100, 4, {})}), 1,
     100, 3, 6},
    // An operation refused for a taken ID fails it.
    {"Operations",
     Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 6, {}), Operation(100, 7, {})})})}), 0,
     100, 3, 6},
    {"OperationAfterATypeGroup",
     Root({TypeGroup(100, 4, {}), TypeGroup(1, 3, {SubGroup(10, {Operation(100, 6, {})})})}), 0,
     100, 4, -1},
};

INSTANTIATE_TEST_SUITE_P(Ids, OperationMgrDuplicateTest, testing::ValuesIn(DUPLICATE_CASES),
                         SCaseName());

// The ID and the pair are entered separately, so losing one does not undo the other.
TEST_F(OperationMgrTest, RefusedOperationStillTakesItsFreePair)
{
    EXPECT_EQ(0, Load(Root({TypeGroup(
                     1, 3, {SubGroup(10, {Operation(100, 6, {}), Operation(100, 7, {})})})})));

    EXPECT_EQ(100, m_Table.Resolve(3, 6));
    // The pair (3, 7) leads to ID 100, whose node is the first operation's, with the value 6. A
    // resolved ID therefore need not lead to a node carrying the value that was asked for.
    EXPECT_EQ(100, m_Table.Resolve(3, 7));
    EXPECT_EQ(6, m_Table.FindNode(100)->Value);
}

TEST_F(OperationMgrTest, GroupChildListsLeadToTheNodeHoldingTheId)
{
    // The sub-group 10 is refused: its operation holds 10 and is a leaf.
    ASSERT_EQ(1, Load(Root({TypeGroup(1, 3, {SubGroup(10, {Operation(10, 6, {Affect(1, 900)})})}),
                            // The type group 5 is refused: its sub-group holds 5.
                            TypeGroup(5, 4,
                                      {SubGroup(5, {Operation(50, 1, {Affect(5, 300)}),
                                                    Operation(51, 2, {})})})})));

    // The type group lists the child by ID. Looking up 10 gives the operation, not the refused
    // sub-group, so the list ends in a leaf and does not lead back into itself.
    EXPECT_EQ(std::vector<int32_t>({10}), m_Table.FindNode(1)->Children);
    EXPECT_TRUE(m_Table.FindNode(10)->Children.empty());
    // Had the type group kept 5, its child list would be {5} and point at itself. The sub-group
    // holds the ID, and its two operations are listed.
    EXPECT_EQ(std::vector<int32_t>({50, 51}), m_Table.FindNode(5)->Children);
    EXPECT_EQ(-2, m_Table.FindNode(5)->Value);
    // The load ran as a server, so 300 is stored as 100. The affect's ID 5 leads to the sub-group.
    EXPECT_EQ(std::vector<SAffect>({{5, 100}}), AffectsOf(50));
}

TEST_F(OperationMgrTest, DuplicatePairIsRefusedAndFailsTheLoad)
{
    EXPECT_EQ(0, Load(Root({TypeGroup(1, 3,
                                      {SubGroup(10, {Operation(100, 6, {})}),
                                       SubGroup(11, {Operation(101, 6, {})})})})));

    EXPECT_EQ(std::vector<std::string>({Format(ExpectedTrace::DUPLICATE_VALUE, 3, 6)}),
              ModuleTraceTexts());
    // The first operation keeps the pair. The second is entered as a node all the same, because
    // its ID was free.
    EXPECT_EQ(100, m_Table.Resolve(3, 6));
    ASSERT_NE(nullptr, m_Table.FindNode(101)); // still reachable by its ID
    EXPECT_EQ(6, m_Table.FindNode(101)->Value);
}

TEST_F(OperationMgrTest, SameValueUnderAnotherTypeIsAnotherPair)
{
    EXPECT_EQ(1, Load(Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 6, {})})}),
                            TypeGroup(2, 4, {SubGroup(20, {Operation(200, 6, {})})})})));

    EXPECT_EQ(100, m_Table.Resolve(3, 6));
    EXPECT_EQ(200, m_Table.Resolve(4, 6));
    EXPECT_TRUE(ModuleTraceSink().Messages().empty());
}

// The pairs are chosen so that a careless way of joining two 32-bit values into one key would make
// some of them meet. If Value were sign-extended to 64 bits and OR-ed into the key, (0, -1) and
// (-1, -1) would both become all ones. Swapped pairs such as (0, 1) and (1, 0) would meet if the
// halves were simply added.
TEST_F(OperationMgrTest, PairsAtTheLimitsOfTheRangeStayApart)
{
    const int32_t MIN = INT32_MIN;
    const int32_t MAX = INT32_MAX;
    const struct
    {
        int32_t Type, Value;
    } pairs[] = {{0, MIN},   {1, 0},     {0, 0},     {-1, -1}, {-1, MAX}, {MAX, -1}, {MIN, MIN},
                 {MIN, MAX}, {MAX, MIN}, {MAX, MAX}, {0, 1},   {1, MIN},  {0, -1},   {-1, 0}};
    std::vector<SScriptLiteral> typeGroups;
    int32_t id = 100;
    for (const auto& pair : pairs)
    {
        // The three ID ranges stay apart: 14 pairs give operations 100 to 113, type groups 1100 to
        // 1113 and sub-groups 2100 to 2113. No ID repeats, so a message could only come from the
        // pairs.
        typeGroups.push_back(TypeGroup(id + 1000, pair.Type,
                                       {SubGroup(id + 2000, {Operation(id, pair.Value, {})})}));
        ++id;
    }

    ASSERT_EQ(1, Load(Root(typeGroups)));

    // Starts again at the first operation's ID so that the second walk over the pairs counts in
    // step with the first.
    id = 100;
    for (const auto& pair : pairs)
    {
        SCOPED_TRACE("(" + std::to_string(pair.Type) + ", " + std::to_string(pair.Value) + ")");
        EXPECT_EQ(id++, m_Table.Resolve(pair.Type, pair.Value));
    }
    EXPECT_TRUE(ModuleTraceSink().Messages().empty());
}

TEST_F(OperationMgrTest, OneLoadReportsEveryProblemItMeetsInOrder)
{
    EXPECT_EQ(
        0, Load(Root({TypeGroup(1, 3,
                                {SubGroup(10, {Operation(100, 6, {Affect(10, -1)}),
                                               Operation(101, 6, {}), Operation(100, 7, {})})}),
                      TypeGroup(1, 4, {SubGroup(20, {Operation(200, 1, {Affect(999, 10)})})})})));

    // The problems come in the order of the walk, with validation last. The second type group 1 is
    // refused, yet operation 200 below it has been entered by then under type 4. Its affect 999 is
    // thus still checked and reported as (4, 1, 999).
    EXPECT_EQ(std::vector<std::string>({
                  Format(ExpectedTrace::NEGATIVE_LOCKOUT, 100, 10),
                  Format(ExpectedTrace::DUPLICATE_VALUE, 3, 6),
                  Format(ExpectedTrace::DUPLICATE_ID, 100),
                  Format(ExpectedTrace::DUPLICATE_ID, 1),
                  // Validation runs after a failed load too.
                  Format(ExpectedTrace::UNKNOWN_AFFECT, 4, 1, 999),
              }),
              ModuleTraceTexts());
}

TEST_F(OperationMgrTest, MessagesOfLaterOperationsFollowThoseOfEarlierOnes)
{
    EXPECT_EQ(0, Load(Root({TypeGroup(
                     1, 3,
                     {SubGroup(10, {Operation(100, 6, {}), Operation(100, 7, {Affect(10, -1)}),
                                    Operation(101, 6, {Affect(10, -2), Affect(100, -3)})}),
                      SubGroup(10, {Operation(102, 8, {Affect(10, -4)})})})})));

    // For one operation the negative lockouts come first, in script order, then the refusal of its
    // ID or pair: operation 101 gives two lockout messages before the pair (3, 6). The second
    // sub-group 10 is reported after the messages of its own operation 102, since a group is
    // entered after its children.
    EXPECT_EQ(std::vector<std::string>({
                  Format(ExpectedTrace::NEGATIVE_LOCKOUT, 100, 10),
                  Format(ExpectedTrace::DUPLICATE_ID, 100),
                  Format(ExpectedTrace::NEGATIVE_LOCKOUT, 101, 10),
                  Format(ExpectedTrace::NEGATIVE_LOCKOUT, 101, 100),
                  Format(ExpectedTrace::DUPLICATE_VALUE, 3, 6),
                  Format(ExpectedTrace::NEGATIVE_LOCKOUT, 102, 10),
                  Format(ExpectedTrace::DUPLICATE_ID, 10),
              }),
              ModuleTraceTexts());
}

// --- Look-ups -----------------------------------------------------------------

TEST_F(OperationMgrTest, ResolveFindsOnlyConfiguredOperationPairs)
{
    ASSERT_EQ(
        1,
        Load(Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 6, {}), Operation(101, -5, {})})}),
                   TypeGroup(2, 4, {SubGroup(20, {})})})));

    // Negative values such as -5 are valid in a pair, so a miss is judged by the answer -1 and not
    // by the sign of the input.
    const struct
    {
        int32_t Type, Value, ID;
    } cases[] = {
        {3, 6, 100}, {3, -5, 101}, {3, 7, -1}, // value not configured under the type
        {5, 6, -1},                            // type no operation has
        {4, 6, -1},                            // type of a group without operations
        {3, -1, -1}, {3, -2, -1},              // the groups' own markers are no pairs
        {6, 3, -1},  {100, 6, -1},             // neither swapped nor by ID
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("(" + std::to_string(c.Type) + ", " + std::to_string(c.Value) + ")");
        EXPECT_EQ(c.ID, m_Table.Resolve(c.Type, c.Value));
    }
}

TEST_F(OperationMgrTest, EmptyTableFindsNothing)
{
    COperationMgr table;

    EXPECT_EQ(-1, table.Resolve(0, 0));
    EXPECT_EQ(-1, table.Resolve(-1, -1));
    EXPECT_EQ(nullptr, table.FindNode(0));
    EXPECT_EQ(nullptr, table.FindNode(-1));
    // With no operations there is nothing to fail on, so validation passes even on a table that
    // was never loaded.
    EXPECT_EQ(1, table.Validate());
}

TEST_F(OperationMgrTest, EmptyRootLoadsAnEmptyTable)
{
    EXPECT_EQ(1, Load(Root({})));
    EXPECT_EQ(nullptr, m_Table.FindNode(0)); // the root is no node of the table
    EXPECT_TRUE(ModuleTraceSink().Messages().empty());
}

TEST_F(OperationMgrTest, NullScriptOrMissingRootFailsAndLeavesTheTableEmpty)
{
    CScriptTree withoutRoot("test");
    IScript* const scripts[] = {nullptr, &withoutRoot};
    for (IScript* script : scripts)
    {
        SCOPED_TRACE(script == nullptr ? "null script" : "no root");
        // Fills the table in each round, so that the checks below prove the failing load emptied
        // it and did not merely find it empty.
        ASSERT_EQ(1, Load(Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 6, {})})})})));

        // A null script and a script without a root are both refused with 0 and, as the last check
        // shows, without a trace message.
        EXPECT_EQ(0, m_Table.LoadFromScript(script, 0));

        EXPECT_EQ(nullptr, m_Table.FindNode(100));
        EXPECT_EQ(-1, m_Table.Resolve(3, 6));
        EXPECT_TRUE(ModuleTraceSink().Messages().empty());
    }
}

// --- What the table asks of the host's tree ---------------------------------

// A host's node over a tree node: it records each call the table makes, and
// may answer GetInt without writing through its pointer, as a careless
// host's node might.
class CRecordingNode final : public IScriptNode
{
public:
    CRecordingNode(IScriptNode* inner, int level, std::vector<std::string>* calls, bool writesOut)
        : m_Inner(inner), m_Level(level), m_Calls(calls), m_WritesOut(writesOut)
    {
    }

    // A recording node over `inner` and, under it, over each of its
    // children, kept in `store`.
    static CRecordingNode* Wrap(IScriptNode* inner, int level, std::vector<std::string>* calls,
                                std::deque<CRecordingNode>* store, bool writesOut)
    {
        // The store has to be a deque: emplace_back at its end leaves references to existing
        // elements valid, so `node` and the child pointers survive the recursion below. In a
        // vector, growth would move the nodes and leave those pointers dangling.
        store->emplace_back(inner, level, calls, writesOut);
        CRecordingNode* node = &store->back();
        // These calls go to the wrapped node directly and are not recorded, so the record holds
        // just what the table asks. The wrapped tree must have no null children, because the
        // recursion calls GetChildCount on each child.
        for (int32_t i = 0; i < inner->GetChildCount(); ++i)
            node->m_Children.push_back(
                Wrap(inner->GetChild(i), level + 1, calls, store, writesOut));
        return node;
    }

    int32_t LOCKOUT_THISCALL GetID() override { return Record("GetID", m_Inner->GetID()); }
    // Recorded although the table is not expected to ask for it: a call would add an entry that
    // the expected set lacks and fail the comparison.
    const char* LOCKOUT_THISCALL GetName() override
    {
        Record("GetName", 0);
        return m_Inner->GetName();
    }
    int32_t LOCKOUT_THISCALL GetChildCount() override
    {
        return Record("GetChildCount", static_cast<int32_t>(m_Children.size()));
    }
    IScriptNode* LOCKOUT_THISCALL GetChild(int32_t index) override
    {
        // The index is passed as the answer, which is dropped here, and does not go into the text.
        // Visits to different children thus give the same entry.
        Record("GetChild", index);
        // The sign is tested before the cast; -1 cast to size_t would be huge. An index out of
        // range gives null.
        return index >= 0 && static_cast<size_t>(index) < m_Children.size() ? m_Children[index]
                                                                            : nullptr;
    }
    int32_t LOCKOUT_THISCALL GetLine() override { return Record("GetLine", m_Inner->GetLine()); }
    int32_t LOCKOUT_THISCALL GetInt(const char* key, int32_t* out, int32_t defaultValue) override
    {
        // The wrapped node writes into this local, so m_WritesOut alone decides whether the
        // caller's variable is touched. The answer is passed on either way, so a node may report
        // the key as found while `*out` keeps what the caller had put there.
        int32_t value = defaultValue;
        const int32_t found = m_Inner->GetInt(key, &value, defaultValue);
        if (m_WritesOut)
            *out = value;
        Record(std::string("GetInt ") + key, 0);
        return found;
    }

private:
    // Adds an entry such as "3 GetInt Value" and hands the answer back, which lets the short
    // overrides record and return in one expression.
    int32_t Record(const std::string& call, int32_t answer)
    {
        m_Calls->push_back(std::to_string(m_Level) + " " + call);
        return answer;
    }

    // Not owned: the tree that was wrapped must outlive the recording nodes.
    IScriptNode* m_Inner;
    int m_Level;
    // One list shared by the nodes of a script, which keeps calls to different nodes in a single
    // order. It must outlive them as well.
    std::vector<std::string>* m_Calls;
    bool m_WritesOut;
    // Points into the store given to Wrap, which owns the nodes.
    std::vector<CRecordingNode*> m_Children;
};

class CRecordingScript final : public IScript
{
public:
    // Relies on the order of declaration: Calls and m_Nodes are constructed before m_Root, whose
    // initializer fills m_Nodes and hands out the address of Calls. Declaring m_Root ahead of
    // m_Nodes would make Wrap write into a deque that does not exist yet.
    CRecordingScript(IScriptNode* root, bool writesOut)
        : m_Root(CRecordingNode::Wrap(root, 0, &Calls, &m_Nodes, writesOut))
    {
    }
    IScriptNode* LOCKOUT_THISCALL GetRoot() override { return m_Root; }
    const char* LOCKOUT_THISCALL GetName() override { return "recorded"; }

    // "LEVEL CALL" for every call, in order.
    std::vector<std::string> Calls;

private:
    std::deque<CRecordingNode> m_Nodes;
    CRecordingNode* m_Root;
};

// The tree contract of IScript.h: four levels below a root of any name, only
// GetID, GetChildCount, GetChild and GetInt, never a name or a line, and no
// call at all below an affect entry.
TEST_F(OperationMgrTest, ReadsFourLevelsThroughIdsChildrenAndIntsOnly)
{
    SScriptLiteral affect = Affect(100, 900);
    // Has the shape of an operation with an affect, so a load that went below the affect entries
    // would record calls at level 5 or enter a node 999.
    affect.Children.push_back(Operation(999, 9, {Affect(999, 5)})); // a fifth level
    SScriptLiteral root = Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 7, {affect})})})}, 5);
    root.Name = "Cooldowns";
    // Declared before the recording script, which keeps pointers into this tree, and so destroyed
    // after it.
    std::unique_ptr<CScriptTree> tree = MakeScript(root);
    CRecordingScript script(tree->GetRoot(), true);

    ASSERT_EQ(1, m_Table.LoadFromScript(&script, 0));
    EXPECT_EQ(std::vector<SAffect>({{100, 700}}), AffectsOf(100));
    EXPECT_EQ(5, m_Table.FindNode(1)->ParentID);
    EXPECT_EQ(nullptr, m_Table.FindNode(999));

    // A set drops order and repetition: what counts is which calls are made at which level, not
    // how often.
    const std::set<std::string> asked(script.Calls.begin(), script.Calls.end());
    // The levels differ in what they are asked. The root and the sub-group get no GetInt, so a
    // Type on a sub-group goes unread, and an affect's ID comes from its attribute through GetInt,
    // not from GetID.
    const std::set<std::string> expected = {
        "0 GetID",         "0 GetChildCount", "0 GetChild",  "1 GetID",
        "1 GetInt Type",   "1 GetChildCount", "1 GetChild",  "2 GetID",
        "2 GetChildCount", "2 GetChild",      "3 GetID",     "3 GetInt Value",
        "3 GetChildCount", "3 GetChild",      "4 GetInt ID", "4 GetInt Lockout",
    };
    EXPECT_EQ(expected, asked);
}

// The table takes what is in GetInt's `*out`, which it sets to the default
// first: a node that writes nothing gives every default, whatever it answers.
TEST_F(OperationMgrTest, GetIntThatWritesNothingGivesTheDefaults)
{
    std::unique_ptr<CScriptTree> tree = MakeScript(
        Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 7, {Affect(100, 900)})})})}));
    // With false the nodes still answer as if they had found the attribute but leave `*out` alone,
    // so the values 3, 7, 100 and 900 of the tree must not reach the table.
    CRecordingScript script(tree->GetRoot(), false);

    // The affect names node -1 (the default ID), which no node has.
    EXPECT_EQ(0, m_Table.LoadFromScript(&script, 1));
    EXPECT_EQ(-1, m_Table.FindNode(1)->Type);
    EXPECT_EQ(-1, m_Table.FindNode(100)->Value);
    EXPECT_EQ(std::vector<SAffect>({{-1, 0}}), AffectsOf(100));
    // The message shows the three defaults side by side: type -1, value -1 and affect ID -1.
    EXPECT_EQ(std::vector<std::string>({Format(ExpectedTrace::UNKNOWN_AFFECT, -1, -1, -1)}),
              ModuleTraceTexts());
}

TEST_F(OperationMgrTest, LoadingAgainReplacesTheWholeContent)
{
    ASSERT_EQ(1, Load(Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 6, {})})})})));
    ASSERT_EQ(1, Load(Root({TypeGroup(2, 4, {SubGroup(20, {Operation(200, 7, {})})})})));

    // Groups, operations and pairs of the first script are all gone, not merged with the second.
    EXPECT_EQ(nullptr, m_Table.FindNode(1));
    EXPECT_EQ(nullptr, m_Table.FindNode(100));
    EXPECT_EQ(-1, m_Table.Resolve(3, 6));
    EXPECT_EQ(200, m_Table.Resolve(4, 7));
    // Reloading the same IDs is no duplicate.
    EXPECT_EQ(1, Load(Root({TypeGroup(2, 4, {SubGroup(20, {Operation(200, 7, {})})})})));
    EXPECT_TRUE(ModuleTraceSink().Messages().empty());
}

// --- Validation ---------------------------------------------------------------

TEST_F(OperationMgrTest, AffectNamingNoNodeIsReportedAndFailsTheLoad)
{
    EXPECT_EQ(
        0,
        Load(Root({TypeGroup(
            1, 3, {SubGroup(10, {Operation(100, -6, {Affect(100, 300), Affect(999, 300)})})})})));

    // The first affect names its own operation and passes; the second is the one reported. The
    // operation is given by its pair, so the -6 is its value.
    EXPECT_EQ(std::vector<std::string>({Format(ExpectedTrace::UNKNOWN_AFFECT, 3, -6, 999)}),
              ModuleTraceTexts());
}

TEST_F(OperationMgrTest, OnlyTheFirstUnknownAffectIsReported)
{
    EXPECT_EQ(
        0, Load(Root({TypeGroup(1, 3,
                                {SubGroup(10, {Operation(100, 1, {Affect(901, 1), Affect(902, 1)}),
                                               Operation(101, 2, {Affect(903, 1)})})})})));

    // Three affects name unknown nodes, but the pass stops at the first it meets. 902 can never be
    // the one named, since 901 stands before it in the same operation.
    ASSERT_EQ(1u, ModuleTraceSink().Messages().size());
    // Which operation comes first is the map's order; the message names one
    // of them with its own first unknown affect.
    const std::vector<std::string> possible = {Format(ExpectedTrace::UNKNOWN_AFFECT, 3, 1, 901),
                                               Format(ExpectedTrace::UNKNOWN_AFFECT, 3, 2, 903)};
    EXPECT_NE(possible.end(),
              std::find(possible.begin(), possible.end(), ModuleTraceSink().Messages()[0].Text));
}

// Validation reads the affects of the operations that hold a pair, also
// when the unknown affect is the only one of the whole table; an operation
// refused for its pair is not validated, one refused for its ID only is.
TEST_F(OperationMgrTest, UnknownAffectsAreLookedForInThePairHoldersOnly)
{
    struct SCase
    {
        const char* Name;
        SScriptLiteral Second; // after Operation(100, 6) with no affects
        std::vector<std::string> Messages;
    };
    // In the second case the pair (3, 7) leads to ID 100, whose node has no affects, yet 999 is
    // reported. Validation thus reads the affects given with the operation that entered the pair,
    // not those of the node its ID leads to. In the first case the pair was refused, so its 999
    // goes unreported and the load fails for the pair alone.
    const SCase cases[] = {
        {"refused for its pair",
         Operation(101, 6, {Affect(999, 1)}),
         {Format(ExpectedTrace::DUPLICATE_VALUE, 3, 6)}},
        {"refused for its ID",
         Operation(100, 7, {Affect(999, 1)}),
         {Format(ExpectedTrace::DUPLICATE_ID, 100),
          Format(ExpectedTrace::UNKNOWN_AFFECT, 3, 7, 999)}},
        {"holding both",
         Operation(101, 7, {Affect(100, 1), Affect(999, 1)}),
         {Format(ExpectedTrace::UNKNOWN_AFFECT, 3, 7, 999)}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ModuleTraceSink().Clear();
        // The load fails in the three cases, though for different reasons; the messages compared
        // next tell them apart.
        EXPECT_EQ(0,
                  Load(Root({TypeGroup(1, 3, {SubGroup(10, {Operation(100, 6, {}), c.Second})})})));
        EXPECT_EQ(c.Messages, ModuleTraceTexts());
    }
}

TEST_F(OperationMgrTest, AffectsMayNameEveryKindOfNode)
{
    // The affect on node 2 names a type group that comes later in the script. It is accepted
    // because validation runs once the whole tree has been entered.
    EXPECT_EQ(
        1,
        Load(Root({TypeGroup(1, 3,
                             {SubGroup(10, {Operation(100, 1,
                                                      {Affect(100, 1), Affect(101, 1),
                                                       Affect(10, 1), Affect(1, 1), Affect(2, 1)}),
                                            Operation(101, 2, {})})}),
                   // An empty group is accepted as it stands.
                   TypeGroup(2, 4, {})})));
    EXPECT_TRUE(ModuleTraceSink().Messages().empty());
}

// The slow-pass records of validation. The tick moves by `Step` at every
// read, so a pass "takes" exactly one step between its start and its check.
struct SSlowCase
{
    const char* Name;
    uint32_t StartTick;
    // Unsigned, and added with wraparound: 0xFFFFFFC4 moves the tick back by 60.
    uint32_t Step;
    bool Miss;     // a script with an unknown affect
    uint32_t Line; // 0: no record expected
    uint32_t Tick;
};

class OperationMgrSlowPassTest : public OperationMgrTest,
                                 public testing::WithParamInterface<SSlowCase>
{
protected:
    void SetUp() override
    {
        // The base fixture resets the trace, the role and the clock before the directory is made;
        // TearDown undoes the two in the opposite order.
        OperationMgrTest::SetUp();
        m_Dir.reset(new CScopedTempDir());
    }
    void TearDown() override
    {
        m_Dir.reset();
        OperationMgrTest::TearDown();
    }

    std::unique_ptr<CScopedTempDir> m_Dir;
};

TEST_P(OperationMgrSlowPassTest, PassOf50MsOrMoreLeavesOneRecord)
{
    const SSlowCase& c = GetParam();
    FakeClock::SetCalendarTime(FakeClock::LocalEpoch(2014, 8, 26, 10, 5, 9));
    FakeClock::SetTick(c.StartTick);
    // Set before the load, since validation runs inside LoadFromScript and reads the tick there.
    FakeClock::SetTickStep(c.Step);

    // A miss names node 999, which does not exist; otherwise the affect names its own operation
    // and the pass runs to its end.
    const int32_t result = Load(Root({TypeGroup(
        1, 3, {SubGroup(10, {Operation(100, 1, {Affect(c.Miss ? 999 : 100, 1000)})})})}));

    EXPECT_EQ(c.Miss ? 0 : 1, result);
    // The slow-pass record goes to the log file and not to the trace, so the one message expected
    // here is that of the unknown affect, however long the pass took.
    EXPECT_EQ(c.Miss ? 1u : 0u, ModuleTraceSink().Messages().size());
    // The name carries the date set on the fake clock above, as does the time stamp inside the
    // record.
    const fs::path log = fs::path("log") / "LogicThrd_2014-08-26.log";
    if (c.Line == 0)
    {
        // A pass below the limit must not even create the file.
        EXPECT_FALSE(fs::exists(log));
        return;
    }
    const std::string written = ReadFileBytes(log);
    std::smatch match;
    // regex_match has to cover the whole text, so a second record or a stray byte fails the test.
    // The groups take the source name, the line and the elapsed ticks.
    ASSERT_TRUE(std::regex_match(
        written, match,
        std::regex("\\[2014\\.08\\.26 10:05:09\\]ANALYZE_CHECK\\(([^,]*),([0-9]+),tick=([0-9]+)"
                   "\\)\r\n\r\n")))
        << written;
    EXPECT_NE(std::string::npos, match[1].str().find("OperationMgr")) << match[1];
    EXPECT_EQ(std::to_string(c.Line), match[2].str());
    EXPECT_EQ(std::to_string(c.Tick), match[3].str());
}

// The limit is inclusive: 50 is recorded and 49 is not. Across the wrap, a start at 0xFFFFFFF0 and
// a check at 0x2C still differ by 60 in 32-bit arithmetic. For a tick going back by 60 the
// unsigned difference would be 4294967236, yet no record is expected, so the difference has to
// count as negative. The two Line values tell a completed pass from one ended by an unknown
// affect.
const SSlowCase SLOW_CASES[] = {
    {"Done60", 1000, 60, false, 396, 60},
    {"Done50", 1000, 50, false, 396, 50},
    {"Done49", 1000, 49, false, 0, 0},
    {"DoneAcrossTheWrap", 0xFFFFFFF0u, 60, false, 396, 60},
    {"DoneTickGoingBack", 1000, 0xFFFFFFC4u, false, 0, 0},
    {"Miss60", 1000, 60, true, 381, 60},
    {"Miss50", 1000, 50, true, 381, 50},
    {"Miss49", 1000, 49, true, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Validation, OperationMgrSlowPassTest, testing::ValuesIn(SLOW_CASES),
                         SCaseName());

} // namespace

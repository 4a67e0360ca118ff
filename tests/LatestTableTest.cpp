// The module-wide latest table: a system object gets back only the table it
// published itself, and nothing once another object has published or it has
// withdrawn. Threads are tried by LockoutSysThreadsTest.
#include "LatestTable.h"

#include <gtest/gtest.h>

namespace
{

// Stand-ins: the table compares and hands back pointers, never reads them.
alignas(8) char g_Objects[4][8];
const CLockoutSys* Sys(int i)
{
    return reinterpret_cast<const CLockoutSys*>(g_Objects[i]);
}
COperationMgr* Table(int i)
{
    return reinterpret_cast<COperationMgr*>(g_Objects[i] + 4);
}

TEST(LatestTableTest, AnswersOnlyTheObjectThatPublishedLast)
{
    CLatestTable latest;
    EXPECT_EQ(nullptr, latest.For(Sys(0)));
    EXPECT_EQ(nullptr, latest.For(nullptr)) << "nothing published names no table";

    latest.Publish(Sys(0), Table(0));
    EXPECT_EQ(Table(0), latest.For(Sys(0)));
    EXPECT_EQ(nullptr, latest.For(Sys(1)));
    EXPECT_EQ(nullptr, latest.For(nullptr));

    // A reload publishes the object's next table.
    latest.Publish(Sys(0), Table(2));
    EXPECT_EQ(Table(2), latest.For(Sys(0)));

    latest.Publish(Sys(1), Table(1));
    EXPECT_EQ(nullptr, latest.For(Sys(0)));
    EXPECT_EQ(Table(1), latest.For(Sys(1)));

    // Withdrawing an object that is not named changes nothing.
    latest.Withdraw(Sys(0));
    EXPECT_EQ(Table(1), latest.For(Sys(1)));
    latest.Withdraw(Sys(1));
    EXPECT_EQ(nullptr, latest.For(Sys(1)));
    EXPECT_EQ(nullptr, latest.For(nullptr));

    latest.Publish(Sys(3), Table(3));
    EXPECT_EQ(Table(3), latest.For(Sys(3)));
}

} // namespace

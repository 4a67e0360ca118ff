// How the tool lines up the timers a table started with the ends the file
// leads to (ReportOperation): each end takes the next timer started on its
// ID, in the order they started; an ID the file leads to without a timer,
// and a timer no end takes, are told in notes. The table here is a fake
// that starts the timers each case gives, so every disagreement can be
// made.
#include "OperationReport.h"
#include "CaseName.h"
#include "ConfigModel.h"
#include "ScriptTree.h"
#include <lockout/ILockoutPart.h>
#include <lockout/ILockoutSys.h>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

// A timer the fake part starts on Perform: the pair it is on, and its time.
struct SStart
{
    int32_t Value;
    int32_t Duration;
};

const int32_t TYPE = 1;

class CScriptedPart final : public ILockoutPart
{
public:
    explicit CScriptedPart(const std::vector<SStart>& starts) : m_Starts(starts) {}

    int32_t LOCKOUT_THISCALL Create(void*, const uint8_t*, uint32_t) override { return 1; }
    void LOCKOUT_THISCALL Release() override { delete this; }
    int32_t LOCKOUT_THISCALL GetPartID() override { return 8; }
    void* LOCKOUT_THISCALL GetOwner() override { return nullptr; }
    int32_t LOCKOUT_THISCALL HostHookA(uint32_t, uint32_t) override { return 0; }
    int32_t LOCKOUT_THISCALL HostHookB() override { return 0; }
    int32_t LOCKOUT_THISCALL HostHookC(uint32_t, uint32_t) override { return 0; }
    int32_t LOCKOUT_THISCALL HostHookD(uint32_t, uint32_t) override { return 0; }
    int32_t LOCKOUT_THISCALL GetDBContext(uint8_t*, uint32_t*) override { return 0; }
    int32_t LOCKOUT_THISCALL OnCommand(int32_t, void*, int32_t) override { return 1; }
    // Sends no list: no timer but the watched ones runs.
    int32_t LOCKOUT_THISCALL SyncToClient(uint64_t) override { return 1; }
    int32_t LOCKOUT_THISCALL CanPerform(int32_t, int32_t) override { return 1; }
    int32_t LOCKOUT_THISCALL Perform(int32_t, int32_t) override
    {
        for (const SStart& start : m_Starts)
        {
            auto observer = m_Observers.find(start.Value);
            if (observer != m_Observers.end())
                observer->second->OnLockout(start.Duration);
        }
        return 1;
    }
    int32_t LOCKOUT_THISCALL GetDuration(int32_t, int32_t) override { return 0; }
    void LOCKOUT_THISCALL SetDuration(int32_t, int32_t, int32_t) override {}
    uint32_t LOCKOUT_THISCALL GetStartTick(int32_t, int32_t) override { return 0; }
    void LOCKOUT_THISCALL Subscribe(int32_t type, int32_t value,
                                    ILockoutObserver* observer) override
    {
        if (type == TYPE)
            m_Observers[value] = observer;
    }
    void LOCKOUT_THISCALL Unsubscribe(int32_t, int32_t, ILockoutObserver*) override {}
    void LOCKOUT_THISCALL RestoreDB(const uint8_t*, uint32_t) override {}
    int32_t LOCKOUT_THISCALL SaveDB(uint8_t*, uint32_t*) override { return 0; }
    void LOCKOUT_THISCALL NotifyObservers(int32_t, int32_t) override {}
    int32_t LOCKOUT_THISCALL SetStartTick(int32_t, int32_t, uint32_t) override { return 0; }

private:
    std::vector<SStart> m_Starts;
    std::map<int32_t, ILockoutObserver*> m_Observers;
};

class CScriptedSys final : public ILockoutSys
{
public:
    explicit CScriptedSys(std::vector<SStart> starts) : m_Starts(std::move(starts)) {}
    void LOCKOUT_THISCALL Release() override {}
    ILockoutPart* LOCKOUT_THISCALL CreatePart() override { return new CScriptedPart(m_Starts); }
    int32_t LOCKOUT_THISCALL GetSelfLockoutTime(int32_t, int32_t) override { return 0; }

private:
    std::vector<SStart> m_Starts;
};

// Operation 111 (value 1) locks out itself, then its sub-group 110, which
// holds 111 and 112 (value 2): its ends are 111, 111 again and 112.
std::unique_ptr<CScriptTree> Tree()
{
    return MakeScript(
        Root({TypeGroup(100, TYPE,
                        {SubGroup(110, {Operation(111, 1, {Affect(111, 1000), Affect(110, 500)}),
                                        Operation(112, 2, {})})})}));
}

struct SAlignCase
{
    const char* Name;
    std::vector<SStart> Starts;
    // Per end: started, and its time.
    std::vector<std::pair<bool, int32_t>> Ends;
    std::vector<std::string> Notes;
};

void PrintTo(const SAlignCase& c, std::ostream* out)
{
    *out << c.Name;
}

class OperationReportAlign : public testing::TestWithParam<SAlignCase>
{
};

TEST_P(OperationReportAlign, EachEndTakesTheNextTimerOnItsID)
{
    const SAlignCase& c = GetParam();
    std::unique_ptr<CScriptTree> tree = Tree();
    CConfigModel model(*tree, "report.res");
    const SConfigNode* op = model.FirstWithPair(TYPE, 1);
    ASSERT_NE(op, nullptr);
    CScriptedSys server(c.Starts);

    const SOperationReport report = ReportOperation(model, *op, &server, nullptr);
    ASSERT_TRUE(report.ServerProbed);
    ASSERT_EQ(report.Reaches.size(), c.Ends.size());
    const int32_t ids[] = {111, 111, 112};
    for (size_t i = 0; i < c.Ends.size(); ++i)
    {
        SCOPED_TRACE("end " + std::to_string(i));
        EXPECT_EQ(report.Reaches[i].Reach.LeafID, ids[i]);
        EXPECT_EQ(report.Reaches[i].Server.Started, c.Ends[i].first);
        EXPECT_EQ(report.Reaches[i].Server.Duration, c.Ends[i].second);
    }
    EXPECT_EQ(report.Notes, c.Notes);
}

INSTANTIATE_TEST_SUITE_P(
    Timers, OperationReportAlign,
    testing::Values(
        SAlignCase{"OneTimerPerIDTheSecondEndKeepsIt",
                   {{1, 800}, {2, 300}},
                   {{true, 800}, {false, 0}, {true, 300}},
                   {}},
        SAlignCase{"TimersOfOneIDInTheOrderTheyStarted",
                   {{2, 300}, {1, 800}, {1, 0}},
                   {{true, 800}, {true, 0}, {true, 300}},
                   {}},
        SAlignCase{"AnIDLedToWithoutATimerIsToldOnce",
                   {{1, 800}},
                   {{true, 800}, {false, 0}, {false, 0}},
                   {"server: the file leads to ID 112 but the library started no timer on it"}},
        SAlignCase{"TimersNoEndTakesAreToldByIDThenInOrder",
                   {{2, 4}, {1, 1}, {1, 2}, {2, 5}, {1, 3}, {2, 6}},
                   {{true, 1}, {true, 2}, {true, 4}},
                   {"server: the library started a timer on ID 111 (3 ms) that the file does not "
                    "lead to",
                    "server: the library started a timer on ID 112 (5 ms) that the file does not "
                    "lead to",
                    "server: the library started a timer on ID 112 (6 ms) that the file does not "
                    "lead to"}}),
    SCaseName());

} // namespace

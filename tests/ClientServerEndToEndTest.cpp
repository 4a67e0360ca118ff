// The server's list applied by a client end to end: this process is a game
// server with a server part; a second process of the reference host
// (ClientHostProcess) is the game client with a client part. The message
// 0x104A that the server part hands to its entity's sender travels as the
// real bytes over a channel between the two, the client host strips the
// header and delivers the body, and the client's CanPerform is compared with
// the server's at every moment where either may change.
//
// Both processes run on fake clocks: the server's is this process's, the
// client's is set by each command, so "time in flight" is simply a later
// tick on the client side.
#include "CaseName.h"
#include "ChildProcess.h"
#include "ClientHostProtocol.h"
#include "FakeClock.h"
#include "FakeScriptLoader.h"
#include "ModuleTraceSink.h"
#include "MsgChannel.h"
#include "ServerEntity.h"
#include <lockout/ILockoutSys.h>
#include <lockout/LockoutWire.h>

#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using ClientHost::SOperation;

const uint64_t PLAYER_UID = 0x1122334455667788ull;

// What one side says about one operation at one moment.
struct SAnswer
{
    int32_t Duration;
    uint32_t StartTick;
    int32_t Free;
};

// One entry of a sent list.
struct SSentEntry
{
    int32_t ID;
    int32_t Remaining;
};

// When an operation's lockout ends on one side, as a tick; `Held` is false
// when the side has no running timer for it (free throughout).
struct SLockEnd
{
    bool Held;
    uint32_t End;
};

int32_t Since(uint32_t tick, uint32_t base)
{
    return static_cast<int32_t>(tick - base);
}

class ClientServerEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FakeClock::Reset();
        m_Operations = ClientHost::AllOperations();
        m_Script = ClientHost::MakeEndToEndScript();
        m_Loader.SetLoad(1, CFakeScriptLoader::DELIVER_LOADED, m_Script.get(), m_Script->GetName());
        // As a game server: the module-wide client flag is 0 in this process.
        ASSERT_EQ(1, CreateLockoutSysObject(&m_Sys, &ModuleTraceSink(), &m_Loader, nullptr, 0));
        m_Part = m_Sys->CreatePart();
        ASSERT_NE(nullptr, m_Part);
        ASSERT_EQ(1, m_Part->Create(&m_Entity, nullptr, 0));

        const std::string program = CChildProcess::ProgramDirectory() + "/ClientHostProcess" +
                                    CChildProcess::PROGRAM_SUFFIX;
        std::string error;
        ASSERT_TRUE(m_Client.Start(program, {}, &error)) << error;
        std::vector<uint8_t> hello;
        ASSERT_TRUE(m_Client.Channel().ReadFrame(&hello)) << "the client host sent no greeting";
        ClientHost::CReader in(hello);
        ASSERT_EQ(1, in.U8()) << "the client host could not make a client part";
        ASSERT_EQ(1, in.I32()) << "the client part's Create failed";
    }

    void TearDown() override
    {
        if (m_Client.Channel().IsOpen())
        {
            Command({ClientHost::QUIT});
            m_Client.Channel().Close();
            EXPECT_EQ(0, m_Client.Wait());
        }
        if (m_Part != nullptr)
            m_Part->Release();
        if (m_Sys != nullptr)
            m_Sys->Release();
    }

    // Sends one command and gives the child's answer after its status byte.
    std::vector<uint8_t> Command(const std::vector<uint8_t>& frame)
    {
        std::vector<uint8_t> answer;
        if (!m_Client.Channel().WriteFrame(frame) || !m_Client.Channel().ReadFrame(&answer) ||
            answer.empty())
        {
            ADD_FAILURE() << "the client host stopped answering";
            m_Client.Channel().Close();
            return std::vector<uint8_t>();
        }
        EXPECT_EQ(1, answer[0]) << "command " << static_cast<int>(frame[0]) << " refused";
        return std::vector<uint8_t>(answer.begin() + 1, answer.end());
    }

    void SetClientTick(uint32_t tick)
    {
        std::vector<uint8_t> frame = {ClientHost::SET_TICK};
        ClientHost::PutU32(&frame, tick);
        Command(frame);
    }

    void SetClientProperty(int32_t index, int32_t value)
    {
        std::vector<uint8_t> frame = {ClientHost::SET_PROP};
        ClientHost::PutI32(&frame, index);
        ClientHost::PutI32(&frame, value);
        Command(frame);
    }

    int32_t ClientPerform(const SOperation& op)
    {
        std::vector<uint8_t> frame = {ClientHost::PERFORM};
        ClientHost::PutI32(&frame, op.Type);
        ClientHost::PutI32(&frame, op.Value);
        std::vector<uint8_t> answer = Command(frame);
        ClientHost::CReader in(answer);
        return in.I32();
    }

    // Every operation's answers on the client at `tick`, in m_Operations'
    // order.
    std::vector<SAnswer> ClientAnswers(uint32_t tick)
    {
        std::vector<uint8_t> frame = {ClientHost::QUERY};
        ClientHost::PutU32(&frame, tick);
        ClientHost::PutU32(&frame, static_cast<uint32_t>(m_Operations.size()));
        for (const SOperation& op : m_Operations)
        {
            ClientHost::PutI32(&frame, op.Type);
            ClientHost::PutI32(&frame, op.Value);
        }
        std::vector<uint8_t> answer = Command(frame);
        ClientHost::CReader in(answer);
        std::vector<SAnswer> answers;
        for (size_t i = 0; i < m_Operations.size(); ++i)
        {
            SAnswer a;
            a.Duration = in.I32();
            a.StartTick = in.U32();
            a.Free = in.I32();
            answers.push_back(a);
        }
        EXPECT_TRUE(in.Ok() && in.AtEnd()) << "malformed answer to a query";
        return answers;
    }

    // The server's lockout ends, as its own answers give them now.
    std::map<int32_t, SLockEnd> ServerEnds()
    {
        std::map<int32_t, SLockEnd> ends;
        for (const SOperation& op : m_Operations)
        {
            const uint32_t start = m_Part->GetStartTick(op.Type, op.Value);
            const int32_t duration = m_Part->GetDuration(op.Type, op.Value);
            const bool held = start != LOCKOUT_TICK_NOT_STARTED && duration != -1;
            ends[op.ID] = {held, held ? start + static_cast<uint32_t>(duration) : 0};
        }
        return ends;
    }

    // Asks the server part for its list now, checks the header, sends the
    // message's bytes to the client host to arrive at `arrival`, and gives
    // the entries sent.
    std::vector<SSentEntry> Sync(uint32_t arrival)
    {
        std::vector<SSentEntry> entries;
        m_Entity.Sender().Clear();
        EXPECT_EQ(1, m_Part->SyncToClient(PLAYER_UID));
        if (m_Entity.Sender().Sent().size() != 1)
        {
            ADD_FAILURE() << "expected one message, got " << m_Entity.Sender().Sent().size();
            return entries;
        }
        const std::vector<uint8_t> message = m_Entity.Sender().Sent()[0];
        m_Entity.Sender().Clear();

        // The header as a client host reads it, then the entries.
        EXPECT_GE(message.size(), static_cast<size_t>(MSG_HEAD_SIZE));
        EXPECT_EQ(0u, (message.size() - MSG_HEAD_SIZE) % LOCKOUT_LIST_ENTRY_SIZE);
        std::vector<uint8_t> padded = message;
        padded.resize(std::max<size_t>(message.size(), MSG_HEAD_SIZE));
        ClientHost::CReader in(padded);
        const uint32_t types = in.U32();
        const uint32_t uidLow = in.U32();
        const uint32_t uidHigh = in.U32();
        EXPECT_EQ(5u | (5u << 16), types);
        EXPECT_EQ(PLAYER_UID, uidLow | (static_cast<uint64_t>(uidHigh) << 32));
        const uint8_t idLow = in.U8();
        const uint8_t idHigh = in.U8();
        EXPECT_EQ(MSG_LOCKOUT_LIST, idLow | (idHigh << 8));
        while (in.Ok() && !in.AtEnd())
        {
            SSentEntry entry;
            entry.ID = in.I32();
            entry.Remaining = in.I32();
            if (in.Ok())
                entries.push_back(entry);
        }

        SetClientTick(arrival);
        // Reserved first: GCC 12 at -O2 reports a false -Warray-bounds when
        // a one-byte vector grows by an insert.
        std::vector<uint8_t> frame;
        frame.reserve(1 + message.size());
        frame.push_back(ClientHost::DELIVER);
        frame.insert(frame.end(), message.begin(), message.end());
        std::vector<uint8_t> answer = Command(frame);
        ClientHost::CReader reached(answer);
        EXPECT_EQ(1, reached.I32()) << "the list reached no client part";
        return entries;
    }

    // Walks both sides forward from `from` through every tick where a
    // predicted lockout ends (the tick before and the tick itself), and
    // checks each side's CanPerform against its prediction. Operations
    // missing from a prediction are free on that side throughout.
    void ProbeFrom(uint32_t from, const std::map<int32_t, SLockEnd>& server,
                   const std::map<int32_t, SLockEnd>& client)
    {
        std::vector<int32_t> offsets = {0, 1000000};
        for (const auto* side : {&server, &client})
        {
            for (const auto& entry : *side)
            {
                if (!entry.second.Held)
                    continue;
                for (int32_t delta : {-1, 0})
                {
                    int32_t offset = Since(entry.second.End, from) + delta;
                    if (offset >= 0)
                        offsets.push_back(offset);
                }
            }
        }
        std::sort(offsets.begin(), offsets.end());
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());

        auto locked = [](const std::map<int32_t, SLockEnd>& side, int32_t id, uint32_t tick)
        {
            auto it = side.find(id);
            return it != side.end() && it->second.Held && Since(tick, it->second.End) < 0;
        };
        for (int32_t offset : offsets)
        {
            const uint32_t tick = from + static_cast<uint32_t>(offset);
            FakeClock::SetTick(tick);
            const std::vector<SAnswer> clientAnswers = ClientAnswers(tick);
            ASSERT_EQ(m_Operations.size(), clientAnswers.size());
            for (size_t i = 0; i < m_Operations.size(); ++i)
            {
                const SOperation& op = m_Operations[i];
                SCOPED_TRACE(testing::Message() << "operation (" << op.Type << "," << op.Value
                                                << ") ID " << op.ID << " at +" << offset << " ms");
                EXPECT_EQ(locked(server, op.ID, tick) ? 0 : 1,
                          m_Part->CanPerform(op.Type, op.Value))
                    << "server";
                EXPECT_EQ(locked(client, op.ID, tick) ? 0 : 1, clientAnswers[i].Free) << "client";
            }
        }
    }

    const SOperation& Op(int32_t type, int32_t value) const
    {
        for (const SOperation& op : m_Operations)
        {
            if (op.Type == type && op.Value == value)
                return op;
        }
        throw std::logic_error("operation not in the end-to-end table");
    }

    std::vector<SOperation> m_Operations;
    std::unique_ptr<CScriptTree> m_Script;
    CFakeScriptLoader m_Loader;
    ILockoutSys* m_Sys = nullptr;
    CServerEntity m_Entity{PLAYER_UID, "player"};
    ILockoutPart* m_Part = nullptr;
    CChildProcess m_Client;
};

// --- The server's list, applied ---------------------------------------------------

struct SServerPerform
{
    uint32_t At; // ms after the scenario's start
    int32_t Type;
    int32_t Value;
};

struct SSyncCase
{
    const char* Name;
    uint32_t Start;        // world tick at which the scenario begins
    int32_t ServerPercent; // PROP_LOCKOUT_REDUCE of each entity
    int32_t ClientPercent; // the client's own reduction: received times do not get it
    std::vector<SServerPerform> Performs;
    uint32_t SyncAt; // ms after the start
    uint32_t Flight; // ms between building the message and its arrival
};

class ClientServerSyncTest : public ClientServerEndToEndTest,
                             public ::testing::WithParamInterface<SSyncCase>
{
};

// The client agrees with the server at every moment except where the
// documented differences say otherwise: a lockout received ends later by
// the time in flight, and a list carries at most 32 lockouts. A client that
// reduces its own lockouts keeps the server's (already reduced) times as
// they are.
TEST_P(ClientServerSyncTest, ClientAgreesWithTheServerApartFromTheDocumentedDifferences)
{
    const SSyncCase& c = GetParam();
    m_Entity.SetIntProp(PROP_LOCKOUT_REDUCE, c.ServerPercent);
    SetClientProperty(PROP_LOCKOUT_REDUCE, c.ClientPercent);
    for (const SServerPerform& perform : c.Performs)
    {
        FakeClock::SetTick(c.Start + perform.At);
        EXPECT_EQ(1, m_Part->Perform(perform.Type, perform.Value));
    }

    const uint32_t built = c.Start + c.SyncAt;
    const uint32_t arrival = built + c.Flight;
    FakeClock::SetTick(built);
    const std::map<int32_t, SLockEnd> server = ServerEnds();
    const std::vector<SSentEntry> sent = Sync(arrival);

    // What was sent is the server's running timers, each with the time it
    // had left when the message was built, at most 32 of them.
    size_t running = 0;
    for (const auto& entry : server)
        running += entry.second.Held ? 1 : 0;
    ASSERT_EQ(std::min<size_t>(running, LOCKOUT_LIST_MAX_ENTRIES), sent.size());
    std::map<int32_t, SLockEnd> client;
    for (const SSentEntry& entry : sent)
    {
        auto it = server.find(entry.ID);
        ASSERT_TRUE(it != server.end() && it->second.Held) << "ID " << entry.ID << " sent";
        EXPECT_EQ(Since(it->second.End, built), entry.Remaining) << "ID " << entry.ID;
        EXPECT_EQ(0u, client.count(entry.ID)) << "ID " << entry.ID << " sent twice";
        client[entry.ID] = {true, arrival + static_cast<uint32_t>(entry.Remaining)};
    }

    // Right on arrival the client holds exactly what it was sent, started
    // at the arrival, with the durations it kept.
    const std::vector<SAnswer> onArrival = ClientAnswers(arrival);
    ASSERT_EQ(m_Operations.size(), onArrival.size());
    for (size_t i = 0; i < m_Operations.size(); ++i)
    {
        SCOPED_TRACE(testing::Message() << "ID " << m_Operations[i].ID);
        auto it = client.find(m_Operations[i].ID);
        if (it == client.end())
        {
            EXPECT_EQ(-1, onArrival[i].Duration);
            continue;
        }
        EXPECT_EQ(arrival, onArrival[i].StartTick);
        EXPECT_EQ(Since(it->second.End, arrival), onArrival[i].Duration);
    }

    ProbeFrom(arrival, server, client);
}

const SSyncCase SYNC_CASES[] = {
    {"InstantDelivery",
     0x00100000,
     0,
     0,
     {{0, 1, 1}, {10, 1, 3}, {20, 2, 1}, {30, 1, 2}, {40, 1, 5}},
     50,
     0},
    {"ThirtyMsInFlight",
     0x00100000,
     0,
     0,
     {{0, 1, 1}, {10, 1, 3}, {20, 2, 1}, {30, 1, 2}, {40, 1, 5}},
     50,
     30},
    {"AcrossTheTickWrap",
     0xFFFFFD43,
     0,
     0,
     {{0, 1, 1}, {10, 1, 3}, {20, 2, 1}, {40, 2, 2}},
     700,
     25},
    // Timers that ran out before the list was built but that no check has
    // removed yet travel with a remaining time of 0 or below.
    {"RunOutButStillHeld", 0x00200000, 0, 0, {{0, 1, 4}, {0, 1, 1}, {0, 2, 2}}, 3500, 10},
    {"ServerReduces", 0x00300000, 20, 0, {{0, 1, 1}, {5, 2, 1}, {9, 1, 3}}, 100, 15},
    {"ClientReductionLeavesTheReceivedTimes", 0x00300000, 0, 50, {{0, 1, 1}, {5, 2, 1}}, 100, 15},
    {"BothReduceByAFifth", 0x00300000, 20, 20, {{0, 1, 1}, {5, 2, 1}, {9, 1, 3}}, 100, 0},
    {"BothReduceDifferently", 0x00300000, 20, 50, {{0, 1, 3}, {5, 2, 2}}, 2700, 5},
    {"MoreLockoutsThanOneListHolds", 0x00400000, 0, 0, {{0, 3, 99}, {1, 1, 1}}, 20, 5},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, ClientServerSyncTest, ::testing::ValuesIn(SYNC_CASES),
                         SCaseName());

// --- The client's own lockouts beside the server's ------------------------------

// Performed on both sides at once, the same operation locks the client out
// for the configured time and the server for 200 ms less (nothing at 200 ms
// or below), so a client's request is never refused by a server whose
// lockout has not quite run out. A list from the server then replaces the
// client's own timers with the server's, and leaves those it does not name.
TEST_F(ClientServerEndToEndTest, ServerLockoutsEndTheirShorteningEarlierThanTheClientsOwn)
{
    const uint32_t start = 0x00500000;
    FakeClock::SetTick(start);
    SetClientTick(start);
    for (const SOperation& op : {Op(1, 1), Op(1, 2)})
    {
        EXPECT_EQ(1, m_Part->Perform(op.Type, op.Value));
        EXPECT_EQ(1, ClientPerform(op));
    }
    // Performed by the client alone.
    EXPECT_EQ(1, ClientPerform(Op(2, 2)));

    // (1,1) locks itself 1500 ms and the sub-group of (1,4) and (1,5) 800 ms;
    // (1,2) locks itself 150 ms; (2,2) locks itself 5000 ms.
    const std::map<int32_t, SLockEnd> server = {{111, {true, start + 1300}},
                                                {121, {true, start + 600}},
                                                {122, {true, start + 600}},
                                                {112, {true, start + 0}}};
    const std::map<int32_t, SLockEnd> client = {{111, {true, start + 1500}},
                                                {121, {true, start + 800}},
                                                {122, {true, start + 800}},
                                                {112, {true, start + 150}},
                                                {212, {true, start + 5000}}};
    ProbeFrom(start, server, client);

    // Again, with the server's list arriving 20 ms after it is built, 400 ms
    // in: the client follows the server from then on, except for (2,2),
    // which the list does not name.
    const uint32_t again = start + 2000000;
    FakeClock::SetTick(again);
    SetClientTick(again);
    EXPECT_EQ(1, m_Part->Perform(1, 1));
    EXPECT_EQ(1, ClientPerform(Op(1, 1)));
    EXPECT_EQ(1, ClientPerform(Op(2, 2)));
    FakeClock::SetTick(again + 400);
    const std::vector<SSentEntry> sent = Sync(again + 420);
    EXPECT_EQ(3u, sent.size());
    const std::map<int32_t, SLockEnd> serverAgain = {
        {111, {true, again + 1300}}, {121, {true, again + 600}}, {122, {true, again + 600}}};
    const std::map<int32_t, SLockEnd> clientAgain = {{111, {true, again + 1320}},
                                                     {121, {true, again + 620}},
                                                     {122, {true, again + 620}},
                                                     {212, {true, again + 5000}}};
    ProbeFrom(again + 420, serverAgain, clientAgain);
}

// A server with nothing running sends the header alone; the client changes
// nothing, and its own lockouts stay.
TEST_F(ClientServerEndToEndTest, EmptyListLeavesTheClientAsItWas)
{
    const uint32_t start = 0x00600000;
    SetClientTick(start);
    EXPECT_EQ(1, ClientPerform(Op(2, 1)));
    FakeClock::SetTick(start + 10);
    EXPECT_TRUE(Sync(start + 10).empty());
    ProbeFrom(start + 10, {}, {{211, {true, start + 30000}}, {212, {true, start + 1000}}});
}

} // namespace

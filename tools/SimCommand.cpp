// `lockout sim [FILE]`: a simulated game server with many entities and a
// simulated game client for one of them (the watched player), two processes
// connected as a real server and client are, on the real clock.
//
// The server's game logic picks an entity and an operation at random, asks
// CanPerform and Performs when free; now and then it saves an entity's
// database record (GetDBContext), releases its part and creates a new one
// from the record (a relog); with --reload-every it reloads the
// configuration (IScriptLoader::Reload). Every action of the watched player
// goes through the client first (it predicts the server, performing on its
// own part when free), and after each the server sends the player's list
// (SyncToClient, message 0x104A) or asks the client's state.
//
// How the two sides are compared. At each comparison, for every operation,
// the client is asked first and the server after it; each says whether the
// operation is locked out and, if so, when its lockout ends: the start tick
// plus the duration of the operation's own timer (GetStartTick,
// GetDuration). Both processes read the same system tick counter. The client
// may lock an operation out longer than the server by at most 200 ms (the
// server applies every lockout 200 ms shorter; a client's own prediction
// uses the full time) plus the time in flight: the longest round trip of an
// exchange seen so far, plus one step of the tick counter (16 ms). Anything
// else is a disagreement:
//  - client-free: the client is free while the server locks it out (asked
//    later, so that lockout was running when the client answered);
//  - client-ends-first: both lock it out and the client's lockout ends
//    before the server's;
//  - client-ends-late: the client's lockout ends later than the server's
//    (for an operation the server no longer locks out, than the end the
//    server last reported for it) by more than the allowance;
//  - client-locked-alone: the client locks out an operation the server
//    never reported locked since the player's last login.
// A relog is checked on the server alone: it must neither create a lockout
// nor end one later than before (relog-fault).
//
// Records go to a record store: in memory, or with --db in an SQLite file,
// saved at each relog and, with --save-every, in a round of every entity.
// With --restart-every this process is the supervisor of the server instead
// (SimRestarts.cpp): the server runs as `lockout sim-server`, which is
// killed at random moments and started again from the store.
#include "ChildProcess.h"
#include "ConfigModel.h"
#include "HostClock.h"
#include "LibraryMessages.h"
#include "MemoryRecordStore.h"
#include "ModuleLoader.h"
#include "MsgChannel.h"
#include "OperationReport.h"
#include "ServerEntity.h"
#include "SimDisagreements.h"
#include "SimLife.h"
#include "SimProtocol.h"
#include "SimRestarts.h"
#include "SqliteRecordStore.h"
#include "Subcommand.h"
#include "Terminal.h"
#include "TimeText.h"
#include "ToolCommands.h"
#include "TraceSinks.h"
#include "XmlScriptLoader.h"
#include <lockout/LockoutWire.h>

#include <CLI/CLI.hpp>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

const uint32_t TICK_STEP_MS = 16;
const int32_t SERVER_SHORTENING_MS = 200;
const uint32_t RECORD_CAPACITY = 1024;
// The watched player's reduction property: its lockouts are shortened on
// the server, and the client must follow the shortened times it is sent.
const int32_t WATCHED_REDUCTION = 10;
const int32_t MAX_REDUCTION = 20;

using SCounters = SSimCounters;

std::string FormatSeconds(double seconds)
{
    char text[32];
    snprintf(text, sizeof(text), "%g", seconds);
    return text;
}

std::string Percent(uint64_t part, uint64_t whole)
{
    char text[32];
    snprintf(text, sizeof(text), "%.1f%%", whole == 0 ? 0.0 : 100.0 * part / whole);
    return text;
}

// A bar redrawn in place on a terminal; a plain line each second elsewhere;
// nothing without a stream.
class CProgress
{
public:
    CProgress(FILE* out, double seconds, uint64_t actions)
        : m_Out(out), m_Terminal(out != nullptr && IsTerminal(out)), m_Seconds(seconds),
          m_Actions(actions), m_Start(Clock::now()), m_Last(m_Start)
    {
    }

    void Update(uint64_t done, bool final = false)
    {
        if (m_Out == nullptr)
            return;
        Clock::time_point now = Clock::now();
        double elapsed = std::chrono::duration<double>(now - m_Start).count();
        double since = std::chrono::duration<double>(now - m_Last).count();
        if (!final && since < (m_Terminal ? 0.1 : 1.0))
            return;
        m_Last = now;
        double share = m_Actions > 0 ? static_cast<double>(done) / m_Actions
                                     : (m_Seconds > 0 ? elapsed / m_Seconds : 1.0);
        share = std::min(1.0, std::max(0.0, share));
        char rate[64];
        snprintf(rate, sizeof(rate), "%.1f s, %s actions/s", elapsed,
                 Thousands(static_cast<uint64_t>(elapsed > 0 ? done / elapsed : 0)).c_str());
        if (m_Terminal)
        {
            const int width = 30;
            int filled = static_cast<int>(share * width);
            fprintf(m_Out, "\r[%s%s] %3d%%  %s actions  %s   ", std::string(filled, '#').c_str(),
                    std::string(width - filled, ' ').c_str(), static_cast<int>(share * 100),
                    Thousands(done).c_str(), rate);
            if (final)
                fputc('\n', m_Out);
        }
        else
        {
            fprintf(m_Out, "sim: %3d%%  %s actions  %s\n", static_cast<int>(share * 100),
                    Thousands(done).c_str(), rate);
        }
        fflush(m_Out);
    }

private:
    FILE* m_Out;
    bool m_Terminal;
    double m_Seconds;
    uint64_t m_Actions;
    Clock::time_point m_Start;
    Clock::time_point m_Last;
};

class CSimServer
{
public:
    // `supervisor`: the channel on which a supervised server streams its
    // notes (SimLife.h), or null.
    CSimServer(const SSimArguments& arguments, ILockoutSys& sys, CXmlScriptLoader& loader,
               std::vector<SProbePair> pairs, CChildProcess& client, IRecordStore& store,
               CMsgChannel* supervisor)
        : m_Arguments(arguments), m_Sys(sys), m_Loader(loader), m_Pairs(std::move(pairs)),
          m_Client(client), m_Store(store), m_Supervisor(supervisor),
          m_Random(arguments.Seed + (arguments.Life > 1 ? arguments.Life - 1 : 0)),
          m_LastEnd(m_Pairs.size()), m_LastEndKnown(m_Pairs.size(), false)
    {
    }

    ~CSimServer()
    {
        for (ILockoutPart* part : m_Parts)
        {
            if (part != nullptr)
                part->Release();
        }
    }

    // Makes the entities and their parts, each from its record in the
    // store; false with a message when the library makes no part or the
    // client does not answer.
    bool Start(std::string* error)
    {
        // The entities' properties are the same in every life of the server.
        std::mt19937 properties(m_Arguments.Seed);
        std::vector<uint8_t> restored(1, SimLife::RESTORED);
        SimLife::PutI64(&restored, 0);
        Sim::PutU32(&restored, static_cast<uint32_t>(m_Pairs.size()));
        for (const SProbePair& pair : m_Pairs)
        {
            Sim::PutI32(&restored, pair.Type);
            Sim::PutI32(&restored, pair.Value);
        }
        Sim::PutU32(&restored, m_Arguments.Entities);
        for (uint32_t i = 0; i < m_Arguments.Entities; ++i)
        {
            auto entity = std::make_unique<CServerEntity>(i + 1, "entity " + std::to_string(i + 1),
                                                          ENTITY_KIND_PLAYER);
            entity->SetIntProp(PROP_LOCKOUT_REDUCE,
                               i == 0 ? WATCHED_REDUCTION
                                      : static_cast<int32_t>(properties() % (MAX_REDUCTION + 1)));
            ILockoutPart* part = m_Sys.CreatePart();
            if (part == nullptr)
            {
                *error = "the library made no part";
                return false;
            }
            int64_t savedAt = 0;
            const ERecordLoad loaded = LoadRecord(*entity, &savedAt);
            part->Create(entity.get(), entity->RecordData(), entity->RecordLength());
            m_Entities.push_back(std::move(entity));
            m_Parts.push_back(part);
            if (m_Supervisor != nullptr)
            {
                Sim::PutU8(&restored, static_cast<uint8_t>(loaded));
                SimLife::PutI64(&restored, savedAt);
                PutEnforcedLockouts(m_Parts.size() - 1, &restored);
            }
        }
        if (m_Supervisor != nullptr)
        {
            // The moment of the look, in place of the zero written first.
            const int64_t now = HostCalendarMs();
            for (int i = 0; i < 8; ++i)
                restored[1 + i] = static_cast<uint8_t>(static_cast<uint64_t>(now) >> (8 * i));
            if (!m_Supervisor->WriteFrame(restored))
            {
                *error = "the supervisor does not listen";
                return false;
            }
        }
        std::vector<uint8_t> setup(1, Sim::SETUP);
        Sim::PutU32(&setup, static_cast<uint32_t>(m_Pairs.size()));
        for (const SProbePair& pair : m_Pairs)
        {
            Sim::PutI32(&setup, pair.Type);
            Sim::PutI32(&setup, pair.Value);
        }
        std::vector<uint8_t> answer;
        // The watched player logs in with the lockouts it was restored with.
        NoteServerEnds();
        if (!Exchange(setup, &answer) || !SendList())
        {
            *error = "the client process did not answer";
            return false;
        }
        return true;
    }

    // Runs until the time or the number of actions is reached; false when
    // the client stopped answering.
    bool Run(CProgress& progress)
    {
        const bool byTime = m_Arguments.Actions == 0;
        const Clock::time_point end =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(m_Arguments.Duration));
        m_Started = Clock::now();
        const auto saveEvery = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(m_Arguments.SaveEvery));
        Clock::time_point nextSave = m_Started + saveEvery;
        for (uint64_t action = 0;; ++action)
        {
            if (!byTime && action >= m_Arguments.Actions)
                break;
            if ((action & 255) == 0)
            {
                const Clock::time_point now = Clock::now();
                if (byTime && now >= end)
                    break;
                progress.Update(action);
                if (m_Arguments.SaveEvery > 0 && now >= nextSave)
                {
                    SaveRound();
                    nextSave = now + saveEvery;
                }
                if (!ReportFaults())
                    return false;
            }
            if (m_Arguments.ReloadEvery > 0 && action > 0 && action % m_Arguments.ReloadEvery == 0)
            {
                if (!Reload())
                    return false;
            }
            const bool watched = m_Arguments.WatchEvery > 0 && action % m_Arguments.WatchEvery == 0;
            const size_t entity = watched ? 0 : m_Random() % m_Entities.size();
            const bool relog =
                m_Arguments.RelogEvery > 0 && m_Random() % m_Arguments.RelogEvery == 0;
            if (relog)
            {
                if (!Relog(entity))
                    return false;
            }
            else if (entity == 0)
            {
                if (!WatchedAct(m_Random() % m_Pairs.size()))
                    return false;
            }
            else
            {
                Act(entity, m_Random() % m_Pairs.size());
            }
            ++m_Counters.Actions;
        }
        m_Counters.Elapsed = std::chrono::duration<double>(Clock::now() - m_Started).count();
        progress.Update(m_Counters.Actions, true);
        return true;
    }

    // Saves every entity's record in one transaction.
    void SaveRound()
    {
        const int64_t savedAt = NextSavedAt();
        std::vector<uint8_t> note(1, SimLife::SAVING);
        SimLife::PutI64(&note, savedAt);
        Sim::PutU32(&note, static_cast<uint32_t>(m_Entities.size()));
        std::vector<SRecordToSave> round;
        round.reserve(m_Entities.size());
        for (size_t index = 0; index < m_Entities.size(); ++index)
        {
            // What the timers have left is read before the part writes its
            // record: the record's minutes are then at most those.
            if (m_Supervisor != nullptr)
                PutSavedTimers(index, &note);
            CServerEntity& entity = *m_Entities[index];
            entity.SaveRecord(m_Parts[index], RECORD_CAPACITY);
            if (m_Supervisor != nullptr)
                PutSaveTime(entity, &note);
            round.push_back(
                SRecordToSave{entity.GetUID(), entity.RecordData(), entity.RecordLength()});
        }
        std::string error;
        Announce(note);
        const bool saved = m_Store.SaveRound(round.data(), round.size(), savedAt, &error);
        Confirm(savedAt, saved, error);
        ++m_Counters.SaveRounds;
        if (saved)
            m_Counters.RecordsSaved += round.size();
        if (m_Supervisor != nullptr)
        {
            std::vector<uint8_t> progress(1, SimLife::PROGRESS);
            SimLife::PutCounters(&progress, m_Counters);
            m_Supervisor->WriteFrame(progress);
        }
    }

    // The counters so far, to the supervisor, whenever a fault was counted
    // since the last time: a kill cannot hide one.
    bool ReportFaults()
    {
        const uint64_t faults = m_Counters.RelogFaults + m_Counters.DisagreementTotal() +
                                m_Counters.StoreErrors + m_Counters.RecordsRefused;
        if (m_Supervisor == nullptr || faults == m_FaultsReported)
            return true;
        m_FaultsReported = faults;
        std::vector<uint8_t> progress(1, SimLife::PROGRESS);
        SimLife::PutCounters(&progress, m_Counters);
        return m_Supervisor->WriteFrame(progress);
    }

    // Ends the client; its lists applied and trace messages. False when it
    // did not answer.
    bool Quit(uint32_t* listsApplied, std::vector<std::string>* traces)
    {
        std::vector<uint8_t> answer;
        if (!Exchange(std::vector<uint8_t>(1, Sim::QUIT), &answer))
            return false;
        Sim::CReader in(answer);
        in.U8();
        *listsApplied = in.U32();
        uint32_t count = in.U32();
        for (uint32_t i = 0; i < count && in.Ok(); ++i)
            traces->push_back(in.Bytes(in.U32()));
        return in.Ok();
    }

    const SCounters& Counters() const { return m_Counters; }

private:
    int32_t Allowance() const { return SimAllowance(m_Counters.MaxRoundTripMs); }

    // Save stamps are distinct within a life, so the supervisor can tell
    // every save apart.
    int64_t NextSavedAt()
    {
        m_LastSavedAt = std::max(HostCalendarMs(), m_LastSavedAt + 1);
        return m_LastSavedAt;
    }

    ERecordLoad LoadRecord(CServerEntity& entity, int64_t* savedAt)
    {
        std::string message;
        const ERecordLoad loaded = entity.LoadRecord(m_Store, &message, savedAt);
        if (loaded == ERecordLoad::Refused)
            ++m_Counters.RecordsRefused;
        if (loaded == ERecordLoad::Failed)
            ++m_Counters.StoreErrors;
        if (!message.empty() && m_Counters.StoreMessages.size() < SimLife::MAX_EXAMPLES)
            m_Counters.StoreMessages.push_back(message);
        return loaded;
    }

    // u16 k, then k x (u16 operation, i64 calendar ms of its end) for every
    // operation the part of entity `index` refuses.
    void PutEnforcedLockouts(size_t index, std::vector<uint8_t>* out)
    {
        ILockoutPart* part = m_Parts[index];
        const size_t countAt = out->size();
        SimLife::PutU16(out, 0);
        uint16_t count = 0;
        const uint32_t tick = HostTickCount();
        const int64_t now = HostCalendarMs();
        for (size_t op = 0; op < m_Pairs.size(); ++op)
        {
            const SProbePair& pair = m_Pairs[op];
            if (part->CanPerform(pair.Type, pair.Value) != 0)
                continue;
            const uint32_t end = part->GetStartTick(pair.Type, pair.Value) +
                                 static_cast<uint32_t>(part->GetDuration(pair.Type, pair.Value));
            SimLife::PutU16(out, static_cast<uint16_t>(op));
            SimLife::PutI64(out, now + static_cast<int32_t>(end - tick));
            ++count;
        }
        (*out)[countAt] = static_cast<uint8_t>(count);
        (*out)[countAt + 1] = static_cast<uint8_t>(count >> 8);
    }

    // u32 index, then the timers near what a record keeps (SimLife.h); the
    // record's SaveTime follows from PutSaveTime.
    void PutSavedTimers(size_t index, std::vector<uint8_t>* out)
    {
        ILockoutPart* part = m_Parts[index];
        Sim::PutU32(out, static_cast<uint32_t>(index));
        m_Timers.clear();
        const uint32_t tick = HostTickCount();
        m_TimersReadAt = tick;
        for (size_t op = 0; op < m_Pairs.size(); ++op)
        {
            const SProbePair& pair = m_Pairs[op];
            const uint32_t start = part->GetStartTick(pair.Type, pair.Value);
            if (start == LOCKOUT_TICK_NOT_STARTED)
                continue;
            const int32_t left = static_cast<int32_t>(
                start + static_cast<uint32_t>(part->GetDuration(pair.Type, pair.Value)) - tick);
            if (left >= SimLife::SAVED_TIMER_MIN && left < SimLife::SAVED_TIMER_MAX)
                m_Timers.push_back({static_cast<uint16_t>(op), left});
        }
    }

    void PutSaveTime(const CServerEntity& entity, std::vector<uint8_t>* out)
    {
        const std::vector<uint8_t>& record = entity.Record();
        uint32_t saveTime = 0;
        for (size_t i = 0; i < 4 && i < record.size(); ++i)
            saveTime |= static_cast<uint32_t>(record[i]) << (8 * i);
        Sim::PutI32(out, static_cast<int32_t>(saveTime));
        // How much later than the timers the part may have read the tick.
        Sim::PutI32(out, static_cast<int32_t>(HostTickCount() - m_TimersReadAt + TICK_STEP_MS));
        SimLife::PutU16(out, static_cast<uint16_t>(m_Timers.size()));
        for (const auto& timer : m_Timers)
        {
            SimLife::PutU16(out, timer.first);
            Sim::PutI32(out, timer.second);
        }
    }

    void Announce(const std::vector<uint8_t>& note)
    {
        if (m_Supervisor != nullptr)
            m_Supervisor->WriteFrame(note);
    }

    void Confirm(int64_t savedAt, bool saved, const std::string& error)
    {
        if (!saved)
        {
            ++m_Counters.StoreErrors;
            if (m_Counters.StoreMessages.size() < SimLife::MAX_EXAMPLES)
                m_Counters.StoreMessages.push_back(error);
        }
        if (m_Supervisor == nullptr)
            return;
        std::vector<uint8_t> note(1, saved ? SimLife::SAVED : SimLife::SAVE_FAILED);
        SimLife::PutI64(&note, savedAt);
        if (!saved)
            SimLife::PutText(&note, error);
        m_Supervisor->WriteFrame(note);
    }

    void Act(size_t entity, size_t op)
    {
        const SProbePair& pair = m_Pairs[op];
        ILockoutPart* part = m_Parts[entity];
        if (part->CanPerform(pair.Type, pair.Value) == 0)
        {
            ++m_Counters.Refused;
            return;
        }
        ++m_Counters.Performed;
        if (part->Perform(pair.Type, pair.Value) == 0)
            ++m_Counters.PerformFailed;
    }

    Sim::SOpState ServerState(size_t op)
    {
        const SProbePair& pair = m_Pairs[op];
        ILockoutPart* part = m_Parts[0];
        Sim::SOpState state;
        state.Locked = part->CanPerform(pair.Type, pair.Value) == 0;
        state.StartTick = part->GetStartTick(pair.Type, pair.Value);
        state.Duration = part->GetDuration(pair.Type, pair.Value);
        if (state.Locked)
        {
            m_LastEnd[op] = state.End();
            m_LastEndKnown[op] = true;
        }
        return state;
    }

    // The ends of every running timer of the watched player's operations,
    // read right after a perform or a relog, before any check removes one.
    void NoteServerEnds()
    {
        ILockoutPart* part = m_Parts[0];
        for (size_t op = 0; op < m_Pairs.size(); ++op)
        {
            uint32_t start = part->GetStartTick(m_Pairs[op].Type, m_Pairs[op].Value);
            if (start == LOCKOUT_TICK_NOT_STARTED)
                continue;
            m_LastEnd[op] = start + static_cast<uint32_t>(
                                        part->GetDuration(m_Pairs[op].Type, m_Pairs[op].Value));
            m_LastEndKnown[op] = true;
        }
    }

    void Disagree(const std::string& kind, size_t op, const std::string& detail)
    {
        ++m_Counters.Disagreements[kind];
        // Whatever its kind, the client never learnt the server's time of
        // an operation a full list left out.
        if (m_LastListFull && m_LastListIDs.count(m_Pairs[op].ID) == 0)
            ++m_Counters.AfterFullList[kind];
        if (m_Counters.Examples.size() < 5)
            m_Counters.Examples.push_back(kind + " on (" + std::to_string(m_Pairs[op].Type) + ", " +
                                          std::to_string(m_Pairs[op].Value) + "): " + detail);
    }

    // The client's state was taken before the server's (see the top).
    void Compare(size_t op, const Sim::SOpState& client, const Sim::SOpState& server)
    {
        ++m_Counters.Comparisons;
        if (!client.Locked && server.Locked)
        {
            Disagree("client-free", op,
                     "the server locks it out until tick " + std::to_string(server.End()));
            return;
        }
        if (!client.Locked)
            return;
        if (!server.Locked && !m_LastEndKnown[op])
        {
            Disagree("client-locked-alone", op,
                     "the client locks it out until tick " + std::to_string(client.End()));
            return;
        }
        const uint32_t serverEnd = server.Locked ? server.End() : m_LastEnd[op];
        const int32_t longer = static_cast<int32_t>(client.End() - serverEnd);
        if (server.Locked && longer < 0)
        {
            Disagree("client-ends-first", op,
                     "the client's lockout ends " + std::to_string(-longer) + " ms earlier");
            return;
        }
        m_Counters.MaxLonger = std::max(m_Counters.MaxLonger, longer);
        if (longer > Allowance())
        {
            const bool leftOut = m_LastListFull && m_LastListIDs.count(m_Pairs[op].ID) == 0;
            Disagree("client-ends-late", op,
                     "the client's lockout ends " + std::to_string(longer) + " ms later (allowed " +
                         std::to_string(Allowance()) + " ms)" +
                         (leftOut ? "; the last list was full and did not name it" : ""));
        }
    }

    void CompareAll(const std::vector<uint8_t>& answer)
    {
        Sim::CReader in(answer);
        in.U8();
        std::vector<Sim::SOpState> client;
        for (size_t op = 0; op < m_Pairs.size(); ++op)
            client.push_back(in.State());
        if (!in.Ok())
            return;
        for (size_t op = 0; op < m_Pairs.size(); ++op)
            Compare(op, client[op], ServerState(op));
    }

    bool WatchedAct(size_t op)
    {
        ++m_Counters.WatchedActions;
        std::vector<uint8_t> act(1, Sim::ACT);
        Sim::PutU32(&act, static_cast<uint32_t>(op));
        std::vector<uint8_t> answer;
        if (!Exchange(act, &answer))
            return false;
        Sim::CReader in(answer);
        in.U8();
        Sim::SOpState client = in.State();
        Sim::SOpState server = ServerState(op);
        if (in.Ok())
            Compare(op, client, server);
        if (server.Locked)
        {
            ++m_Counters.Refused;
            return Query();
        }
        ++m_Counters.Performed;
        if (m_Parts[0]->Perform(m_Pairs[op].Type, m_Pairs[op].Value) == 0)
            ++m_Counters.PerformFailed;
        NoteServerEnds();
        return SendList();
    }

    bool Query()
    {
        std::vector<uint8_t> answer;
        if (!Exchange(std::vector<uint8_t>(1, Sim::QUERY), &answer))
            return false;
        CompareAll(answer);
        return true;
    }

    bool SendList()
    {
        CServerEntity& entity = *m_Entities[0];
        entity.Sender().Clear();
        if (m_Parts[0]->SyncToClient(entity.GetUID()) == 0 || entity.Sender().Sent().empty())
            return Query();
        const std::vector<uint8_t>& message = entity.Sender().Sent().back();
        ++m_Counters.ListsSent;
        m_Counters.ListBytes += message.size();
        m_LastListFull = message.size() >= LOCKOUT_LIST_MAX_MESSAGE;
        if (m_LastListFull)
            ++m_Counters.ListsFull;
        m_LastListIDs.clear();
        for (size_t at = MSG_HEAD_SIZE; at + LOCKOUT_LIST_ENTRY_SIZE <= message.size();
             at += LOCKOUT_LIST_ENTRY_SIZE)
            m_LastListIDs.insert(static_cast<int32_t>(
                static_cast<uint32_t>(message[at]) | static_cast<uint32_t>(message[at + 1]) << 8 |
                static_cast<uint32_t>(message[at + 2]) << 16 |
                static_cast<uint32_t>(message[at + 3]) << 24));
        // Reserved first: GCC 12 at -O2 reports a false -Warray-bounds when
        // a one-byte vector grows by an insert.
        std::vector<uint8_t> frame;
        frame.reserve(1 + message.size());
        frame.push_back(Sim::LIST);
        frame.insert(frame.end(), message.begin(), message.end());
        std::vector<uint8_t> answer;
        if (!Exchange(frame, &answer))
            return false;
        if (answer[0] == 1)
            ++m_Counters.ListsAnswered;
        CompareAll(answer);
        return true;
    }

    // Lockout ends of every operation of `entity`, 0 where it is free.
    std::vector<uint32_t> LockoutEnds(size_t entity, size_t* locked)
    {
        ILockoutPart* part = m_Parts[entity];
        std::vector<uint32_t> ends(m_Pairs.size(), 0);
        *locked = 0;
        for (size_t op = 0; op < m_Pairs.size(); ++op)
        {
            const SProbePair& pair = m_Pairs[op];
            if (part->CanPerform(pair.Type, pair.Value) != 0)
                continue;
            ends[op] = part->GetStartTick(pair.Type, pair.Value) +
                       static_cast<uint32_t>(part->GetDuration(pair.Type, pair.Value));
            ++*locked;
        }
        return ends;
    }

    bool Relog(size_t index)
    {
        CServerEntity& entity = *m_Entities[index];
        size_t lockedBefore = 0;
        std::vector<uint32_t> before = LockoutEnds(index, &lockedBefore);
        const Clock::time_point logout = Clock::now();
        // Logout: the record goes to the store, in a transaction of its own.
        const int64_t savedAt = NextSavedAt();
        std::vector<uint8_t> note(1, SimLife::SAVING);
        if (m_Supervisor != nullptr)
        {
            SimLife::PutI64(&note, savedAt);
            Sim::PutU32(&note, 1);
            PutSavedTimers(index, &note);
        }
        entity.SaveRecord(m_Parts[index], RECORD_CAPACITY);
        if (m_Supervisor != nullptr)
            PutSaveTime(entity, &note);
        Announce(note);
        std::string error;
        const bool saved = entity.StoreRecord(m_Store, savedAt, &error);
        Confirm(savedAt, saved, error);
        if (saved)
            ++m_Counters.RecordsSaved;
        m_Parts[index]->Release();
        // Login: the part is made from what the store gives back.
        LoadRecord(entity, nullptr);
        m_Parts[index] = m_Sys.CreatePart();
        if (m_Parts[index] == nullptr)
            return false;
        m_Parts[index]->Create(&entity, entity.RecordData(), entity.RecordLength());
        size_t lockedAfter = 0;
        std::vector<uint32_t> after = LockoutEnds(index, &lockedAfter);
        // The record's SaveTime keeps whole seconds, so a restored lockout
        // may end as much later as the relog took (within the same second
        // nothing of that time is counted as passed).
        const int32_t allowed =
            static_cast<int32_t>(TICK_STEP_MS) +
            static_cast<int32_t>(
                std::chrono::duration<double, std::milli>(Clock::now() - logout).count()) +
            1;

        ++m_Counters.Relogs;
        m_Counters.LockoutsBeforeRelog += lockedBefore;
        m_Counters.LockoutsKept += lockedAfter;
        if (lockedAfter > 0)
            ++m_Counters.RelogsKept;
        for (size_t op = 0; op < m_Pairs.size(); ++op)
        {
            if (after[op] == 0)
                continue;
            // A restored lockout ends no later than the saved one (the
            // record keeps whole minutes); the tick may step meanwhile.
            if (before[op] == 0 || static_cast<int32_t>(after[op] - before[op]) > allowed)
            {
                ++m_Counters.RelogFaults;
                if (m_Counters.Examples.size() < 5)
                    m_Counters.Examples.push_back("relog-fault on (" +
                                                  std::to_string(m_Pairs[op].Type) + ", " +
                                                  std::to_string(m_Pairs[op].Value) +
                                                  ") of entity " + std::to_string(index + 1));
            }
        }
        if (index != 0)
            return true;
        // The watched player logs in again on its client too.
        std::vector<uint8_t> answer;
        if (!Exchange(std::vector<uint8_t>(1, Sim::RELOG), &answer))
            return false;
        std::fill(m_LastEndKnown.begin(), m_LastEndKnown.end(), false);
        NoteServerEnds();
        return SendList();
    }

    bool Reload()
    {
        ++m_Counters.Reloads;
        if (m_Loader.Reload(m_Arguments.File.c_str()) == 0)
            ++m_Counters.ReloadsFailed;
        std::vector<uint8_t> answer;
        return Exchange(std::vector<uint8_t>(1, Sim::RELOAD), &answer);
    }

    // One command and its answer, timed.
    bool Exchange(const std::vector<uint8_t>& frame, std::vector<uint8_t>* answer)
    {
        Clock::time_point sent = Clock::now();
        if (!m_Client.Channel().WriteFrame(frame) || !m_Client.Channel().ReadFrame(answer) ||
            answer->empty())
            return false;
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        m_Counters.MaxRoundTripMs = std::max(m_Counters.MaxRoundTripMs, ms);
        return true;
    }

    const SSimArguments& m_Arguments;
    ILockoutSys& m_Sys;
    CXmlScriptLoader& m_Loader;
    std::vector<SProbePair> m_Pairs;
    CChildProcess& m_Client;
    IRecordStore& m_Store;
    CMsgChannel* m_Supervisor;
    std::mt19937 m_Random;
    std::vector<std::unique_ptr<CServerEntity>> m_Entities;
    std::vector<ILockoutPart*> m_Parts;
    std::vector<uint32_t> m_LastEnd;
    std::vector<bool> m_LastEndKnown;
    // The IDs of the watched player's last list, and whether it was full.
    std::set<int32_t> m_LastListIDs;
    bool m_LastListFull = false;
    SCounters m_Counters;
    Clock::time_point m_Started;
    int64_t m_LastSavedAt = 0;
    uint64_t m_FaultsReported = 0;
    // The timers of the entity being saved, between PutSavedTimers and
    // PutSaveTime.
    std::vector<std::pair<uint16_t, int32_t>> m_Timers;
    uint32_t m_TimersReadAt = 0;
};

void PrintTraces(const char* side, const std::vector<std::string>& texts)
{
    std::map<std::string, uint64_t> counts;
    std::vector<std::string> order;
    for (const std::string& text : texts)
    {
        if (counts[text]++ == 0)
            order.push_back(text);
    }
    for (const std::string& text : order)
        printf("  %s: %s%s\n", side, text.c_str(),
               counts[text] > 1 ? (" (" + Thousands(counts[text]) + " times)").c_str() : "");
}

// The store the arguments name: the SQLite file of --db, else memory.
std::unique_ptr<IRecordStore> OpenStore(const SSimArguments& arguments, std::string* error)
{
    if (arguments.Db.empty())
        return std::make_unique<CMemoryRecordStore>();
    auto store = std::make_unique<CSqliteRecordStore>();
    if (!store->Open(arguments.Db, error))
        return nullptr;
    return store;
}

// One game server in this process with its client process. Prints the
// run's first line unless supervised; fills `outcome` with what the summary
// shows.
int RunServer(const SToolOptions& options, const SSimArguments& arguments, CMsgChannel* supervisor,
              SSimOutcome* outcome)
{
    // Declared before the module: the library keeps the sink while loaded.
    CRecordingTraceSink trace;
    std::vector<std::string> loaderMessages;
    CXmlScriptLoader loader([&](const std::string& text) { loaderMessages.push_back(text); });
    CModuleLoader module;
    if (!module.Load(options.ModulePath))
    {
        fprintf(stderr, "lockout: %s\n", module.Error().c_str());
        return EXIT_CANNOT_RUN;
    }
    ILockoutSys* sys = nullptr;
    if (module.Create(&sys, &trace, &loader, arguments.File.c_str(), 0) == 0)
    {
        fprintf(stderr, "lockout: the library refused %s as a server table:\n",
                arguments.File.c_str());
        for (const STraceRecord& record : trace.Messages())
            fprintf(stderr, "  %s\n", LibraryTextToUtf8(record.Text, arguments.File).c_str());
        for (const std::string& text : loaderMessages)
            fprintf(stderr, "  %s\n", text.c_str());
        return EXIT_REFUSED;
    }
    int status = EXIT_DONE;
    {
        CScriptTree* tree = loader.FindScript(arguments.File);
        std::unique_ptr<CConfigModel> model;
        if (tree != nullptr)
            model = std::make_unique<CConfigModel>(*tree, arguments.File);
        std::vector<SProbePair> pairs;
        if (model)
            pairs = ProbePairs(*model);
        if (pairs.empty())
        {
            fprintf(stderr, "lockout: %s configures no operation\n", arguments.File.c_str());
            sys->Release();
            return EXIT_CANNOT_RUN;
        }
        std::string error;
        std::unique_ptr<IRecordStore> store = OpenStore(arguments, &error);
        if (!store)
        {
            fprintf(stderr, "lockout: cannot keep the records: %s\n", error.c_str());
            sys->Release();
            return EXIT_CANNOT_RUN;
        }

        CChildProcess client;
        const std::string program =
            CChildProcess::ProgramDirectory() + "/lockout" + CChildProcess::PROGRAM_SUFFIX;
        if (!client.Start(program,
                          {"--module", options.ModulePath, "sim-client", arguments.ClientFile},
                          &error))
        {
            fprintf(stderr, "lockout: cannot start the client process: %s\n", error.c_str());
            sys->Release();
            return EXIT_CANNOT_RUN;
        }
        std::vector<uint8_t> hello;
        if (!client.Channel().ReadFrame(&hello) || hello.empty() || hello[0] != 1)
        {
            fprintf(stderr, "lockout: the client process could not load %s as a client table\n",
                    arguments.ClientFile.c_str());
            client.Channel().Close();
            client.Wait();
            sys->Release();
            return EXIT_CANNOT_RUN;
        }

        if (supervisor == nullptr)
        {
            printf("lockout sim: %s, %s entities, %s, %zu operations; player 1 is watched on a "
                   "client process\n",
                   arguments.File.c_str(), Thousands(arguments.Entities).c_str(),
                   arguments.Actions > 0 ? (Thousands(arguments.Actions) + " actions").c_str()
                                         : (FormatSeconds(arguments.Duration) + " s").c_str(),
                   pairs.size());
            if (!arguments.Db.empty())
                printf("records in %s (SQLite), saved at relogs%s\n", arguments.Db.c_str(),
                       arguments.SaveEvery > 0
                           ? (" and every " + FormatSeconds(arguments.SaveEvery) + " s").c_str()
                           : "");
            fflush(stdout);
        }

        CSimServer server(arguments, *sys, loader, pairs, client, *store, supervisor);
        CProgress progress(supervisor == nullptr ? stderr : nullptr, arguments.Duration,
                           arguments.Actions);
        bool ran = server.Start(&error) && server.Run(progress) &&
                   server.Quit(&outcome->ListsApplied, &outcome->ClientTraces);
        int clientExit = client.Wait();
        if (!ran || clientExit != 0)
        {
            fprintf(stderr, "lockout: the client process stopped answering (exit status %d)%s%s\n",
                    clientExit, error.empty() ? "" : ": ", error.c_str());
            status = EXIT_CANNOT_RUN;
        }
        outcome->Counters = server.Counters();
        for (const STraceRecord& record : trace.Messages())
            outcome->ServerTraces.push_back(LibraryTextToUtf8(record.Text, arguments.File));
        outcome->ServerTraces.insert(outcome->ServerTraces.end(), loaderMessages.begin(),
                                     loaderMessages.end());
    }
    sys->Release();
    return status;
}

bool CompleteArguments(const char* command, SSimArguments* arguments)
{
    if (!ChooseScript(command, &arguments->File))
        return false;
    if (arguments->ClientFile.empty())
        arguments->ClientFile = arguments->File;
    return true;
}

int RunSim(const SToolOptions& options, const SSimArguments& given)
{
    SSimArguments arguments = given;
    if (!CompleteArguments("sim", &arguments))
        return EXIT_CANNOT_RUN;
    if (arguments.Entities == 0)
    {
        fprintf(stderr, "lockout: --entities must be at least 1\n");
        return EXIT_CANNOT_RUN;
    }
    if (arguments.RestartEvery > 0)
    {
        if (arguments.Db.empty() || arguments.Actions > 0)
        {
            fprintf(stderr, "lockout sim: --restart-every needs --db (a restarted server restores "
                            "its entities from the store) and a --duration, not --actions\n");
            return EXIT_USAGE;
        }
        return RunSimWithRestarts(options, arguments);
    }
    SSimOutcome outcome;
    const int status = RunServer(options, arguments, nullptr, &outcome);
    if (status == EXIT_REFUSED || (status == EXIT_CANNOT_RUN && outcome.Counters.Actions == 0))
        return status;
    const int summary = PrintSimSummary(arguments, outcome, nullptr);
    return status != EXIT_DONE ? status : summary;
}

// `lockout sim-server`: the server of a supervised run. Its notes and, at
// the end, its outcome go to the supervisor.
int RunSimServer(const SToolOptions& options, const SSimArguments& given)
{
    SSimArguments arguments = given;
    if (!CompleteArguments("sim-server", &arguments))
        return EXIT_CANNOT_RUN;
    CMsgChannel channel;
    if (!CMsgChannel::FromArgument(("--channel=" + arguments.Channel).c_str(), &channel))
    {
        fprintf(stderr, "lockout sim-server: no channel named by '%s'\n",
                arguments.Channel.c_str());
        return EXIT_CANNOT_RUN;
    }
    SSimOutcome outcome;
    const int status = RunServer(options, arguments, &channel, &outcome);
    std::vector<uint8_t> final(1, SimLife::FINAL);
    SimLife::PutCounters(&final, outcome.Counters);
    Sim::PutU32(&final, outcome.ListsApplied);
    Sim::PutU32(&final, static_cast<uint32_t>(outcome.ServerTraces.size()));
    for (const std::string& text : outcome.ServerTraces)
        SimLife::PutText(&final, text);
    Sim::PutU32(&final, static_cast<uint32_t>(outcome.ClientTraces.size()));
    for (const std::string& text : outcome.ClientTraces)
        SimLife::PutText(&final, text);
    if (status == EXIT_DONE)
        channel.WriteFrame(final);
    return status;
}

} // namespace

int32_t SimAllowance(double maxRoundTripMs)
{
    return SERVER_SHORTENING_MS + static_cast<int32_t>(maxRoundTripMs + 1) +
           static_cast<int32_t>(TICK_STEP_MS);
}

int PrintSimSummary(const SSimArguments& arguments, const SSimOutcome& outcome,
                    const SSimRestartSummary* restarts)
{
    const SCounters& c = outcome.Counters;
    const uint64_t asked = c.Performed + c.Refused;
    const uint64_t disagreements = c.DisagreementTotal();
    printf("\n");
    printf("actions              %s in %.2f s: %s per second\n", Thousands(c.Actions).c_str(),
           c.Elapsed,
           Thousands(static_cast<uint64_t>(c.Elapsed > 0 ? c.Actions / c.Elapsed : 0)).c_str());
    printf("refused by cooldowns %s of %s asked (%s); %s performed%s\n",
           Thousands(c.Refused).c_str(), Thousands(asked).c_str(),
           Percent(c.Refused, asked).c_str(), Thousands(c.Performed).c_str(),
           c.PerformFailed > 0 ? (" (" + Thousands(c.PerformFailed) + " answered 0)").c_str() : "");
    printf("relogs               %s, %s with lockouts kept (%s of %s lockouts kept); "
           "relog faults %s\n",
           Thousands(c.Relogs).c_str(), Thousands(c.RelogsKept).c_str(),
           Thousands(c.LockoutsKept).c_str(), Thousands(c.LockoutsBeforeRelog).c_str(),
           Thousands(c.RelogFaults).c_str());
    printf("records              %s saved (%s rounds of every entity, the rest at relogs); "
           "%s refused, %s store errors\n",
           Thousands(c.RecordsSaved).c_str(), Thousands(c.SaveRounds).c_str(),
           Thousands(c.RecordsRefused).c_str(), Thousands(c.StoreErrors).c_str());
    for (const std::string& message : c.StoreMessages)
        printf("  %s\n", message.c_str());
    if (restarts != nullptr)
    {
        printf("restarts             %s (the server process killed at random moments), "
               "%s entities restored, %s lockouts kept; restart faults %s\n",
               Thousands(restarts->Restarts).c_str(), Thousands(restarts->EntitiesRestored).c_str(),
               Thousands(restarts->LockoutsKept).c_str(), Thousands(restarts->Faults).c_str());
        for (const std::string& example : restarts->Examples)
            printf("  e.g. %s\n", example.c_str());
    }
    if (c.Reloads > 0)
        printf("reloads              %s (%s refused)\n", Thousands(c.Reloads).c_str(),
               Thousands(c.ReloadsFailed).c_str());
    printf("messages sent        %s lists 0x104A to the client (%s bytes, %s full), "
           "%s applied\n",
           Thousands(c.ListsSent).c_str(), Thousands(c.ListBytes).c_str(),
           Thousands(c.ListsFull).c_str(),
           // A killed server's client cannot say what it applied: the
           // answers the server had by its last report stand for it.
           Thousands(restarts != nullptr ? c.ListsAnswered : outcome.ListsApplied).c_str());
    printf("disagreements        %s in %s comparisons over %s actions of the watched "
           "player\n",
           Thousands(disagreements).c_str(), Thousands(c.Comparisons).c_str(),
           Thousands(c.WatchedActions).c_str());
    PrintDisagreements(stdout, c, arguments.File, arguments.ClientFile);
    printf("  the client's lockouts ended at most %d ms after the server's (allowed: 200 ms "
           "+ in flight = %d ms; longest round trip %.2f ms)\n",
           c.MaxLonger, SimAllowance(c.MaxRoundTripMs), c.MaxRoundTripMs);
    for (const std::string& example : c.Examples)
        printf("  e.g. %s\n", example.c_str());
    if (outcome.ServerTraces.empty() && outcome.ClientTraces.empty())
    {
        printf("trace messages       none\n");
    }
    else
    {
        printf("trace messages       %s from the server, %s from the client\n",
               Thousands(outcome.ServerTraces.size()).c_str(),
               Thousands(outcome.ClientTraces.size()).c_str());
        PrintTraces("server", outcome.ServerTraces);
        PrintTraces("client", outcome.ClientTraces);
    }
    fflush(stdout);
    if (disagreements > 0 || c.RelogFaults > 0 || (restarts != nullptr && restarts->Faults > 0))
        return EXIT_DISAGREEMENT;
    return c.StoreErrors > 0 ? EXIT_CANNOT_RUN : EXIT_DONE;
}

namespace
{

std::string NotNegative(const std::string& text)
{
    return strtod(text.c_str(), nullptr) >= 0 ? std::string() : "must not be below 0, not " + text;
}

void AddRunOptions(CLI::App* sim, SSimArguments* arguments)
{
    sim->add_option("FILE", arguments->File,
                    "Configuration file (default: scp/Lockout.res, as the library loads it)");
    // A run of no time or no entity is a mistake on the command line.
    const auto aboveZero = [](const std::string& text)
    { return strtod(text.c_str(), nullptr) > 0 ? std::string() : "must be above 0, not " + text; };
    sim->add_option("--entities", arguments->Entities, "Entities on the server")
        ->check(aboveZero)
        ->capture_default_str();
    sim->add_option("--duration", arguments->Duration, "Seconds to run (unless --actions)")
        ->check(aboveZero)
        ->capture_default_str();
    sim->add_option("--actions", arguments->Actions, "Actions to run instead of a time");
    sim->add_option("--reload-every", arguments->ReloadEvery,
                    "Reload the configuration every N actions (0: never)");
    sim->add_option("--relog-every", arguments->RelogEvery,
                    "One action in N, on average, is a relog (0: none)")
        ->capture_default_str();
    sim->add_option("--watch-every", arguments->WatchEvery,
                    "Every N-th action is the watched player's")
        ->capture_default_str();
    sim->add_option("--seed", arguments->Seed, "Seed of the random choices")->capture_default_str();
    sim->add_option("--client-file", arguments->ClientFile,
                    "Configuration the client loads (default: FILE), to try a client that ships "
                    "another one");
    sim->add_option("--db", arguments->Db,
                    "Keep the records in this SQLite file (default: in memory)");
    sim->add_option("--save-every", arguments->SaveEvery,
                    "Save every entity's record, in one transaction, every SECONDS (0: at relogs "
                    "only)")
        ->check(NotNegative);
}

} // namespace

void AddSimCommand(CLI::App& app, const SToolOptions& options, int* exitCode)
{
    auto [sim, arguments] = AddSubcommand(
        app, "sim",
        "Simulate a game server with many entities and a game client for one of them, "
        "and compare the two",
        options, exitCode, RunSim);
    AddRunOptions(sim, arguments);
    sim->add_option("--restart-every", arguments->RestartEvery,
                    "Kill the server process (SIGKILL, TerminateProcess) about every SECONDS, "
                    "at random moments, and start a new one from the records of --db")
        ->check(NotNegative);

    auto [server, serverArguments] =
        AddSubcommand(app, "sim-server", "The game server process of a `lockout sim` with restarts",
                      options, exitCode, RunSimServer);
    // Not for people: `sim --restart-every` starts it.
    server->group("");
    AddRunOptions(server, serverArguments);
    server->add_option("--life", serverArguments->Life)->required();
    server->add_option("--channel", serverArguments->Channel)->required();
    AddSimClientCommand(app, options, exitCode);
}

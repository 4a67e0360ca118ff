// The simulated game server: the game logic of SimCommand.cpp, and how the
// two sides are compared. At each comparison, for every operation, the
// client is asked first and the server after it; each says whether the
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
#include "SimServer.h"

#include "HostClock.h"
#include <lockout/LockoutWire.h>

#include <algorithm>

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
// How often a supervised server reports its counters at least: the
// supervisor's progress bar is redrawn as often.
const auto REPORT_EVERY = std::chrono::milliseconds(100);

} // namespace

int32_t SimAllowance(double maxRoundTripMs)
{
    return SERVER_SHORTENING_MS + static_cast<int32_t>(maxRoundTripMs + 1) +
           static_cast<int32_t>(TICK_STEP_MS);
}

CSimServer::CSimServer(const SSimArguments& arguments, ILockoutSys& sys, CXmlScriptLoader& loader,
                       std::vector<SProbePair> pairs, CChildProcess& client, IRecordStore& store,
                       CMsgChannel* supervisor)
    : m_Arguments(arguments), m_Sys(sys), m_Loader(loader), m_Pairs(std::move(pairs)),
      m_Client(client), m_Store(store), m_Supervisor(supervisor),
      m_Random(arguments.Seed + (arguments.Life > 1 ? arguments.Life - 1 : 0)),
      m_LastEnd(m_Pairs.size()), m_LastEndKnown(m_Pairs.size(), false)
{
}

CSimServer::~CSimServer()
{
    for (ILockoutPart* part : m_Parts)
    {
        if (part != nullptr)
            part->Release();
    }
}

bool CSimServer::Start(std::string* error)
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
    // The client's answers hold the state of every operation, and at the
    // end its trace messages: as large as the file makes them.
    m_Client.Channel().SetMaxFrame(Sim::MAX_ANSWER);
    // The operations go in pieces, each well within the frame limit of the
    // client's channel, however many the file has.
    std::vector<uint8_t> answer;
    for (size_t from = 0; from < m_Pairs.size(); from += Sim::SETUP_PIECE)
    {
        const size_t count = std::min<size_t>(Sim::SETUP_PIECE, m_Pairs.size() - from);
        std::vector<uint8_t> setup(1, Sim::SETUP);
        Sim::PutU32(&setup, static_cast<uint32_t>(count));
        for (size_t op = from; op < from + count; ++op)
        {
            Sim::PutI32(&setup, m_Pairs[op].Type);
            Sim::PutI32(&setup, m_Pairs[op].Value);
        }
        if (!Exchange(setup, &answer))
        {
            *error = "the client process did not answer";
            return false;
        }
        if (answer[0] != 1)
        {
            *error = "the client process did not take operations " + std::to_string(from + 1) +
                     " to " + std::to_string(from + count);
            return false;
        }
    }
    // The watched player logs in with the lockouts it was restored with.
    NoteServerEnds();
    if (!SendList())
    {
        *error = "the client process did not answer";
        return false;
    }
    return true;
}

bool CSimServer::Run(CSimProgress& progress)
{
    const bool byTime = m_Arguments.Actions == 0;
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(m_Arguments.Duration));
    m_Started = Clock::now();
    m_LastReport = m_Started;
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
            if (!Report(now))
                return false;
        }
        if (m_Arguments.ReloadEvery > 0 && action > 0 && action % m_Arguments.ReloadEvery == 0)
        {
            if (!Reload())
                return false;
        }
        const bool watched = m_Arguments.WatchEvery > 0 && action % m_Arguments.WatchEvery == 0;
        const size_t entity = watched ? 0 : m_Random() % m_Entities.size();
        const bool relog = m_Arguments.RelogEvery > 0 && m_Random() % m_Arguments.RelogEvery == 0;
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

void CSimServer::SaveRound()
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
        round.push_back(SRecordToSave{entity.GetUID(), entity.RecordData(), entity.RecordLength()});
    }
    std::string error;
    Announce(note);
    const bool saved = m_Store.SaveRound(round.data(), round.size(), savedAt, &error);
    Confirm(savedAt, saved, error);
    ++m_Counters.SaveRounds;
    if (saved)
        m_Counters.RecordsSaved += round.size();
    if (m_Supervisor != nullptr)
        SendProgress(Clock::now());
}

bool CSimServer::Report(Clock::time_point now)
{
    if (m_Supervisor == nullptr)
        return true;
    const uint64_t faults = m_Counters.RelogFaults + m_Counters.DisagreementTotal() +
                            m_Counters.StoreErrors + m_Counters.RecordsRefused;
    if (faults == m_FaultsReported && now - m_LastReport < REPORT_EVERY)
        return true;
    m_FaultsReported = faults;
    return SendProgress(now);
}

bool CSimServer::SendProgress(Clock::time_point now)
{
    m_LastReport = now;
    m_Counters.Elapsed = std::chrono::duration<double>(now - m_Started).count();
    std::vector<uint8_t> progress(1, SimLife::PROGRESS);
    SimLife::PutCounters(&progress, m_Counters);
    return m_Supervisor->WriteFrame(progress);
}

bool CSimServer::Quit(uint32_t* listsApplied, std::vector<std::string>* traces)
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

int64_t CSimServer::NextSavedAt()
{
    m_LastSavedAt = std::max(HostCalendarMs(), m_LastSavedAt + 1);
    return m_LastSavedAt;
}

ERecordLoad CSimServer::LoadRecord(CServerEntity& entity, int64_t* savedAt)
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

void CSimServer::PutEnforcedLockouts(size_t index, std::vector<uint8_t>* out)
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

void CSimServer::PutSavedTimers(size_t index, std::vector<uint8_t>* out)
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

void CSimServer::PutSaveTime(const CServerEntity& entity, std::vector<uint8_t>* out)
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

void CSimServer::Announce(const std::vector<uint8_t>& note)
{
    if (m_Supervisor != nullptr)
        m_Supervisor->WriteFrame(note);
}

void CSimServer::Confirm(int64_t savedAt, bool saved, const std::string& error)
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

void CSimServer::Act(size_t entity, size_t op)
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

Sim::SOpState CSimServer::ServerState(size_t op)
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

void CSimServer::NoteServerEnds()
{
    ILockoutPart* part = m_Parts[0];
    for (size_t op = 0; op < m_Pairs.size(); ++op)
    {
        uint32_t start = part->GetStartTick(m_Pairs[op].Type, m_Pairs[op].Value);
        if (start == LOCKOUT_TICK_NOT_STARTED)
            continue;
        m_LastEnd[op] =
            start + static_cast<uint32_t>(part->GetDuration(m_Pairs[op].Type, m_Pairs[op].Value));
        m_LastEndKnown[op] = true;
    }
}

void CSimServer::Disagree(const std::string& kind, size_t op, const std::string& detail)
{
    ++m_Counters.Disagreements[kind];
    // Whatever its kind, the client never learnt the server's time of an
    // operation a full list left out.
    if (m_LastListFull && m_LastListIDs.count(m_Pairs[op].ID) == 0)
        ++m_Counters.AfterFullList[kind];
    if (m_Counters.Examples.size() < 5)
        m_Counters.Examples.push_back(kind + " on (" + std::to_string(m_Pairs[op].Type) + ", " +
                                      std::to_string(m_Pairs[op].Value) + "): " + detail);
}

void CSimServer::Compare(size_t op, const Sim::SOpState& client, const Sim::SOpState& server)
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

void CSimServer::CompareAll(const std::vector<uint8_t>& answer)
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

bool CSimServer::WatchedAct(size_t op)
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

bool CSimServer::Query()
{
    std::vector<uint8_t> answer;
    if (!Exchange(std::vector<uint8_t>(1, Sim::QUERY), &answer))
        return false;
    CompareAll(answer);
    return true;
}

bool CSimServer::SendList()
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
        m_LastListIDs.insert(static_cast<int32_t>(static_cast<uint32_t>(message[at]) |
                                                  static_cast<uint32_t>(message[at + 1]) << 8 |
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

std::vector<uint32_t> CSimServer::LockoutEnds(size_t entity, size_t* locked)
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

bool CSimServer::Relog(size_t index)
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
                m_Counters.Examples.push_back(
                    "relog-fault on (" + std::to_string(m_Pairs[op].Type) + ", " +
                    std::to_string(m_Pairs[op].Value) + ") of entity " + std::to_string(index + 1));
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

bool CSimServer::Reload()
{
    ++m_Counters.Reloads;
    if (m_Loader.Reload(m_Arguments.File.c_str()) == 0)
        ++m_Counters.ReloadsFailed;
    std::vector<uint8_t> answer;
    return Exchange(std::vector<uint8_t>(1, Sim::RELOAD), &answer);
}

bool CSimServer::Exchange(const std::vector<uint8_t>& frame, std::vector<uint8_t>* answer)
{
    Clock::time_point sent = Clock::now();
    if (!m_Client.Channel().WriteFrame(frame) || !m_Client.Channel().ReadFrame(answer) ||
        answer->empty())
        return false;
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    m_Counters.MaxRoundTripMs = std::max(m_Counters.MaxRoundTripMs, ms);
    return true;
}

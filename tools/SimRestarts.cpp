// The supervisor of `lockout sim --restart-every`. It starts `lockout
// sim-server` (the game server with its client process, as `lockout sim`
// runs it) and reads the notes it streams (SimLife.h); at a random moment
// between half and one and a half times --restart-every after the server
// has restored its entities, it kills the server process (SIGKILL;
// TerminateProcess on Windows) and starts a new one for the rest of the run.
//
// How a restart is checked. Each save of a record is announced with what
// the entity's timers had left just before the record was written and with
// the record's SaveTime, then confirmed after its commit. The new server
// tells, for every entity, the save stamp of the record it found and when
// each lockout it enforces ends. The record must be the last confirmed save
// or the one announced after it (a kill between commit and confirmation);
// a save round announced but not confirmed must have reached every entity
// or none. Against that save, a timer that had more than 1 and at most 30
// whole minutes left must still be enforced, ending no earlier than the
// save's SaveTime plus those minutes and no later than one minute after
// that (the minutes are whole); no other lockout may be enforced. Anything
// else is a restart fault.
#include "SimRestarts.h"

#include "ChildProcess.h"
#include "MsgChannel.h"
#include "RecordStore.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

const int64_t MINUTE_MS = 60000;
const int64_t LONGEST_KEPT_MS = 1860000;
// The server reads a timer just before the part writes its record: the
// part's own read of the tick may be this much later.
const int32_t TICK_TOLERANCE_MS = 20;
// Two processes turn ticks into calendar time, each on a coarse tick.
const int64_t MEASURE_TOLERANCE_MS = 50;
// A life whose kill would come this close to the run's end runs to the end.
const double LAST_KILL_MARGIN_S = 0.25;
// A server's notes can be large: a save round of every entity.
const uint32_t MAX_NOTE = 1u << 28;

struct SSavedTimer
{
    uint16_t Op;
    int32_t Left;
};

struct SSave
{
    int64_t SavedAt = 0;
    int32_t SaveTime = 0;
    std::vector<SSavedTimer> Timers;
    bool Committed = false;
};

struct SPair
{
    int32_t Type;
    int32_t Value;
};

struct SRestoredEntity
{
    ERecordLoad Answer = ERecordLoad::Missing;
    int64_t SavedAt = 0;
    // (operation index, calendar ms of its end)
    std::vector<std::pair<uint16_t, int64_t>> Lockouts;
};

// What the saves of this run leave in the store, entity by entity.
class CRestartChecker
{
public:
    explicit CRestartChecker(uint32_t entities)
        : m_Saves(entities), m_FromEarlierRun(entities, false)
    {
    }

    bool Saving(SimLife::CReader& in)
    {
        SSave save;
        save.SavedAt = in.I64();
        const uint32_t count = in.U32();
        std::vector<uint32_t>& pending = m_Pending[save.SavedAt];
        for (uint32_t i = 0; i < count && in.Ok(); ++i)
        {
            const uint32_t entity = in.U32();
            save.SaveTime = in.I32();
            save.Timers.resize(in.U16());
            for (SSavedTimer& timer : save.Timers)
            {
                timer.Op = in.U16();
                timer.Left = in.I32();
            }
            if (!in.Ok() || entity >= m_Saves.size())
                return false;
            m_Saves[entity].push_back(save);
            pending.push_back(entity);
        }
        return in.Ok();
    }

    void Saved(int64_t savedAt)
    {
        for (uint32_t entity : m_Pending[savedAt])
        {
            std::vector<SSave>& saves = m_Saves[entity];
            auto found = std::find_if(saves.begin(), saves.end(),
                                      [&](const SSave& s) { return s.SavedAt == savedAt; });
            if (found == saves.end())
                continue;
            found->Committed = true;
            saves.erase(saves.begin(), found);
            m_FromEarlierRun[entity] = false;
        }
        m_Pending.erase(savedAt);
    }

    void SaveFailed(int64_t savedAt)
    {
        for (uint32_t entity : m_Pending[savedAt])
        {
            std::vector<SSave>& saves = m_Saves[entity];
            saves.erase(std::remove_if(saves.begin(), saves.end(),
                                       [&](const SSave& s) { return s.SavedAt == savedAt; }),
                        saves.end());
        }
        m_Pending.erase(savedAt);
    }

    // A new server's look at its restored entities. The first server's
    // records, if any, are from an earlier run: taken as they are.
    bool Restored(SimLife::CReader& in, bool compare, SSimRestartSummary* summary)
    {
        const int64_t lookedAt = in.I64();
        m_Pairs.resize(in.U32());
        for (SPair& pair : m_Pairs)
        {
            pair.Type = in.I32();
            pair.Value = in.I32();
        }
        const uint32_t count = in.U32();
        if (!in.Ok() || count != m_Saves.size())
            return false;
        std::map<int64_t, std::pair<size_t, size_t>> rounds; // stamp -> (reached, missed)
        for (uint32_t entity = 0; entity < count; ++entity)
        {
            SRestoredEntity restored;
            restored.Answer = static_cast<ERecordLoad>(in.U8());
            restored.SavedAt = in.I64();
            restored.Lockouts.resize(in.U16());
            for (auto& lockout : restored.Lockouts)
            {
                lockout.first = in.U16();
                lockout.second = in.I64();
            }
            if (!in.Ok())
                return false;
            if (!compare)
            {
                m_Saves[entity].clear();
                m_FromEarlierRun[entity] = restored.Answer == ERecordLoad::Found;
                continue;
            }
            const SSave* match = Check(entity, restored, lookedAt, summary);
            for (const SSave& save : m_Saves[entity])
            {
                if (!save.Committed)
                {
                    auto& tally = rounds[save.SavedAt];
                    (match == &save ? tally.first : tally.second) += 1;
                }
            }
            std::vector<SSave> baseline;
            if (match != nullptr)
            {
                baseline.push_back(*match);
                baseline.back().Committed = true;
            }
            m_Saves[entity] = std::move(baseline);
        }
        for (const auto& round : rounds)
        {
            if (round.second.first > 0 && round.second.second > 0)
                Fault(summary, "a save of " + Thousands(round.second.first + round.second.second) +
                                   " records was torn: " + Thousands(round.second.first) +
                                   " restored from it, " + Thousands(round.second.second) +
                                   " from older saves");
        }
        m_Pending.clear();
        return true;
    }

private:
    // The save whose record `restored` is, checked against it; null when
    // it is none of this run's.
    const SSave* Check(uint32_t entity, const SRestoredEntity& restored, int64_t lookedAt,
                       SSimRestartSummary* summary)
    {
        const std::vector<SSave>& saves = m_Saves[entity];
        const std::string who = "entity " + std::to_string(entity + 1);
        const bool committed = !saves.empty() && saves.front().Committed;
        const SSave* match = nullptr;
        if (restored.Answer == ERecordLoad::Found)
        {
            ++summary->EntitiesRestored;
            for (const SSave& save : saves)
            {
                if (save.SavedAt == restored.SavedAt)
                    match = &save;
            }
            if (match == nullptr && (committed || !m_FromEarlierRun[entity]))
            {
                Fault(summary, who + ": the new server found a record saved at " +
                                   std::to_string(restored.SavedAt) +
                                   ", not the last one committed or announced");
                return nullptr;
            }
            if (match == nullptr)
                return nullptr; // a record of an earlier run, nothing known of it
        }
        else if (committed)
        {
            Fault(summary,
                  who + ": the new server " +
                      (restored.Answer == ERecordLoad::Missing   ? "found no record"
                       : restored.Answer == ERecordLoad::Refused ? "refused the record"
                                                                 : "could not read the record") +
                      " its last committed save wrote");
            return nullptr;
        }
        else if (m_FromEarlierRun[entity])
        {
            return nullptr;
        }
        CheckLockouts(who, match, restored, lookedAt, summary);
        return match;
    }

    void CheckLockouts(const std::string& who, const SSave* save, const SRestoredEntity& restored,
                       int64_t lookedAt, SSimRestartSummary* summary)
    {
        std::vector<bool> seen(save != nullptr ? save->Timers.size() : 0, false);
        for (const auto& lockout : restored.Lockouts)
        {
            const std::string what = who + " " + PairText(lockout.first);
            size_t at = 0;
            while (save != nullptr && at < save->Timers.size() &&
                   save->Timers[at].Op != lockout.first)
                ++at;
            if (save == nullptr || at == save->Timers.size())
            {
                Fault(summary, what + ": enforced after the restart, but its last save held no "
                                      "lockout on it");
                continue;
            }
            seen[at] = true;
            SWindow window = Window(*save, save->Timers[at]);
            if (!window.Possible)
            {
                Fault(summary, what + ": enforced after the restart with " +
                                   std::to_string(save->Timers[at].Left) +
                                   " ms left at its save, which a record does not keep");
            }
            else if (lockout.second < window.Low - MEASURE_TOLERANCE_MS)
            {
                Fault(summary, what + ": ends " + std::to_string(window.Low - lockout.second) +
                                   " ms before its save's SaveTime plus the minutes kept");
            }
            else if (lockout.second > window.High + MEASURE_TOLERANCE_MS)
            {
                Fault(summary, what + ": ends " + std::to_string(lockout.second - window.High) +
                                   " ms later than its save allowed");
            }
            else
            {
                ++summary->LockoutsKept;
            }
        }
        for (size_t at = 0; save != nullptr && at < save->Timers.size(); ++at)
        {
            const SWindow window = Window(*save, save->Timers[at]);
            if (seen[at] || !window.Certain || window.Low - MEASURE_TOLERANCE_MS <= lookedAt)
                continue;
            Fault(summary, who + " " + PairText(save->Timers[at].Op) + ": " +
                               std::to_string(save->Timers[at].Left) +
                               " ms left at its save, not enforced after the restart");
        }
    }

    // Where a restored lockout may end, in calendar ms.
    struct SWindow
    {
        // The part may have written it, and certainly did.
        bool Possible = false;
        bool Certain = false;
        int64_t Low = 0;
        int64_t High = 0;
    };

    static SWindow Window(const SSave& save, const SSavedTimer& timer)
    {
        SWindow window;
        const int64_t most = timer.Left;
        const int64_t least = most - TICK_TOLERANCE_MS;
        window.Possible = most > MINUTE_MS && least < LONGEST_KEPT_MS;
        window.Certain = least > MINUTE_MS && most < LONGEST_KEPT_MS;
        const int64_t fewest = std::max(least, MINUTE_MS + 1) / MINUTE_MS;
        const int64_t most_minutes = std::min(most, LONGEST_KEPT_MS - 1) / MINUTE_MS;
        const int64_t saved = static_cast<int64_t>(save.SaveTime) * 1000;
        window.Low = saved + fewest * MINUTE_MS;
        window.High = saved + most_minutes * MINUTE_MS + MINUTE_MS;
        return window;
    }

    std::string PairText(uint16_t op) const
    {
        if (op >= m_Pairs.size())
            return "(operation " + std::to_string(op) + ")";
        return "(" + std::to_string(m_Pairs[op].Type) + ", " + std::to_string(m_Pairs[op].Value) +
               ")";
    }

    static void Fault(SSimRestartSummary* summary, const std::string& text)
    {
        ++summary->Faults;
        if (summary->Examples.size() < SimLife::MAX_EXAMPLES)
            summary->Examples.push_back("restart-fault: " + text);
    }

    // Per entity, oldest first: its last committed save (if any), then
    // those announced after it.
    std::vector<std::vector<SSave>> m_Saves;
    // Restored by the first server from a file an earlier run left, and not
    // saved since.
    std::vector<bool> m_FromEarlierRun;
    // Announced saves not yet confirmed: stamp -> entities.
    std::map<int64_t, std::vector<uint32_t>> m_Pending;
    std::vector<SPair> m_Pairs;
};

// Kills a child process at a set moment, from a thread of its own, unless
// disarmed first.
class CKiller
{
public:
    explicit CKiller(CChildProcess& child) : m_Child(child) {}
    ~CKiller() { Disarm(); }

    void Arm(Clock::time_point at)
    {
        m_Thread = std::thread(
            [this, at]
            {
                std::unique_lock<std::mutex> lock(m_Mutex);
                if (m_Wake.wait_until(lock, at, [this] { return m_Disarmed; }))
                    return;
                m_Killed = m_Child.Kill();
                m_KilledAt = Clock::now();
            });
    }

    // True, with the moment, when the child was killed.
    bool Disarm(Clock::time_point* killedAt = nullptr)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Disarmed = true;
        }
        m_Wake.notify_all();
        if (m_Thread.joinable())
            m_Thread.join();
        if (killedAt != nullptr)
            *killedAt = m_KilledAt;
        return m_Killed;
    }

private:
    CChildProcess& m_Child;
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Disarmed = false;
    bool m_Killed = false;
    Clock::time_point m_KilledAt;
};

std::string Seconds(double seconds)
{
    char text[32];
    snprintf(text, sizeof(text), "%g", seconds);
    return text;
}

std::vector<std::string> ServerArguments(const SToolOptions& options,
                                         const SSimArguments& arguments, uint32_t life,
                                         double duration)
{
    return {"--module",       options.ModulePath,
            "sim-server",     arguments.File,
            "--client-file",  arguments.ClientFile,
            "--db",           arguments.Db,
            "--entities",     std::to_string(arguments.Entities),
            "--duration",     Seconds(duration),
            "--save-every",   Seconds(arguments.SaveEvery),
            "--relog-every",  std::to_string(arguments.RelogEvery),
            "--watch-every",  std::to_string(arguments.WatchEvery),
            "--reload-every", std::to_string(arguments.ReloadEvery),
            "--seed",         std::to_string(arguments.Seed),
            "--life",         std::to_string(life)};
}

void ReadTexts(SimLife::CReader& in, std::vector<std::string>* texts)
{
    const uint32_t count = in.U32();
    for (uint32_t i = 0; i < count && in.Ok(); ++i)
        texts->push_back(in.Text());
}

} // namespace

int RunSimWithRestarts(const SToolOptions& options, const SSimArguments& arguments)
{
    printf("lockout sim: %s, %s entities, %s s; player 1 is watched on a client process\n",
           arguments.File.c_str(), Thousands(arguments.Entities).c_str(),
           Seconds(arguments.Duration).c_str());
    printf("records in %s (SQLite), saved at relogs%s; the server process is killed about "
           "every %s s at random moments and started again from them\n",
           arguments.Db.c_str(),
           arguments.SaveEvery > 0 ? (" and every " + Seconds(arguments.SaveEvery) + " s").c_str()
                                   : "",
           Seconds(arguments.RestartEvery).c_str());
    fflush(stdout);

    const std::string program =
        CChildProcess::ProgramDirectory() + "/lockout" + CChildProcess::PROGRAM_SUFFIX;
    CRestartChecker checker(arguments.Entities);
    SSimOutcome total;
    SSimRestartSummary summary;
    std::mt19937 random(arguments.Seed);
    std::uniform_real_distribution<double> spread(0.5, 1.5);
    double remaining = arguments.Duration;
    int status = EXIT_DONE;
    for (uint32_t life = 1;; ++life)
    {
        CChildProcess server;
        std::string error;
        if (!server.Start(program, ServerArguments(options, arguments, life, remaining), &error))
        {
            fprintf(stderr, "lockout: cannot start the server process: %s\n", error.c_str());
            return EXIT_CANNOT_RUN;
        }
        server.Channel().SetMaxFrame(MAX_NOTE);
        CKiller killer(server);
        bool restored = false;
        bool finished = false;
        bool understood = true;
        SSimCounters counters;
        Clock::time_point started = Clock::now();
        std::vector<uint8_t> note;
        while (understood && server.Channel().ReadFrame(&note))
        {
            SimLife::CReader in(note);
            switch (in.U8())
            {
            case SimLife::RESTORED:
            {
                understood = checker.Restored(in, life > 1, &summary);
                restored = true;
                started = Clock::now();
                const double at = spread(random) * arguments.RestartEvery;
                if (at < remaining - LAST_KILL_MARGIN_S)
                    killer.Arm(started + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(at)));
                break;
            }
            case SimLife::SAVING:
                understood = checker.Saving(in);
                break;
            case SimLife::SAVED:
                checker.Saved(in.I64());
                break;
            case SimLife::SAVE_FAILED:
                checker.SaveFailed(in.I64());
                break;
            case SimLife::PROGRESS:
                understood = SimLife::ReadCounters(in, &counters);
                break;
            case SimLife::FINAL:
                understood = SimLife::ReadCounters(in, &counters);
                total.ListsApplied += in.U32();
                ReadTexts(in, &total.ServerTraces);
                ReadTexts(in, &total.ClientTraces);
                finished = in.Ok();
                break;
            default:
                understood = false;
                break;
            }
        }
        Clock::time_point killedAt;
        const bool killed = killer.Disarm(&killedAt);
        server.Channel().Close();
        const int exitStatus = server.Wait();
        if (killed)
        {
            // Counted up to the server's last report; it ran until the kill.
            counters.Elapsed = std::chrono::duration<double>(killedAt - started).count();
            remaining -= counters.Elapsed;
        }
        total.Counters.Add(counters);
        if (finished && !killed)
        {
            if (exitStatus != EXIT_DONE)
                status = exitStatus;
            break;
        }
        if (!understood || !restored || !killed)
        {
            fprintf(stderr,
                    "lockout: the server process ended before its summary (exit status %d)%s\n",
                    exitStatus, understood ? "" : ": a note it sent was not understood");
            status = EXIT_CANNOT_RUN;
            break;
        }
        ++summary.Restarts;
    }
    const int verdict = PrintSimSummary(arguments, total, &summary);
    return status != EXIT_DONE ? status : verdict;
}

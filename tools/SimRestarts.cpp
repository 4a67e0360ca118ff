// The supervisor of `lockout sim --restart-every`. It starts `lockout
// sim-server` (the game server with its client process, as `lockout sim`
// runs it) and reads the notes it streams (SimLife.h); at a random moment
// between half and one and a half times --restart-every after the server
// has restored its entities, it kills the server process (SIGKILL;
// TerminateProcess on Windows) and starts a new one for the rest of the run.
//
// How a restart is checked: RestartCheck.h.
#include "SimRestarts.h"

#include "ChildProcess.h"
#include "MsgChannel.h"
#include "RestartCheck.h"
#include "SimProgress.h"
#include "SimSummary.h"
#include "TimeText.h"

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

// A life whose kill would come this close to the run's end runs to the end.
const double LAST_KILL_MARGIN_S = 0.25;
// A server's notes can be large: a save round of every entity.
const uint32_t MAX_NOTE = 1u << 28;

// Kills a child process at a set moment, from a thread of its own, unless
// disarmed first.
class CKiller
{
public:
    explicit CKiller(CChildProcess& child) : m_Child(child) {}
    ~CKiller() { Disarm(); }

    void Arm(Clock::time_point at)
    {
        // Arm may be called once per object: assigning to a thread that is still joinable ends the
        // program.
        m_Thread = std::thread(
            [this, at]
            {
                // The lock is held from here through the kill, except while waiting, so Disarm
                // either comes before the kill and prevents it or waits until its result is
                // recorded.
                std::unique_lock<std::mutex> lock(m_Mutex);
                // The wait answers the predicate, not whether time ran out: true means disarmed,
                // false means the moment came. A spurious wake-up just waits on, and a moment
                // already past goes straight to the kill unless disarmed.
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
            // The flag is set under the mutex so the waiting thread cannot test it, miss the
            // change and then sleep through the notification.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Disarmed = true;
        }
        m_Wake.notify_all();
        // After the join no other thread touches m_Killed and m_KilledAt, so they are read without
        // the lock. A killer that was never armed has no thread to join, and a second call, such
        // as the destructor's, finds none either.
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
    // %g keeps six significant digits, so 7.0123456 s reaches the server as 7.01235.
    snprintf(text, sizeof(text), "%g", seconds);
    return text;
}

// The duration is passed separately because a later life gets only the time that is left, while
// arguments.Duration stays the whole run's.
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

void PrintHeader(const SSimArguments& arguments, size_t operations)
{
    printf("lockout sim: %s, %s entities, %s s, %s operations; player 1 is watched on a client "
           "process\n",
           arguments.File.c_str(), Thousands(arguments.Entities).c_str(),
           Seconds(arguments.Duration).c_str(), Thousands(operations).c_str());
    printf("records in %s (SQLite), saved at relogs%s; the server process is killed about "
           "every %s s at random moments and started again from them\n",
           arguments.Db.c_str(),
           arguments.SaveEvery > 0 ? (" and every " + Seconds(arguments.SaveEvery) + " s").c_str()
                                   : "",
           Seconds(arguments.RestartEvery).c_str());
    fflush(stdout);
}

void ReadTexts(SimLife::CReader& in, std::vector<std::string>* texts)
{
    // A count larger than the note really holds ends the loop at the first failed read; the caller
    // asks in.Ok() afterwards.
    const uint32_t count = in.U32();
    for (uint32_t i = 0; i < count && in.Ok(); ++i)
        texts->push_back(in.Text());
}

} // namespace

int RunSimWithRestarts(const SToolOptions& options, const SSimArguments& arguments)
{
    const std::string program =
        CChildProcess::ProgramDirectory() + "/lockout" + CChildProcess::PROGRAM_SUFFIX;
    CRestartCheck checker(arguments.Entities);
    SSimOutcome total;
    SSimRestartSummary summary;
    std::mt19937 random(arguments.Seed);
    std::uniform_real_distribution<double> spread(0.5, 1.5);
    double remaining = arguments.Duration;
    int status = EXIT_DONE;
    bool headed = false;
    // Over every life: the actions of the lives before and the current
    // one's last report, the time they ran.
    CSimProgress progress(stderr, arguments.Duration, 0);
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
                SRestoredLook look;
                understood =
                    ReadRestoredNote(in, &look) && checker.Restored(look, life > 1, &summary);
                if (!headed)
                    PrintHeader(arguments, look.Pairs.size());
                headed = true;
                restored = true;
                started = Clock::now();
                const double at = spread(random) * arguments.RestartEvery;
                if (at < remaining - LAST_KILL_MARGIN_S)
                    killer.Arm(started + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(at)));
                break;
            }
            case SimLife::SAVING:
            {
                int64_t savedAt = 0;
                std::vector<SEntitySave> entities;
                understood = ReadSavingNote(in, &savedAt, &entities);
                checker.Saving(savedAt, entities);
                break;
            }
            case SimLife::SAVED:
                checker.Saved(in.I64());
                break;
            case SimLife::SAVE_FAILED:
                checker.SaveFailed(in.I64());
                break;
            case SimLife::PROGRESS:
                understood = SimLife::ReadCounters(in, &counters);
                progress.UpdateRun(total.Counters.Actions + counters.Actions,
                                   total.Counters.Elapsed + counters.Elapsed);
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
    if (headed)
        progress.UpdateRun(total.Counters.Actions, total.Counters.Elapsed, true);
    const int verdict = PrintSimSummary(arguments, total, &summary);
    return status != EXIT_DONE ? status : verdict;
}

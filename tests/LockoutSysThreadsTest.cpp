// Separate system objects on separate threads, made through the export
// before the threads start: each thread makes, uses and releases its own
// object's parts and has its object reload its table, and every answer must
// follow that object's own table. Linked with the real clock, since the
// fake one is a counter both threads would write.
//
// The tsan preset builds this test under ThreadSanitizer, where any state
// of the module that two threads reach without ordering fails the run even
// when no answer came out wrong.
#include "FakeScriptLoader.h"
#include "ModuleTraceSink.h"
#include "ScriptTree.h"
#include "ServerEntity.h"
#include <lockout/ILockoutSys.h>

#include <gtest/gtest.h>

#include <stdint.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{

const int ROUNDS = 20000;
// A reload every few rounds replaces the table under the parts' feet, as a
// host's reload command would.
const int ROUNDS_PER_RELOAD = 8;

// Operation (1, 1) locks itself out for `selfTime` and (1, 2) for 1000 ms
// longer; a server table stores each 200 ms shorter.
std::unique_ptr<CScriptTree> Table(int32_t selfTime)
{
    return MakeScript(Root({TypeGroup(
        100, 1,
        {SubGroup(110, {Operation(111, 1, {Affect(111, selfTime), Affect(112, selfTime + 1000)}),
                        Operation(112, 2, {Affect(112, 500)})})})}));
}

// One system object and what its thread does with it.
class CWorker
{
public:
    explicit CWorker(int32_t selfTime)
        : m_SelfTime(selfTime), m_Script(Table(selfTime)), m_Reload(Table(selfTime))
    {
        m_Loader.SetLoad(1, CFakeScriptLoader::DELIVER_LOADED, m_Script.get());
    }
    ~CWorker()
    {
        if (m_Sys != nullptr)
            m_Sys->Release();
    }

    // On the main thread, before any worker runs.
    bool Create()
    {
        return CreateLockoutSysObject(&m_Sys, &ModuleTraceSink(), &m_Loader, nullptr, 0) == 1 &&
               m_Loader.SinkAnswers == std::vector<int32_t>({1});
    }

    // Starts when `go` is set, so the two threads' rounds overlap.
    void Run(const std::atomic<bool>& go)
    {
        while (!go.load())
            std::this_thread::yield();
        IScriptLoadSink* sink = m_Loader.Loads.at(0).Sink;
        const int32_t self = m_SelfTime - 200;
        const int32_t other = m_SelfTime + 800;
        for (int round = 0; round < ROUNDS; ++round)
        {
            if (round % ROUNDS_PER_RELOAD == 0)
            {
                IScript* script =
                    (round / ROUNDS_PER_RELOAD) % 2 == 0 ? m_Reload.get() : m_Script.get();
                Count(sink->OnScriptReloaded(0, script, "threads") == 1);
            }
            CServerEntity owner(0x100 + static_cast<uint64_t>(round), "e");
            ILockoutPart* part = m_Sys->CreatePart();
            if (part == nullptr)
            {
                Count(false);
                continue;
            }
            Count(part->Create(&owner, nullptr, 0) == 1);
            Count(part->CanPerform(1, 1) == 1);
            Count(part->Perform(1, 1) == 1);
            Count(part->CanPerform(1, 1) == 0);
            Count(part->GetDuration(1, 1) == self);
            Count(part->GetDuration(1, 2) == other);
            Count(m_Sys->GetSelfLockoutTime(1, 1) == self);
            part->Release();
        }
    }

    // Holds `live` parts at once, `rounds` times over: made, used, and
    // released in an order of their own, so with the other thread's the
    // module holds enough parts that new ones are placed in its shared
    // blocks, and both threads take and free slots there at once.
    void RunHolding(const std::atomic<bool>& go, int rounds, int live)
    {
        while (!go.load())
            std::this_thread::yield();
        const int32_t self = m_SelfTime - 200;
        CServerEntity owner(0x200, "e");
        std::vector<ILockoutPart*> parts;
        for (int round = 0; round < rounds; ++round)
        {
            for (int i = 0; i < live; ++i)
            {
                ILockoutPart* part = m_Sys->CreatePart();
                Count(part != nullptr);
                if (part == nullptr)
                    continue;
                Count(part->Create(&owner, nullptr, 0) == 1);
                parts.push_back(part);
            }
            for (size_t i = round % 7; i < parts.size(); i += 7)
            {
                Count(parts[i]->Perform(1, 1) == 1);
                Count(parts[i]->GetDuration(1, 1) == self);
            }
            // Every other part first, then the rest backwards.
            for (size_t i = 0; i < parts.size(); i += 2)
                parts[i]->Release();
            for (size_t i = parts.size() - (parts.size() % 2 == 0 ? 1 : 2); i < parts.size();
                 i -= 2)
                parts[i]->Release();
            parts.clear();
        }
    }

    int Checks = 0;
    int Wrong = 0;

private:
    void Count(bool right)
    {
        ++Checks;
        Wrong += right ? 0 : 1;
    }

    int32_t m_SelfTime;
    std::unique_ptr<CScriptTree> m_Script;
    std::unique_ptr<CScriptTree> m_Reload;
    CFakeScriptLoader m_Loader;
    ILockoutSys* m_Sys = nullptr;
};

TEST(LockoutSysThreadsTest, SeparateSystemObjectsOnSeparateThreadsEachKeepTheirOwnTable)
{
    CWorker first(5000);
    CWorker second(9000);
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(second.Create());

    std::atomic<bool> go(false);
    std::thread a([&] { first.Run(go); });
    std::thread b([&] { second.Run(go); });
    go.store(true);
    a.join();
    b.join();

    EXPECT_EQ(ROUNDS * 7 + ROUNDS / ROUNDS_PER_RELOAD, first.Checks);
    EXPECT_EQ(first.Checks, second.Checks);
    EXPECT_EQ(0, first.Wrong);
    EXPECT_EQ(0, second.Wrong);
}

} // namespace

namespace
{

// Parts made and released on two threads at once, past the number from
// which the module packs parts into blocks it shares between all system
// objects: every part is made, works and goes back.
TEST(LockoutSysThreadsTest, PartsMadeAndReleasedOnTwoThreadsInSharedBlocks)
{
    const int rounds = 6;
    const int live = 3000;
    CWorker first(5000);
    CWorker second(9000);
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(second.Create());

    std::atomic<bool> go(false);
    std::thread a([&] { first.RunHolding(go, rounds, live); });
    std::thread b([&] { second.RunHolding(go, rounds, live); });
    go.store(true);
    a.join();
    b.join();

    EXPECT_GT(first.Checks, rounds * live * 2);
    EXPECT_EQ(first.Checks, second.Checks);
    EXPECT_EQ(0, first.Wrong);
    EXPECT_EQ(0, second.Wrong);
}

} // namespace

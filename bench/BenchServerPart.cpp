// The server part's two outputs: the database record (SaveDB) and the list
// message to the client (SyncToClient), for parts with 32 and 200 running
// lockouts. Neither may allocate; every allocation the process makes while
// a benchmark runs is counted and reported per operation.
#include "AllocationCounter.h"
#include "LockoutMgrServer.h"
#include "ServerEntity.h"
#include <lockout/LockoutWire.h>

#include <benchmark/benchmark.h>

#include <stdint.h>

#include <memory>

namespace
{

const uint64_t OWNER_UID = 0x0102030405060708ull;

// Takes the message and keeps nothing, as a socket write would.
class CDiscardingSender final : public IMsgSender
{
public:
    int32_t LOCKOUT_THISCALL Send(const void* buffer, uint32_t length) override
    {
        benchmark::DoNotOptimize(buffer);
        Bytes += length;
        return 1;
    }
    uint64_t Bytes = 0;
};

// A part owned by a player with `timers` lockouts of 20 minutes running.
struct SFixture
{
    explicit SFixture(int32_t timers) : Owner(OWNER_UID, "bench"), Part(nullptr)
    {
        Owner.SetIntProp(PROP_LOCKOUT_REDUCE, 10);
        Owner.UseSender(&Sender);
        Part.Create(&Owner, nullptr, 0);
        for (int32_t id = 0; id < timers; ++id)
        {
            Part.AddTimer(1000 + id * 7, 20 * 60000);
            Part.StartTimer(1000 + id * 7);
        }
    }

    CServerEntity Owner;
    CDiscardingSender Sender;
    CLockoutMgrServer Part;
};

// The counter must see the library's allocations, or a count of 0 would
// prove nothing: making the timers allocates.
std::unique_ptr<SFixture> MakeFixture(benchmark::State& state)
{
    const uint64_t before = AllocationCounter::Allocations();
    std::unique_ptr<SFixture> fixture(new SFixture(static_cast<int32_t>(state.range(0))));
    if (AllocationCounter::Allocations() - before < 2)
        state.SkipWithError("the allocation counter does not see the library's allocations");
    return fixture;
}

void BM_SaveDB(benchmark::State& state)
{
    const int32_t timers = static_cast<int32_t>(state.range(0));
    std::unique_ptr<SFixture> fixture = MakeFixture(state);
    // Room for every running lockout.
    uint8_t record[LOCKOUT_DB_HEAD_SIZE + LOCKOUT_DB_ENTRY_SIZE * 200];
    uint32_t written = 0;
    const uint64_t before = AllocationCounter::Allocations();
    for (auto _ : state)
    {
        uint32_t length = sizeof(record);
        benchmark::DoNotOptimize(fixture->Part.SaveDB(record, &length));
        benchmark::ClobberMemory();
        written = length;
    }
    const uint64_t allocations = AllocationCounter::Allocations() - before;
    state.counters["allocs_per_op"] = benchmark::Counter(static_cast<double>(allocations) /
                                                         static_cast<double>(state.iterations()));
    state.counters["record_bytes"] = written;
    if (written != LOCKOUT_DB_HEAD_SIZE + LOCKOUT_DB_ENTRY_SIZE * static_cast<uint32_t>(timers))
        state.SkipWithError("the record does not hold every running lockout");
}

void BM_SyncToClient(benchmark::State& state)
{
    std::unique_ptr<SFixture> fixture = MakeFixture(state);
    const uint64_t before = AllocationCounter::Allocations();
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture->Part.SyncToClient(OWNER_UID));
    const uint64_t allocations = AllocationCounter::Allocations() - before;
    state.counters["allocs_per_op"] = benchmark::Counter(static_cast<double>(allocations) /
                                                         static_cast<double>(state.iterations()));
    state.counters["message_bytes"] = benchmark::Counter(
        static_cast<double>(fixture->Sender.Bytes) / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_SaveDB)->Arg(32)->Arg(200);
BENCHMARK(BM_SyncToClient)->Arg(32)->Arg(200);

} // namespace

BENCHMARK_MAIN();

// The reference host's record store on SQLite beside the in-memory store,
// its floor: a save round of every entity in one transaction (records saved
// per second), one transaction per record as at relogs, and a restarted
// server's restore of every entity (open the file, load each record, create
// each entity's part from it). The restore reports the file's bytes per
// entity once the log is checkpointed into it.
//
// Compare medians of repeated runs (--benchmark_repetitions=5): SQLite's
// figure over the memory store's of the same run. Times are wall-clock: a
// commit that waits for the disk costs the server that time.
#include "LockoutMgrServer.h"
#include "MemoryRecordStore.h"
#include "ScopedStoreFile.h"
#include "ServerEntity.h"
#include "SqliteRecordStore.h"
#include <lockout/LockoutWire.h>

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Entity i keeps i % 6 lockouts, of 5 to 25 minutes: 19 bytes a record on
// average, saved now so that a restore starts every lockout.
std::vector<std::vector<uint8_t>> MakeRecords(size_t entities)
{
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    std::vector<std::vector<uint8_t>> records(entities);
    for (size_t i = 0; i < entities; ++i)
    {
        std::vector<uint8_t>& bytes = records[i];
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(now >> shift));
        for (size_t k = 0; k < i % 6; ++k)
        {
            const uint32_t id = static_cast<uint32_t>(100 + k * 11);
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(static_cast<uint8_t>(id >> shift));
            bytes.push_back(static_cast<uint8_t>(5 + 4 * k));
            bytes.push_back(0);
        }
    }
    return records;
}

std::vector<SRecordToSave> Views(const std::vector<std::vector<uint8_t>>& records)
{
    std::vector<SRecordToSave> views;
    for (size_t i = 0; i < records.size(); ++i)
        views.push_back(
            SRecordToSave{i + 1, records[i].data(), static_cast<uint32_t>(records[i].size())});
    return views;
}

// A store file of its own in the temporary directory, removed with its log.
CScopedStoreFile BenchStoreFile(const char* name)
{
    return CScopedStoreFile(
        (std::filesystem::temp_directory_path() / (std::string("lockout-bench-") + name + ".db"))
            .string());
}

std::unique_ptr<IRecordStore> OpenSqlite(const CScopedStoreFile& file, benchmark::State& state,
                                         bool synced = false)
{
    auto store = std::make_unique<CSqliteRecordStore>();
    SSqliteStoreOptions options;
    options.SyncEachCommit = synced;
    std::string error;
    if (!store->Open(file.Path(), &error, options))
        state.SkipWithError(error.c_str());
    return store;
}

void SaveRounds(benchmark::State& state, IRecordStore& store)
{
    const std::vector<std::vector<uint8_t>> records =
        MakeRecords(static_cast<size_t>(state.range(0)));
    const std::vector<SRecordToSave> round = Views(records);
    int64_t savedAt = 1;
    std::string error;
    for (auto _ : state)
    {
        if (!store.SaveRound(round.data(), round.size(), ++savedAt, &error))
        {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Floor_SaveRound_Memory(benchmark::State& state)
{
    CMemoryRecordStore store;
    SaveRounds(state, store);
}

void BM_SaveRound_Sqlite(benchmark::State& state)
{
    const CScopedStoreFile file = BenchStoreFile("round");
    std::unique_ptr<IRecordStore> store = OpenSqlite(file, state);
    SaveRounds(state, *store);
}

// Each commit flushed to the disk.
void BM_SaveRound_SqliteSynced(benchmark::State& state)
{
    const CScopedStoreFile file = BenchStoreFile("round-synced");
    std::unique_ptr<IRecordStore> store = OpenSqlite(file, state, true);
    SaveRounds(state, *store);
}

// One transaction per record, as at logouts.
void BM_SaveEach_Sqlite(benchmark::State& state)
{
    const CScopedStoreFile file = BenchStoreFile("each");
    std::unique_ptr<IRecordStore> store = OpenSqlite(file, state);
    const std::vector<std::vector<uint8_t>> records =
        MakeRecords(static_cast<size_t>(state.range(0)));
    const std::vector<SRecordToSave> views = Views(records);
    int64_t savedAt = 1;
    std::string error;
    for (auto _ : state)
    {
        for (const SRecordToSave& record : views)
        {
            if (!store->Save(record, ++savedAt, &error))
            {
                state.SkipWithError(error.c_str());
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Every entity's record loaded into its slot and its part created from it.
void RestoreAll(IRecordStore& store, std::vector<std::unique_ptr<CServerEntity>>& entities,
                benchmark::State& state)
{
    std::string message;
    for (auto& entity : entities)
    {
        if (entity->LoadRecord(store, &message) != ERecordLoad::Found)
        {
            state.SkipWithError(("a record was not found: " + message).c_str());
            return;
        }
        CLockoutMgrServer part(nullptr);
        part.Create(entity.get(), entity->RecordData(), entity->RecordLength());
        benchmark::DoNotOptimize(&part);
    }
    // Outside the figures' point but inside the loop's cost: entity 6 came
    // back with its five lockouts, or the restore proved nothing.
    CLockoutMgrServer part(nullptr);
    part.Create(entities[5].get(), entities[5]->RecordData(), entities[5]->RecordLength());
    uint8_t record[64];
    uint32_t length = sizeof(record);
    if (part.SaveDB(record, &length) == 0 ||
        length != LOCKOUT_DB_HEAD_SIZE + 5 * LOCKOUT_DB_ENTRY_SIZE)
        state.SkipWithError("a restored entity lost its lockouts");
}

std::vector<std::unique_ptr<CServerEntity>> MakeEntities(size_t count)
{
    std::vector<std::unique_ptr<CServerEntity>> entities;
    for (size_t i = 0; i < count; ++i)
        entities.push_back(std::make_unique<CServerEntity>(i + 1, "bench"));
    return entities;
}

void BM_Floor_Restore_Memory(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const std::vector<std::vector<uint8_t>> records = MakeRecords(count);
    const std::vector<SRecordToSave> views = Views(records);
    CMemoryRecordStore store;
    std::string error;
    store.SaveRound(views.data(), views.size(), 1, &error);
    std::vector<std::unique_ptr<CServerEntity>> entities = MakeEntities(count);
    for (auto _ : state)
        RestoreAll(store, entities, state);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A restarted server: a new connection to the file, then every entity.
void BM_Restore_Sqlite(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const CScopedStoreFile file = BenchStoreFile("restore");
    const std::vector<std::vector<uint8_t>> records = MakeRecords(count);
    const std::vector<SRecordToSave> views = Views(records);
    size_t recordBytes = 0;
    for (const auto& record : records)
        recordBytes += record.size();
    {
        CSqliteRecordStore writer;
        std::string error;
        if (!writer.Open(file.Path(), &error) ||
            !writer.SaveRound(views.data(), views.size(), 1, &error) || !writer.Checkpoint(&error))
        {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    std::vector<std::unique_ptr<CServerEntity>> entities = MakeEntities(count);
    for (auto _ : state)
    {
        std::unique_ptr<IRecordStore> store = OpenSqlite(file, state);
        RestoreAll(*store, entities, state);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::error_code failed;
    const uintmax_t fileBytes = std::filesystem::file_size(file.Path(), failed);
    state.counters["file_bytes_per_entity"] =
        failed ? 0.0 : static_cast<double>(fileBytes) / static_cast<double>(count);
    state.counters["record_bytes_per_entity"] =
        static_cast<double>(recordBytes) / static_cast<double>(count);
}

BENCHMARK(BM_Floor_SaveRound_Memory)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveRound_Sqlite)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveRound_SqliteSynced)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveEach_Sqlite)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor_Restore_Memory)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Restore_Sqlite)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

// The reference host's record stores: what they keep, what they refuse, and
// on SQLite what survives closing the file, another program's rows and a
// save that cannot take the write lock. A relog through a store with the
// library's server part closes the file.
#include "ChildProcess.h"
#include "FakeClock.h"
#include "FakeScriptLoader.h"
#include "MemoryRecordStore.h"
#include "ModuleTraceSink.h"
#include "ScopedTempDir.h"
#include "ScriptTree.h"
#include "ServerEntity.h"
#include "SqliteRecordStore.h"
#include <lockout/ILockoutSys.h>
#include <lockout/LockoutWire.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdint.h>
#include <stdio.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

using ::testing::HasSubstr;
typedef std::vector<uint8_t> CBytes;

// A record as the format lays it out: i32 save time, then (i32 ID, u16
// minutes) per lockout, little-endian.
CBytes MakeRecord(int32_t saveTime, std::vector<std::pair<int32_t, uint16_t>> entries)
{
    CBytes bytes;
    auto put = [&](uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    put(static_cast<uint32_t>(saveTime), 4);
    for (const auto& entry : entries)
    {
        put(static_cast<uint32_t>(entry.first), 4);
        put(entry.second, 2);
    }
    return bytes;
}

SRecordToSave View(uint64_t uid, const CBytes& bytes)
{
    SRecordToSave record;
    record.UID = uid;
    record.Data = bytes.data();
    record.Length = static_cast<uint32_t>(bytes.size());
    return record;
}

// Each store under test, made fresh for each test; the SQLite one in a
// temporary directory.
struct SMemoryStore
{
    static const char* Name() { return "memory"; }
    std::unique_ptr<IRecordStore> Make() { return std::make_unique<CMemoryRecordStore>(); }
};

struct SSqliteStore
{
    static const char* Name() { return "sqlite"; }
    CScopedTempDir Dir;
    std::unique_ptr<IRecordStore> Make()
    {
        auto store = std::make_unique<CSqliteRecordStore>();
        std::string error;
        EXPECT_TRUE(store->Open((Dir.Path() / "records.db").string(), &error)) << error;
        return store;
    }
};

template <typename TStore> class RecordStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Store = m_Maker.Make(); }

    TStore m_Maker;
    std::unique_ptr<IRecordStore> m_Store;
};

struct SStoreNames
{
    template <typename T> static std::string GetName(int) { return T::Name(); }
};
typedef ::testing::Types<SMemoryStore, SSqliteStore> CStores;
TYPED_TEST_SUITE(RecordStoreTest, CStores, SStoreNames);

TYPED_TEST(RecordStoreTest, KeepsTheLastSavedRecordOfEachEntity)
{
    IRecordStore& store = *this->m_Store;
    const CBytes first = MakeRecord(1000, {{111, 5}, {112, 30}});
    const CBytes later = MakeRecord(1060, {{112, 29}});
    const CBytes empty = MakeRecord(1000, {});
    // The highest UID too: SQLite keeps it as a negative integer.
    const uint64_t big = 0xFFFFFFFFFFFFFFFFull;
    std::string error;
    ASSERT_TRUE(store.Save(View(7, first), 1000123, &error)) << error;
    ASSERT_TRUE(store.Save(View(8, empty), 1000124, &error)) << error;
    ASSERT_TRUE(store.Save(View(big, first), 1000125, &error)) << error;
    ASSERT_TRUE(store.Save(View(7, later), 1060456, &error)) << error;

    struct SCase
    {
        uint64_t UID;
        ERecordLoad Answer;
        CBytes Bytes;
        int64_t SavedAt;
    } cases[] = {
        {7, ERecordLoad::Found, later, 1060456},
        {8, ERecordLoad::Found, empty, 1000124},
        {big, ERecordLoad::Found, first, 1000125},
        {9, ERecordLoad::Missing, {}, 0},
        {0x7FFFFFFFFFFFFFFFull, ERecordLoad::Missing, {}, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.UID);
        SLoadedRecord loaded;
        std::string message;
        EXPECT_EQ(c.Answer, store.Load(c.UID, &loaded, &message)) << message;
        EXPECT_EQ(c.Bytes, loaded.Bytes);
        EXPECT_EQ(c.SavedAt, loaded.SavedAt);
    }
}

TYPED_TEST(RecordStoreTest, ASaveRoundReplacesEveryRecordOfTheRound)
{
    IRecordStore& store = *this->m_Store;
    std::vector<CBytes> bytes;
    for (int i = 0; i < 100; ++i)
        bytes.push_back(MakeRecord(2000, {{i + 1, static_cast<uint16_t>(i % 30 + 1)}}));
    std::vector<SRecordToSave> round;
    for (int i = 0; i < 100; ++i)
        round.push_back(View(static_cast<uint64_t>(i + 1), bytes[static_cast<size_t>(i)]));
    std::string error;
    ASSERT_TRUE(store.Save(View(50, MakeRecord(1, {})), 1000, &error)) << error;
    ASSERT_TRUE(store.SaveRound(round.data(), round.size(), 2000000, &error)) << error;
    for (int i = 0; i < 100; ++i)
    {
        SLoadedRecord loaded;
        ASSERT_EQ(ERecordLoad::Found, store.Load(static_cast<uint64_t>(i + 1), &loaded, nullptr));
        EXPECT_EQ(bytes[static_cast<size_t>(i)], loaded.Bytes) << "entity " << i + 1;
        EXPECT_EQ(2000000, loaded.SavedAt);
    }
    // An empty round changes nothing.
    ASSERT_TRUE(store.SaveRound(nullptr, 0, 3000000, &error)) << error;
    SLoadedRecord loaded;
    ASSERT_EQ(ERecordLoad::Found, store.Load(50, &loaded, nullptr));
    EXPECT_EQ(2000000, loaded.SavedAt);
}

TYPED_TEST(RecordStoreTest, RefusesWhatNoServerPartWritesWithTheReason)
{
    IRecordStore& store = *this->m_Store;
    CBytes zeroFilled = MakeRecord(5, {{111, 5}});
    zeroFilled.resize(zeroFilled.size() + 12, 0);
    CBytes afterEnd = MakeRecord(5, {{111, 5}, {0, 0}, {112, 3}});
    struct SCase
    {
        const char* Name;
        CBytes Bytes;
        // Empty: the record is accepted.
        const char* Reason;
    } cases[] = {
        {"three bytes", {1, 2, 3}, "3 bytes, shorter than the 4-byte save time"},
        {"nothing", {}, "0 bytes, shorter than the 4-byte save time"},
        {"a torn lockout", CBytes(13, 1), "13 bytes, not a 4-byte save time followed by 6-byte"},
        {"no minutes", MakeRecord(5, {{111, 5}, {112, 0}}),
         "lockout 2 (ID 112) keeps 0 minutes, where a record keeps 1 to 30"},
        {"an hour", MakeRecord(5, {{113, 60}}), "lockout 1 (ID 113) keeps 60 minutes"},
        {"after the end", afterEnd, "lockout 3 (ID 112) follows the record's end"},
        {"zero-filled slot", zeroFilled, ""},
        {"thirty minutes", MakeRecord(5, {{-4, 30}, {0, 1}}), ""},
    };
    uint64_t uid = 100;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ++uid;
        std::string error;
        ASSERT_TRUE(store.Save(View(uid, c.Bytes), 77, &error)) << error;
        SLoadedRecord loaded;
        loaded.Bytes = {9, 9};
        std::string message;
        const ERecordLoad answer = store.Load(uid, &loaded, &message);
        if (c.Reason[0] == '\0')
        {
            EXPECT_EQ(ERecordLoad::Found, answer) << message;
            EXPECT_EQ(c.Bytes, loaded.Bytes);
            continue;
        }
        EXPECT_EQ(ERecordLoad::Refused, answer);
        EXPECT_THAT(message, HasSubstr("the record of entity " + std::to_string(uid) +
                                       " is refused: " + c.Reason));
        EXPECT_EQ((CBytes{9, 9}), loaded.Bytes) << "a refused record was handed out";
    }
}

// --- SQLite ---------------------------------------------------------------------------

// A second connection to the same file, as another program would open it.
class CRawConnection
{
public:
    explicit CRawConnection(const std::string& path)
    {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &m_Db));
    }
    ~CRawConnection() { sqlite3_close(m_Db); }
    CRawConnection(const CRawConnection&) = delete;
    CRawConnection& operator=(const CRawConnection&) = delete;

    // Runs `sql`; the first column of its last row as text ("" for none).
    std::string Run(const std::string& sql)
    {
        std::string last;
        char* error = nullptr;
        const int result = sqlite3_exec(
            m_Db, sql.c_str(),
            [](void* out, int, char** values, char**)
            {
                *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "";
                return 0;
            },
            &last, &error);
        EXPECT_EQ(SQLITE_OK, result) << sql << ": " << (error != nullptr ? error : "");
        sqlite3_free(error);
        return last;
    }

private:
    sqlite3* m_Db = nullptr;
};

class SqliteRecordStoreTest : public ::testing::Test
{
protected:
    std::string DbPath() const { return (m_Dir.Path() / "records.db").string(); }

    void Open(CSqliteRecordStore* store, const SSqliteStoreOptions& options = {})
    {
        std::string error;
        ASSERT_TRUE(store->Open(DbPath(), &error, options)) << error;
    }

    CScopedTempDir m_Dir;
};

TEST_F(SqliteRecordStoreTest, RecordsOutliveTheConnectionInAWriteAheadLog)
{
    const CBytes record = MakeRecord(1400000000, {{111, 5}});
    {
        CSqliteRecordStore store;
        Open(&store);
        std::string error;
        ASSERT_TRUE(store.Save(View(42, record), 1400000000123, &error)) << error;
        // Left open: what the next connection finds is in the log, as after
        // a crash.
        CRawConnection other(DbPath());
        EXPECT_EQ("wal", other.Run("PRAGMA journal_mode"));
        EXPECT_EQ("1", other.Run("SELECT count(*) FROM lockout_records WHERE uid = 42"));
    }
    CSqliteRecordStore reopened;
    Open(&reopened);
    SLoadedRecord loaded;
    std::string message;
    ASSERT_EQ(ERecordLoad::Found, reopened.Load(42, &loaded, &message)) << message;
    EXPECT_EQ(record, loaded.Bytes);
    EXPECT_EQ(1400000000123, loaded.SavedAt);
    std::string error;
    EXPECT_TRUE(reopened.Checkpoint(&error)) << error;
}

TEST_F(SqliteRecordStoreTest, RowsOfAnotherProgramAreRefusedNotRead)
{
    CSqliteRecordStore store;
    Open(&store);
    {
        CRawConnection other(DbPath());
        other.Run("INSERT INTO lockout_records VALUES (1, 'abcdefghij', 5)");
        other.Run("INSERT INTO lockout_records VALUES (2, 12345, 5)");
        other.Run("INSERT INTO lockout_records VALUES (3, x'0500000001', 5)");
        other.Run("INSERT INTO lockout_records VALUES (4, x'05000000', 'yesterday')");
        other.Run("INSERT INTO lockout_records VALUES (5, x'050000006f0000000500', 5.5)");
        other.Run("INSERT INTO lockout_records VALUES (6, x'050000006f0000000500', 5)");
    }
    struct SCase
    {
        uint64_t UID;
        const char* Reason;
    } cases[] = {
        {1, "the record column holds text, not bytes"},
        {2, "the record column holds an integer, not bytes"},
        {3, "5 bytes, not a 4-byte save time"},
        {4, "the saved_at column holds text, not an integer"},
        {5, "the saved_at column holds a real number, not an integer"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.UID);
        SLoadedRecord loaded;
        std::string message;
        EXPECT_EQ(ERecordLoad::Refused, store.Load(c.UID, &loaded, &message));
        EXPECT_THAT(message, HasSubstr(DbPath() + ": the record of entity " +
                                       std::to_string(c.UID) + " is refused: " + c.Reason));
        EXPECT_TRUE(loaded.Bytes.empty());
    }
    SLoadedRecord loaded;
    EXPECT_EQ(ERecordLoad::Found, store.Load(6, &loaded, nullptr));
    EXPECT_EQ(MakeRecord(5, {{111, 5}}), loaded.Bytes);
}

TEST_F(SqliteRecordStoreTest, OpeningWhatIsNotARecordStoreSaysWhy)
{
    const std::string garbage = (m_Dir.Path() / "garbage.db").string();
    {
        std::ofstream out(garbage, std::ios::binary);
        out << std::string(4096, 'x');
    }
    const std::string otherShape = (m_Dir.Path() / "other.db").string();
    {
        CRawConnection other(otherShape);
        other.Run("CREATE TABLE lockout_records (uid INTEGER, data BLOB)");
    }
    const std::string directory = m_Dir.Path().string();
    struct SCase
    {
        std::string Path;
        const char* Reason;
    } cases[] = {
        {garbage, "file is not a database"},
        {otherShape, "not a lockout record store"},
        {directory, "cannot open"},
        {(m_Dir.Path() / "no-such-dir" / "records.db").string(), "cannot open"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Path);
        CSqliteRecordStore store;
        std::string error;
        EXPECT_FALSE(store.Open(c.Path, &error));
        EXPECT_FALSE(store.IsOpen());
        EXPECT_THAT(error, HasSubstr(c.Path + ": "));
        EXPECT_THAT(error, HasSubstr(c.Reason));
        SLoadedRecord loaded;
        std::string message;
        EXPECT_EQ(ERecordLoad::Failed, store.Load(1, &loaded, &message));
        EXPECT_FALSE(store.Save(View(1, MakeRecord(1, {})), 1, &message));
    }
}

TEST_F(SqliteRecordStoreTest, ASaveThatCannotWriteLeavesEveryRecordAsItWas)
{
    SSqliteStoreOptions noWait;
    noWait.BusyTimeoutMs = 0;
    CSqliteRecordStore store;
    Open(&store, noWait);
    const CBytes old = MakeRecord(10, {{111, 5}});
    const CBytes fresh = MakeRecord(20, {{112, 7}});
    std::string error;
    ASSERT_TRUE(store.SaveRound(std::vector<SRecordToSave>{View(1, old), View(2, old)}.data(), 2,
                                10000, &error))
        << error;
    {
        // Another writer holds the file's write lock.
        CRawConnection other(DbPath());
        other.Run("BEGIN IMMEDIATE");
        std::vector<SRecordToSave> round = {View(1, fresh), View(2, fresh), View(3, fresh)};
        EXPECT_FALSE(store.SaveRound(round.data(), round.size(), 20000, &error));
        EXPECT_THAT(error, HasSubstr("cannot begin a save"));
        EXPECT_FALSE(store.Save(View(1, fresh), 20000, &error));
        other.Run("ROLLBACK");
    }
    for (uint64_t uid : {1u, 2u})
    {
        SLoadedRecord loaded;
        ASSERT_EQ(ERecordLoad::Found, store.Load(uid, &loaded, nullptr));
        EXPECT_EQ(old, loaded.Bytes);
        EXPECT_EQ(10000, loaded.SavedAt);
    }
    SLoadedRecord loaded;
    EXPECT_EQ(ERecordLoad::Missing, store.Load(3, &loaded, nullptr));
    // The lock gone, the store saves again.
    EXPECT_TRUE(store.Save(View(3, fresh), 30000, &error)) << error;
}

// A writer process killed right after it confirmed a round, as it begins the
// next one (RecordStoreWriter): the file holds one whole round for every
// entity, never older than the last one confirmed, and the next writer goes
// on from it.
TEST_F(SqliteRecordStoreTest, AKilledWriterLeavesOneWholeRoundNoOlderThanItsLastCommit)
{
    const uint32_t entities = 2000;
    const std::string program =
        CChildProcess::ProgramDirectory() + "/RecordStoreWriter" + CChildProcess::PROGRAM_SUFFIX;
    uint32_t next = 1;
    for (uint32_t rounds : {1u, 2u, 7u, 19u})
    {
        SCOPED_TRACE(rounds);
        CChildProcess writer;
        std::string error;
        ASSERT_TRUE(writer.Start(
            program, {DbPath(), std::to_string(entities), std::to_string(next)}, &error))
            << error;
        uint32_t confirmed = 0;
        for (uint32_t i = 0; i < rounds; ++i)
        {
            std::vector<uint8_t> frame;
            ASSERT_TRUE(writer.Channel().ReadFrame(&frame)) << "the writer stopped";
            ASSERT_EQ(4u, frame.size());
            confirmed =
                frame[0] | frame[1] << 8 | frame[2] << 16 | static_cast<uint32_t>(frame[3]) << 24;
        }
        ASSERT_TRUE(writer.Kill());
        EXPECT_EQ(-1, writer.Wait());

        CSqliteRecordStore store;
        Open(&store);
        SLoadedRecord first;
        ASSERT_EQ(ERecordLoad::Found, store.Load(1, &first, nullptr));
        const int64_t round = first.SavedAt;
        EXPECT_GE(round, static_cast<int64_t>(confirmed)) << "a confirmed round was lost";
        for (uint32_t u = 1; u <= entities; ++u)
        {
            SLoadedRecord loaded;
            std::string message;
            ASSERT_EQ(ERecordLoad::Found, store.Load(u, &loaded, &message)) << u << ": " << message;
            ASSERT_EQ(round, loaded.SavedAt) << "entity " << u << " is from another round";
            ASSERT_EQ(
                MakeRecord(static_cast<int32_t>(round),
                           {{static_cast<int32_t>(u), static_cast<uint16_t>(round % 30 + 1)}}),
                loaded.Bytes)
                << "entity " << u;
        }
        next = static_cast<uint32_t>(round) + 1;
    }
}

// --- A relog through the store, with the library's server part --------------------------

class RecordStoreRelogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FakeClock::Reset();
        ModuleTraceSink().Clear();
        // A server takes 200 ms off: 5 minutes on Slash, 90 minutes on Nova.
        m_Script = MakeScript(
            Root({TypeGroup(100, 1,
                            {SubGroup(110, {Operation(111, 1, {Affect(111, 300200)}),
                                            Operation(112, 2, {Affect(112, 5400200)})})})}));
        m_Loader.SetLoad(1, CFakeScriptLoader::DELIVER_LOADED, m_Script.get(), "test");
        ASSERT_EQ(1, CreateLockoutSysObject(&m_Sys, &ModuleTraceSink(), &m_Loader, nullptr, 0));
    }
    void TearDown() override
    {
        if (m_Sys != nullptr)
            m_Sys->Release();
    }

    std::string DbPath() const { return (m_Dir.Path() / "records.db").string(); }

    CScopedTempDir m_Dir;
    std::unique_ptr<CScriptTree> m_Script;
    CFakeScriptLoader m_Loader;
    ILockoutSys* m_Sys = nullptr;
};

TEST_F(RecordStoreRelogTest, AnEntityComesBackWithItsLockoutsOrWithNoneWhenRefused)
{
    FakeClock::SetCalendarTime(1400000000);
    CServerEntity hero(42, "hero");
    {
        CSqliteRecordStore store;
        std::string error;
        ASSERT_TRUE(store.Open(DbPath(), &error)) << error;
        ILockoutPart* part = m_Sys->CreatePart();
        ASSERT_EQ(1, part->Create(&hero, nullptr, 0));
        ASSERT_EQ(1, part->Perform(1, 1));
        ASSERT_EQ(1, part->Perform(1, 2));
        FakeClock::Advance(30000);
        FakeClock::SetCalendarTime(1400000030);
        ASSERT_EQ(1, hero.SaveRecord(part, 1024));
        ASSERT_TRUE(hero.StoreRecord(store, 1400000030000, &error)) << error;
        part->Release();
    }
    // Another server process, a minute later.
    CServerEntity again(42, "hero");
    FakeClock::SetCalendarTime(1400000090);
    FakeClock::SetTick(5000);
    {
        CSqliteRecordStore store;
        std::string error;
        ASSERT_TRUE(store.Open(DbPath(), &error)) << error;
        int64_t savedAt = 0;
        std::string message;
        ASSERT_EQ(ERecordLoad::Found, again.LoadRecord(store, &message, &savedAt)) << message;
        EXPECT_EQ(1400000030000, savedAt);
        ILockoutPart* part = m_Sys->CreatePart();
        ASSERT_EQ(1, part->Create(&again, again.RecordData(), again.RecordLength()));
        // 4 whole minutes were saved, one has passed: 3 left; the 90 minutes
        // of Nova are beyond what a record keeps.
        EXPECT_EQ(0, part->CanPerform(1, 1));
        EXPECT_EQ(180000, part->GetDuration(1, 1));
        EXPECT_EQ(5000u, part->GetStartTick(1, 1));
        EXPECT_EQ(1, part->CanPerform(1, 2));
        part->Release();
    }
    // A row another program wrote, saved now with 45 minutes on Slash,
    // which the part would restore if it were handed the bytes: the hero
    // starts with no lockouts instead.
    {
        CRawConnection other(DbPath());
        other.Run("UPDATE lockout_records SET record = x'5a4e72536f0000002d00' WHERE uid = 42");
    }
    CSqliteRecordStore store;
    std::string error;
    ASSERT_TRUE(store.Open(DbPath(), &error)) << error;
    std::string message;
    again.SetRecord(MakeRecord(1400000090, {{111, 5}}));
    EXPECT_EQ(ERecordLoad::Refused, again.LoadRecord(store, &message));
    EXPECT_THAT(message, HasSubstr("the record of entity 42 is refused: lockout 1 (ID 111) keeps "
                                   "45 minutes"));
    EXPECT_EQ(nullptr, again.RecordData());
    ILockoutPart* part = m_Sys->CreatePart();
    ASSERT_EQ(1, part->Create(&again, again.RecordData(), again.RecordLength()));
    EXPECT_EQ(1, part->CanPerform(1, 1));
    EXPECT_EQ(-1, part->GetDuration(1, 1));
    part->Release();
}

} // namespace

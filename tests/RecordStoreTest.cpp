// The reference host's record stores: what they keep, what they refuse, and
// on SQLite what survives closing the file, another program's rows and
// tables, a second store on the same file, a file that cannot be written and
// the file-size limit. A relog through a store with the library's server
// part closes the file.
#include "CaseName.h"
#include "ChildProcess.h"
#include "FakeClock.h"
#include "FakeScriptLoader.h"
#include "MemoryRecordStore.h"
#include "ModuleTraceSink.h"
#include "ScopedStoreFile.h"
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

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{

namespace fs = std::filesystem;
using ::testing::HasSubstr;
typedef std::vector<uint8_t> CBytes;

// A record as the format lays it out: i32 save time, then (i32 ID, u16
// minutes) per lockout, little-endian.
CBytes MakeRecord(int32_t saveTime, std::vector<std::pair<int32_t, uint16_t>> entries)
{
    CBytes bytes;
    // Appends the low `size` bytes of `value`, lowest byte first. Shifting instead of copying
    // memory keeps the layout the same on a host of either byte order: put(300, 2) appends 2C 01.
    auto put = [&](uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    put(static_cast<uint32_t>(saveTime), 4);
    for (const auto& entry : entries)
    {
        // The cast keeps the bit pattern of a negative ID, so -4 becomes 0xFFFFFFFC and is stored
        // as FC FF FF FF.
        put(static_cast<uint32_t>(entry.first), 4);
        put(entry.second, 2);
    }
    // The length is 4 + 6 * entries: no lockouts give 4 bytes, one gives 10, three give 22 and
    // four give 28. The slot tests below count on these sizes.
    return bytes;
}

// Wraps the bytes without copying them: Data points into `bytes`, which must stay alive and
// unchanged until the save call returns. A temporary passed inside the call, as in Save(View(50,
// MakeRecord(1, {})), ...), is good enough because it lives to the end of the full expression.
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
    std::unique_ptr<IRecordStore> Make(uint32_t maxRecordBytes = RECORD_DEFAULT_MAX_BYTES)
    {
        return std::make_unique<CMemoryRecordStore>(maxRecordBytes);
    }
};

struct SSqliteStore
{
    static const char* Name() { return "sqlite"; }
    // Holds the database files, so it must outlive the stores made in it; the fixture below sees
    // to that by its member order.
    CScopedTempDir Dir;
    std::unique_ptr<IRecordStore> Make(uint32_t maxRecordBytes = RECORD_DEFAULT_MAX_BYTES)
    {
        auto store = std::make_unique<CSqliteRecordStore>();
        SSqliteStoreOptions options;
        options.MaxRecordBytes = maxRecordBytes;
        std::string error;
        // The limit is part of the file name, so a test that asks for a second store with another
        // limit gets a file of its own instead of meeting the one the fixture's store still holds
        // open. EXPECT is used because ASSERT returns without a value, which does not compile in a
        // function that returns a store.
        EXPECT_TRUE(store->Open(
            (Dir.Path() / ("records-" + std::to_string(maxRecordBytes) + ".db")).string(), &error,
            options))
            << error;
        return store;
    }
};

// Each TYPED_TEST on this fixture is compiled and run once per type in CStores, so both stores
// must meet the same expectations. A further store joins by a maker type with Name() and Make()
// added to that list.
template <typename TStore> class RecordStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Store = m_Maker.Make(); }

    // Declared before m_Store on purpose: members are destroyed in reverse order, so the store
    // closes its file before the maker removes the temporary directory around it.
    TStore m_Maker;
    std::unique_ptr<IRecordStore> m_Store;
};

struct SStoreNames
{
    // GoogleTest calls this for each type to name the suite, which makes a failure read as
    // "memory" or "sqlite" instead of a bare index.
    template <typename T> static std::string GetName(int) { return T::Name(); }
};
typedef ::testing::Types<SMemoryStore, SSqliteStore> CStores;
TYPED_TEST_SUITE(RecordStoreTest, CStores, SStoreNames);

TYPED_TEST(RecordStoreTest, KeepsTheLastSavedRecordOfEachEntity)
{
    // `this->` is needed because the fixture depends on the type parameter: a plain m_Store would
    // not be looked up in the base class.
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
    // The second save of entity 7 has to replace the first as a whole. `later` lacks ID 111, so a
    // store that merged lockouts would fail the byte comparison below. The time passed here is
    // kept apart from the save time inside the record: 1060456 against 1060.
    ASSERT_TRUE(store.Save(View(7, later), 1060456, &error)) << error;

    // The last UID is `big` without its top bit. A store that lost the sign bit when it mapped
    // UIDs to signed integers would answer Found for it instead of Missing.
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
        // Made afresh for each case, so a Missing answer is also checked to leave the bytes empty
        // and the time 0, with nothing carried over from the case before.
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
    // The minutes run through i % 30 + 1, which stays within the 1 to 30 a record may keep: i = 29
    // gives 30 and i = 30 gives 1 again.
    std::vector<CBytes> bytes;
    for (int i = 0; i < 100; ++i)
        bytes.push_back(MakeRecord(2000, {{i + 1, static_cast<uint16_t>(i % 30 + 1)}}));
    // Filled only after `bytes` is complete, since each entry points into one of its records.
    std::vector<SRecordToSave> round;
    for (int i = 0; i < 100; ++i)
        round.push_back(View(static_cast<uint64_t>(i + 1), bytes[static_cast<size_t>(i)]));
    std::string error;
    // Entity 50 is there before the round with other bytes and an earlier time, so the round has
    // to overwrite one existing record as well as add 99 new ones.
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
    // 10 bytes plus 12 zeros make 22, which is the save time and three 6-byte entries, the last
    // two all zero. An entry with ID 0 and 0 minutes ends the record, and zeros after it are
    // accepted. In `afterEnd` a real lockout follows that end, so the third entry is the one
    // refused.
    CBytes zeroFilled = MakeRecord(5, {{111, 5}});
    zeroFilled.resize(zeroFilled.size() + 12, 0);
    CBytes afterEnd = MakeRecord(5, {{111, 5}, {0, 0}, {112, 3}});
    // The torn case is 13 bytes: 4 for the save time, 6 for one lockout and 3 left over. The last
    // case marks the accepted edges: a negative ID, the full 30 minutes, and ID 0 with 1 minute,
    // which counts as a lockout because only ID and minutes both 0 end a record.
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
        // Saving succeeds for the malformed records too: a save checks the length against the
        // slot, and the content is judged when the record is loaded.
        ASSERT_TRUE(store.Save(View(uid, c.Bytes), 77, &error)) << error;
        SLoadedRecord loaded;
        // A marker no case uses as its record. If the load is refused it must still be there
        // afterwards, which shows that the caller's buffer was not touched; if the load succeeds
        // it must have been replaced.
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

// A part never writes more than the slot its host gives it: a longer record
// is not saved, and with it nothing of its round.
TYPED_TEST(RecordStoreTest, ARecordLongerThanTheSlotIsNotSaved)
{
    // 22 bytes is exactly the save time and three lockouts (4 + 3 * 6), so `fits` tests that the
    // limit itself is allowed, and the fourth lockout takes `tooLong` to 28.
    std::unique_ptr<IRecordStore> store = this->m_Maker.Make(22);
    const CBytes fits = MakeRecord(5, {{111, 5}, {112, 6}, {113, 7}});
    const CBytes tooLong = MakeRecord(5, {{111, 5}, {112, 6}, {113, 7}, {114, 8}});
    std::string error;
    ASSERT_TRUE(store->Save(View(1, fits), 5, &error)) << error;
    // The good record comes first in the round. Entity 2 being Missing afterwards therefore shows
    // that the round is kept or dropped as a whole, not cut off at the record that does not fit.
    std::vector<SRecordToSave> round = {View(2, fits), View(3, tooLong)};
    EXPECT_FALSE(store->SaveRound(round.data(), round.size(), 6, &error));
    EXPECT_THAT(error, HasSubstr("the record of entity 3 is not saved: 28 bytes, longer than the "
                                 "22 bytes a record of this store may be"));
    SLoadedRecord loaded;
    std::string message;
    EXPECT_EQ(ERecordLoad::Found, store->Load(1, &loaded, &message)) << message;
    EXPECT_EQ(fits, loaded.Bytes);
    EXPECT_EQ(ERecordLoad::Missing, store->Load(2, &loaded, &message)) << message;
    EXPECT_EQ(ERecordLoad::Missing, store->Load(3, &loaded, &message)) << message;
}

// --- SQLite ---------------------------------------------------------------------------

// A second connection to the same file, as another program would open it.
class CRawConnection
{
public:
    explicit CRawConnection(const std::string& path)
    {
        // EXPECT, because the fatal ASSERT macros contain a return statement and cannot be used in
        // a constructor.
        EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &m_Db));
    }
    // Closing also gives up the locks this connection holds on the file. Tests that open a store
    // after it limit its life with a block or a temporary, as the store wants the file for itself.
    ~CRawConnection() { sqlite3_close(m_Db); }
    CRawConnection(const CRawConnection&) = delete;
    CRawConnection& operator=(const CRawConnection&) = delete;

    // Runs `sql`; the first column of its last row as text ("" for none).
    std::string Run(const std::string& sql)
    {
        std::string last;
        char* error = nullptr;
        const int result = Exec(sql, &last, &error);
        // SQLite leaves `error` null when all went well, so it is checked before printing;
        // sqlite3_free takes null as well.
        EXPECT_EQ(SQLITE_OK, result) << sql << ": " << (error != nullptr ? error : "");
        sqlite3_free(error);
        return last;
    }

    // Runs `sql` and gives SQLite's answer to it.
    int Try(const std::string& sql)
    {
        std::string last;
        char* error = nullptr;
        const int result = Exec(sql, &last, &error);
        sqlite3_free(error);
        return result;
    }

private:
    int Exec(const std::string& sql, std::string* last, char** error)
    {
        // sqlite3_exec runs every statement in the text, which lets a test case hold several in
        // one string. It calls the function once per row, and each row overwrites `last`, so the
        // final one remains. The lambda captures nothing, as it must convert to a plain C function
        // pointer; the string reaches it through the void pointer.
        return sqlite3_exec(
            m_Db, sql.c_str(),
            [](void* out, int, char** values, char**)
            {
                *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "";
                // Any other value would make SQLite stop and answer SQLITE_ABORT.
                return 0;
            },
            last, error);
    }

    sqlite3* m_Db = nullptr;
};

// A clock on which a wait for the lock takes no time: it counts what the
// store slept.
class CCountingWaitClock final : public IStoreWaitClock
{
public:
    int64_t NowMs() override { return m_Now; }
    void SleepMs(int ms) override
    {
        // A sleep of 0 would not move this clock, and a loop that waits for a deadline on it would
        // not end. Such a call is reported as a failure.
        EXPECT_GT(ms, 0);
        m_Now += ms;
        ++m_Sleeps;
    }
    // The difference from START, so it is the total of all sleeps asked for: two sleeps of 25 ms
    // and then 10 ms give 35.
    int64_t Slept() const { return m_Now - START; }
    int Sleeps() const { return m_Sleeps; }

private:
    static const int64_t START = 1000000;
    int64_t m_Now = START;
    int m_Sleeps = 0;
};

class SqliteRecordStoreTest : public ::testing::Test
{
protected:
    // The same path on each call, so stores opened one after another in a test, and the raw
    // connections between them, all meet in one file.
    std::string DbPath() const { return (m_Dir.Path() / "records.db").string(); }

    void Open(CSqliteRecordStore* store, const SSqliteStoreOptions& options = {})
    {
        std::string error;
        ASSERT_TRUE(store->Open(DbPath(), &error, options)) << error;
    }

    // The file with `records` saved in it, the store closed again.
    void SaveAndClose(const std::vector<std::pair<uint64_t, CBytes>>& records)
    {
        // Local to the function, so the file is closed and free for others when this returns. With
        // no records the call still leaves a file that has the store's table in it.
        CSqliteRecordStore store;
        Open(&store);
        std::string error;
        for (const auto& record : records)
            ASSERT_TRUE(store.Save(View(record.first, record.second), 5, &error)) << error;
    }

    CScopedTempDir m_Dir;
};

TEST_F(SqliteRecordStoreTest, RecordsOutliveTheStoreInAWriteAheadLog)
{
    const CBytes record = MakeRecord(1400000000, {{111, 5}});
    {
        // The block closes the store before the raw connection looks at the file; while the store
        // is open, another connection is turned away as busy.
        CSqliteRecordStore store;
        Open(&store);
        std::string error;
        ASSERT_TRUE(store.Save(View(42, record), 1400000000123, &error)) << error;
        // The checkpoint falls between the two saves, so entity 42 has been moved from the log
        // into the database file while entity 43 is written after it. Both must be there on
        // reopening.
        EXPECT_TRUE(store.Checkpoint(&error)) << error;
        ASSERT_TRUE(store.Save(View(43, record), 1400000000124, &error)) << error;
    }
    {
        CRawConnection other(DbPath());
        // Write-ahead logging is a lasting property of the database file, so a new connection
        // reports it without having set it.
        EXPECT_EQ("wal", other.Run("PRAGMA journal_mode"));
        EXPECT_EQ("2", other.Run("SELECT count(*) FROM lockout_records"));
    }
    CSqliteRecordStore reopened;
    Open(&reopened);
    for (uint64_t uid : {42u, 43u})
    {
        SLoadedRecord loaded;
        std::string message;
        ASSERT_EQ(ERecordLoad::Found, reopened.Load(uid, &loaded, &message)) << message;
        EXPECT_EQ(record, loaded.Bytes);
        // The two saves used times ending in 123 and 124, and the constant is chosen to meet both:
        // 81 + 42 = 123 and 81 + 43 = 124.
        EXPECT_EQ(1400000000081 + uid, loaded.SavedAt);
    }
}

TEST_F(SqliteRecordStoreTest, RowsOfAnotherProgramAreRefusedNotRead)
{
    // 170 lockouts fill the 1024 bytes a store takes by default; one more
    // does not fit.
    std::vector<std::pair<int32_t, uint16_t>> lockouts(170, {111, 5});
    // 4 + 170 * 6 = 1024 bytes, exactly the limit; the 171st lockout makes 1030.
    const CBytes full = MakeRecord(5, lockouts);
    lockouts.push_back({112, 5});
    const CBytes overFull = MakeRecord(5, lockouts);
    // Saves nothing, but makes the file and the table that the rows below are inserted into.
    SaveAndClose({});
    {
        CRawConnection other(DbPath());
        // SQLite lets a column hold values of another type. A BLOB column converts nothing, so the
        // text and the number stay what they are, and an INTEGER column keeps 'yesterday' as text
        // and 5.5 as a real number because neither can become an integer without loss. The store
        // therefore has to check the type of each value it reads.
        other.Run("INSERT INTO lockout_records VALUES (1, 'abcdefghij', 5)");
        other.Run("INSERT INTO lockout_records VALUES (2, 12345, 5)");
        other.Run("INSERT INTO lockout_records VALUES (3, x'0500000001', 5)");
        other.Run("INSERT INTO lockout_records VALUES (4, x'05000000', 'yesterday')");
        other.Run("INSERT INTO lockout_records VALUES (5, x'050000006f0000000500', 5.5)");
        // The same record bytes as row 5, now with a whole number as the time. Row 6 loading below
        // shows that row 5 is refused for its time alone.
        other.Run("INSERT INTO lockout_records VALUES (6, x'050000006f0000000500', 5)");
        other.Run("INSERT INTO lockout_records VALUES (7, zeroblob(5000000), 5)");
        auto hex = [](const CBytes& bytes)
        {
            std::string text;
            // Two hex digits and the terminating zero. The %02x format keeps the leading zero, so
            // 5 becomes 05 and each byte takes two digits, as an x'...' literal requires.
            char pair[3];
            for (uint8_t byte : bytes)
            {
                snprintf(pair, sizeof(pair), "%02x", byte);
                text += pair;
            }
            return text;
        };
        other.Run("INSERT INTO lockout_records VALUES (8, x'" + hex(full) + "', 5)");
        other.Run("INSERT INTO lockout_records VALUES (9, x'" + hex(overFull) + "', 5)");
    }
    CSqliteRecordStore store;
    Open(&store);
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
        {7, "5000000 bytes, longer than the 1024 bytes a record of this store may be"},
        {9, "1030 bytes, longer than the 1024 bytes a record of this store may be"},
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
    EXPECT_EQ(ERecordLoad::Found, store.Load(8, &loaded, nullptr));
    EXPECT_EQ(full, loaded.Bytes);

    // A host whose slot is smaller refuses what does not fit it.
    store.Close();
    SSqliteStoreOptions small;
    // Row 6 is exactly 10 bytes and must still load, so the limit is inclusive; row 8, which
    // loaded under the default limit, is now refused. The limit belongs to the opened store and
    // not to the file.
    small.MaxRecordBytes = 10;
    Open(&store, small);
    std::string message;
    EXPECT_EQ(ERecordLoad::Found, store.Load(6, &loaded, &message)) << message;
    EXPECT_EQ(ERecordLoad::Refused, store.Load(8, &loaded, &message));
    EXPECT_THAT(message, HasSubstr("1024 bytes, longer than the 10 bytes"));
}

TEST_F(SqliteRecordStoreTest, OpeningWhatIsNotARecordStoreSaysWhy)
{
    // 4096 bytes without the header of an SQLite database, so SQLite itself rejects the file.
    const std::string garbage = (m_Dir.Path() / "garbage.db").string();
    {
        std::ofstream out(garbage, std::ios::binary);
        out << std::string(4096, 'x');
    }
    const std::string directory = m_Dir.Path().string();
    struct SCase
    {
        std::string Path;
        const char* Reason;
    } cases[] = {
        {garbage, "cannot open: file is not a database"},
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
        EXPECT_THAT(error, HasSubstr(c.Path + ": " + c.Reason));
        SLoadedRecord loaded;
        std::string message;
        // A store that is not open answers Failed and not Missing, so a host can tell "the record
        // could not be read" from "this entity has none" and does not take an error for a new
        // entity.
        EXPECT_EQ(ERecordLoad::Failed, store.Load(1, &loaded, &message));
        EXPECT_FALSE(store.Save(View(1, MakeRecord(1, {})), 1, &message));
    }
}

// A table another program made, or changed: saves to it could report done
// while the row is missing or old, and loads could refuse every row. The
// store takes the table only when it is the store's own shape and carries no
// trigger; a table made otherwise in that shape is the store's.
struct STableCase
{
    const char* Name;
    // May hold several statements, such as a table and its trigger; the raw connection runs them
    // all.
    const char* Sql;
    // Empty: the store takes the table.
    const char* Reason;
};

void PrintTo(const STableCase& c, std::ostream* out)
{
    *out << c.Name;
}

// The parameter comes in through WithParamInterface because SqliteRecordStoreTest already derives
// from Test. TestWithParam would bring in a second Test base.
class SqliteTableShapeTest : public SqliteRecordStoreTest,
                             public ::testing::WithParamInterface<STableCase>
{
};

const char STORE_TABLE[] = "CREATE TABLE lockout_records (uid INTEGER PRIMARY KEY, "
                           "record BLOB NOT NULL, saved_at INTEGER NOT NULL);";

TEST_P(SqliteTableShapeTest, OpenTakesOnlyTheStoresOwnTable)
{
    const STableCase& c = GetParam();
    {
        CRawConnection other(DbPath());
        other.Run("PRAGMA journal_mode = WAL");
        other.Run(c.Sql);
        // Into the tables that have these columns.
        other.Try("INSERT INTO lockout_records (uid, record, saved_at) VALUES (1, x'05000000', 9)");
    }
    // The connection is a temporary that closes at the end of this statement, before the store
    // tries to take the file. The count is compared again after a refusal.
    const std::string rows = CRawConnection(DbPath()).Run("SELECT count(*) FROM lockout_records");
    CSqliteRecordStore store;
    std::string error;
    const bool opened = store.Open(DbPath(), &error);
    if (c.Reason[0] == '\0')
    {
        ASSERT_TRUE(opened) << error;
        const CBytes record = MakeRecord(7, {{111, 3}});
        // Entity 1 already has the row inserted above with time 9, and entity 2 has none, so the
        // two saves cover replacing a row and adding one. They use the times 10 and 11, which is 9
        // + uid in the check below.
        ASSERT_TRUE(store.Save(View(1, record), 10, &error)) << error;
        ASSERT_TRUE(store.Save(View(2, record), 11, &error)) << error;
        for (uint64_t uid : {1u, 2u})
        {
            SLoadedRecord loaded;
            ASSERT_EQ(ERecordLoad::Found, store.Load(uid, &loaded, &error)) << error;
            EXPECT_EQ(record, loaded.Bytes);
            EXPECT_EQ(static_cast<int64_t>(9 + uid), loaded.SavedAt);
        }
        return;
    }
    EXPECT_FALSE(opened);
    // A refused Open has to leave the store closed, otherwise later saves would go into the
    // foreign table.
    EXPECT_FALSE(store.IsOpen());
    EXPECT_THAT(error, HasSubstr(DbPath() +
                                 ": not a lockout record store: the lockout_records "
                                 "table is refused: " +
                                 c.Reason));
    // The refused file is left as it was.
    CRawConnection other(DbPath());
    EXPECT_EQ(rows, other.Run("SELECT count(*) FROM lockout_records"));
}

const STableCase TABLE_CASES[] = {
    {"TheStoresOwn", STORE_TABLE, ""},
    {"SameShapeOtherCase",
     "CREATE TABLE Lockout_Records (UID integer, Record blob, Saved_At Integer, "
     "PRIMARY KEY (uid))",
     ""},
    {"SavedAtText",
     "CREATE TABLE lockout_records (uid INTEGER PRIMARY KEY, record BLOB, saved_at TEXT)",
     "column 3 is saved_at TEXT, where the store keeps saved_at INTEGER"},
    {"RecordUntyped",
     "CREATE TABLE lockout_records (uid INTEGER PRIMARY KEY, record, saved_at "
     "INTEGER)",
     "column 2 is record, where the store keeps record BLOB"},
    {"NoKey", "CREATE TABLE lockout_records (uid INTEGER, record BLOB, saved_at INTEGER)",
     "column 1 is uid INTEGER, where the store keeps uid INTEGER PRIMARY KEY"},
    {"KeyOfTwoColumns",
     "CREATE TABLE lockout_records (uid INTEGER, record BLOB, saved_at INTEGER, "
     "PRIMARY KEY (uid, saved_at))",
     "column 3 is saved_at INTEGER (key column 2), where the store keeps saved_at INTEGER"},
    {"OtherNames", "CREATE TABLE lockout_records (uid INTEGER PRIMARY KEY, data BLOB)",
     "column 2 is data BLOB, where the store keeps record BLOB"},
    {"ExtraColumn",
     "CREATE TABLE lockout_records (uid INTEGER PRIMARY KEY, record BLOB, saved_at INTEGER, "
     "note TEXT)",
     "it has 4 columns, where the store keeps 3"},
    {"GeneratedColumn",
     "CREATE TABLE lockout_records (uid INTEGER PRIMARY KEY, record BLOB, saved_at INTEGER, "
     "size INTEGER AS (length(record)))",
     "it has 4 columns"},
    {"AView",
     "CREATE TABLE kept (uid INTEGER PRIMARY KEY, record BLOB, saved_at INTEGER);"
     "CREATE VIEW lockout_records AS SELECT * FROM kept;"
     "CREATE TRIGGER keep INSTEAD OF INSERT ON lockout_records "
     "BEGIN INSERT INTO kept VALUES (NEW.uid, NEW.record, NEW.saved_at); END",
     "it is a view, not a table"},
    {"InsertIgnored",
     "CREATE TABLE lockout_records (uid INTEGER PRIMARY KEY, record BLOB, saved_at INTEGER);"
     "CREATE TRIGGER drop_new BEFORE INSERT ON lockout_records "
     "WHEN NEW.uid > 1 BEGIN SELECT RAISE(IGNORE); END",
     "it carries the trigger drop_new, which can drop or change what a save writes"},
    {"InsertDeleted",
     "CREATE TABLE lockout_records (uid INTEGER PRIMARY KEY, record BLOB, saved_at INTEGER);"
     "CREATE TRIGGER forget AFTER INSERT ON lockout_records WHEN NEW.uid > 1 "
     "BEGIN DELETE FROM lockout_records WHERE uid = NEW.uid; END",
     "it carries the trigger forget"},
    {"UpdateIgnored",
     "CREATE TABLE lockout_records (uid INTEGER PRIMARY KEY, record BLOB, saved_at INTEGER);"
     "CREATE TRIGGER keep_old BEFORE UPDATE ON lockout_records "
     "BEGIN SELECT RAISE(IGNORE); END",
     "it carries the trigger keep_old"},
};
INSTANTIATE_TEST_SUITE_P(SqliteRecordStore, SqliteTableShapeTest, ::testing::ValuesIn(TABLE_CASES),
                         SCaseName());

// A table whose constraint drops a row without an error (ON CONFLICT
// IGNORE): every record of a round shares its save time, so all but one are
// dropped. The round fails with the reason and keeps none of its records.
TEST_F(SqliteRecordStoreTest, ASaveTheTableDoesNotKeepWholeFailsAndKeepsNothing)
{
    {
        CRawConnection other(DbPath());
        other.Run("PRAGMA journal_mode = WAL");
        // The columns are the store's own and there is no trigger, so Open takes this table. The
        // fault can only show when a save checks what the table kept.
        other.Run("CREATE TABLE lockout_records (uid INTEGER PRIMARY KEY, record BLOB NOT NULL, "
                  "saved_at INTEGER NOT NULL, UNIQUE (saved_at) ON CONFLICT IGNORE)");
    }
    CSqliteRecordStore store;
    Open(&store);
    const CBytes old = MakeRecord(10, {{111, 5}});
    const CBytes fresh = MakeRecord(20, {{112, 7}});
    std::string error;
    // The two saves need different times, as a second row with time 10000 would be dropped by the
    // constraint.
    ASSERT_TRUE(store.Save(View(1, old), 10000, &error)) << error;
    ASSERT_TRUE(store.Save(View(2, old), 10001, &error)) << error;

    // Entity 1's row takes the save time, entity 3's new row is dropped.
    std::vector<SRecordToSave> round = {View(1, fresh), View(3, fresh), View(4, fresh)};
    // Entity 1 is updated to time 20000 first. Entity 3's insert then collides with that time and
    // is skipped without an error from SQLite, so the store must notice the missing row by itself.
    // Undoing the round also gives entity 1 its old record back, which the loop below checks.
    EXPECT_FALSE(store.SaveRound(round.data(), round.size(), 20000, &error));
    EXPECT_THAT(error, HasSubstr(DbPath() + ": the record of entity 3 is not saved: the table "
                                            "kept no row for it"));
    // A new entity's row, dropped for the save time of another.
    EXPECT_FALSE(store.Save(View(4, fresh), 10000, &error));
    EXPECT_THAT(error, HasSubstr("the record of entity 4 is not saved"));
    for (uint64_t uid : {1u, 2u})
    {
        SLoadedRecord loaded;
        ASSERT_EQ(ERecordLoad::Found, store.Load(uid, &loaded, nullptr));
        EXPECT_EQ(old, loaded.Bytes) << uid;
    }
    SLoadedRecord loaded;
    EXPECT_EQ(ERecordLoad::Missing, store.Load(3, &loaded, nullptr));
    EXPECT_EQ(ERecordLoad::Missing, store.Load(4, &loaded, nullptr));
    // 30000 is used by no row, so this save succeeds and shows that the two failures left no open
    // transaction behind.
    EXPECT_TRUE(store.Save(View(3, fresh), 30000, &error)) << error;
}

// One store owns its file for its life: a second store on it, or another
// program, is refused at once and not after a wait, and the file is free
// again when the first store closes.
TEST_F(SqliteRecordStoreTest, OneStoreOwnsItsFileUntilItCloses)
{
    struct SCase
    {
        const char* Name;
        bool Existing;
    } cases[] = {{"a new file", false}, {"a file of records", true}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CScopedStoreFile file((m_Dir.Path() / (std::string(c.Name) + ".db")).string());
        if (c.Existing)
        {
            // Closes at the end of the block, so that `first` finds the file free.
            CSqliteRecordStore maker;
            std::string error;
            ASSERT_TRUE(maker.Open(file.Path(), &error)) << error;
            ASSERT_TRUE(maker.Save(View(1, MakeRecord(5, {})), 5, &error)) << error;
        }
        CSqliteRecordStore first;
        std::string error;
        ASSERT_TRUE(first.Open(file.Path(), &error)) << error;
        CCountingWaitClock clock;
        // With a bound of 0 the second store must give up without sleeping. The shared clock
        // counts over both of its Open calls, and the check at the end expects no sleep from
        // either.
        SSqliteStoreOptions noWait;
        noWait.LockWaitMs = 0;
        noWait.WaitClock = &clock;
        CSqliteRecordStore second;
        EXPECT_FALSE(second.Open(file.Path(), &error, noWait));
        EXPECT_THAT(error, HasSubstr(file.Path() + ": is in use by another record store, in "
                                                   "this process or another (one server "
                                                   "process owns a store file at a time)"));
        EXPECT_FALSE(second.IsOpen());
        {
            CRawConnection other(file.Path());
            // The raw connection sets no busy timeout, so SQLite answers SQLITE_BUSY at once
            // instead of retrying.
            EXPECT_EQ(SQLITE_BUSY, other.Try("SELECT count(*) FROM lockout_records"));
        }
        ASSERT_TRUE(first.Save(View(2, MakeRecord(6, {})), 6, &error)) << error;
        first.Close();
        // The same object that was refused before: a failed Open must leave it fit for another
        // try.
        ASSERT_TRUE(second.Open(file.Path(), &error, noWait)) << error;
        SLoadedRecord loaded;
        EXPECT_EQ(ERecordLoad::Found, second.Load(2, &loaded, &error)) << error;
        EXPECT_EQ(0, clock.Sleeps());
    }
}

// RecordStoreWriter, a server process saving rounds, owns the file while it
// runs; once it is gone this process owns it and a new writer is refused.
TEST_F(SqliteRecordStoreTest, AStoreInAnotherProcessIsRefused)
{
    const std::string program =
        CChildProcess::ProgramDirectory() + "/RecordStoreWriter" + CChildProcess::PROGRAM_SUFFIX;
    std::string error;
    {
        CChildProcess writer;
        ASSERT_TRUE(writer.Start(program, {DbPath(), "10", "1"}, &error)) << error;
        std::vector<uint8_t> frame;
        // The first frame arrives once the writer has saved a round, so it surely owns the file by
        // now. Without this read the Open below would race against the writer's start.
        ASSERT_TRUE(writer.Channel().ReadFrame(&frame)) << "the writer stopped";
        CSqliteRecordStore store;
        EXPECT_FALSE(store.Open(DbPath(), &error));
        EXPECT_THAT(error, HasSubstr(DbPath() + ": is in use by another record store"));
        ASSERT_TRUE(writer.Kill());
        // Waiting for the process to end matters: until it is gone, its locks may still be on the
        // file and the Open below could be refused.
        writer.Wait();
    }
    CSqliteRecordStore store;
    Open(&store);
    SLoadedRecord loaded;
    EXPECT_EQ(ERecordLoad::Found, store.Load(10, &loaded, &error)) << error;
    CChildProcess refused;
    // Starts at round 1000, far above what the first writer reached. As the round number is also
    // the saved time, a time below 1000 at the end shows that none of this writer's rounds got
    // into the file.
    ASSERT_TRUE(refused.Start(program, {DbPath(), "10", "1000"}, &error)) << error;
    std::vector<uint8_t> frame;
    EXPECT_FALSE(refused.Channel().ReadFrame(&frame)) << "a second writer saved a round";
    EXPECT_EQ(1, refused.Wait());
    EXPECT_EQ(ERecordLoad::Found, store.Load(10, &loaded, &error)) << error;
    EXPECT_GT(1000, loaded.SavedAt) << "the refused writer's round is in the file";
}

// While another program holds the file, Open waits for it no longer than
// the host's bound, measured on the store's wait clock, then fails with the
// reason; a bound of 0 does not wait at all.
TEST_F(SqliteRecordStoreTest, OpenWaitsForAHeldFileNoLongerThanTheBound)
{
    SaveAndClose({{1, MakeRecord(5, {})}});
    CRawConnection holder(DbPath());
    holder.Run("PRAGMA locking_mode = EXCLUSIVE");
    holder.Run("SELECT count(*) FROM lockout_records");
    // 7 and 1 are there for the last sleep: the total must equal the bound exactly, so a store
    // that sleeps in fixed steps has to cut the final one to what is left.
    for (int bound : {50, 7, 1, 0})
    {
        SCOPED_TRACE(bound);
        CCountingWaitClock clock;
        SSqliteStoreOptions options;
        options.LockWaitMs = bound;
        options.WaitClock = &clock;
        CSqliteRecordStore store;
        std::string error;
        EXPECT_FALSE(store.Open(DbPath(), &error, options));
        EXPECT_THAT(error, HasSubstr(DbPath() + ": is in use by another record store"));
        EXPECT_EQ(bound, clock.Slept());
        if (bound > 0)
        {
            EXPECT_GE(clock.Sleeps(), 1);
            EXPECT_THAT(error, HasSubstr("gave up after waiting " + std::to_string(bound) + " ms"));
        }
    }
}

// A store that cannot be written is refused at Open, before any wait, with
// the reason; not at the first save.
struct SReadOnlyCase
{
    // The three flags are independent. The file or its directory may lose the write permission,
    // and NewFile removes the database first, so that Open has to create it.
    const char* Name;
    bool FileReadOnly;
    bool DirectoryReadOnly;
    // Open a file not there yet.
    bool NewFile;
    // What follows the path.
    const char* Reason;
};

void PrintTo(const SReadOnlyCase& c, std::ostream* out)
{
    *out << c.Name;
}

class SqliteReadOnlyTest : public SqliteRecordStoreTest,
                           public ::testing::WithParamInterface<SReadOnlyCase>
{
};

// Opens a store on `path` with a counting wait clock: "opened" or
// "refused", the reason, and how long the store waited.
std::string OpenCountingTheWait(const std::string& path)
{
    CCountingWaitClock clock;
    SSqliteStoreOptions options;
    // Only the clock is replaced and the wait bound keeps its default, so "slept 0" shows that the
    // store recognised the refusal as one that waiting cannot cure.
    options.WaitClock = &clock;
    CSqliteRecordStore store;
    std::string error;
    const bool opened = store.Open(path, &error, options);
    // One string with three parts, because the Linux test runs this in a child process and only
    // text comes back through the pipe: "refused", the reason and "slept 0", each on its own line.
    return std::string(opened ? "opened" : "refused") + "\n" + error + "\nslept " +
           std::to_string(clock.Slept());
}

#if !defined(_WIN32)

// What a child process made by fork wrote to its pipe, and how it ended.
struct SChildRun
{
    // The defaults describe a run that did not happen. If the pipe or the fork fails, Exited stays
    // false and the test's check on it fails.
    bool Exited = false;
    int Status = -1;
    int Signal = 0;
    std::string Output;
};

// Runs `work` in a child process of its own (for a limit or a user id this
// process must not take on) and gives back the text it answers.
SChildRun RunInChild(const std::function<std::string()>& work)
{
    SChildRun run;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return run;
    const pid_t child = fork();
    if (child == 0)
    {
        // The child only writes. Each side closes the end it does not use.
        close(pipeEnds[0]);
        // Runs in a copy of the test process, so a GoogleTest failure recorded here would not
        // reach the parent. Whatever the test needs to check must be in the returned text.
        const std::string output = work();
        size_t written = 0;
        // A pipe may take fewer bytes than offered, so the rest is written until all is out or the
        // pipe fails.
        while (written < output.size())
        {
            const ssize_t now =
                write(pipeEnds[1], output.data() + written, output.size() - written);
            if (now <= 0)
                break;
            written += static_cast<size_t>(now);
        }
        // _exit and not exit: the exit handlers and the buffered output copied from the parent
        // belong to the parent, and must not be run or printed a second time.
        _exit(0);
    }
    // The parent must close its copy of the write end before reading. While any write end is open,
    // read does not report the end of the output and the loop would wait forever.
    close(pipeEnds[1]);
    char buffer[4096];
    ssize_t got = 0;
    // The output is read to its end before waitpid. In the other order, a child with more text
    // than the pipe holds would block in write while the parent waits for it. A failed fork gives
    // -1, which skips both steps.
    while (child > 0 && (got = read(pipeEnds[0], buffer, sizeof(buffer))) > 0)
        run.Output.append(buffer, static_cast<size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child)
    {
        run.Exited = WIFEXITED(status);
        run.Status = run.Exited ? WEXITSTATUS(status) : -1;
        run.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return run;
}

// The user a root test process drops to, so that file modes count.
const uid_t NOBODY = 65534;

TEST_P(SqliteReadOnlyTest, OpenRefusesAtOnce)
{
    const SReadOnlyCase& c = GetParam();
    const fs::path directory = m_Dir.Path() / "store";
    fs::create_directory(directory);
    const std::string path = (directory / (c.NewFile ? "new.db" : "records.db")).string();
    {
        // The file is made in the NewFile case as well, since the chown below needs it to exist;
        // it is removed after that. Closing the store here leaves the child a file that nobody
        // holds.
        CSqliteRecordStore store;
        std::string error;
        ASSERT_TRUE(store.Open(path, &error)) << error;
        ASSERT_TRUE(store.Save(View(1, MakeRecord(5, {})), 5, &error)) << error;
    }
    const bool root = geteuid() == 0;
    if (root)
    {
        // The child drops its root rights and still has to pass through the temporary directory to
        // reach the store's own one.
        fs::permissions(m_Dir.Path(), fs::perms::all);
        ASSERT_EQ(0, chown(directory.c_str(), NOBODY, NOBODY));
        ASSERT_EQ(0, chown(path.c_str(), NOBODY, NOBODY));
    }
    if (c.NewFile)
        fs::remove(path);
    const fs::perms readOnly =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    // The directory keeps its search permission. Without it not even the existing file could be
    // reached, and Open would fail for that reason instead of for the log that cannot be made
    // beside it.
    const fs::perms search = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    if (c.FileReadOnly)
        fs::permissions(path, readOnly);
    if (c.DirectoryReadOnly)
        fs::permissions(directory, readOnly | search);
    const SChildRun run = RunInChild(
        [&]
        {
            // The group goes first: once the user id is dropped, the process no longer has the
            // right to change its group. A failure comes back as text and fails the checks on the
            // output.
            if (root && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
                return std::string("cannot become nobody");
            return OpenCountingTheWait(path);
        });
    // Gives the directory its write permission back before any check can end the test, so that the
    // files in it can be removed.
    fs::permissions(directory, fs::perms::owner_all);
    ASSERT_TRUE(run.Exited) << run.Output;
    EXPECT_EQ(0, run.Status);
    EXPECT_THAT(run.Output, HasSubstr("refused\n" + path + ": " + c.Reason));
    EXPECT_THAT(run.Output, HasSubstr("\nslept 0"));
}

// --- The file-size limit ---------------------------------------------------------------

// Past the limit a write fails with EFBIG and the store says so; the signal
// the system also raises would end the process, so each case runs in a child
// and the child must end by itself. What the store held stays, and once the
// limit is lifted it saves again.
struct SFileSizeCase
{
    const char* Name;
    // What the child does under the limit; its answer's lines.
    std::string (*Run)(const std::string& path);
    // Each of these must occur somewhere in the child's text; their order is not checked.
    std::vector<const char*> Answers;
};

void PrintTo(const SFileSizeCase& c, std::ostream* out)
{
    *out << c.Name;
}

void LimitFileSize(rlim_t bytes)
{
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is changed. A process may raise it again up to the hard limit, which is
    // how the cases lift it later on.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

uintmax_t FileSize(const std::string& path)
{
    // The overload with an error code does not throw, so a file that is missing counts as 0 bytes.
    std::error_code failed;
    const uintmax_t size = fs::file_size(path, failed);
    return failed ? 0 : size;
}

// A round of `entities` records with save time `saveTime`: entity u keeps ID u
// for 9 minutes and ID -1 for 30.
std::vector<CBytes> RoundRecords(size_t entities, int32_t saveTime)
{
    // Each record is 16 bytes: 4 for the save time and two lockouts of 6. The entity's own ID in
    // it makes the records of a round differ.
    std::vector<CBytes> records;
    for (size_t u = 1; u <= entities; ++u)
        records.push_back(MakeRecord(saveTime, {{static_cast<int32_t>(u), 9}, {-1, 30}}));
    return records;
}

bool SaveRoundOf(CSqliteRecordStore& store, const std::vector<CBytes>& records, int64_t savedAt,
                 std::string* error)
{
    // Entity u takes records[u - 1], as UIDs start at 1. The views point into `records`, which the
    // caller keeps alive through the call, even when it is a temporary.
    std::vector<SRecordToSave> round;
    for (size_t u = 1; u <= records.size(); ++u)
        round.push_back(View(u, records[u - 1]));
    return store.SaveRound(round.data(), round.size(), savedAt, error);
}

std::string SavedAtOf(CSqliteRecordStore& store, uint64_t uid)
{
    SLoadedRecord loaded;
    std::string message;
    // Folds the three outcomes into one word or message for the child's answer: the saved time,
    // "missing", or the reason the load gave.
    const ERecordLoad answer = store.Load(uid, &loaded, &message);
    return answer == ERecordLoad::Found     ? std::to_string(loaded.SavedAt)
           : answer == ERecordLoad::Missing ? "missing"
                                            : message;
}

class SqliteFileSizeLimitTest : public SqliteRecordStoreTest,
                                public ::testing::WithParamInterface<SFileSizeCase>
{
};

TEST_P(SqliteFileSizeLimitTest, TheStoreFailsAndTheProcessLives)
{
    const SFileSizeCase& c = GetParam();
    const std::string path = DbPath();
    // "lived" is added only after the case has returned. If the signal for the file-size limit
    // ended the child, the word is missing and Exited is false.
    const SChildRun run = RunInChild([&] { return c.Run(path) + "\nlived"; });
    EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal << ": " << run.Output;
    EXPECT_EQ(0, run.Status);
    for (const char* answer : c.Answers)
        EXPECT_THAT(run.Output, HasSubstr(answer));
    EXPECT_THAT(run.Output, HasSubstr("\nlived"));
}

const SFileSizeCase FILE_SIZE_CASES[] = {
    {"OpenOfANewFile",
     [](const std::string& path)
     {
         // With a limit of 0 the first byte written to any file already fails, so a new database
         // cannot be set up.
         LimitFileSize(0);
         CSqliteRecordStore store;
         std::string error;
         const bool opened = store.Open(path, &error);
         LimitFileSize(RLIM_INFINITY);
         // The same object opens the file once the limit is gone. The answer is put together after
         // this call and still prints the first reason from `error`, so the expected lines hold
         // only if a successful Open leaves the string alone.
         const bool reopened = store.Open(path, &error);
         return std::string(opened ? "opened" : error) + "\n" +
                (reopened ? "then opened" : "then " + error);
     },
     {": cannot open: disk I/O error", "; a write met the process's file-size limit (EFBIG)",
      "then opened"}},
    {"SaveRound",
     [](const std::string& path)
     {
         CSqliteRecordStore store;
         std::string error;
         if (!store.Open(path, &error) || !SaveRoundOf(store, RoundRecords(10, 1), 1000, &error))
             return error;
         // Leaves 8192 bytes of room beyond the present log. The 3000 records of the next round
         // hold 48000 bytes by themselves, so the write starts and then fails partway through the
         // round.
         LimitFileSize(FileSize(path + "-wal") + 8192);
         const bool saved = SaveRoundOf(store, RoundRecords(3000, 2), 2000, &error);
         // Both loads run with the limit still in force. Entity 1 must show the time of the first
         // round and entity 3000 must be missing, so nothing of the broken round is visible.
         std::string answer = (saved ? "saved" : error) + "\nentity 1 " + SavedAtOf(store, 1) +
                              ", entity 3000 " + SavedAtOf(store, 3000);
         LimitFileSize(RLIM_INFINITY);
         // The same store, without being reopened, must take a whole round again after the
         // failure.
         const bool then = SaveRoundOf(store, RoundRecords(3000, 3), 3000, &error);
         return answer + "\n" + (then ? "then saved" : "then " + error) + ", entity 3000 " +
                SavedAtOf(store, 3000);
     },
     {"disk I/O error", "; a write met the process's file-size limit (EFBIG)",
      "entity 1 1000, entity 3000 missing", "then saved, entity 3000 3000"}},
    {"CheckpointAndClose",
     [](const std::string& path)
     {
         std::string answer;
         {
             CSqliteRecordStore store;
             std::string error;
             if (!store.Open(path, &error) ||
                 !SaveRoundOf(store, RoundRecords(3000, 1), 1000, &error))
                 return error;
             // The limit is the present size of the database file, so the checkpoint fails as soon
             // as it has to make the file longer with pages from the log.
             LimitFileSize(FileSize(path));
             answer = store.Checkpoint(&error) ? "checkpointed" : error;
             // The failed checkpoint loses nothing: the round is still read from the log, now and
             // after the store has been closed under the limit and opened again.
             answer += "\nentity 3000 " + SavedAtOf(store, 3000);
             // The store closes under the limit too.
         }
         LimitFileSize(RLIM_INFINITY);
         CSqliteRecordStore store;
         std::string error;
         return answer + "\n" +
                (store.Open(path, &error) ? "reopened, entity 3000 " + SavedAtOf(store, 3000)
                                          : error);
     },
     {": cannot checkpoint: disk I/O error", "; a write met the process's file-size limit (EFBIG)",
      "\nentity 3000 1000", "reopened, entity 3000 1000"}},
};
INSTANTIATE_TEST_SUITE_P(SqliteRecordStore, SqliteFileSizeLimitTest,
                         ::testing::ValuesIn(FILE_SIZE_CASES), SCaseName());

#else // Windows

TEST_P(SqliteReadOnlyTest, OpenRefusesAtOnce)
{
    const SReadOnlyCase& c = GetParam();
    if (c.DirectoryReadOnly)
        GTEST_SKIP() << "a read-only directory keeps no file from being made in it on Windows";
    // Holds because the case that opens a new file also has a read-only directory, and was skipped
    // above.
    ASSERT_FALSE(c.NewFile);
    const std::string path = DbPath();
    SaveAndClose({{1, MakeRecord(5, {})}});
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Opens for appending, so that the probe leaves the content alone. If it succeeds, the
    // read-only mode is not enforced here and the test would prove nothing.
    if (std::ofstream(path, std::ios::binary | std::ios::app))
    {
        fs::permissions(path, fs::perms::owner_all);
        GTEST_SKIP() << "this system lets the user write a read-only file (wine run as root)";
    }
    const std::string answer = OpenCountingTheWait(path);
    // Restored before the checks, since Windows does not delete a file that is marked read-only.
    fs::permissions(path, fs::perms::owner_all);
    EXPECT_THAT(answer, HasSubstr("refused\n" + path + ": " + c.Reason));
    EXPECT_THAT(answer, HasSubstr("\nslept 0"));
}

// The file-size limit is a Linux one (RLIMIT_FSIZE, SIGXFSZ): Windows has
// neither, and the store's hold of the signal does nothing there.

#endif

// In the second case the database file itself can be written, and only the log beside it cannot be
// made. In the third there is no file to find fault with, so the reason is SQLite's own message
// for failing to create one.
const SReadOnlyCase READ_ONLY_CASES[] = {
    {"File", true, false, false, "is read-only: the file cannot be written"},
    {"Directory", false, true, false,
     "is read-only: its directory does not let the write-ahead log be made beside it"},
    {"NewFileInADirectory", false, true, true, "cannot open: unable to open database file"},
};
INSTANTIATE_TEST_SUITE_P(SqliteRecordStore, SqliteReadOnlyTest,
                         ::testing::ValuesIn(READ_ONLY_CASES), SCaseName());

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
    // All four runs use the same file. Each writer starts after the round found by the run before,
    // so later runs also test going on from a file that a killed process left behind.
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
            // The frame is the number of the confirmed round, lowest byte first: 2C 01 00 00 is
            // 300. The top byte is cast before the shift because 128 or more shifted by 24 would
            // overflow a signed int.
            confirmed =
                frame[0] | frame[1] << 8 | frame[2] << 16 | static_cast<uint32_t>(frame[3]) << 24;
        }
        ASSERT_TRUE(writer.Kill());
        // A killed process has no exit status of its own, which Wait reports as -1. After it the
        // file is free for the store below.
        EXPECT_EQ(-1, writer.Wait());

        CSqliteRecordStore store;
        Open(&store);
        SLoadedRecord first;
        ASSERT_EQ(ERecordLoad::Found, store.Load(1, &first, nullptr));
        const int64_t round = first.SavedAt;
        // Not an equality: the writer may have committed the next round before the kill reached
        // it. That is allowed as long as the round is whole, which the loop checks by holding
        // every entity to the round of entity 1.
        EXPECT_GE(round, static_cast<int64_t>(confirmed)) << "a confirmed round was lost";
        for (uint32_t u = 1; u <= entities; ++u)
        {
            SLoadedRecord loaded;
            std::string message;
            ASSERT_EQ(ERecordLoad::Found, store.Load(u, &loaded, &message)) << u << ": " << message;
            ASSERT_EQ(round, loaded.SavedAt) << "entity " << u << " is from another round";
            // The expected record follows from the round number alone: save time `round`, and ID u
            // for round % 30 + 1 minutes. Round 29 gives 30 minutes and round 30 gives 1.
            ASSERT_EQ(
                MakeRecord(static_cast<int32_t>(round),
                           {{static_cast<int32_t>(u), static_cast<uint16_t>(round % 30 + 1)}}),
                loaded.Bytes)
                << "entity " << u;
        }
        // Going on above the round found keeps the numbers rising over the runs, so a leftover
        // from an earlier writer could not pass for a new round.
        next = static_cast<uint32_t>(round) + 1;
    }
}

// --- A relog through the store, with the library's server part --------------------------

class RecordStoreRelogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fake clock and the trace sink are shared by the whole process, so what an earlier
        // test left in them is cleared first.
        FakeClock::Reset();
        ModuleTraceSink().Clear();
        // A server takes 200 ms off: 5 minutes on Slash, 90 minutes on Nova.
        m_Script = MakeScript(
            Root({TypeGroup(100, 1,
                            {SubGroup(110, {Operation(111, 1, {Affect(111, 300200)}),
                                            Operation(112, 2, {Affect(112, 5400200)})})})}));
        // The loader gets a plain pointer; the fixture keeps the ownership of the script tree.
        m_Loader.SetLoad(1, CFakeScriptLoader::DELIVER_LOADED, m_Script.get(), "test");
        ASSERT_EQ(1, CreateLockoutSysObject(&m_Sys, &ModuleTraceSink(), &m_Loader, nullptr, 0));
    }
    void TearDown() override
    {
        // Released before the members are destroyed, as the object was created with a pointer to
        // m_Loader.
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
        // The tick and the calendar both move by 30 seconds. Of the 5 minutes, 270000 ms are left,
        // and a record keeps whole minutes, so 4 are saved.
        FakeClock::Advance(30000);
        FakeClock::SetCalendarTime(1400000030);
        // The record goes in two steps: the part writes it into the entity's slot of 1024 bytes,
        // then the entity hands it to the store. The second time is in milliseconds, while the one
        // inside the record is in seconds.
        ASSERT_EQ(1, hero.SaveRecord(part, 1024));
        ASSERT_TRUE(hero.StoreRecord(store, 1400000030000, &error)) << error;
        part->Release();
    }
    // Another server process, a minute later.
    CServerEntity again(42, "hero");
    FakeClock::SetCalendarTime(1400000090);
    // A new process has a tick count of its own, unrelated to the old one, so what is left must be
    // worked out from calendar time: 60 seconds after the save.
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
        // 3 minutes are 180000 ms, and they count from the moment of restoring: the start tick is
        // the present 5000.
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
    // Gives the entity a valid record before the load. The check for a null record below then
    // shows that a refused load clears it, so that Create cannot restore lockouts left from
    // earlier.
    again.SetRecord(MakeRecord(1400000090, {{111, 5}}));
    EXPECT_EQ(ERecordLoad::Refused, again.LoadRecord(store, &message));
    EXPECT_THAT(message, HasSubstr("the record of entity 42 is refused: lockout 1 (ID 111) keeps "
                                   "45 minutes"));
    EXPECT_EQ(nullptr, again.RecordData());
    ILockoutPart* part = m_Sys->CreatePart();
    ASSERT_EQ(1, part->Create(&again, again.RecordData(), again.RecordLength()));
    EXPECT_EQ(1, part->CanPerform(1, 1));
    // -1 is the answer when no lockout is running, which differs from one with 0 ms left.
    EXPECT_EQ(-1, part->GetDuration(1, 1));
    part->Release();
}

} // namespace

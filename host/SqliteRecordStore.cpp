/*
 * Keeps one record per uid as a row of a single SQLite table, over one connection that holds its
 * file. Open goes through OpenFile, which connects, takes the log mode, checks the table and
 * prepares the five statements that saves and loads reuse until Close. Save and SaveRound check
 * lengths, then write one transaction in WriteRound; Load judges a row before copying it out.
 * Open, SaveRound, Load and Checkpoint each reset the shared wait state, which OnBusy fills and
 * Reason reads, so a failure's reason must be built before the connection is closed or used again.
 */
#include "SqliteRecordStore.h"

#include "StoreFiles.h"

#include <sqlite3.h>

#include <string.h>

#include <chrono>

namespace
{

// INTEGER PRIMARY KEY makes uid the rowid itself, so it can only be a 64-bit integer. The other
// two columns accept values of other storage classes despite their declared types, which is why a
// load asks typeof() for both.
const char CREATE_TABLE[] = "CREATE TABLE IF NOT EXISTS lockout_records ("
                            "uid INTEGER PRIMARY KEY, "
                            "record BLOB NOT NULL, "
                            "saved_at INTEGER NOT NULL)";
// A conflict updates the row in place, so a first save and a later one of the same uid both count
// as one changed row. Write relies on that count.
const char UPSERT[] = "INSERT INTO lockout_records (uid, record, saved_at) VALUES (?1, ?2, ?3) "
                      "ON CONFLICT (uid) DO UPDATE SET record = excluded.record, "
                      "saved_at = excluded.saved_at";
// The bytes only when they are a blob the store may load: a row of a
// hundred megabytes is refused by its length, never read.
const char SELECT[] = "SELECT typeof(record), length(record), saved_at, "
                      "CASE WHEN typeof(record) = 'blob' AND length(record) <= ?2 "
                      "THEN record END, typeof(saved_at) "
                      "FROM lockout_records WHERE uid = ?1";
// Table names match in any letter case, hence NOCASE. The order makes the trigger named in a
// refusal the same each time.
const char TRIGGERS[] = "SELECT name FROM sqlite_schema WHERE type = 'trigger' "
                        "AND tbl_name = 'lockout_records' COLLATE NOCASE ORDER BY name";

// The table's columns as the store made them; a table made otherwise with
// the same names, declared types and key (any letter case) is the same.
struct SColumn
{
    const char* Name;
    const char* Type;
    int Key; // position in the primary key, 0: not in it
};
// Order matters: CheckTable compares the nth column of the table with the nth entry here, so the
// same columns in another order are refused.
const SColumn COLUMNS[] = {
    {"uid", "INTEGER", 1},
    {"record", "BLOB", 0},
    {"saved_at", "INTEGER", 0},
};
const size_t COLUMN_COUNT = sizeof(COLUMNS) / sizeof(COLUMNS[0]);

// How long each pause of a wait for the lock is, at most.
const int WAIT_STEP_MS = 5;

// OnBusy only subtracts two readings, so the starting point of the clock does not matter, and a
// change of the system's date cannot stretch or cut a wait.
class CSteadyWaitClock final : public IStoreWaitClock
{
public:
    int64_t NowMs() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void SleepMs(int ms) override { sqlite3_sleep(ms); }
};

// One clock serves every store that was given none. It holds no state, so sharing it is harmless.
IStoreWaitClock& SteadyWaitClock()
{
    static CSteadyWaitClock clock;
    return clock;
}

// The name of an SQLite storage class as typeof() gives it.
std::string TypeName(const char* type)
{
    if (strcmp(type, "integer") == 0)
        return "an integer";
    if (strcmp(type, "real") == 0)
        return "a real number";
    if (strcmp(type, "blob") == 0)
        return "bytes";
    // What remains, "text" and "null", already reads well in a message.
    return type;
}

// The pointer belongs to the statement and dies at its next step, reset or finalize, so a caller
// copies the text or uses it before then. An SQL NULL becomes an empty string, which strcmp and
// std::string can take.
const char* Text(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Words a column for a refusal: uid, INTEGER, 1 gives "uid INTEGER PRIMARY KEY", while key 2 gives
// "uid INTEGER (key column 2)". A column without a declared type shows its name alone.
std::string Describe(const std::string& name, const std::string& type, int key)
{
    std::string text = name;
    if (!type.empty())
        text += " " + type;
    if (key == 1)
        text += " PRIMARY KEY";
    else if (key > 1)
        text += " (key column " + std::to_string(key) + ")";
    return text;
}

// Finalizing null does nothing, and the pointer is nulled afterwards, so this may run on a
// statement never prepared or already finalized.
void Finalize(sqlite3_stmt** statement)
{
    sqlite3_finalize(*statement);
    *statement = nullptr;
}

// One step of a statement that answers nothing, then ready for the next.
int StepOnce(sqlite3_stmt* statement)
{
    // The step's own result is the answer. The reset lets the statement run again and leaves a
    // failed step's error on the connection for Reason.
    const int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    return result;
}

} // namespace

CSqliteRecordStore::~CSqliteRecordStore()
{
    Close();
}

std::string CSqliteRecordStore::Reason(const char* doing) const
{
    // SQLite leaves the handle null only when it could not allocate it; after other failures to
    // open there is a handle to ask for the message.
    if (m_Db == nullptr)
        return m_Path + ": " + doing + ": out of memory";
    std::string text = m_Path + ": " + doing + ": " + sqlite3_errmsg(m_Db);
    // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xFF is 10, SQLITE_IOERR.
    const int code = sqlite3_extended_errcode(m_Db) & 0xFF;
    const int system = sqlite3_system_errno(m_Db);
    // Not for a file that cannot be opened: SQLite tries more than one way,
    // and the number left is of the last try, not of the cause.
    if ((code == SQLITE_IOERR || code == SQLITE_FULL) && system != 0)
        text += " (" + SystemErrorText(system) + ")";
    if (m_WaitedOut)
        text += "; gave up after waiting " + std::to_string(m_Options.LockWaitMs) +
                " ms for the file's lock";
    return text;
}

// SQLite calls this when a lock is taken: 1 makes it try again, 0 makes it give up with
// SQLITE_BUSY. The limit is on time, so the count of attempts is ignored.
int CSqliteRecordStore::OnBusy(void* context, int)
{
    CSqliteRecordStore& store = *static_cast<CSqliteRecordStore*>(context);
    const int64_t now = store.m_Clock->NowMs();
    // The start is kept until the next public call resets it, so several locks met within one call
    // share a single allowance.
    if (store.m_WaitStarted < 0)
        store.m_WaitStarted = now;
    const int64_t left = store.m_Options.LockWaitMs - (now - store.m_WaitStarted);
    if (left <= 0)
    {
        store.m_WaitedOut = true;
        return 0;
    }
    // The last pause is cut to what is left: with a limit of 50 ms and 48 ms gone, it sleeps 2 ms
    // rather than 5, and the next attempt gives up.
    store.m_Clock->SleepMs(static_cast<int>(left < WAIT_STEP_MS ? left : WAIT_STEP_MS));
    return 1;
}

// Adds to a reason already written, so it must run after the failing call has set `error`.
void CSqliteRecordStore::NoteFileSizeLimit(bool limited, std::string* error)
{
    if (limited && error != nullptr)
        *error += "; a write met the process's file-size limit (EFBIG)";
}

bool CSqliteRecordStore::Execute(const char* sql, std::string* error)
{
    char* text = nullptr;
    if (sqlite3_exec(m_Db, sql, nullptr, nullptr, &text) == SQLITE_OK)
        return true;
    // SQLite's copy of the message is dropped because Reason reads the same error from the
    // connection and adds the path, the system error and the wait.
    sqlite3_free(text);
    if (error != nullptr)
        *error = Reason("cannot open");
    return false;
}

bool CSqliteRecordStore::Prepare(const char* sql, sqlite3_stmt** statement, std::string* error)
{
    // The persistent flag tells SQLite that the statement will be kept and reused. Table and
    // column names are resolved here, so a table that does not fit them fails at Open, not at the
    // first save.
    if (sqlite3_prepare_v3(m_Db, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr) ==
        SQLITE_OK)
        return true;
    if (error != nullptr)
        *error = Reason("not a lockout record store");
    return false;
}

bool CSqliteRecordStore::Open(const std::string& path, std::string* error,
                              const SSqliteStoreOptions& options)
{
    // Opening again first lets go of the file held before, even when the new one then fails to
    // open.
    Close();
    m_Path = path;
    m_Options = options;
    // The clock is borrowed, not owned: a caller's clock must outlive its use by the store. It is
    // set before OpenFile because OnBusy may need it at once.
    m_Clock = options.WaitClock != nullptr ? options.WaitClock : &SteadyWaitClock();
    m_WaitStarted = -1;
    m_WaitedOut = false;
    bool opened = false;
    // Opening writes too, for the log mode and a new table, so the file-size signal is held off
    // for all of it.
    const bool limited = WithoutFileSizeSignal([&] { opened = OpenFile(path, error); });
    if (!opened)
    {
        NoteFileSizeLimit(limited, error);
        // OpenFile returns at its first failure and cleans up nothing. Closing here frees the
        // partial connection and its statements, and makes IsOpen false.
        Close();
    }
    return opened;
}

bool CSqliteRecordStore::OpenFile(const std::string& path, std::string* error)
{
    if (sqlite3_open_v2(path.c_str(), &m_Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
    {
        if (error != nullptr)
            *error = Reason("cannot open");
        return false;
    }
    sqlite3_extended_result_codes(m_Db, 1);
    // Installed before the first statement that can meet a lock. SQLite keeps the `this` pointer,
    // so the store must stay at one address while open.
    sqlite3_busy_handler(m_Db, &CSqliteRecordStore::OnBusy, this);
    // SQLite opens a file it may not write for reading alone, and says so
    // only at the first write.
    if (sqlite3_db_readonly(m_Db, "main") == 1)
    {
        if (error != nullptr)
            *error = m_Path + ": is read-only: the file cannot be written";
        return false;
    }
    // Set before the log is opened: the lock is then taken with it and held
    // until the store closes, and the log's index lives in this process's
    // memory, not in a shared file beside the database.
    return Execute("PRAGMA locking_mode = EXCLUSIVE", error) && TakeLogMode(error) &&
           Execute(m_Options.SyncEachCommit ? "PRAGMA synchronous = FULL"
                                            : "PRAGMA synchronous = NORMAL",
                   error) &&
           Execute(CREATE_TABLE, error) && CheckTable(error) &&
           Prepare("BEGIN IMMEDIATE", &m_Begin, error) && Prepare("COMMIT", &m_Commit, error) &&
           Prepare("ROLLBACK", &m_Rollback, error) && Prepare(UPSERT, &m_Upsert, error) &&
           Prepare(SELECT, &m_Select, error);
}

bool CSqliteRecordStore::TakeLogMode(std::string* error)
{
    // The first statement that reads the file: a file that is not a
    // database, another store's file and a directory that is read-only are
    // found here.
    sqlite3_stmt* mode = nullptr;
    int result = sqlite3_prepare_v2(m_Db, "PRAGMA journal_mode = WAL", -1, &mode, nullptr);
    if (result == SQLITE_OK)
        result = sqlite3_step(mode);
    // Name, code and reason are all taken before the statement is finalized, since the row's text
    // does not outlive it.
    const std::string name = result == SQLITE_ROW ? Text(mode, 0) : "";
    const int code = sqlite3_extended_errcode(m_Db);
    std::string failure = result == SQLITE_ROW ? "" : Reason("cannot open");
    sqlite3_finalize(mode);
    if (result == SQLITE_ROW && name == "wal")
        return true;
    if (error == nullptr)
        return false;
    // The directory case has to come before the general read-only one: its code is 1544, and 1544
    // & 0xFF is 8, SQLITE_READONLY, so the general test would match it as well.
    if (result == SQLITE_ROW)
        *error = m_Path + ": cannot keep a write-ahead log (journal mode " + name + ")";
    else if ((code & 0xFF) == SQLITE_BUSY)
        *error = m_Path +
                 ": is in use by another record store, in this process or another (one server "
                 "process owns a store file at a time)";
    else if (code == SQLITE_READONLY_DIRECTORY)
        *error = m_Path + ": is read-only: its directory does not let the write-ahead log be " +
                 "made beside it";
    else if ((code & 0xFF) == SQLITE_READONLY)
        *error = m_Path + ": is read-only: " + sqlite3_errmsg(m_Db);
    else
        *error = failure;
    // The text for a busy file was not built by Reason, so the wait is added here.
    if ((code & 0xFF) == SQLITE_BUSY && m_WaitedOut)
        *error += "; gave up after waiting " + std::to_string(m_Options.LockWaitMs) + " ms";
    return false;
}

// CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so its shape is checked here.
// Three queries run in turn: the kind of object, the columns, the triggers. The first fault found,
// or a query that cannot be prepared, skips the rest.
bool CSqliteRecordStore::CheckTable(std::string* error)
{
    // What a save writes must be what a load reads back: a plain table of
    // the three columns, and nothing that runs on a save.
    std::string fault;
    sqlite3_stmt* query = nullptr;
    bool read = sqlite3_prepare_v2(m_Db, "PRAGMA table_list(lockout_records)", -1, &query,
                                   nullptr) == SQLITE_OK;
    if (read && sqlite3_step(query) == SQLITE_ROW && strcmp(Text(query, 2), "table") != 0)
        fault = std::string("it is a ") + Text(query, 2) + ", not a table";
    Finalize(&query);

    // table_xinfo also lists generated and hidden columns, which table_info leaves out.
    read = read && fault.empty() &&
           sqlite3_prepare_v2(m_Db, "PRAGMA table_xinfo(lockout_records)", -1, &query, nullptr) ==
               SQLITE_OK;
    size_t count = 0;
    while (read && fault.empty() && sqlite3_step(query) == SQLITE_ROW)
    {
        const std::string name = Text(query, 1);
        const std::string type = Text(query, 2);
        const int key = sqlite3_column_int(query, 5);
        const bool hidden = sqlite3_column_int(query, 6) != 0;
        if (count < COLUMN_COUNT)
        {
            const SColumn& expected = COLUMNS[count];
            if (hidden || sqlite3_stricmp(name.c_str(), expected.Name) != 0 ||
                sqlite3_stricmp(type.c_str(), expected.Type) != 0 || key != expected.Key)
                fault = "column " + std::to_string(count + 1) + " is " + Describe(name, type, key) +
                        (hidden ? " (generated)" : "") + ", where the store keeps " +
                        Describe(expected.Name, expected.Type, expected.Key);
        }
        // Counts past the expected three so that extra columns are noticed: a table with the right
        // first three and a fourth raises no fault in the loop, but fails the count below.
        ++count;
    }
    Finalize(&query);
    if (read && fault.empty() && count != COLUMN_COUNT)
        fault = "it has " + std::to_string(count) + " columns, where the store keeps " +
                std::to_string(COLUMN_COUNT) + " (uid INTEGER PRIMARY KEY, record BLOB, " +
                "saved_at INTEGER)";

    read = read && fault.empty() &&
           sqlite3_prepare_v2(m_Db, TRIGGERS, -1, &query, nullptr) == SQLITE_OK;
    if (read && fault.empty() && sqlite3_step(query) == SQLITE_ROW)
        fault = std::string("it carries the trigger ") + Text(query, 0) +
                ", which can drop or change what a save writes";
    Finalize(&query);

    // `read` also turns false after a fault, because the steps are chained with &&. Only with no
    // fault recorded does it mean that SQLite itself failed.
    if (!read && fault.empty())
    {
        if (error != nullptr)
            *error = Reason("cannot read the lockout_records table");
        return false;
    }
    if (fault.empty())
        return true;
    if (error != nullptr)
        *error =
            m_Path + ": not a lockout record store: the lockout_records table is refused: " + fault;
    return false;
}

// Statements go before the connection, because sqlite3_close refuses to close while any is left.
// May be called on a store that is closed or only partly open.
void CSqliteRecordStore::Close()
{
    Finalize(&m_Begin);
    Finalize(&m_Commit);
    Finalize(&m_Rollback);
    Finalize(&m_Upsert);
    Finalize(&m_Select);
    if (m_Db != nullptr)
    {
        // Closing writes the log into the database file.
        WithoutFileSizeSignal([this] { sqlite3_close(m_Db); });
    }
    m_Db = nullptr;
}

bool CSqliteRecordStore::Write(const SRecordToSave& record, int64_t savedAt, std::string* error)
{
    // A UID above the signed range becomes a negative key: 18446744073709551615 is kept as -1.
    // Load casts the same way, so it finds the same row.
    sqlite3_bind_int64(m_Upsert, 1, static_cast<sqlite3_int64>(record.UID));
    // An empty record is still a record: zero bytes, not null.
    static const uint8_t none = 0;
    // SQLite would bind a null pointer as NULL, which the NOT NULL column refuses, hence the
    // stand-by address. SQLITE_STATIC means the bytes are not copied: the caller's buffer must
    // last through the step, and clearing the bindings afterwards drops the pointer.
    sqlite3_bind_blob(m_Upsert, 2, record.Data != nullptr ? record.Data : &none,
                      static_cast<int>(record.Data != nullptr ? record.Length : 0), SQLITE_STATIC);
    sqlite3_bind_int64(m_Upsert, 3, savedAt);
    const int result = sqlite3_step(m_Upsert);
    sqlite3_reset(m_Upsert);
    sqlite3_clear_bindings(m_Upsert);
    // A constraint declared ON CONFLICT IGNORE drops the row and answers
    // done: the row is the record's only when the statement changed it.
    if (result == SQLITE_DONE && sqlite3_changes64(m_Db) == 1)
        return true;
    if (error == nullptr)
        return false;
    const std::string entity = "the record of entity " + std::to_string(record.UID);
    if (result != SQLITE_DONE)
        *error = Reason(("cannot save " + entity).c_str());
    else
        *error = m_Path + ": " + entity +
                 " is not saved: the table kept no row for it (a constraint of the table "
                 "ignored it)";
    return false;
}

bool CSqliteRecordStore::Save(const SRecordToSave& record, int64_t savedAt, std::string* error)
{
    return SaveRound(&record, 1, savedAt, error);
}

// All or nothing: one record that fails leaves none of the round saved. A round of zero records
// commits an empty transaction and succeeds.
bool CSqliteRecordStore::SaveRound(const SRecordToSave* records, size_t count, int64_t savedAt,
                                   std::string* error)
{
    if (m_Db == nullptr)
    {
        if (error != nullptr)
            *error = "the record store is not open";
        return false;
    }
    // All lengths are checked before the transaction begins, so a record that is too long refuses
    // the round without touching the file.
    for (size_t i = 0; i < count; ++i)
    {
        const std::string tooLong = RecordLengthFault(records[i].Length, m_Options.MaxRecordBytes);
        if (!tooLong.empty())
        {
            if (error != nullptr)
                *error = m_Path + ": the record of entity " + std::to_string(records[i].UID) +
                         " is not saved: " + tooLong;
            return false;
        }
    }
    m_WaitStarted = -1;
    m_WaitedOut = false;
    bool saved = false;
    const bool limited =
        WithoutFileSizeSignal([&] { saved = WriteRound(records, count, savedAt, error); });
    if (!saved)
        NoteFileSizeLimit(limited, error);
    return saved;
}

bool CSqliteRecordStore::WriteRound(const SRecordToSave* records, size_t count, int64_t savedAt,
                                    std::string* error)
{
    // BEGIN IMMEDIATE takes the write lock up front, so a lock held elsewhere shows here and not
    // halfway through the records.
    if (StepOnce(m_Begin) != SQLITE_DONE)
    {
        if (error != nullptr)
            *error = Reason("cannot begin a save");
        return false;
    }
    bool written = true;
    for (size_t i = 0; i < count && written; ++i)
        written = Write(records[i], savedAt, error);
    if (written)
    {
        if (StepOnce(m_Commit) == SQLITE_DONE)
            return true;
        // Read before the ROLLBACK below, whose own result would replace the commit's error on the
        // connection.
        if (error != nullptr)
            *error = Reason("cannot commit a save");
    }
    // Nothing of the round stays. A failed COMMIT may have ended the
    // transaction already; ROLLBACK then answers an error, which is fine.
    StepOnce(m_Rollback);
    return false;
}

// `record` is written only for Found and must not be null; in every other case it keeps what it
// held. `message` may be null.
ERecordLoad CSqliteRecordStore::Load(uint64_t uid, SLoadedRecord* record, std::string* message)
{
    if (m_Db == nullptr)
    {
        if (message != nullptr)
            *message = "the record store is not open";
        return ERecordLoad::Failed;
    }
    m_WaitStarted = -1;
    m_WaitedOut = false;
    sqlite3_bind_int64(m_Select, 1, static_cast<sqlite3_int64>(uid));
    // The same limit serves the query's CASE and the length check below, so a row that passes the
    // check is one whose bytes were selected.
    sqlite3_bind_int64(m_Select, 2, m_Options.MaxRecordBytes);
    const int result = sqlite3_step(m_Select);
    ERecordLoad answer = ERecordLoad::Missing;
    const std::string entity = "the record of entity " + std::to_string(uid);
    if (result == SQLITE_ROW)
    {
        // Types are judged before the length, because length() of a text counts characters, not
        // bytes.
        const std::string bytesType = Text(m_Select, 0);
        const std::string timeType = Text(m_Select, 4);
        std::string fault;
        if (bytesType != "blob")
            fault = "the record column holds " + TypeName(bytesType.c_str()) + ", not bytes";
        else if (timeType != "integer")
            fault = "the saved_at column holds " + TypeName(timeType.c_str()) + ", not an integer";
        const size_t length = static_cast<size_t>(sqlite3_column_int64(m_Select, 1));
        if (fault.empty())
            fault = RecordLengthFault(length, m_Options.MaxRecordBytes);
        const uint8_t* bytes = nullptr;
        if (fault.empty())
        {
            // Reached only for a blob within the limit; for a longer one the query selected NULL.
            // SQLite also gives a null pointer for a blob of zero bytes.
            bytes = static_cast<const uint8_t*>(sqlite3_column_blob(m_Select, 3));
            fault = LockoutRecordFault(bytes, length, m_Options.MaxRecordBytes);
        }
        if (fault.empty())
        {
            // Copied now because the bytes belong to the statement and are gone after the reset
            // below.
            record->Bytes.assign(bytes, bytes + length);
            record->SavedAt = sqlite3_column_int64(m_Select, 2);
            answer = ERecordLoad::Found;
        }
        else
        {
            if (message != nullptr)
                *message = m_Path + ": " + entity + " is refused: " + fault;
            answer = ERecordLoad::Refused;
        }
    }
    else if (result != SQLITE_DONE)
    {
        if (message != nullptr)
            *message = Reason(("cannot read " + entity).c_str());
        answer = ERecordLoad::Failed;
    }
    // Every outcome after the step comes through here instead of returning early: a statement not
    // reset would keep its read transaction open and could not be bound for the next load.
    sqlite3_reset(m_Select);
    sqlite3_clear_bindings(m_Select);
    return answer;
}

// TRUNCATE mode copies the whole log into the database and then cuts the log file to zero bytes.
// On failure the reason is built first, then the file-size note is added to it.
bool CSqliteRecordStore::Checkpoint(std::string* error)
{
    if (m_Db == nullptr)
    {
        if (error != nullptr)
            *error = "the record store is not open";
        return false;
    }
    m_WaitStarted = -1;
    m_WaitedOut = false;
    int result = SQLITE_OK;
    const bool limited = WithoutFileSizeSignal(
        [&]
        {
            result = sqlite3_wal_checkpoint_v2(m_Db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                               nullptr);
        });
    if (result == SQLITE_OK)
        return true;
    if (error != nullptr)
        *error = Reason("cannot checkpoint");
    NoteFileSizeLimit(limited, error);
    return false;
}

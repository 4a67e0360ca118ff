/*
 * Keeps one row per entity in a SQLite table and overwrites it on each save. Open configures the
 * connection, creates the table and compiles five statements that stay until Close; saves and
 * loads then bind, step and reset them. A save of one record is a round of one: BEGIN IMMEDIATE,
 * an upsert per record, then COMMIT, or ROLLBACK after a failure. Load checks the column types and
 * the record's bytes before it hands anything out.
 */
#include "SqliteRecordStore.h"

#include <sqlite3.h>

#include <string.h>

namespace
{

const char CREATE_TABLE[] = "CREATE TABLE IF NOT EXISTS lockout_records ("
                            "uid INTEGER PRIMARY KEY, "
                            "record BLOB NOT NULL, "
                            "saved_at INTEGER NOT NULL)";
// The parameter numbers match the bind order in Write. `excluded` is the row the INSERT would have
// added, so a second save of a uid replaces both values in place.
const char UPSERT[] = "INSERT INTO lockout_records (uid, record, saved_at) VALUES (?1, ?2, ?3) "
                      "ON CONFLICT (uid) DO UPDATE SET record = excluded.record, "
                      "saved_at = excluded.saved_at";
const char SELECT[] = "SELECT record, saved_at FROM lockout_records WHERE uid = ?1";

const char* TypeName(int type)
{
    switch (type)
    {
    case SQLITE_INTEGER:
        return "an integer";
    case SQLITE_FLOAT:
        return "a real number";
    case SQLITE_TEXT:
        return "text";
    case SQLITE_NULL:
        return "null";
    default:
        return "bytes";
    }
}

// SQLite ignores a null statement, so this also serves statements Open never reached; clearing the
// pointer lets Close run twice.
void Finalize(sqlite3_stmt** statement)
{
    sqlite3_finalize(*statement);
    *statement = nullptr;
}

} // namespace

CSqliteRecordStore::~CSqliteRecordStore()
{
    Close();
}

// Call this before any further SQLite call on the connection, since sqlite3_errmsg describes the
// latest one. The handle is null after a failed open only when SQLite could not allocate it.
std::string CSqliteRecordStore::Reason(const char* doing) const
{
    return m_Path + ": " + doing + ": " +
           (m_Db != nullptr ? sqlite3_errmsg(m_Db) : "out of memory");
}

bool CSqliteRecordStore::Execute(const char* sql, std::string* error)
{
    char* text = nullptr;
    if (sqlite3_exec(m_Db, sql, nullptr, nullptr, &text) == SQLITE_OK)
        return true;
    if (error != nullptr)
        *error = m_Path + ": " + (text != nullptr ? text : sqlite3_errmsg(m_Db));
    // The message was allocated by SQLite and has to go back through its own free, which accepts
    // null.
    sqlite3_free(text);
    return false;
}

bool CSqliteRecordStore::Prepare(const char* sql, sqlite3_stmt** statement, std::string* error)
{
    // Compiling also checks the table: CREATE TABLE IF NOT EXISTS leaves an existing table as it
    // is, so a missing column, or a uid without a uniqueness constraint, shows up here. The
    // persistent flag tells SQLite that the statement will be kept for long.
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
    Close();
    // Set before anything can fail, because Reason puts the path in front of each message.
    m_Path = path;
    if (sqlite3_open_v2(path.c_str(), &m_Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
    {
        if (error != nullptr)
            *error = Reason("cannot open");
        // SQLite usually hands out a handle even when opening fails, and it must be closed. The
        // reason is taken first, since Close clears the handle.
        Close();
        return false;
    }
    sqlite3_busy_timeout(m_Db, options.BusyTimeoutMs);
    // The first statement reads the file: a file that is not a database is
    // found here.
    sqlite3_stmt* mode = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(m_Db, "PRAGMA journal_mode = WAL", -1, &mode, nullptr) == SQLITE_OK &&
        sqlite3_step(mode) == SQLITE_ROW)
    {
        const unsigned char* name = sqlite3_column_text(mode, 0);
        wal = name != nullptr && strcmp(reinterpret_cast<const char*>(name), "wal") == 0;
        if (!wal && error != nullptr)
            *error = m_Path + ": cannot keep a write-ahead log (journal mode " +
                     (name != nullptr ? reinterpret_cast<const char*>(name) : "unknown") + ")";
    }
    else if (error != nullptr)
    {
        *error = Reason("cannot open");
    }
    sqlite3_finalize(mode);
    // The order matters: the table must exist before UPSERT and SELECT can be compiled. The chain
    // stops at the first failure, whose message is the one left in `error`.
    if (!wal ||
        !Execute(options.SyncEachCommit ? "PRAGMA synchronous = FULL"
                                        : "PRAGMA synchronous = NORMAL",
                 error) ||
        !Execute(CREATE_TABLE, error) || !Prepare("BEGIN IMMEDIATE", &m_Begin, error) ||
        !Prepare("COMMIT", &m_Commit, error) || !Prepare("ROLLBACK", &m_Rollback, error) ||
        !Prepare(UPSERT, &m_Upsert, error) || !Prepare(SELECT, &m_Select, error))
    {
        Close();
        return false;
    }
    return true;
}

void CSqliteRecordStore::Close()
{
    // Statements go before the connection: sqlite3_close refuses to close while one of them is
    // still alive.
    Finalize(&m_Begin);
    Finalize(&m_Commit);
    Finalize(&m_Rollback);
    Finalize(&m_Upsert);
    Finalize(&m_Select);
    if (m_Db != nullptr)
        sqlite3_close(m_Db);
    m_Db = nullptr;
}

bool CSqliteRecordStore::Write(const SRecordToSave& record, int64_t savedAt, std::string* error)
{
    // The cast keeps the bits, so UID 18446744073709551615 is stored as -1; Load casts the same
    // way and finds it again.
    sqlite3_bind_int64(m_Upsert, 1, static_cast<sqlite3_int64>(record.UID));
    // An empty record is still a record: zero bytes, not null.
    static const uint8_t none = 0;
    // SQLITE_STATIC makes SQLite read the caller's bytes without copying them, so they must stay
    // unchanged until the step below is done. A null pointer here would bind NULL, which the NOT
    // NULL column rejects.
    sqlite3_bind_blob(m_Upsert, 2, record.Data != nullptr ? record.Data : &none,
                      static_cast<int>(record.Data != nullptr ? record.Length : 0), SQLITE_STATIC);
    sqlite3_bind_int64(m_Upsert, 3, savedAt);
    const int result = sqlite3_step(m_Upsert);
    sqlite3_reset(m_Upsert);
    // A reset keeps the bindings; clearing them drops the pointer to the caller's buffer.
    sqlite3_clear_bindings(m_Upsert);
    if (result == SQLITE_DONE)
        return true;
    if (error != nullptr)
        *error = Reason(("cannot save the record of entity " + std::to_string(record.UID)).c_str());
    return false;
}

bool CSqliteRecordStore::Save(const SRecordToSave& record, int64_t savedAt, std::string* error)
{
    return SaveRound(&record, 1, savedAt, error);
}

bool CSqliteRecordStore::SaveRound(const SRecordToSave* records, size_t count, int64_t savedAt,
                                   std::string* error)
{
    if (m_Db == nullptr)
    {
        if (error != nullptr)
            *error = "the record store is not open";
        return false;
    }
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here, up to the
    // busy timeout, and not in the middle of the round. If it fails no transaction is open and
    // there is nothing to roll back.
    const int begun = sqlite3_step(m_Begin);
    sqlite3_reset(m_Begin);
    if (begun != SQLITE_DONE)
    {
        if (error != nullptr)
            *error = Reason("cannot begin a save");
        return false;
    }
    bool written = true;
    // Stops at the first failure, whose message Write has already set. If the second of three
    // records fails, the third is not tried and the first is undone by the rollback. A count of 0
    // commits an empty transaction and succeeds.
    for (size_t i = 0; i < count && written; ++i)
        written = Write(records[i], savedAt, error);
    if (written)
    {
        const int committed = sqlite3_step(m_Commit);
        sqlite3_reset(m_Commit);
        if (committed == SQLITE_DONE)
            return true;
        if (error != nullptr)
            *error = Reason("cannot commit a save");
    }
    // Nothing of the round stays. A failed COMMIT may have ended the
    // transaction already; ROLLBACK then answers an error, which is fine.
    sqlite3_step(m_Rollback);
    sqlite3_reset(m_Rollback);
    return false;
}

// The uid is the primary key, so one step gives either the row or the end of the result. `record`
// is filled only for Found, and Missing leaves `message` untouched.
ERecordLoad CSqliteRecordStore::Load(uint64_t uid, SLoadedRecord* record, std::string* message)
{
    if (m_Db == nullptr)
    {
        if (message != nullptr)
            *message = "the record store is not open";
        return ERecordLoad::Failed;
    }
    sqlite3_bind_int64(m_Select, 1, static_cast<sqlite3_int64>(uid));
    const int result = sqlite3_step(m_Select);
    ERecordLoad answer = ERecordLoad::Missing;
    const std::string entity = "the record of entity " + std::to_string(uid);
    if (result == SQLITE_ROW)
    {
        // SQLite does not hold a column to its declared type, so the stored types are checked.
        // They are read before the blob call, which may convert the value and make its type
        // meaningless.
        const int bytesType = sqlite3_column_type(m_Select, 0);
        const int timeType = sqlite3_column_type(m_Select, 1);
        std::string fault;
        if (bytesType != SQLITE_BLOB)
            fault = std::string("the record column holds ") + TypeName(bytesType) + ", not bytes";
        else if (timeType != SQLITE_INTEGER)
            fault =
                std::string("the saved_at column holds ") + TypeName(timeType) + ", not an integer";
        const uint8_t* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(m_Select, 0));
        const size_t length = static_cast<size_t>(sqlite3_column_bytes(m_Select, 0));
        // A blob of zero bytes comes back as a null pointer with length 0, so LockoutRecordFault
        // can be given null.
        if (fault.empty())
            fault = LockoutRecordFault(bytes, length);
        if (fault.empty())
        {
            // The bytes belong to the statement and are gone after the reset below, hence the
            // copy.
            record->Bytes.assign(bytes, bytes + length);
            record->SavedAt = sqlite3_column_int64(m_Select, 1);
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
    // Until it is reset, a statement standing on a row keeps its read transaction open, which
    // would hold up a checkpoint.
    sqlite3_reset(m_Select);
    sqlite3_clear_bindings(m_Select);
    return answer;
}

bool CSqliteRecordStore::Checkpoint(std::string* error)
{
    if (m_Db == nullptr)
    {
        if (error != nullptr)
            *error = "the record store is not open";
        return false;
    }
    // TRUNCATE waits for other connections within the busy timeout, then cuts the log file to zero
    // bytes; if they do not finish in time the call fails.
    if (sqlite3_wal_checkpoint_v2(m_Db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
        SQLITE_OK)
        return true;
    if (error != nullptr)
        *error = Reason("cannot checkpoint");
    return false;
}

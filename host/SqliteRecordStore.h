// The reference host's record store on SQLite: one file, one table
//
//   lockout_records(uid INTEGER PRIMARY KEY, record BLOB, saved_at INTEGER)
//
// in write-ahead-log mode. Each save and each save round is one transaction,
// so a server process killed at any moment leaves every entity's last
// committed record, and the next server reads it after SQLite's own recovery
// of the log. The UID is kept as the signed 64-bit integer of the same bits.
//
// One store owns its file: the file is locked for the life of the open store
// (SQLite's exclusive locking mode), so a second store, in this process or
// another, is refused at its Open instead of the two restoring each other's
// records. Several server processes keep one store file each, or share a
// database server.
//
// Nothing the store does stalls the logic thread for long: a read-only file
// or directory is refused at Open without waiting, and no call waits longer
// than `LockWaitMs` for the file's lock. A save that would silently keep
// fewer rows than it was given (a constraint of the table that ignores a
// row) fails with the reason, and a table of another shape, or one that
// carries triggers, is refused at Open.
//
// Durability: by default a commit reaches the operating system but is not
// flushed to the disk (`synchronous=NORMAL`): a killed server loses nothing
// committed, a power cut may lose the last commits but still leaves whole
// records. `SyncEachCommit` flushes every commit, at the price of one disk
// flush per save.
#ifndef LOCKOUT_HOST_SQLITERECORDSTORE_H
#define LOCKOUT_HOST_SQLITERECORDSTORE_H

#include "RecordStore.h"

#include <stdint.h>

#include <string>

struct sqlite3;
struct sqlite3_stmt;

// The clock a store measures its wait for the file's lock on, and how it
// waits. The store's own (a steady clock and a sleep) unless a test gives
// one that only counts.
class IStoreWaitClock
{
public:
    virtual ~IStoreWaitClock() = default;
    // Milliseconds on a clock that never goes back.
    virtual int64_t NowMs() = 0;
    virtual void SleepMs(int ms) = 0;
};

struct SSqliteStoreOptions
{
    bool SyncEachCommit = false;
    // The longest one call (Open, a save, a load) waits for the file's lock
    // before it fails with the reason: well under a frame of the logic
    // thread. A store that owns its file never meets its lock taken; Open
    // may, while the server that had the file is still ending.
    int LockWaitMs = 50;
    // The longest record saved or loaded (the host's record slot).
    uint32_t MaxRecordBytes = RECORD_DEFAULT_MAX_BYTES;
    // Null: the store's own clock.
    IStoreWaitClock* WaitClock = nullptr;
};

class CSqliteRecordStore final : public IRecordStore
{
public:
    CSqliteRecordStore() = default;
    ~CSqliteRecordStore() override;

    CSqliteRecordStore(const CSqliteRecordStore&) = delete;
    CSqliteRecordStore& operator=(const CSqliteRecordStore&) = delete;

    // Opens (or creates) the store in `path` and takes the file for the
    // life of the store. False, with the path and the reason in `error`,
    // when the file cannot be opened, is not a database, is read-only (or
    // its directory is, where the log is kept), is another store's, refuses
    // the log mode, or holds a lockout_records table of another shape or
    // with triggers.
    bool Open(const std::string& path, std::string* error,
              const SSqliteStoreOptions& options = SSqliteStoreOptions());
    void Close();
    bool IsOpen() const { return m_Db != nullptr; }
    const std::string& Path() const { return m_Path; }

    bool Save(const SRecordToSave& record, int64_t savedAt, std::string* error) override;
    bool SaveRound(const SRecordToSave* records, size_t count, int64_t savedAt,
                   std::string* error) override;
    ERecordLoad Load(uint64_t uid, SLoadedRecord* record, std::string* message) override;

    // Moves the log's pages into the database file, as SQLite does by
    // itself every thousand pages; false with the reason when it cannot.
    bool Checkpoint(std::string* error);

private:
    bool OpenFile(const std::string& path, std::string* error);
    bool TakeLogMode(std::string* error);
    bool CheckTable(std::string* error);
    bool Execute(const char* sql, std::string* error);
    bool Prepare(const char* sql, sqlite3_stmt** statement, std::string* error);
    bool WriteRound(const SRecordToSave* records, size_t count, int64_t savedAt,
                    std::string* error);
    bool Write(const SRecordToSave& record, int64_t savedAt, std::string* error);
    void CloseFile();
    std::string Reason(const char* doing) const;
    static void NoteFileSizeLimit(bool limited, std::string* error);
    static int OnBusy(void* store, int attempt);

    sqlite3* m_Db = nullptr;
    sqlite3_stmt* m_Begin = nullptr;
    sqlite3_stmt* m_Commit = nullptr;
    sqlite3_stmt* m_Rollback = nullptr;
    sqlite3_stmt* m_Upsert = nullptr;
    sqlite3_stmt* m_Select = nullptr;
    std::string m_Path;
    SSqliteStoreOptions m_Options;
    IStoreWaitClock* m_Clock = nullptr;
    // When the current call began to wait for the lock; -1: it has not.
    int64_t m_WaitStarted = -1;
    bool m_WaitedOut = false;
};

#endif

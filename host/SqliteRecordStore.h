// The reference host's record store on SQLite: one file, one table
//
//   lockout_records(uid INTEGER PRIMARY KEY, record BLOB, saved_at INTEGER)
//
// in write-ahead-log mode. Each save and each save round is one transaction,
// so a server process killed at any moment leaves every entity's last
// committed record, and the next server reads it after SQLite's own recovery
// of the log. The UID is kept as the signed 64-bit integer of the same bits.
//
// Durability: by default a commit reaches the operating system but is not
// flushed to the disk (`synchronous=NORMAL`): a killed server loses nothing
// committed, a power cut may lose the last commits but still leaves whole
// records. `SyncEachCommit` flushes every commit, at the price of one disk
// flush per save.
#ifndef LOCKOUT_HOST_SQLITERECORDSTORE_H
#define LOCKOUT_HOST_SQLITERECORDSTORE_H

#include "RecordStore.h"

#include <string>

struct sqlite3;
struct sqlite3_stmt;

struct SSqliteStoreOptions
{
    bool SyncEachCommit = false;
    // How long a save waits for another connection's write to end.
    int BusyTimeoutMs = 5000;
};

class CSqliteRecordStore final : public IRecordStore
{
public:
    CSqliteRecordStore() = default;
    ~CSqliteRecordStore() override;

    CSqliteRecordStore(const CSqliteRecordStore&) = delete;
    CSqliteRecordStore& operator=(const CSqliteRecordStore&) = delete;

    // Opens (or creates) the store in `path`. False, with the reason in
    // `error`, when the file cannot be opened, is not a database, holds a
    // lockout_records table of another shape or refuses the log mode.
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
    bool Execute(const char* sql, std::string* error);
    bool Prepare(const char* sql, sqlite3_stmt** statement, std::string* error);
    bool Write(const SRecordToSave& record, int64_t savedAt, std::string* error);
    std::string Reason(const char* doing) const;

    sqlite3* m_Db = nullptr;
    sqlite3_stmt* m_Begin = nullptr;
    sqlite3_stmt* m_Commit = nullptr;
    sqlite3_stmt* m_Rollback = nullptr;
    sqlite3_stmt* m_Upsert = nullptr;
    sqlite3_stmt* m_Select = nullptr;
    std::string m_Path;
};

#endif

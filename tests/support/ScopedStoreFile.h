// The file of a record store on SQLite for one test or benchmark: the
// database and the write-ahead log and shared memory SQLite keeps beside it
// are removed when the object is made (a crashed earlier run may have left
// them) and when it goes.
#ifndef LOCKOUT_TESTS_SCOPEDSTOREFILE_H
#define LOCKOUT_TESTS_SCOPEDSTOREFILE_H

#include <stdio.h>

#include <string>
#include <utility>

class CScopedStoreFile
{
public:
    explicit CScopedStoreFile(std::string path) : m_Path(std::move(path)) { Remove(); }
    ~CScopedStoreFile() { Remove(); }
    CScopedStoreFile(const CScopedStoreFile&) = delete;
    CScopedStoreFile& operator=(const CScopedStoreFile&) = delete;

    const std::string& Path() const { return m_Path; }

private:
    void Remove()
    {
        for (const char* suffix : {"", "-wal", "-shm"})
            remove((m_Path + suffix).c_str());
    }

    std::string m_Path;
};

#endif

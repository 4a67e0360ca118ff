// The current table of the system object that changed its table last, kept
// module-wide beside that object.
//
// A part's pair operations read it before their own memory has arrived: the
// pair resolves while the part's cache line is on its way, and only then is
// the part's system object compared with the one named here. A part of any
// other system object (a process may hold a server and a client one) asks
// its own.
//
// System objects on separate threads publish here in turn: a writer holds
// the version odd for the span of its write, so writes never interleave,
// and each stores the object before the table. A reader loads the table
// first and the object after it, and takes the table only when the object
// is its own. That pairing is sound without the reader looking at the
// version: a table that a write stored comes with that write's object or a
// later one, and a later write naming the reader's own object can only be
// the reader's own thread's, which happened before the read (a system
// object is used on one thread). A write under way on another thread has
// named another object, so the reader refuses the table and asks its own
// object. A reader that finds its own object here runs on that object's
// thread, where the table changes only by that thread's own calls, so the
// table it took stays good for its call.
#ifndef LOCKOUT_LATESTTABLE_H
#define LOCKOUT_LATESTTABLE_H

#include <atomic>
#include <stdint.h>

class CLockoutSys;
class COperationMgr;

class CLatestTable
{
public:
    constexpr CLatestTable() : m_Version(0), m_Sys(nullptr), m_Table(nullptr) {}
    CLatestTable(const CLatestTable&) = delete;
    CLatestTable& operator=(const CLatestTable&) = delete;

    // The table published for `sys`, or null when another object (or none)
    // is published. Two loads and a compare: it runs on every pair
    // operation of every part.
    COperationMgr* For(const CLockoutSys* sys) const
    {
        COperationMgr* table = nullptr;
        Find(sys, table);
        return table;
    }

    // True, with `table` set to the table published for `sys`, when `sys`
    // is the object named; false, with `table` unchanged, otherwise. For a
    // caller that goes on to its own test for no table: an object is only
    // ever published with a table, so a caller that trusts the table when
    // the object matches needs no second test of its own on that path.
    bool Find(const CLockoutSys* sys, COperationMgr*& table) const
    {
        // Acquire, so the object's load comes after the table's and sees
        // the object that write stored or a later one.
        COperationMgr* publishedTable = m_Table.load(std::memory_order_acquire);
        const CLockoutSys* published = m_Sys.load(std::memory_order_relaxed);
        if (published != sys)
            return false;
        table = publishedTable;
        return true;
    }

    // Names `table`, not null, as the current one of `sys`; `sys` publishes
    // again whenever its table changes.
    void Publish(const CLockoutSys* sys, COperationMgr* table)
    {
        const uint32_t version = BeginWrite();
        // The object before the table, and the table's store a release: a
        // reader that loads this table then sees this object or a later one.
        m_Sys.store(sys, std::memory_order_relaxed);
        m_Table.store(table, std::memory_order_release);
        m_Version.store(version + 2, std::memory_order_release);
    }

    // Names no object when `sys` is the one named; for its destruction.
    void Withdraw(const CLockoutSys* sys)
    {
        const uint32_t version = BeginWrite();
        if (m_Sys.load(std::memory_order_relaxed) == sys)
        {
            m_Sys.store(nullptr, std::memory_order_relaxed);
            m_Table.store(nullptr, std::memory_order_release);
        }
        m_Version.store(version + 2, std::memory_order_release);
    }

private:
    // Makes the version odd, waiting out a write of another thread, whose
    // stores then come before this write's (writes come only with a system
    // object's creation, reload or destruction).
    uint32_t BeginWrite()
    {
        uint32_t version = m_Version.load(std::memory_order_relaxed);
        for (;;)
        {
            if ((version & 1) == 0 &&
                m_Version.compare_exchange_weak(version, version + 1, std::memory_order_acquire,
                                                std::memory_order_relaxed))
                break;
            version = m_Version.load(std::memory_order_relaxed);
        }
        return version;
    }

    std::atomic<uint32_t> m_Version;
    std::atomic<const CLockoutSys*> m_Sys;
    std::atomic<COperationMgr*> m_Table;
};

// Defined here, not declared for one file's definition: on the 32-bit
// Windows target a variable defined elsewhere is reached through a pointer
// of the linker's (it might come from another DLL), one more dependent load
// ahead of every pair operation; a variable defined in the file is reached
// directly. Constant-initialised, so no file's start-up order matters.
inline CLatestTable g_LatestTable;

#endif

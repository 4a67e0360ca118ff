// The current table of the system object that changed its table last, kept
// module-wide beside that object.
//
// A part's pair operations read it before their own memory has arrived: the
// pair resolves while the part's cache line is on its way, and only then is
// the part's system object compared with the one named here. A part of any
// other system object (a process may hold a server and a client one) asks
// its own.
//
// System objects on separate threads publish here in turn. A writer keeps
// the version odd for the span of its write, and a reader takes the pair
// only when it read one even version before and after it, so no reader ever
// pairs one object with another's table. A reader that finds its own system
// object here runs on that object's thread, where the table changes only by
// that thread's own calls, so the table it took stays good for its call.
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
    // is published or a write was under way.
    COperationMgr* For(const CLockoutSys* sys) const
    {
        const uint32_t before = m_Version.load(std::memory_order_acquire);
        // Acquire throughout, so the second read of the version comes after
        // the pair's: a pair stored by a later write makes it differ.
        const CLockoutSys* published = m_Sys.load(std::memory_order_acquire);
        COperationMgr* table = m_Table.load(std::memory_order_acquire);
        const uint32_t after = m_Version.load(std::memory_order_acquire);
        return published == sys && before == after && (before & 1) == 0 ? table : nullptr;
    }

    // Names `table` as the current one of `sys`.
    void Publish(const CLockoutSys* sys, COperationMgr* table)
    {
        const uint32_t version = BeginWrite();
        // Release, so a reader that sees either store also sees the odd
        // version.
        m_Sys.store(sys, std::memory_order_release);
        m_Table.store(table, std::memory_order_release);
        m_Version.store(version + 2, std::memory_order_release);
    }

    // Names no object when `sys` is the one named; for its destruction.
    void Withdraw(const CLockoutSys* sys)
    {
        const uint32_t version = BeginWrite();
        if (m_Sys.load(std::memory_order_relaxed) == sys)
        {
            m_Sys.store(nullptr, std::memory_order_release);
            m_Table.store(nullptr, std::memory_order_release);
        }
        m_Version.store(version + 2, std::memory_order_release);
    }

private:
    // Makes the version odd, waiting out a write of another thread (writes
    // come only with a system object's creation, reload or destruction).
    uint32_t BeginWrite()
    {
        uint32_t version = m_Version.load(std::memory_order_relaxed);
        for (;;)
        {
            if ((version & 1) == 0 &&
                m_Version.compare_exchange_weak(version, version + 1, std::memory_order_relaxed))
                break;
            version = m_Version.load(std::memory_order_relaxed);
        }
        return version;
    }

    std::atomic<uint32_t> m_Version;
    std::atomic<const CLockoutSys*> m_Sys;
    std::atomic<COperationMgr*> m_Table;
};

extern CLatestTable g_LatestTable;

#endif

// Threads that are joined however the scope that started them is left, so
// that nothing they use goes away while they run.
#ifndef LOCKOUT_HOST_JOINEDTHREADS_H
#define LOCKOUT_HOST_JOINEDTHREADS_H

#include <functional>
#include <thread>
#include <utility>
#include <vector>

class CJoinedThreads
{
public:
    CJoinedThreads() = default;
    CJoinedThreads(const CJoinedThreads&) = delete;
    CJoinedThreads& operator=(const CJoinedThreads&) = delete;
    ~CJoinedThreads() { Join(); }

    // Runs `work` on a thread of its own; std::system_error when the
    // system gives none.
    void Start(std::function<void()> work) { m_Threads.emplace_back(std::move(work)); }
    void Join()
    {
        for (std::thread& thread : m_Threads)
        {
            if (thread.joinable())
                thread.join();
        }
    }

private:
    std::vector<std::thread> m_Threads;
};

#endif

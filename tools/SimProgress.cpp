/*
 * Turns a count of actions and an elapsed time into a share of the run and a rate; Update measures
 * the time since construction, and UpdateRun does the throttling and printing.
 */
#include "SimProgress.h"

#include "Terminal.h"
#include "TimeText.h"

#include <algorithm>
#include <string>

// m_Last copies m_Start, so m_Start must stay declared first.
CSimProgress::CSimProgress(FILE* out, double seconds, uint64_t actions)
    : m_Out(out), m_Terminal(out != nullptr && IsTerminal(out)), m_Seconds(seconds),
      m_Actions(actions), m_Start(Clock::now()), m_Last(m_Start)
{
}

void CSimProgress::Update(uint64_t done, bool final)
{
    UpdateRun(done, std::chrono::duration<double>(Clock::now() - m_Start).count(), final);
}

void CSimProgress::UpdateRun(uint64_t done, double elapsed, bool final)
{
    if (m_Out == nullptr)
        return;
    Clock::time_point now = Clock::now();
    double since = std::chrono::duration<double>(now - m_Last).count();
    // Measured on this object's own clock, not on `elapsed`; a dropped update leaves m_Last alone.
    if (!final && since < (m_Terminal ? 0.1 : 1.0))
        return;
    m_Last = now;
    double share = m_Actions > 0 ? static_cast<double>(done) / m_Actions
                                 : (m_Seconds > 0 ? elapsed / m_Seconds : 1.0);
    // A run can overshoot its goal; a share above 1 would make width - filled negative below, a
    // huge string length.
    share = std::min(1.0, std::max(0.0, share));
    char rate[64];
    snprintf(rate, sizeof(rate), "%.1f s, %s actions/s", elapsed,
             Thousands(static_cast<uint64_t>(elapsed > 0 ? done / elapsed : 0)).c_str());
    if (m_Terminal)
    {
        const int width = 30;
        int filled = static_cast<int>(share * width);
        // The trailing spaces wipe what a slightly longer previous line left behind.
        fprintf(m_Out, "\r[%s%s] %3d%%  %s actions  %s   ", std::string(filled, '#').c_str(),
                std::string(width - filled, ' ').c_str(), static_cast<int>(share * 100),
                Thousands(done).c_str(), rate);
        if (final)
            fputc('\n', m_Out);
    }
    else
    {
        fprintf(m_Out, "sim: %3d%%  %s actions  %s\n", static_cast<int>(share * 100),
                Thousands(done).c_str(), rate);
    }
    fflush(m_Out);
}

/*
 * Redraws one line in place with carriage returns, at a limited rate. Update records the widest
 * text drawn in m_Width, which the destructor uses to blank the line.
 */
#include "ProgressLine.h"

#include "Terminal.h"
#include "TimeText.h"

#include <algorithm>
#include <utility>

CProgressLine::CProgressLine(FILE* out, std::string what, uint64_t total)
    : m_Out(out), m_Terminal(IsTerminal(out)), m_What(std::move(what)), m_Total(total),
      m_Start(Clock::now()), m_Last(m_Start)
{
}

CProgressLine::~CProgressLine()
{
    if (m_Width > 0)
    {
        // Spaces rather than an escape sequence: every console clears so.
        fprintf(m_Out, "\r%s\r", std::string(m_Width, ' ').c_str());
        fflush(m_Out);
    }
}

void CProgressLine::Update(uint64_t done)
{
    if (!m_Terminal)
        return;
    const Clock::time_point now = Clock::now();
    // Nothing is drawn in the first second, then at most once per 100 ms.
    if (now - m_Start < std::chrono::seconds(1) || now - m_Last < std::chrono::milliseconds(100))
        return;
    m_Last = now;
    std::string text = "lockout: " + m_What + " " + Thousands(static_cast<int64_t>(done)) + " of " +
                       Thousands(static_cast<int64_t>(m_Total));
    const size_t width = text.size();
    // Spaces cover what a longer earlier text would leave behind.
    if (width < m_Width)
        text.append(m_Width - width, ' ');
    m_Width = std::max(m_Width, width);
    fprintf(m_Out, "\r%s", text.c_str());
    fflush(m_Out);
}

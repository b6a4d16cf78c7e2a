/*
 * Makes client text fit for a single log line and limits how many lines go out per time window.
 * Refused lines are counted under a mutex, and the next allowed call receives that count.
 */
#include "servicecore/ClientLog.h"

#include <algorithm>

QString ClientLog::shown(const QString& text)
{
    QString out;
    int kept = std::min(text.size(), TEXT_LIMIT);
    if (kept < text.size() && kept > 0 && text.at(kept - 1).isHighSurrogate())
        --kept; // never half a character
    out.reserve(kept + 32);
    for (int i = 0; i < kept; ++i) {
        const QChar c = text.at(i);
        const QChar::Category category = c.category();
        // A line feed becomes \x0a; two digits is only the minimum, so U+2028 becomes \x2028.
        if (category == QChar::Other_Control || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (text.size() > kept)
        out += QStringLiteral("…(共 %1 字符)").arg(text.size());
    return out;
}

bool ClientLog::allow(int* heldBack)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    if (m_written == 0 || now - m_windowStart >= m_window) {
        m_windowStart = now;
        m_written = 0;
    }
    if (m_written >= m_burst) {
        // *heldBack stays untouched on a refusal.
        ++m_heldBack;
        return false;
    }
    ++m_written;
    *heldBack = m_heldBack;
    m_heldBack = 0;
    return true;
}

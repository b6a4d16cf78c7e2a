/*
 * Cuts a byte stream into lines, keeping an unfinished tail in m_pending between calls.
 */
#include "fwtools/LineSplitter.h"

namespace fwtools {

QList<QByteArray> LineSplitter::feed(const QByteArray& chunk)
{
    m_pending.append(chunk);
    QList<QByteArray> lines;
    int start = 0;
    for (int i = 0; i < m_pending.size(); ++i) {
        const char ch = m_pending.at(i);
        if (ch != '\n' && ch != '\r') continue;
        // Empty lines are dropped, so "\r\n" acts as one break: "a\r\nb" yields "a" and keeps "b".
        if (i > start) lines.append(m_pending.mid(start, i - start));
        start = i + 1;
    }
    m_pending.remove(0, start);
    return lines;
}

QList<QByteArray> LineSplitter::flush()
{
    QList<QByteArray> lines;
    if (!m_pending.isEmpty()) lines.append(m_pending);
    m_pending.clear();
    return lines;
}

} // namespace fwtools

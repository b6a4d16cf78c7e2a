// Joins the chunks a child process writes into whole lines: a line split
// across two reads is handed out once, complete.
#pragma once

#include <QByteArray>
#include <QList>

namespace fwtools {

class LineSplitter {
public:
    // Appends a chunk and returns the lines it completed (without their
    // CR/LF endings; empty lines dropped). A lone CR ends a line too, since
    // progress printers overwrite their line with it.
    QList<QByteArray> feed(const QByteArray& chunk);
    // The rest after the last line end, handed out at the end of the stream.
    QList<QByteArray> flush();
    void clear() { m_pending.clear(); }

private:
    QByteArray m_pending;
};

} // namespace fwtools

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace testsupport {

// Runs the Qt event loop until `condition` holds or `timeoutMs` passes;
// returns whether the condition held.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// Posts a marker to the GUI thread behind every queued call posted so far
// and waits until it has run: those calls have been delivered by then. The
// way to show that a queued delivery left nothing, without sleeping.
bool deliverQueued(int timeoutMs = 5000);

// Runs `program` until it has printed `lines` lines (a writer showing it
// wrote) and then kills it (SIGKILL), or, with `lines` 0, until it ends by
// itself. What it printed goes to `out`. True when it printed the lines (if
// any) and then ended by a signal, all within `timeoutMs`.
bool killAfterLines(const QString& program, const QStringList& arguments, int lines, QByteArray* out,
                    int timeoutMs = 60000);

// While it lives, this process may not write files beyond `bytes`: a write
// that runs out of room after its file was opened, as on a full disk (root
// too). SIGXFSZ is ignored meanwhile, so the write fails with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    qint64 m_old;
};

// Runs `run` under a FileSizeLimit of `bytes`; returns what it returns.
template <typename Run>
auto withFileSizeLimit(qint64 bytes, Run run) -> decltype(run())
{
    FileSizeLimit limit(bytes);
    return run();
}

// The folder of the running test program (the build's bin folder), where the
// project's programs and tools are built.
QString binDir();

} // namespace testsupport

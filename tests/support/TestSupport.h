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

// The folder of the running test program (the build's bin folder), where the
// project's programs and tools are built.
QString binDir();

} // namespace testsupport

#pragma once

#include <QString>

#include <functional>

namespace testsupport {

// Runs the Qt event loop until `condition` holds or `timeoutMs` passes;
// returns whether the condition held.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// Posts a marker to the GUI thread behind every queued call posted so far
// and waits until it has run: those calls have been delivered by then. The
// way to show that a queued delivery left nothing, without sleeping.
bool deliverQueued(int timeoutMs = 5000);

// The folder of the running test program (the build's bin folder), where the
// project's programs and tools are built.
QString binDir();

} // namespace testsupport

#pragma once

#include <functional>

// A call into the XCP library that blocks until the target answers (or the
// library's wait for it ran out, counted from the last sign of progress) must
// not freeze the window. On the application's main thread the call runs on a
// thread of its own while the main thread keeps processing its events (all
// but user input and timers, which wait until the call returned, so that no
// command of the user and no timed step of a feature begins in the middle of
// another): the window repaints, queued results arrive, and the window says
// what it waits for. Elsewhere the call runs as it is.
namespace targetwait {

// The call's result.
int run(const std::function<int()>& call);

// Whether a wait of `run` is under way on the main thread.
bool active();

} // namespace targetwait

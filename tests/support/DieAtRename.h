// Kill points for tests of writers that must survive a kill: the process
// kills itself (SIGKILL) just before or just after the rename that puts a
// chosen file in place (or the link, by which Qt puts an unnamed temporary
// file in place of a name that does not exist yet). Every rename and link
// of a program that links this file passes through it (the framework's and
// the C libraries' included), so the point is exact however the writer
// puts its file in place.
#pragma once

#include <string>

namespace dieatrename {

enum class When { Before, After };

// Arms the kill for the first rename or link whose destination path ends
// with `ending`.
void arm(const std::string& ending, When when);

} // namespace dieatrename

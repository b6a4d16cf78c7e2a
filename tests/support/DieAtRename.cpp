#include "DieAtRename.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::string g_ending;
dieatrename::When g_when = dieatrename::When::Before;

bool endsWith(const char* text, const std::string& end)
{
    const size_t n = std::strlen(text);
    return !end.empty() && n >= end.size() && std::strcmp(text + n - end.size(), end.c_str()) == 0;
}

// Runs `place` (a rename or a link) with the kill around it when `to` is
// the armed destination.
template <typename Place>
int placeHooked(const char* to, Place place)
{
    const bool hit = to && endsWith(to, g_ending);
    if (hit && g_when == dieatrename::When::Before)
        raise(SIGKILL);
    const int rc = place();
    if (hit && g_when == dieatrename::When::After && rc == 0)
        raise(SIGKILL);
    return rc;
}

int renameHooked(int olddirfd, const char* from, int newdirfd, const char* to, unsigned flags)
{
    return placeHooked(to, [&] { return int(syscall(SYS_renameat2, olddirfd, from, newdirfd, to, flags)); });
}

} // namespace

namespace dieatrename {

void arm(const std::string& ending, When when)
{
    g_ending = ending;
    g_when = when;
}

} // namespace dieatrename

extern "C" int rename(const char* from, const char* to) noexcept
{
    return renameHooked(AT_FDCWD, from, AT_FDCWD, to, 0);
}

extern "C" int renameat(int olddirfd, const char* from, int newdirfd, const char* to) noexcept
{
    return renameHooked(olddirfd, from, newdirfd, to, 0);
}

extern "C" int renameat2(int olddirfd, const char* from, int newdirfd, const char* to, unsigned flags) noexcept
{
    return renameHooked(olddirfd, from, newdirfd, to, flags);
}

// Qt puts an unnamed temporary file (O_TMPFILE) in place by a link when
// nothing stands at the name yet.
extern "C" int linkat(int olddirfd, const char* from, int newdirfd, const char* to, int flags) noexcept
{
    return placeHooked(to, [&] { return int(syscall(SYS_linkat, olddirfd, from, newdirfd, to, flags)); });
}

// Linked into the test build of the service only. When the file that
// KELTA_TEST_PLANT names exists at a rename (or link) of the export's own
// temporary file (".kelta-*.tmp") to its target, what the file asks for is
// put in place first and the file removed: "link <path> <target>" makes a
// symbolic link at <path>, "fifo <path>" a FIFO, "dir <path>" a folder,
// "file <path>" an empty file.
// That rename is the export's last step, after every check it makes, so a
// test puts something at the target at the one moment no request could.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool endsWith(const char* text, const char* end)
{
    const size_t n = std::strlen(text);
    const size_t m = std::strlen(end);
    return n >= m && std::strcmp(text + n - m, end) == 0;
}

bool isExportTemporary(const char* path)
{
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    const char* name = slash ? slash + 1 : path;
    return name && std::strncmp(name, ".kelta-", 7) == 0 && endsWith(name, ".tmp");
}

// Does what the control file asks, once.
void plantIfAsked(const char* source)
{
    const char* control = std::getenv("KELTA_TEST_PLANT");
    if (!control || !isExportTemporary(source))
        return;
    FILE* file = std::fopen(control, "r");
    if (!file)
        return;
    char kind[16] = {0};
    char path[4096] = {0};
    char target[4096] = {0};
    const int fields = std::fscanf(file, "%15s %4095s %4095s", kind, path, target);
    std::fclose(file);
    ::unlink(control);
    if (fields >= 3 && std::strcmp(kind, "link") == 0)
        ::symlink(target, path);
    else if (fields >= 2 && std::strcmp(kind, "fifo") == 0)
        ::mkfifo(path, 0600);
    else if (fields >= 2 && std::strcmp(kind, "dir") == 0)
        ::mkdir(path, 0700);
    else if (fields >= 2 && std::strcmp(kind, "file") == 0)
        ::close(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

int renameHooked(int olddirfd, const char* from, int newdirfd, const char* to, unsigned flags)
{
    plantIfAsked(from);
    return int(syscall(SYS_renameat2, olddirfd, from, newdirfd, to, flags));
}

} // namespace

extern "C" int rename(const char* from, const char* to) noexcept { return renameHooked(AT_FDCWD, from, AT_FDCWD, to, 0); }

extern "C" int renameat(int olddirfd, const char* from, int newdirfd, const char* to) noexcept
{
    return renameHooked(olddirfd, from, newdirfd, to, 0);
}

extern "C" int renameat2(int olddirfd, const char* from, int newdirfd, const char* to, unsigned flags) noexcept
{
    return renameHooked(olddirfd, from, newdirfd, to, flags);
}

extern "C" int linkat(int olddirfd, const char* from, int newdirfd, const char* to, int flags) noexcept
{
    plantIfAsked(from);
    return int(syscall(SYS_linkat, olddirfd, from, newdirfd, to, flags));
}

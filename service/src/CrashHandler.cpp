// The crash report of the service program, written from the signal handler
// with async-signal-safe calls only: no allocation, no locks, no stdio.
// Everything the handler needs (the folder, the time-zone offset) is
// prepared when it is installed.
#include "servicecore/CrashHandler.h"

#include "servicelink/ServiceFolder.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The handler needs a stack of its own because an overflowed thread stack has no room left to run
// it.
constexpr size_t ALT_STACK_BYTES = 256 * 1024;

// Filled by install() before the first handler is registered, and only read from then on.
char g_folder[4096];
long g_utcOffsetSeconds = 0;
volatile sig_atomic_t g_handling = 0;

// A small writer into a fixed buffer.
struct Line {
    char text[512];
    size_t length = 0;

    void add(const char* s)
    {
        // Text that does not fit is cut silently. One byte always stays free, so writeReport() can
        // terminate the path in place.
        while (*s && length < sizeof(text) - 1)
            text[length++] = *s++;
    }
    void add(unsigned long long value, int base = 10, int width = 0)
    {
        // Digits come out lowest first and are copied back in reverse: 7 with width 2 is stored as
        // '7', '0' and added as "07".
        char digits[32];
        int n = 0;
        // The body runs at least once, so zero gives "0" and not an empty text.
        do {
            const int d = int(value % unsigned(base));
            digits[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
            value /= unsigned(base);
        } while (value && n < int(sizeof(digits)));
        while (n < width && n < int(sizeof(digits)))
            digits[n++] = '0';
        while (n > 0 && length < sizeof(text) - 1)
            text[length++] = digits[--n];
    }
    void addSigned(long long value)
    {
        if (value < 0) {
            add("-");
            add(static_cast<unsigned long long>(-value));
        } else {
            add(static_cast<unsigned long long>(value));
        }
    }
    void writeTo(int fd) const
    {
        // write() may take only part of the text, so the loop goes on from where it stopped. An
        // interrupted call is repeated; any other failure gives up on the rest.
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::write(fd, text + done, length - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += size_t(n);
        }
    }
};

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void civilFromDays(long long days, int& year, unsigned& month, unsigned& day)
{
    // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so month
    // lengths follow one formula. Day 0 of 1970 becomes 719468: era 4, day 135080 of the era, year
    // 369 of the era, day 306 of that year, month index 10, which is 1 January 1970.
    days += 719468;
    // Division truncates towards zero, so negative days are shifted first to round down to the
    // right 400-year era.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year and belong to the next calendar year.
    year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// "yyyyMMdd_HHmmss" of the local time.
void addTimestamp(Line& line)
{
    // Uses the offset stored by install(), since the library's local time conversion is not
    // async-signal-safe.
    const long long local = static_cast<long long>(::time(nullptr)) + g_utcOffsetSeconds;
    long long days = local / 86400;
    long long seconds = local % 86400;
    // A time before the epoch leaves a negative remainder: -1 becomes second 86399 of day -1.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    int year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    line.add(static_cast<unsigned long long>(year), 10, 4);
    line.add(month, 10, 2);
    line.add(day, 10, 2);
    line.add("_");
    line.add(static_cast<unsigned long long>(seconds / 3600), 10, 2);
    line.add(static_cast<unsigned long long>(seconds / 60 % 60), 10, 2);
    line.add(static_cast<unsigned long long>(seconds % 60), 10, 2);
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void writeReport(int signal, siginfo_t* info)
{
    ::mkdir(g_folder, 0700);
    Line path;
    path.add(g_folder);
    path.add("/analysis_service_");
    addTimestamp(path);
    path.add("_");
    path.add(static_cast<unsigned long long>(::getpid()));
    path.add(".txt");
    path.text[path.length] = '\0';
    // O_EXCL and O_NOFOLLOW mean an existing file or link at this name is never written to. If the
    // open fails there is no report, but the caller still ends the process.
    const int fd = ::open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    Line head;
    head.add("KeltaAnalysisService crash report\nsignal: ");
    head.add(static_cast<unsigned long long>(signal));
    head.add(" (");
    head.add(signalName(signal));
    head.add(")\ncode: ");
    // si_code is negative for some signals sent by a process, hence the signed form.
    head.addSigned(info ? info->si_code : 0);
    head.add("\nfault address: 0x");
    head.add(reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
    head.add("\npid: ");
    head.add(static_cast<unsigned long long>(::getpid()));
    head.add("\nthread: ");
    head.add(static_cast<unsigned long long>(::syscall(SYS_gettid)));
    head.add("\ntime: ");
    addTimestamp(head);
    head.add("\nbacktrace:\n");
    // Written before the backtrace is taken, so the header is already in the file if walking a
    // damaged stack faults.
    head.writeTo(fd);
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::fsync(fd);
    ::close(fd);
}

void onFatalSignal(int signal, siginfo_t* info, void*)
{
    // A second fault while reporting goes straight to the default action.
    if (!g_handling) {
        g_handling = 1;
        const int savedErrno = errno;
        writeReport(signal, info);
        errno = savedErrno;
    }
    // The handler was installed with SA_RESETHAND: the default action is in
    // place again, so the process still ends by this signal.
    struct sigaction defaultAction;
    std::memset(&defaultAction, 0, sizeof(defaultAction));
    // The signal is blocked while its own handler runs, so the raise below stays pending and ends
    // the process once the handler returns.
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(signal, &defaultAction, nullptr);
    ::raise(signal);
}

// At thread exit: the thread stops using the stack before it is freed.
void freeAltStack(void* stack)
{
    stack_t off;
    std::memset(&off, 0, sizeof(off));
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    std::free(stack);
}

} // namespace

namespace CrashHandler {

bool install(const QString& crashFolder, QString* error)
{
    if (!ServiceFolder::ensurePrivate(crashFolder, error))
        return false;
    const QByteArray native = QFile::encodeName(crashFolder);
    // Measured in encoded bytes, not characters, because that is what the buffer holds.
    if (size_t(native.size()) >= sizeof(g_folder) - 128) {
        *error = QStringLiteral("crash folder path too long");
        return false;
    }
    // The extra byte copies the terminator that QByteArray keeps after its data.
    std::memcpy(g_folder, native.constData(), size_t(native.size()) + 1);
    g_utcOffsetSeconds = QDateTime::currentDateTime().offsetFromUtc();
    // The first backtrace loads the unwinder; do it now, not in the handler.
    void* frames[4];
    ::backtrace(frames, 4);

    // An alternate stack belongs to one thread, so this covers only the calling one. Other threads
    // must call prepareThread() themselves, or the handler runs on their ordinary stack.
    prepareThread();
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    // With an empty mask a different fatal signal can still interrupt the handler; g_handling
    // keeps that one from starting a second report.
    sigemptyset(&action.sa_mask);
    for (int signal : FATAL_SIGNALS) {
        // A failure here leaves the handlers of the signals before it in the list installed.
        if (::sigaction(signal, &action, nullptr) != 0) {
            *error = QStringLiteral("cannot install the handler of signal %1").arg(signal);
            return false;
        }
    }
    return true;
}

void prepareThread()
{
    // Set once per thread, so repeated calls do nothing. The deleter runs at thread exit, and not
    // at all while the pointer is null.
    static thread_local std::unique_ptr<void, void (*)(void*)> stackMemory(nullptr, freeAltStack);
    if (stackMemory)
        return;
    void* memory = std::malloc(ALT_STACK_BYTES);
    // Without memory the thread simply goes on without an alternate stack; the caller is not told.
    if (!memory)
        return;
    stack_t stack;
    stack.ss_sp = memory;
    stack.ss_size = ALT_STACK_BYTES;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, nullptr) != 0) {
        std::free(memory);
        return;
    }
    // Ownership passes only after registration succeeded, so freeAltStack() never runs for a stack
    // that was not in use.
    stackMemory.reset(memory);
}

} // namespace CrashHandler

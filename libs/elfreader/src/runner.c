/* Runs the symbol dump tool on an ELF file and loads what it wrote.
 *
 * The tool is started with an argument vector, never through a shell, so
 * that no character of the user's path can change its arguments. It runs in a
 * process group of its own, so that a time-out ends whatever it started, and
 * its error output is drained while it runs into a fixed-size tail that is
 * quoted when it fails. */
#include "elfreader_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

#define RUNNER_PATH_MAX 1024
#define RUNNER_TAIL_MAX 8191
#define RUNNER_MESSAGE_MAX 1023
#define RUNNER_READ_CHUNK 4096
#define RUNNER_POLL_MS 50
#define RUNNER_DEFAULT_LIMIT_MS 60000u
#define RUNNER_KILL_GRACE_MS 5000
/* After the tool ended, whatever it left running may still hold its error
 * output open; the final drain stops waiting for it after this long. */
#define RUNNER_FINAL_DRAIN_MS 5000
#define RUNNER_TIMEOUT_EXIT_CODE 4
#define TOOL_FILE_NAME "symdumper"

static uint32_t g_seq = 0;
static uint32_t g_limitMs = RUNNER_DEFAULT_LIMIT_MS;

void runner_set_time_limit_ms(uint32_t limitMs)
{
    g_limitMs = limitMs ? limitMs : RUNNER_DEFAULT_LIMIT_MS;
}

uint32_t runner_last_sequence(void)
{
    return g_seq;
}

static uint64_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

/* ---- error-output tail -------------------------------------------------- */

typedef struct {
    char data[RUNNER_TAIL_MAX + 1];
    size_t len;
} ErrTail;

/* Not inlined: callers read at most 4,096 bytes, but the tail takes chunks of
 * any size. */
__attribute__((noinline)) static void tail_append(ErrTail *tail, const char *chunk, size_t n)
{
    if (n > RUNNER_TAIL_MAX) {
        memcpy(tail->data, chunk + (n - RUNNER_TAIL_MAX), RUNNER_TAIL_MAX);
        tail->len = RUNNER_TAIL_MAX;
    } else if (tail->len + n > RUNNER_TAIL_MAX) {
        size_t keep = RUNNER_TAIL_MAX - n;
        memmove(tail->data, tail->data + (tail->len - keep), keep);
        memcpy(tail->data + keep, chunk, n);
        tail->len = RUNNER_TAIL_MAX;
    } else {
        memcpy(tail->data + tail->len, chunk, n);
        tail->len += n;
    }
    tail->data[tail->len] = '\0';
}

/* Reads what is there without blocking; returns 0 once the pipe reports its end. */
static int drain_available(int fd, ErrTail *tail)
{
    char buf[RUNNER_READ_CHUNK];
    for (;;) {
        ssize_t got = read(fd, buf, sizeof(buf));
        if (got > 0) {
            tail_append(tail, buf, (size_t)got);
            continue;
        }
        if (got == 0)
            return 0;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

/* ---- locating the tool --------------------------------------------------- */

static int path_exists(const char *path, int *isDir)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    if (isDir)
        *isDir = S_ISDIR(st.st_mode);
    return 1;
}

static int find_tool(char *out, size_t outSize)
{
    const char *env = getenv("KELTA_SYMDUMPER_PATH");
    size_t envLen = env ? strlen(env) : 0;
    int isDir = 0;
    if (envLen >= 1 && envLen < RUNNER_PATH_MAX && path_exists(env, &isDir)) {
        int n = isDir ? snprintf(out, outSize, "%s/%s", env, TOOL_FILE_NAME) : snprintf(out, outSize, "%s", env);
        int candidateIsDir = 0;
        if (n > 0 && (size_t)n < outSize && path_exists(out, &candidateIsDir) && !candidateIsDir)
            return 1;
    }

    /* Default: below the program's folder, where it is installed, then beside
     * the program, where the build puts it. */
    char exe[RUNNER_PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (len <= 0 || len >= RUNNER_PATH_MAX - 1)
        return 0;
    exe[len] = '\0';
    char *slash = strrchr(exe, '/');
    if (!slash)
        return 0;
    *slash = '\0';
    static const char *const layouts[] = { "%s/tools/symdumper/" TOOL_FILE_NAME, "%s/" TOOL_FILE_NAME };
    for (size_t i = 0; i < sizeof(layouts) / sizeof(layouts[0]); i++) {
        int n = snprintf(out, outSize, layouts[i], exe);
        int candidateIsDir = 0;
        if (n > 0 && (size_t)n < outSize && path_exists(out, &candidateIsDir) && !candidateIsDir)
            return 1;
    }
    return 0;
}

/* ---- the temporary output file ------------------------------------------ */

static int make_output_path(char *out, size_t outSize)
{
    const char *tmp = getenv("TMPDIR");
    if (!tmp || !*tmp)
        tmp = "/tmp";
    size_t tmpLen = strlen(tmp);
    if (tmpLen == 0 || tmpLen >= 260)
        return 0;
    const char *sep = tmp[tmpLen - 1] == '/' ? "" : "/";
    ++g_seq;
    int n = snprintf(out, outSize, "%s%skelta_syd_%lu_%d.syd", tmp, sep, (unsigned long)getpid(), (int)g_seq);
    if (n <= 0 || (size_t)n >= outSize)
        return 0;
    /* Create the file ourselves, exclusively and private, so that the tool
     * writes into a file of ours and never through a link someone left under
     * that name. A leftover of an earlier process with the same id goes. */
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = open(out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            return 1;
        }
        if (errno != EEXIST || unlink(out) != 0)
            return 0;
    }
    return 0;
}

/* ---- running the tool ---------------------------------------------------- */

typedef struct {
    int exitCode;
    int timedOut;
} ToolResult;

static int wait_exited(pid_t pid, int *status, int timeoutMs)
{
    uint64_t start = now_ms();
    for (;;) {
        pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid)
            return 1;
        if (r < 0 && errno != EINTR)
            return 0;
        if (now_ms() - start >= (uint64_t)timeoutMs)
            return 0;
        struct timespec ts = { 0, 10 * 1000 * 1000 };
        nanosleep(&ts, NULL);
    }
}

/* Returns 0 when the tool could not be started or its end not observed. */
static int run_tool(const char *tool, const char *elfPath, const char *outPath, ErrTail *tail, ToolResult *result)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return 0;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

    char *argv[] = { (char *)tool, (char *)elfPath, (char *)"-o", (char *)outPath, NULL };
    pid_t pid = -1;
    int spawnError = posix_spawn(&pid, tool, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (spawnError != 0) {
        close(fds[0]);
        return 0;
    }
    const int rd = fds[0];
    fcntl(rd, F_SETFL, fcntl(rd, F_GETFL) | O_NONBLOCK);

    const uint64_t start = now_ms();
    int status = 0;
    int exited = 0;
    int pipeOpen = 1;
    result->timedOut = 0;
    for (;;) {
        if (pipeOpen) {
            struct pollfd pfd = { rd, POLLIN, 0 };
            poll(&pfd, 1, RUNNER_POLL_MS);
            pipeOpen = drain_available(rd, tail);
        } else {
            struct timespec ts = { 0, RUNNER_POLL_MS * 1000 * 1000 };
            nanosleep(&ts, NULL);
        }
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            exited = 1;
            break;
        }
        if (r < 0 && errno != EINTR)
            break;
        if (now_ms() - start > (uint64_t)g_limitMs - 1u) {
            kill(-pid, SIGKILL);
            exited = wait_exited(pid, &status, RUNNER_KILL_GRACE_MS);
            result->timedOut = 1;
            break;
        }
    }

    /* Final drain: until the pipe reports its end, bounded in time in case
     * something the tool started still holds it open. */
    const uint64_t drainStart = now_ms();
    while (pipeOpen && now_ms() - drainStart < RUNNER_FINAL_DRAIN_MS) {
        struct pollfd pfd = { rd, POLLIN, 0 };
        poll(&pfd, 1, RUNNER_POLL_MS);
        pipeOpen = drain_available(rd, tail);
    }
    close(rd);

    if (result->timedOut) {
        result->exitCode = RUNNER_TIMEOUT_EXIT_CODE;
        return 1;
    }
    if (!exited)
        return 0;
    if (WIFEXITED(status))
        result->exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result->exitCode = 128 + WTERMSIG(status);
    else
        result->exitCode = -1;
    return 1;
}

int runner_parse_and_load(const char *elfPath, _TElfParseContext *context, uint32_t *errorCode)
{
    if (!errorCode)
        return 0;
    *errorCode = 0;
    if (!elfPath || !context) {
        *errorCode = ELF_PARSE_ERR_RUNNER;
        return 0;
    }

    if (syd_loader_free_tree(&context->dwarfInfo) || context->pLoadedNameBuf)
        context->pLoadedNameBuf = NULL;

    char tool[RUNNER_PATH_MAX];
    if (!find_tool(tool, sizeof(tool))) {
        common_log_error("runner: symdumper.exe not found, set KELTA_SYMDUMPER_PATH");
        *errorCode = ELF_PARSE_ERR_RUNNER;
        return 0;
    }
    char outPath[RUNNER_PATH_MAX];
    if (!make_output_path(outPath, sizeof(outPath))) {
        common_log_error("runner: failed to create temp SYD path");
        *errorCode = ELF_PARSE_ERR_RUNNER;
        return 0;
    }

    ErrTail *tail = calloc(1, sizeof(ErrTail));
    ToolResult result = { 0, 0 };
    if (!tail || !run_tool(tool, elfPath, outPath, tail, &result)) {
        free(tail);
        common_log_error("runner: CreateProcess failed for '%s'", tool);
        *errorCode = ELF_PARSE_ERR_RUNNER;
        return 0;
    }

    if (result.exitCode != 0) {
        const char *message = tail->len > RUNNER_MESSAGE_MAX ? tail->data + (tail->len - RUNNER_MESSAGE_MAX) : tail->data;
        common_log_error("runner: symdumper exit=%d stderr='%s'", result.exitCode, message);
        free(tail);
        *errorCode = ELF_PARSE_ERR_RUNNER;
        return 0;
    }
    free(tail);

    if (syd_loader_load_file(outPath, &context->dwarfInfo) != SYD_LOAD_OK) {
        common_log_error("runner: SYD load failed for '%s'", outPath);
        *errorCode = ELF_PARSE_ERR_RUNNER;
        return 0;
    }
    context->pLoadedNameBuf = context->dwarfInfo.pNameBuf;
    unlink(outPath);
    common_log("runner: '%s' type=%u var=%u\n", elfPath, context->dwarfInfo.typeCount, context->dwarfInfo.varCount);
    return 1;
}

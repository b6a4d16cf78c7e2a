#pragma once

// Timing a step in a process of its own (this program started again with
// arguments that name the step; it prints its seconds on the last line of its
// output) and a reference command beside it, for benchmarks whose figures are
// ratios of the two.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace benchprocess {

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall seconds of a command run to its end; NaN when it failed.
inline double timeCommand(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return NAN;
    return secondsSince(start);
}

// `cp from to`, and with sync: the copy made durable (`sync to`).
inline double copySeconds(const std::string& from, const std::string& to, bool sync)
{
    unlink(to.c_str());
    const double seconds = sync ? timeCommand({"sh", "-c", "cp \"$0\" \"$1\" && sync \"$1\"", from, to})
                                : timeCommand({"cp", from, to});
    unlink(to.c_str());
    return seconds;
}

// Runs this program again with the arguments and returns
// the number on the last line it prints; NaN when it failed.
inline double timeInFreshProcess(const std::vector<std::string>& arguments)
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return NAN;
    self[length] = '\0';
    std::string command = std::string("'") + self + "'";
    for (const std::string& a : arguments)
        command += " '" + a + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return NAN;
    char line[512];
    double seconds = NAN;
    while (std::fgets(line, sizeof line, pipe)) {
        char* end = nullptr;
        const double value = std::strtod(line, &end);
        seconds = end != line ? value : NAN;
    }
    return pclose(pipe) == 0 ? seconds : NAN;
}

// One figure: the medians of the step's and the reference's times and the
// median of the rounds' ratios (each round's step over its own reference),
// beside the goal (none when goal <= 0).
inline void printRatio(const char* name, double seconds, const char* referenceName, double reference, double ratio,
                       double goal)
{
    std::printf("%-34s %8.3f s   %-9s %8.3f s   ratio %6.2f x", name, seconds, referenceName, reference, ratio);
    if (goal > 0)
        std::printf("   goal <= %.1f x: %s", goal, ratio <= goal ? "met" : "NOT met");
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace benchprocess

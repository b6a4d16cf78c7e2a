#pragma once

#include <QString>

#include <chrono>
#include <mutex>

// Log lines that carry what a client sent (the path of a refused request,
// say) must not let a client fill the disk or forge lines: the client's
// text is cut short and its control characters are written as escapes, and
// such lines are rate-limited: at most `burst` of them within each window,
// the rest counted and reported in one line when the next line is allowed.
class ClientLog {
public:
    static constexpr int TEXT_LIMIT = 160; // characters of client text in a line

    ClientLog(int burst, std::chrono::milliseconds window) : m_burst(burst), m_window(window) {}

    // `text` cut to TEXT_LIMIT characters (the rest named by its length),
    // control characters as "\xNN".
    static QString shown(const QString& text);

    // Whether a line may be written now. When lines were held back before,
    // `heldBack` gets their number (once), to be said in the line.
    bool allow(int* heldBack);

private:
    using Clock = std::chrono::steady_clock;

    const int m_burst;
    const std::chrono::milliseconds m_window;
    std::mutex m_mutex;
    Clock::time_point m_windowStart{};
    int m_written = 0;
    int m_heldBack = 0;
};

#pragma once

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace servicetest {

// Local clients without the token that hold connections to the service on
// 127.0.0.1: each sends a request for the version in pieces of 5 bytes every
// 500 ms (its head takes about 4.5 s, well within the request deadline, so
// the deadline never closes it; pieces rather than single bytes, so that
// hundreds of clients do not spend the processor of a service under
// AddressSanitizer on reading them), and when answered starts the next one
// on the same kept-alive connection; a client whose connection is closed
// connects again at once. On a thread of their own, from construction to
// destruction.
class TricklingClients {
public:
    TricklingClients(int port, int count);
    ~TricklingClients();
    TricklingClients(const TricklingClients&) = delete;
    TricklingClients& operator=(const TricklingClients&) = delete;

    int initiallyConnected() const { return m_connected; }

private:
    struct Client {
        int fd = -1;
        int sent = 0; // bytes of the current request
    };
    static constexpr int PIECE_BYTES = 5;
    static constexpr std::chrono::milliseconds PIECE_EVERY{500};

    void run();

    const int m_port;
    std::vector<Client> m_clients;
    std::thread m_thread;
    std::chrono::steady_clock::time_point m_nextByte{};
    int m_connected = 0;
    std::atomic<bool> m_stop{false};
};

} // namespace servicetest

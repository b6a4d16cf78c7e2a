#pragma once

#include <mutex>

struct HttpResponse;
struct TServiceContext;

// One request's turn at the service's lock, which runs analysis requests
// one at a time. Once the service is stopping, a request that was still
// waiting for its turn is not run: it gets the lock only to find the stop,
// answers 503 "SERVICE_BUSY" and lets the next waiting one go, so a stop
// waits for the request that runs, never for the queue behind it.
class AnalysisTurn {
public:
    AnalysisTurn(TServiceContext& context, HttpResponse& response);
    AnalysisTurn(const AnalysisTurn&) = delete;
    AnalysisTurn& operator=(const AnalysisTurn&) = delete;

    // Whether the request may go on (it holds the lock).
    explicit operator bool() const { return m_lock.owns_lock(); }

private:
    std::unique_lock<std::mutex> m_lock;
};

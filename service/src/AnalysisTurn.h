#pragma once

#include "analysis/LocalAnalysisService.h"

#include <chrono>
#include <mutex>

struct HttpResponse;
struct TServiceContext;

// One request's turn at the service's lock, which runs analysis requests
// one at a time. Once the service is stopping, a request that was still
// waiting for its turn is not run: it gets the lock only to find the stop,
// answers 503 "SERVICE_BUSY" and lets the next waiting one go, so a stop
// waits for the request that runs, never for the queue behind it.
//
// A turn lasts at most the context's run limit from the moment it was
// taken: a computation that takes the turn's bound is given up when the
// limit passes or the service is asked to stop, and answered so.
class AnalysisTurn {
public:
    AnalysisTurn(TServiceContext& context, HttpResponse& response);
    AnalysisTurn(const AnalysisTurn&) = delete;
    AnalysisTurn& operator=(const AnalysisTurn&) = delete;

    // Whether the request may go on (it holds the lock).
    explicit operator bool() const { return m_lock.owns_lock(); }

    // What ends a computation of this turn early: the run limit counted
    // from the turn's start, and the service's stop.
    LocalAnalysisService::RunBound bound() const;
    // Answers a computation given up at the bound: 503 "RUN_TIMEOUT" for
    // the run limit, 503 "SERVICE_BUSY" for a stop.
    void refuseInterrupted(LocalAnalysisService::RunEnd end, HttpResponse& response) const;

private:
    const TServiceContext& m_context;
    std::unique_lock<std::mutex> m_lock;
    std::chrono::steady_clock::time_point m_start;
};

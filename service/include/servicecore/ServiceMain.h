#pragma once

#include <cstddef>
#include <functional>

class LocalAnalysisService;

// What a build of the program adds to the standard service before it
// serves: test builds register plug-ins of their own here.
struct TServiceHooks {
    std::function<void(LocalAnalysisService&)> registerPlugins;
    // Lower byte bounds of the series store, the loaded data sets and the
    // kept job results, when above 0 (so that a test reaches them without
    // gigabytes).
    long long storedSeriesBytes = 0;
    long long datasetBytes = 0;
    long long jobBytes = 0;
    // A shorter time one request may run, when above 0 (milliseconds).
    long long runLimitMs = 0;
    // Whether the server may carry out an eviction now (empty: always); a
    // test build holds evictions with it.
    std::function<bool()> mayEvict;
    // Called whenever a whole request is queued for a worker (empty: not
    // at all); a test build counts them, so that it knows what waits.
    std::function<void()> requestQueued;
    // Called with the bytes of a request body taken from each read (those
    // read with the head at the first; empty: not at all); a test build
    // records them.
    std::function<void(std::size_t bytes)> bodyPiece;
};

// The whole program: start-up, serving, and the exit code (0 when the
// listen loop ends normally, 1 on any start-up failure).
int runAnalysisService(int argc, char** argv, const TServiceHooks& hooks = TServiceHooks());

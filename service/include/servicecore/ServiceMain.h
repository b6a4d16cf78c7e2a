#pragma once

#include <functional>

class LocalAnalysisService;

// What a build of the program adds to the standard service before it
// serves: test builds register plug-ins of their own here.
struct TServiceHooks {
    std::function<void(LocalAnalysisService&)> registerPlugins;
};

// The whole program: start-up, serving, and the exit code (0 when the
// listen loop ends normally, 1 on any start-up failure).
int runAnalysisService(int argc, char** argv, const TServiceHooks& hooks = TServiceHooks());

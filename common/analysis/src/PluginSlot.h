#pragma once

#include "analysis/LocalAnalysisService.h"

#include <QMutex>

// One plug-in instance as the service holds it: the registered instance (not
// owned) or a session instance made by a factory (owned, deleted with the
// last reference, so a run that pins it finishes before it goes).
struct LocalAnalysisService::PluginSlot {
    PluginSlot(IAnalysisPlugin* instance, bool ownsInstance) : plugin(instance), owned(ownsInstance) {}
    ~PluginSlot()
    {
        if (owned)
            delete plugin;
    }
    PluginSlot(const PluginSlot&) = delete;
    PluginSlot& operator=(const PluginSlot&) = delete;

    IAnalysisPlugin* const plugin;
    const bool owned;
    QMutex runLock; // one execute (with its reset) at a time
    bool retired = false; // unregistered: no run may start on it (under runLock)
};

/*
 * Registers the window's Qt resources through std::call_once, so repeated or concurrent calls are
 * harmless.
 */
#include "MainWindowResources.h"

#include <QtGlobal>

#include <mutex>

void initMainWindowResources()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(mainwindow); });
}

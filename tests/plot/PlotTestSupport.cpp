/*
 * Gathers Qt warning and critical messages in one file-wide list while a collector object lives,
 * still forwarding messages to the handler it replaced.
 */
#include "PlotTestSupport.h"

namespace plottest {

namespace {

QStringList g_qtWarnings;
QtMessageHandler g_previousHandler = nullptr;

void collectWarning(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        g_qtWarnings.append(text);
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

} // namespace

QtWarnings::QtWarnings()
{
    // The list outlives each collector, so earlier text must go before collecting starts.
    g_qtWarnings.clear();
    g_previousHandler = qInstallMessageHandler(collectWarning);
}

QtWarnings::~QtWarnings()
{
    qInstallMessageHandler(g_previousHandler);
    g_previousHandler = nullptr;
}

QStringList QtWarnings::lines() const
{
    return g_qtWarnings;
}

} // namespace plottest

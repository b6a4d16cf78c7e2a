/*
 * Each change is stored before its signal goes out, so a slot that reads the session back sees the
 * new state, and a call that would change nothing emits nothing.
 */
#include "analysisengines/AnalysisSession.h"

AnalysisSession::AnalysisSession(QObject* parent) : QObject(parent) {}

void AnalysisSession::setMainData(const QString& handleId)
{
    if (handleId == m_mainDataId) return;
    m_mainDataId = handleId;
    emit mainDataChanged(handleId);
}

bool AnalysisSession::addComparisonSource(const QString& handleId)
{
    // Keeps handles unique, with the order of adding intact.
    if (m_comparisonSourceIds.contains(handleId)) return false;
    m_comparisonSourceIds.append(handleId);
    emit comparisonChanged(m_comparisonSourceIds);
    return true;
}

bool AnalysisSession::removeComparisonSource(const QString& handleId)
{
    // The number removed tells whether the handle was present.
    if (m_comparisonSourceIds.removeAll(handleId) == 0) return false;
    emit comparisonChanged(m_comparisonSourceIds);
    return true;
}

void AnalysisSession::clearComparison()
{
    if (m_comparisonSourceIds.isEmpty()) return;
    m_comparisonSourceIds.clear();
    // Listeners receive the list already emptied.
    emit comparisonChanged(m_comparisonSourceIds);
}

void AnalysisSession::setActiveConfig(const QString& configId)
{
    if (configId == m_activeConfig) return;
    m_activeConfig = configId;
    emit activeConfigChanged(configId);
}

void AnalysisSession::setDisplayMode(DisplayMode mode)
{
    if (mode == m_displayMode) return;
    m_displayMode = mode;
    emit displayModeChanged(mode);
}

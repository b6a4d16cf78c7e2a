// The main window's record of the data sets being compared (handles of the
// in-process analysis service, in the order added), the active data-analysis
// configuration, the main data set and the display mode.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class AnalysisSession : public QObject {
    Q_OBJECT
public:
    enum DisplayMode { Single = 0, Overlay = 1, SideBySide = 2, Table = 3 };
    Q_ENUM(DisplayMode)

    explicit AnalysisSession(QObject* parent = nullptr);

    void setMainData(const QString& handleId);
    QString mainDataId() const { return m_mainDataId; }

    bool addComparisonSource(const QString& handleId);
    bool removeComparisonSource(const QString& handleId);
    void clearComparison();
    QStringList comparisonSourceIds() const { return m_comparisonSourceIds; }
    int comparisonSourceCount() const { return m_comparisonSourceIds.size(); }
    bool containsComparisonSource(const QString& handleId) const { return m_comparisonSourceIds.contains(handleId); }

    void setActiveConfig(const QString& configId);
    QString activeConfig() const { return m_activeConfig; }
    void setDisplayMode(DisplayMode mode);
    DisplayMode displayMode() const { return m_displayMode; }

signals:
    void mainDataChanged(const QString& handleId);
    void comparisonChanged(const QStringList& handleIds);
    void activeConfigChanged(const QString& configId);
    void displayModeChanged(AnalysisSession::DisplayMode mode);

private:
    QString m_mainDataId;
    QStringList m_comparisonSourceIds;
    QString m_activeConfig;
    DisplayMode m_displayMode = Single;
};

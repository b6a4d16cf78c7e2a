#pragma once

#include "acquisition/DataAnalysisConfig.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;

// What the overview shows: the configuration last applied, the main data
// set on display and how the configuration's last run went.
struct TAnalysisOverviewSnapshot {
    // Outcome of the last run.
    enum Status { NotRun = 0, Success = 1, PartialFailure = 2, Failure = 3 };

    QString configId;
    QString configName;
    QString algorithmId;
    QString dataSourceName;
    QString dataFormat;
    double sampleRate = 0.0;
    int channelCount = 0;
    qint64 pointCount = 0;
    bool hasDataInfo = false;
    int status = NotRun;
    QString statusText;
    QDateTime executedAt;
    QString matchWarning;

    // The outcome as the overview words it, with a sign the program's fonts draw.
    static QString statusTextOf(int status);
};

// The overview dock: placeholder text until a configuration or a snapshot
// arrives, then six rows and the buttons that send the shown configuration
// back to the main window for editing or applying again.
class AnalysisOverviewPanel : public QWidget {
    Q_OBJECT
public:
    enum Row { RowConfig, RowAlgorithm, RowDataSource, RowStatus, RowExecutedAt, RowMatch, ROW_COUNT };
    static constexpr const char* PLACEHOLDER_TEXT = "未应用数据分析配置";

    explicit AnalysisOverviewPanel(QWidget* parent = nullptr);

    void setConfig(const DataAnalysisConfig& config);
    void setSnapshot(const TAnalysisOverviewSnapshot& snapshot);
    void clear();

    QString dataSourceText() const;
    QString matchWarningText() const;
    QString rowText(Row row) const;
    QString currentConfigId() const { return m_currentConfigId; }
    bool isPlaceholderShown() const;

    QLabel* placeholderLabel() const { return m_placeholder; }
    QLabel* valueLabel(Row row) const { return m_values[row]; }
    QPushButton* editButton() const { return m_editButton; }
    QPushButton* applyButton() const { return m_applyButton; }

signals:
    void editConfigRequested(const QString& configId);
    void applyConfigRequested(const QString& configId);

private slots:
    void onEditClicked();
    void onApplyClicked();

private:
    void setupUI();
    void applySnapshotToUI(const TAnalysisOverviewSnapshot& snapshot);
    void setPlaceholderMode(bool on);

    QLabel* m_placeholder = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_values[ROW_COUNT] = {};
    QPushButton* m_editButton = nullptr;
    QPushButton* m_applyButton = nullptr;
    QString m_currentConfigId;
    TAnalysisOverviewSnapshot m_snapshot;
};

#pragma once

#include "analysiscontract/AnalysisContract.h"

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>

class IAnalysisService;
class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

// "列表对比窗口": samples of data sets of the analysis service as a table,
// one row per time point. In single-data-set mode the columns are the
// channels of the chosen data set; in multi-data-set mode they are the
// chosen channel of every data set, each counted from its own first sample.
// A cell holds the sample nearest to the row's time. At most the row limit
// of rows is built (1000, "加载更多" adds 1000). Columns sort by their
// numbers, empty cells last. Closing the window only hides it. GUI thread only.
class DatasetTableView : public QMainWindow {
    Q_OBJECT
public:
    enum ViewMode { SingleDataset = 0, MultiDataset = 1 };
    static constexpr int ROW_LIMIT_STEP = 1000;
    static constexpr int ROW_HEIGHT = 22;

    // The service is not owned and may be null.
    DatasetTableView(IAnalysisService* service, QWidget* parent = nullptr);
    ~DatasetTableView() override;

    void setComparisonSources(const QList<QString>& handleIds);
    void setViewMode(ViewMode mode);
    void refreshTable();
    int rowCount() const;
    int columnCount() const;
    QList<QString> currentHandleIds() const { return m_handleIds; }
    ViewMode viewMode() const { return m_viewMode; }
    int rowLimit() const { return m_rowLimit; }

    static double findClosestValue(const TSeries& series, double time);
    static QString formatValue(double value);

    QTableWidget* table() const { return m_table; }
    QComboBox* datasetCombo() const { return m_datasetCombo; }
    QComboBox* channelCombo() const { return m_channelCombo; }
    QAction* singleAction() const { return m_singleAction; }
    QAction* multiAction() const { return m_multiAction; }
    QAction* refreshAction() const { return m_refreshAction; }
    QPushButton* loadMoreButton() const { return m_loadMoreButton; }
    QString hintText() const;
    QString rowLabelText() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onSingleModeTriggered();
    void onMultiModeTriggered();
    void onDatasetComboChanged(int index);
    void onChannelComboChanged(int index);
    void onRefreshTriggered();
    void onLoadMoreTriggered();

private:
    // What one refill shows: headers, the row times, and per column the
    // series read at each row time plus the column's time offset.
    struct Page {
        QStringList headers;
        QVector<double> rowTimes;
        qint64 total = 0;
        QVector<TSeries> columns;
        QVector<double> offsets;
    };

    void setupUI();
    void updateHint();
    void updateRowLimitLabel(qint64 shown, qint64 total);
    void refillDatasetCombo();
    void refillChannelCombo();
    void fillSingle();
    void fillMulti();
    void showPage(const Page& page);
    void emptyTable();

    IAnalysisService* m_service = nullptr;
    QList<QString> m_handleIds;
    ViewMode m_viewMode = SingleDataset;
    int m_rowLimit = ROW_LIMIT_STEP;
    QAction* m_singleAction = nullptr;
    QAction* m_multiAction = nullptr;
    QAction* m_refreshAction = nullptr;
    QAction* m_datasetLabelAction = nullptr;
    QAction* m_datasetComboAction = nullptr;
    QAction* m_channelLabelAction = nullptr;
    QAction* m_channelComboAction = nullptr;
    QComboBox* m_datasetCombo = nullptr;
    QComboBox* m_channelCombo = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_hintLabel = nullptr;
    QLabel* m_rowLabel = nullptr;
    QPushButton* m_loadMoreButton = nullptr;
};

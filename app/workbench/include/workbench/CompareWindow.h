#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

class IAnalysisService;
class QAction;
class QGridLayout;
class QGroupBox;
class QLabel;
class QScrollArea;
class WaveformWidget;

// "并列对比窗口": several data sets of the analysis service side by side, one
// waveform view each, stacked in one column or in a 2 x 2 grid, with an
// optional coupling of their time axes ("联动"). Data sets are named by
// handle ids; one the service does not know is skipped (and counted in the
// hint). Closing the window only hides it. GUI thread only.
class CompareWindow : public QMainWindow {
    Q_OBJECT
public:
    enum LayoutMode { Vertical = 0, Grid = 1 };
    static constexpr int GRID_CAPACITY = 4;

    // The service is not owned and may be null.
    CompareWindow(IAnalysisService* service, QWidget* parent = nullptr);
    ~CompareWindow() override;

    void setComparisonSources(const QList<QString>& handleIds);
    void setLayoutMode(LayoutMode mode);
    void setSynchronized(bool on);

    int widgetCount() const;
    QList<QString> currentHandleIds() const { return m_handleIds; }
    LayoutMode layoutMode() const { return m_layoutMode; }
    bool isSynchronized() const { return m_synchronized; }
    // The views in the order of the handle ids (null where one was destroyed).
    QList<WaveformWidget*> views() const;
    QGridLayout* gridLayout() const { return m_grid; }
    QString hintText() const;
    QAction* verticalAction() const { return m_verticalAction; }
    QAction* gridAction() const { return m_gridAction; }
    QAction* syncAction() const { return m_syncAction; }
    QAction* refreshAction() const { return m_refreshAction; }

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onVerticalLayoutTriggered();
    void onGridLayoutTriggered();
    void onSyncToggled(bool on);
    void onRefreshTriggered();
    void onWidgetXAxisRangeChanged(double lower, double upper);

private:
    void setupUI();
    void updateHint();
    void deleteViews();
    WaveformWidget* buildView(const QString& handleId);
    void rebuildLayout();
    // Moves every existing view but `except` to [lower, upper] with its
    // signals blocked, so that no view answers the move.
    void moveViews(double lower, double upper, const WaveformWidget* except);

    IAnalysisService* m_service = nullptr;
    QList<QString> m_handleIds;
    LayoutMode m_layoutMode = Vertical;
    bool m_synchronized = false;
    bool m_syncing = false;
    QList<QPointer<WaveformWidget>> m_views;
    QList<QPointer<QGroupBox>> m_boxes; // the frame of each view, same order
    QAction* m_verticalAction = nullptr;
    QAction* m_gridAction = nullptr;
    QAction* m_syncAction = nullptr;
    QAction* m_refreshAction = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_container = nullptr;
    QGridLayout* m_grid = nullptr;
    QLabel* m_hintLabel = nullptr;
};

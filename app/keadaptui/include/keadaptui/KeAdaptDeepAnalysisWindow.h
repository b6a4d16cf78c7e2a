#pragma once

#include "foundation/UserFile.h"
#include "analysiscontract/AnalysisContract.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVector>
#include <QWidget>

#include <functional>

class IAnalysisPlugin;
class KeAdaptValuePanel;
class QCheckBox;
class QPushButton;
class TKelPlotCurve;
class TKelPlotItem;
class TKelPlotView;

// The adaptation plug-in's dock content: the current output values above a
// trend plot with one curve per non-intermediate output field, a check box
// for the intermediate quantities, and buttons to clear and export the trend.
//
// Three states: no plug-in (empty table, no curves); a plug-in bound with a
// trend of single computations (onResult: x is the computation's index,
// axis "计算次序"); a result series shown (setResultSeries: x is time in ms,
// axis "时间 (ms)", a cursor line that follows the waveform view's cursor
// through onCursorMoved). setPlugin and the clear button go back to the
// second state (the first for no plug-in). GUI thread only.
class KeAdaptDeepAnalysisWindow : public QWidget {
    Q_OBJECT
public:
    // One trend curve.
    struct TTrendSeries {
        QString key;
        QString displayName;
        QString unit;
        QVector<double> x;
        QVector<double> y;
        TKelPlotCurve* curve = nullptr; // owned by the window's plot
    };

    static constexpr int TREND_COLOR_COUNT = 13;
    // The curve colour of the n-th trend series, in turn.
    static QColor trendColor(int seriesIndex);

    // Asks for the file to export to; an empty answer means the user cancelled.
    using SaveFileChooser = std::function<QString(QWidget* parent, const QString& title, const QString& proposedName,
                                                  const QString& filter)>;

    explicit KeAdaptDeepAnalysisWindow(QWidget* parent = nullptr);

    // Binds the plug-in whose outputs the window shows; null unbinds. The
    // window does not own it.
    void setPlugin(IAnalysisPlugin* plugin);

    // The index of the element of an ascending vector nearest to x (the
    // earlier one on a tie); -1 for an empty vector.
    static int findNearestIndex(const QVector<double>& values, double x);

    // Replaces the file chooser of the export button (Qt's save dialog by default).
    void setSaveFileChooser(SaveFileChooser chooser) { m_chooseSaveFile = std::move(chooser); }
    // The folder the export proposes its file in, asked at each export (the
    // project may change meanwhile); unset, the bare file name.
    void setFileDialogFolder(std::function<QString()> folder) { m_fileDialogFolder = std::move(folder); }

    KeAdaptValuePanel* valuePanel() const { return m_valuePanel; }
    TKelPlotView* plotView() const { return m_plot; }
    TKelPlotItem* cursorLine() const { return m_cursorLine; }
    QPushButton* exportButton() const { return m_exportButton; }
    QPushButton* clearButton() const { return m_clearButton; }
    QCheckBox* intermediateCheckBox() const { return m_intermediateBox; }
    const QList<TTrendSeries>& trendSeries() const { return m_series; }
    int pointCount() const { return m_pointCount; }
    bool isSeriesMode() const { return m_seriesMode; }
    bool isCursorLineVisible() const { return m_cursorVisible; }
    double cursorLinePosition() const { return m_cursorX; }

public slots:
    // One computation's result: one point per trend field at the next index.
    void onResult(const TAlgorithmResult& result);
    // A whole result series: time stamps in ms and one value vector per field.
    void setResultSeries(const QVector<double>& timeStamps, const QMap<QString, QVector<double>>& fieldValues);
    // Shows the values of the shown result series nearest to x (ms).
    void onCursorMoved(double x);
    // Writes the trend as CSV with the caller's leave; refused when there is
    // none, else what the write came to.
    userfile::Result exportToCsv(const QString& path, const userfile::Leave& leave);
    // Empties every trend curve and the shown result series (what the clear
    // button does); the value table keeps its values.
    void clearTrend();

private slots:
    void onExportTrend();
    void onShowIntermediateToggled(bool on);
    void onClearTrend();

private:
    void setupUI();
    void setupPlot();
    void setupConnections();
    void removeAllSeries();
    void forgetResultSeries();
    void resetAxes();
    void moveCursorLine(double x, bool visible);

    KeAdaptValuePanel* m_valuePanel = nullptr;
    TKelPlotView* m_plot = nullptr;
    TKelPlotItem* m_cursorLine = nullptr;
    QPushButton* m_exportButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QCheckBox* m_intermediateBox = nullptr;

    QList<TTrendSeries> m_series;
    int m_pointCount = 0;
    QVector<double> m_timeStamps;
    QMap<QString, QVector<double>> m_fieldValues;
    bool m_seriesMode = false;
    bool m_cursorVisible = false;
    double m_cursorX = 0.0;
    SaveFileChooser m_chooseSaveFile;
    std::function<QString()> m_fileDialogFolder;
};

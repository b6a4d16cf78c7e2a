#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <array>

class AnalysisContext;
namespace WindowFit {
class PanelSight;
}
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QTableWidget;

// The ruler-parameter panel beside the waveform view: for the variable chosen
// in its combo box, the two ruler times X1 and X2, the values Y1 and Y2 there,
// their differences, the slope through the two points (automatic gain K) with
// its offset, and the offset that follows from a gain the user types. The
// view's readings arrive per variable and are kept, so that choosing another
// variable shows its last reading. The user may edit the four coordinates;
// the derived values follow at once. Nothing applies the gains to data: they
// are readings for the engineer. GUI thread only.
//
// Each coordinate is kept at full precision beside its spin box: a box shows
// as many decimals as the value's magnitude needs, and every figure is
// computed from the kept values, never from a rounded display.
class CoordinateWindow : public QWidget {
    Q_OBJECT
public:
    // The latest ruler reading of one variable.
    struct RulerSnapshot {
        double x1 = 0.0;
        double x2 = 0.0;
        double y1Sample = 0.0;
        double y2Sample = 0.0;
        double dx = 0.0;
        double dy = 0.0;
        double kAuto = 0.0;
        double bAuto = 0.0;
        bool valid = false;
    };

    // The rows of the parameter table.
    enum Row { RowX1, RowX2, RowDeltaX, RowY1, RowY2, RowDeltaY, RowKAuto, RowBAuto, RowKManual, RowBManual, ROW_COUNT };
    // The spin boxes, in this order.
    enum Box { BoxX1, BoxX2, BoxY1, BoxY2, BoxKManual, BOX_COUNT };

    // Shown in the combo box while the view has no variables.
    static const QString DEFAULT_VARIABLE;

    explicit CoordinateWindow(QWidget* parent = nullptr);

    // Not owned; whoever replaces the context on display hands the new one here.
    void setAnalysisContext(AnalysisContext* context);
    AnalysisContext* analysisContext() const;

    void updateCoordinates(double x1, double x2, double y1, double y2);
    void clearCoordinates();
    void updateRulerCalculations(const QString& name, double x1, double x2, double y1Sample, double y2Sample,
                                 double dx, double dy, double kAuto, double bAuto);
    void setVariables(const QStringList& variables);
    void applySnapshot(const QString& name);
    QString getCurrentUnit() const;

    QString currentVariable() const { return m_currentVariable; }
    QStringList variables() const { return m_variables; }
    RulerSnapshot snapshot(const QString& name) const { return m_snapshots.value(name); }
    // The kept coordinate of a box (full precision) and the texts shown.
    double coordinate(Box box) const { return m_values[box]; }
    QString valueText(Row row) const;
    QDoubleSpinBox* spinBox(Box box) const { return m_boxes[box]; }
    QComboBox* variableComboBox() const { return m_variableCombo; }
    QCheckBox* xLinkageCheckBox() const { return m_xLinkage; }
    QCheckBox* yLinkageCheckBox() const { return m_yLinkage; }
    QTableWidget* parameterTable() const { return m_table; }

public slots:
    void setCurrentVariable(const QString& variableName);
    void setYLinkageState(bool linked);

signals:
    void analysisParametersChanged(double x1, double x2, double y1, double y2, double manualK);
    void variableSelectionChanged(const QString& variableName);
    void yLinkageStateChanged(bool linked);

private slots:
    void onCoordinateValueChanged();
    void onVariableSelectionChanged(int index);
    void onLinkageModeChanged();

private:
    void setupUI();
    QWidget* valueCell(QWidget* content);
    void setLabel(Row row, const QString& text);
    // Writes the kept coordinates into the four boxes without their signals.
    void showCoordinates();
    void showDerived(bool withSuffixes);
    void orderPairByTime();
    void dropPlaceholder();
    void onCameIntoSight();

    std::array<QDoubleSpinBox*, BOX_COUNT> m_boxes{};
    std::array<double, BOX_COUNT> m_values{};
    // The boxes and labels show older coordinates than m_values: they came
    // while the panel was out of sight.
    bool m_shownStale = false;
    WindowFit::PanelSight* m_sight = nullptr;
    QMap<Row, QLabel*> m_labels;
    QStringList m_variables;
    QString m_currentVariable;
    QMap<QString, RulerSnapshot> m_snapshots;
    QPointer<AnalysisContext> m_context;
    QComboBox* m_variableCombo = nullptr;
    QCheckBox* m_xLinkage = nullptr;
    QCheckBox* m_yLinkage = nullptr;
    QTableWidget* m_table = nullptr;
};

#pragma once

#include "panels/AnalysisContext.h"
#include "waveform/IMultiVarSelection.h"
#include "windowfit/TextWidthBound.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <array>
#include <functional>
class QTableWidget;
class QTableWidgetItem;

// One row of the variable table. Plain value record.
struct MultiVarData {
    QString name;       // display name; the row's key
    QString symbolName; // the variable's key behind the display name
    QString address;
    double y1 = 0.0;
    double y2 = 0.0;
    double deltaY = 0.0;
    double gainK = 0.0;
    double offsetB = 0.0;
    bool hasValues = false; // ruler values received
    QColor color = QColor(0, 0, 255);
    bool selected = false;  // the waveform is shown
};

// The table of the variables whose waveforms the waveform view shows: per
// row a check box (shown or not), a colour swatch, the name, the two ruler
// readings with their difference, the gain and offset of the line through
// the ruler points, and the address. It keeps that per-variable state and
// reports every user change by a signal; it never draws curves itself.
class MultiVarParamWindow : public QWidget, public IMultiVarSelection {
    Q_OBJECT
public:
    enum Column {
        ColShown = 0,
        ColColor,
        ColName,
        ColY1,
        ColY2,
        ColDeltaY,
        ColGainK,
        ColOffsetB,
        ColAddress,
        COLUMN_COUNT,
    };
    static const QList<QColor>& palette(); // the 13 waveform colours
    // The 16 custom colours offered by the colour dialog.
    static const QList<QColor>& dialogColors();

    // Picks a colour for a row's swatch click: the new colour, or an invalid
    // one when the user cancelled (a modal QColorDialog unless replaced).
    using ColorPicker = std::function<QColor(QWidget* parent, const QColor& current)>;
    static void setColorPicker(ColorPicker picker);

    explicit MultiVarParamWindow(QWidget* parent = nullptr);
    ~MultiVarParamWindow() override;

    // IMultiVarSelection, and the table operations.
    void addVariable(const QString& name, const QString& symbolName, const QString& address, const QColor& color,
                     bool selected) override;
    void clearAllVariables() override;
    QStringList getSelectedVariableNames() const override;
    QColor getVariableColor(const QString& name) const override;
    bool isVariableSelected(const QString& name) const override;
    int variableCount() const override { return m_variableOrder.size(); }
    bool hasVariable(const QString& name) const override { return m_variableData.contains(name); }
    QString getVariableSymbolName(const QString& name) const override;

    void removeVariable(const QString& name);
    void setVariables(const QStringList& names);
    void updateVariableData(const QString& name, double y1, double y2, double deltaY, double gainK, double offsetB);
    // Every row back to "--": the samples its readings came from are gone.
    void clearRulerValues();
    void setVariableColor(const QString& name, const QColor& color);
    void setVariableSelected(const QString& name, bool selected);
    QStringList getAllVariableNames() const { return m_variableData.keys(); }
    QList<QColor> getAllVariableColors() const;
    QList<QVariantMap> getAllVariableConfigs() const;
    // The names in row order.
    QStringList variableOrder() const { return m_variableOrder; }
    MultiVarData variableData(const QString& name) const { return m_variableData.value(name); }
    int findVariableRow(const QString& name) const { return m_variableOrder.indexOf(name); }

    // The saved form: one map per row in row order with "name", "color", "selected".
    QList<QVariant> saveConfiguration() const;
    void loadConfiguration(const QList<QVariant>& configuration);

    void setAnalysisContext(AnalysisContext* context) { m_currentContext = context; }
    AnalysisContext* analysisContext() const { return m_currentContext; }
    bool isAnalysisMode() const;

    QTableWidget* tableWidget() const { return m_tableWidget; }

    // A colour for a new waveform: the preferred one when valid, neither pure
    // nor dark red, and unused; else the first free palette colour; with
    // every palette colour in use, a further colour no curve draws in.
    static QColor getNextAvailableColor(const QList<QColor>& usedColors, const QColor& preferred);
    // Whether a curve already draws in that colour.
    static bool isColorUsed(const QList<QColor>& usedColors, const QColor& color);
    // The colour asked for (any valid one, also outside the palette) unless
    // a curve already draws in it; else the first free palette colour.
    static QColor distinctColor(const QList<QColor>& usedColors, const QColor& wanted);

public slots:
    void updateRulerCalculations(const QString& name, double x1, double x2, double y1, double y2, double deltaX,
                                 double deltaY, double gainK, double offsetB);

signals:
    void variableSelected(const QString& name);
    void variableSelectionChanged(const QString& name, bool selected);
    void variableColorChanged(const QString& name, const QColor& color);

private slots:
    void onTableItemDoubleClicked(int row, int column);
    void onTableItemChanged(QTableWidgetItem* item);
    void onTableCellClicked(int row, int column);

private:
    void setupTable();
    void updateTableRow(int row, const MultiVarData& data);
    void appendRow(const MultiVarData& data);
    void updateValueCells(int row, const MultiVarData& data);
    // Widens the cell's column to show its text whole (never narrows it); a
    // name wider than the cap stays elided with its whole text in the tooltip.
    // Returns the width the cell asks for; a column that widens gets `room`
    // pixels more.
    int fitColumnTo(const QTableWidgetItem* item, int room = 0);
    // The same for a new ruler reading, measured in full only when it may
    // not fit the column as it is.
    void fitColumnToReading(const QTableWidgetItem* item);
    void storeRulerValues(const QString& name, double y1, double y2, double deltaY, double gainK, double offsetB);
    QList<QColor> usedColors() const;

    QTableWidget* m_tableWidget = nullptr;
    QMap<QString, MultiVarData> m_variableData;
    QStringList m_variableOrder;
    bool m_updatingTable = false;
    TextWidthBound m_readingWidthBound;
    // Per column, what a cell asks for beyond its text's width (the style's
    // margins, the grid line); -1 until a reading was measured in full.
    std::array<int, COLUMN_COUNT> m_readingMargins;
    // Owned by whoever built it (the waveform view for stored data).
    QPointer<AnalysisContext> m_currentContext;
};

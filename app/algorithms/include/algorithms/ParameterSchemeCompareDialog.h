#pragma once

#include "acquisition/DataAnalysisConfig.h"

#include <QColor>
#include <QDialog>
#include <QList>

class QComboBox;
class QPushButton;
class QTableWidget;

// Two saved data-analysis configurations ("parameter schemes") side by side:
// algorithm id, output prefix and every parameter either holds, differences
// marked and numeric changes given absolutely and relative to scheme A. It
// holds copies and changes no scheme. GUI thread only.
class ParameterSchemeCompareDialog : public QDialog {
    Q_OBJECT
public:
    // Background of a row whose two sides differ.
    static QColor highlightColor() { return QColor(255, 255, 200); }
    // Two values closer than this count as equal.
    static constexpr double EQUAL_TOLERANCE = 1e-9;

    ParameterSchemeCompareDialog(const QList<DataAnalysisConfig>& schemes, const QString& preselectedId,
                                 QWidget* parent = nullptr);

    QString formatValue(double value) const;
    QString formatDifference(double a, double b) const;

    QComboBox* chooserA() const { return m_chooserA; }
    QComboBox* chooserB() const { return m_chooserB; }
    QTableWidget* comparisonTable() const { return m_table; }

public slots:
    void refreshComparison();

private:
    void setupUI();
    void preselect();
    void writeRow(int row, const QString& name, const QString& a, const QString& b, const QString& difference,
                  bool highlighted);

    const QList<DataAnalysisConfig> m_schemes;
    const QString m_preselectedId;
    QComboBox* m_chooserA = nullptr;
    QComboBox* m_chooserB = nullptr;
    QTableWidget* m_table = nullptr;
    QPushButton* m_closeButton = nullptr;
};

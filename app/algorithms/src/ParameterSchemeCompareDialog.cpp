/*
 * Shows two parameter schemes side by side in a table and marks the rows where they differ.
 * Construction builds the widgets, fills both choosers and fills the table once; after that, a
 * change in either chooser rebuilds the whole table. The choosers hold positions in the scheme
 * list rather than ids, so that list must keep its order while the dialog is open.
 */
#include "algorithms/ParameterSchemeCompareDialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMinimumWidth = 700;
constexpr int kMinimumHeight = 500;
constexpr int kChooserGap = 20;
// A reference this close to zero gives no meaningful relative change.
constexpr double kZeroReference = 1e-12;
// Significant digits rather than decimals, because the numbers are written in 'g' format:
// 1234.5678 appears as 1234.57.
constexpr int kValuePrecision = 6;
constexpr int kPercentPrecision = 4;

} // namespace

ParameterSchemeCompareDialog::ParameterSchemeCompareDialog(const QList<DataAnalysisConfig>& schemes,
                                                           const QString& preselectedId, QWidget* parent)
    : QDialog(parent), m_schemes(schemes), m_preselectedId(preselectedId)
{
    setupUI();
    preselect();
    // Connected only after the choosers are filled, since adding items and setting the index also
    // emit currentIndexChanged and would rebuild the table from half-set choosers. The explicit
    // refresh below makes up for the signals missed.
    connect(m_chooserA, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ParameterSchemeCompareDialog::refreshComparison);
    connect(m_chooserB, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ParameterSchemeCompareDialog::refreshComparison);
    refreshComparison();
}

void ParameterSchemeCompareDialog::setupUI()
{
    setWindowTitle(tr("参数方案对比"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto* layout = new QVBoxLayout(this);
    auto* choosers = new QHBoxLayout;
    m_chooserA = new QComboBox;
    m_chooserB = new QComboBox;
    choosers->addWidget(new QLabel(tr("方案 A:")));
    choosers->addWidget(m_chooserA, 1);
    choosers->addSpacing(kChooserGap);
    choosers->addWidget(new QLabel(tr("方案 B:")));
    choosers->addWidget(m_chooserB, 1);
    layout->addLayout(choosers);

    m_table = new QTableWidget(0, 4);
    m_table->setHorizontalHeaderLabels({tr("参数名"), tr("方案 A 值"), tr("方案 B 值"), tr("差异")});
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    for (int column = 1; column < 4; ++column) header->setSectionResizeMode(column, QHeaderView::Stretch);
    header->setStretchLastSection(true);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(m_table, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_closeButton = new QPushButton(tr("关闭"));
    buttons->addWidget(m_closeButton);
    layout->addLayout(buttons);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

void ParameterSchemeCompareDialog::preselect()
{
    for (int i = 0; i < m_schemes.size(); ++i) {
        const QString text = QStringLiteral("%1 (%2)").arg(m_schemes[i].name, m_schemes[i].algorithmId);
        // The list position travels as item data, and refreshComparison reads it back to find the
        // scheme.
        m_chooserA->addItem(text, i);
        m_chooserB->addItem(text, i);
    }
    // An id that matches no scheme leaves A on the first one.
    int first = 0;
    for (int i = 0; i < m_schemes.size(); ++i) {
        if (m_schemes[i].id != m_preselectedId) continue;
        first = i;
        break;
    }
    m_chooserA->setCurrentIndex(first);
    // B starts on the scheme after A and wraps at the end: with three schemes and A at index 2, (2
    // + 1) % 3 gives 0. A lone scheme is compared with itself.
    m_chooserB->setCurrentIndex(m_schemes.size() >= 2 ? (first + 1) % m_schemes.size() : first);
}

QString ParameterSchemeCompareDialog::formatValue(double value) const
{
    return QString::number(value, 'g', kValuePrecision);
}

QString ParameterSchemeCompareDialog::formatDifference(double a, double b) const
{
    // Counted from A to B, so a positive difference means that B is larger.
    const double d = b - a;
    const QString absolute = QString::number(d, 'g', kValuePrecision);
    if (std::fabs(a) <= kZeroReference) return QStringLiteral("Δ=%1").arg(absolute);
    // Dividing by the magnitude of A keeps the percentage's sign equal to that of the difference:
    // from -2 to -1 gives Δ=1 (+50%). A negative number brings its own minus, so only the plus is
    // added by hand.
    const QString relative = QString::number(d / std::fabs(a) * 100.0, 'g', kPercentPrecision);
    return QStringLiteral("Δ=%1 (%2%3%)").arg(absolute, d >= 0 ? QStringLiteral("+") : QString(), relative);
}

void ParameterSchemeCompareDialog::writeRow(int row, const QString& name, const QString& a, const QString& b,
                                            const QString& difference, bool highlighted)
{
    const QStringList texts = {name, a, b, difference};
    for (int column = 0; column < texts.size(); ++column) {
        // The table owns the item and deletes the one it replaces, so no highlight survives from
        // an earlier comparison. The row must already exist, which is why the row count is set
        // before any row is written.
        auto* item = new QTableWidgetItem(texts[column]);
        if (highlighted) item->setBackground(highlightColor());
        m_table->setItem(row, column, item);
    }
}

void ParameterSchemeCompareDialog::refreshComparison()
{
    // An empty chooser has no valid data; toInt alone would turn that into 0, the position of the
    // first scheme.
    const int a = m_chooserA->currentData().isValid() ? m_chooserA->currentData().toInt() : -1;
    const int b = m_chooserB->currentData().isValid() ? m_chooserB->currentData().toInt() : -1;
    if (m_schemes.isEmpty() || a < 0 || b < 0 || a >= m_schemes.size() || b >= m_schemes.size()) {
        m_table->setRowCount(0);
        return;
    }
    const DataAnalysisConfig& schemeA = m_schemes[a];
    const DataAnalysisConfig& schemeB = m_schemes[b];
    // The union of both key sets, so a parameter that only one scheme has still gets its row.
    QStringList names = schemeA.parameters.keys() + schemeB.parameters.keys();
    names.removeDuplicates();
    std::sort(names.begin(), names.end()); // code-unit order: capitals first

    // Two extra rows at the top hold the algorithm ID and the output prefix, hence the i + 2 when
    // parameters are written.
    m_table->setRowCount(names.size() + 2);
    const QString differs = tr("不同");
    const bool idsDiffer = schemeA.algorithmId != schemeB.algorithmId;
    writeRow(0, tr("[算法 ID]"), schemeA.algorithmId, schemeB.algorithmId, idsDiffer ? differs : QString(), idsDiffer);
    const bool prefixesDiffer = schemeA.outputPrefix != schemeB.outputPrefix;
    writeRow(1, tr("[输出前缀]"), schemeA.outputPrefix, schemeB.outputPrefix, prefixesDiffer ? differs : QString(),
             prefixesDiffer);

    const QString missing = tr("— 缺失 —");
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        const bool inA = schemeA.parameters.contains(name);
        const bool inB = schemeB.parameters.contains(name);
        // An absent key reads as 0.0 here, so presence is tested before the values are compared;
        // otherwise a missing parameter would pass for a stored 0.
        const double valueA = schemeA.parameters.value(name);
        const double valueB = schemeB.parameters.value(name);
        QString difference;
        // Cleared only when both schemes have the key and the values agree within the tolerance;
        // the difference cell then stays empty.
        bool highlighted = true;
        if (!inA || !inB)
            difference = tr("键缺失");
        else if (std::fabs(valueA - valueB) > EQUAL_TOLERANCE)
            difference = formatDifference(valueA, valueB);
        else
            highlighted = false;
        writeRow(i + 2, name, inA ? formatValue(valueA) : missing, inB ? formatValue(valueB) : missing, difference,
                 highlighted);
    }
}

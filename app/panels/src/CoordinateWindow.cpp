// The ruler-parameter panel: its table of coordinates and derived values, the
// readings kept per variable, the variable choice and the linkage boxes.
#include "panels/CoordinateWindow.h"

#include "PanelNumbers.h"
#include "panels/AnalysisContext.h"
#include "windowfit/PanelSight.h"
#include "windowfit/ScrollingPanel.h"
#include "windowfit/SteadyLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

const QString CoordinateWindow::DEFAULT_VARIABLE = QStringLiteral("默认变量");

namespace {

// A box takes whatever the rulers read: a reading is never clamped.
constexpr double kCoordinateLimit = std::numeric_limits<double>::max();
// Below every reading: a box at it shows "--", the rulers read no number
// there (no sample, NaN, an infinity).
constexpr double kNoReading = -std::numeric_limits<double>::infinity();
constexpr double kZeroSpan = 1e-6; // |ΔX| up to this gives no slope
constexpr int kCoordinateDecimals = 1;
constexpr int kGainDecimals = 4;
// What a box keeps of a value it is given: far below anything a display needs.
constexpr int kKeptDecimals = 12;
constexpr int kValueHeight = 20;
constexpr int kRowHeight = 24;
constexpr int kHeaderHeight = 28;
// The table may shrink to its header and one row (it scrolls): on a small
// screen the docks stacked with this one keep their room.
constexpr int kTableMinimumHeight = kHeaderHeight + kRowHeight + 4;
constexpr int kNameColumnWidth = 150;
// The dock's column may be narrower than the row of choices above the table:
// that row is then squeezed, and never widens the main window's right column.
constexpr int kMinimumWidth = 160;

QFont panelFont() { return QFont(QStringLiteral("微软雅黑"), 9); }

// A spin box that keeps a value to kKeptDecimals and shows it with the
// decimals its magnitude needs (at least its own minimum).
class ReadingSpinBox : public QDoubleSpinBox {
public:
    ReadingSpinBox(int shownDecimals, double step, QWidget* parent)
        : QDoubleSpinBox(parent), m_shownDecimals(shownDecimals)
    {
        setDecimals(kKeptDecimals);
        setRange(kNoReading, kCoordinateLimit);
        setSpecialValueText(QStringLiteral("--"));
        setSingleStep(step);
        // A value counts once it is entered: a ruler pair swapped while the
        // user is still typing would move the box under their hands.
        setKeyboardTracking(false);
    }
    QString textFromValue(double value) const override { return panelnumbers::reading(value, m_shownDecimals); }

private:
    int m_shownDecimals;
};

struct RowSpec {
    const char* name;
    int box; // CoordinateWindow::Box, or -1 for a label
};
const RowSpec kRows[CoordinateWindow::ROW_COUNT] = {
    {"X1:", CoordinateWindow::BoxX1},      {"X2:", CoordinateWindow::BoxX2}, {"ΔX:", -1},
    {"Y1:", CoordinateWindow::BoxY1},      {"Y2:", CoordinateWindow::BoxY2}, {"ΔY:", -1},
    {"自动增益K:", -1},                     {"自动偏置B:", -1},                {"手动增益K:", CoordinateWindow::BoxKManual},
    {"手动偏置B:", -1},
};

double slopeOf(double dy, double dx) { return std::fabs(dx) > kZeroSpan ? dy / dx : 0.0; }

} // namespace

CoordinateWindow::CoordinateWindow(QWidget* parent)
    : QWidget(parent), m_sight(new WindowFit::PanelSight(this, [this] { onCameIntoSight(); }))
{
    setupUI();
}

void CoordinateWindow::setupUI()
{
    setMinimumWidth(kMinimumWidth);
    // The panel scrolls rather than holding its full height: on a small
    // screen it shares the column with the watch list and the analysis docks.
    QWidget* content = WindowFit::scrollingContent(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(2, 2, 2, 2);

    auto* group = new QGroupBox(content);
    group->setStyleSheet(QStringLiteral("QGroupBox { padding: 2px; }"));
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(8);
    auto* variableLabel = new QLabel(QStringLiteral("变量选择:"), group);
    variableLabel->setFont(panelFont());
    row->addWidget(variableLabel);
    m_variableCombo = new QComboBox(group);
    m_variableCombo->setFont(panelFont());
    m_variableCombo->setMinimumWidth(120);
    m_variableCombo->setMaximumWidth(150);
    row->addWidget(m_variableCombo);
    auto* separator = new QFrame(group);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    row->addWidget(separator);
    auto* linkageLabel = new QLabel(QStringLiteral("联动模式:"), group);
    linkageLabel->setFont(panelFont());
    row->addWidget(linkageLabel);
    m_xLinkage = new QCheckBox(QStringLiteral("X联动"), group);
    m_xLinkage->setFont(panelFont());
    m_xLinkage->setChecked(true);
    row->addWidget(m_xLinkage);
    m_yLinkage = new QCheckBox(QStringLiteral("Y联动"), group);
    m_yLinkage->setFont(panelFont());
    row->addWidget(m_yLinkage);
    row->addStretch();
    layout->addWidget(group);

    m_table = new QTableWidget(ROW_COUNT, 2, content);
    m_table->setHorizontalHeaderLabels({QStringLiteral("item"), QStringLiteral("value")});
    m_table->verticalHeader()->setVisible(false);
    m_table->setColumnWidth(0, kNameColumnWidth);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_table->horizontalHeader()->setFixedHeight(kHeaderHeight);
    m_table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_table->setStyleSheet(
        QStringLiteral("QTableWidget::item { height: 24px; } QHeaderView::section { height: 24px; padding: 2px; }"));
    QFont tableFont = m_table->font();
    tableFont.setPointSize(9);
    m_table->setFont(tableFont);
    for (int r = 0; r < ROW_COUNT; ++r) {
        auto* name = new QLabel(QString::fromUtf8(kRows[r].name), m_table);
        name->setFont(panelFont());
        name->setStyleSheet(QStringLiteral("padding-left: 8px;"));
        m_table->setCellWidget(r, 0, name);
        QWidget* content = nullptr;
        if (kRows[r].box >= 0) {
            const bool gain = kRows[r].box == BoxKManual;
            auto* box = new ReadingSpinBox(gain ? kGainDecimals : kCoordinateDecimals, gain ? 0.0001 : 0.1, m_table);
            box->setFont(panelFont());
            box->setFixedHeight(kValueHeight);
            m_boxes[kRows[r].box] = box;
            connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                    &CoordinateWindow::onCoordinateValueChanged);
            content = box;
        } else {
            auto* label = new QLabel(QStringLiteral("--"), m_table);
            label->setFont(panelFont());
            label->setFixedHeight(kValueHeight);
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            m_labels.insert(Row(r), label);
            // The derived values change with every ruler reading.
            content = WindowFit::steadyLabel(label);
        }
        m_table->setCellWidget(r, 1, valueCell(content));
    }
    m_table->setMinimumHeight(kTableMinimumHeight);
    layout->addWidget(m_table);

    connect(m_variableCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CoordinateWindow::onVariableSelectionChanged);
    connect(m_xLinkage, &QCheckBox::toggled, this, &CoordinateWindow::onLinkageModeChanged);
    connect(m_yLinkage, &QCheckBox::toggled, this, &CoordinateWindow::onLinkageModeChanged);
}

QWidget* CoordinateWindow::valueCell(QWidget* content)
{
    auto* cell = new QWidget(m_table);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->addWidget(content);
    return cell;
}

void CoordinateWindow::setAnalysisContext(AnalysisContext* context) { m_context = context; }
AnalysisContext* CoordinateWindow::analysisContext() const { return m_context.data(); }

QString CoordinateWindow::valueText(Row row) const
{
    if (QLabel* label = m_labels.value(row)) return label->text();
    const int box = kRows[row].box;
    return box >= 0 ? m_boxes[box]->text() : QString();
}

void CoordinateWindow::setLabel(Row row, const QString& text)
{
    if (QLabel* label = m_labels.value(row)) label->setText(text);
}

void CoordinateWindow::showCoordinates()
{
    std::vector<QSignalBlocker> blockers;
    blockers.reserve(m_boxes.size());
    for (QDoubleSpinBox* box : m_boxes) blockers.emplace_back(box);
    for (Box box : {BoxX1, BoxX2, BoxY1, BoxY2, BoxKManual})
        m_boxes[box]->setValue(std::isfinite(m_values[box]) ? m_values[box] : kNoReading);
}

// ΔX, ΔY, the automatic gain and offset and the manual offset, from the kept
// coordinates (ordered by time).
void CoordinateWindow::showDerived(bool withSuffixes)
{
    const double x1 = m_values[BoxX1], x2 = m_values[BoxX2];
    const double y1 = m_values[BoxY1], y2 = m_values[BoxY2];
    const double dx = x2 - x1, dy = y2 - y1;
    const double k = slopeOf(dy, dx);
    const double b = y1 - k * x1;
    const double manualB = y1 - m_values[BoxKManual] * x1;
    const bool suffix = withSuffixes && !getCurrentUnit().isEmpty();
    setLabel(RowDeltaX, panelnumbers::reading(dx, kCoordinateDecimals) + (suffix ? QStringLiteral("ms") : QString()));
    setLabel(RowDeltaY, panelnumbers::reading(dy, kCoordinateDecimals));
    setLabel(RowKAuto, panelnumbers::reading(k, kGainDecimals) + (suffix ? QStringLiteral("/ms") : QString()));
    setLabel(RowBAuto, panelnumbers::reading(b, kGainDecimals));
    setLabel(RowBManual, panelnumbers::reading(manualB, kGainDecimals));
}

// A ruler pair given backwards (X1 after X2) is put in order by time, each
// value staying with its time: Y1 is always the value at X1, so that ΔY, the
// slope and the offsets keep their signs.
void CoordinateWindow::orderPairByTime()
{
    if (!(m_values[BoxX2] < m_values[BoxX1])) return;
    std::swap(m_values[BoxX1], m_values[BoxX2]);
    std::swap(m_values[BoxY1], m_values[BoxY2]);
}

void CoordinateWindow::onCoordinateValueChanged()
{
    // The box the user changed gives its new value; the others keep theirs
    // at full precision.
    for (int box = 0; box < BOX_COUNT; ++box)
        if (sender() == m_boxes[box]) m_values[box] = m_boxes[box]->value();
    const bool backwards = m_values[BoxX2] < m_values[BoxX1];
    orderPairByTime();
    // A pair entered backwards is swapped in place, without a second pass
    // through this handler.
    if (backwards) showCoordinates();
    showDerived(true);
    emit analysisParametersChanged(m_values[BoxX1], m_values[BoxX2], m_values[BoxY1], m_values[BoxY2],
                                   m_values[BoxKManual]);
}

void CoordinateWindow::updateCoordinates(double x1, double x2, double y1, double y2)
{
    m_values[BoxX1] = x1;
    m_values[BoxX2] = x2;
    m_values[BoxY1] = y1;
    m_values[BoxY2] = y2;
    orderPairByTime();
    // The rulers report every tick of a live view: out of sight, the panel
    // keeps the coordinates and writes its boxes and labels when it appears.
    m_shownStale = m_sight->outOfSight();
    if (m_shownStale) return;
    showCoordinates();
    showDerived(false);
}

void CoordinateWindow::onCameIntoSight()
{
    if (!m_shownStale) return;
    m_shownStale = false;
    showCoordinates();
    showDerived(false);
}

void CoordinateWindow::clearCoordinates()
{
    m_shownStale = false;
    m_values.fill(0.0);
    showCoordinates();
    for (Row row : {RowDeltaX, RowDeltaY, RowKAuto, RowBAuto, RowBManual}) setLabel(row, QStringLiteral("--"));
}

// After an empty variable list the combo box holds only the placeholder; the
// first real name takes its place, so that combo and list stay index-aligned.
void CoordinateWindow::dropPlaceholder()
{
    if (!m_variables.isEmpty() || m_variableCombo->count() != 1 ||
        m_variableCombo->itemText(0) != DEFAULT_VARIABLE)
        return;
    {
        const QSignalBlocker blocker(m_variableCombo);
        m_variableCombo->clear();
    }
    if (m_currentVariable == DEFAULT_VARIABLE) m_currentVariable.clear();
}

void CoordinateWindow::updateRulerCalculations(const QString& name, double x1, double x2, double y1Sample,
                                               double y2Sample, double dx, double dy, double kAuto, double bAuto)
{
    m_snapshots.insert(name, RulerSnapshot{x1, x2, y1Sample, y2Sample, dx, dy, kAuto, bAuto, true});
    if (!m_variables.contains(name)) {
        dropPlaceholder();
        m_variables.append(name);
        // Unblocked: the first item of an empty box selects itself and
        // becomes the current variable through the selection handler.
        m_variableCombo->addItem(name);
    }
    if (m_currentVariable.isEmpty()) {
        m_currentVariable = name;
        m_variableCombo->setCurrentText(name);
    }
    if (m_currentVariable == name) applySnapshot(name);
}

void CoordinateWindow::applySnapshot(const QString& name)
{
    const auto it = m_snapshots.constFind(name);
    if (it == m_snapshots.constEnd() || !it->valid) {
        clearCoordinates();
        return;
    }
    updateCoordinates(it->x1, it->x2, it->y1Sample, it->y2Sample);
    setWindowTitle(QStringLiteral("分析参数 - %1").arg(name));
}

void CoordinateWindow::setVariables(const QStringList& variables)
{
    qDebug() << "CoordinateWindow::setVariables called with" << variables.size() << "variables";
    qDebug() << "Variables list:" << variables;
    const QString remembered = m_currentVariable;
    m_variables = variables;
    {
        const QSignalBlocker blocker(m_variableCombo);
        m_variableCombo->clear();
        if (variables.isEmpty()) {
            qDebug() << "No variables provided, adding default option";
            m_variableCombo->addItem(DEFAULT_VARIABLE);
            m_currentVariable = DEFAULT_VARIABLE;
            m_variableCombo->setCurrentIndex(0);
        } else {
            qDebug() << "Adding variables to combobox:" << variables;
            m_variableCombo->addItems(variables);
            if (!remembered.isEmpty() && variables.contains(remembered)) {
                m_variableCombo->setCurrentIndex(variables.indexOf(remembered));
            } else {
                m_currentVariable = variables.first();
                m_variableCombo->setCurrentIndex(0);
            }
        }
    }
    qDebug() << "Current variable set to:" << m_currentVariable;
    qDebug() << "Combobox count:" << m_variableCombo->count();
    m_variableCombo->setEnabled(true);
    if (!m_currentVariable.isEmpty()) applySnapshot(m_currentVariable);
}

void CoordinateWindow::onVariableSelectionChanged(int index)
{
    if (index < 0 || index >= m_variables.size()) return;
    m_currentVariable = m_variables.at(index);
    emit variableSelectionChanged(m_currentVariable);
    if (!m_currentVariable.isEmpty()) applySnapshot(m_currentVariable);
}

void CoordinateWindow::setCurrentVariable(const QString& variableName)
{
    if (variableName.isEmpty()) return;
    const int index = m_variables.indexOf(variableName);
    if (index < 0 || index >= m_variableCombo->count()) return;
    m_variableCombo->setCurrentIndex(index);
}

void CoordinateWindow::onLinkageModeChanged()
{
    auto* box = qobject_cast<QCheckBox*>(sender());
    if (box != m_xLinkage && box != m_yLinkage) return;
    {
        const QSignalBlocker blockX(m_xLinkage);
        const QSignalBlocker blockY(m_yLinkage);
        if (box == m_xLinkage && m_xLinkage->isChecked()) m_yLinkage->setChecked(false);
        if (box == m_yLinkage && m_yLinkage->isChecked()) m_xLinkage->setChecked(false);
    }
    emit yLinkageStateChanged(m_yLinkage->isChecked());
    if (!m_currentVariable.isEmpty()) applySnapshot(m_currentVariable);
}

void CoordinateWindow::setYLinkageState(bool linked)
{
    {
        const QSignalBlocker blockX(m_xLinkage);
        const QSignalBlocker blockY(m_yLinkage);
        m_yLinkage->setChecked(linked);
        if (linked) m_xLinkage->setChecked(false);
    }
    emit yLinkageStateChanged(linked);
}

QString CoordinateWindow::getCurrentUnit() const
{
    if (m_context && !m_currentVariable.isEmpty()) {
        const QString unit = m_context->getVariable(m_currentVariable).unit;
        if (!unit.isEmpty()) return unit;
    }
    const QString& name = m_currentVariable;
    auto has = [&name](const char* a, const char* b) {
        return name.contains(QString::fromUtf8(a)) || name.contains(QLatin1String(b));
    };
    if (has("时间", "Time")) return QStringLiteral("ms");
    if (has("电压", "Voltage")) return QStringLiteral("V");
    if (has("电流", "Current")) return QStringLiteral("A");
    return QString();
}

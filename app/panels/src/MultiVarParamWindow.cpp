// The variable table: rows, the colour rule, ruler values, user actions and
// the saved configuration.
#include "panels/MultiVarParamWindow.h"

#include "foundation/Logger.h"
#include "panels/AnalysisContext.h"
#include "theme/ThemeManager.h"
#include "waveform/ReadingText.h"
#include "windowfit/CachedTextDelegate.h"

#include <QColorDialog>
#include <QDebug>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kRowHeight = 24;
constexpr int kHeaderHeight = 28;
constexpr int kSwatchSize = 16;
constexpr int kBoldWeight = 75;
const QString kTimeChannel = QStringLiteral("Time");
// The name column grows with its names up to this width; a longer name is
// elided and shown whole in its tooltip.
constexpr int kNameColumnCap = 280;

// One column's title, starting width in pixels, and whether that width is locked. kColumns is
// indexed with the Col constants, so its entries must stay in the order of that enumeration.
struct ColumnSpec {
    const char* header;
    int width;
    bool fixed;
};
const ColumnSpec kColumns[MultiVarParamWindow::COLUMN_COUNT] = {
    {"显示", 43, true},      {"颜色", 43, true},      {"变量名", 120, false},
    {"Y1", 60, false},       {"Y2", 60, false},       {"ΔY", 60, false},
    {"自动增益K", 90, false}, {"自动偏置B", 90, false}, {"地址", 80, false},
};

// The checks for used colours compare this #rrggbb name instead of QColor itself, whose equality
// also looks at alpha and at the colour model. An extra colour built from HSV would otherwise
// differ from the same colour read back as RGB from a saved configuration.
QString colorKey(const QColor& color) { return color.name().toLower(); }

// The colours after the palette's: hues a step of 137 degrees apart (coprime
// with 360, so a round of 360 gives every hue once), starting away from the
// reds of thresholds and exceedances; each further round less saturated or
// darker. Colour k is the k-th of them, all different.
constexpr int kHueCount = 360;
constexpr int kHueStep = 137;
constexpr int kFirstHue = 40;
constexpr int kRoundsPerLevel = 4;
constexpr int kExtraColorCount = kHueCount * kRoundsPerLevel * kRoundsPerLevel;

// k must lie between 0 and kExtraColorCount - 1. For k = 0 the result is hue 40, saturation 230,
// value 220; k = 1 moves to hue 177; k = 360 is back at hue 40 with saturation 180; k = 1440
// starts round 4, with saturation 230 again and value 180. The last round, 15, uses saturation 80
// and value 100, so both stay in the range fromHsv accepts.
QColor extraColor(int k)
{
    const int round = k / kHueCount;
    const int saturation = 230 - 50 * (round % kRoundsPerLevel);
    const int value = 220 - 40 * (round / kRoundsPerLevel);
    return QColor::fromHsv((kFirstHue + k * kHueStep) % kHueCount, saturation, value);
}

// Holds the replacement for the colour dialog in a function-local static, so one setting serves
// all windows of the process. It is returned by reference because setColorPicker assigns through
// it; an empty function means that askColor is used.
MultiVarParamWindow::ColorPicker& colorPicker()
{
    static MultiVarParamWindow::ColorPicker current;
    return current;
}

// Blocks in a modal dialog. Cancelling gives an invalid colour, which onTableCellClicked takes as
// no change.
QColor askColor(QWidget* parent, const QColor& current)
{
    QColorDialog dialog(current, parent);
    dialog.setWindowTitle(QStringLiteral("选择变量颜色"));
    dialog.setOption(QColorDialog::DontUseNativeDialog, true);
    const QList<QColor>& custom = MultiVarParamWindow::dialogColors();
    // The custom colour slots are static in QColorDialog and outlive this dialog, so they are
    // filled again from slot 0 at each opening.
    for (int i = 0; i < custom.size(); ++i) QColorDialog::setCustomColor(i, custom.at(i));
    return dialog.exec() == QDialog::Accepted ? dialog.selectedColor() : QColor();
}

// The caller has to pass the item to the table with setItem, which takes ownership. Without the
// editable flag a double click opens no editor and just announces the row's variable.
QTableWidgetItem* valueItem(const QString& text, bool centred, const QColor& foreground)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    item->setFont(QFont(QStringLiteral("微软雅黑"), 8));
    item->setForeground(foreground);
    if (centred) item->setTextAlignment(Qt::AlignCenter);
    return item;
}

} // namespace

// The order is the order of assignment: an empty table hands out (220, 20, 60) first, then (0,
// 100, 200). The list must not become empty, because getNextAvailableColor takes a remainder by
// its size. Being static, it stays valid behind the returned reference.
const QList<QColor>& MultiVarParamWindow::palette()
{
    static const QList<QColor> colors = {
        QColor(220, 20, 60), QColor(0, 100, 200), QColor(255, 140, 0),  QColor(0, 150, 50),  QColor(128, 0, 128),
        QColor(255, 200, 0), QColor(0, 180, 180), QColor(160, 82, 45),  QColor(0, 200, 100), QColor(138, 43, 226),
        QColor(85, 107, 47), QColor(25, 25, 112), QColor(0, 128, 255),
    };
    return colors;
}

// The 13 palette colours in a different order, followed by three darker ones that are offered to
// the user but are not part of the palette.
const QList<QColor>& MultiVarParamWindow::dialogColors()
{
    static const QList<QColor> colors = {
        QColor("#0064c8"), QColor("#ff8c00"), QColor("#009632"), QColor("#dc143c"), QColor("#ffc800"), QColor("#00b4b4"),
        QColor("#800080"), QColor("#a0522d"), QColor("#00c864"), QColor("#8a2be2"), QColor("#556b2f"), QColor("#191970"),
        QColor("#0080ff"), QColor("#006400"), QColor("#8b4513"), QColor("#00008b"),
    };
    return colors;
}

// The function is looked up at each click, so a change also reaches windows that already exist.
// Passing an empty one brings the dialog back.
void MultiVarParamWindow::setColorPicker(ColorPicker picker) { colorPicker() = std::move(picker); }

MultiVarParamWindow::MultiVarParamWindow(QWidget* parent) : QWidget(parent)
{
    // -1 marks a column whose margin has not been measured yet, which sends the first changed
    // reading of that column through the full measurement in fitColumnToReading.
    m_readingMargins.fill(-1);
    // Has to run before the connections, which need m_tableWidget to exist.
    setupTable();
    connect(m_tableWidget, &QTableWidget::cellDoubleClicked, this, &MultiVarParamWindow::onTableItemDoubleClicked);
    connect(m_tableWidget, &QTableWidget::itemChanged, this, &MultiVarParamWindow::onTableItemChanged);
    connect(m_tableWidget, &QTableWidget::cellClicked, this, &MultiVarParamWindow::onTableCellClicked);
}

MultiVarParamWindow::~MultiVarParamWindow() = default;

void MultiVarParamWindow::setupTable()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    m_tableWidget = new QTableWidget(0, COLUMN_COUNT, this);
    m_tableWidget->setObjectName(QStringLiteral("multiVarTable"));
    // Ruler readings repaint the table several times a second: cells keep their laid-out texts.
    m_tableWidget->setItemDelegate(new CachedTextDelegate(m_tableWidget));
    QStringList headers;
    for (const ColumnSpec& column : kColumns) headers << QString::fromUtf8(column.header);
    m_tableWidget->setHorizontalHeaderLabels(headers);
    QHeaderView* header = m_tableWidget->horizontalHeader();
    // The fixed columns hold the check box and the swatch, whose size does not depend on data. The
    // others start at the listed width, can be dragged by the user and are widened by fitColumnTo
    // when a text needs more.
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        header->setSectionResizeMode(c, kColumns[c].fixed ? QHeaderView::Fixed : QHeaderView::Interactive);
        m_tableWidget->setColumnWidth(c, kColumns[c].width);
    }
    // At least this high, and as high as the style's padding and the titles need.
    header->setMinimumHeight(kHeaderHeight);
    header->setSectionsMovable(false);
    m_tableWidget->verticalHeader()->setVisible(false);
    // appendRow sets no height of its own: inserted rows take this default.
    m_tableWidget->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableWidget->setAlternatingRowColors(false);
    QFont font = m_tableWidget->font();
    font.setPointSize(9);
    m_tableWidget->setFont(font);
    layout->addWidget(m_tableWidget, 1);
}

// ---- colours ------------------------------------------------------------------------------------

QColor MultiVarParamWindow::getNextAvailableColor(const QList<QColor>& usedColors, const QColor& preferred)
{
    // Tries the preferred colour, then the palette in order, then the extra colours. Invalid
    // entries in usedColors are left out of the comparison.
    QStringList used;
    for (const QColor& color : usedColors)
        if (color.isValid()) used << colorKey(color);
    // Pure red and dark red are refused as a preference even when free, in line with keeping
    // curves away from the reds of thresholds and exceedances.
    if (preferred.isValid() && preferred != QColor(Qt::red) && preferred != QColor(Qt::darkRed) &&
        !used.contains(colorKey(preferred)))
        return preferred;
    for (const QColor& color : palette())
        if (!used.contains(colorKey(color))) return color;
    // More curves than the palette has colours: further colours of their
    // own, never one a curve draws in already.
    for (int k = 0; k < kExtraColorCount; ++k) {
        const QColor extra = extraColor(k);
        if (!used.contains(colorKey(extra))) return extra;
    }
    // Reached when the palette and all 5760 extra colours are taken. A repeat is accepted here,
    // and the remainder keeps the index inside the palette: 5773 used entries give index 1.
    return palette().at(usedColors.size() % palette().size());
}

bool MultiVarParamWindow::isColorUsed(const QList<QColor>& usedColors, const QColor& color)
{
    return std::any_of(usedColors.cbegin(), usedColors.cend(),
                       [&](const QColor& other) { return colorKey(other) == colorKey(color); });
}

// A valid wanted colour that is free is returned as it is, even a pure red, because the rule
// against reds applies to the preferred argument of getNextAvailableColor, and that is passed as
// invalid here.
QColor MultiVarParamWindow::distinctColor(const QList<QColor>& usedColors, const QColor& wanted)
{
    return wanted.isValid() && !isColorUsed(usedColors, wanted) ? wanted : getNextAvailableColor(usedColors, QColor());
}

QList<QColor> MultiVarParamWindow::usedColors() const
{
    QList<QColor> colors;
    for (const MultiVarData& data : m_variableData)
        if (data.color.isValid()) colors << data.color;
    return colors;
}

// ---- rows ---------------------------------------------------------------------------------------------

void MultiVarParamWindow::updateTableRow(int row, const MultiVarData& data)
{
    // Callers may pass the result of indexOf directly: -1 for a name that is not listed ends here.
    if (row < 0 || row >= m_tableWidget->rowCount()) return;
    // setItem makes the table emit itemChanged. The flag lets onTableItemChanged ignore that, so
    // rebuilding a check box is not mistaken for a click by the user.
    m_updatingTable = true;
    m_tableWidget->removeCellWidget(row, ColColor);

    auto* check = new QTableWidgetItem();
    check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    check->setCheckState(data.selected ? Qt::Checked : Qt::Unchecked);
    check->setTextAlignment(Qt::AlignCenter);
    // The table deletes the item it held in this cell before, so no pointer to a cell's item may
    // be kept across a call of this method.
    m_tableWidget->setItem(row, ColShown, check);

    auto* container = new QWidget();
    auto* swatchLayout = new QHBoxLayout(container);
    swatchLayout->setContentsMargins(0, 0, 0, 0);
    swatchLayout->setAlignment(Qt::AlignCenter);
    auto* swatch = new QFrame(container);
    swatch->setFixedSize(kSwatchSize, kSwatchSize);
    swatch->setStyleSheet(
        QStringLiteral("background-color: %1; border: 1px solid gray; border-radius: 2px;").arg(data.color.name()));
    swatchLayout->addWidget(swatch);
    // A click on the swatch is a click on its cell: it opens the colour choice.
    container->setAttribute(Qt::WA_TransparentForMouseEvents);
    swatch->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_tableWidget->setCellWidget(row, ColColor, container);

    // The theme is read at each build of a row. updateValueCells changes texts alone and leaves
    // this colour in place.
    const QColor foreground = ThemeManager::instance()->currentTheme() == ThemeType::Dark ? Qt::white : Qt::black;
    QTableWidgetItem* name = valueItem(data.name, false, foreground);
    QFont bold = name->font();
    bold.setWeight(kBoldWeight);
    name->setFont(bold);
    // The column may elide the name, so the tooltip carries it whole, with the symbol name in
    // brackets when that adds something: "speed [motor.speed]".
    name->setToolTip(data.symbolName.isEmpty() || data.symbolName == data.name
                         ? data.name
                         : QStringLiteral("%1 [%2]").arg(data.name, data.symbolName));
    m_tableWidget->setItem(row, ColName, name);
    const QString none = QStringLiteral("--");
    // hasValues decides between a number and dashes, not the value itself, so a measured 0 is
    // shown as a number.
    auto number = [&](double value, int decimals) {
        return data.hasValues ? readingtext::fixed(value, decimals) : none;
    };
    m_tableWidget->setItem(row, ColY1, valueItem(number(data.y1, 2), true, foreground));
    m_tableWidget->setItem(row, ColY2, valueItem(number(data.y2, 2), true, foreground));
    m_tableWidget->setItem(row, ColDeltaY, valueItem(number(data.deltaY, 2), true, foreground));
    m_tableWidget->setItem(row, ColGainK, valueItem(number(data.gainK, 4), true, foreground));
    m_tableWidget->setItem(row, ColOffsetB, valueItem(number(data.offsetB, 4), true, foreground));
    m_tableWidget->setItem(row, ColAddress,
                           valueItem(data.address.isEmpty() ? none : data.address, true, foreground));
    // Starts at ColName because the two columns before it have a fixed width. The items must
    // already be in the table, since fitColumnTo reads row and column from them.
    for (int c = ColName; c < COLUMN_COUNT; ++c) fitColumnTo(m_tableWidget->item(row, c));
    m_readingMargins.fill(-1); // the style may have changed since a reading was measured
    // A plain flag, not a counter: calling this method from inside another guarded section would
    // lift that section's guard too early.
    m_updatingTable = false;
}

int MultiVarParamWindow::fitColumnTo(const QTableWidgetItem* item, int room)
{
    // Widens the item's column if its text does not fit and returns the width needed, without the
    // extra room. Nothing here narrows a column, so widths do not jump back when a shorter text
    // follows.
    if (!item) return 0;
    const int column = item->column();
    // What the cell's delegate asks for (the text with the style's margins
    // and the style sheet's padding) and a pixel for the grid line.
    int need = m_tableWidget->sizeHintForIndex(m_tableWidget->model()->index(item->row(), column)).width() +
               (m_tableWidget->showGrid() ? 1 : 0);
    // Names alone are capped. Applying the cap before the comparison also means that a name column
    // of 280 pixels or more is left alone by a longer name.
    if (column == ColName) need = std::min(need, kNameColumnCap);
    // The extra room is added just when the column has to grow: with width 60, need 63 and room 4
    // it becomes 67, and 63 is returned.
    if (m_tableWidget->columnWidth(column) < need) m_tableWidget->setColumnWidth(column, need + room);
    return need;
}

// Avoids the costly size hint where a cheap upper bound of the text width already proves that the
// reading fits. The item must be in the table and carry its new text.
void MultiVarParamWindow::fitColumnToReading(const QTableWidgetItem* item)
{
    const int column = item->column();
    const QFont font = item->font();
    const int bound = m_readingWidthBound.of(item->text(), font);
    int& margin = m_readingMargins[size_t(column)];
    // The margin is what the cell needs beyond its bare text. With a margin of 9, a text bounded
    // by 44 needs at most 53 pixels and passes in a column of 60. A negative bound or margin means
    // that nothing is known, so the cell is measured.
    if (bound >= 0 && margin >= 0 && bound + margin <= m_tableWidget->columnWidth(column)) return;
    // Widened a few pixels more, so that readings as wide as this one pass the bound.
    margin = fitColumnTo(item, TextWidthBound::OVERESTIMATE) - QFontMetrics(font).horizontalAdvance(item->text());
}

// New ruler readings change only the five value cells: the rulers move many
// times a second, and a whole row (with its swatch widget) is costly to build.
void MultiVarParamWindow::updateValueCells(int row, const MultiVarData& data)
{
    const int first = ColY1;
    // A row whose cells do not exist yet is built whole; a row out of range ends in updateTableRow
    // without effect. This must come before the flag is set below, because updateTableRow clears
    // it.
    if (row < 0 || row >= m_tableWidget->rowCount() || !m_tableWidget->item(row, first)) {
        updateTableRow(row, data);
        return;
    }
    // The texts stand in column order from ColY1 to ColOffsetB, as c - first picks them, and use
    // the same decimals as updateTableRow. hasValues is not looked at, so the caller must have
    // real readings.
    const QString texts[] = {readingtext::fixed(data.y1, 2), readingtext::fixed(data.y2, 2),
                             readingtext::fixed(data.deltaY, 2), readingtext::fixed(data.gainK, 4),
                             readingtext::fixed(data.offsetB, 4)};
    m_updatingTable = true;
    for (int c = ColY1; c <= ColOffsetB; ++c) {
        QTableWidgetItem* item = m_tableWidget->item(row, c);
        // A reading that stays costs neither a repaint nor a measurement of its text.
        if (item->text() == texts[c - first]) continue;
        item->setText(texts[c - first]);
        fitColumnToReading(item);
    }
    m_updatingTable = false;
}

// Keeps the rule the other methods rest on: table row i shows the variable m_variableOrder.at(i),
// and its data is in m_variableData under that name. The name must not be listed yet, or it would
// get a second row. The table row has to be inserted before updateTableRow, which rejects rows
// beyond the end.
void MultiVarParamWindow::appendRow(const MultiVarData& data)
{
    m_variableData.insert(data.name, data);
    const int row = m_tableWidget->rowCount();
    m_tableWidget->insertRow(row);
    m_variableOrder.append(data.name);
    updateTableRow(row, data);
}

void MultiVarParamWindow::addVariable(const QString& name, const QString& symbolName, const QString& address,
                                      const QColor& color, bool selected)
{
    if (name.isEmpty()) {
        Logger::logWarning(QStringLiteral("[MultiVarParamWindow] Cannot add variable: name is empty"));
        return;
    }
    // A name that is already listed keeps its row as it is; the new symbol, address, colour and
    // mark are ignored.
    if (m_variableData.contains(name)) return;
    const QList<QColor> used = usedColors();
    MultiVarData data;
    data.name = name;
    data.symbolName = symbolName.isEmpty() ? name : symbolName;
    data.address = address;
    data.selected = selected;
    // A colour the user or a configuration chose is kept, also one outside
    // the palette, unless another row already draws in it.
    data.color = distinctColor(used, color);
    appendRow(data);
    // Sent after the row is complete, so a receiver can already query it. A row added without its
    // mark sends nothing.
    if (selected) emit variableSelectionChanged(name, true);
}

// Takes the row out of the table, the order and the data together, so that row numbers and order
// stay in step. Unknown names are ignored, and no signal is sent.
void MultiVarParamWindow::removeVariable(const QString& name)
{
    const int row = m_variableOrder.indexOf(name);
    if (row < 0) return;
    m_tableWidget->removeRow(row);
    m_variableOrder.removeAt(row);
    m_variableData.remove(name);
}

void MultiVarParamWindow::clearAllVariables()
{
    m_tableWidget->setRowCount(0);
    m_variableOrder.clear();
    m_variableData.clear();
}

void MultiVarParamWindow::setVariables(const QStringList& names)
{
    qDebug() << "MultiVarParamWindow::setVariables called with" << names.size() << "variables";
    // The copy must be taken before clearing, since rows that stay get their colour, mark and
    // readings back from it.
    const QMap<QString, MultiVarData> previous = m_variableData;
    clearAllVariables();
    QList<QColor> used;
    // Colours of rows about to disappear count as used too. If A had the first palette colour and
    // B the second, setting B and C gives C the third, so C is not mistaken for the former A.
    for (const MultiVarData& data : previous)
        if (data.color.isValid()) used << data.color;
    for (const QString& name : names) {
        // Empty and repeated names are skipped; the first occurrence fixes the place in the table.
        if (name.isEmpty() || m_variableData.contains(name)) continue;
        MultiVarData data;
        if (previous.contains(name)) {
            data = previous.value(name);
        } else {
            data.name = name;
            data.symbolName = name;
            data.color = getNextAvailableColor(used, QColor());
            used << data.color;
        }
        appendRow(data);
    }
    qDebug() << "MultiVarParamWindow: Set" << m_variableOrder.size() << "variables";
}

// ---- ruler values -------------------------------------------------------------------------------------------

void MultiVarParamWindow::storeRulerValues(const QString& name, double y1, double y2, double deltaY, double gainK,
                                           double offsetB)
{
    // Readings for a name not yet listed create a row for it, in blue and without any signal. For
    // a listed name the stored colour, mark and address are kept, because the copy starts from the
    // existing data.
    MultiVarData data = m_variableData.value(name);
    const bool listed = m_variableData.contains(name);
    if (!listed) {
        data.name = name;
        data.color = QColor(0, 0, 255);
    }
    data.y1 = y1;
    data.y2 = y2;
    data.deltaY = deltaY;
    data.gainK = gainK;
    data.offsetB = offsetB;
    data.hasValues = true;
    if (listed) {
        m_variableData.insert(name, data);
        // The data is stored before the cells are touched, and hasValues is already true, so a
        // fallback to a full rebuild also shows the numbers.
        updateValueCells(m_variableOrder.indexOf(name), data);
    } else {
        appendRow(data);
    }
}

void MultiVarParamWindow::updateRulerCalculations(const QString& name, double, double, double y1, double y2, double,
                                                  double deltaY, double gainK, double offsetB)
{
    // The time channel gets no row through this entry point. The unnamed arguments are accepted
    // but not shown in the table.
    if (name.isEmpty() || name == kTimeChannel) return;
    storeRulerValues(name, y1, y2, deltaY, gainK, offsetB);
}

void MultiVarParamWindow::updateVariableData(const QString& name, double y1, double y2, double deltaY, double gainK,
                                             double offsetB)
{
    if (name.isEmpty()) return;
    storeRulerValues(name, y1, y2, deltaY, gainK, offsetB);
}

void MultiVarParamWindow::clearRulerValues()
{
    for (int row = 0; row < m_variableOrder.size(); ++row) {
        auto it = m_variableData.find(m_variableOrder.at(row));
        // Rows that already show dashes are skipped, which saves rebuilding them.
        if (it == m_variableData.end() || !it->hasValues) continue;
        it->y1 = it->y2 = it->deltaY = it->gainK = it->offsetB = 0.0;
        it->hasValues = false;
        // A full rebuild is needed here: updateValueCells would write the zeros as numbers instead
        // of dashes.
        updateTableRow(row, *it);
    }
}

// ---- per-name state ---------------------------------------------------------------------------------------------

void MultiVarParamWindow::setVariableColor(const QString& name, const QColor& color)
{
    if (!m_variableData.contains(name)) return;
    // The colour is taken as given, even if another row draws in it; distinctColor is applied in
    // addVariable, not here.
    m_variableData[name].color = color;
    updateTableRow(m_variableOrder.indexOf(name), m_variableData.value(name));
    emit variableColorChanged(name, color);
}

void MultiVarParamWindow::setVariableSelected(const QString& name, bool selected)
{
    if (!m_variableData.contains(name)) return;
    m_variableData[name].selected = selected;
    // The check box is rebuilt under the updating flag, so receivers get just the one signal sent
    // below.
    updateTableRow(m_variableOrder.indexOf(name), m_variableData.value(name));
    emit variableSelectionChanged(name, selected);
}

QColor MultiVarParamWindow::getVariableColor(const QString& name) const
{
    // The fallback for an unknown name is the same blue that storeRulerValues gives a row it
    // creates.
    return m_variableData.contains(name) ? m_variableData.value(name).color : QColor(0, 0, 255);
}

QString MultiVarParamWindow::getVariableSymbolName(const QString& name) const
{
    return m_variableData.contains(name) ? m_variableData.value(name).symbolName : name;
}

bool MultiVarParamWindow::isVariableSelected(const QString& name) const { return m_variableData.value(name).selected; }

QStringList MultiVarParamWindow::getSelectedVariableNames() const
{
    QStringList names;
    // Walks the map, so the names come sorted by name and not in table order.
    for (auto it = m_variableData.constBegin(); it != m_variableData.constEnd(); ++it)
        if (it->selected) names << it.key();
    return names;
}

QList<QColor> MultiVarParamWindow::getAllVariableColors() const
{
    QList<QColor> colors;
    for (const MultiVarData& data : m_variableData) colors << data.color;
    return colors;
}

QList<QVariantMap> MultiVarParamWindow::getAllVariableConfigs() const
{
    QList<QVariantMap> configs;
    // Follows m_variableOrder, so a saved table comes back in the same order. The colour is
    // written as #rrggbb, which drops alpha.
    for (const QString& name : m_variableOrder) {
        const MultiVarData& data = m_variableData[name];
        configs << QVariantMap{{QStringLiteral("name"), data.name},
                               {QStringLiteral("color"), data.color.name()},
                               {QStringLiteral("selected"), data.selected}};
    }
    return configs;
}

bool MultiVarParamWindow::isAnalysisMode() const
{
    return m_currentContext && m_currentContext->workMode() == AnalysisContext::WorkMode::Analysis;
}

// ---- saving and restoring ----------------------------------------------------------------------------------------

QList<QVariant> MultiVarParamWindow::saveConfiguration() const
{
    QList<QVariant> list;
    // Name, colour and mark are what is saved; readings, address and symbol name are not.
    for (const QVariantMap& row : getAllVariableConfigs()) list << row;
    Logger::logInfo(QStringLiteral("[MultiVarParamWindow] Saved configuration for %1 variables").arg(list.size()));
    return list;
}

void MultiVarParamWindow::loadConfiguration(const QList<QVariant>& configuration)
{
    clearAllVariables();
    for (const QVariant& element : configuration) {
        const QVariantMap row = element.toMap();
        const QString name = row.value(QStringLiteral("name")).toString();
        // An element that is not a map converts to an empty one and is skipped here as well.
        if (name.isEmpty()) continue;
        const QString colorText = row.value(QStringLiteral("color")).toString();
        const QColor color = colorText.isEmpty() ? QColor() : QColor(colorText);
        const bool selected = row.value(QStringLiteral("selected"), false).toBool();
        // The saved data has no symbol or address, so the name stands in for the symbol and the
        // address cell shows dashes. A missing colour stays invalid and makes addVariable pick a
        // free one.
        addVariable(name, name, QString(), color, selected);
        // Reports the colour the row really has, since addVariable replaces a saved one that is
        // missing or already taken.
        emit variableColorChanged(name, getVariableColor(name));
        emit variableSelectionChanged(name, selected);
    }
    Logger::logDebug(QStringLiteral("[MultiVarParamWindow] Loaded configuration for %1 variables").arg(configuration.size()));
}

// ---- user actions ---------------------------------------------------------------------------------------------------

void MultiVarParamWindow::onTableItemChanged(QTableWidgetItem* item)
{
    // Ignores changes made by the table's own updates, and changes outside the check box column.
    if (m_updatingTable || !item || item->column() != ColShown) return;
    const int row = item->row();
    if (row < 0 || row >= m_variableOrder.size()) return;
    const QString name = m_variableOrder.at(row);
    const bool selected = item->checkState() == Qt::Checked;
    // itemChanged also fires for changes other than the check state, so an unchanged mark sends no
    // signal.
    if (m_variableData[name].selected == selected) return;
    m_variableData[name].selected = selected;
    emit variableSelectionChanged(name, selected);
    Logger::logDebug(QStringLiteral("[MultiVarParamWindow] Variable '%1' selection changed to %2")
                         .arg(name)
                         .arg(selected ? 1 : 0));
}

void MultiVarParamWindow::onTableItemDoubleClicked(int row, int)
{
    if (row < 0 || row >= m_variableOrder.size()) return;
    const QString name = m_variableOrder.at(row);
    emit variableSelected(name);
    qDebug() << "MultiVarParamWindow: Variable selected -" << name;
}

void MultiVarParamWindow::onTableCellClicked(int row, int column)
{
    if (column != ColColor || row < 0 || row >= m_variableOrder.size()) return;
    const QString name = m_variableOrder.at(row);
    const QColor current = m_variableData.value(name).color;
    // The dialog runs its own event loop, during which rows may move or go. The name is therefore
    // fixed beforehand and used afterwards instead of the row number; setVariableColor ignores a
    // name that has gone.
    const QColor chosen = colorPicker() ? colorPicker()(this, current) : askColor(this, current);
    if (!chosen.isValid() || chosen == current) return;
    setVariableColor(name, chosen);
    Logger::logInfo(QStringLiteral("[MultiVarParamWindow] Variable '%1' color changed to %2").arg(name, chosen.name()));
}

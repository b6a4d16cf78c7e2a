/*
 * Shows the latest output values in a table that is built from a schema and refilled from a map of
 * values. Setting the schema creates the rows together with a parallel list holding each row's key
 * and intermediate flag. Later updates and the visibility switch walk that list by row index, so
 * both must keep the same order and length. Until a schema with fields arrives, a hint label takes
 * the table's place.
 */
#include "keadaptui/KeAdaptValuePanel.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const char* const kHintText = "尚未执行计算 — 在「分析 → 算法应用」中选择 KeAdapt 并应用";
const char* const kHintStyle = "color: gray; font-size: 11px; padding: 16px;";
const char* const kUnitSuffix = "_unit";
constexpr int kLayoutSpacing = 2;
// Significant digits: large values need few, small ones keep their detail.
constexpr int kDigitsFromOne = 6;
constexpr int kDigitsBelowOne = 9;

} // namespace

KeAdaptValuePanel::KeAdaptValuePanel(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kLayoutSpacing);

    m_hint = new QLabel(QString::fromUtf8(kHintText), this);
    m_hint->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_hint->setStyleSheet(QString::fromLatin1(kHintStyle));
    layout->addWidget(m_hint);

    m_table = new QTableWidget(0, COLUMN_COUNT, this);
    m_table->setHorizontalHeaderLabels({QStringLiteral("字段"), QStringLiteral("当前值"), QStringLiteral("单位")});
    m_table->verticalHeader()->setVisible(false);
    QHeaderView* header = m_table->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(COLUMN_FIELD, QHeaderView::Stretch);
    header->setSectionResizeMode(COLUMN_VALUE, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(COLUMN_UNIT, QHeaderView::ResizeToContents);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    // The hint and the table share the layout; setSchema shows one and hides the other.
    m_table->hide();
    layout->addWidget(m_table);
}

void KeAdaptValuePanel::setSchema(const QList<TChannelDefinition>& fields)
{
    m_rows.clear();
    // Dropping all rows also deletes their items, so values from the former schema do not survive.
    m_table->setRowCount(0);
    for (const TChannelDefinition& field : fields) appendRow(field);
    m_hint->setVisible(fields.isEmpty());
    m_table->setVisible(!fields.isEmpty());
    // Newly inserted rows are visible, so the current choice has to be applied to them again.
    setShowIntermediate(m_showIntermediate);
}

void KeAdaptValuePanel::appendRow(const TChannelDefinition& field)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto* name = new QTableWidgetItem(field.displayName.isEmpty() ? field.name : field.displayName);
    name->setToolTip(field.description);
    auto* value = new QTableWidgetItem(QString::fromLatin1(EMPTY_VALUE));
    value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* unit = new QTableWidgetItem(field.unit);
    unit->setTextAlignment(Qt::AlignCenter);
    for (QTableWidgetItem* item : {name, value, unit})
        if (field.isIntermediate) item->setForeground(Qt::gray);
    m_table->setItem(row, COLUMN_FIELD, name);
    m_table->setItem(row, COLUMN_VALUE, value);
    m_table->setItem(row, COLUMN_UNIT, unit);
    // Appended in step with insertRow, which makes the index in m_rows equal to the table row.
    m_rows.append({field.name, field.isIntermediate});
}

// Text that parses as a number is formatted as one too. 1234567.8 becomes "1.23457e+06" with six
// digits, and 0.12345678912 becomes "0.123456789" with nine.
QString KeAdaptValuePanel::formatValue(const QVariant& value)
{
    bool isNumber = false;
    const double d = value.toDouble(&isNumber);
    if (!isNumber) return value.toString();
    if (!std::isfinite(d)) return QString::fromLatin1(EMPTY_VALUE);
    // Compares the magnitude, so -0.5 also gets nine digits; zero is excluded and prints as "0".
    const bool small = d != 0.0 && std::fabs(d) < 1.0;
    return QString::number(d, 'g', small ? kDigitsBelowOne : kDigitsFromOne);
}

void KeAdaptValuePanel::updateValues(const QVariantMap& values)
{
    const int count = std::min(m_table->rowCount(), int(m_rows.size()));
    for (int row = 0; row < count; ++row) {
        const QString& key = m_rows.at(row).key;
        const auto found = values.constFind(key);
        m_table->item(row, COLUMN_VALUE)
            ->setText(found == values.constEnd() ? QString::fromLatin1(EMPTY_VALUE) : formatValue(*found));
        // Without a unit entry in the map the cell keeps its text, at first the unit from the
        // schema. The value cell differs: it is reset when its key is absent.
        const auto unit = values.constFind(key + QLatin1String(kUnitSuffix));
        if (unit != values.constEnd()) m_table->item(row, COLUMN_UNIT)->setText(unit->toString());
    }
}

void KeAdaptValuePanel::setShowIntermediate(bool show)
{
    // Remembered even while the table has no rows, so that the next setSchema can apply it.
    m_showIntermediate = show;
    for (int row = 0; row < m_rows.size() && row < m_table->rowCount(); ++row)
        if (m_rows.at(row).intermediate) m_table->setRowHidden(row, !show);
}

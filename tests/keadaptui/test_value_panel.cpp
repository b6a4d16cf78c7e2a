// The adaptation plug-in's value panel: the hint before a schema, the rows
// of a schema with their greyed and hidden intermediate quantities, and how
// values and units are shown.
#include "keadaptui/KeAdaptValuePanel.h"

#include <QLabel>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Builds one schema entry. The key goes through QLatin1String, so it has to stay plain Latin-1,
// while the display name and unit are decoded as UTF-8 because they carry characters such as "ω"
// and "°". The description is derived from the key, which is what the tool tip check relies on.
TChannelDefinition field(const char* name, const char* displayName, const char* unit, bool intermediate)
{
    TChannelDefinition d;
    d.name = QLatin1String(name);
    d.displayName = QString::fromUtf8(displayName);
    d.unit = QString::fromUtf8(unit);
    d.description = QStringLiteral("说明 ") + d.name;
    d.isIntermediate = intermediate;
    return d;
}

// Two final values and three intermediate quantities, as the algorithm has.
QList<TChannelDefinition> fiveFields()
{
    // The order fixes the row numbers the tests use: 0 is kp_i, 2 is omega_c, 3 is phi_m and 4 is
    // L_eq. L_eq has an empty display name on purpose, to exercise the fallback to the key.
    return {field("kp_i", "Kp_i", "", false), field("ki_i", "Ki_i", "", false), field("omega_c", "ωc", "Hz", true),
            field("phi_m", "φm", "°", true), field("L_eq", "", "mH", true)};
}

// Goes by the table's hidden flag for each row, not by widget visibility, so it also works on a
// panel that was never shown.
QStringList visibleRows(const KeAdaptValuePanel& panel)
{
    QStringList rows;
    for (int r = 0; r < panel.table()->rowCount(); ++r)
        if (!panel.table()->isRowHidden(r)) rows << panel.table()->item(r, KeAdaptValuePanel::COLUMN_FIELD)->text();
    return rows;
}

// The cell must already hold an item, since the pointer is used without a check.
QString cell(const KeAdaptValuePanel& panel, int row, int column) { return panel.table()->item(row, column)->text(); }

TEST(KeAdaptValuePanel, HintUntilASchemaWithFields)
{
    KeAdaptValuePanel panel;
    // isVisible() is true only once the parent widget is shown too, so without this call the
    // visibility checks below could not pass.
    panel.show();
    EXPECT_TRUE(panel.hintLabel()->isVisible());
    EXPECT_FALSE(panel.table()->isVisible());
    EXPECT_EQ(panel.hintLabel()->text(), QStringLiteral("尚未执行计算 — 在「分析 → 算法应用」中选择 KeAdapt 并应用"));

    panel.setSchema(fiveFields());
    EXPECT_FALSE(panel.hintLabel()->isVisible());
    EXPECT_TRUE(panel.table()->isVisible());
    EXPECT_EQ(panel.table()->rowCount(), 5);
    EXPECT_EQ(panel.table()->horizontalHeaderItem(1)->text(), QStringLiteral("当前值"));
    // The display name, else the key; the description as tool tip; "--" until a value comes.
    EXPECT_EQ(cell(panel, 4, KeAdaptValuePanel::COLUMN_FIELD), QStringLiteral("L_eq"));
    EXPECT_EQ(panel.table()->item(2, 0)->toolTip(), QStringLiteral("说明 omega_c"));
    EXPECT_EQ(cell(panel, 2, KeAdaptValuePanel::COLUMN_VALUE), QStringLiteral("--"));
    EXPECT_EQ(cell(panel, 3, KeAdaptValuePanel::COLUMN_UNIT), QStringLiteral("°"));
    // Row 2 is an intermediate quantity and row 0 a final value, so only the former is expected in
    // grey.
    EXPECT_EQ(panel.table()->item(2, 1)->foreground().color(), QColor(Qt::gray));
    EXPECT_NE(panel.table()->item(0, 1)->foreground().color(), QColor(Qt::gray));

    panel.setSchema({});
    EXPECT_TRUE(panel.hintLabel()->isVisible());
    EXPECT_FALSE(panel.table()->isVisible());
    EXPECT_EQ(panel.table()->rowCount(), 0);
}

TEST(KeAdaptValuePanel, IntermediateRowsShowOnlyOnRequest)
{
    KeAdaptValuePanel panel;
    panel.setSchema(fiveFields());
    EXPECT_EQ(visibleRows(panel), QStringList({"Kp_i", "Ki_i"}));
    panel.setShowIntermediate(true);
    // The rows reappear in schema order.
    EXPECT_EQ(visibleRows(panel), QStringList({"Kp_i", "Ki_i", "ωc", "φm", "L_eq"}));
    // A new schema keeps the choice.
    panel.setSchema({field("a", "A", "", true), field("b", "B", "", false)});
    EXPECT_EQ(visibleRows(panel), QStringList({"A", "B"}));
    panel.setShowIntermediate(false);
    EXPECT_EQ(visibleRows(panel), QStringList({"B"}));
}

TEST(KeAdaptValuePanel, ValuesAndUnitsAsShown)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        QVariant value;
        const char* shown;
    };
    // The switch from nine to six digits goes by magnitude, so -2/3 keeps nine while
    // 53.407075111026 is cut to 53.4071. Trailing zeros are dropped, and 1234567 turns to exponent
    // form because its seven integer digits exceed the six allowed.
    const Case cases[] = {
        {0.000123456789, "0.000123456789"}, // below 1: nine significant digits
        {12345.6789, "12345.7"},            // six from 1 on
        {0.0, "0"},
        {1234567.0, "1.23457e+06"},
        {-0.5, "-0.5"},
        {-2.0 / 3.0, "-0.666666667"},
        {1.0, "1"},
        {53.407075111026, "53.4071"},
        {1e-12, "1e-12"},
        {nan, "--"},
        {inf, "--"},
        {-inf, "--"},
        {QStringLiteral("未收敛"), "未收敛"}, // text stays text
    };
    // One panel serves all cases, so the order matters: NaN comes right after 1e-12 and must
    // replace that number with "--".
    KeAdaptValuePanel panel;
    panel.setSchema({field("kp_i", "Kp_i", "", false)});
    for (const Case& c : cases) {
        panel.updateValues({{"kp_i", c.value}});
        EXPECT_EQ(cell(panel, 0, KeAdaptValuePanel::COLUMN_VALUE), QString::fromUtf8(c.shown)) << c.shown;
    }

    panel.setSchema(fiveFields());
    // Values are matched to rows by key, not by position. The "_unit" suffix on a field's key
    // carries its unit, here filling the one the schema left empty.
    panel.updateValues({{"kp_i", 53.4}, {"kp_i_unit", "V/A"}, {"phi_m", 44.8}, {"omega_c", 2000.0}});
    EXPECT_EQ(cell(panel, 0, KeAdaptValuePanel::COLUMN_VALUE), QStringLiteral("53.4"));
    EXPECT_EQ(cell(panel, 0, KeAdaptValuePanel::COLUMN_UNIT), QStringLiteral("V/A"));
    EXPECT_EQ(cell(panel, 3, KeAdaptValuePanel::COLUMN_VALUE), QStringLiteral("44.8"));
    // A field missing from an update goes back to "--"; a unit stays until replaced.
    panel.updateValues({{"phi_m", 45.0}});
    EXPECT_EQ(cell(panel, 0, KeAdaptValuePanel::COLUMN_VALUE), QStringLiteral("--"));
    EXPECT_EQ(cell(panel, 0, KeAdaptValuePanel::COLUMN_UNIT), QStringLiteral("V/A"));
    // omega_c held 2000 after the first update, so "--" here shows a real reset; its "Hz" comes
    // from the schema, as no update sent a unit for it.
    EXPECT_EQ(cell(panel, 2, KeAdaptValuePanel::COLUMN_VALUE), QStringLiteral("--"));
    EXPECT_EQ(cell(panel, 2, KeAdaptValuePanel::COLUMN_UNIT), QStringLiteral("Hz"));
}

} // namespace

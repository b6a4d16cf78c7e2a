// The parameter scheme comparison: the difference text, the rows with their
// order, missing keys, the 1e-9 rule and highlights read from the cells'
// backgrounds, the preselection and refilling on a change of scheme.
#include "algorithms/ParameterSchemeCompareDialog.h"

#include <QComboBox>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

// Sets the fields the dialog shows or compares; the prefix is optional because most cases do not
// depend on it.
DataAnalysisConfig scheme(const QString& id, const QString& name, const QString& algorithm,
                          const QMap<QString, double>& parameters, const QString& prefix = QString())
{
    DataAnalysisConfig c;
    c.id = id;
    c.name = name;
    c.algorithmId = algorithm;
    c.outputPrefix = prefix;
    c.parameters = parameters;
    return c;
}

// "name|A|B|difference|*" per row, * when the row is highlighted (every cell).
QStringList rows(const QTableWidget* table)
{
    QStringList out;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        int highlighted = 0;
        for (int column = 0; column < 4; ++column) {
            const QTableWidgetItem* item = table->item(row, column);
            cells << (item ? item->text() : QStringLiteral("<none>"));
            // The brush style is checked as well as the colour, because a cell without a
            // background also reports a colour, with the style NoBrush.
            if (item && item->background().style() == Qt::SolidPattern
                && item->background().color() == ParameterSchemeCompareDialog::highlightColor())
                ++highlighted;
        }
        // A row highlighted in some cells alone gets "|partly", which no expected row contains, so
        // it fails the comparison.
        out << cells.join('|') + (highlighted == 4 ? "|*" : highlighted == 0 ? "" : "|partly");
    }
    return out;
}

TEST(ParameterSchemeCompare, DifferenceTextAsATable)
{
    const ParameterSchemeCompareDialog dialog({}, QString());
    struct Case {
        double a, b;
        const char* text;
    };
    // The percentage is relative to the size of A, so -2 to -1 is 1 / 2 = +50% and not -50%. It is
    // left out when A is zero or as tiny as 1e-13. Numbers are cut to six significant digits: 100
    // to 0.000001 is -99.999999 and reads -100.
    const Case cases[] = {
        {2, 3, "Δ=1 (+50%)"},      {4, 3, "Δ=-1 (-25%)"},          {-2, -1, "Δ=1 (+50%)"},
        {0, 0.5, "Δ=0.5"},         {3, 3.0001, "Δ=0.0001 (+0.003333%)"}, {1e-13, 2, "Δ=2"},
        {5, 5, "Δ=0 (+0%)"},       {100, 0.000001, "Δ=-100 (-100%)"},
    };
    for (const Case& c : cases) EXPECT_EQ(dialog.formatDifference(c.a, c.b), QString::fromUtf8(c.text)) << c.a << " " << c.b;
    EXPECT_EQ(dialog.formatValue(0.005), QStringLiteral("0.005"));
    EXPECT_EQ(dialog.formatValue(100), QStringLiteral("100"));
    EXPECT_EQ(dialog.formatValue(0.000001), QStringLiteral("1e-06"));
}

TEST(ParameterSchemeCompare, RowsSortedWithMissingKeysAndTheToleranceRule)
{
    // eq differs by 5e-10 and counts as equal, near differs by 2e-9 and does not, although both of
    // its cells print 0.1. alpha starts at 0 and so has no percentage. Scheme c has neither keys
    // nor algorithm.
    const QList<DataAnalysisConfig> schemes = {
        scheme("a", "稳态", "pmsm_flux_observer",
               {{"Rs", 0.5}, {"K1", 100}, {"eq", 0.1}, {"near", 0.1}, {"alpha", 0}, {"onlyA", 7}}, "fo_"),
        scheme("b", "动态", "pmsm_flux_observer",
               {{"Rs", 0.75}, {"K1", 100}, {"eq", 0.1000000005}, {"near", 0.100000002}, {"alpha", 2}, {"onlyB", 1}},
               "fo2_"),
        scheme("c", "空", "", {}),
    };
    ParameterSchemeCompareDialog dialog(schemes, "a");
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("参数方案对比"));
    EXPECT_EQ(dialog.chooserA()->currentText(), QStringLiteral("稳态 (pmsm_flux_observer)"));
    EXPECT_EQ(dialog.chooserB()->currentText(), QStringLiteral("动态 (pmsm_flux_observer)"));
    // Two fixed rows come first, then the union of the keys by character code, which puts K1 and
    // Rs before alpha. A key that one scheme lacks is marked and highlighted whatever its value.
    EXPECT_EQ(rows(dialog.comparisonTable()),
              (QStringList{"[算法 ID]|pmsm_flux_observer|pmsm_flux_observer|", "[输出前缀]|fo_|fo2_|不同|*",
                           "K1|100|100|", "Rs|0.5|0.75|Δ=0.25 (+50%)|*", "alpha|0|2|Δ=2|*", "eq|0.1|0.1|",
                           "near|0.1|0.1|Δ=2e-09 (+2e-06%)|*", "onlyA|7|— 缺失 —|键缺失|*",
                           "onlyB|— 缺失 —|1|键缺失|*"}));

    // Another choice refills the whole table at once.
    dialog.chooserB()->setCurrentIndex(2);
    EXPECT_EQ(rows(dialog.comparisonTable()).mid(0, 2),
              (QStringList{"[算法 ID]|pmsm_flux_observer||不同|*", "[输出前缀]|fo_||不同|*"}));
    // The two fixed rows and the six keys of scheme a; onlyB has gone together with scheme b.
    EXPECT_EQ(dialog.comparisonTable()->rowCount(), 2 + 6);
}

TEST(ParameterSchemeCompare, PreselectionAndDegenerateLists)
{
    const QList<DataAnalysisConfig> two = {scheme("a", "A", "x", {}), scheme("b", "B", "x", {})};
    ParameterSchemeCompareDialog last(two, "b");
    // A takes the scheme with the given id and B the one after it: after index 1 of two comes (1 +
    // 1) % 2 = 0.
    EXPECT_EQ(last.chooserA()->currentIndex(), 1);
    EXPECT_EQ(last.chooserB()->currentIndex(), 0); // wraps round
    EXPECT_EQ(rows(last.comparisonTable()), (QStringList{"[算法 ID]|x|x|", "[输出前缀]|||"}));

    // An id that is not in the list falls back to the first scheme for A, and B takes the second.
    ParameterSchemeCompareDialog unknown(two, "nope");
    EXPECT_EQ(unknown.chooserA()->currentIndex(), 0);
    EXPECT_EQ(unknown.chooserB()->currentIndex(), 1);

    // With one scheme both sides show it, so no row differs or is highlighted.
    ParameterSchemeCompareDialog single({scheme("a", "A", "x", {{"k", 1}})}, "a");
    EXPECT_EQ(rows(single.comparisonTable()), (QStringList{"[算法 ID]|x|x|", "[输出前缀]|||", "k|1|1|"}));

    // With no schemes even the two fixed rows are absent.
    ParameterSchemeCompareDialog none({}, QString());
    EXPECT_EQ(none.comparisonTable()->rowCount(), 0);
}

} // namespace

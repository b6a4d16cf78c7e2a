// The ruler-parameter panel on the offscreen platform: a ruler pair given
// backwards put in order by time with each value kept at its time (a falling
// signal keeps its negative ΔY and slope), ΔX of 0, unit suffixes from the context and from the name, small
// signals shown and computed with their digits, huge readings kept and
// written in short form, readings kept per variable,
// the placeholder of an empty list giving way to the first real name, and
// the linkage boxes.
#include "panels/AnalysisContext.h"
#include "panels/CoordinateWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Row = CoordinateWindow::Row;
using Box = CoordinateWindow::Box;

std::string text(const CoordinateWindow& w, Row row) { return w.valueText(row).toStdString(); }

// Types a value into a spin box and ends the edit, as a user does.
void typeInto(QDoubleSpinBox* box, const QString& value)
{
    auto* edit = box->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(edit, value);
    QTest::keyClick(edit, Qt::Key_Enter);
}

void reading(CoordinateWindow& w, const QString& name, double x1, double x2, double y1, double y2)
{
    const double dx = x2 - x1, dy = y2 - y1, k = dx != 0 ? dy / dx : 0;
    w.updateRulerCalculations(name, x1, x2, y1, y2, dx, dy, k, y1 - k * x1);
}

TEST(CoordinateWindow, StartsEmpty)
{
    CoordinateWindow w;
    EXPECT_EQ(w.variableComboBox()->count(), 0);
    EXPECT_TRUE(w.currentVariable().isEmpty());
    for (Row row : {Row::RowDeltaX, Row::RowDeltaY, Row::RowKAuto, Row::RowBAuto, Row::RowBManual})
        EXPECT_EQ(text(w, row), "--");
    EXPECT_TRUE(w.xLinkageCheckBox()->isChecked());
    EXPECT_FALSE(w.yLinkageCheckBox()->isChecked());
    EXPECT_EQ(w.parameterTable()->rowCount(), 10);
}

TEST(CoordinateWindow, RulersEnteredBackwardsAreSwappedOnce)
{
    CoordinateWindow w;
    w.show();
    reading(w, "Phase Current", 10, 40, 1, 3);
    QSignalSpy params(&w, &CoordinateWindow::analysisParametersChanged);
    typeInto(w.spinBox(Box::BoxX1), "100");
    ASSERT_EQ(params.count(), 1) << "one recomputation for the change";
    // Ruler 1 at 100 and ruler 2 at 40 become X1 = 40 and X2 = 100, each
    // value going with its time: Y1 is the 3 read at 40.
    const QList<QVariant> expected{40.0, 100.0, 3.0, 1.0, 0.0};
    EXPECT_EQ(params.at(0), expected);
    for (Box box : {Box::BoxX1, Box::BoxX2, Box::BoxY1, Box::BoxY2})
        EXPECT_DOUBLE_EQ(w.spinBox(box)->value(), expected.at(box).toDouble()) << box;
    EXPECT_EQ(text(w, Row::RowDeltaX), "60.0ms") << "a current has a unit: the edit shows suffixes";
    EXPECT_EQ(text(w, Row::RowDeltaY), "-2.0");
    EXPECT_EQ(text(w, Row::RowKAuto), "-0.0333/ms");
    EXPECT_EQ(text(w, Row::RowBAuto), "4.3333");
    // A value typed above the other one stays where it was typed.
    params.clear();
    typeInto(w.spinBox(Box::BoxY2), "7");
    ASSERT_EQ(params.count(), 1);
    EXPECT_EQ(params.at(0), (QList<QVariant>{40.0, 100.0, 3.0, 7.0, 0.0}));
    EXPECT_DOUBLE_EQ(w.spinBox(Box::BoxY2)->value(), 7);
    EXPECT_EQ(text(w, Row::RowDeltaY), "4.0");
    // The same reading from the view shows no suffixes.
    w.applySnapshot("Phase Current");
    EXPECT_EQ(text(w, Row::RowDeltaX), "30.0");
    EXPECT_EQ(text(w, Row::RowKAuto), "0.0667");
}

TEST(CoordinateWindow, DerivedValuesAsATable)
{
    struct Case {
        double x1, x2, y1, y2, manualK;
        const char *dx, *dy, *k, *b, *manualB;
    };
    const Case cases[] = {
        // ΔX of 0 and of 1e-6: no slope, the offset is Y1.
        {50, 50, 2.5, 4, 0, "0.0", "1.5", "0.0000", "2.5000", "2.5000"},
        {50, 50.000001, 2.5, 4, 0, "0.000001", "1.5", "0.0000", "2.5000", "2.5000"},
        {0, 100, 1, 3, 0.5, "100.0", "2.0", "0.0200", "1.0000", "1.0000"},
        {10, 110, -5, -1, 2, "100.0", "4.0", "0.0400", "-5.4000", "-25.0000"},
        // Small signals keep their digits, shown and computed.
        {0, 100, 0.0123, 0.0456, 0, "100.0", "0.0333", "0.000333", "0.0123", "0.0123"},
        // A falling signal: the larger value at X1 stays Y1, ΔY and K are negative.
        {2984.6, 12726.0, 48.35, 48.13, 0, "9741.4", "-0.22", "-0.0000226", "48.4174", "48.3500"},
        {0, 100, 3, -1, 0.5, "100.0", "-4.0", "-0.0400", "3.0000", "3.0000"},
    };
    for (const Case& c : cases) {
        // Ruler 2 may lie before ruler 1: the pair is put in order by time.
        for (const bool backwards : {false, true}) {
            if (backwards && c.x1 == c.x2) continue; // no order to restore
            SCOPED_TRACE(backwards ? "ruler 2 first" : "ruler 1 first");
            CoordinateWindow w;
            w.spinBox(Box::BoxKManual)->setValue(c.manualK);
            if (backwards)
                w.updateCoordinates(c.x2, c.x1, c.y2, c.y1);
            else
                w.updateCoordinates(c.x1, c.x2, c.y1, c.y2);
            EXPECT_DOUBLE_EQ(w.coordinate(Box::BoxY1), c.y1) << "the value at X1";
            EXPECT_EQ(text(w, Row::RowDeltaX), c.dx) << c.x1 << " " << c.x2;
            EXPECT_EQ(text(w, Row::RowDeltaY), c.dy) << c.y1 << " " << c.y2;
            EXPECT_EQ(text(w, Row::RowKAuto), c.k) << c.y1;
            EXPECT_EQ(text(w, Row::RowBAuto), c.b) << c.y1;
            EXPECT_EQ(text(w, Row::RowBManual), c.manualB) << c.y1;
        }
    }
}

TEST(CoordinateWindow, SmallSignalsAreShownAndComputedWithTheirDigits)
{
    CoordinateWindow w;
    w.show();
    reading(w, "iq_err", 0, 100, 0.0123, 0.0456);
    EXPECT_EQ(w.spinBox(Box::BoxY1)->text(), "0.0123");
    EXPECT_EQ(w.spinBox(Box::BoxY2)->text(), "0.0456");
    EXPECT_EQ(text(w, Row::RowDeltaY), "0.0333");
    // A user edit of X2 recomputes from the kept values, not from "0.0".
    QSignalSpy params(&w, &CoordinateWindow::analysisParametersChanged);
    typeInto(w.spinBox(Box::BoxX2), "50");
    ASSERT_EQ(params.count(), 1);
    EXPECT_DOUBLE_EQ(params.at(0).at(2).toDouble(), 0.0123);
    EXPECT_DOUBLE_EQ(params.at(0).at(3).toDouble(), 0.0456);
    EXPECT_EQ(text(w, Row::RowDeltaY), "0.0333");
    EXPECT_EQ(text(w, Row::RowKAuto), "0.000666");
    EXPECT_EQ(text(w, Row::RowBAuto), "0.0123");
    // Typing a small value keeps all its digits.
    typeInto(w.spinBox(Box::BoxY2), "0.0056");
    EXPECT_DOUBLE_EQ(w.coordinate(Box::BoxY1), 0.0123);
    EXPECT_DOUBLE_EQ(w.coordinate(Box::BoxY2), 0.0056) << "a value stays at its time";
    EXPECT_EQ(text(w, Row::RowDeltaY), "-0.0067");
}

// Readings far past ten digits (a channel holding 2.14e33, one near the
// limit of a double) are kept as read, never clamped to a bound of the
// boxes, and written in short scientific form, not as hundreds of digits.
TEST(CoordinateWindow, HugeReadingsAreKeptAndShownInShortForm)
{
    CoordinateWindow w;
    w.show();
    reading(w, "huge", 0, 100, 2.14e33, 4.6476e304);
    EXPECT_DOUBLE_EQ(w.coordinate(Box::BoxY1), 2.14e33);
    EXPECT_DOUBLE_EQ(w.coordinate(Box::BoxY2), 4.6476e304);
    EXPECT_EQ(w.spinBox(Box::BoxY1)->text(), "2.1400e+33");
    EXPECT_EQ(w.spinBox(Box::BoxY2)->text(), "4.6476e+304");
    EXPECT_EQ(text(w, Row::RowDeltaY), "4.6476e+304");
    // Ordinary readings keep their fixed form.
    reading(w, "huge", 0, 100, 12.5, 1e19);
    EXPECT_EQ(w.spinBox(Box::BoxY1)->text(), "12.5");
    EXPECT_EQ(w.spinBox(Box::BoxY2)->text(), "10000000000000000000.0");
    // No number read (NaN): no number shown, neither a bound of the box.
    reading(w, "huge", 0, 100, qQNaN(), 3);
    EXPECT_EQ(w.spinBox(Box::BoxY1)->text(), "--");
    EXPECT_EQ(w.spinBox(Box::BoxY2)->text(), "3.0");
    EXPECT_EQ(text(w, Row::RowDeltaY), "--");
    // A number typed into it afterwards is taken.
    typeInto(w.spinBox(Box::BoxY1), "5");
    EXPECT_DOUBLE_EQ(w.coordinate(Box::BoxY1), 5);
    EXPECT_EQ(w.spinBox(Box::BoxY1)->text(), "5.0");
    EXPECT_EQ(text(w, Row::RowDeltaY), "-2.0");
}

TEST(CoordinateWindow, UnitsFromTheContextAndTheName)
{
    struct Case {
        const char* name;
        const char* contextUnit; // null: not in the context
        bool suffixed;
    };
    const Case cases[] = {
        {"Phase Current", nullptr, true}, {"电流", nullptr, true},      {"Voltage_d", nullptr, true},
        {"SysTime", nullptr, true},       {"systime", nullptr, false}, {"speed", nullptr, false},
        {"speed", "rpm", true},           {"Current", "", true},
    };
    for (const Case& c : cases) {
        AnalysisContext context;
        if (c.contextUnit) {
            ContextVariable v;
            v.name = c.name;
            v.unit = c.contextUnit;
            context.addVariable(v);
        }
        CoordinateWindow w;
        w.setAnalysisContext(&context);
        w.show();
        reading(w, c.name, 0, 10, 0, 5);
        typeInto(w.spinBox(Box::BoxX2), "20");
        EXPECT_EQ(text(w, Row::RowDeltaX), c.suffixed ? "20.0ms" : "20.0") << c.name;
        EXPECT_EQ(text(w, Row::RowKAuto), c.suffixed ? "0.2500/ms" : "0.2500") << c.name;
    }
    // A context that goes away is forgotten, never read.
    CoordinateWindow w;
    {
        AnalysisContext context;
        w.setAnalysisContext(&context);
    }
    EXPECT_EQ(w.analysisContext(), nullptr);
    EXPECT_TRUE(w.getCurrentUnit().isEmpty());
}

TEST(CoordinateWindow, ReadingsKeptPerVariable)
{
    CoordinateWindow w;
    w.setVariables({"a", "b", "c"});
    EXPECT_EQ(w.currentVariable(), "a");
    reading(w, "a", 1, 2, 3, 4);
    reading(w, "b", 10, 20, -5, -1);
    EXPECT_DOUBLE_EQ(w.spinBox(Box::BoxX1)->value(), 1) << "another variable's reading is only kept";
    EXPECT_EQ(w.windowTitle(), "分析参数 - a");

    QSignalSpy chosen(&w, &CoordinateWindow::variableSelectionChanged);
    w.variableComboBox()->setCurrentIndex(1);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), "b");
    EXPECT_DOUBLE_EQ(w.spinBox(Box::BoxY1)->value(), -5);
    // A variable without a reading clears everything, the manual gain too.
    w.spinBox(Box::BoxKManual)->setValue(1.5);
    w.setCurrentVariable("c");
    for (Box box : {Box::BoxX1, Box::BoxX2, Box::BoxY1, Box::BoxY2, Box::BoxKManual})
        EXPECT_DOUBLE_EQ(w.spinBox(box)->value(), 0) << box;
    EXPECT_EQ(text(w, Row::RowKAuto), "--");
    w.setCurrentVariable("nope");
    EXPECT_EQ(w.currentVariable(), "c");

    // A new list keeps the current name while it is listed; dropped readings come back with their names.
    w.setCurrentVariable("b");
    chosen.clear();
    w.setVariables({"b", "d"});
    EXPECT_EQ(w.currentVariable(), "b");
    EXPECT_DOUBLE_EQ(w.spinBox(Box::BoxY2)->value(), -1);
    EXPECT_EQ(chosen.count(), 0) << "a new list selects nothing";
    w.setVariables({"d"});
    EXPECT_EQ(w.currentVariable(), "d");
    w.setVariables({"a", "d"});
    w.setCurrentVariable("a");
    EXPECT_DOUBLE_EQ(w.spinBox(Box::BoxX2)->value(), 2);
}

TEST(CoordinateWindow, PlaceholderGivesWayToTheFirstName)
{
    CoordinateWindow w;
    w.setVariables({});
    ASSERT_EQ(w.variableComboBox()->count(), 1);
    EXPECT_EQ(w.variableComboBox()->itemText(0), "默认变量");
    EXPECT_EQ(w.currentVariable(), "默认变量");
    EXPECT_EQ(text(w, Row::RowDeltaX), "--");

    QSignalSpy chosen(&w, &CoordinateWindow::variableSelectionChanged);
    reading(w, "iq", 0, 10, 1, 2);
    EXPECT_EQ(w.variableComboBox()->count(), 1) << "the placeholder is gone";
    EXPECT_EQ(w.variableComboBox()->itemText(0), "iq");
    EXPECT_EQ(w.currentVariable(), "iq");
    EXPECT_DOUBLE_EQ(w.spinBox(Box::BoxY2)->value(), 2);
    // Combo and list stay aligned: the second name is selected by its index.
    reading(w, "id", 0, 10, 7, 9);
    ASSERT_EQ(w.variableComboBox()->count(), 2);
    chosen.clear();
    w.setCurrentVariable("id");
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), "id");
    EXPECT_DOUBLE_EQ(w.spinBox(Box::BoxY1)->value(), 7);
}

TEST(CoordinateWindow, LinkageBoxesExcludeEachOther)
{
    CoordinateWindow w;
    QSignalSpy linkage(&w, &CoordinateWindow::yLinkageStateChanged);
    w.yLinkageCheckBox()->setChecked(true);
    EXPECT_FALSE(w.xLinkageCheckBox()->isChecked());
    ASSERT_EQ(linkage.count(), 1);
    EXPECT_TRUE(linkage.at(0).at(0).toBool());
    w.yLinkageCheckBox()->setChecked(false);
    EXPECT_FALSE(w.xLinkageCheckBox()->isChecked()) << "both may be unchecked";
    w.xLinkageCheckBox()->setChecked(true);
    EXPECT_FALSE(w.yLinkageCheckBox()->isChecked());
    linkage.clear();
    w.setYLinkageState(true);
    EXPECT_FALSE(w.xLinkageCheckBox()->isChecked());
    ASSERT_EQ(linkage.count(), 1);
}

TEST(CoordinateWindow, ClearingNegativeCoordinatesLeavesZeros)
{
    CoordinateWindow w;
    w.updateCoordinates(-10, -3, -5, -1);
    w.clearCoordinates();
    for (Box box : {Box::BoxX1, Box::BoxX2, Box::BoxY1, Box::BoxY2}) {
        EXPECT_DOUBLE_EQ(w.spinBox(box)->value(), 0);
        EXPECT_DOUBLE_EQ(w.coordinate(box), 0);
    }
}

} // namespace

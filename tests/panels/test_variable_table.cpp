// The variable table: its colour rule, rows, ruler values, user actions on
// the offscreen platform, its list saved in a real project file and read
// back, and the sync service's full, incremental, project and context syncs.
#include "PanelsTestSupport.h"
#include "TempProject.h"
#include "TextFits.h"
#include "theme/ThemeManager.h"
#include "acquisition/AcquisitionConfig.h"
#include "acquisition/ProjectBinding.h"
#include "panels/AnalysisContext.h"
#include "panels/MultiVarParamWindow.h"
#include "panels/MultiVarSyncService.h"
#include "project/Project.h"
#include "windowfit/CachedTextDelegate.h"
#include "windowfit/TextWidthBound.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QSet>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace panelstest;

namespace {

// Row names with their colour names and marks, in row order.
QStringList rowsOf(const MultiVarParamWindow& table)
{
    // One string per row, such as "speed #dc143c on", so a single list comparison checks the row
    // order, the colour and the mark together. Names may contain spaces; preset() below reads the
    // same format back from the right-hand end.
    QStringList rows;
    for (const QString& name : table.variableOrder())
        rows << QStringLiteral("%1 %2 %3").arg(name, table.getVariableColor(name).name(),
                                               table.isVariableSelected(name) ? "on" : "off");
    return rows;
}

// Shows the table at the given size and waits until it is on screen.
bool shownAt(MultiVarParamWindow& table, int width, int height)
{
    // The size is set before the window is shown, so the first layout already uses it. The wait
    // returns false on a timeout instead of failing by itself, which is why callers wrap the call
    // in ASSERT_TRUE.
    table.resize(width, height);
    table.show();
    return QTest::qWaitForWindowExposed(&table);
}

TEST(VariableTable, ColourRule)
{
    // An invalid QColor() as the requested colour stands for no wish. The colour a step gets
    // depends on the rows the earlier steps left in the table, so the order within a case matters.
    struct Step {
        const char* name;
        QColor requested;
        const char* got;
    };
    // Each case adds its steps to a fresh table.
    const std::vector<std::vector<Step>> cases = {
        {{"a", QColor(), "#dc143c"}, {"b", QColor(), "#0064c8"}},
        {{"a", QColor("#0080ff"), "#0080ff"}},
        {{"a", QColor("#0080ff"), "#0080ff"}, {"b", QColor("#0080ff"), "#dc143c"}},
        // Any colour the user picked is kept while no other row uses it.
        {{"a", QColor("#006400"), "#006400"}, {"b", QColor("#006400"), "#dc143c"}},
        {{"a", QColor("#dc143c"), "#dc143c"}, {"b", QColor(), "#0064c8"}},
    };
    // In the third case "a" gets #0080ff as asked; "b" asks for the same colour, finds it taken
    // and falls back to #dc143c, the first palette colour, which no row uses yet.
    for (const auto& steps : cases) {
        MultiVarParamWindow table;
        for (const Step& step : steps) {
            table.addVariable(step.name, QString(), QString(), step.requested, false);
            EXPECT_EQ(table.getVariableColor(step.name).name(), step.got) << step.name;
        }
    }
    // The palette in its order, then, with all 13 in use, further colours:
    // no two rows share one, however many there are.
    MultiVarParamWindow full;
    // Colour names are collected rather than QColor values, so two colours count as equal exactly
    // when they would be written the same, as #rrggbb.
    QSet<QString> seen;
    // 400 rows go far beyond the 13 palette entries. Rows 0 to 12 must match the palette position
    // by position; from row 13 on only uniqueness is checked, so the exact further colours are
    // free to change.
    for (int i = 0; i < 400; ++i) {
        const QString name = QString("v%1").arg(i, 3, 10, QChar('0'));
        full.addVariable(name, QString(), QString(), QColor(), false);
        const QString colour = full.getVariableColor(name).name();
        if (i < MultiVarParamWindow::palette().size()) EXPECT_EQ(colour, MultiVarParamWindow::palette().at(i).name());
        EXPECT_FALSE(seen.contains(colour)) << name.toStdString() << " " << colour.toStdString();
        seen.insert(colour);
    }

    // The same rule asked directly through the static function, without a table: the colours in
    // use are passed in as a list.
    struct Choice {
        QList<QColor> used;
        QColor preferred;
        const char* got;
    };
    // Pure red and (128, 0, 0) come back as #dc143c even with nothing in use, while #abcdef is
    // kept until it is in the used list. The last choice has an invalid colour among the used
    // ones: it blocks nothing, and the result is simply the second palette colour.
    const Choice choices[] = {
        {{}, QColor(255, 0, 0), "#dc143c"},
        {{}, QColor(128, 0, 0), "#dc143c"},
        {{}, QColor("#abcdef"), "#abcdef"},
        {{QColor("#abcdef")}, QColor("#abcdef"), "#dc143c"},
        {{QColor("#dc143c"), QColor()}, QColor(), "#0064c8"},
    };
    for (const Choice& c : choices)
        EXPECT_EQ(MultiVarParamWindow::getNextAvailableColor(c.used, c.preferred).name(), c.got) << c.got;
}

// The steps build on one table: rows are added, filled, listed and removed in turn, so the counts
// and row numbers expected later depend on the earlier calls.
TEST(VariableTable, RowsRulerValuesAndQueries)
{
    MultiVarParamWindow table;
    table.addVariable("speed", "", "0x00000010", QColor(), true);
    table.addVariable("", "x", "", QColor(), true);
    EXPECT_EQ(table.variableCount(), 1) << "an empty name is refused";
    // Queries have defined fallbacks: a variable added with no symbol name, and a name not in the
    // table, both answer with the name itself; an unknown name is blue and not selected.
    EXPECT_EQ(table.getVariableSymbolName("speed"), "speed");
    EXPECT_EQ(table.getVariableSymbolName("nope"), "nope");
    EXPECT_EQ(table.getVariableColor("nope"), QColor(0, 0, 255));
    EXPECT_FALSE(table.isVariableSelected("nope"));
    QTableWidget* grid = table.tableWidget();
    ASSERT_EQ(grid->columnCount(), 9);
    EXPECT_EQ(grid->horizontalHeaderItem(5)->text(), "ΔY");
    // A row shows "--" until its first ruler update.
    EXPECT_EQ(grid->item(0, MultiVarParamWindow::ColY1)->text(), "--");
    // The values 1.5, 2.25, 0.75, 0.123456 and -3 land in the five columns from ColY1 to
    // ColOffsetB. The first three are shown with two decimals, the last two with four, so 0.123456
    // becomes 0.1235.
    table.updateRulerCalculations("speed", 0, 1, 1.5, 2.25, 1, 0.75, 0.123456, -3);
    table.updateRulerCalculations("Time", 0, 1, 9, 9, 1, 0, 0, 0);
    table.updateRulerCalculations("", 0, 1, 9, 9, 1, 0, 0, 0);
    const QStringList expected{"1.50", "2.25", "0.75", "0.1235", "-3.0000"};
    // Subtracting ColY1 turns the column into an index of the expected list; this works only while
    // the five reading columns stay adjacent and in this order.
    for (int c = MultiVarParamWindow::ColY1; c <= MultiVarParamWindow::ColOffsetB; ++c)
        EXPECT_EQ(grid->item(0, c)->text(), expected[c - MultiVarParamWindow::ColY1]);
    EXPECT_EQ(grid->item(0, MultiVarParamWindow::ColAddress)->text(), "0x00000010");
    EXPECT_EQ(table.variableCount(), 1) << "\"Time\" and empty names are ignored";
    // The reserved name is matched with its case: "Time" was ignored above, "time" is an ordinary
    // variable. An update for a name without a row also creates the row, with "--" as its address
    // and, as the selected names below show, without a mark.
    table.updateRulerCalculations("time", 0, 1, 1, 2, 1, 1, 1, 0);
    EXPECT_EQ(table.variableOrder(), (QStringList{"speed", "time"}));
    EXPECT_EQ(grid->item(1, MultiVarParamWindow::ColAddress)->text(), "--");

    // Added last but first by name, so the row order (speed, time, alpha) and the name order
    // (alpha, speed, time) differ and the queries can be told apart.
    table.addVariable("alpha", "", "", QColor(), true);
    EXPECT_EQ(table.getAllVariableNames(), (QStringList{"alpha", "speed", "time"})) << "name order";
    EXPECT_EQ(table.getSelectedVariableNames(), (QStringList{"alpha", "speed"}));
    EXPECT_EQ(table.getAllVariableConfigs().first().value("name"), "speed") << "row order";
    // Removing row 0 moves the rows below it up: "alpha" goes from row 2 to row 1. A row number
    // must not be kept across a removal.
    table.removeVariable("speed");
    EXPECT_EQ(table.findVariableRow("alpha"), 1);
    EXPECT_EQ(grid->rowCount(), 2);
}

// Long names and large readings are shown whole: a column widens to its
// texts (never narrows), and only a name longer than the name column's cap
// is elided, with the whole name in its tooltip.
TEST(VariableTable, NamesAndReadingsAreShownWhole)
{
    // Declared before the table, so it is destroyed after it and the style sheet object exists for
    // the table's whole life.
    const testsupport::ScopedAppStyleSheet themed(ThemeManager::instance()->getStyleSheet());
    MultiVarParamWindow table;
    ASSERT_TRUE(shownAt(table, 1300, 300));
    QTableWidget* grid = table.tableWidget();
    const struct {
        const char* name;
        double y1, y2, gainK, offsetB;
    } rows[] = {
        {"g_motor.speedReference", 20000.5, -31999.25, 123456.789, -98765.4321},
        {"g_motor.controller.currentLoop.integratorState_d_axis_filtered_for_display", 1e7, -1e7, 0.5, 2},
        {"v", 0.5, 1.5, 1, 0},
    };
    for (const auto& row : rows) {
        // The row is added first because the update alone would create it without the address, and
        // the address column has to be checked for cut text too.
        table.addVariable(row.name, "", "0x20001234", QColor(), true);
        table.updateRulerCalculations(row.name, 0, 1, row.y1, row.y2, 1, row.y2 - row.y1, row.gainK, row.offsetB);
    }
    EXPECT_EQ(grid->item(0, MultiVarParamWindow::ColY2)->text(), "-31999.25");
    // The list of cut cells is joined and compared with an empty string, not just counted, so that
    // a failure prints which cells are cut.
    EXPECT_EQ(testsupport::cutCells(grid).join("; ").toStdString(), "");
    EXPECT_EQ(testsupport::cutTexts(&table).join("; ").toStdString(), "") << "column titles within the theme's padding";
    const QTableWidgetItem* longName = grid->item(1, MultiVarParamWindow::ColName);
    EXPECT_EQ(longName->toolTip(), QString::fromUtf8(rows[1].name));
    // The text is measured in the item's own font: a column narrower than that proves that the
    // long name did not widen it without limit.
    EXPECT_LT(grid->columnWidth(MultiVarParamWindow::ColName), QFontMetrics(longName->font()).horizontalAdvance(longName->text()))
        << "the name column keeps a cap";
    // A width the user chose wider is kept when shorter readings arrive.
    grid->setColumnWidth(MultiVarParamWindow::ColY1, 200);
    table.updateRulerCalculations("v", 0, 1, 0.25, 1.5, 1, 1.25, 1, 0);
    EXPECT_EQ(grid->columnWidth(MultiVarParamWindow::ColY1), 200);
}

// The table's cells keep their laid-out texts, and are drawn as the style
// draws them: short, elided and Chinese names, centred readings, the
// selected row, in the light and the dark theme, pixel for pixel; a reading
// that changes is drawn anew.
TEST(VariableTable, CellsFromKeptTextsLookAsTheStyleDrawsThem)
{
    // The theme manager is shared by the whole program, so the theme found here is put back at the
    // end for the tests that follow.
    const ThemeType was = ThemeManager::instance()->currentTheme();
    for (const ThemeType type : {ThemeType::Light, ThemeType::Dark}) {
        ThemeManager::instance()->setTheme(type);
        const testsupport::ScopedAppStyleSheet themed(ThemeManager::instance()->getStyleSheet());
        MultiVarParamWindow table;
        ASSERT_TRUE(shownAt(table, 1000, 220));
        QTableWidget* grid = table.tableWidget();
        // The cast gives null if the table uses another delegate; the paint counter read below
        // exists only on this one.
        const auto* delegate = qobject_cast<const CachedTextDelegate*>(grid->itemDelegate());
        ASSERT_NE(delegate, nullptr);
        const char* names[] = {"v", "g_motor.controller.currentLoop.integratorState_d_axis_filtered_for_display",
                               "电机转速_实际值", "g_motor.speedReference"};
        for (const char* name : names) {
            table.addVariable(QString::fromUtf8(name), "", "0x20001234", QColor(), true);
            table.updateRulerCalculations(QString::fromUtf8(name), 0, 1, 1.5, -2.25, 1, -3.75, 0.125, 7);
        }
        grid->selectRow(2);
        // Equal pixels alone would also result if nothing were drawn from kept texts. The counter
        // has to rise during the comparison to show that the cached path was the one compared.
        const int before = delegate->cachedPaints();
        EXPECT_EQ(testsupport::cellsDifferFromPlainDelegate(grid).toStdString(), "") << int(type);
        EXPECT_GT(delegate->cachedPaints(), before) << "the cells were drawn from kept texts";

        // The first comparison has already drawn "1.50" for this cell. The new reading must
        // replace that kept text, or the cell would differ from the plain delegate's drawing.
        table.updateRulerCalculations("v", 0, 1, 12345.5, -2.25, 1, -3.75, 0.125, 7);
        EXPECT_EQ(testsupport::cellsDifferFromPlainDelegate(grid).toStdString(), "") << "a new reading";
    }
    ThemeManager::instance()->setTheme(was);
}

// The quick bound the readings are checked against before they are measured:
// never less than the text's measured width, at most OVERESTIMATE more; a
// text outside ASCII is left to the measurement.
TEST(VariableTable, TheQuickWidthBoundHoldsForReadings)
{
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFont fonts[] = {QFont(QStringLiteral("微软雅黑"), 8), QApplication::font(), bold, QFont("monospace", 13)};
    const char* readings[] = {"0", "--", "-1.00", "11111.11", "88888.88", "-0.0001", "123456789.1234", "1e+07",
                              "0x20001234", "-8888888.25", "17.77.4"};
    for (const QFont& font : fonts) {
        // A new bound for each font, used for all the readings in turn, so whatever it keeps
        // between calls is exercised with one font only.
        TextWidthBound bound;
        const QFontMetrics metrics(font);
        for (const char* text : readings) {
            const int measured = metrics.horizontalAdvance(QString::fromLatin1(text));
            // The bound has to hold from both sides: if it were too small, a reading that does not
            // fit would be taken to fit and be cut; if too large, readings would be measured in
            // full for nothing.
            const int quick = bound.of(QString::fromLatin1(text), font);
            EXPECT_GE(quick, measured) << text << " in " << font.toString().toStdString();
            EXPECT_LE(quick, measured + TextWidthBound::OVERESTIMATE) << text << " in " << font.toString().toStdString();
        }
        // A kerning pair narrows a text: the bound then stays above it by more.
        EXPECT_GE(bound.of(QStringLiteral("WW.ii AV"), font), metrics.horizontalAdvance(QStringLiteral("WW.ii AV")));
        // -1 is no width but the sign that the text must be measured. A caller has to test for it
        // before comparing, since -1 would seem to fit any column.
        EXPECT_EQ(bound.of(QStringLiteral("温度 1.0"), font), -1);
    }
}

// Readings that follow the rulers are measured in full only when they may not
// fit: each wider reading still widens its column, also one just a character
// or a sign longer than the last.
TEST(VariableTable, EachWiderReadingWidensItsColumn)
{
    const testsupport::ScopedAppStyleSheet themed(ThemeManager::instance()->getStyleSheet());
    MultiVarParamWindow table;
    ASSERT_TRUE(shownAt(table, 1300, 300));
    QTableWidget* grid = table.tableWidget();
    table.addVariable("v", "", "", QColor(), true);
    // The steps are chosen to be small as well as large: 8888.75 to -8888.75 adds only a sign,
    // -888888.5 to -8888888.25 one digit. The short 7 comes before the widest reading, so a wide
    // one is also tried right after a narrow one.
    const double readings[] = {1, 11.5, 1111.25, 8888.75, -8888.75, 88888.5, -888888.5, -8888888.25, 7, -88888888.5};
    for (const double y1 : readings) {
        // The other columns get the reading too, halved or with its sign turned, so several
        // columns have to widen in the same update.
        table.updateRulerCalculations("v", 0, 1, y1, y1 / 2, 1, -y1 / 2, -y1 / 2, y1);
        EXPECT_EQ(grid->item(0, MultiVarParamWindow::ColY1)->text(), QString::number(y1, 'f', 2));
        EXPECT_EQ(testsupport::cutCells(grid).join("; ").toStdString(), "") << "after the reading " << y1;
    }
}

TEST(VariableTable, UserActionsEmitOnceAndRebuildsNever)
{
    MultiVarParamWindow table;
    ASSERT_TRUE(shownAt(table, 600, 300));
    table.addVariable("a", "sym_a", "", QColor(), false);
    table.addVariable("b", "", "", QColor(), true);
    // The spies are attached after both rows exist, so signals from adding them are not counted
    // and the counts below start at 0.
    QSignalSpy selection(&table, &MultiVarParamWindow::variableSelectionChanged);
    QSignalSpy colours(&table, &MultiVarParamWindow::variableColorChanged);
    QSignalSpy picked(&table, &MultiVarParamWindow::variableSelected);

    // Checking the item in the first column changes the item itself, as a user's tick does, so the
    // table has to notice the change and report it.
    table.tableWidget()->item(0, 0)->setCheckState(Qt::Checked);
    ASSERT_EQ(selection.count(), 1);
    EXPECT_EQ(selection.first(), (QList<QVariant>{"a", true}));
    EXPECT_TRUE(table.isVariableSelected("a"));
    table.updateRulerCalculations("a", 0, 1, 1, 2, 1, 1, 1, 0);
    EXPECT_EQ(selection.count(), 1) << "a rebuilt row reports nothing";

    // A click on the swatch asks for a colour; a cancelled choice changes nothing.
    QColor answer("#006400");
    // The picker replaces the dialog and captures "answer" by reference, so assigning to that
    // variable later changes what the next click receives.
    MultiVarParamWindow::setColorPicker([&](QWidget*, const QColor&) { return answer; });
    QTableWidget* grid = table.tableWidget();
    // The rectangle of row 1's colour cell is built from viewport positions, because the mouse
    // events are sent to the viewport and not to the table widget.
    const QRect swatch(grid->columnViewportPosition(MultiVarParamWindow::ColColor), grid->rowViewportPosition(1),
                       grid->columnWidth(MultiVarParamWindow::ColColor), grid->rowHeight(1));
    // This spy separates two failures: a click that missed the cell, and a click that arrived but
    // did not lead to a colour change.
    QSignalSpy cells(grid, &QTableWidget::cellClicked);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, swatch.center());
    ASSERT_EQ(cells.count(), 1) << swatch.center().x() << "," << swatch.center().y();
    EXPECT_EQ(cells.first(), (QList<QVariant>{1, int(MultiVarParamWindow::ColColor)}));
    ASSERT_EQ(colours.count(), 1);
    EXPECT_EQ(colours.first().at(0).toString(), "b");
    EXPECT_EQ(table.getVariableColor("b").name(), "#006400");
    // An invalid colour is what a cancelled choice returns: the click still asks, but the count of
    // colour signals stays at 1.
    answer = QColor();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, swatch.center());
    EXPECT_EQ(colours.count(), 1);
    EXPECT_EQ(selection.count(), 1);
    // The picker is set for the class, not for one table, and it refers to a local variable of
    // this test, so it must be dropped before the test ends.
    MultiVarParamWindow::setColorPicker(nullptr);

    // A double click is a press and a double-click event on the same cell.
    const QPoint name = grid->visualItemRect(grid->item(0, MultiVarParamWindow::ColName)).center();
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, name);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, name);
    // At least one signal, not exactly one: the test leaves open how many the press and the double
    // click cause together and checks only that the last names the right row.
    ASSERT_GE(picked.count(), 1);
    EXPECT_EQ(picked.last().at(0).toString(), "a");
}

TEST(VariableTable, SavedInTheProjectFileAndRestored)
{
    testsupport::TempProject temp;
    ASSERT_TRUE(temp.ok());
    MultiVarParamWindow table;
    table.addVariable("inside", "", "", QColor("#ff8c00"), true);
    table.addVariable("outside", "", "", QColor("#006400"), false);
    table.addVariable("clash", "", "", QColor("#ff8c00"), true); // taken: first free palette colour
    EXPECT_EQ(table.getVariableColor("clash").name(), "#dc143c");
    table.setVariableColor("clash", QColor("#006400")); // the user's pick may clash; a restore resolves it
    // At this point "outside" and "clash" both have #006400, so the saved list holds a clash that
    // only the restore settles.
    const QList<QVariant> saved = table.saveConfiguration();
    ASSERT_EQ(saved.size(), 3);
    // A QVariantMap returns its keys sorted, hence the alphabetical list. It also fixes the saved
    // format: address and symbol name are not part of it.
    EXPECT_EQ(saved[0].toMap().keys(), (QStringList{"color", "name", "selected"}));
    temp.project()->setMultiVarConfig(saved);
    ASSERT_TRUE(temp.project()->saveAllData());

    // A second Project object on the same directory: the list it returns must have come through
    // the file, not from the memory of the first. The directory has to be set before loading.
    Project reread("Motor");
    reread.setProjectDir(temp.project()->projectDir());
    ASSERT_TRUE(reread.loadAllData());
    MultiVarParamWindow restored;
    // Loading replaces the list rather than adding to it, so this row must be gone afterwards.
    restored.addVariable("stale", "", "", QColor(), true);
    QSignalSpy selection(&restored, &MultiVarParamWindow::variableSelectionChanged);
    QSignalSpy colours(&restored, &MultiVarParamWindow::variableColorChanged);
    restored.loadConfiguration(reread.multiVarConfig());
    // Rows are restored in order, and the earlier one keeps its colour: "outside" holds #006400
    // when "clash" asks for it, so "clash" gets the first free palette colour, #dc143c.
    EXPECT_EQ(rowsOf(restored), (QStringList{"inside #ff8c00 on", "outside #006400 off", "clash #dc143c on"}));
    EXPECT_EQ(colours.count(), 3);
    EXPECT_EQ(colours.at(2).at(1).value<QColor>().name(), "#dc143c") << "the colour the row got is reported";
    // Two marked rows report twice and the unmarked one once: 2 + 1 + 2 = 5.
    EXPECT_EQ(selection.count(), 5) << "a shown row reports its mark twice";
    restored.loadConfiguration({});
    EXPECT_EQ(restored.variableCount(), 0);
}

// ---- the sync service ------------------------------------------------------------------------------

class Sync : public ::testing::Test {
protected:
    // The configuration manager is obtained from the project, so the project has to exist first. A
    // failed ASSERT here keeps the test body from running with a null manager.
    void SetUp() override
    {
        AcquisitionProjectBinding::install();
        temp = std::make_unique<testsupport::TempProject>();
        ASSERT_TRUE(temp->ok());
        configs = AcquisitionProjectBinding::acquisitionConfigManager(temp->project());
        // The registered address 0x1a differs from the 0x99 that scoped() configures, so a test
        // can see which of the two sources an address came from.
        registry.add("g_speed", 0x1a);
    }
    ScopeConfigInstance* scopeWith(const QList<ScopeVariable>& variables)
    {
        auto* instance = configs->createDefaultScopeConfigInstance();
        instance->variables = variables;
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. The pointer stays in use by the tests after the manager has accepted the
        // instance.
        EXPECT_TRUE(configs->addConfigInstance(AcquisitionMode::Scope, instance));
        return instance;
    }
    static ScopeVariable scoped(const QString& key, const QString& display = QString(), const QColor& color = QColor(),
                                bool visible = true)
    {
        ScopeVariable v = variable<ScopeVariable>(key);
        v.customDisplayName = display;
        v.color = color;
        v.isVisible = visible;
        v.address = "0x99";
        return v;
    }
    // The reverse of rowsOf(): the last two words are the colour and the mark, the rest is the
    // name. "Speed [g_other] #0064c8 off" splits into four words, of which the first two are
    // joined again as the name.
    void preset(const QStringList& rows)
    {
        table.clearAllVariables();
        for (const QString& row : rows) {
            const QStringList parts = row.split(' ');
            const QString name = parts.mid(0, parts.size() - 2).join(' ');
            table.addVariable(name, QString(), QString(), QColor(parts[parts.size() - 2]), parts.last() == "on");
        }
    }

    Registry registry;
    std::unique_ptr<testsupport::TempProject> temp;
    AcquisitionConfigManager* configs = nullptr;
    MultiVarParamWindow table;
    MultiVarSyncService* sync = MultiVarSyncService::instance();
};

TEST_F(Sync, FullIncrementalProjectAndContextSyncs)
{
    // The two variables differ in both respects a sync must carry over: g_speed has a colour and
    // is visible, g_new has no colour and is hidden, so it must end up with a palette colour and
    // "off".
    ScopeConfigInstance* instance =
        scopeWith({scoped("g_speed", QString(), QColor("#00b4b4")), scoped("g_new", QString(), QColor(), false)});
    QObject owner;
    AnalysisContext* context = AnalysisContext::createFromScopeConfig(instance, &owner);
    AnalysisContext poweron;
    ContextVariable p1, p2;
    p1.name = "P1";
    p2.name = "P2";
    poweron.addVariable(p1);
    poweron.addVariable(p2);
    // Variables of the project itself. They matter to the project case below, which runs while no
    // configuration has been activated.
    ASSERT_TRUE(temp->project()->addVariable({{"path", "g_speed"}, {"address", "0x1"}}));
    ASSERT_TRUE(temp->project()->addVariable({{"path", "g_other"}, {"address", "0x2"}}));

    struct Case {
        const char* what;
        QStringList before;
        std::function<void()> run;
        QStringList after;
    };
    // A full sync replaces the rows; an incremental one keeps matching rows with their colour and
    // mark, removes the others and appends new ones. From "P2 #800080 off" and "Q #0064c8 on", P2
    // stays untouched, Q goes and P1 is added after P2 with #dc143c. In the project case "[run2]
    // g_speed" is removed although it contains a known name, and "Speed [g_other]" stays while
    // g_other still gets a row of its own.
    const Case cases[] = {
        {"full from the instance", {"old #dc143c on"}, [&] { sync->syncFromScopeConfigInstance(instance, &table); },
         {"g_speed #00b4b4 on", "g_new #dc143c off"}},
        {"incremental keeps rows that stay",
         {"g_speed #ff8c00 off", "gone #0064c8 on"},
         [&] { sync->syncFromScopeConfigInstanceIncremental(instance, &table); },
         {"g_speed #ff8c00 off", "g_new #dc143c off"}},
        {"full from a context", {"x #dc143c on"}, [&] { sync->syncFromAnalysisContext(context, &table); },
         {"g_speed #00b4b4 on", "g_new #dc143c off"}},
        {"context without colours takes the palette in order",
         {},
         [&] { sync->syncFromAnalysisContext(&poweron, &table); },
         {"P1 #dc143c on", "P2 #0064c8 on"}},
        {"incremental from a context",
         {"P2 #800080 off", "Q #0064c8 on"},
         [&] { sync->syncFromAnalysisContextIncremental(&poweron, &table); },
         {"P2 #800080 off", "P1 #dc143c on"}},
        {"project without a configuration: its own variables, no compared channel named after one",
         {"g_speed #ff8c00 off", "Speed [g_other] #0064c8 off", "stray #009632 on", "[run2] g_speed #800080 on"},
         [&] { sync->syncFromProject(temp->project(), &table); },
         {"g_speed #ff8c00 off", "Speed [g_other] #0064c8 off", "g_other #dc143c on"}},
        {"null arguments change nothing", {"a #dc143c on"},
         [&] {
             sync->syncFromProject(nullptr, &table);
             sync->syncFromAnalysisContext(nullptr, &table);
             sync->syncFromScopeConfigInstance(instance, nullptr);
         },
         {"a #dc143c on"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one table, so the starting rows are set anew each time and no case
        // depends on the one before it.
        preset(c.before);
        c.run();
        EXPECT_EQ(rowsOf(table), c.after);
    }
    // The variable model's address for a known name, the configured text else.
    sync->syncFromScopeConfigInstance(instance, &table);
    // g_speed is registered, so its address 0x1a is shown with eight hex digits in place of the
    // configured 0x99; g_new is not registered and keeps the configured text as it is.
    EXPECT_EQ(table.variableData("g_speed").address, "0x0000001a");
    EXPECT_EQ(table.variableData("g_new").address, "0x99");
    EXPECT_EQ(MultiVarSyncService::getRuntimeAddress("nope", ""), "");
}

TEST_F(Sync, ProjectInScopeModeKeepsRowsByDisplayNameOrKey)
{
    // One variable with a display name and one without: the first is expected under "Motor speed",
    // the second under its key.
    ScopeConfigInstance* instance = scopeWith({scoped("g_speed", "Motor speed"), scoped("g_torque")});
    ASSERT_TRUE(configs->activateConfigInstance(AcquisitionMode::Scope, instance->id));
    ASSERT_TRUE(configs->switchMode(AcquisitionMode::Scope));
    // The project itself has to report scope mode before the sync; otherwise the rows below would
    // not test the path that reads the active configuration.
    ASSERT_EQ(temp->project()->currentAcquisitionMode(), AcquisitionMode::Scope);
    preset({"g_torque #800080 off", "stray #0064c8 on"});
    sync->syncFromProject(temp->project(), &table);
    // g_torque is found by its key and keeps its colour and "off"; "stray" belongs to no variable
    // and goes; "Motor speed" is appended with the first free palette colour.
    EXPECT_EQ(rowsOf(table), (QStringList{"g_torque #800080 off", "Motor speed #dc143c on"}));
    // Now the row is already named by its display name. The sync must recognise it as g_speed,
    // neither adding a second row nor resetting the one there.
    sync->syncFromProject(temp->project(), &table);
    EXPECT_EQ(rowsOf(table), (QStringList{"g_torque #800080 off", "Motor speed #dc143c on"})) << "a second call changes nothing";
}

} // namespace

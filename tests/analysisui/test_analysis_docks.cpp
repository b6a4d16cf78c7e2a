// The comparison-scheme panel: its placeholder row, numbered source rows,
// only comparison schemes in its list, and its three buttons with their
// boxes; the analysis overview: placeholder mode, the rows a snapshot gives
// and the buttons that send the shown configuration back.
#include "ModalDriver.h"
#include "analysisui/AnalysisOverviewPanel.h"
#include "analysisui/ComparisonSchemePanel.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QRawFont>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Flattens the list into its item texts in display order, so a single comparison covers texts,
// order and row count together, and a failure prints both whole lists. A placeholder counts as a
// row here.
QStringList rowsOf(const QListWidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    return rows;
}

// The one dataset entry gives the record something to compare; algorithmId keeps its default. A
// test that needs a record which is not a comparison scheme sets algorithmId on the result.
DataAnalysisConfig scheme(const QString& id, const QString& name)
{
    DataAnalysisConfig c;
    c.id = id;
    c.name = name;
    c.comparisonDatasets = {{"a", "/x/a.csv", "external"}};
    return c;
}

// Walks one panel through its whole life: empty, filled with sources, filled with schemes,
// cleared. The same placeholder check runs at both ends, so clear() must bring back the state of a
// new panel.
TEST(ComparisonSchemePanelTest, ShowsSourcesAndOnlyComparisonSchemes)
{
    ComparisonSchemePanel panel;
    // The placeholder is a real item of the list widget while comparisonSourceCount() stays 0, so
    // the count cannot simply be the number of rows.
    const auto placeholder = [&] {
        EXPECT_EQ(rowsOf(panel.sourceList()), QStringList{"无对比源"});
        EXPECT_EQ(panel.sourceList()->item(0)->foreground().color(), QColor(Qt::gray));
        EXPECT_EQ(panel.comparisonSourceCount(), 0);
    };
    placeholder();
    // There are three ids but only two names. The third row falls back to the first eight
    // characters of its id, so "0123456789abcdef" is shown as "01234567".
    panel.setComparisonSources({"h1", "h2", "0123456789abcdef"}, {"run", "bench"});
    EXPECT_EQ(rowsOf(panel.sourceList()), (QStringList{"1. run", "2. bench", "3. 01234567"}));
    EXPECT_EQ(panel.comparisonSourceCount(), 3);

    // It still carries the dataset that scheme() gives it, so only the algorithm id can be what
    // keeps it out of the list.
    DataAnalysisConfig algorithm = scheme("alg", "observer");
    algorithm.algorithmId = "pmsm_flux_observer";
    // The spy is attached before the refill, because filling an empty combo box normally moves its
    // index from -1 to 0 and emits this signal. qOverload picks the int form where Qt also offers
    // a string one.
    QSignalSpy changes(panel.schemeComboBox(), qOverload<int>(&QComboBox::currentIndexChanged));
    panel.refreshComparisonConfigs({scheme("s1", "first"), algorithm, scheme("s2", "second")});
    EXPECT_TRUE(changes.isEmpty()) << "a refill reaches no listener";
    // Three records go in and two stay. "second" moves up to index 1, with no gap for the skipped
    // record, and the id is kept as the item's data rather than in its text.
    EXPECT_EQ(panel.comparisonConfigCount(), 2);
    EXPECT_EQ(panel.schemeComboBox()->itemText(1), "second");
    EXPECT_EQ(panel.schemeComboBox()->itemData(0).toString(), "s1");

    panel.clear();
    EXPECT_EQ(panel.comparisonConfigCount(), 0);
    placeholder();
}

// Goes through the three buttons in turn, first with no scheme to act on, then with two. Answers
// are queued with the driver ahead of the click that opens the box, in the order in which the
// boxes will come up.
TEST(ComparisonSchemePanelTest, ButtonsAskThroughTheirBoxes)
{
    testsupport::ModalDriver driver;
    ComparisonSchemePanel panel;
    QSignalSpy loads(&panel, &ComparisonSchemePanel::loadComparisonConfigRequested);
    QSignalSpy saves(&panel, &ComparisonSchemePanel::saveComparisonAsConfigRequested);
    QSignalSpy deletes(&panel, &ComparisonSchemePanel::deleteComparisonConfigRequested);

    // An empty list: load and delete only say so.
    driver.answerBox(QMessageBox::Ok);
    // One answer for each of the two clicks below. The driver notes every box as "title|text",
    // which is what the list after the clicks is compared with.
    driver.answerBox(QMessageBox::Ok);
    QTest::mouseClick(panel.loadButton(), Qt::LeftButton);
    QTest::mouseClick(panel.deleteButton(), Qt::LeftButton);
    EXPECT_EQ(driver.shown, (QStringList{"提示|无对比方案可加载", "提示|无对比方案可删除"}));

    // The name asked for: blanks or a cancel emit nothing; the rest is trimmed.
    struct Answer {
        QString text;
        // False stands for closing the name box with cancel after the text was typed.
        bool accept;
    };
    // Three rounds, one signal: "   " is accepted but trims to nothing, "kept" is cancelled, and "
    // v1 vs v2  " is accepted and arrives without its outer blanks. The comma keeps both calls in
    // the loop body, the answer queued before the click.
    for (const Answer& answer : {Answer{"   ", true}, Answer{"kept", false}, Answer{"  v1 vs v2  ", true}})
        driver.enterText(answer.text, answer.accept), QTest::mouseClick(panel.saveButton(), Qt::LeftButton);
    // A fatal check, since first() on an empty spy would be out of bounds.
    ASSERT_EQ(saves.size(), 1);
    EXPECT_EQ(saves.first().at(0).toString(), "v1 vs v2");

    panel.refreshComparisonConfigs({scheme("s1", "first"), scheme("s2", "second")});
    // Index 1 and not 0, so a button that took the first entry instead of the current one would
    // send "s1" and fail.
    panel.schemeComboBox()->setCurrentIndex(1);
    QTest::mouseClick(panel.loadButton(), Qt::LeftButton);
    ASSERT_EQ(loads.size(), 1);
    EXPECT_EQ(loads.first().at(0).toString(), "s2");
    // Drops the notices collected so far, so that shown.first() further down is the delete
    // question.
    driver.shown.clear();
    // The two answers serve two separate delete clicks: No for the first, which must emit nothing,
    // and Yes for the second, which sends the id "s2" while the question itself quotes the name.
    driver.answerBox(QMessageBox::No);
    driver.answerBox(QMessageBox::Yes);
    QTest::mouseClick(panel.deleteButton(), Qt::LeftButton);
    EXPECT_TRUE(deletes.isEmpty()) << "No deletes nothing";
    QTest::mouseClick(panel.deleteButton(), Qt::LeftButton);
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes.first().at(0).toString(), "s2");
    EXPECT_EQ(driver.shown.first(), "确认删除|确认删除对比方案 \"second\" 吗?");
    EXPECT_TRUE(driver.idle());
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();
}

// Follows the panel from placeholder mode through a configuration and a snapshot back to
// placeholder mode. The spies live through all of it, so their counts add up over the steps.
TEST(AnalysisOverviewPanelTest, PlaceholderRowsAndButtons)
{
    AnalysisOverviewPanel panel;
    QSignalSpy edits(&panel, &AnalysisOverviewPanel::editConfigRequested);
    QSignalSpy applies(&panel, &AnalysisOverviewPanel::applyConfigRequested);
    // Ties placeholder mode and both buttons to one flag: the buttons are enabled exactly when the
    // placeholder is off. The label's text is expected in either mode, since only its being shown
    // changes.
    const auto placeholder = [&](bool on) {
        EXPECT_EQ(panel.isPlaceholderShown(), on);
        EXPECT_EQ(panel.placeholderLabel()->text(), "未应用数据分析配置");
        EXPECT_EQ(panel.editButton()->isEnabled(), !on);
        EXPECT_EQ(panel.applyButton()->isEnabled(), !on);
    };
    placeholder(true);

    // A configuration alone: the buttons act on it, the rows stay.
    DataAnalysisConfig config = scheme("c1", "observer");
    panel.setConfig(config);
    placeholder(false);
    EXPECT_EQ(panel.dataSourceText(), "-");
    QTest::mouseClick(panel.editButton(), Qt::LeftButton);
    QTest::mouseClick(panel.applyButton(), Qt::LeftButton);
    // Both sizes are checked fatally before first() is read; the signal carries the id of the
    // configuration, not its name.
    ASSERT_EQ(edits.size(), 1);
    ASSERT_EQ(applies.size(), 1);
    EXPECT_EQ(applies.first().at(0).toString(), "c1");

    TAnalysisOverviewSnapshot snapshot;
    snapshot.configName = "observer";
    snapshot.algorithmId = "pmsm_flux_observer";
    snapshot.dataSourceName = "run.xcpdata";
    snapshot.sampleRate = 1000;
    snapshot.channelCount = 4;
    // Above 2147483647, the largest signed 32-bit value, so a count narrowed to int on its way to
    // the row would show a wrong number.
    snapshot.pointCount = 3000000000LL;
    snapshot.hasDataInfo = true;
    // Taken from the class itself, so this test only checks that the text reaches its row; the
    // wording is checked in the status test below.
    snapshot.statusText = TAnalysisOverviewSnapshot::statusTextOf(TAnalysisOverviewSnapshot::Success);
    snapshot.executedAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    snapshot.matchWarning = "输入未匹配: ia";
    panel.setSnapshot(snapshot);
    // Listed in the order of the Row enum. The data source row joins four fields: name, point
    // count, sample rate with one decimal, and channel count.
    const QStringList rows{"observer", "pmsm_flux_observer", "run.xcpdata (3000000000点@1000.0Hz, 4通道)",
                           snapshot.statusText, "2026-03-04 05:06:07", "输入未匹配: ia"};
    // rows is indexed up to ROW_COUNT, so a row added to the enum needs its entry in the list
    // above, or this reads past the end.
    for (int r = 0; r < AnalysisOverviewPanel::ROW_COUNT; ++r)
        EXPECT_EQ(panel.rowText(AnalysisOverviewPanel::Row(r)), rows[r]) << r;
    EXPECT_EQ(panel.matchWarningText(), "输入未匹配: ia");
    // The snapshot's empty id: out of placeholder mode, but the buttons ask for nothing.
    QTest::mouseClick(panel.editButton(), Qt::LeftButton);
    // The one edit counted is the earlier click made with "c1"; the snapshot's id has taken the
    // place of that one.
    EXPECT_EQ(edits.size(), 1);

    panel.clear();
    placeholder(true);
    for (int r = 0; r < AnalysisOverviewPanel::ROW_COUNT; ++r) EXPECT_EQ(panel.rowText(AnalysisOverviewPanel::Row(r)), "-");
}

// Each outcome in words, after a sign that the label's fonts (the program's
// Latin font and the bundled CJK one behind it) draw: no empty box before it.
TEST(AnalysisOverviewPanelTest, StatusSignsAreDrawnByTheFonts)
{
    AnalysisOverviewPanel panel;
    // Uses the font of the status label itself, so the check follows whatever font the panel gives
    // that row.
    const QFontMetrics metrics(panel.valueLabel(AnalysisOverviewPanel::RowStatus)->font());
    // A QRawFont is one physical font with no fallback behind it, so it tells whether this very
    // font has a glyph, while the metrics answer for the font the label draws with.
    const QRawFont cjk = QRawFont::fromFont(QFont(QStringLiteral("WenQuanYi Micro Hei")));
    ASSERT_TRUE(cjk.isValid());
    const std::pair<int, const char*> outcomes[] = {{TAnalysisOverviewSnapshot::NotRun, "未执行"},
                                                    {TAnalysisOverviewSnapshot::Success, "计算成功"},
                                                    {TAnalysisOverviewSnapshot::PartialFailure, "部分失败"},
                                                    {TAnalysisOverviewSnapshot::Failure, "计算失败"}};
    // Only the end of each text is compared, because the sign stands in front of the words. The
    // loop below then looks at every character, sign and words alike.
    for (const auto& outcome : outcomes) {
        const QString text = TAnalysisOverviewSnapshot::statusTextOf(outcome.first);
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(text.endsWith(QString::fromUtf8(outcome.second)));
        // Works on whole code points: a sign outside the basic plane takes two QChars, and neither
        // half could be looked up in a font by itself.
        for (uint ch : text.toUcs4()) {
            // A blank draws nothing, so it needs no glyph.
            if (ch == ' ') continue;
            EXPECT_TRUE(metrics.inFontUcs4(ch)) << std::hex << ch;
            EXPECT_TRUE(cjk.supportsCharacter(ch)) << "not in the bundled font: " << std::hex << ch;
        }
    }
}

} // namespace

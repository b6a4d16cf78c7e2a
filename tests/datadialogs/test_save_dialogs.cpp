// The save data, screenshot and export dialogs, driven through their widgets.
#include "ModalDriver.h"
#include "TestSupport.h"
#include "datadialogs/ExportDataDialog.h"
#include "datadialogs/SaveDataDialog.h"
#include "datadialogs/ScreenshotDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QButtonGroup>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::ModalDriver;

namespace {

// Runs the dialog modally; `drive` runs inside its event loop.
int runModal(QDialog& dialog, std::function<void()> drive)
{
    // The zero timer fires only once exec() runs its event loop. `drive` has to close the dialog,
    // or exec() won't return.
    QTimer::singleShot(0, &dialog, std::move(drive));
    return dialog.exec();
}

TEST(SaveDataDialog, DefaultNamesAndTheFormsRows)
{
    // Only the form is checked, 8 digits and 6 digits, since the digits change with the clock.
    const QRegularExpression stamp(QStringLiteral("^(rawdata|segment)_\\d{8}_\\d{6}$"));
    SaveDataDialog waveform(10.0, 900.0, false);
    SaveDataDialog segment(10.0, 900.0, true);
    EXPECT_TRUE(stamp.match(waveform.nameEdit()->text()).hasMatch()) << waveform.nameEdit()->text().toStdString();
    EXPECT_TRUE(waveform.nameEdit()->text().startsWith(QStringLiteral("rawdata_")));
    EXPECT_TRUE(segment.nameEdit()->text().startsWith(QStringLiteral("segment_")));
    EXPECT_TRUE(stamp.match(segment.nameEdit()->text()).hasMatch());
    EXPECT_EQ(waveform.windowTitle(), QStringLiteral("保存波形数据"));
    EXPECT_EQ(segment.windowTitle(), QStringLiteral("保存标注片段"));
    EXPECT_EQ(waveform.size(), QSize(576, 360));
    EXPECT_EQ(segment.size(), QSize(400, 150));
    // The dialogs are never shown, so isVisible() would be false for every widget; isVisibleTo()
    // tells whether the widget would appear along with its dialog.
    EXPECT_TRUE(waveform.formatCombo()->isVisibleTo(&waveform));
    EXPECT_FALSE(segment.formatCombo()->isVisibleTo(&segment));
    EXPECT_FALSE(segment.visibleRangeCheck()->isVisibleTo(&segment));
    EXPECT_FALSE(segment.startSpin()->isVisibleTo(&segment));
    EXPECT_TRUE(segment.nameEdit()->isVisibleTo(&segment));
    // The segment form hides its time fields but still hands on the range given to the
    // constructor.
    EXPECT_EQ(segment.startTime(), 10.0);
    EXPECT_EQ(segment.endTime(), 900.0);
    EXPECT_EQ(waveform.formatCombo()->itemText(1), QStringLiteral("MDF4 格式 (*.mf4)"));
}

TEST(SaveDataDialog, VisibleRangeIsOfferedClampedAndUndone)
{
    SaveDataDialog dialog(0.0, 1000.0, false);
    // The window starts before the data: -50 is cut to 0, while 400.5 lies inside 0 to 1000 and is
    // kept.
    dialog.setVisibleTimeRange(-50.0, 400.5);
    EXPECT_EQ(dialog.startTime(), 0.0) << "fields change only when the box is toggled";
    dialog.visibleRangeCheck()->setChecked(true);
    EXPECT_EQ(dialog.startTime(), 0.0) << "cut to the full range";
    EXPECT_EQ(dialog.endTime(), 400.5);
    // Unticking brings back the full range, unlike in ExportDataDialog, which keeps the visible
    // one.
    dialog.visibleRangeCheck()->setChecked(false);
    EXPECT_EQ(dialog.startTime(), 0.0);
    EXPECT_EQ(dialog.endTime(), 1000.0);
}

TEST(SaveDataDialog, AcceptedNameIsTrimmedWithTheChosenFormat)
{
    SaveDataDialog dialog(0.0, 10.0, false);
    const int result = runModal(dialog, [&] {
        // Blanks at both ends are dropped; the one inside the name stays.
        dialog.nameEdit()->setText(QStringLiteral("  run 1  "));
        dialog.formatCombo()->setCurrentIndex(1);
        dialog.okButton()->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(dialog.dataName(), QStringLiteral("run 1"));
    EXPECT_EQ(dialog.saveFormat(), MDF4);
}

TEST(SaveDataDialog, FormatStaysXcpdataUntilConfirmedAndCloseRejects)
{
    SaveDataDialog dialog(0.0, 10.0, false);
    // Choosing a format in the combo box has no effect on saveFormat() until the dialog is
    // accepted.
    dialog.formatCombo()->setCurrentIndex(1);
    EXPECT_EQ(dialog.saveFormat(), XCPDATA);
    EXPECT_EQ(runModal(dialog, [&] { dialog.close(); }), QDialog::Rejected);
}

// Names a file name cannot carry, or that would reach outside the data
// folder, keep the dialog open with a warning that says why.
TEST(SaveDataDialog, UnsafeNamesAreRefused)
{
    // The list covers path separators, double dots even inside a name, blanks alone, characters
    // Windows forbids, a control character, Windows device names in either case or with an
    // extension, a dot at either end, and a name of 201 characters.
    const QStringList refused = {
        QStringLiteral("../escape"), QStringLiteral("a/b"),     QStringLiteral("a\\b"),
        QStringLiteral(".."),        QStringLiteral("x..y"),    QStringLiteral("   "),
        QStringLiteral("a:b"),       QStringLiteral("a*b"),     QStringLiteral("a?b"),
        QStringLiteral("a\"b"),      QStringLiteral("a<b"),     QStringLiteral("a>b"),
        QStringLiteral("a|b"),       QStringLiteral("tab\there"), QStringLiteral("CON"),
        QStringLiteral("nul.txt"),   QStringLiteral("com1"),    QStringLiteral(".hidden"),
        QStringLiteral("trailing."), QString(201, QLatin1Char('x')),
    };
    for (const QString& name : refused) {
        // A fresh dialog and driver for each name, so the count of one box below belongs to that
        // name alone.
        SaveDataDialog dialog(0.0, 10.0, false);
        ModalDriver driver;
        driver.ignore(&dialog);
        driver.answerBox(QMessageBox::Ok);
        bool stillOpen = false;
        const int result = runModal(dialog, [&] {
            dialog.nameEdit()->setText(name);
            dialog.okButton()->click(); // the warning runs its own loop and is answered there
            // Must be read before reject(), which hides the dialog and ends runModal().
            stillOpen = dialog.isVisible();
            dialog.reject();
        });
        EXPECT_EQ(result, QDialog::Rejected) << name.toStdString();
        EXPECT_TRUE(stillOpen) << name.toStdString();
        ASSERT_EQ(driver.shown.size(), 1) << name.toStdString();
        // Only the start is compared, as the reason that follows depends on the name.
        EXPECT_TRUE(driver.shown[0].startsWith(QStringLiteral("提示|名称无效："))) << driver.shown[0].toStdString();
        EXPECT_TRUE(driver.unexpected.isEmpty());
    }
}

TEST(SaveDataDialog, EmptyNameLeavesTheDialogOpenWithoutAMessage)
{
    // A truly empty name is ignored silently, whereas the three blanks in the test above bring a
    // warning.
    SaveDataDialog dialog(0.0, 10.0, true);
    ModalDriver driver;
    // No answer is prepared, so a box that appeared would be recorded as unexpected.
    driver.ignore(&dialog);
    bool stillOpen = false;
    runModal(dialog, [&] {
        dialog.nameEdit()->clear();
        dialog.okButton()->click();
        stillOpen = dialog.isVisible();
        dialog.reject();
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(driver.unexpected.isEmpty()) << "no box";
}

TEST(ScreenshotDialog, DefaultsAndOptions)
{
    ScreenshotDialog dialog;
    const QString path = dialog.pathEdit()->text();
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    EXPECT_TRUE(path.startsWith(docs + QStringLiteral("/波形截图_"))) << path.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("波形截图_\\d{8}_\\d{6}\\.png$")).match(path).hasMatch());
    // The options carry button ids, not factors: scale 1 stands for 2x.
    TScreenshotOptions options = dialog.getOptions();
    EXPECT_EQ(options.scale, 1) << "2x preselected";
    EXPECT_EQ(options.background, 0) << "white preselected";
    // The rows are ordered so that each one changes both choices from the state before it,
    // starting at the defaults 1 and 0. A group that failed to react would therefore be noticed.
    const struct {
        int scaleId, backgroundId, scale, background;
    } table[] = {{0, 1, 0, 1}, {2, 2, 2, 2}, {1, 0, 1, 0}};
    for (const auto& row : table) {
        dialog.scaleGroup()->button(row.scaleId)->setChecked(true);
        dialog.backgroundGroup()->button(row.backgroundId)->setChecked(true);
        options = dialog.getOptions();
        EXPECT_EQ(options.scale, row.scale);
        EXPECT_EQ(options.background, row.background);
    }
    // The path is trimmed when the options are read, tabs included; blanks alone give an empty
    // path.
    dialog.setDefaultFilePath(QStringLiteral("  /tmp/shot.png \t"));
    EXPECT_EQ(dialog.getOptions().filePath, QStringLiteral("/tmp/shot.png"));
    dialog.setDefaultFilePath(QStringLiteral("   "));
    EXPECT_TRUE(dialog.getOptions().filePath.isEmpty());
}

TEST(ExportDataDialog, ChannelCountsPathAndVisibleWindow)
{
    // The data spans 0 to 500 and the visible window -100 to 250, so the window's start has to be
    // clamped.
    ExportDataDialog dialog({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, 0.0, 500.0, -100.0,
                            250.0);
    EXPECT_EQ(dialog.selectionLabel()->text(), QStringLiteral("已选 3 / 3 个通道"));
    EXPECT_TRUE(dialog.exportButton()->isEnabled());
    EXPECT_TRUE(dialog.filePath().startsWith(QStringLiteral("export_")));
    dialog.channelList()->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(dialog.selectionLabel()->text(), QStringLiteral("已选 2 / 3 个通道"));
    EXPECT_EQ(dialog.selectedChannels(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    dialog.pathEdit()->setText(QStringLiteral("   "));
    EXPECT_FALSE(dialog.exportButton()->isEnabled()) << "blanks are no path";
    dialog.pathEdit()->setText(QStringLiteral(" out.csv "));
    EXPECT_TRUE(dialog.exportButton()->isEnabled());
    EXPECT_EQ(dialog.filePath(), QStringLiteral("out.csv"));
    // The path is still valid here, so it is the missing channels alone that disable the button.
    for (int row = 0; row < 3; ++row) dialog.channelList()->item(row)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(dialog.exportButton()->isEnabled());

    dialog.visibleRangeCheck()->setChecked(true);
    EXPECT_EQ(dialog.startTime(), 0.0) << "clamped to the data span";
    EXPECT_EQ(dialog.endTime(), 250.0);
    // While the visible range is in force the time fields can't be edited; unticking enables them
    // again.
    EXPECT_FALSE(dialog.startSpin()->isEnabled());
    dialog.visibleRangeCheck()->setChecked(false);
    EXPECT_TRUE(dialog.endSpin()->isEnabled());
    EXPECT_EQ(dialog.endTime(), 250.0) << "unticking leaves the values";
    EXPECT_EQ(dialog.stepSpin()->minimum(), 1);
    EXPECT_EQ(dialog.stepSpin()->maximum(), 10000);
}

TEST(ExportDataDialog, ExportWarnsWithoutChannelsAndAcceptsOtherwise)
{
    ExportDataDialog dialog({QStringLiteral("a")}, 0.0, 1.0, 0.0, 1.0);
    ModalDriver driver;
    driver.ignore(&dialog);
    driver.answerBox(QMessageBox::Ok);
    const int result = runModal(dialog, [&] {
        dialog.channelList()->item(0)->setCheckState(Qt::Unchecked);
        // With no channel ticked the export button is disabled and click() would do nothing, so
        // the slot is called by name. A renamed slot would still compile, and the expected warning
        // would just not appear.
        QMetaObject::invokeMethod(&dialog, "onExportClicked");
        dialog.channelList()->item(0)->setCheckState(Qt::Checked);
        // With the channel ticked again the button is enabled, and this click accepts the dialog
        // and ends runModal().
        dialog.exportButton()->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(driver.shown, QStringList{QStringLiteral("提示|请至少选择一个通道")});
    EXPECT_EQ(dialog.selectedChannels(), QStringList{QStringLiteral("a")});
}

} // namespace

namespace {

// The time fields show three decimals, but the window they hand on is the
// exact one behind them while the user leaves them alone: the first and the
// last sample of live data (times with finer fractions) stay inside it.
TEST(TimeFields, HandOnTheExactEdgesUntilTheUserEditsThem)
{
    // At three decimals these read 0.000, 1234.568, 10.000 and 100.000, so a time taken back from
    // a rounded field would differ from the exact one.
    const double first = 0.00041, last = 1234.56789, visibleStart = 10.00049, visibleEnd = 99.99951;
    SaveDataDialog save(first, last, false);
    ExportDataDialog exporter({QStringLiteral("a")}, first, last, visibleStart, visibleEnd);
    // Lets one loop check both dialogs through the same calls; the lambdas refer to the dialogs
    // above, which outlive the rows.
    struct Fields {
        const char* dialog;
        std::function<double()> start;
        std::function<double()> end;
        QDoubleSpinBox* startSpin;
        QCheckBox* visible;
    };
    const Fields rows[] = {
        {"save", [&] { return save.startTime(); }, [&] { return save.endTime(); }, save.startSpin(),
         save.visibleRangeCheck()},
        {"export", [&] { return exporter.startTime(); }, [&] { return exporter.endTime(); }, exporter.startSpin(),
         exporter.visibleRangeCheck()},
    };
    // The export dialog got its visible window in the constructor; the save dialog needs this call
    // before its box is ticked.
    save.setVisibleTimeRange(visibleStart, visibleEnd);
    for (const Fields& row : rows) {
        SCOPED_TRACE(row.dialog);
        // Exact comparison is intended: the very double passed in must come back.
        EXPECT_EQ(row.start(), first);
        EXPECT_EQ(row.end(), last);
        EXPECT_EQ(row.startSpin->value(), 0.0) << "shown rounded";
        row.visible->setChecked(true);
        EXPECT_EQ(row.start(), visibleStart);
        EXPECT_EQ(row.end(), visibleEnd);
        // No time is compared after this step, as the two dialogs differ here: one returns to the
        // full range, the other keeps the visible one.
        row.visible->setChecked(false);
        row.startSpin->setEnabled(true);
        // The new value must differ from the one shown, since a spin box emits no valueChanged for
        // an equal value.
        row.startSpin->setValue(5.5);
        EXPECT_EQ(row.start(), 5.5) << "a typed time is taken as typed";
    }
}

} // namespace

// The settings dialog: first-open defaults, what a save writes (read back by
// Python's INI parser), the theme in force kept, "恢复默认" undone by
// "取消", log levels at once, and a store that cannot be written.
#include "ShellTestSupport.h"
#include "TextFits.h"
#include "settings/SettingsDialog.h"
#include "theme/ThemeManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

namespace {

// gtest takes ownership of the environment, so nothing deletes it here. The variable exists so
// that the registration runs during static initialisation, before the tests start.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new shelltest::IsolatedSettings);

// Opens the store by organisation and application name, as the tests need it for reading, clearing
// and finding its file. QSettings cannot be copied; returning the temporary directly avoids the
// need.
QSettings dialogScope() { return QSettings(QStringLiteral("KeltaTech"), QStringLiteral("KeltaStudio")); }

// The theme manager and the logger are single instances that outlast a test, and the settings stay
// on disk. The fixture resets them so that the order of the tests does not matter.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::clearSettings();
        QSettings scope = dialogScope();
        scope.clear();
        // Writes the cleared state out before the file is removed. With changes still pending, the
        // QSettings destructor could write the file again afterwards.
        scope.sync();
        QFile::remove(scope.fileName());
        // Covers the case where a folder stands at the file's path, as the test of the unwritable
        // store sets up. QFile::remove does not delete folders.
        QDir(scope.fileName()).removeRecursively();
        ThemeManager::instance()->setTheme(ThemeType::Light);
        Logger::instance()->setConsoleLogLevel(INFO);
    }
    void TearDown() override
    {
        // A watch that met no dialog in this test would otherwise still be waiting and could
        // answer one that belongs to the next test.
        shelltest::cancelModalWatches();
        QDir(dialogScope().fileName()).removeRecursively();
        ThemeManager::instance()->setTheme(ThemeType::Light);
        Logger::instance()->setConsoleLogLevel(INFO);
    }
};

TEST_F(SettingsTest, FirstOpeningShowsTheDefaults)
{
    // SetUp has emptied the stores, so the values shown here are the dialog's built-in defaults.
    SettingsDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "设置");
    QStringList tabs;
    for (int i = 0; i < dialog.tabWidget()->count(); ++i) tabs << dialog.tabWidget()->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"外观", "通用", "数据采集", "波形显示"}));
    EXPECT_EQ(dialog.themeBox()->currentText(), "浅色主题");
    EXPECT_EQ(dialog.languageBox()->currentText(), "简体中文");
    EXPECT_EQ(dialog.autoSaveBox()->value(), 5);
    EXPECT_EQ(dialog.consoleLevelBox()->currentText(), "信息 (Info)");
    EXPECT_EQ(dialog.fileLevelBox()->currentText(), "调试 (Debug)");
    EXPECT_EQ(dialog.samplePeriodBox()->value(), 10);
    EXPECT_EQ(dialog.bufferSizeBox()->value(), 10000);
    EXPECT_EQ(dialog.displayModeBox()->currentText(), "全量数据模式");
    EXPECT_EQ(dialog.zoomModeBox()->currentText(), "双轴缩放");
    EXPECT_TRUE(dialog.gridBox()->isChecked());
    EXPECT_TRUE(dialog.legendBox()->isChecked());
    EXPECT_EQ(dialog.serviceSourceBox()->currentText(), "自动（本地优先，云端回退）");
    EXPECT_TRUE(dialog.cloudAddressEdit()->text().isEmpty());
    // Zero is displayed as a word and not as a number. The save test below shows that it is stored
    // as a plain 0.
    dialog.autoSaveBox()->setValue(0);
    EXPECT_EQ(dialog.autoSaveBox()->text(), "禁用");
    // The data tab promises new projects only what they take.
    QStringList hints;
    // Collects every label that mentions new projects. Comparing the whole list then demands that
    // there is exactly one, with exactly this text.
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text().contains("新建工程")) hints << label->text();
    EXPECT_EQ(hints, QStringList{"提示：默认采样周期将作为新建工程的默认值；默认缓冲区大小目前只保存，尚未使用。"});
}

TEST_F(SettingsTest, SaveWritesEveryValueWhereOthersReadIt)
{
    SettingsDialog dialog;
    dialog.show();
    // The values differ from the defaults, for instance 25 in place of 10 for the sample period,
    // so a value that was not saved is noticed. The legend box is left alone and must still be
    // written as true.
    dialog.themeBox()->setCurrentIndex(2);
    dialog.languageBox()->setCurrentIndex(1);
    dialog.autoSaveBox()->setValue(0);
    dialog.consoleLevelBox()->setCurrentIndex(3);
    dialog.fileLevelBox()->setCurrentIndex(2);
    dialog.samplePeriodBox()->setValue(25);
    dialog.bufferSizeBox()->setValue(5000);
    dialog.displayModeBox()->setCurrentIndex(1);
    dialog.zoomModeBox()->setCurrentIndex(2);
    dialog.gridBox()->setChecked(false);
    dialog.serviceSourceBox()->setCurrentIndex(2);
    // The surrounding spaces must be gone both in the stored value and in the field of the next
    // dialog.
    dialog.cloudAddressEdit()->setText("  https://analysis.example.com:8443  ");
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // Theme and log levels are in force at once.
    EXPECT_EQ(ThemeManager::instance()->currentTheme(), ThemeType::EyeCare);
    // Shows how the list positions map to levels: index 3 of the console box is ERROR, and index 2
    // of the file box is WARNING.
    EXPECT_EQ(Logger::instance()->consoleLogLevel(), ERROR);
    EXPECT_EQ(Logger::instance()->fileLogLevel(), WARNING);
    EXPECT_EQ(ConfigManager::instance()->loadConsoleLogLevel(), 3);

    // A parser outside Qt shows what is really in the file. Interpolation is off so that a percent
    // sign stays literal, and optionxform keeps the case of the keys. Sections come in a fixed
    // order with sorted keys, which makes the output comparable as a list. A missing section ends
    // the script with an error.
    const QString script = QStringLiteral(
        "import configparser, sys\n"
        "c = configparser.ConfigParser(interpolation=None)\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1], encoding='utf-8')\n"
        "for s in ('Appearance', '%General', 'DAQ', 'Waveform', 'Analysis'):\n"
        "    for k, v in sorted(c[s].items()):\n"
        "        print(f'{s}/{k}={v}')\n");
    // QSettings keeps the group "General" apart from its top-level keys as "[%General]".
    QProcess python;
    // With -c, the argument after the script becomes sys.argv[1], here the path of the settings
    // file.
    python.start(QStringLiteral("/usr/bin/python3"), {"-c", script, dialogScope().fileName()});
    ASSERT_TRUE(python.waitForFinished(20000));
    const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The whole list is compared, so an extra key in one of these sections fails too. Language and
    // service source are stored as words, en_US for index 1 and cloud for index 2, while theme,
    // display mode and zoom mode are stored as their index.
    EXPECT_EQ(lines, (QStringList{"Appearance/Theme=2", "%General/AutoSaveInterval=0", "%General/Language=en_US",
                                  "DAQ/DefaultBufferSize=5000", "DAQ/DefaultSampleRate=25",
                                  "Waveform/DefaultDisplayMode=1", "Waveform/DefaultZoomMode=2",
                                  "Waveform/ShowGrid=false", "Waveform/ShowLegend=true",
                                  "Analysis/CloudEndpoint=https://analysis.example.com:8443",
                                  "Analysis/ServiceSourcePreference=cloud"}))
        << python.readAllStandardError().toStdString();

    // A second dialog reads the values back from the store, which checks loading as well as
    // saving.
    SettingsDialog again;
    EXPECT_EQ(again.languageBox()->currentText(), "English");
    EXPECT_EQ(again.cloudAddressEdit()->text(), "https://analysis.example.com:8443");
}

TEST_F(SettingsTest, ThemeChosenElsewhereSurvivesOk)
{
    {
        SettingsDialog dialog;
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton); // stores the light theme
    }
    // The store now says light while the theme in force is dark. That difference is what the next
    // dialog has to handle.
    ThemeManager::instance()->setTheme(ThemeType::Dark); // as the View menu does
    SettingsDialog dialog;
    // The box must show the theme in force and not the stored one. Otherwise pressing OK with
    // nothing changed would switch back to light.
    EXPECT_EQ(dialog.themeBox()->currentText(), "深色主题");
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    EXPECT_EQ(ThemeManager::instance()->currentTheme(), ThemeType::Dark);
}

TEST_F(SettingsTest, RestoreDefaultsThenCancelChangesNothing)
{
    SettingsDialog dialog;
    dialog.show();
    dialog.themeBox()->setCurrentIndex(1);
    dialog.samplePeriodBox()->setValue(40);
    dialog.cloudAddressEdit()->setText("https://kept.example:1");
    // Apply stores the values and leaves the dialog open. They are the state that the later Cancel
    // must preserve.
    QTest::mouseClick(dialog.applyButton(), Qt::LeftButton);
    ASSERT_EQ(ThemeManager::instance()->currentTheme(), ThemeType::Dark);

    // The answer is arranged first because the click opens a modal question and returns only after
    // it is closed.
    auto no = shelltest::answerNextBox(QMessageBox::No);
    QTest::mouseClick(dialog.restoreButton(), Qt::LeftButton);
    ASSERT_TRUE(no->seen);
    EXPECT_EQ(no->title, "恢复默认设置");
    EXPECT_EQ(dialog.samplePeriodBox()->value(), 40) << "No keeps the controls";

    auto yes = shelltest::answerNextBox(QMessageBox::Yes);
    QTest::mouseClick(dialog.restoreButton(), Qt::LeftButton);
    ASSERT_TRUE(yes->seen);
    // Yes resets the controls alone: the box is back at index 0, light, while the dark theme stays
    // in force until something is applied.
    EXPECT_EQ(dialog.themeBox()->currentIndex(), 0);
    EXPECT_EQ(dialog.samplePeriodBox()->value(), 10);
    EXPECT_TRUE(dialog.cloudAddressEdit()->text().isEmpty());
    EXPECT_EQ(ThemeManager::instance()->currentTheme(), ThemeType::Dark) << "nothing applied yet";

    QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(ThemeManager::instance()->currentTheme(), ThemeType::Dark);
    QSettings scope = dialogScope();
    // Still the 40 that Apply stored and not the default 10, so restoring the defaults did not
    // touch the store.
    EXPECT_EQ(scope.value("DAQ/DefaultSampleRate").toInt(), 40);
    EXPECT_EQ(scope.value("Analysis/CloudEndpoint").toString(), "https://kept.example:1");
}

TEST_F(SettingsTest, StoreThatCannotBeWrittenIsReported)
{
    // A folder where the settings file belongs: no write can replace it.
    ASSERT_TRUE(QDir().mkpath(dialogScope().fileName()));
    SettingsDialog dialog;
    dialog.show();
    dialog.samplePeriodBox()->setValue(30);
    auto box = shelltest::answerNextBox(QMessageBox::Ok);
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    ASSERT_TRUE(box->seen);
    EXPECT_EQ(box->title, "保存设置失败");
    EXPECT_TRUE(box->text.contains(dialogScope().fileName()));
    // The click returns after the box has been answered. A visible dialog without an accepted
    // result means that the input is still there for another attempt.
    EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

// Every tab of the dialog at its opening size shows its rows whole: no row
// squeezed over its neighbour, no text cut.
TEST_F(SettingsTest, EveryTabShowsItsRowsWhole)
{
    SettingsDialog dialog;
    dialog.show();
    // Widget sizes are final only once the window has been laid out and shown, so measuring waits
    // for that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* tabs = dialog.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        // Switching the tab leaves layout requests in the event queue. Delivering them now gives
        // the widgets of the new page their real geometry before they are measured.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The helpers return descriptions of what they found, so comparing with an empty list
        // prints the offending widgets on failure, together with the tab's title.
        EXPECT_EQ(testsupport::squeezedWidgets(&dialog), QStringList()) << tabs->tabText(i).toStdString();
        EXPECT_EQ(testsupport::cutTexts(&dialog), QStringList()) << tabs->tabText(i).toStdString();
    }
}

} // namespace

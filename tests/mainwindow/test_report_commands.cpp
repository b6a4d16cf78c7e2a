// The report and CSV export commands driven through the window's own menu
// entries: a data set of the project opened by a double click in the tree,
// reports written through the report dialog and the save dialog (read back
// by html5lib and pandoc), a CSV export of channels sampled at different
// times (read back by Python's csv module), a zoomed window with levels
// computed from the tree saved and exported with everything it draws, and
// the report dialog read under the dark theme.
#include "FullDisk.h"
#include "MainWindowCommandSupport.h"
#include "Readability.h"
#include "RecordingSupport.h"
#include "ReportReadBack.h"
#include "TreeClick.h"
#include "acquisition/DataAnalysisConfig.h"
#include "data/XcpData.h"
#include "datadialogs/ExportDataDialog.h"
#include "datadialogs/ScreenshotDialog.h"
#include "datadialogs/SaveDataDialog.h"
#include "explorer/ResourceExplorer.h"
#include "algorithms/GainScanDialog.h"
#include "analysisui/ComparisonSchemePanel.h"
#include "reports/ReportGeneratorDialog.h"
#include "plot/TKelPlotView.h"
#include "theme/ThemeManager.h"
#include "waveform/WaveformWidget.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QMenu>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <cmath>

using commandtest::CommandTest;

namespace {

const qint64 kBase = 1700000000000LL;
const int kSamples = 200;

using commandtest::menuEntry;
using reporttest::runPython;

class ReportCommandsTest : public CommandTest {
protected:
    // "run-1": channels of a recording in the project's data folder, one
    // sample per millisecond from `offsetMs` after the base time.
    void writeDataSet(double offsetMs = 0.0)
    {
        auto* data = new XcpData(temp.project(), temp.project()->dataManager());
        data->setId("run-1");
        data->setName("run");
        data->setBaseTime(kBase);
        XcpChannelData iq, ud, u32;
        iq.name = "iq_meas";
        iq.unit = "A";
        iq.color = Qt::darkBlue;
        ud.name = "ud_meas";
        ud.color = Qt::darkGreen;
        // A uint32 counter near its top: every digit of its whole part counts.
        u32.name = "g_testU32";
        u32.color = Qt::darkRed;
        for (int i = 0; i < kSamples; ++i) {
            const double t = double(kBase + i) + offsetMs;
            iq.points.append({t, 2.0 * std::sin(i * 0.05), {}});
            ud.points.append({t, 24.0 + (i % 4), {}});
            u32.points.append({t, 3735928559.0 + (i % 2), {}});
        }
        data->addChannelData(iq.name, iq);
        data->addChannelData(ud.name, ud);
        data->addChannelData(u32.name, u32);
        QDir().mkpath(temp.dataDir());
        data->setFilePath(temp.dataDir() + "/run-1.xcpdata");
        ASSERT_TRUE(data->save());
        temp.project()->dataManager()->addData(data);
        temp.project()->addDataNode("run-1", "run", "run-1.xcpdata");
    }

    void openDataSet(double offsetMs = 0.0)
    {
        writeDataSet(offsetMs);
        commandtest::openDataNode(window.get(), temp.project(), "run-1");
    }

    // One report through the dialog and the save dialog; the question after
    // it answered No. The save dialog and the question open while the report
    // dialog is still on screen (inside its answer): a driver of their own
    // answers them.
    void generate(const QString& title, ReportFormat format, const QString& path)
    {
        QStringList nestedShown;
        driver.onDialog<ReportGeneratorDialog>([&](ReportGeneratorDialog* dialog) {
            EXPECT_EQ(dialog->templateGroup()->checkedId(), int(AlgorithmVerification)); // one source
            EXPECT_EQ(dialog->datasetLabel()->text(), QStringLiteral("数据集: 1 个"));
            EXPECT_EQ(dialog->snapshotLabel()->text(), QStringLiteral("波形截图: 已采集"));
            dialog->formatGroup()->button(format)->click();
            dialog->titleEdit()->setText(title);
            testsupport::ModalDriver nested;
            nested.onDialog<QFileDialog>([&](QFileDialog* files) {
                const QString proposed = title + (format == Html ? ".html" : ".md");
                EXPECT_TRUE(files->selectedFiles().value(0).endsWith("/" + proposed))
                    << qPrintable(files->selectedFiles().value(0));
                files->selectFile(path);
                static_cast<QDialog*>(files)->done(QDialog::Accepted);
            });
            nested.answerBox(QMessageBox::No);
            dialog->generateButton()->click();
            EXPECT_TRUE(nested.idle());
            EXPECT_TRUE(nested.unexpected.isEmpty()) << qPrintable(nested.unexpected.join("; "));
            nestedShown = nested.shown;
        });
        QAction* entry = menuEntry(window.get(), "分析(&A)", "生成对比报告(&R)...");
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        ASSERT_TRUE(driver.idle());
        EXPECT_EQ(nestedShown.value(1), QStringLiteral("报告已生成|报告已保存到:\n%1\n\n是否立即打开?").arg(path));
        EXPECT_TRUE(log.contains("[MainWindow] 对比报告已生成: " + path));
    }
};

TEST_F(ReportCommandsTest, ReportEntryWritesHtmlAndMarkdownReportsBesideTheirOwnPictures)
{
    open();
    QAction* entry = menuEntry(window.get(), "分析(&A)", "生成对比报告(&R)...");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->isEnabled());
    driver.answerBox(QMessageBox::Ok);
    entry->trigger();
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.last(),
              QStringLiteral("生成对比报告|当前无对比源。\n请先双击数据节点加载，再右键其他数据\"叠加到对比\"。"));

    openDataSet();
    // The picture is the plot alone, without the view's zoom and display
    // choices around it (which make the whole view larger).
    auto viewSize = [this] {
        const QSize size = window->waveformWidget()->getPlotView()->grab().size();
        return QStringLiteral("%1 %2").arg(size.width()).arg(size.height());
    };
    ASSERT_NE(window->waveformWidget()->grab().size(), window->waveformWidget()->getPlotView()->grab().size());
    QTemporaryDir dir;
    const QString html = dir.filePath("电流环.html");
    generate(QStringLiteral("电流环"), Html, html);
    EXPECT_EQ(QSettings("KeltaStudio", "Settings").value("reportGeneration/lastSaveDir").toString(), dir.path());
    const QString htmlSize = viewSize();

    // Two Markdown reports in one folder, of views of different sizes: each
    // refers to its own picture beside it.
    const QString first = dir.filePath("稳态 A.md");
    generate(QStringLiteral("稳态 A"), Markdown, first);
    const QString firstSize = viewSize();
    window->resize(window->width() + 150, window->height() + 100);
    ASSERT_TRUE(testsupport::waitFor([&] { return viewSize() != firstSize; }));
    const QString second = dir.filePath("稳态(B).md");
    generate(QStringLiteral("稳态(B)"), Markdown, second);
    const QString secondSize = viewSize();

    QString out;
    ASSERT_EQ(runPython(reporttest::readReportsScript(), {html, first, second}, &out), 0) << qPrintable(out);
    const QStringList lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 21) << qPrintable(out);
    const QString header = QStringLiteral("通道|单位|最小值|最大值|平均值|RMS|标准差|峰峰值|点数");
    const QString u32 = QStringLiteral("g_testU32||3735928559|3735928560|3735928559.5|3735928559.5|0.501255|1|200");
    const QString ud = QStringLiteral("ud_meas||24|27|25.5|25.5245|1.12084|3|200");
    struct Report {
        QString name;
        QString picture;
    };
    const Report reports[] = {{"电流环.html", "png " + htmlSize},
                              {"稳态 A.md", "link 稳态 A.png " + firstSize},
                              {"稳态(B).md", "link 稳态(B).png " + secondSize}};
    for (int r = 0; r < 3; ++r) {
        const QStringList part = lines.mid(r * 7, 7);
        EXPECT_EQ(part[0], "== " + reports[r].name);
        EXPECT_EQ(part[1], header);
        EXPECT_EQ(part[2], u32);
        EXPECT_TRUE(part[3].startsWith(QStringLiteral("iq_meas|A|")) && part[3].endsWith("|200")) << qPrintable(part[3]);
        EXPECT_EQ(part[4], ud);
        EXPECT_EQ(part[5], QStringLiteral("--"));
        EXPECT_EQ(part[6], reports[r].picture);
    }
    EXPECT_NE(firstSize, secondSize);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("电流环.png"))); // the HTML report carries its picture
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("waveform_snapshot.png")));
}

TEST_F(ReportCommandsTest, ExportEntryWritesEachValueAtItsOwnTime)
{
    open();
    QAction* entry = menuEntry(window.get(), "文件(&F)", "导出数据(&X)");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->isEnabled());
    driver.answerBox(QMessageBox::Ok);
    entry->trigger();
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.last(), QStringLiteral("提示|无波形数据可导出"));

    // Two channels on different time bases: one every millisecond, one every 2.5 ms.
    WaveformWidget* view = window->waveformWidget();
    view->addWaveform("fast", QString(), Qt::red);
    view->addWaveform("slow", QString(), Qt::blue);
    view->setWaveformData("fast", {0, 1, 2, 3, 4}, {10, 11, 12, 13, 14});
    view->setWaveformData("slow", {0, 2.5, 5}, {-1.5, -2.5, -3.5});

    QTemporaryDir dir;
    const QString path = dir.filePath("export.csv");
    driver.onDialog<ExportDataDialog>([path](ExportDataDialog* dialog) {
        QStringList offered;
        for (int row = 0; row < dialog->channelList()->count(); ++row) offered << dialog->channelList()->item(row)->text();
        EXPECT_EQ(offered, QStringList({"fast", "slow"}));
        dialog->pathEdit()->setText(path);
        dialog->exportButton()->click();
    });
    driver.answerBox(QMessageBox::Ok);
    entry->trigger();
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.last(), QStringLiteral("导出成功|已导出 2 个通道到:\n%1").arg(path));
    EXPECT_TRUE(log.contains(QStringLiteral("[MainWindow] CSV 导出成功: %1 (通道:2, 步长:1)").arg(path)));

    QString out;
    ASSERT_EQ(runPython("import csv, sys\n"
                        "for row in csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')):\n"
                        "    print('|'.join(row))\n",
                        {path}, &out),
              0)
        << qPrintable(out);
    EXPECT_EQ(out.trimmed().split('\n'), QStringList({"time(ms)|fast|slow", "0|10|-1.5", "1|11|", "2|12|", "2.5||-2.5",
                                                      "3|13|", "4|14|", "5||-3.5"}))
        << qPrintable(out);
}

// 基本统计 applied from the tree to a run opened there draws each figure as
// a level over the run. A window of it, zoomed in from the waveform menu and
// saved from the view's menu (.xcpdata and MDF4) or exported to CSV, writes
// every channel it draws: the measured samples inside the window, the levels
// with their values at the window's edges.
// A recording whose samples start at a fraction of a millisecond after its
// base time is shown moved by that fraction and saved back at its own
// times: its levels are written all the same.
class ShownWindowTest : public ReportCommandsTest, public ::testing::WithParamInterface<double> {};

INSTANTIATE_TEST_SUITE_P(SampleOffsets, ShownWindowTest, ::testing::Values(0.0, 0.25));

TEST_P(ShownWindowTest, AShownWindowIsWrittenWithEveryChannelItDraws)
{
    const double offset = GetParam();
    open();
    openDataSet(offset);
    WaveformWidget* view = window->waveformWidget();
    DataAnalysisConfigManager* analyses = AcquisitionProjectBinding::dataAnalysisConfigManager(temp.project());
    DataAnalysisConfig statistics;
    statistics.name = "统计";
    statistics.algorithmId = "basic_statistics";
    statistics.outputPrefix = "stats_";
    statistics.inputMappings = {{"input", "iq_meas"}};
    const QStringList levels{"stats_max", "stats_mean", "stats_min", "stats_rms", "stats_std_dev"};
    for (const QString& level : levels) statistics.outputs.insert(level.mid(6), true);
    statistics.id = analyses->createConfig(statistics.name, statistics.algorithmId);
    ASSERT_TRUE(analyses->updateConfig(statistics.id, statistics));
    ResourceExplorer* explorer = window->resourceExplorer();
    explorer->refreshDataAnalysisConfigNodes("P1");
    QStandardItem* configs = nullptr;
    QStandardItem* projectItem = explorer->findProjectItem("P1");
    for (int row = 0; projectItem && row < projectItem->rowCount(); ++row)
        if (projectItem->child(row)->text() == "数据分析配置") configs = projectItem->child(row);
    ASSERT_NE(configs, nullptr);
    ASSERT_EQ(configs->rowCount(), 1);
    driver.chooseMenu("应用配置");
    testsupport::rightClickNode(explorer, configs->child(0));
    ASSERT_TRUE(driver.idle());
    QMap<QString, double> level;
    for (const QString& name : levels) {
        ASSERT_TRUE(view->hasWaveform(name)) << name.toStdString();
        ASSERT_EQ(view->getValueData().value(name).size(), 2) << "a level from the first sample to the last";
        level.insert(name, view->getValueData().value(name).first());
    }
    const QStringList measured{"g_testU32", "iq_meas", "ud_meas"};
    QStringList drawn = QStringList(measured) << levels;
    drawn.sort();

    for (int zoom = 0; zoom < 2; ++zoom) {
        QAction* in = menuEntry(window.get(), "波形(&W)", "放大(&I)");
        ASSERT_NE(in, nullptr);
        in->trigger();
    }
    const TKelPlotRange shown = view->getXAxisRange();
    ASSERT_GT(shown.lower, 1.0);
    ASSERT_LT(shown.upper, kSamples - 2.0);
    int inside = 0; // measured samples (one per ms) inside the window
    for (int i = 0; i < kSamples; ++i) inside += i >= shown.lower && i <= shown.upper ? 1 : 0;

    for (const int format : {0, 1}) {
        SCOPED_TRACE(format);
        const QString name = format == 0 ? "window" : "window_mdf";
        driver.chooseMenu("保存数据");
        driver.onDialog<SaveDataDialog>([&](SaveDataDialog* dialog) {
            dialog->nameEdit()->setText(name);
            dialog->formatCombo()->setCurrentIndex(format);
            dialog->visibleRangeCheck()->setChecked(true);
            dialog->okButton()->click();
        });
        emit view->getPlotView()->eventTargetWidget()->customContextMenuRequested(QPoint(200, 200));
        ASSERT_TRUE(driver.idle());
        XcpData saved(nullptr);
        ASSERT_TRUE(saved.load(temp.dataDir() + "/" + name + (format == 0 ? ".xcpdata" : ".mf4")));
        QStringList written = saved.channelData().keys();
        written.removeAll("Time");
        EXPECT_EQ(written, drawn);
        for (const QString& channel : measured)
            EXPECT_EQ(saved.channelData().value(channel).points.size(), inside) << channel.toStdString();
        for (const QString& channel : levels) {
            const QVector<XcpDataPoint> points = saved.channelData().value(channel).points;
            ASSERT_EQ(points.size(), 2) << channel.toStdString();
            EXPECT_NEAR(points[0].time, kBase + offset + shown.lower, 1e-3);
            EXPECT_NEAR(points[1].time, kBase + offset + shown.upper, 1e-3);
            EXPECT_DOUBLE_EQ(points[0].value, level.value(channel));
            EXPECT_DOUBLE_EQ(points[1].value, level.value(channel));
        }
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("window.csv");
    driver.onDialog<ExportDataDialog>([&](ExportDataDialog* dialog) {
        QStringList offered;
        for (int row = 0; row < dialog->channelList()->count(); ++row) offered << dialog->channelList()->item(row)->text();
        EXPECT_EQ(offered, drawn);
        dialog->visibleRangeCheck()->setChecked(true);
        dialog->pathEdit()->setText(path);
        dialog->exportButton()->click();
    });
    driver.answerBox(QMessageBox::Ok);
    menuEntry(window.get(), "文件(&F)", "导出数据(&X)")->trigger();
    ASSERT_TRUE(driver.idle());
    QString out;
    ASSERT_EQ(runPython("import csv, sys\n"
                        "for row in csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')):\n"
                        "    print('|'.join(row))\n",
                        {path}, &out),
              0)
        << qPrintable(out);
    const QStringList rows = out.trimmed().split('\n');
    ASSERT_EQ(rows.value(0), "time(ms)|" + drawn.join('|'));
    ASSERT_EQ(rows.size(), 1 + inside + 2) << "the window's samples and its two edges";
    const QStringList header = rows[0].split('|');
    for (const int row : {1, int(rows.size()) - 1}) {
        const QStringList cells = rows[row].split('|');
        EXPECT_NEAR(cells[0].toDouble(), row == 1 ? shown.lower : shown.upper, 1e-6);
        for (const QString& name : levels)
            EXPECT_NEAR(cells.value(header.indexOf(name)).toDouble(), level.value(name), 1e-9)
                << name.toStdString() << " in " << rows[row].toStdString();
    }
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool putBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString replaceQuestion(const QString& path)
{
    return QStringLiteral("文件已存在|文件已存在：\n%1\n\n是否替换它？").arg(QDir::toNativeSeparators(path));
}

// 导出数据, 导出截图 and the Markdown report's picture over a file the user
// has, typed or proposed (a link to it too): each asks first, naming the
// file; "no" writes nothing (the dialog stays for another name), "yes"
// replaces the file, and a link stays a link with its target replaced.
TEST_F(ReportCommandsTest, ExportsAskBeforeReplacingAFileTheUserHas)
{
    open();
    openDataSet();
    QTemporaryDir dir;
    const QByteArray users("the user's own 17");
    ASSERT_EQ(users.size(), 17);
    struct Case {
        const char* what;
        const char* file;
        bool throughLink;
    };
    const Case cases[] = {{"csv typed", "user.csv", false},
                          {"csv through a link", "linked.csv", true},
                          {"screenshot typed", "shot.png", false},
                          {"screenshot through a link", "linked.png", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(c.file);
        const QString target = c.throughLink ? dir.filePath(QStringLiteral("target-") + c.file) : path;
        ASSERT_TRUE(putBytes(target, users));
        if (c.throughLink) ASSERT_TRUE(QFile::link(target, path));
        const bool csv = QString(c.file).endsWith(".csv");
        driver.shown.clear();
        bool stayedOpen = false;
        auto answerTwice = [&](QDialog* dialog, QLineEdit* pathEdit, const std::function<void()>& go) {
            pathEdit->setText(path);
            driver.answerNestedBox(QMessageBox::No);
            go();
            stayedOpen = dialog->isVisible() && bytesOf(target) == users;
            driver.answerNestedBox(QMessageBox::Yes);
            go();
        };
        if (csv) {
            driver.onDialog<ExportDataDialog>([&](ExportDataDialog* dialog) {
                answerTwice(dialog, dialog->pathEdit(), [dialog] { dialog->exportButton()->click(); });
            });
            driver.answerBox(QMessageBox::Ok);
            menuEntry(window.get(), "文件(&F)", "导出数据(&X)")->trigger();
        } else {
            driver.onDialog<ScreenshotDialog>([&](ScreenshotDialog* dialog) {
                answerTwice(dialog, dialog->pathEdit(), [dialog] { dialog->accept(); });
            });
            menuEntry(window.get(), "波形(&W)", "导出截图(&S)")->trigger();
        }
        ASSERT_TRUE(driver.idle());
        EXPECT_TRUE(stayedOpen) << "a no keeps the dialog and the file";
        ASSERT_GE(driver.shown.size(), 3) << driver.shown.join("; ").toStdString();
        EXPECT_EQ(driver.shown[1], replaceQuestion(path));
        EXPECT_EQ(driver.shown[2], replaceQuestion(path));
        if (csv) EXPECT_EQ(driver.shown.last(), QStringLiteral("导出成功|已导出 3 个通道到:\n%1").arg(path));
        const QByteArray now = bytesOf(target);
        EXPECT_NE(now, users);
        EXPECT_GT(now.size(), 100);
        EXPECT_TRUE(csv ? now.startsWith("\xEF\xBB\xBFtime(ms)") : now.startsWith("\x89PNG"));
        EXPECT_EQ(QFileInfo(path).isSymLink(), c.throughLink) << "a link stays a link";
        for (const QString& entry : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            EXPECT_FALSE(entry.startsWith('.') || entry.endsWith(".tmp")) << "left behind: " << entry.toStdString();
    }

    // The Markdown report's picture beside it, a name the program made up.
    const QString report = dir.filePath("myreport.md");
    const QString picture = dir.filePath("myreport.png");
    ASSERT_TRUE(putBytes(picture, users));
    for (const int answer : {int(QMessageBox::No), int(QMessageBox::Yes)}) {
        SCOPED_TRACE(answer == QMessageBox::No ? "no" : "yes");
        QStringList nestedShown;
        driver.onDialog<ReportGeneratorDialog>([&](ReportGeneratorDialog* dialog) {
            dialog->formatGroup()->button(Markdown)->click();
            dialog->titleEdit()->setText("myreport");
            testsupport::ModalDriver nested;
            nested.onDialog<QFileDialog>([&](QFileDialog* files) {
                files->selectFile(report);
                static_cast<QDialog*>(files)->done(QDialog::Accepted);
            });
            nested.answerBox(answer);
            if (answer == QMessageBox::Yes) nested.answerBox(QMessageBox::No); // not opened
            dialog->generateButton()->click();
            EXPECT_TRUE(nested.idle());
            EXPECT_TRUE(nested.unexpected.isEmpty()) << qPrintable(nested.unexpected.join("; "));
            nestedShown = nested.shown;
        });
        menuEntry(window.get(), "分析(&A)", "生成对比报告(&R)...")->trigger();
        ASSERT_TRUE(driver.idle());
        EXPECT_EQ(nestedShown.value(1), replaceQuestion(picture));
        if (answer == QMessageBox::No) {
            EXPECT_EQ(bytesOf(picture), users);
            EXPECT_FALSE(QFileInfo::exists(report)) << "a no writes nothing";
        } else {
            EXPECT_EQ(nestedShown.value(2), QStringLiteral("报告已生成|报告已保存到:\n%1\n\n是否立即打开?").arg(report));
            EXPECT_TRUE(bytesOf(picture).startsWith("\x89PNG"));
            EXPECT_TRUE(bytesOf(report).contains("myreport.png"));
        }
    }
}

// A CSV export that does not fit on the disk is told at once with the
// disk's reason; the file that was there stays whole.
TEST_F(ReportCommandsTest, AnExportToAFullDiskSaysWhy)
{
    open();
    openDataSet();
    QTemporaryDir dir;
    testsupport::FullDisk disk(dir.filePath("small"));
    const QString path = dir.filePath("small/user.csv");
    ASSERT_TRUE(putBytes(path, "the user's own 17"));
    disk.fill();
    driver.onDialog<ExportDataDialog>([&](ExportDataDialog* dialog) {
        dialog->pathEdit()->setText(path);
        driver.answerNestedBox(QMessageBox::Yes);
        dialog->exportButton()->click();
    });
    driver.answerBox(QMessageBox::Ok);
    {
        const testsupport::FullDisk::Writing writing(disk);
        menuEntry(window.get(), "文件(&F)", "导出数据(&X)")->trigger();
    }
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.last(), QStringLiteral("导出失败|CSV 文件未保存：%1\n%2").arg(disk.reason(), path));
    EXPECT_EQ(bytesOf(path), QByteArray("the user's own 17"));
    EXPECT_EQ(QDir(dir.filePath("small")).entryList(QDir::Files | QDir::Hidden), disk.filesBesides({"user.csv"}));
}

// The gains chosen in the scan window are reported, not claimed as applied:
// nothing writes them into a configuration.
TEST_F(ReportCommandsTest, ChosenGainsAreReportedWithoutClaimingThemApplied)
{
    open();
    window->waveformWidget()->addWaveform("Ud", QString(), Qt::red);
    window->waveformWidget()->setWaveformData("Ud", {0, 1, 2, 3}, {1, 2, 3, 4});
    QAction* entry = menuEntry(window.get(), "工具(&T)", "观测器增益扫描(&G)...");
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    auto* dialog = window->findChild<GainScanDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The observer itself is the scanner's business; a quick stand-in ranks the grid here.
    dialog->scanner()->setScanFunction(
        [](double k1, double k2, const TGainScanConfig&) { return std::make_pair(std::hypot(k1 - 0.3, k2 - 0.7), false); });
    QSignalSpy finished(dialog->scanner(), &GainScanner::finished);
    dialog->startButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }, 20000));
    dialog->topTable()->selectRow(0);
    driver.answerBox(QMessageBox::Ok);
    dialog->applyButton()->click();
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.last(), QStringLiteral("已选择最优增益|K1=0.3, K2=0.7\n\n请到算法应用对话框确认并保存配置。"));
    EXPECT_TRUE(log.contains("[GainScan] 应用最优增益: K1=0.3, K2=0.7"));
    dialog->close();
}

// Under the dark theme chosen in the View menu, the report dialog's 实时预览
// reads in either format, and so does the line telling whether the picture
// was taken.
// The comparison report names a comparison scheme, never an algorithm
// configuration applied to the data: with two data sets compared and the
// statistics applied from the tree it names none; saved as the scheme "S1"
// it names that. Its table holds the second data set's difference from
// the first, as its template's name promises.
TEST_F(ReportCommandsTest, TheComparisonReportNamesOnlyASchemeAndShowsTheDifferences)
{
    open();
    selector()->setCurrentText("P1");
    openDataSet();
    recordingtest::addRecording(temp.project(), temp.dataDir(), "run-2", "run2", kBase, {"ud_meas", "iq_meas"}, 10.0);
    DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(temp.project());
    DataAnalysisConfig statistics;
    statistics.name = QStringLiteral("统计");
    statistics.algorithmId = QStringLiteral("basic_statistics");
    statistics.outputPrefix = QStringLiteral("stats_");
    statistics.inputMappings = {{"input", "ud_meas"}};
    statistics.outputs = {{"mean", true}};
    statistics.id = configs->createConfig(statistics.name, statistics.algorithmId);
    ASSERT_TRUE(configs->updateConfig(statistics.id, statistics));
    ResourceExplorer* tree = window->resourceExplorer();
    tree->refreshDataAnalysisConfigNodes("P1");
    tree->createDataNodes("P1", temp.project()->dataManager()->getAllData());
    const auto child = [](QStandardItem* parent, const QString& text) -> QStandardItem* {
        for (int row = 0; parent && row < parent->rowCount(); ++row)
            if (parent->child(row)->text() == text) return parent->child(row);
        return nullptr;
    };
    driver.chooseMenu("应用配置");
    testsupport::rightClickNode(tree, child(child(tree->findProjectItem("P1"), "数据分析配置"), "统计"));
    ASSERT_TRUE(driver.idle());
    ASSERT_EQ(window->currentAnalysisConfig().name, QStringLiteral("统计"));
    driver.chooseMenu("叠加到对比");
    testsupport::rightClickNode(tree, tree->findDataItemById(tree->findProjectItem("P1"), "run-2"));
    ASSERT_TRUE(driver.idle());

    const auto preview = [this] {
        QString text;
        driver.onDialog<ReportGeneratorDialog>([&](ReportGeneratorDialog* dialog) {
            EXPECT_EQ(dialog->templateGroup()->checkedId(), int(AlgorithmComparison));
            dialog->formatGroup()->button(Markdown)->click();
            text = dialog->preview()->toPlainText();
            dialog->reject();
        });
        menuEntry(window.get(), "分析(&A)", "生成对比报告(&R)...")->trigger();
        EXPECT_TRUE(driver.idle());
        return text;
    };
    QString text = preview();
    EXPECT_FALSE(text.contains("对比方案")) << "an applied algorithm configuration is no comparison scheme";
    EXPECT_TRUE(text.contains("| 差异 (run2 − run) mean | 差异 (run2 − run) rms |")) << qPrintable(text);

    driver.enterText("S1");
    driver.answerBox(QMessageBox::Ok);
    QTest::mouseClick(window->comparisonSchemePanel()->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(driver.idle());
    text = preview();
    EXPECT_TRUE(text.contains("**对比方案:** S1")) << qPrintable(text);
}

TEST_F(ReportCommandsTest, TheReportDialogReadsUnderTheDarkTheme)
{
    open();
    openDataSet();
    const commandtest::DarkThemeFromMenu darkTheme(window.get());
    ASSERT_EQ(ThemeManager::instance()->currentTheme(), ThemeType::Dark);

    QMap<QString, double> read;
    driver.onDialog<ReportGeneratorDialog>([&](ReportGeneratorDialog* dialog) {
        for (ReportFormat format : {Html, Markdown}) {
            dialog->formatGroup()->button(format)->click();
            read.insert(format == Html ? "HTML预览正文" : "Markdown预览正文",
                        testsupport::bodyTextContrast(dialog->preview()));
        }
        QLabel* snapshot = dialog->snapshotLabel();
        read.insert(snapshot->text(), testsupport::textContrast(testsupport::drawnArea(snapshot, snapshot->rect())));
        dialog->reject();
    });
    menuEntry(window.get(), "分析(&A)", "生成对比报告(&R)...")->trigger();
    ASSERT_TRUE(driver.idle());
    ASSERT_EQ(read.size(), 3);
    for (auto it = read.cbegin(); it != read.cend(); ++it) EXPECT_GE(it.value(), 4.5) << it.key().toStdString();
}

} // namespace

// The variable table in the main window without a target: a Scope
// configuration activated in the tree fills it from a live context and draws
// the shown rows, a check mark goes back into the active instance, while a
// stored data set's rows never touch the configuration; the tree's
// "设置对应配置" remembers the chosen configuration in the data set. An MDF4
// data set opened from the tree draws every curve in its row's colour, and a
// curve hidden in the table stays hidden across a switch to another project
// and back; closing the window after it writes nothing into the MDF4 file,
// reports no failure, and tells the user of a save that really failed. What
// the window shows is what is there now: the value tooltip, the table's
// ruler readings and the status line go with the samples they describe; the
// title, the quick locate bar's pages, the legend and the table go with the
// data set they describe when the view is cleared, another project is chosen
// or a workspace without projects is made in this process.
#include "MainWindowCommandSupport.h"
#include "TreeClick.h"
#include "WaveformTestSupport.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "data/AnalysisConfig.h"
#include "data/Mdf4DataFile.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "datadialogs/SaveDataDialog.h"
#include "panels/AnalysisContext.h"
#include "panels/ConfigSelectDialog.h"
#include "panels/MultiVarParamWindow.h"
#include "panels/QuickLocateWidget.h"
#include "startup/NewWorkspaceDialog.h"
#include "watch/WatchWindow.h"
#include "waveform/WaveformTooltip.h"
#include "waveform/WaveformWidget.h"

#include <QCryptographicHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QListWidget>
#include <QStatusBar>
#include <QTableWidget>

using commandtest::CommandTest;

namespace {

ScopeVariable scoped(const QString& key, bool visible)
{
    ScopeVariable v;
    v.symbolName = key;
    v.isVisible = visible;
    return v;
}

// An MDF4 file of the channels in the project's data folder, listed in the
// project as the MDF4 save of the waveform view lists it; the file's path.
QString addMdf4DataSet(Project* project, const QString& dataDir, const QString& id, const QStringList& channels)
{
    QDir().mkpath(dataDir);
    const QString path = dataDir + "/" + id + ".mf4";
    Mdf4DataFile file;
    EXPECT_TRUE(file.create(path, Mdf4CreateInfo{}));
    QVector<double> times, values;
    for (int i = 0; i < 100; ++i) times << 8.0 * i; // 125 Hz
    for (int c = 0; c < channels.size(); ++c) {
        values.clear();
        for (int i = 0; i < 100; ++i) values << 10.0 * c + i % 7;
        EXPECT_TRUE(file.addChannel(channels[c], Mdf4ChannelInfo{}));
        EXPECT_TRUE(file.writeChannelData(channels[c], times, values));
    }
    EXPECT_TRUE(file.save());
    auto* data = new XcpData(project, nullptr);
    data->setId(id);
    data->setName(id);
    data->setFilePath(path);
    data->setAsRawData();
    project->dataManager()->addData(data);
    project->addDataNode(id, id, QFileInfo(path).fileName());
    return path;
}

QByteArray digestOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                          : QByteArray();
}

TEST_F(CommandTest, ScopeConfigurationFillsTheTableAndTakesItsMarks)
{
    open();
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(temp.project());
    ScopeConfigInstance* instance = configs->createDefaultScopeConfigInstance();
    instance->variables = {scoped("g_a", true), scoped("g_b", false)};
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::Scope, instance));
    MultiVarParamWindow* table = window->multiVarParamWindow();
    table->addVariable("old", "", "", QColor(), true);

    emit window->resourceExplorer()->scopeConfigActivated("P1", instance->id);
    EXPECT_EQ(table->variableOrder(), (QStringList{"g_a", "g_b"}));
    EXPECT_TRUE(table->isVariableSelected("g_a"));
    EXPECT_FALSE(table->isVariableSelected("g_b"));
    ASSERT_NE(table->analysisContext(), nullptr);
    EXPECT_EQ(table->analysisContext()->workMode(), AnalysisContext::WorkMode::Runtime);
    WaveformWidget* view = window->waveformWidget();
    EXPECT_TRUE(view->hasWaveform("g_a"));
    EXPECT_FALSE(view->hasWaveform("g_b"));
    EXPECT_FALSE(view->hasWaveform("old"));

    // A check mark shows the curve and is kept in the active instance.
    ASSERT_TRUE(configs->switchMode(AcquisitionMode::Scope));
    table->tableWidget()->item(table->findVariableRow("g_b"), 0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(view->hasWaveform("g_b"));
    EXPECT_TRUE(instance->findVariable("g_b")->isVisible);
    EXPECT_TRUE(configs->scopeConfig()->findVariable("g_b")->isVisible);
    table->tableWidget()->item(table->findVariableRow("g_a"), 0)->setCheckState(Qt::Unchecked);
    ASSERT_TRUE(view->hasWaveform("g_a")) << "hidden, not removed";
    EXPECT_FALSE(view->getPlotView()->curve("g_a")->isVisible());
    EXPECT_FALSE(instance->findVariable("g_a")->isVisible);

    // An edit of the active instance reaches the table row by row.
    instance->variables.append(scoped("g_c", true));
    emit window->resourceExplorer()->scopeConfigUpdated("P1", instance->id);
    EXPECT_EQ(table->variableOrder(), (QStringList{"g_a", "g_b", "g_c"}));
    EXPECT_FALSE(table->isVariableSelected("g_a")) << "rows that stay keep their marks";

    // In analysis mode the marks change only the curves.
    AnalysisContext stored;
    table->setAnalysisContext(&stored);
    table->tableWidget()->item(table->findVariableRow("g_a"), 0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(view->getPlotView()->curve("g_a")->isVisible());
    EXPECT_FALSE(instance->findVariable("g_a")->isVisible);
    table->setAnalysisContext(nullptr);
}

TEST_F(CommandTest, SetConfigForDataFromTheTreeRemembersTheChoice)
{
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(temp.project());
    auto* instance = new ScopeConfigInstance();
    instance->id = "scope-1";
    instance->name = "Bench";
    instance->variables = {scoped("speed", true), scoped("torque", true)};
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::Scope, instance));
    auto* data = new XcpData(temp.project(), temp.project()->dataManager());
    data->setId("run-1");
    data->setName("run");
    for (const char* name : {"speed", "torque"}) {
        XcpChannelData channel;
        channel.name = name;
        channel.points = {{0.0, 1.0, QVariant()}, {1.0, 2.0, QVariant()}};
        data->addChannelData(name, channel);
    }
    data->analysisConfig();
    QDir().mkpath(temp.dataDir());
    data->setFilePath(temp.dataDir() + "/run-1.xcpdata");
    ASSERT_TRUE(data->save());
    temp.project()->dataManager()->addData(data);
    temp.project()->addDataNode("run-1", "run", "run-1.xcpdata");
    open();
    window->resourceExplorer()->createDataNodes("P1", temp.project()->dataManager()->getAllData());
    QStandardItem* node =
        window->resourceExplorer()->findDataItemById(window->resourceExplorer()->findProjectItem("P1"), "run-1");
    ASSERT_NE(node, nullptr);

    QStringList rows;
    ConfigSelectDialog::setPrompter([&](ConfigSelectDialog& dialog) {
        for (int i = 0; i < dialog.candidateList()->count(); ++i) rows << dialog.candidateList()->item(i)->text();
        dialog.candidateList()->item(0)->setSelected(true);
        return int(QDialog::Accepted);
    });
    log.clear();
    driver.chooseMenu("设置对应配置");
    testsupport::rightClickNode(window->resourceExplorer(), node);
    ConfigSelectDialog::setPrompter(nullptr);
    ASSERT_TRUE(driver.idle());
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.first(), "★ 推荐 ★ Scope配置 - Bench (匹配: 2/2 (完全匹配))");
    EXPECT_TRUE(log.contains("[MainWindow] Updated config reference for data 'run' to 'Bench'"));
    XcpData reopened;
    ASSERT_TRUE(reopened.load(temp.dataDir() + "/run-1.xcpdata", XcpLoadOption::FullData));
    ASSERT_TRUE(reopened.hasAnalysisConfig());
    EXPECT_EQ(reopened.analysisConfig()->configReference().value("configId").toString(), "scope-1");

    // The file replaced on disk since it was read (another program wrote a
    // data set of other channels there): the choice is refused naming the
    // change, the file keeps what was put there and the data set its
    // reference as the file holds it.
    auto* other = new ScopeConfigInstance();
    other->id = "scope-2";
    other->name = "Other";
    other->variables = {scoped("speed", true), scoped("torque", true)};
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::Scope, other));
    const QString path = temp.dataDir() + "/run-1.xcpdata";
    {
        XcpData replacement;
        replacement.setId("run-1");
        replacement.setName("run");
        for (const char* name : {"ia", "ib", "ic"}) {
            XcpChannelData channel;
            channel.name = name;
            channel.points = {{0.0, 3.0, QVariant()}, {1.0, 4.0, QVariant()}};
            replacement.addChannelData(name, channel);
        }
        replacement.setFilePath(path + ".new");
        ASSERT_TRUE(replacement.save());
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::rename(path + ".new", path));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray replaced = file.readAll();
    file.close();
    ConfigSelectDialog::setPrompter([&](ConfigSelectDialog& dialog) {
        for (int i = 0; i < dialog.candidateList()->count(); ++i)
            if (dialog.candidateList()->item(i)->text().contains("Other")) dialog.candidateList()->item(i)->setSelected(true);
        return int(QDialog::Accepted);
    });
    driver.shown.clear();
    driver.chooseMenu("设置对应配置");
    driver.answerBox(QMessageBox::Ok);
    testsupport::rightClickNode(window->resourceExplorer(), node);
    ConfigSelectDialog::setPrompter(nullptr);
    ASSERT_TRUE(driver.idle());
    ASSERT_FALSE(driver.shown.isEmpty());
    EXPECT_TRUE(driver.shown.last().startsWith("保存失败|分析配置未保存：文件在读取之后已在磁盘上被修改（文件已被另一个文件替换"))
        << driver.shown.last().toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), replaced);
    const XcpData* shown = temp.project()->dataManager()->getData("run-1");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->analysisConfig()->configReference().value("configId").toString(), "scope-1");
}

// One colour per variable: the curves of an MDF4 data set take their rows'
// colours, also when the table listed the variables before in another order;
// a curve hidden in the table stays hidden when the project is left and
// chosen again, and when the data set is opened again.
TEST_F(CommandTest, AnMdf4DataSetKeepsItsRowsColoursAndHiddenCurves)
{
    temp.addProject("P2");
    addMdf4DataSet(temp.project(), temp.dataDir(), "bench", {"ia", "ib", "ic"});
    // P1 measures the three variables (in another order than the file's).
    QList<QVariantMap> measured;
    for (const char* path : {"ic", "ib", "ia"}) measured << QVariantMap{{"path", path}, {"name", path}};
    ProjectManager::instance()->setProjectVariables("P1", measured);
    open();
    MultiVarParamWindow* table = window->multiVarParamWindow();
    WaveformWidget* view = window->waveformWidget();
    // P1 chosen in the tool bar: the table lists what it measures.
    selector()->setCurrentText("P2");
    selector()->setCurrentText("P1");
    ASSERT_EQ(table->variableOrder(), (QStringList{"ic", "ib", "ia"}));

    // Every curve in its row's colour; the colours stay what they were.
    QMap<QString, QColor> colours;
    const auto expectCurvesInRowColours = [&](const char* when, const QStringList& drawn) {
        SCOPED_TRACE(when);
        const QMap<QString, TPlotChannelStyle> styles = view->getChannelStyles();
        EXPECT_EQ(styles.keys(), drawn);
        for (const QString& name : drawn) {
            EXPECT_EQ(styles.value(name).color.name(), table->getVariableColor(name).name()) << name.toStdString();
            if (colours.contains(name)) EXPECT_EQ(table->getVariableColor(name).name(), colours.value(name).name());
        }
    };
    for (const QString& name : table->variableOrder()) colours.insert(name, table->getVariableColor(name));
    commandtest::openDataNode(window.get(), temp.project(), "bench");
    expectCurvesInRowColours("opened", {"ia", "ib", "ic"});

    // "ib" hidden in the table: its curve is hidden, its samples stay.
    table->tableWidget()->item(table->findVariableRow("ib"), MultiVarParamWindow::ColShown)->setCheckState(Qt::Unchecked);
    ASSERT_TRUE(view->hasWaveform("ib"));
    EXPECT_FALSE(view->getPlotView()->curve("ib")->isVisible());
    EXPECT_EQ(view->channelSamples("ib")->size(), 100);

    // Another project and back: the rows come back as they were left.
    selector()->setCurrentText("P2");
    ASSERT_EQ(ProjectManager::instance()->currentProjectName(), "P2");
    selector()->setCurrentText("P1");
    ASSERT_EQ(ProjectManager::instance()->currentProjectName(), "P1");
    ASSERT_NE(table->findVariableRow("ib"), -1);
    EXPECT_FALSE(table->isVariableSelected("ib"));
    EXPECT_FALSE(view->hasWaveform("ib"));
    for (const QString& name : colours.keys())
        EXPECT_EQ(table->getVariableColor(name).name(), colours.value(name).name()) << name.toStdString();

    // Opened again: "ib" stays hidden, the others in their rows' colours.
    commandtest::openDataNode(window.get(), temp.project(), "bench");
    expectCurvesInRowColours("opened again", {"ia", "ic"});
    EXPECT_FALSE(table->isVariableSelected("ib"));
}

// Pixels of the plot's grab near the colour.
int pixelsNear(WaveformWidget* view, const QColor& colour)
{
    const QImage image = view->getPlotView()->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const int distance = std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                                 std::abs(pixel.blue() - colour.blue());
            count += distance < 60 ? 1 : 0;
        }
    return count;
}

// A curve hidden from its row's check box keeps its samples: the status line
// still counts them, ticked again it is drawn whole, and a save of the run
// writes it (hidden, as the table shows it) in both formats.
TEST_F(CommandTest, AHiddenCurveKeepsItsSamplesAndIsSavedWithTheRun)
{
    const QStringList names{"g_testS16", "g_testU32"};
    auto* data = new XcpData(temp.project(), nullptr);
    data->setId("run-1");
    data->setName("run");
    for (const QString& name : names)
        data->addChannelData(name, storedtest::makeChannel(name, 0, 1, 1000, [](int i) { return i % 89; }));
    ASSERT_TRUE(temp.addSavedDataSet(data));
    open();
    selector()->setCurrentText("P1");
    commandtest::openDataNode(window.get(), temp.project(), "run-1");
    WaveformWidget* view = window->waveformWidget();
    MultiVarParamWindow* table = window->multiVarParamWindow();
    QStatusBar* status = window->statusBar();
    const QString everything = "历史数据模式 | 波形数量: 2 | 总数据点: 2000";
    ASSERT_TRUE(testsupport::waitFor([&] { return status->currentMessage() == everything; }))
        << status->currentMessage().toStdString();
    const QString hidden = "g_testU32";
    ASSERT_NE(table->findVariableRow(hidden), -1);
    const auto mark = [&](Qt::CheckState state) {
        table->tableWidget()->item(table->findVariableRow(hidden), MultiVarParamWindow::ColShown)->setCheckState(state);
        view->replot();
    };
    const QColor colour = table->getVariableColor(hidden);
    const int drawn = pixelsNear(view, colour);
    ASSERT_GT(drawn, 100) << "the curve is drawn in its row's colour";

    mark(Qt::Unchecked);
    EXPECT_LT(pixelsNear(view, colour), 10) << "hidden";
    ASSERT_NE(view->channelSamples(hidden), nullptr);
    EXPECT_EQ(view->channelSamples(hidden)->size(), 1000) << "its samples stay";
    mark(Qt::Checked);
    ASSERT_TRUE(view->hasWaveform(hidden));
    EXPECT_EQ(view->getPlotView()->curve(hidden)->dataCount(), 1000) << "shown again whole";
    EXPECT_GT(pixelsNear(view, colour), drawn / 2);
    EXPECT_TRUE(testsupport::waitFor([&] { return status->currentMessage() == everything; }))
        << status->currentMessage().toStdString();

    mark(Qt::Unchecked);
    for (const int format : {0, 1}) {
        SCOPED_TRACE(format);
        const QString name = format == 0 ? "kept" : "kept_mdf";
        driver.chooseMenu("保存数据");
        driver.onDialog<SaveDataDialog>([&](SaveDataDialog* dialog) {
            dialog->nameEdit()->setText(name);
            dialog->formatCombo()->setCurrentIndex(format);
            dialog->okButton()->click();
        });
        emit waveformtest::target(*view)->customContextMenuRequested(QPoint(200, 200));
        ASSERT_TRUE(driver.idle());
        XcpData saved(nullptr);
        ASSERT_TRUE(saved.load(temp.dataDir() + "/" + name + (format == 0 ? ".xcpdata" : ".mf4")));
        for (const QString& channel : names) {
            EXPECT_EQ(saved.channelData().value(channel).points.size(), 1000) << channel.toStdString();
        }
        if (format == 0) {
            EXPECT_FALSE(saved.channelData().value(hidden).visible) << "saved as the table shows it";
            EXPECT_TRUE(saved.channelData().value("g_testS16").visible);
        }
    }
}

// A variable newly added to another project is drawn, once that project is
// chosen in the tool bar, in the colour its row there shows, not in the
// colour the project left behind drew it in; back in that project its
// curve takes that project's colour again.
TEST_F(CommandTest, AVariableNewToTheOtherProjectIsDrawnInItsRowsColour)
{
    temp.addProject("P2");
    const auto measure = [](const QString& project, const QStringList& paths) {
        QList<QVariantMap> measured;
        for (const QString& path : paths) measured << QVariantMap{{"path", path}, {"name", path}};
        ProjectManager::instance()->setProjectVariables(project, measured);
    };
    measure("P1", {"ic", "ib", "ia"});
    measure("P2", {"id"});
    open();
    MultiVarParamWindow* table = window->multiVarParamWindow();
    WaveformWidget* view = window->waveformWidget();
    const auto expectCurvesInRowColours = [&](const char* when) {
        SCOPED_TRACE(when);
        const QMap<QString, TPlotChannelStyle> styles = view->getChannelStyles();
        EXPECT_EQ(styles.keys().size(), table->variableOrder().size());
        for (const QString& name : table->variableOrder())
            EXPECT_EQ(styles.value(name).color.name(), table->getVariableColor(name).name()) << name.toStdString();
    };
    // Each project chosen once: each keeps its rows.
    selector()->setCurrentText("P2");
    ASSERT_EQ(table->variableOrder(), QStringList{"id"});
    selector()->setCurrentText("P1");
    ASSERT_EQ(table->variableOrder(), (QStringList{"ic", "ib", "ia"}));
    expectCurvesInRowColours("P1");
    const QColor iaInP1 = table->getVariableColor("ia");

    // "ia" is new to P2: its row there gets a colour of P2's own.
    measure("P2", {"id", "ia"});
    selector()->setCurrentText("P2");
    ASSERT_EQ(ProjectManager::instance()->currentProjectName(), "P2");
    ASSERT_EQ(table->variableOrder(), (QStringList{"id", "ia"}));
    ASSERT_NE(table->getVariableColor("ia").name(), iaInP1.name()) << "the case needs another colour in P2";
    expectCurvesInRowColours("P2 with its new variable");

    selector()->setCurrentText("P1");
    ASSERT_EQ(table->getVariableColor("ia").name(), iaInP1.name());
    expectCurvesInRowColours("P1 again");
}

// Closing the window after an MDF4 data set was shown writes nothing into
// the file of another tool and reports no failure; a project file that cannot
// be written is told to the user, who may stay.
TEST_F(CommandTest, ClosingAfterAnMdf4DataSetSavesQuietlyAndTellsARealFailure)
{
    const QString mf4 = addMdf4DataSet(temp.project(), temp.dataDir(), "bench", {"ia", "ib"});
    const QByteArray digest = digestOf(mf4);
    open();
    selector()->setCurrentText("P1");
    commandtest::openDataNode(window.get(), temp.project(), "bench");
    ASSERT_TRUE(temp.project()->dataManager()->getData("bench")->hasAnalysisConfig());

    log.clear();
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    for (const char* failure : {"拒绝写入", "Failed to save data sets of project", "Workspace save failed"})
        EXPECT_FALSE(log.contains(failure)) << failure;
    EXPECT_TRUE(log.contains("[ProjectManager] Workspace file and projects written")) << "a save that did happen";
    EXPECT_EQ(digestOf(mf4), digest) << "the MDF4 file is left as it was";
    EXPECT_EQ(QDir(temp.dataDir()).entryList(QDir::Files), QStringList{"bench.mf4"});

    // The project file cannot be written (a folder in its place).
    open();
    const QString blocker = temp.project()->projectFilePath();
    ASSERT_TRUE(QFile::rename(blocker, blocker + ".kept"));
    ASSERT_TRUE(QDir().mkpath(blocker));
    driver.answerBox(QMessageBox::No);
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(driver.idle());
    ASSERT_EQ(driver.shown.size(), 1);
    EXPECT_TRUE(driver.shown.first().startsWith("保存失败|工作区未能完整保存：\n工程 P1: "))
        << driver.shown.first().toStdString();
    EXPECT_TRUE(driver.shown.first().contains(temp.project()->projectFilePath()));
    EXPECT_TRUE(window->isVisible()) << "No: the window stays";
    driver.answerBox(QMessageBox::Yes);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible()) << "Yes: it closes all the same";
    ASSERT_TRUE(QDir(blocker).removeRecursively());
    ASSERT_TRUE(QFile::rename(blocker + ".kept", blocker));
}

// The value tooltip never stays behind the pointer, and goes with the samples
// it read; the table's ruler readings go with them too; the status line
// counts what is shown, also after a switch to a project without data.
TEST_F(CommandTest, TooltipReadingsAndStatusGoWithTheirSamples)
{
    temp.addProject("P2");
    auto* data = new XcpData(temp.project(), nullptr);
    data->setId("run-1");
    data->setName("run");
    for (const char* name : {"alpha", "beta"})
        data->addChannelData(name, storedtest::makeChannel(name, 0, 1, 1000, [](int i) { return i % 97; }));
    // The samples count from the base time, as in files of older versions.
    const qint64 base = data->baseTime();
    ASSERT_GT(base, 0);
    ASSERT_TRUE(temp.addSavedDataSet(data));
    open();
    selector()->setCurrentText("P1");
    commandtest::openDataNode(window.get(), temp.project(), "run-1");
    WaveformWidget* view = window->waveformWidget();
    MultiVarParamWindow* table = window->multiVarParamWindow();
    QStatusBar* status = window->statusBar();
    const auto y1Text = [&](const QString& name) {
        QTableWidgetItem* cell = table->tableWidget()->item(table->findVariableRow(name), MultiVarParamWindow::ColY1);
        return cell ? cell->text() : QStringLiteral("<no cell>");
    };
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return status->currentMessage() == "历史数据模式 | 波形数量: 2 | 总数据点: 2000"; }))
        << status->currentMessage().toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return y1Text("alpha") != "--"; })) << "the rulers' readings are shown";

    // Over a sample: the tooltip; a click locks the crosshair there.
    const ChannelSamples* alpha = view->channelSamples("alpha");
    const QPointF over = waveformtest::pixelOf(*view, alpha->time(500), alpha->value(500));
    waveformtest::moveTo(*view, over);
    ASSERT_TRUE(view->tooltip()->isVisible());
    // Its absolute time is the data set's base time on: when it was recorded.
    const QStringList timeLines = view->tooltip()->timeText().split('\n');
    const double relative = timeLines.value(0).section(' ', 1, 1).toDouble();
    EXPECT_EQ(timeLines.value(1), "绝对时间: " + QDateTime::fromMSecsSinceEpoch(base + qint64(relative))
                                                  .toString("yyyy-MM-dd hh:mm:ss.zzz"))
        << timeLines.join(" | ").toStdString();
    waveformtest::press(*view, over);
    waveformtest::release(*view, over);
    ASSERT_TRUE(view->isCrosshairLocked());
    // The pointer leaves the plot: the locked lines stay, the tooltip goes,
    // and it comes back with the pointer.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(waveformtest::target(*view), &leave);
    EXPECT_TRUE(view->isCrosshairVisible());
    EXPECT_FALSE(view->tooltip()->isVisible());
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(waveformtest::target(*view), &enter);
    EXPECT_TRUE(view->tooltip()->isVisible());

    // "清空数据" from the view's menu: nothing is left to read values of.
    driver.chooseMenu("清空数据");
    emit waveformtest::target(*view)->customContextMenuRequested(over.toPoint());
    ASSERT_TRUE(driver.idle());
    EXPECT_FALSE(view->tooltip()->isVisible());
    EXPECT_FALSE(view->isCrosshairVisible());
    EXPECT_FALSE(view->isCrosshairLocked());
    EXPECT_EQ(y1Text("alpha"), "--");
    EXPECT_EQ(y1Text("beta"), "--");
    EXPECT_EQ(status->currentMessage(), "历史数据模式 | 波形数量: 2 | 总数据点: 0");

    // A project without data: nothing shown, nothing counted.
    selector()->setCurrentText("P2");
    ASSERT_EQ(ProjectManager::instance()->currentProjectName(), "P2");
    EXPECT_EQ(status->currentMessage(), "就绪 | 波形数量: 0");
}

// "frun" of the project: three channels of 4000 samples 1 ms apart, which
// the quick locate bar pages in eight.
void addLongRun(testsupport::TempProject& temp)
{
    auto* data = new XcpData(temp.project(), nullptr);
    data->setId("frun-1");
    data->setName("frun");
    for (const char* name : {"alpha", "beta", "gamma"})
        data->addChannelData(name, storedtest::makeChannel(name, 0, 1, 4000, [](int i) { return i % 53; }));
    ASSERT_TRUE(temp.addSavedDataSet(data));
}

// What the window shows of the data set on display.
struct Shown {
    QString title;
    QStringList legend;
    int tableRows;
    QString pages;
    QString span;
    QString status;
};

Shown shownBy(MainWindow* window)
{
    const QuickLocateWidget* locate = window->quickLocateWidget();
    return {window->windowTitle(),
            window->waveformWidget()->getChannelNames(),
            window->multiVarParamWindow()->tableWidget()->rowCount(),
            QString("%1 %2").arg(locate->pageSpinBox()->value()).arg(locate->pageCountLabel()->text()),
            locate->spanText(),
            window->statusBar()->currentMessage()};
}

void expectShown(const Shown& shown, const Shown& expected)
{
    EXPECT_EQ(shown.title, expected.title);
    EXPECT_EQ(shown.legend, expected.legend);
    EXPECT_EQ(shown.tableRows, expected.tableRows);
    if (!expected.pages.isEmpty()) {
        EXPECT_EQ(shown.pages, expected.pages);
    }
    if (!expected.span.isEmpty()) {
        EXPECT_EQ(shown.span, expected.span);
    }
    EXPECT_EQ(shown.status, expected.status);
}

const QStringList kRunChannels{"alpha", "beta", "gamma"};
const QString kRunStatus = "历史数据模式 | 波形数量: 3 | 总数据点: 12000";

// The long run opened from the tree, as it shows.
void openLongRun(MainWindow* window, Project* project)
{
    commandtest::openDataNode(window, project, "frun-1");
    ASSERT_TRUE(testsupport::waitFor([&] { return window->statusBar()->currentMessage() == kRunStatus; }))
        << window->statusBar()->currentMessage().toStdString();
    expectShown(shownBy(window), {"KeltaStudio - P1 - frun", kRunChannels, 3, "1 / 8", QString(), kRunStatus});
}

} // namespace

// The data set on display gone from the view: the title no longer names it;
// after a switch to a project that shows nothing, no legend, no table row of
// it, no page or time range of it in the quick locate bar.
TEST_F(CommandTest, TheTitleAndTheQuickLocateBarGoWithTheDataSetTheyDescribe)
{
    temp.addProject("P2");
    addLongRun(temp);
    open();
    struct Case {
        const char* what;
        std::function<void()> act;
        Shown after;
    };
    const QList<Case> cases = {
        {"清空数据 from the view's menu",
         [&] {
             driver.chooseMenu("清空数据");
             emit waveformtest::target(*window->waveformWidget())->customContextMenuRequested(QPoint(50, 50));
         },
         // The curves and rows stay for the next data; the data set's name goes.
         {"KeltaStudio - P1", kRunChannels, 3, QString(), QString(), "历史数据模式 | 波形数量: 3 | 总数据点: 0"}},
        {"another project chosen",
         [&] { selector()->setCurrentText("P2"); },
         {"KeltaStudio - P2", {}, 0, "1 / 1", "00:00:00 - 00:00:00", "就绪 | 波形数量: 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openLongRun(window.get(), temp.project());
        c.act();
        ASSERT_TRUE(driver.idle());
        expectShown(shownBy(window.get()), c.after);
    }
}

// "新建工作区" opens the new, empty workspace in this process: nothing of the
// old one's project stays on show (curves, table rows, watch rows, pages,
// the data set in the title, the counted curves), and no program is started.
TEST_F(CommandTest, ANewWorkspaceWithoutProjectsShowsNothingOfTheOldOne)
{
    addLongRun(temp);
    open();
    window->watchWindow()->addVariable("g_speed", "0x20000010", "float");
    openLongRun(window.get(), temp.project());
    driver.onDialog<NewWorkspaceDialog>([&](NewWorkspaceDialog* dialog) {
        dialog->nameEdit()->setText("empty");
        dialog->dirEdit()->setText(temp.root());
        dialog->okButton()->click();
    });
    driver.answerBox(QMessageBox::Ok); // created
    commandtest::menuEntry(window.get(), "文件(&F)", "新建工作区(&N)")->trigger();
    ASSERT_TRUE(driver.idle());
    ASSERT_EQ(ProjectManager::instance()->currentWorkspacePath(), temp.root() + "/empty/empty.workspace");
    // The selector is refilled from the event loop once the workspace opened.
    ASSERT_TRUE(testsupport::waitFor([&] { return selector()->count() == 0 && log.contains("无工程"); }));
    expectShown(shownBy(window.get()), {"KeltaStudio", {}, 0, "1 / 1", "00:00:00 - 00:00:00", "就绪 | 波形数量: 0"});
    EXPECT_EQ(window->watchWindow()->variableCount(), 0);
    EXPECT_TRUE(started.isEmpty()) << "the workspace is the one just made: no restart";
    EXPECT_EQ(quits, 0);
}

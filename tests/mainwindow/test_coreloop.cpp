// The workbench's main job end to end, offscreen, in the real main window
// against the simulated target over a pseudo-terminal, driven through the
// window's own menus, tool bar, tree and variable table: a new workspace and
// project, the simulator's ELF file, variables into the project and the
// watch list, connecting, DAQ with curves drawn in the table's colours at the
// values the target serves (probed in a grab of the view), a row unchecked
// and a row recoloured, stopping, a calibration value written from the
// watch list, saving as .xcpdata and as MDF4, the saved data set opened from
// the tree by double click and by "加载", and a new window on the same
// workspace that brings everything back, the table's rows included.
#include "MainWindowTargetSupport.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/ProjectBinding.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "datadialogs/SaveDataDialog.h"
#include "panels/MultiVarParamWindow.h"
#include "startup/CreateDialog.h"
#include "startup/NewWorkspaceDialog.h"
#include "watch/SyncWriteQueue.h"
#include "watch/WatchWindow.h"
#include "waveform/WaveformWidget.h"
#include "workstate/WorkStateManager.h"

#include <QScreen>
#include <QGuiApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QDockWidget>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTreeWidgetItem>

#include <cmath>

using targettest::WindowOnTarget;

namespace {

struct Expected {
    const char* path;
    double value;
};
// Constants of the firmware; its control loop never changes them. Drawn
// together they lie far enough apart to be told apart in a grab.
const Expected kMeasured[] = {{"g_testU8", 165}, {"g_testS8", -1}, {"g_testS16", -1234}};
const QString kCalibrated = QStringLiteral("g_testS32");
constexpr double kCalibratedBefore = -123456;
constexpr double kCalibratedAfter = -4321;
constexpr int kCycles = 25;
const QColor kPicked("#8b4513"); // a colour outside the palette
const QColor kRepicked("#191970"); // another one, picked after the restart

using targettest::elfVariable;

QStandardItem* projectVariable(ResourceExplorer* explorer, const QString& project, const QString& path)
{
    QStandardItem* root = targettest::childNamed(explorer->findProjectItem(project), QStringLiteral("变量引用"));
    for (int group = 0; root && group < root->rowCount(); ++group)
        for (int row = 0; row < root->child(group)->rowCount(); ++row)
            if (root->child(group)->child(row)->data(ItemRole::Path).toString() == path)
                return root->child(group)->child(row);
    return nullptr;
}

// Every sample of the channel has this value.
bool allSamplesAre(const ChannelSamples* samples, double value)
{
    if (!samples || samples->size() == 0) return false;
    for (int i = 0; i < samples->size(); ++i)
        if (samples->value(i) != value) return false;
    return true;
}

// A curve in a grab: the pixel row where most columns hold its colour.
struct Line {
    int row = -1;
    int pixels = 0;
};
// The plot's background: its most common colour.
QRgb backgroundOf(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(best)) best = it.key();
    return best;
}
// How much of `colour` an antialiased pixel holds over the background: 1 for
// the colour itself, about 0.5 for a line that falls between two pixel rows,
// 0 for a pixel of another colour (a grid line, another curve).
double shareOf(QRgb pixel, const QColor& colour, QRgb background)
{
    const double toColour[3] = {double(colour.red() - qRed(background)), double(colour.green() - qGreen(background)),
                                double(colour.blue() - qBlue(background))};
    const double toPixel[3] = {double(qRed(pixel) - qRed(background)), double(qGreen(pixel) - qGreen(background)),
                               double(qBlue(pixel) - qBlue(background))};
    double dot = 0, length = 0;
    for (int i = 0; i < 3; ++i) {
        dot += toColour[i] * toPixel[i];
        length += toColour[i] * toColour[i];
    }
    if (length == 0) return 0;
    const double share = dot / length;
    double off = 0;
    for (int i = 0; i < 3; ++i) off += std::pow(toPixel[i] - share * toColour[i], 2);
    constexpr double tolerance = 40;
    return share >= 0.15 && share <= 1.2 && off <= tolerance * tolerance ? share : 0;
}
// A line between two pixel rows is drawn into both, each with part of its
// colour: a column holds the line when the two rows together hold most of it.
Line lineOf(const QImage& image, const QColor& colour)
{
    const QRgb background = backgroundOf(image);
    QVector<double> shares(image.width() * (image.height() + 1), 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) shares[y * image.width() + x] = shareOf(image.pixel(x, y), colour, background);
    Line best;
    for (int y = 0; y < image.height(); ++y) {
        int columns = 0;
        for (int x = 0; x < image.width(); ++x)
            columns += shares[y * image.width() + x] + shares[(y + 1) * image.width() + x] >= 0.6 ? 1 : 0;
        if (columns > best.pixels) best = {y, columns};
    }
    return best;
}
// A drawn curve is a horizontal run across much of the plot.
constexpr int kLinePixels = 60;

class CoreLoop : public WindowOnTarget {
protected:
    MultiVarParamWindow* table() const { return window->multiVarParamWindow(); }

    // Saves what the view shows through its own request, under that name and format.
    QString saveShownData(const QString& name, int formatIndex)
    {
        QSignalSpy saved(window->waveformWidget(), &WaveformWidget::dataSetSaved);
        answerSaveDialog(name, formatIndex);
        emit window->waveformWidget()->saveDataRequested();
        EXPECT_EQ(saved.count(), 1);
        return saved.isEmpty() ? QString() : saved.first().at(2).toString();
    }
    void answerSaveDialog(const QString& name, int formatIndex)
    {
        driver.onDialog<SaveDataDialog>([name, formatIndex](SaveDataDialog* dialog) {
            dialog->nameEdit()->setText(name);
            dialog->formatCombo()->setCurrentIndex(formatIndex);
            dialog->okButton()->click();
        });
    }

    QStandardItem* dataNode(const QString& id)
    {
        return explorer()->findDataItemById(explorer()->findProjectItem(QStringLiteral("Motor")), id);
    }
    void doubleClickNode(QStandardItem* item)
    {
        ASSERT_NE(item, nullptr);
        DraggableTreeView* tree = explorer()->treeView();
        for (QStandardItem* parent = item->parent(); parent; parent = parent->parent()) tree->expand(parent->index());
        tree->scrollTo(item->index());
        const QPoint pos = tree->visualRect(item->index()).center();
        ASSERT_EQ(tree->indexAt(pos), item->index());
        QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, pos);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, pos);
    }

    // Sets a row's check box as a click on it does.
    void setRowChecked(const QString& name, bool checked)
    {
        const int row = table()->findVariableRow(name);
        ASSERT_GE(row, 0) << name.toStdString();
        table()->tableWidget()->item(row, MultiVarParamWindow::ColShown)->setCheckState(checked ? Qt::Checked
                                                                                                 : Qt::Unchecked);
    }
    // Clicks a row's colour swatch; the colour dialog answers `colour`.
    void pickColour(const QString& name, const QColor& colour)
    {
        MultiVarParamWindow::setColorPicker([colour](QWidget*, const QColor&) { return colour; });
        QTableWidget* grid = table()->tableWidget();
        const int row = table()->findVariableRow(name);
        ASSERT_GE(row, 0);
        grid->scrollToItem(grid->item(row, MultiVarParamWindow::ColName));
        const QRect cell(grid->columnViewportPosition(MultiVarParamWindow::ColColor), grid->rowViewportPosition(row),
                         grid->columnWidth(MultiVarParamWindow::ColColor), grid->rowHeight(row));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        MultiVarParamWindow::setColorPicker(nullptr);
    }

    // The view's grab shows the three measured curves in their rows' colours,
    // one above the other in the order of their values, and no curve of the
    // calibrated variable.
    void expectCurvesDrawn(const char* when)
    {
        SCOPED_TRACE(when);
        WaveformWidget* view = window->waveformWidget();
        QList<Line> lines;
        QImage image;
        const bool drawn = testsupport::waitFor(
            [&] {
                menuEntry("波形(&W)", "适应窗口(&F)"); // the ranges fitted to what is shown
                image = view->getPlotView()->grab().toImage();
                lines.clear();
                for (const Expected& e : kMeasured) lines << lineOf(image, table()->getVariableColor(e.path));
                for (const Line& line : lines)
                    if (line.pixels < kLinePixels) return false;
                return lines[0].row < lines[1].row && lines[1].row < lines[2].row;
            },
            10000);
        for (int i = 0; i < 3; ++i)
            EXPECT_GE(lines.value(i).pixels, kLinePixels)
                << kMeasured[i].path << " in " << table()->getVariableColor(kMeasured[i].path).name().toStdString();
        if (!drawn) image.save(QDir::temp().filePath("coreloop-probe.png"));
        EXPECT_TRUE(drawn) << tableRows().join("; ").toStdString() << " rows " << lines.value(0).row << ", " << lines.value(1).row << ", " << lines.value(2).row;
        // Its samples may be kept behind a hidden curve; nothing of it is drawn.
        const TKelPlotCurve* calibrated = view->getPlotView()->curve(kCalibrated);
        EXPECT_TRUE(calibrated == nullptr || !calibrated->isVisible()) << "the unchecked row's curve is hidden";
        if (lineOf(image, table()->getVariableColor(kCalibrated)).pixels >= kLinePixels / 2)
            image.save(QDir::temp().filePath("coreloop-probe.png"));
        EXPECT_LT(lineOf(image, table()->getVariableColor(kCalibrated)).pixels, kLinePixels / 2)
            << "the unchecked row draws nothing";
    }

    // Rows in order with colour and mark.
    QStringList tableRows() const
    {
        QStringList rows;
        for (const QString& name : table()->variableOrder())
            rows << QStringLiteral("%1 %2 %3").arg(name, table()->getVariableColor(name).name(),
                                                   table()->isVariableSelected(name) ? "on" : "off");
        return rows;
    }
};

TEST_F(CoreLoop, FromANewWorkspaceToARestartedWindow)
{
    openWindow();
    WaveformWidget* view = window->waveformWidget();
    ProjectManager* projects = ProjectManager::instance();
    ASSERT_NE(table(), nullptr);
    EXPECT_TRUE(window->dock(MainWindow::DockId::MultiVarParam)->isVisible()) << "the table's dock in Scope mode";

    // A workspace and a project, through the File menu.
    const QString workspaceFile = path("work/loop/loop.workspace");
    QDir().mkpath(path("work"));
    driver.onDialog<NewWorkspaceDialog>([this](NewWorkspaceDialog* dialog) {
        dialog->nameEdit()->setText("loop");
        dialog->dirEdit()->setText(path("work"));
        dialog->okButton()->click();
    });
    driver.answerBox(QMessageBox::Ok); // created
    menuEntry("文件(&F)", "新建工作区(&N)");
    ASSERT_EQ(projects->currentWorkspacePath(), workspaceFile);
    QDir().mkpath(path("work/loop/Motor"));
    driver.onDialog<CreateDialog>([this](CreateDialog* dialog) {
        dialog->nameEdit()->setText("Motor");
        dialog->pathEdit()->setText(path("work/loop/Motor"));
        dialog->okButton()->click();
    });
    menuEntry("文件(&F)", "新建工程(&C)");
    ASSERT_TRUE(testsupport::waitFor([&] { return projects->currentProjectName() == "Motor"; }));
    EXPECT_EQ(window->projectComboBox()->currentText(), "Motor");

    // The simulator's ELF file from the File menu, then variables into the
    // project and two of them into the watch list from their menu.
    QStringList shown;
    for (const Expected& e : kMeasured) shown << e.path;
    shown << kCalibrated;
    projects->setElfVariableOrder(elfPath, shown);
    driver.onDialog<QFileDialog>([this](QFileDialog* dialog) {
        dialog->selectFile(elfPath);
        static_cast<QDialog*>(dialog)->accept();
    });
    menuEntry("文件(&F)", "打开ELF文件(&E)");
    QStandardItem* elfItem = explorer()->findElfFileItem(elfPath);
    ASSERT_NE(elfItem, nullptr);
    EXPECT_TRUE(log.contains("已打开ELF文件: " + elfPath));
    // The opened file is recorded in the project with its side file's build id.
    ASSERT_EQ(projects->currentProject()->elfFileReferences().size(), 1);
    const QString buildId = projects->currentProject()->elfFileReferences()[0].buildId;
    EXPECT_FALSE(buildId.isEmpty());
    for (const QString& name : shown) ASSERT_TRUE(explorer()->addVariableToProject(elfVariable(elfItem, name))) << name.toStdString();
    for (const QString& name : {QStringLiteral("g_testU8"), kCalibrated}) {
        driver.chooseMenu("添加到Watch");
        testsupport::rightClickNode(explorer(), projectVariable(explorer(), "Motor", name));
        ASSERT_TRUE(driver.idle());
    }
    ASSERT_EQ(window->watchWindow()->variableCount(), 2);

    // Connect through the Tools menu with the device of the tree.
    addSimulatorDevice();
    menuEntry("工具(&T)", "连接设备(&C)");
    ASSERT_TRUE(testsupport::waitFor(
        [] { return ProjectManager::instance()->isSerialDeviceConnected(QStringLiteral("Sim")); }, 15000));
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains(QStringLiteral("XCP 状态: 已连接")); }, 5000));
    EXPECT_EQ(window->xcpStatusLabel()->property("status").toString(), "connected");
    // The connection's build-id check finds the firmware the ELF file belongs to.
    EXPECT_TRUE(testsupport::waitFor([&] { return log.contains("[BuildId] host 与设备 build-id 匹配: " + buildId); }));

    // DAQ from the Acquisition menu: the table lists what DAQ measures, every
    // new row shown, and the curves fill with the values the target serves.
    menuEntry("采集(&D)", "开始采集(&S)");
    EXPECT_EQ(table()->variableOrder(), shown);
    EXPECT_EQ(table()->getSelectedVariableNames().size(), 4);
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            const ChannelSamples* s = view->channelSamples(kMeasured[2].path);
            return s && s->size() >= kCycles;
        },
        20000))
        << "no DAQ data in the view";
    ASSERT_TRUE(testsupport::waitFor([&] { return window->daqStatusLabel()->property("status") == "running"; }));
    for (const Expected& e : kMeasured) EXPECT_TRUE(allSamplesAre(view->channelSamples(e.path), e.value)) << e.path;
    EXPECT_TRUE(allSamplesAre(view->channelSamples(kCalibrated), kCalibratedBefore));
    for (const QString& name : shown) EXPECT_TRUE(view->hasWaveform(name)) << name.toStdString();

    // Unchecking a row hides its curve; the others are drawn in their colours.
    setRowChecked(kCalibrated, false);
    expectCurvesDrawn("live");
    // A colour picked for a row recolours its curve.
    const QColor before = table()->getVariableColor(kMeasured[0].path);
    pickColour(kMeasured[0].path, kPicked);
    EXPECT_EQ(table()->getVariableColor(kMeasured[0].path), kPicked);
    expectCurvesDrawn("recoloured");
    EXPECT_LT(lineOf(view->getPlotView()->grab().toImage(), before).pixels, kLinePixels / 2) << "the old colour is gone";
    // Checked again, the calibrated variable's curve comes back (and is saved).
    setRowChecked(kCalibrated, true);
    ASSERT_TRUE(view->hasWaveform(kCalibrated));
    EXPECT_TRUE(view->getPlotView()->curve(kCalibrated)->isVisible());

    // A Scope configuration chosen in the tree while DAQ runs asks about the
    // unsaved samples before anything stops: after Cancel DAQ still runs.
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(projects->currentProject());
    ScopeConfigInstance* scope = configs->createDefaultScopeConfigInstance();
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::Scope, scope));
    driver.answerBox(QMessageBox::Cancel);
    emit explorer()->scopeConfigActivated("Motor", scope->id);
    EXPECT_TRUE(projects->xcpMasterWrapper()->isDaqRunning());
    EXPECT_TRUE(view->isAcquiring());
    EXPECT_TRUE(configs->activeConfigInstanceId(AcquisitionMode::Scope).isEmpty());

    // Stop from the menu, then save the measurement in both formats: first
    // through "保存工程", which offers to save the measurement too.
    menuEntry("采集(&D)", "停止采集(&T)");
    EXPECT_TRUE(log.contains("工程 'Motor' DAQ已停止"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !projects->currentProject()->isVarListHeldByLibrary(); }, 10000));
    EXPECT_FALSE(view->isAcquiring());
    // A calibration value typed into the watch list and written (the watch
    // list writes only while no DAQ runs): the target holds it.
    QSignalSpy processed(window->watchWindow()->syncWriteQueue(), &SyncWriteQueue::queueProcessed);
    window->watchWindow()->findRow(kCalibrated)->setText(3, QString::number(kCalibratedAfter));
    QMetaObject::invokeMethod(window->watchWindow(), "onSyncWriteClicked");
    ASSERT_TRUE(testsupport::waitFor([&] { return processed.count() == 1; }, 10000));
    EXPECT_EQ(processed.first().at(0).toInt(), 1);
    EXPECT_EQ(processed.first().at(1).toInt(), 0);
    EXPECT_EQ(peek(kCalibrated, 4), "1fefffff") << "-4321, little-endian";

    const int held = view->channelSamples(kMeasured[0].path)->size();
    QSignalSpy saved(view, &WaveformWidget::dataSetSaved);
    driver.answerBox(QMessageBox::Yes); // also the measurement
    answerSaveDialog("run1", 0);
    menuEntry("文件(&F)", "保存工程(&V)");
    ASSERT_EQ(saved.count(), 1);
    const QString xcpdataId = saved.first().at(2).toString();
    const QString mdfId = saveShownData("run1_mdf", 1);
    ASSERT_FALSE(xcpdataId.isEmpty());
    ASSERT_FALSE(mdfId.isEmpty());
    const QString dataDir = path("work/loop/Motor/Data");
    EXPECT_TRUE(QFileInfo::exists(dataDir + "/run1.xcpdata"));
    EXPECT_TRUE(QFileInfo::exists(dataDir + "/run1_mdf.mf4"));

    // The stored data set opened by a double click on its node: the table
    // lists its channels with their colours and marks; with the calibrated
    // row unchecked, the same curves at the same values.
    log.clear();
    doubleClickNode(dataNode(xcpdataId));
    ASSERT_EQ(view->getCurrentMainDataId(), xcpdataId);
    ASSERT_EQ(view->channelSamples(kMeasured[0].path)->size(), held) << "every sample was saved";
    EXPECT_EQ(table()->getVariableColor(kMeasured[0].path), kPicked) << "saved with the data set";
    EXPECT_TRUE(table()->isAnalysisMode());
    setRowChecked(kCalibrated, false);
    expectCurvesDrawn("stored, double click");
    // Ticking rows of stored data never changes the project.
    EXPECT_FALSE(projects->currentProject()->isModified());

    // Zoomed into and restyled; then a layout change, and the window closes
    // from its File menu.
    const double first = view->channelSamples(kMeasured[0].path)->firstTime();
    const double last = view->channelSamples(kMeasured[0].path)->time(held - 1);
    const TKelPlotRange zoom{first + (last - first) / 4, first + (last - first) / 2};
    view->getPlotView()->setXRange(zoom);
    view->getPlotView()->setYRange(TKelPlotRange{-2000, 500}, 0);
    view->setWaveformStyle(kMeasured[1].path, Qt::DashLine);
    window->resize(1300, 850);
    menuEntry("视图(&V)", "资源管理器(&E)");
    EXPECT_FALSE(window->dock(MainWindow::DockId::ResourceExplorer)->isVisible());
    const QStringList rowsAtClose = tableRows();
    menuEntry("文件(&F)", "退出(&Q)");
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(projects->xcpMasterWrapper()->isConnected()) << "closing releases the link";
    const QString stateFile = WorkStateManager::instance()->getWorkStateFilePath();
    {
        WorkStateManager fromFile(stateFile);
        const ProjectWorkState state = fromFile.loadProjectWorkState("Motor");
        EXPECT_EQ(state.dataId, xcpdataId);
        EXPECT_DOUBLE_EQ(state.mainXMin, zoom.lower);
        EXPECT_EQ(state.waveformStyles.value(kMeasured[1].path).lineStyle, Qt::DashLine);
    }

    // A new program: nothing of the old one but its files and settings.
    window.reset();
    delete ProjectManager::instance();
    SuperVarManager::instance()->clear();
    XcpModeManager::instance()->reset();
    openWindow(workspaceFile);
    projects = ProjectManager::instance();
    view = window->waveformWidget();
    log.clear();
    window->loadWorkStateAsync();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("✓ 视图及项目数据加载完成"); }, 20000));
    ASSERT_TRUE(testsupport::waitFor([&] { return projects->currentProjectName() == "Motor"; }));
    EXPECT_EQ(window->projectComboBox()->currentText(), "Motor");
    // The size it closed with, fitted to the small test screen as far as the
    // docks shown let the window shrink; a dock shown by the restore fits the
    // window again with its frame, which may take the frame's height off.
    const QSize area = QGuiApplication::primaryScreen()->availableGeometry().size();
    const QSize closed = QSize(1300, 850).boundedTo(area).expandedTo(window->minimumSizeHint());
    const int frame = window->frameGeometry().height() - window->height();
    EXPECT_EQ(window->width(), closed.width());
    EXPECT_LE(window->height(), closed.height());
    EXPECT_GE(window->height(), closed.height() - frame);
    EXPECT_FALSE(window->dock(MainWindow::DockId::ResourceExplorer)->isVisible());
    EXPECT_EQ(tableRows(), rowsAtClose) << "rows, colours and marks";
    QStringList variables;
    for (const QVariantMap& v : explorer()->getProjectVariables("Motor")) variables << v.value("path").toString();
    variables.sort();
    shown.sort();
    EXPECT_EQ(variables, shown);
    ASSERT_EQ(window->watchWindow()->variableCount(), 2);
    EXPECT_EQ(window->watchWindow()->projectName(), "Motor");
    QStringList watched{window->watchWindow()->getVariableName(0), window->watchWindow()->getVariableName(1)};
    watched.sort();
    EXPECT_EQ(watched, (QStringList{kCalibrated, "g_testU8"}));

    // The saved data sets come back from the tree's "加载" with their values,
    // the view and the styles they were last shown with; every curve in its
    // row's colour (the MDF4 file stores none), the row unchecked before the
    // restart still unchecked and its curve not drawn.
    menuEntry("视图(&V)", "资源管理器(&E)");
    for (const QString& id : {xcpdataId, mdfId}) {
        SCOPED_TRACE(id.toStdString());
        driver.chooseMenu("加载");
        testsupport::rightClickNode(explorer(), dataNode(id));
        ASSERT_TRUE(driver.idle());
        ASSERT_EQ(view->getCurrentMainDataId(), id);
        for (const Expected& e : kMeasured) {
            EXPECT_TRUE(allSamplesAre(view->channelSamples(e.path), e.value)) << e.path;
            EXPECT_EQ(view->channelSamples(e.path)->size(), held) << e.path;
            EXPECT_EQ(view->getChannelStyles().value(e.path).color.name(), table()->getVariableColor(e.path).name())
                << e.path;
        }
        EXPECT_TRUE(allSamplesAre(view->channelSamples(kCalibrated), kCalibratedBefore)) << "measured before the write";
        EXPECT_EQ(tableRows(), rowsAtClose) << "rows, colours and marks";
        // Its samples may be kept behind a hidden curve; nothing of it is drawn.
        const TKelPlotCurve* calibrated = view->getPlotView()->curve(kCalibrated);
        EXPECT_TRUE(calibrated == nullptr || !calibrated->isVisible()) << "the unchecked row's curve is hidden";
    }
    // A row recoloured while another data set is shown: the data set whose
    // styles come back with the work state is drawn in the row's new colour.
    pickColour(kMeasured[2].path, kRepicked);
    log.clear();
    driver.chooseMenu("加载");
    testsupport::rightClickNode(explorer(), dataNode(xcpdataId));
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("[MainWindow] Restored waveform range for project: Motor"); }));
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("[MainWindow] Restored waveform styles for project: Motor"); }));
    EXPECT_DOUBLE_EQ(view->getXAxisRange().lower, zoom.lower);
    EXPECT_DOUBLE_EQ(view->getXAxisRange().upper, zoom.upper);
    EXPECT_EQ(view->getWaveformStyle(kMeasured[1].path).lineStyle, Qt::DashLine);
    EXPECT_EQ(table()->getVariableColor(kMeasured[2].path), kRepicked);
    EXPECT_FALSE(table()->isVariableSelected(kCalibrated));
    expectCurvesDrawn("stored, after the restart");

    // The device comes back with the workspace: connecting needs nothing more.
    connectThroughToolBar();
}

} // namespace

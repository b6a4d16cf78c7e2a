// The power-on recorder as a new user meets it, offscreen in the real main
// window against the simulated target over a pseudo-terminal: the window
// opened from the tree, prepared with the target switched off, the
// connection attempts counted, the target switched on, the upload kept as a
// record file, shown as a waveform and saved into the project; and the
// pre-recording of a target matched against the window's variables.
#include "ModalDriver.h"
#include "TargetSimProcess.h"
#include "TempProject.h"
#include "TestSupport.h"
#include "TreeClick.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/AcquisitionConfigManager.h"
#include "acquisition/ProjectBinding.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "explorer/ResourceExplorer.h"
#include "mainwindow/MainWindow.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"
#include "recorder/PoweronRecorderWindow.h"
#include "recorder/PoweronRecords.h"
#include "xcp/ModeManager.h"
#include "xcp/XcpMasterWrapper.h"
#include "xcp/XcpModeManager.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct SimVar {
    const char* name;
    quint8 size;
    const char* type;
};
// Float, negative and unsigned values of every size.
const QList<SimVar> SIM_VARS = {
    {"g_testFloat", 4, "float"}, {"g_testS16", 2, "int16_t"},  {"g_testU8", 1, "uint8_t"},
    {"g_testS32", 4, "int32_t"}, {"g_testU16", 2, "uint16_t"}, {"g_testS8", 1, "int8_t"},
    {"g_testU32", 4, "uint32_t"},
};

struct AcquisitionInstalled {
    AcquisitionInstalled() { AcquisitionProjectBinding::install(); }
};

QStandardItem* childNamed(QStandardItem* parent, const QString& text)
{
    for (int row = 0; parent && row < parent->rowCount(); ++row)
        if (parent->child(row)->text() == text) return parent->child(row);
    return nullptr;
}

class PoweronWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.ok());
        XcpModeManager::instance()->reset();
        ModeManager::instance()->requestWaveformModeSwitch(WaveformMode::Scope);
        ASSERT_TRUE(sim.start());
        ASSERT_EQ(sim.command("power off"), "OK");
        for (const SimVar& var : SIM_VARS) {
            const QStringList reply = sim.command(QString("sym ") + var.name).split(' ');
            ASSERT_EQ(reply.value(0), "OK");
            addresses << reply[1].toUInt(nullptr, 16);
        }
        window = std::make_unique<MainWindow>(false, QString());
        window->setProcessStarter([](const QString&, const QStringList&) { return false; });
        window->setQuitter([] {});
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        for (Project* project : ProjectManager::instance()->allProjects())
            window->resourceExplorer()->addExistingProject(project);
        window->updateProjectComboBox();
        SerialDeviceConfig device;
        device.name = "Sim";
        device.port = sim.devicePath();
        ProjectManager::instance()->currentWorkspace()->setTargetMachineConfigs({device.toVariantMap()});
        window->resourceExplorer()->loadTargetMachineConfigs();
        session = ProjectManager::instance()->xcpMasterWrapper();
        ASSERT_NE(session, nullptr);
        PoweronTimings timings;
        timings.retryMs = 20;
        timings.statusCheckMs = 50;
        session->setPoweronTimings(timings);
        recorder = window->poweronRecorderWindow();
        ASSERT_NE(recorder, nullptr);
        configs = AcquisitionProjectBinding::acquisitionConfigManager(temp.project());
        ASSERT_NE(configs, nullptr);
    }
    void TearDown() override
    {
        if (session) session->poweronRecorderAbort();
        window.reset();
        sim.stop();
        XcpModeManager::instance()->reset();
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();
        EXPECT_TRUE(driver.idle()) << "answers left unused";
    }

    // The project's power-on configuration with the first `count` simulator
    // variables; `addressOf` may move one.
    void configure(int count, bool preRecord, int movedIndex = -1)
    {
        PoweronRecorderConfigInstance* instance = configs->getOrCreateDefaultPoweronRecorderConfigInstance();
        instance->durationMs = 50;
        instance->samplePeriodUs = 500;
        instance->usePreRec = preRecord;
        instance->variables.clear();
        for (int i = 0; i < count; ++i) {
            PoweronRecorderVariable v;
            v.name = SIM_VARS[i].name;
            v.type = SIM_VARS[i].type;
            v.size = SIM_VARS[i].size;
            const quint32 address = i == movedIndex ? addresses[SIM_VARS.size() - 1] : addresses[i];
            v.address = QString("0x%1").arg(address, 8, 16, QChar('0'));
            instance->variables.append(v);
        }
    }

    // Opens the window as a user does: the tree's "Power-on Recorder配置" node, its menu.
    void openFromTree()
    {
        QStandardItem* project = window->resourceExplorer()->findProjectItem(temp.project()->name());
        driver.chooseMenu("打开Power-on Recorder窗口");
        testsupport::rightClickNode(window->resourceExplorer(), childNamed(project, "Power-on Recorder配置"));
        ASSERT_TRUE(driver.idle());
        ASSERT_TRUE(window->dock(MainWindow::DockId::PoweronRecorder)->isVisible());
    }

    // Prepares with the target off, then switches it on.
    void prepareAndSwitchOn()
    {
        ASSERT_TRUE(recorder->prepareButton()->isEnabled());
        QTest::mouseClick(recorder->prepareButton(), Qt::LeftButton);
        ASSERT_TRUE(testsupport::waitFor([&] { return recorder->connectCountLabel()->text().toInt() >= 3; }, 10000))
            << "no connection attempts counted";
        EXPECT_EQ(recorder->statusLabel()->text(), "正在连接目标机...");
        ASSERT_EQ(sim.command("power on"), "OK");
    }

    bool waitWindowState(int state, int timeoutMs = 20000)
    {
        return testsupport::waitFor([&] { return recorder->state() == state; }, timeoutMs);
    }

    QByteArray simRecording()
    {
        const QString reply = sim.command("por dump");
        return reply.startsWith("OK ") ? QByteArray::fromHex(reply.mid(3).toLatin1()) : QByteArray();
    }

    // The value of variable `v` of sample `i` of raw bytes, read here on its own.
    static double expectedValue(const QByteArray& raw, int sampleSize, int offset, const SimVar& var)
    {
        const char* at = raw.constData() + offset;
        quint32 bits = 0;
        for (int k = 0; k < var.size; ++k) bits |= quint32(quint8(at[k])) << (8 * k);
        const QString type = var.type;
        if (type == "float") {
            float f;
            memcpy(&f, &bits, 4);
            return f;
        }
        if (type.startsWith("int")) return var.size == 1 ? qint8(bits) : var.size == 2 ? qint16(bits) : qint32(bits);
        Q_UNUSED(sampleSize)
        return bits;
    }

    void expectDecodedAsRecorded(XcpData* data, const QByteArray& raw, int count)
    {
        int sample = 0;
        for (int i = 0; i < count; ++i) sample += SIM_VARS[i].size;
        const int samples = raw.size() / sample;
        ASSERT_GT(samples, 0);
        int offset = 0;
        for (int v = 0; v < count; ++v) {
            SCOPED_TRACE(SIM_VARS[v].name);
            const QVector<XcpDataPoint> points = data->channelData().value(SIM_VARS[v].name).points;
            ASSERT_EQ(points.size(), samples);
            for (int i = 0; i < samples; ++i) {
                EXPECT_EQ(points[i].time, i * 0.5);
                EXPECT_EQ(points[i].value, expectedValue(raw, sample, i * sample + offset, SIM_VARS[v]));
            }
            offset += SIM_VARS[v].size;
        }
    }

    AcquisitionInstalled installed;
    testsupport::TempProject temp{"P1"};
    testsupport::ModalDriver driver;
    TargetSimProcess sim;
    std::unique_ptr<MainWindow> window;
    XcpMasterWrapper* session = nullptr;
    PoweronRecorderWindow* recorder = nullptr;
    AcquisitionConfigManager* configs = nullptr;
    QList<quint32> addresses;
};

TEST_F(PoweronWindowTest, NewUserRecordsFromSwitchOnViewsAndSavesTheRecord)
{
    configure(SIM_VARS.size(), false);
    openFromTree();
    EXPECT_EQ(recorder->variableList()->count(), SIM_VARS.size());
    EXPECT_EQ(recorder->statusLabel()->text(), "就绪");
    prepareAndSwitchOn();
    ASSERT_TRUE(waitWindowState(8));
    EXPECT_EQ(recorder->statusLabel()->text(), "录制完毕 ✓");
    EXPECT_EQ(recorder->prepareButton()->text(), "重新准备");
    const QByteArray recorded = simRecording();
    ASSERT_EQ(recorded.size(), 100 * 18);

    // The record file on disk holds the target's bytes and their layout.
    ASSERT_EQ(recorder->dataTable()->rowCount(), 1);
    const QString dir = PoweronRecordStore::dataDir(temp.project()->projectDir());
    const QStringList files = QDir(dir).entryList({"poweron_*.bin"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    PoweronRecDataRecord stored;
    ASSERT_TRUE(PoweronRecordStore::read(QDir(dir).filePath(files[0]), stored));
    EXPECT_EQ(stored.data, recorded);
    EXPECT_TRUE(stored.hasLayout);
    EXPECT_EQ(stored.layout.size(), SIM_VARS.size());
    EXPECT_EQ(stored.periodUs, 500);

    // A double click shows it as a waveform: a data set of the project.
    QTableWidget* table = recorder->dataTable();
    const QRect cell = table->visualItemRect(table->item(0, 1));
    ASSERT_TRUE(table->viewport()->rect().contains(cell.center()))
        << "row not on screen: " << cell.y() << " in " << table->viewport()->height();
    // A double click as the platform delivers it: press, release, then the double click.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    XcpData* shown = nullptr;
    ASSERT_TRUE(testsupport::waitFor([&] {
        for (XcpData* data : temp.project()->dataManager()->getAllData())
            if (data->name() == "Power-on " + stored.name) shown = data;
        return shown != nullptr;
    }));
    expectDecodedAsRecorded(shown, recorded, SIM_VARS.size());
    EXPECT_TRUE(QFile::exists(QDir(temp.project()->projectDir()).filePath("Data/.temp/poweron/" + shown->id() + ".xcpdata")));

    // "保存到工程" keeps it as a data set file of the project.
    driver.chooseMenu("保存到工程");
    driver.onDialog<QDialog>([](QDialog* dialog) {
        dialog->findChild<QLineEdit*>()->setText("上电录制1");
        dialog->accept();
    });
    emit table->customContextMenuRequested(cell.center());
    ASSERT_TRUE(driver.idle());
    const QStringList saved = QDir(temp.dataDir()).entryList({"*.xcpdata"}, QDir::Files);
    ASSERT_EQ(saved, QStringList{"上电录制1.xcpdata"}) << "the file carries the name the user gave, not an id";
    XcpData reloaded;
    ASSERT_TRUE(reloaded.load(QDir(temp.dataDir()).filePath(saved[0])));
    EXPECT_EQ(reloaded.name(), "上电录制1");
    expectDecodedAsRecorded(&reloaded, recorded, SIM_VARS.size());
}

// The target loses its power in the middle of the upload (held after its
// first 512 bytes, then switched off): the lost link ends the flow, the
// bytes that arrived are kept as a record marked incomplete, holding the
// target's first bytes, and the dock says how much was kept and why.
TEST_F(PoweronWindowTest, AnUploadCutByAPowerLossKeepsWhatArrivedMarkedIncomplete)
{
    configure(SIM_VARS.size(), false);
    openFromTree();
    ASSERT_EQ(sim.command("por fault stall 512"), "OK");
    prepareAndSwitchOn();
    ASSERT_TRUE(waitWindowState(7));
    // 512 of 1,800 bytes: the bar is their share, beside the whole samples and bytes that came.
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder->progressBar()->value() == 512 * 100 / 1800; }))
        << recorder->progressBar()->value();
    EXPECT_EQ(recorder->sampleCountLabel()->text(), "28");
    EXPECT_EQ(recorder->dataSizeLabel()->text(), "512 bytes");
    const QByteArray recorded = simRecording();
    ASSERT_EQ(recorded.size(), 1800);
    driver.answerBox(QMessageBox::Ok);
    ASSERT_EQ(sim.command("power off"), "OK");
    ASSERT_TRUE(waitWindowState(9, 30000)) << "the lost link did not end the flow";
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 10000)) << "the lost link was not told";

    EXPECT_EQ(recorder->statusLabel()->text(), "错误");
    EXPECT_EQ(recorder->detailLabel()->text(), "上传中断（连接断开）：已收到 512 / 1800 字节（28 个采样），已保存为不完整记录");
    EXPECT_EQ(recorder->sampleCountLabel()->text(), "28");
    EXPECT_EQ(recorder->progressBar()->value(), 28) << "what arrived, not how far the upload was";
    ASSERT_EQ(recorder->dataTable()->rowCount(), 1);
    EXPECT_EQ(recorder->dataTable()->item(0, 2)->text(), "28 (不完整)");
    // The record file holds what arrived and says it is incomplete, also
    // when the folder is read again.
    const QString dir = PoweronRecordStore::dataDir(temp.project()->projectDir());
    QStringList damaged;
    const QList<PoweronRecDataRecord> stored = PoweronRecordStore::load(dir, &damaged);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(damaged.isEmpty());
    EXPECT_TRUE(stored[0].incomplete);
    EXPECT_EQ(stored[0].expectedSize, 1800u);
    EXPECT_EQ(stored[0].data, recorded.left(512));
    EXPECT_TRUE(stored[0].hasLayout);
    EXPECT_EQ(stored[0].layout.size(), SIM_VARS.size());
}

// The target ends the upload 200 bytes short of what it announced (`por
// fault short 200`): the bytes that came are kept as a record marked
// incomplete, and the dock says so with what arrived.
TEST_F(PoweronWindowTest, AnUploadTheTargetEndsShortKeepsWhatArrived)
{
    configure(SIM_VARS.size(), false);
    openFromTree();
    ASSERT_EQ(sim.command("por fault short 200"), "OK");
    prepareAndSwitchOn();
    ASSERT_TRUE(waitWindowState(9, 30000)) << recorder->statusLabel()->text().toStdString();
    const QByteArray recorded = simRecording();
    ASSERT_EQ(recorded.size(), 1800);
    EXPECT_EQ(recorder->detailLabel()->text(), "上传中断（目标机结束了上传）：已收到 1600 / 1800 字节（88 个采样），已保存为不完整记录");
    EXPECT_EQ(recorder->sampleCountLabel()->text(), "88");
    EXPECT_EQ(recorder->progressBar()->value(), 88);
    ASSERT_EQ(recorder->dataTable()->rowCount(), 1);
    EXPECT_EQ(recorder->dataTable()->item(0, 2)->text(), "88 (不完整)");
    const QList<PoweronRecDataRecord> stored =
        PoweronRecordStore::load(PoweronRecordStore::dataDir(temp.project()->projectDir()), nullptr);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored[0].incomplete);
    EXPECT_EQ(stored[0].expectedSize, 1800u);
    EXPECT_EQ(stored[0].data, recorded.left(1600));
}

// Commands of the flow the target refuses (`err c0 22`): the dock tells the
// refusal with what was refused and the reason in words.
TEST_F(PoweronWindowTest, RefusalsAreToldWithTheirReason)
{
    struct Case {
        const char* what;
        bool preRecord;
        const char* fault;
        const char* detail;
    } const cases[] = {
        {"configuration", false, "err c0 22 1", "错误：目标机拒绝了“下发Power-on配置”：参数超出范围（OUT_OF_RANGE）"},
        {"start of the pre-recording's upload", true, "err c0 22 1 skip 1",
         "错误：目标机拒绝了“开始上传 (START_UPLOAD)”：参数超出范围（OUT_OF_RANGE）"},
    };
    // A first recording leaves its configuration (and a recording) on the target.
    configure(3, false);
    openFromTree();
    prepareAndSwitchOn();
    ASSERT_TRUE(waitWindowState(8));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session->poweronRecorderAbort();
        ASSERT_EQ(sim.command("power off"), "OK");
        configure(3, c.preRecord);
        openFromTree();
        ASSERT_EQ(sim.command(c.fault), "OK");
        prepareAndSwitchOn();
        ASSERT_TRUE(waitWindowState(9)) << recorder->statusLabel()->text().toStdString();
        EXPECT_EQ(recorder->detailLabel()->text(), c.detail);
        ASSERT_EQ(sim.command("err off"), "OK");
    }
}

// The target's pre-recording against the window's variables.
struct PreRecCase {
    const char* name;
    int targetCount;    // variables the target was configured with before (0: never configured)
    int windowCount;    // variables of the window
    int movedIndex;     // a window variable at another address (-1: none)
    bool uploadsByItself;
};

class PoweronPreRecTest : public PoweronWindowTest, public ::testing::WithParamInterface<PreRecCase> {};

TEST_P(PoweronPreRecTest, MatchesTheTargetsLayout)
{
    const PreRecCase& c = GetParam();
    if (c.targetCount > 0) {
        // A first recording leaves its configuration on the target.
        configure(c.targetCount, false);
        openFromTree();
        prepareAndSwitchOn();
        ASSERT_TRUE(waitWindowState(8));
        QTest::mouseClick(recorder->abortButton(), Qt::LeftButton); // disabled once complete: no effect
        session->poweronRecorderAbort();
        ASSERT_EQ(sim.command("power off"), "OK");
    }
    configure(c.windowCount, true, c.movedIndex);
    openFromTree();
    ASSERT_TRUE(recorder->preRecCheckBox()->isChecked());
    prepareAndSwitchOn();
    if (c.targetCount == 0) {
        // Nothing pre-recorded: the session records from now on instead.
        ASSERT_TRUE(waitWindowState(8));
        EXPECT_EQ(recorder->dataTable()->rowCount(), 1);
        return;
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder->preRecLabel()->text().startsWith("预录制变量映射"); }));
    const QString label = recorder->preRecLabel()->text();
    if (c.uploadsByItself) {
        EXPECT_FALSE(label.contains("≠")) << label.toStdString();
        ASSERT_TRUE(waitWindowState(8)) << "the matching pre-recording was not uploaded";
    } else {
        if (c.movedIndex >= 0) EXPECT_TRUE(label.contains("≠ 本地配置")) << label.toStdString();
        EXPECT_TRUE(recorder->continueUploadButton()->isVisible());
        EXPECT_TRUE(recorder->preRecLabel()->styleSheet().contains("#FFF3E0"));
        // Longer than the automatic start would take, in the target's own time.
        const QRegularExpression events(" events=(\\d+)");
        const qint64 from = events.match(sim.command("stats")).captured(1).toLongLong();
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return events.match(sim.command("stats")).captured(1).toLongLong() >= from + 300; }, 20000));
        EXPECT_EQ(recorder->state(), 4) << "uploaded without the user";
        QTest::mouseClick(recorder->continueUploadButton(), Qt::LeftButton);
        ASSERT_TRUE(waitWindowState(8));
    }
    ASSERT_GE(recorder->dataTable()->rowCount(), 1);
    const PoweronRecDataRecord record = recorder->dataRecords().first();
    EXPECT_EQ(record.data, simRecording());
    // Decoded with the target's layout, whatever the window holds.
    ASSERT_EQ(record.layout.size(), c.targetCount);
    for (int i = 0; i < c.targetCount; ++i) EXPECT_EQ(record.layout[i].address, addresses[i]);
}

INSTANTIATE_TEST_SUITE_P(Cases, PoweronPreRecTest,
                         ::testing::Values(PreRecCase{"SameLayout", 3, 3, -1, true},
                                           PreRecCase{"AnotherAddress", 3, 3, 1, false},
                                           PreRecCase{"FewerWindowVariables", 3, 2, -1, false},
                                           PreRecCase{"NoPreRecording", 0, 2, -1, false}),
                         [](const ::testing::TestParamInfo<PreRecCase>& info) { return std::string(info.param.name); });

TEST_F(PoweronWindowTest, RefusesWhatItCannotRecord)
{
    // More than ten variables: not loaded, nothing to prepare.
    PoweronRecorderConfigInstance* instance = configs->getOrCreateDefaultPoweronRecorderConfigInstance();
    for (int i = 0; i < 11; ++i) {
        PoweronRecorderVariable v;
        v.name = QString("v%1").arg(i);
        v.size = 2;
        v.address = "0x100";
        instance->variables.append(v);
    }
    openFromTree();
    EXPECT_TRUE(recorder->variables().isEmpty());
    EXPECT_TRUE(recorder->configLabel()->text().contains("超过上限 10")) << recorder->configLabel()->text().toStdString();
    EXPECT_FALSE(recorder->prepareButton()->isEnabled());

    // Without a serial device the user is told so.
    configure(2, false);
    openFromTree();
    ProjectManager::instance()->currentWorkspace()->setTargetMachineConfigs({});
    window->resourceExplorer()->loadTargetMachineConfigs();
    driver.answerBox(QMessageBox::Ok);
    QTest::mouseClick(recorder->prepareButton(), Qt::LeftButton);
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.value(0), "未配置设备|未配置串口设备，请先在资源浏览器中添加并激活设备。");
    EXPECT_EQ(recorder->state(), 0);
}

} // namespace

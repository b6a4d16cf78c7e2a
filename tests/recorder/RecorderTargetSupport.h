#pragma once

// The triggered recorder's window tests against the simulated target: the
// variables it records, reading the simulator's bytes as their types, and the
// fixture that makes a workspace, a project with those variables, connects
// and activates a Recorder configuration of them.
#include "MainWindowTargetSupport.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/ProjectBinding.h"
#include "configdialogs/ConfigDetailDialog.h"
#include "data/XcpData.h"
#include "recorder/RecorderManager.h"
#include "recorder/RecorderTempDataManager.h"
#include "recorder/RecorderTriggerDialog.h"
#include "recorder/RecorderVariablesDialog.h"
#include "recorder/RecorderWindow.h"
#include "startup/CreateDialog.h"
#include "startup/NewWorkspaceDialog.h"
#include "waveform/WaveformWidget.h"
#include "xcpcore/xcp_master.h"

#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTreeWidget>

#include <cmath>
#include <functional>
#include <cstring>

namespace rectarget {

using targettest::WindowOnTarget;

struct Variable {
    const char* path;
    const char* type;
    int size;
};
// One of each kind the recorder reads; the simulator holds their values.
const Variable kVariables[] = {{"g_testS8", "int8_t", 1},
                               {"g_testS16", "int16_t", 2},
                               {"g_testU16", "uint16_t", 2},
                               {"g_testS32", "int32_t", 4},
                               {"g_testFloat", "float", 4}};
constexpr int kPeriodUs = 100;

// The simulator's bytes of one sample's variable, read as the firmware's type.
inline double decode(const QByteArray& bytes, int at, const Variable& v)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + at;
    const QString type = QString::fromLatin1(v.type);
    if (type == "int8_t") return qint8(p[0]);
    if (type == "int16_t") return qint16(quint16(p[0] | (p[1] << 8)));
    if (type == "uint16_t") return quint16(p[0] | (p[1] << 8));
    const quint32 raw = quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
    if (type == "float") {
        float value;
        std::memcpy(&value, &raw, 4);
        return value;
    }
    return qint32(raw);
}

using targettest::elfVariable;

// The texts of the labels a window shows.
inline QStringList shownTexts(const QWidget* window)
{
    QStringList texts;
    for (const QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisibleTo(window) && !label->text().isEmpty()) texts << label->text();
    return texts;
}

class RecorderOnTarget : public WindowOnTarget {
protected:
    RecorderWindow* recorder() const { return window->recorderWindow(); }
    RecorderManager* manager() const { return window->recorderManager(); }
    Project* project() const { return ProjectManager::instance()->getProject("Motor"); }
    AcquisitionConfigManager* configs() const { return AcquisitionProjectBinding::acquisitionConfigManager(project()); }

    // A new workspace and project from the File menu, the simulator's ELF
    // file (listing also the globals `alsoListed`), the variables into the
    // project, the device connected, and a Recorder configuration of them
    // activated from the tree.
    void prepare(bool connectLink = true, const QStringList& alsoListed = {})
    {
        openWindow();
        newWorkspace("rec");
        QDir().mkpath(path("work/rec/Motor"));
        driver.onDialog<CreateDialog>([this](CreateDialog* dialog) {
            dialog->nameEdit()->setText("Motor");
            dialog->pathEdit()->setText(path("work/rec/Motor"));
            dialog->okButton()->click();
        });
        menuEntry("文件(&F)", "新建工程(&C)");
        ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->currentProjectName() == "Motor"; }));
        QStringList shown;
        for (const Variable& v : kVariables) shown << v.path;
        ProjectManager::instance()->setElfVariableOrder(elfPath, shown + alsoListed);
        driver.onDialog<QFileDialog>([this](QFileDialog* dialog) {
            dialog->selectFile(elfPath);
            static_cast<QDialog*>(dialog)->accept();
        });
        menuEntry("文件(&F)", "打开ELF文件(&E)");
        QStandardItem* elfItem = explorer()->findElfFileItem(elfPath);
        ASSERT_NE(elfItem, nullptr);
        for (const Variable& v : kVariables) ASSERT_TRUE(explorer()->addVariableToProject(elfVariable(elfItem, v.path))) << v.path;
        addSimulatorDevice();
        if (connectLink) connectThroughToolBar();

        auto* instance = configs()->createDefaultRecorderConfigInstance();
        instance->name = "Fault capture";
        instance->sampleInterval = kPeriodUs;
        instance->bufferDuration = 100;
        instance->preTriggerDuration = 50;
        instance->postTriggerDuration = 50;
        for (const Variable& v : kVariables) {
            RecorderVariable variable;
            variable.path = variable.name = variable.symbolName = v.path;
            variable.type = v.type;
            instance->variables.append(variable);
        }
        ASSERT_TRUE(configs()->addConfigInstance(AcquisitionMode::Recorder, instance));
        emit explorer()->recorderConfigActivated("Motor", instance->id);
        ASSERT_NE(recorder(), nullptr);
        EXPECT_EQ(recorder()->projectName(), "Motor");
        EXPECT_EQ(recorder()->configNameLabel()->text(), "Fault capture");
        EXPECT_EQ(recorder()->variableList()->count(), 5);
        RecorderManager::Timing timing;
        timing.uploadTimeoutMs = 3000;
        manager()->setTiming(timing);
    }

    // A new Recorder configuration of every project variable, made through
    // the tree's "新建配置" (its editor names it and ticks "全选") and
    // activated from its node's "激活配置"; its node.
    QStandardItem* newConfigurationInTree(const QString& name)
    {
        QStandardItem* typeNode = targettest::childNamed(explorer()->findProjectItem("Motor"), "Recorder配置");
        EXPECT_NE(typeNode, nullptr);
        if (!typeNode) return nullptr;
        driver.chooseMenu("新建配置");
        driver.onDialog<ConfigDetailDialog>([name](ConfigDetailDialog* dialog) {
            dialog->findChild<QLineEdit*>("nameEdit")->setText(name);
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == "全选") button->click();
            static_cast<QDialog*>(dialog)->accept();
        });
        testsupport::rightClickNode(explorer(), typeNode);
        EXPECT_TRUE(driver.idle());
        QStandardItem* node = targettest::childNamed(typeNode, name);
        EXPECT_NE(node, nullptr);
        if (!node) return nullptr;
        activateInTree(node);
        EXPECT_EQ(recorder()->configNameLabel()->text(), name);
        return node;
    }

    // The dock's "触发设置": manual, or automatic on the condition (or group)
    // shown as `choice`, accepted with "确定".
    void chooseTrigger(bool automatic, const QString& choice = QString())
    {
        driver.onDialog<RecorderTriggerDialog>([=](RecorderTriggerDialog* dialog) {
            (automatic ? dialog->automaticButton() : dialog->manualButton())->click();
            if (automatic) dialog->conditionCombo()->setCurrentText(choice);
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == "确定") button->click();
        });
        recorder()->triggerConfigButton()->click();
        EXPECT_TRUE(driver.idle());
    }

    // The tree's "激活配置" on a configuration node.
    void activateInTree(QStandardItem* node)
    {
        driver.chooseMenu("激活配置");
        testsupport::rightClickNode(explorer(), node);
        EXPECT_TRUE(driver.idle());
    }

    // "新建工作区" from the File menu: the workspace `name` in work/, opened
    // in this process.
    void newWorkspace(const QString& name)
    {
        QDir().mkpath(path("work"));
        driver.onDialog<NewWorkspaceDialog>([this, name](NewWorkspaceDialog* dialog) {
            dialog->nameEdit()->setText(name);
            dialog->dirEdit()->setText(path("work"));
            dialog->okButton()->click();
        });
        driver.answerBox(QMessageBox::Ok);
        menuEntry("文件(&F)", "新建工作区(&N)");
        ASSERT_TRUE(driver.idle());
        ASSERT_EQ(ProjectManager::instance()->currentWorkspacePath(), path("work/%1/%1.workspace").arg(name));
    }

    // Start from the window's button; true once the target records.
    bool startFromWindow()
    {
        if (!recorder()->startButton()->isEnabled()) return false;
        recorder()->startButton()->click();
        return testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::WaitingTrigger; }, 10000);
    }
    // Waits until the target's ring holds `ms` of samples.
    bool waitTargetEvents(qint64 n)
    {
        auto events = [this] {
            return QRegularExpression(" events=(\\d+)").match(sim.command("stats")).captured(1).toLongLong();
        };
        const qint64 from = events();
        return testsupport::waitFor([&] { return events() >= from + n; }, 20000);
    }
    QMap<QString, int> recState()
    {
        QMap<QString, int> values;
        for (const QString& pair : sim.command("rec state").mid(3).split(' ')) {
            const QStringList kv = pair.split('=');
            if (kv.size() == 2) values.insert(kv[0], kv[1].toInt());
        }
        return values;
    }
    QList<TempDataItem> recordings() const { return manager()->tempDataManager()->getTempDataList(); }

    // Saves the first row of the table through the window's save button.
    QString saveFirstRow(const QString& name, int formatIndex)
    {
        recorder()->dataTable()->selectRow(0);
        driver.onDialog<QDialog>([name, formatIndex](QDialog* dialog) {
            dialog->findChild<QLineEdit*>("recorderSaveName")->setText(name);
            dialog->findChild<QComboBox*>("recorderSaveFormat")->setCurrentIndex(formatIndex);
            dialog->accept();
        });
        recorder()->saveButton()->click();
        return QDir(path("work/rec/Motor/Data")).filePath(name + (formatIndex == 1 ? ".mf4" : ".xcpdata"));
    }

    // Every value of the recording against the simulator's own last
    // recording, sample for sample: the recording is whole.
    void expectWholeRecording(const XcpData& data)
    {
        const QByteArray dump = QByteArray::fromHex(sim.command("rec dump").mid(3).toLatin1());
        const int sampleSize = 13;
        const int samples = dump.size() / sampleSize;
        ASSERT_GT(samples, 0);
        ASSERT_EQ(samples, recState().value("samples"));
        int offset = 0;
        for (const Variable& v : kVariables) {
            SCOPED_TRACE(v.path);
            const QVector<XcpDataPoint> points = data.channelData().value(v.path).points;
            ASSERT_EQ(points.size(), samples);
            for (int k = 0; k < samples; ++k)
                ASSERT_EQ(points[k].value, decode(dump, k * sampleSize + offset, v)) << "sample " << k;
            offset += v.size;
        }
    }

    // Every sample of the recording against the simulator's own recording,
    // and the times: sample k k periods after the first, the trigger sample
    // (the first after the pre-trigger part) at the trigger time.
    void expectAsRecorded(const XcpData& data, qint64 clickedFrom, qint64 clickedTo)
    {
        const QMap<QString, int> state = recState();
        const QByteArray dump = QByteArray::fromHex(sim.command("rec dump").mid(3).toLatin1());
        const int sampleSize = 13;
        const int samples = dump.size() / sampleSize;
        ASSERT_EQ(samples, state.value("samples"));
        ASSERT_GT(samples, state.value("post"));
        const int triggerSample = samples - state.value("post");
        int offset = 0;
        for (const Variable& v : kVariables) {
            SCOPED_TRACE(v.path);
            const QVector<XcpDataPoint> points = data.channelData().value(v.path).points;
            ASSERT_EQ(points.size(), samples);
            const double trigger = points[triggerSample].time;
            EXPECT_EQ(trigger, std::floor(trigger)) << "the trigger's own millisecond";
            for (int k = 0; k < samples; ++k) {
                ASSERT_EQ(points[k].value, decode(dump, k * sampleSize + offset, v)) << "sample " << k;
                // Milliseconds since the epoch in a double: this very sum, to its last bit.
                ASSERT_EQ(points[k].time, trigger + double((k - triggerSample) * kPeriodUs) / 1000.0) << "sample " << k;
            }
            EXPECT_GE(trigger, double(clickedFrom));
            EXPECT_LE(trigger, double(clickedTo));
            offset += v.size;
        }
    }
};

} // namespace rectarget

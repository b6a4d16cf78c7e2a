// The algorithm, formula and gain-scan dialogs reached through the window's
// own menu and tool-bar entries, and what their results leave behind: the
// saved configuration in the project file on disk, the formula variables
// (never in place of a measured channel, listed again in the dialog, gone
// with their curves once deleted there, counted by the status line), the
// gain-scan window on the shown channels.
#include "MainWindowCommandSupport.h"
#include "RecordingSupport.h"
#include "TestSupport.h"
#include "TreeClick.h"
#include "algorithms/AlgorithmApplyDialog.h"
#include "algorithms/DialogPrompter.h"
#include "algorithms/FormulaConfigDialog.h"
#include "algorithms/GainScanDialog.h"
#include "algorithms/ParameterSchemeCompareDialog.h"
#include "analysisengines/DerivedVariableManager.h"
#include "data/XcpData.h"
#include "datadialogs/SaveDataDialog.h"
#include "panels/MultiVarParamWindow.h"
#include "waveform/WaveformWidget.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeWidget>

#include <functional>

#include <gtest/gtest.h>

namespace {

using commandtest::CommandTest;

using commandtest::menuEntry;

QJsonArray configsOnDisk(Project* project)
{
    QFile file(project->projectFilePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value("dataAnalysisConfigs")
        .toObject()
        .value("configs")
        .toArray();
}

void pick(AlgorithmApplyDialog* dialog, const QString& id)
{
    for (QTreeWidgetItemIterator it(dialog->algorithmTree()); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toString() == id) dialog->algorithmTree()->setCurrentItem(*it);
}

TEST_F(CommandTest, AlgorithmEntriesSaveIntoTheProjectFile)
{
    open();
    QAction* entry = menuEntry(window.get(), "分析(&A)", "算法应用(&A)...");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->isEnabled());
    window->waveformWidget()->addWaveform("ud_meas", QString(), Qt::red);
    window->waveformWidget()->setWaveformData("ud_meas", {0, 1, 2}, {1, 2, 3});

    driver.onDialog<AlgorithmApplyDialog>([](AlgorithmApplyDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("算法应用 - 新建配置"));
        pick(dialog, "pmsm_flux_observer");
        auto* ud = qobject_cast<QComboBox*>(dialog->inputMappingTable()->cellWidget(0, 1));
        ASSERT_NE(ud, nullptr);
        ud->setCurrentText("ud_meas"); // the shown channel is offered
        dialog->configNameEdit()->setText("磁链 稳态");
        dialog->saveButton()->click();
        // The first save made the entry; the second updates it.
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("算法应用 - 编辑配置: 磁链 稳态"));
        dialog->outputPrefixEdit()->setText("fo2_");
        dialog->saveButton()->click();
        dialog->closeButton()->click();
    });
    entry->trigger();
    ASSERT_TRUE(driver.idle());

    const QJsonArray configs = configsOnDisk(temp.project());
    ASSERT_EQ(configs.size(), 1);
    const QJsonObject config = configs.first().toObject();
    EXPECT_EQ(config.value("name").toString(), QStringLiteral("磁链 稳态"));
    EXPECT_EQ(config.value("algorithmId").toString(), QStringLiteral("pmsm_flux_observer"));
    EXPECT_EQ(config.value("outputPrefix").toString(), QStringLiteral("fo2_"));
    EXPECT_EQ(config.value("inputMappings").toObject().value("ud").toString(), QStringLiteral("ud_meas"));
    EXPECT_FALSE(config.value("createdAt").toString().isEmpty());
    EXPECT_TRUE(log.contains("[MainWindow] 更新数据分析配置: 磁链 稳态 (算法: pmsm_flux_observer)"));

    // The tool bar's entry opens the same dialog.
    auto* toolAction = window->findChild<QAction*>("actionAlgorithm");
    ASSERT_NE(toolAction, nullptr);
    EXPECT_TRUE(toolAction->isEnabled());
    driver.onDialog<AlgorithmApplyDialog>([](AlgorithmApplyDialog* dialog) { dialog->closeButton()->click(); });
    toolAction->trigger();
    EXPECT_TRUE(driver.idle());
}

// "算法应用" shows the chosen algorithm's parameters and inputs (the shown
// channels offered for them); one that has nothing to compute with says so,
// and 应用并保存 refuses it with the reason instead of saving a configuration
// that makes no derived variable.
TEST_F(CommandTest, AlgorithmEntryShowsTheChosenAlgorithmAndSavesOnlyWhatComputes)
{
    open();
    window->waveformWidget()->addWaveform("speed_meas", QString(), Qt::red);
    window->waveformWidget()->setWaveformData("speed_meas", {0, 1, 2, 3}, {1, 2, 3, 4});
    QStringList boxes;
    DialogPrompter::setBoxHandler([&boxes](QWidget*, DialogPrompter::BoxKind, const QString& title, const QString& text) {
        boxes << title + "|" + text;
    });
    struct Seam {
        ~Seam() { DialogPrompter::setBoxHandler({}); }
    } seam;
    const struct Case {
        const char* id;
        QStringList parameters; // the labels of the parameter rows
        QStringList inputs;     // the labels of the input rows
        QString description;
        QStringList refusals; // boxes of 应用并保存; none: saved
    } cases[] = {
        {"low_pass_filter", {"截止频率", "采样率"}, {"输入信号"}, "低通滤波器，衰减高频信号，保留低频信号。", {}},
        {"fft_analysis", {}, {}, "“FFT分析”暂无计算实现：没有可设置的参数、输入和输出，不能保存为配置。",
         {"错误|“FFT分析”暂无计算实现，不会生成任何派生变量，配置未保存。"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        boxes.clear();
        const int before = configsOnDisk(temp.project()).size();
        QStringList parameters, inputs, offered;
        QString description;
        driver.onDialog<AlgorithmApplyDialog>([&](AlgorithmApplyDialog* dialog) {
            pick(dialog, c.id);
            for (int row = 0; row < dialog->parameterTable()->rowCount(); ++row)
                parameters << dialog->parameterTable()->item(row, 0)->text();
            for (int row = 0; row < dialog->inputMappingTable()->rowCount(); ++row) {
                inputs << dialog->inputMappingTable()->item(row, 0)->text();
                auto* chooser = qobject_cast<QComboBox*>(dialog->inputMappingTable()->cellWidget(row, 1));
                for (int i = 0; chooser && i < chooser->count(); ++i) offered << chooser->itemText(i);
                if (chooser) chooser->setCurrentText("speed_meas");
            }
            description = dialog->descriptionLabel()->text();
            dialog->configNameEdit()->setText(QString::fromLatin1(c.id));
            dialog->applyButton()->click();
            dialog->closeButton()->click();
        });
        menuEntry(window.get(), "分析(&A)", "算法应用(&A)...")->trigger();
        ASSERT_TRUE(driver.idle());
        const auto text = [](const QStringList& list) { return list.join(';').toStdString(); };
        EXPECT_EQ(text(parameters), text(c.parameters));
        EXPECT_EQ(text(inputs), text(c.inputs));
        if (!c.inputs.isEmpty()) EXPECT_EQ(text(offered), "-- 选择变量 --;speed_meas");
        EXPECT_EQ(description.toStdString(), c.description.toStdString());
        EXPECT_EQ(text(boxes), text(c.refusals));
        const QJsonArray configs = configsOnDisk(temp.project());
        ASSERT_EQ(configs.size(), before + (c.refusals.isEmpty() ? 1 : 0));
        if (c.refusals.isEmpty()) {
            const QJsonObject saved = configs.last().toObject();
            EXPECT_EQ(saved.value("algorithmId").toString(), QString::fromLatin1(c.id));
            EXPECT_EQ(saved.value("inputMappings").toObject().value("input").toString(), QStringLiteral("speed_meas"));
            EXPECT_TRUE(saved.value("outputs").toObject().value("output").toBool());
        }
    }
}

TEST_F(CommandTest, FormulaEntryCreatesTheAcceptedFormulas)
{
    open();
    auto* toolAction = window->findChild<QAction*>("actionFormula");
    ASSERT_NE(toolAction, nullptr);
    ASSERT_TRUE(toolAction->isEnabled());
    DerivedVariableManager::instance()->removeVariable("i_flux");
    driver.onDialog<FormulaConfigDialog>([](FormulaConfigDialog* dialog) {
        dialog->button("添加参数")->click();
        dialog->parameterTable()->item(0, 0)->setText("Ld");
        dialog->parameterTable()->item(0, 1)->setText("0.002");
        dialog->button("添加公式")->click();
        dialog->nameEdit()->setText("i_flux");
        dialog->formulaEdit()->setPlainText("Ld * 3");
        dialog->button("确定")->click();
    });
    toolAction->trigger();
    ASSERT_TRUE(driver.idle());
    DerivedVariableManager* derived = DerivedVariableManager::instance();
    EXPECT_NE(derived->getVariable("i_flux"), nullptr);
    EXPECT_EQ(derived->getFormulaParameters().value("Ld"), 0.002);
    EXPECT_TRUE(log.contains("[MainWindow] 应用公式配置: 1个参数, 1个公式"));
    derived->removeVariable("i_flux");
}

// "run1" of the project shown from the tree, formulas entered through the
// tool bar's formula button; the dialog's boxes are caught at its seam.
class FormulaWindowTest : public CommandTest {
protected:
    FormulaWindowTest()
    {
        DialogPrompter::setBoxHandler([this](QWidget*, DialogPrompter::BoxKind, const QString& title,
                                             const QString& text) { boxes << title + "|" + text; });
    }
    ~FormulaWindowTest() override { DialogPrompter::setBoxHandler({}); }

    // run1: alpha and beta, 1000 samples 1 ms apart, and delta, saved
    // hidden; "g_speed" is a variable of the project that this data set
    // does not hold. run2: alpha and beta again, other values. The status
    // line counts every channel the view holds, drawn or hidden.
    void showRun()
    {
        addRun("run-1", "run1", 0);
        addRun("run-2", "run2", 5);
        ASSERT_TRUE(temp.project()->addVariable(
            {{"name", "g_speed"}, {"symbolName", "g_speed"}, {"path", "g_speed"}, {"size", 4}}));
        open();
        selector()->setCurrentText(QStringLiteral("P1"));
        commandtest::openDataNode(window.get(), temp.project(), "run-1");
        ASSERT_TRUE(testsupport::waitFor([&] { return status() == "历史数据模式 | 波形数量: 3 | 总数据点: 3000"; }))
            << status().toStdString();
        ASSERT_FALSE(view()->hasWaveform("delta")) << "saved hidden, so not drawn";
    }
    void addRun(const QString& id, const QString& name, double offset)
    {
        auto* data = new XcpData(temp.project(), nullptr);
        data->setId(id);
        data->setName(name);
        data->addChannelData("alpha",
                             storedtest::makeChannel("alpha", 0, 1, 1000, [=](int i) { return offset + 48.0 + i % 9; }));
        data->addChannelData("beta", storedtest::makeChannel("beta", 0, 1, 1000, [=](int i) { return offset + i % 13; }));
        if (offset == 0)
            data->addChannelData("delta", storedtest::makeChannel("delta", 0, 1, 1000, [](int i) { return double(i % 5); },
                                                                  Qt::darkGreen, false));
        ASSERT_TRUE(temp.addSavedDataSet(data));
    }
    // The row's check box in the variable table, as a click on it sets it.
    void mark(const QString& name, Qt::CheckState state)
    {
        MultiVarParamWindow* table = window->multiVarParamWindow();
        QTableWidgetItem* box = table->tableWidget()->item(table->findVariableRow(name), MultiVarParamWindow::ColShown);
        ASSERT_NE(box, nullptr) << name.toStdString();
        box->setCheckState(state);
    }
    void formulaDialog(std::function<void(FormulaConfigDialog*)> action)
    {
        driver.onDialog<FormulaConfigDialog>(std::move(action));
        window->findChild<QAction*>("actionFormula")->trigger();
        ASSERT_TRUE(driver.idle());
    }
    // "应用配置" on the configuration's node in the tree.
    void applyFromTree(const QString& name)
    {
        QStandardItem* project = window->resourceExplorer()->findProjectItem(QStringLiteral("P1"));
        QStandardItem* node = nullptr;
        for (int row = 0; project && row < project->rowCount(); ++row) {
            QStandardItem* root = project->child(row);
            for (int i = 0; root->text() == QStringLiteral("数据分析配置") && i < root->rowCount(); ++i)
                if (root->child(i)->text() == name) node = root->child(i);
        }
        ASSERT_NE(node, nullptr) << name.toStdString();
        driver.chooseMenu(QStringLiteral("应用配置"));
        testsupport::rightClickNode(window->resourceExplorer(), node);
        ASSERT_TRUE(driver.idle());
    }
    WaveformWidget* view() const { return window->waveformWidget(); }
    QString status() const { return window->statusBar()->currentMessage(); }
    QVector<double> values(const QString& channel) const { return view()->getValueData().value(channel); }
    static QVector<double> scaled(const QVector<double>& values, double factor)
    {
        QVector<double> out;
        for (double v : values) out << v * factor;
        return out;
    }

    QStringList boxes;
};

// A formula never takes the place of a measured channel: named like a
// channel the view shows, or like a variable the project measures, it is
// refused with a box while the dialog stays open on it, and the shown
// channel keeps its samples; renamed, it is drawn beside them, and the
// status line counts its samples with theirs.
TEST_F(FormulaWindowTest, AFormulaNamedLikeAMeasuredChannelIsRefusedAndTheDrawnOneIsCounted)
{
    ASSERT_NO_FATAL_FAILURE(showRun());
    const QVector<double> alpha = values("alpha");
    QStringList stillOpen;
    formulaDialog([&](FormulaConfigDialog* dialog) {
        dialog->button("添加公式")->click();
        dialog->formulaEdit()->setPlainText("beta + 1");
        for (const char* name : {"alpha", "g_speed"}) {
            dialog->nameEdit()->setText(name);
            dialog->button("确定")->click();
            if (dialog->isVisible()) stillOpen << name;
        }
        dialog->nameEdit()->setText("gamma");
        dialog->button("确定")->click();
    });
    EXPECT_EQ(boxes, (QStringList{"验证|alpha 是已显示或测量的通道，请使用其他名称",
                                  "验证|g_speed 是已显示或测量的通道，请使用其他名称"}));
    EXPECT_EQ(stillOpen, (QStringList{"alpha", "g_speed"}));
    EXPECT_EQ(values("alpha"), alpha) << "the shown channel keeps its samples";
    EXPECT_EQ(DerivedVariableManager::instance()->getVariable("alpha"), nullptr);
    ASSERT_EQ(values("gamma").size(), 1000);
    EXPECT_EQ(values("gamma").first(), values("beta").first() + 1);
    EXPECT_EQ(status(), "历史数据模式 | 波形数量: 4 | 总数据点: 4000");
    // One count, whatever is drawn: a row unticked, the hidden one ticked.
    ASSERT_NO_FATAL_FAILURE(mark("alpha", Qt::Unchecked));
    EXPECT_FALSE(view()->getChannelStyles().value("alpha").visible);
    EXPECT_EQ(status(), "历史数据模式 | 波形数量: 4 | 总数据点: 4000");
    ASSERT_NO_FATAL_FAILURE(mark("delta", Qt::Checked));
    EXPECT_TRUE(view()->hasWaveform("delta"));
    EXPECT_EQ(status(), "历史数据模式 | 波形数量: 4 | 总数据点: 4000");
    DerivedVariableManager::instance()->removeVariable("gamma");
}

// The formula dialog lists the formulas in effect: one deleted there goes,
// with its curve and its row in the variable table; nothing computes it
// again, and the shown data saved as a new data set does not hold it. One
// whose expression is changed there is computed anew. An applied
// configuration computes its own outputs only: neither a formula nor
// another configuration's output applied to another data set is computed,
// drawn or saved with this one.
TEST_F(FormulaWindowTest, AFormulaDeletedInTheDialogIsNeitherComputedDrawnNorSaved)
{
    ASSERT_NO_FATAL_FAILURE(showRun());
    ASSERT_NO_FATAL_FAILURE(recordingtest::addFormula(driver, window.get(), "A1", "alpha * 2"));
    ASSERT_NO_FATAL_FAILURE(recordingtest::addFormula(driver, window.get(), "A2", "beta * 2"));
    ASSERT_EQ(values("A1"), scaled(values("alpha"), 2));
    ASSERT_EQ(status(), "历史数据模式 | 波形数量: 5 | 总数据点: 5000");
    MultiVarParamWindow* table = window->multiVarParamWindow();
    ASSERT_GE(table->findVariableRow("A1"), 0) << "a drawn formula is a row";

    QStringList listed;
    formulaDialog([&](FormulaConfigDialog* dialog) {
        QTableWidget* table = dialog->formulaTable();
        for (int row = 0; row < table->rowCount(); ++row)
            listed << table->item(row, 0)->text() + "=" + table->item(row, 1)->text();
        table->selectRow(0);
        dialog->findChild<QPushButton*>("removeFormula")->click();
        table->selectRow(0);
        dialog->formulaEdit()->setPlainText("beta * 3");
        dialog->button("确定")->click();
    });
    EXPECT_EQ(listed, (QStringList{"A1=alpha * 2", "A2=beta * 2"}));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
    EXPECT_TRUE(log.contains("已应用 1 个公式"));
    DerivedVariableManager* derived = DerivedVariableManager::instance();
    EXPECT_EQ(derived->getVariable("A1"), nullptr);
    EXPECT_FALSE(view()->hasWaveform("A1"));
    EXPECT_EQ(values("A2"), scaled(values("beta"), 3));
    EXPECT_EQ(status(), "历史数据模式 | 波形数量: 4 | 总数据点: 4000");
    EXPECT_LT(table->findVariableRow("A1"), 0) << "the deleted formula's row went with its curve";
    EXPECT_GE(table->findVariableRow("A2"), 0);

    // Two configurations: 统计 applied to run1, 滤波 to run2 afterwards.
    DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(temp.project());
    const auto addConfig = [&](const QString& name, const QString& algorithm, const QString& prefix,
                               const QStringList& outputs) {
        DataAnalysisConfig config;
        config.name = name;
        config.algorithmId = algorithm;
        config.outputPrefix = prefix;
        config.inputMappings = {{"input", "alpha"}};
        for (const QString& output : outputs) config.outputs.insert(output, true);
        config.parameters = {{"cutoff_freq", 50}, {"sample_rate", 1000}};
        config.id = configs->createConfig(config.name, config.algorithmId);
        ASSERT_TRUE(configs->updateConfig(config.id, config));
    };
    addConfig("统计", "basic_statistics", "stats_", {"mean", "max"});
    addConfig("滤波", "low_pass_filter", "lp_", {"output"});
    window->resourceExplorer()->refreshDataAnalysisConfigNodes("P1");
    log.clear();
    ASSERT_NO_FATAL_FAILURE(applyFromTree("统计"));
    ASSERT_TRUE(view()->hasWaveform("stats_mean"));
    EXPECT_TRUE(log.contains("派生变量 stats_mean 已注入波形")) << "a computed variable's drawing is logged";
    EXPECT_FALSE(log.contains("派生变量 A2")) << "the formula is not computed again";
    EXPECT_FALSE(log.contains("派生变量 A1")) << log.lines.join("\n").toStdString();
    EXPECT_FALSE(view()->hasWaveform("A1"));
    const QString run1 = recordingtest::saveShownData(driver, view(), "run1s");
    ASSERT_FALSE(run1.isEmpty());
    EXPECT_EQ(recordingtest::channelsOnDisk(temp.project(), run1).keys(),
              (QStringList{"A2", "alpha", "beta", "delta", "stats_max", "stats_mean"}));

    commandtest::openDataNode(window.get(), temp.project(), "run-2");
    log.clear();
    ASSERT_NO_FATAL_FAILURE(applyFromTree("滤波"));
    ASSERT_TRUE(view()->hasWaveform("lp_output"));
    EXPECT_TRUE(log.contains("派生变量 lp_output 已注入波形"));
    EXPECT_EQ(view()->getChannelNames(), (QStringList{"alpha", "beta", "lp_output"}));
    const QString run2 = recordingtest::saveShownData(driver, view(), "run2lp");
    ASSERT_FALSE(run2.isEmpty());
    EXPECT_EQ(recordingtest::channelsOnDisk(temp.project(), run2).keys(), (QStringList{"alpha", "beta", "lp_output"}));
}

// A derived channel keeps the time stamps of the channel it is computed
// from. run3r has a time of day: its first sample, alpha's, was taken
// 0.2317 ms into a millisecond, beta's 0.1683 ms later. A formula of beta, a
// low-pass output of beta and a statistic of beta (a level line from its
// first time to its last) are saved, as .xcpdata and as MDF4, at beta's
// times, and read back so.
TEST_F(FormulaWindowTest, ADerivedChannelKeepsTheTimesOfItsSource)
{
    const qint64 base = 1700000000714LL;
    auto* data = new XcpData(temp.project(), nullptr);
    data->setId("run-3");
    data->setName("run3r");
    data->setBaseTime(base);
    data->addChannelData("alpha", storedtest::makeChannel("alpha", base + 0.2317, 1, 500, [](int i) { return 1.0 + i % 9; }));
    data->addChannelData("beta", storedtest::makeChannel("beta", base + 0.4, 1, 500, [](int i) { return 2.0 + i % 13; }));
    ASSERT_TRUE(temp.addSavedDataSet(data));
    open();
    selector()->setCurrentText(QStringLiteral("P1"));
    commandtest::openDataNode(window.get(), temp.project(), "run-3");
    ASSERT_NO_FATAL_FAILURE(recordingtest::addFormula(driver, window.get(), "C1", "beta + 0"));
    DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(temp.project());
    for (const char* algorithm : {"low_pass_filter", "basic_statistics"}) {
        DataAnalysisConfig config;
        config.name = QString::fromLatin1(algorithm);
        config.algorithmId = config.name;
        config.outputPrefix = config.name == "low_pass_filter" ? QStringLiteral("lp_") : QStringLiteral("stats_");
        config.inputMappings = {{"input", "beta"}};
        config.outputs = {{config.name == "low_pass_filter" ? "output" : "mean", true}};
        config.parameters = {{"cutoff_freq", 50}, {"sample_rate", 1000}};
        config.id = configs->createConfig(config.name, config.algorithmId);
        ASSERT_TRUE(configs->updateConfig(config.id, config));
        window->resourceExplorer()->refreshDataAnalysisConfigNodes("P1");
        ASSERT_NO_FATAL_FAILURE(applyFromTree(config.name));
    }
    ASSERT_TRUE(view()->hasWaveform("lp_output") && view()->hasWaveform("stats_mean") && view()->hasWaveform("C1"));

    for (int format : {0, 1}) { // .xcpdata, MDF4
        SCOPED_TRACE(format);
        QSignalSpy saved(view(), &WaveformWidget::dataSetSaved);
        driver.onDialog<SaveDataDialog>([format](SaveDataDialog* dialog) {
            dialog->nameEdit()->setText(QStringLiteral("derived%1").arg(format));
            dialog->formatCombo()->setCurrentIndex(format);
            dialog->okButton()->click();
        });
        emit view()->saveDataRequested();
        ASSERT_TRUE(driver.idle());
        ASSERT_EQ(saved.count(), 1);
        XcpData file;
        ASSERT_TRUE(file.load(temp.project()->dataManager()->getData(saved.first().at(2).toString())->filePath()));
        const QMap<QString, XcpChannelData> channels = file.channelData();
        const auto times = [&](const QString& name) {
            QVector<double> out;
            for (const XcpDataPoint& point : channels.value(name).points) out << point.time;
            return out;
        };
        const QVector<double> beta = times("beta");
        ASSERT_EQ(beta.size(), 500);
        EXPECT_NEAR(beta.first() - times("alpha").first(), 0.1683, 1e-3) << "beta as recorded";
        for (const char* derived : {"C1", "lp_output"}) {
            SCOPED_TRACE(derived);
            const QVector<double> own = times(derived);
            ASSERT_EQ(own.size(), beta.size());
            for (int i : {0, 1, 250, 499}) EXPECT_NEAR(own[i], beta[i], 1e-3) << i;
        }
        const QVector<double> level = times("stats_mean");
        ASSERT_EQ(level.size(), 2);
        EXPECT_NEAR(level.first(), beta.first(), 1e-3);
        EXPECT_NEAR(level.last(), beta.last(), 1e-3);
    }
}

TEST_F(CommandTest, GainScanEntryOpensOnTheShownChannels)
{
    open();
    QAction* entry = menuEntry(window.get(), "工具(&T)", "观测器增益扫描(&G)...");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->isEnabled());
    driver.answerBox(QMessageBox::Ok);
    entry->trigger();
    EXPECT_EQ(driver.shown, QStringList{"提示|请先加载波形数据"});

    for (const char* name : {"Ud", "theta"}) {
        window->waveformWidget()->addWaveform(name, QString(), Qt::red);
        window->waveformWidget()->setWaveformData(name, {0, 1, 2}, {1, 2, 3});
    }
    entry->trigger();
    QPointer<GainScanDialog> dialog = window->findChild<GainScanDialog*>();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->channelBox(0)->currentText(), QStringLiteral("Ud"));
    EXPECT_EQ(dialog->channelBox(5)->currentText(), QStringLiteral("theta"));
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
    dialog->close();
    // Deleted once closed: the deletion the main loop would run here.
    ASSERT_TRUE(testsupport::waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
    }));
}

} // namespace

namespace {

QStandardItem* configNode(ResourceExplorer* explorer, const QString& name)
{
    QStandardItem* project = explorer->findProjectItem(QStringLiteral("P1"));
    for (int row = 0; project && row < project->rowCount(); ++row) {
        QStandardItem* root = project->child(row);
        if (root->text() != QStringLiteral("数据分析配置")) continue;
        for (int i = 0; i < root->rowCount(); ++i)
            if (root->child(i)->text() == name) return root->child(i);
    }
    return nullptr;
}

TEST_F(CommandTest, ConfigurationNodesOpenEditAndComparison)
{
    open();
    DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(temp.project());
    ASSERT_NE(configs, nullptr);
    DataAnalysisConfig first;
    first.name = "稳态";
    first.algorithmId = "pmsm_flux_observer";
    first.parameters = {{"Rs", 0.5}};
    first.inputMappings = {{"uq", "Uq_bench"}}; // a channel the view does not show
    first.id = configs->createConfig(first.name, first.algorithmId);
    ASSERT_TRUE(configs->updateConfig(first.id, first));
    ResourceExplorer* explorer = window->resourceExplorer();

    // The root's "新建配置" opens the dialog for that project; its save shows a node.
    driver.chooseMenu(QStringLiteral("新建配置"));
    driver.onDialog<AlgorithmApplyDialog>([](AlgorithmApplyDialog* dialog) {
        pick(dialog, "pmsm_flux_observer");
        dialog->configNameEdit()->setText("动态");
        dialog->saveButton()->click();
        dialog->closeButton()->click();
    });
    QStandardItem* project = explorer->findProjectItem(QStringLiteral("P1"));
    QStandardItem* root = nullptr;
    for (int row = 0; row < project->rowCount(); ++row)
        if (project->child(row)->text() == QStringLiteral("数据分析配置")) root = project->child(row);
    testsupport::rightClickNode(explorer, root);
    ASSERT_TRUE(driver.idle());
    ASSERT_EQ(configsOnDisk(temp.project()).size(), 2);
    ASSERT_NE(configNode(explorer, "动态"), nullptr);

    driver.chooseMenu(QStringLiteral("对比…"));
    driver.onDialog<ParameterSchemeCompareDialog>([](ParameterSchemeCompareDialog* dialog) {
        QTableWidget* table = dialog->comparisonTable();
        EXPECT_EQ(dialog->chooserA()->currentText(), QStringLiteral("稳态 (pmsm_flux_observer)"));
        EXPECT_EQ(dialog->chooserB()->currentText(), QStringLiteral("动态 (pmsm_flux_observer)"));
        ASSERT_GE(table->rowCount(), 3);
        EXPECT_EQ(table->item(2, 0)->text(), QStringLiteral("K1")); // the new one holds every parameter
        EXPECT_EQ(table->item(2, 3)->text(), QStringLiteral("键缺失"));
        dialog->accept();
    });
    testsupport::rightClickNode(explorer, configNode(explorer, "稳态"));
    ASSERT_TRUE(driver.idle());
    EXPECT_TRUE(driver.menuEntries.contains(QStringLiteral("应用配置"))) << driver.menuEntries.join(", ").toStdString();

    // Editing keeps the mapping to the channel not shown now, and the creation time.
    const QString createdAt = configsOnDisk(temp.project()).first().toObject().value("createdAt").toString();
    driver.chooseMenu(QStringLiteral("编辑配置"));
    driver.onDialog<AlgorithmApplyDialog>([](AlgorithmApplyDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("算法应用 - 编辑配置: 稳态"));
        dialog->outputPrefixEdit()->setText("fo_edit_");
        dialog->saveButton()->click();
        dialog->closeButton()->click();
    });
    testsupport::rightClickNode(explorer, configNode(explorer, "稳态"));
    ASSERT_TRUE(driver.idle());
    const QJsonObject edited = configsOnDisk(temp.project()).first().toObject();
    EXPECT_EQ(edited.value("outputPrefix").toString(), QStringLiteral("fo_edit_"));
    EXPECT_EQ(edited.value("inputMappings").toObject().value("uq").toString(), QStringLiteral("Uq_bench"));
    EXPECT_EQ(edited.value("createdAt").toString(), createdAt);
}

} // namespace

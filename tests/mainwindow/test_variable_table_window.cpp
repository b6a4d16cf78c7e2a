// The variable table in the main window without a target: a Scope
// configuration activated in the tree fills it from a live context and draws
// the shown rows, a check mark goes back into the active instance, while a
// stored data set's rows never touch the configuration; the tree's
// "设置对应配置" remembers the chosen configuration in the data set.
#include "MainWindowCommandSupport.h"
#include "TreeClick.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "data/AnalysisConfig.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "panels/AnalysisContext.h"
#include "panels/ConfigSelectDialog.h"
#include "panels/MultiVarParamWindow.h"
#include "waveform/WaveformWidget.h"

#include <QListWidget>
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
    EXPECT_FALSE(view->hasWaveform("g_a"));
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
    EXPECT_TRUE(view->hasWaveform("g_a"));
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
}

} // namespace

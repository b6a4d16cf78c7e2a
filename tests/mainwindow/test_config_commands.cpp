// A project's data-analysis configurations driven through the tree's menus
// of the real main window: created and saved twice from one dialog (another
// name there making another configuration), edited, applied to the shown
// channels (derived variables drawn as curves, never over a shown channel;
// the apply outcome recorded), deleted, compared, exported and imported (a
// comparison configuration too); an input's channel giving its sample rate;
// boxes, questions and file choosers are answered through the dialogs'
// prompter seam.
#include "MainWindowCommandSupport.h"
#include "RecordingSupport.h"
#include "TestSupport.h"
#include "TreeClick.h"
#include "WaveformTestSupport.h"
#include "algorithms/AlgorithmApplyDialog.h"
#include "algorithms/DialogPrompter.h"
#include "algorithms/FormulaConfigDialog.h"
#include "algorithms/ParameterSchemeCompareDialog.h"
#include "analysisui/AnalysisOverviewPanel.h"
#include "analysisengines/DerivedVariableManager.h"
#include "panels/MultiVarParamWindow.h"
#include "waveform/WaveformTooltip.h"
#include "waveform/WaveformWidget.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using commandtest::CommandTest;

constexpr int kSamples = 20;
// The shown channels: a = i, b = 2i, c = 5i.
const QMap<QString, double> kSlopes = {{"a", 1.0}, {"b", 2.0}, {"c", 5.0}};

// Answers the prompter seam: boxes recorded as "title|text", questions
// answered from a queue (and recorded), files handed out from a queue.
class Prompts {
public:
    Prompts()
    {
        DialogPrompter::setBoxHandler([this](QWidget*, DialogPrompter::BoxKind, const QString& title,
                                             const QString& text) { boxes << title + "|" + text; });
        DialogPrompter::setQuestionHandler([this](QWidget*, const QString& title, const QString& text) {
            questions << title + "|" + text;
            return !answers.isEmpty() && answers.takeFirst();
        });
        DialogPrompter::setFileHandler(
            [this](QWidget*, DialogPrompter::FileKind, const QString& title, const QString& filter) {
                fileQuestions << title + "|" + filter;
                return files.isEmpty() ? QString() : files.takeFirst();
            });
    }
    ~Prompts()
    {
        DialogPrompter::setBoxHandler({});
        DialogPrompter::setQuestionHandler({});
        DialogPrompter::setFileHandler({});
    }
    void clear()
    {
        boxes.clear();
        questions.clear();
        fileQuestions.clear();
    }
    QStringList boxes, questions, fileQuestions, files;
    QList<bool> answers;
};

QJsonArray configsOnDisk(Project* project)
{
    QFile file(project->projectFilePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("dataAnalysisConfigs").toObject().value("configs").toArray();
}

QStringList namesOnDisk(Project* project)
{
    QStringList names;
    for (const QJsonValue& config : configsOnDisk(project)) names << config.toObject().value("name").toString();
    return names;
}

// |values[i]| for every i, to compare error curves whatever their sign.
QVector<double> magnitudes(const QVector<double>& values)
{
    QVector<double> out;
    for (double v : values) out << std::abs(v);
    return out;
}
QVector<double> expectedError(const QString& actual, const QString& estimated)
{
    QVector<double> out;
    for (int i = 0; i < kSamples; ++i) out << std::abs((kSlopes[actual] - kSlopes[estimated]) * i);
    return out;
}

class ConfigCommandTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        open();
        selector()->setCurrentText(QStringLiteral("P1"));
        QVector<double> times;
        for (int i = 0; i < kSamples; ++i) times << i * 10.0;
        for (auto it = kSlopes.cbegin(); it != kSlopes.cend(); ++it) {
            QVector<double> values;
            for (int i = 0; i < kSamples; ++i) values << it.value() * i;
            view()->addWaveform(it.key(), QString(), Qt::red);
            view()->setWaveformData(it.key(), times, values);
        }
    }
    WaveformWidget* view() const { return window->waveformWidget(); }
    ResourceExplorer* explorer() const { return window->resourceExplorer(); }
    DataAnalysisConfigManager* configs() const
    {
        return AcquisitionProjectBinding::dataAnalysisConfigManager(temp.project());
    }
    QStandardItem* analysisRoot() const
    {
        QStandardItem* project = explorer()->findProjectItem(QStringLiteral("P1"));
        for (int row = 0; project && row < project->rowCount(); ++row)
            if (project->child(row)->text() == QStringLiteral("数据分析配置")) return project->child(row);
        return nullptr;
    }
    QStandardItem* configNode(const QString& name) const
    {
        QStandardItem* root = analysisRoot();
        for (int row = 0; root && row < root->rowCount(); ++row)
            if (root->child(row)->text() == name) return root->child(row);
        return nullptr;
    }
    // Chooses a tree menu entry on a node, as a right click and a pick do.
    void menu(QStandardItem* node, const QString& entry)
    {
        driver.chooseMenu(entry);
        testsupport::rightClickNode(explorer(), node);
        ASSERT_TRUE(driver.idle()) << entry.toStdString();
    }

    // Pixels of the plot's grab within a small distance of the colour.
    int pixelsOf(const QColor& colour) const
    {
        const QImage image = view()->getPlotView()->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                count += std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                                 std::abs(pixel.blue() - colour.blue()) <
                             60
                             ? 1
                             : 0;
            }
        return count;
    }

    // The values of a derived variable's curve on the view.
    QVector<double> curve(const QString& name) const
    {
        return view()->hasWaveform(name) ? view()->getValueData().value(name) : QVector<double>();
    }

    // Fills the open algorithm dialog with an error analysis of `actual`
    // against `estimated` whose only output is "error".
    static void fillErrorAnalysis(AlgorithmApplyDialog* dialog, const QString& name, const QString& prefix,
                                  const QString& actual, const QString& estimated)
    {
        for (QTreeWidgetItemIterator it(dialog->algorithmTree()); *it; ++it)
            if ((*it)->data(0, Qt::UserRole).toString() == "error_analysis")
                dialog->algorithmTree()->setCurrentItem(*it);
        mapInputs(dialog, actual, estimated);
        for (QCheckBox* box : dialog->outputCheckBoxes()) box->setChecked(box->property("outputName") == "error");
        dialog->configNameEdit()->setText(name);
        dialog->outputPrefixEdit()->setText(prefix);
    }
    static void mapInputs(AlgorithmApplyDialog* dialog, const QString& actual, const QString& estimated)
    {
        QTableWidget* inputs = dialog->inputMappingTable();
        for (int row = 0; row < inputs->rowCount(); ++row) {
            auto* chooser = qobject_cast<QComboBox*>(inputs->cellWidget(row, 1));
            ASSERT_NE(chooser, nullptr);
            const QString input = inputs->item(row, 0)->data(Qt::UserRole).toString();
            chooser->setCurrentIndex(chooser->findData(input == "actual" ? actual : estimated));
        }
    }

    // A new configuration made from the tree's "新建配置" and saved (with apply when asked).
    void createErrorConfig(const QString& name, const QString& prefix, const QString& estimated, bool apply)
    {
        driver.chooseMenu(QStringLiteral("新建配置"));
        driver.onDialog<AlgorithmApplyDialog>([=](AlgorithmApplyDialog* dialog) {
            fillErrorAnalysis(dialog, name, prefix, "a", estimated);
            (apply ? dialog->applyButton() : dialog->saveButton())->click();
            dialog->closeButton()->click();
        });
        testsupport::rightClickNode(explorer(), analysisRoot());
        ASSERT_TRUE(driver.idle());
    }
    // Edits it from the tree: `estimated` mapped anew, saved with apply.
    void editAndApply(const QString& name, const QString& estimated)
    {
        driver.chooseMenu(QStringLiteral("编辑配置"));
        driver.onDialog<AlgorithmApplyDialog>([=](AlgorithmApplyDialog* dialog) {
            mapInputs(dialog, "a", estimated);
            dialog->applyButton()->click();
            dialog->closeButton()->click();
        });
        testsupport::rightClickNode(explorer(), configNode(name));
        ASSERT_TRUE(driver.idle());
    }

    Prompts prompts;
    QTemporaryDir files;
};

// Save twice from one dialog gives one entry; save without apply leaves the
// view alone; the tree's "应用配置" draws the derived variable (a line of its
// own, on no input's) and records a clean apply; an input the data lacks
// makes it a partial failure.
TEST_F(ConfigCommandTest, CreatedConfigurationIsSavedOnceAndAppliedFromTheTree)
{
    driver.chooseMenu(QStringLiteral("新建配置"));
    driver.onDialog<AlgorithmApplyDialog>([](AlgorithmApplyDialog* dialog) {
        fillErrorAnalysis(dialog, "误差", "err_", "a", "c");
        dialog->saveButton()->click();
        dialog->saveButton()->click();
        dialog->closeButton()->click();
    });
    testsupport::rightClickNode(explorer(), analysisRoot());
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(namesOnDisk(temp.project()), QStringList{"误差"});
    EXPECT_TRUE(log.contains("[MainWindow] 新建数据分析配置: 误差 (算法: error_analysis)"));
    EXPECT_TRUE(log.contains("[MainWindow] 更新数据分析配置: 误差 (算法: error_analysis)"));
    EXPECT_FALSE(view()->hasWaveform("err_error")) << "a save without apply draws nothing";
    EXPECT_TRUE(window->currentAnalysisConfig().id.isEmpty());

    // The colour the derived curve will get (one no row or curve has) is
    // nowhere on the plot yet.
    QList<QColor> used = window->multiVarParamWindow()->getAllVariableColors();
    for (const TPlotChannelStyle& style : view()->getChannelStyles()) used << style.color;
    const QColor next = MultiVarParamWindow::distinctColor(used, QColor());
    const int before = pixelsOf(next);
    menu(configNode("误差"), QStringLiteral("应用配置"));
    EXPECT_EQ(magnitudes(curve("err_error")), expectedError("a", "c"));
    ASSERT_EQ(view()->getChannelStyles().value("err_error").color, next);
    EXPECT_GT(pixelsOf(next), before + 100) << "the derived curve is drawn; before: " << before;
    EXPECT_EQ(window->currentAnalysisConfig().name, QStringLiteral("误差"));
    EXPECT_EQ(window->lastApplyStatus(), MainWindow::ApplyStatus::Success);
    EXPECT_TRUE(window->lastApplyMatchWarning().isEmpty());
    EXPECT_TRUE(log.contains("[MainWindow] 派生变量 err_error 已注入波形 (点数: 20)"));
    EXPECT_TRUE(log.contains("[MainWindow] 直接应用配置: 误差 (算法: error_analysis)"));

    // An extra input mapped to a channel the view does not show: the
    // algorithm is not run without it, so its output is empty too.
    DataAnalysisConfig config = configs()->getConfig(window->currentAnalysisConfig().id);
    config.inputMappings.insert("bench", "Uq_bench");
    ASSERT_TRUE(configs()->updateConfig(config.id, config));
    menu(configNode("误差"), QStringLiteral("应用配置"));
    EXPECT_EQ(window->lastApplyMatchWarning(), QStringLiteral("⚠️ 1 个输入未匹配；1 个输出无有效数据"));
    EXPECT_EQ(window->lastApplyStatus(), MainWindow::ApplyStatus::PartialFailure);

    // A low-pass filter whose cutoff is not below half its sample rate gives
    // nothing, and the outcome says why, not only that it is empty.
    DataAnalysisConfig filter;
    filter.name = QStringLiteral("滤波");
    filter.algorithmId = QStringLiteral("low_pass_filter");
    filter.outputPrefix = QStringLiteral("lp_");
    filter.inputMappings = {{"input", "c"}};
    filter.outputs = {{"output", true}};
    filter.parameters = {{"cutoff_freq", 100.0}, {"sample_rate", 125.0}};
    filter.id = configs()->createConfig(filter.name, filter.algorithmId);
    ASSERT_TRUE(configs()->updateConfig(filter.id, filter));
    explorer()->refreshDataAnalysisConfigNodes(QStringLiteral("P1"));
    menu(configNode("滤波"), QStringLiteral("应用配置"));
    EXPECT_EQ(window->lastApplyMatchWarning(),
              QStringLiteral("⚠️ 1 个输出无有效数据（截止频率 100 Hz 须大于 0 且低于采样率 125 Hz 的一半（62.5 Hz））"));
    EXPECT_EQ(window->lastApplyStatus(), MainWindow::ApplyStatus::PartialFailure);
}

// "基本统计" applied from the tree: each output is a variable of its own
// figure of the input channel, and the readout shows that figure wherever
// the pointer is, also far beyond the first five samples.
TEST_F(ConfigCommandTest, EachStatisticReadsItsOwnFigureAtAnyTime)
{
    DataAnalysisConfig stats;
    stats.name = QStringLiteral("统计");
    stats.algorithmId = QStringLiteral("basic_statistics");
    stats.outputPrefix = QStringLiteral("stats_");
    stats.inputMappings = {{"input", "c"}};
    for (const char* output : {"mean", "std_dev", "min", "max", "rms"}) stats.outputs.insert(output, true);
    stats.id = configs()->createConfig(stats.name, stats.algorithmId);
    ASSERT_TRUE(configs()->updateConfig(stats.id, stats));
    explorer()->refreshDataAnalysisConfigNodes(QStringLiteral("P1"));
    menu(configNode("统计"), QStringLiteral("应用配置"));
    EXPECT_EQ(window->lastApplyStatus(), MainWindow::ApplyStatus::Success);

    // c = 5i for i = 0..19: mean 47.5, population deviation 5·√33.25, rms 5·√123.5.
    const QMap<QString, double> figures = {{"stats_mean", 47.5},
                                           {"stats_std_dev", 5 * std::sqrt(33.25)},
                                           {"stats_min", 0.0},
                                           {"stats_max", 95.0},
                                           {"stats_rms", 5 * std::sqrt(123.5)}};
    for (double time : {20.0, 150.0, 190.0}) {
        SCOPED_TRACE(time);
        waveformtest::moveTo(*view(), waveformtest::pixelOf(*view(), time, 10.0));
        ASSERT_TRUE(view()->tooltip()->isVisible());
        ASSERT_TRUE(view()->tooltip()->timeText().startsWith(QStringLiteral("相对时间: %1 ms").arg(time, 0, 'f', 2)))
            << view()->tooltip()->timeText().toStdString();
        QMap<QString, QString> shown;
        for (QString row : view()->tooltip()->rowsText().split(QStringLiteral("<br>"))) {
            row.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
            shown.insert(row.section(QStringLiteral(": "), 0, 0), row.section(QStringLiteral(": "), 1));
        }
        for (auto it = figures.cbegin(); it != figures.cend(); ++it)
            EXPECT_EQ(shown.value(it.key()).toStdString(), QString::number(it.value(), 'f', 4).toStdString())
                << it.key().toStdString();
    }
}

// An edited configuration applied again computes its new definition, under
// its prefix (whose variables go first) and under an empty prefix (where
// the variable of the earlier apply keeps its name).
TEST_F(ConfigCommandTest, EditedConfigurationReappliedGivesNewValues)
{
    struct Case {
        const char* name;
        const char* prefix;
    };
    for (const Case& c : {Case{"带前缀", "err_"}, Case{"无前缀", ""}}) {
        SCOPED_TRACE(c.name);
        const QString variable = QString::fromUtf8(c.prefix) + "error";
        createErrorConfig(c.name, c.prefix, "b", true);
        EXPECT_EQ(magnitudes(curve(variable)), expectedError("a", "b"));
        editAndApply(c.name, "c");
        EXPECT_EQ(magnitudes(curve(variable)), expectedError("a", "c"));
        const DerivedVariable* derived = DerivedVariableManager::instance()->getVariable(variable);
        ASSERT_NE(derived, nullptr);
        EXPECT_EQ(derived->inputMappings.value("estimated"), QStringLiteral("c"));
        EXPECT_EQ(window->currentAnalysisConfig().inputMappings.value("estimated"), QStringLiteral("c"));
    }
}

// The prompter-driven commands of the tree as a table: each row chooses a
// menu entry on a node with the answers given, then checks what is left.
TEST_F(ConfigCommandTest, TreeCommandsAsATable)
{
    createErrorConfig("误差", "err_", "b", true);
    ASSERT_TRUE(view()->hasWaveform("err_error"));
    const QString appliedId = window->currentAnalysisConfig().id;
    ASSERT_FALSE(appliedId.isEmpty());
    const QString exported = files.filePath("误差.json");
    const QString notAScheme = files.filePath("other.json");
    {
        QFile file(notAScheme);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"type":"something_else","config":{}})");
    }
    struct Row {
        const char* what;
        const char* node; // a configuration's name, or empty for the root
        const char* entry;
        QList<bool> answers;
        QStringList files;
        QStringList boxes;
        QStringList namesAfter;
    };
    const QString deleteQuestion =
        QStringLiteral("确认删除|确定要删除配置 \"误差\" 吗？\n注意：已生成的派生变量不会被删除。");
    const QList<Row> rows = {
        {"compare with one configuration", "误差", "对比…", {}, {}, {"提示|至少需要 2 个方案才能对比，当前仅 1 个。"}, {"误差"}},
        {"export cancelled", "误差", "导出方案…", {}, {""}, {}, {"误差"}},
        {"export", "误差", "导出方案…", {}, {exported}, {"导出成功|方案已导出至:\n" + exported}, {"误差"}},
        {"import of another kind of file", "", "导入方案…", {}, {notAScheme}, {"失败|导入失败，请查看日志"}, {"误差"}},
        {"import", "", "导入方案…", {}, {exported}, {"成功|方案已导入: 误差"}, {"误差", "误差"}},
        {"delete declined", "误差", "删除配置", {false}, {}, {}, {"误差", "误差"}},
        {"delete", "误差", "删除配置", {true}, {}, {}, {"误差"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        prompts.clear();
        prompts.answers = row.answers;
        prompts.files = row.files;
        QStandardItem* node = *row.node ? configNode(QString::fromUtf8(row.node)) : analysisRoot();
        driver.chooseMenu(QString::fromUtf8(row.entry));
        testsupport::rightClickNode(explorer(), node);
        ASSERT_TRUE(driver.idle());
        // A deletion is asked about once, by the window, which says what stays.
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();
        EXPECT_EQ(prompts.boxes, row.boxes);
        EXPECT_TRUE(prompts.files.isEmpty()) << "a file answer left unused";
        EXPECT_TRUE(prompts.answers.isEmpty()) << "a question not asked";
        if (!row.answers.isEmpty()) EXPECT_EQ(prompts.questions, QStringList{deleteQuestion});
        EXPECT_EQ(namesOnDisk(temp.project()), row.namesAfter);
        QStringList shown;
        for (int i = 0; i < analysisRoot()->rowCount(); ++i) shown << analysisRoot()->child(i)->text();
        EXPECT_EQ(shown, row.namesAfter) << "the tree follows the project";
    }
    QFile file(exported);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject envelope = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(envelope.value("type").toString(), QStringLiteral("kelta_data_analysis_config"));
    EXPECT_EQ(envelope.value("config").toObject().value("algorithmId").toString(), QStringLiteral("error_analysis"));
    // Deleting the applied configuration keeps its variables and keeps it current.
    EXPECT_TRUE(view()->hasWaveform("err_error"));
    EXPECT_NE(DerivedVariableManager::instance()->getVariable("err_error"), nullptr);
    EXPECT_FALSE(configs()->hasConfig(appliedId));
    EXPECT_EQ(window->currentAnalysisConfig().id, appliedId);
}

// A comparison configuration goes out and comes back in through the tree.
TEST_F(ConfigCommandTest, ComparisonConfigurationIsExportedAndImported)
{
    const QString id = configs()->createComparisonConfig(
        QStringLiteral("台架对比"), {{QStringLiteral("run1"), QStringLiteral("/data/run1.xcpdata"), QStringLiteral("project")}},
        {QStringLiteral("a")}, QStringLiteral("table"));
    ASSERT_FALSE(id.isEmpty());
    explorer()->refreshDataAnalysisConfigNodes(QStringLiteral("P1"));
    const QString path = files.filePath("compare.json");
    prompts.files = QStringList{path};
    menu(configNode("台架对比"), QStringLiteral("导出方案…"));
    ASSERT_EQ(prompts.boxes, QStringList{"导出成功|方案已导出至:\n" + path});

    prompts.clear();
    prompts.files = QStringList{path};
    menu(analysisRoot(), QStringLiteral("导入方案…"));
    EXPECT_EQ(prompts.boxes, QStringList{"成功|方案已导入: 台架对比"});
    const QList<DataAnalysisConfig> all = configs()->allConfigs();
    ASSERT_EQ(all.size(), 2);
    EXPECT_NE(all[1].id, id);
    EXPECT_TRUE(all[1].isComparison());
    EXPECT_EQ(all[1].comparisonDatasets.value(0).filePath, QStringLiteral("/data/run1.xcpdata"));
    EXPECT_EQ(all[1].comparisonDisplayMode, QStringLiteral("table"));
    EXPECT_EQ(namesOnDisk(temp.project()), (QStringList{"台架对比", "台架对比"}));
}

// A formula cannot take a name in use, by a derived variable or by a formula
// row above it: the dialog says so in a box and stays open on that row, so
// nothing typed is lost; renamed, every formula is applied.
TEST_F(ConfigCommandTest, AFormulaNameInUseIsRefusedInTheDialogWithItsReason)
{
    createErrorConfig("误差", "err_", "b", true);
    ASSERT_NE(DerivedVariableManager::instance()->getVariable("err_error"), nullptr);
    auto* formulaEntry = window->findChild<QAction*>("actionFormula");
    ASSERT_NE(formulaEntry, nullptr);
    prompts.clear();
    QStringList refusals;
    driver.onDialog<FormulaConfigDialog>([&](FormulaConfigDialog* dialog) {
        dialog->button("添加参数")->click();
        dialog->parameterTable()->item(0, 0)->setText("k");
        dialog->parameterTable()->item(0, 1)->setText("2");
        for (const char* name : {"k_twice", "err_error", "k_twice"}) {
            dialog->button("添加公式")->click();
            dialog->nameEdit()->setText(name);
            dialog->formulaEdit()->setPlainText("k * 2");
        }
        const struct Step {
            int refusedRow;
            const char* rename;
        } steps[] = {{1, "err_k"}, {2, "k_thrice"}};
        for (const Step& step : steps) {
            dialog->button("确定")->click();
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(dialog->editedRow(), step.refusedRow);
            refusals << prompts.boxes;
            prompts.clear();
            dialog->nameEdit()->setText(step.rename);
        }
        dialog->button("确定")->click();
    });
    formulaEntry->trigger();
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(refusals, (QStringList{"验证|派生变量 err_error 已存在，请使用其他名称",
                                     "验证|派生变量 k_twice 已存在，请使用其他名称"}));
    EXPECT_TRUE(prompts.boxes.isEmpty()) << prompts.boxes.join("; ").toStdString();
    EXPECT_TRUE(log.contains("已应用 3 个公式"));
    DerivedVariableManager* derived = DerivedVariableManager::instance();
    EXPECT_EQ(derived->getVariable("err_error")->type, DerivedVariableType::Algorithm);
    for (const char* name : {"k_twice", "err_k", "k_thrice"}) EXPECT_NE(derived->getVariable(name), nullptr) << name;
}

// Picks an algorithm in the open dialog's tree and maps its input rows, as
// the user does: a click on the algorithm, a channel chosen in each row's
// chooser with the keyboard.
void pickAndMap(AlgorithmApplyDialog* dialog, const QString& algorithm, const QString& channel)
{
    for (QTreeWidgetItemIterator it(dialog->algorithmTree()); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toString() == algorithm) dialog->algorithmTree()->setCurrentItem(*it);
    ASSERT_EQ(dialog->selectedAlgorithm(), algorithm);
    QTableWidget* inputs = dialog->inputMappingTable();
    for (int row = 0; row < inputs->rowCount(); ++row) {
        auto* chooser = qobject_cast<QComboBox*>(inputs->cellWidget(row, 1));
        ASSERT_NE(chooser, nullptr);
        chooser->setFocus();
        chooser->setCurrentIndex(0);
        while (chooser->currentData().toString() != channel && chooser->currentIndex() < chooser->count() - 1)
            QTest::keyClick(chooser, Qt::Key_Down);
        ASSERT_EQ(chooser->currentData().toString(), channel);
    }
}

void setParameter(AlgorithmApplyDialog* dialog, const QString& name, double value)
{
    QTableWidget* table = dialog->parameterTable();
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->data(Qt::UserRole).toString() == name)
            qobject_cast<QDoubleSpinBox*>(table->cellWidget(row, 1))->setValue(value);
}

// The value a parameter row of the open dialog shows.
double shownParameter(AlgorithmApplyDialog* dialog, const QString& name)
{
    QTableWidget* table = dialog->parameterTable();
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->data(Qt::UserRole).toString() == name)
            if (auto* editor = qobject_cast<QDoubleSpinBox*>(table->cellWidget(row, 1))) return editor->value();
    return std::nan("");
}

// A configuration saved from the dialog stays as it was saved when the
// dialog goes on with another algorithm under another name: the new name
// is a new configuration (and the buttons and title say so before the
// save), while the saved one keeps its algorithm. Saving under the name
// the dialog saved last updates that one.
TEST_F(ConfigCommandTest, ANewNameInTheDialogMakesANewConfigurationBesideTheSavedOne)
{
    QStringList captions;
    driver.chooseMenu(QStringLiteral("新建配置"));
    driver.onDialog<AlgorithmApplyDialog>([&](AlgorithmApplyDialog* dialog) {
        const auto caption = [&] { captions << dialog->windowTitle() + "|" + dialog->applyButton()->text(); };
        pickAndMap(dialog, "basic_statistics", "a");
        dialog->configNameEdit()->setText("k3stat");
        dialog->saveButton()->click();
        caption();
        pickAndMap(dialog, "low_pass_filter", "b");
        setParameter(dialog, "cutoff_freq", 10); // below half of b's 100 Hz
        dialog->configNameEdit()->setText("k3lp");
        caption();
        dialog->applyButton()->click();
        caption();
        dialog->outputPrefixEdit()->setText("lp3_");
        dialog->saveButton()->click();
        dialog->closeButton()->click();
    });
    testsupport::rightClickNode(explorer(), analysisRoot());
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(captions, (QStringList{"算法应用 - 编辑配置: k3stat|应用并更新", "算法应用 - 新建配置|应用并保存",
                                     "算法应用 - 编辑配置: k3lp|应用并更新"}));
    const QJsonArray saved = configsOnDisk(temp.project());
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0].toObject().value("name").toString(), QStringLiteral("k3stat"));
    EXPECT_EQ(saved[0].toObject().value("algorithmId").toString(), QStringLiteral("basic_statistics"));
    EXPECT_EQ(saved[0].toObject().value("inputMappings").toObject().value("input").toString(), QStringLiteral("a"));
    EXPECT_EQ(saved[1].toObject().value("name").toString(), QStringLiteral("k3lp"));
    EXPECT_EQ(saved[1].toObject().value("algorithmId").toString(), QStringLiteral("low_pass_filter"));
    EXPECT_EQ(saved[1].toObject().value("outputPrefix").toString(), QStringLiteral("lp3_"));
    QStringList shown;
    for (int i = 0; i < analysisRoot()->rowCount(); ++i) shown << analysisRoot()->child(i)->text();
    EXPECT_EQ(shown, (QStringList{"k3stat", "k3lp"}));
}

// An algorithm that works at a sample rate (the low-pass filter's 采样率, the
// flux observer's 采样时间) takes it from the channel chosen for its input,
// whose samples are 10 ms apart, instead of a rate the data do not have; the
// user may still change it, and a stored configuration opened for editing
// keeps the rate stored.
TEST_F(ConfigCommandTest, TheSampleRateComesFromTheChosenChannel)
{
    const struct Case {
        const char* algorithm;
        const char* parameter;
        double prefilled;
        double typed;
    } cases[] = {{"low_pass_filter", "sample_rate", 100.0, 250.0}, {"pmsm_flux_observer", "sample_time", 0.01, 0.02}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algorithm);
        const QString name = QString::fromLatin1(c.algorithm);
        double prefilled = 0;
        driver.chooseMenu(QStringLiteral("新建配置"));
        driver.onDialog<AlgorithmApplyDialog>([&](AlgorithmApplyDialog* dialog) {
            pickAndMap(dialog, name, "a");
            prefilled = shownParameter(dialog, c.parameter);
            dialog->configNameEdit()->setText(name);
            dialog->saveButton()->click();
            QTableWidget* table = dialog->parameterTable();
            for (int row = 0; row < table->rowCount(); ++row)
                if (table->item(row, 0)->data(Qt::UserRole).toString() == c.parameter)
                    qobject_cast<QDoubleSpinBox*>(table->cellWidget(row, 1))->setValue(c.typed);
            dialog->saveButton()->click();
            dialog->closeButton()->click();
        });
        testsupport::rightClickNode(explorer(), analysisRoot());
        ASSERT_TRUE(driver.idle());
        EXPECT_DOUBLE_EQ(prefilled, c.prefilled);
        const QJsonObject saved = configsOnDisk(temp.project()).last().toObject();
        EXPECT_EQ(saved.value("name").toString(), name);
        EXPECT_DOUBLE_EQ(saved.value("parameters").toObject().value(c.parameter).toDouble(), c.typed);

        double edited = 0;
        driver.chooseMenu(QStringLiteral("编辑配置"));
        driver.onDialog<AlgorithmApplyDialog>([&](AlgorithmApplyDialog* dialog) {
            edited = shownParameter(dialog, c.parameter);
            dialog->closeButton()->click();
        });
        testsupport::rightClickNode(explorer(), configNode(name));
        ASSERT_TRUE(driver.idle());
        EXPECT_DOUBLE_EQ(edited, c.typed) << "the stored rate, not the channel's";
    }
}

// An algorithm's output never takes the place of a shown channel: a
// configuration whose output would be named like one is refused in the
// dialog with a box, and one stored earlier, applied from the tree, leaves
// the channel's samples as they are and says why it made no variable.
TEST_F(ConfigCommandTest, AnOutputNamedLikeAShownChannelIsRefused)
{
    QVector<double> times, values;
    for (int i = 0; i < kSamples; ++i) {
        times << i * 10.0;
        values << 3.0;
    }
    view()->addWaveform("lp_output", QString(), Qt::darkGreen);
    view()->setWaveformData("lp_output", times, values);
    driver.chooseMenu(QStringLiteral("新建配置"));
    driver.onDialog<AlgorithmApplyDialog>([&](AlgorithmApplyDialog* dialog) {
        pickAndMap(dialog, "low_pass_filter", "a");
        dialog->configNameEdit()->setText("滤波");
        dialog->outputPrefixEdit()->setText("lp_");
        dialog->applyButton()->click();
        dialog->saveButton()->click();
        dialog->closeButton()->click();
    });
    testsupport::rightClickNode(explorer(), analysisRoot());
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(prompts.boxes, (QStringList{"错误|输出变量 lp_output 与已显示或测量的通道同名，请修改输出变量前缀",
                                          "错误|输出变量 lp_output 与已显示或测量的通道同名，请修改输出变量前缀"}));
    EXPECT_TRUE(configsOnDisk(temp.project()).isEmpty());
    EXPECT_EQ(curve("lp_output"), values);

    DataAnalysisConfig stored;
    stored.name = QStringLiteral("旧滤波");
    stored.algorithmId = QStringLiteral("low_pass_filter");
    stored.outputPrefix = QStringLiteral("lp_");
    stored.inputMappings = {{"input", "a"}};
    stored.outputs = {{"output", true}};
    stored.parameters = {{"cutoff_freq", 5}, {"sample_rate", 100}};
    stored.id = configs()->createConfig(stored.name, stored.algorithmId);
    ASSERT_TRUE(configs()->updateConfig(stored.id, stored));
    explorer()->refreshDataAnalysisConfigNodes(QStringLiteral("P1"));
    prompts.clear();
    menu(configNode("旧滤波"), QStringLiteral("应用配置"));
    EXPECT_EQ(prompts.boxes, QStringList{"错误|输出变量 lp_output 与已显示或测量的通道同名，未生成派生变量"});
    EXPECT_EQ(curve("lp_output"), values);
    EXPECT_EQ(DerivedVariableManager::instance()->getVariable("lp_output"), nullptr);
    EXPECT_EQ(window->lastApplyStatus(), MainWindow::ApplyStatus::PartialFailure);
}

// An output never takes the name of a curve another configuration drew.
// k3stat's statistics of c drawn, a new configuration k3dup3 with the same
// prefix on a is refused in the dialog, and nothing is saved; one stored
// before, applied from the tree, draws nothing over them. k3stat applied
// again keeps its own names, and the shown data saved hold its values.
TEST_F(ConfigCommandTest, AnOutputNamedLikeAnotherConfigurationsCurveIsRefused)
{
    const QStringList statistics{"mean", "std_dev", "min", "max", "rms"};
    const auto newStatistics = [&](const QString& name, const QString& input) {
        driver.chooseMenu(QStringLiteral("新建配置"));
        driver.onDialog<AlgorithmApplyDialog>([=](AlgorithmApplyDialog* dialog) {
            pickAndMap(dialog, "basic_statistics", input);
            dialog->configNameEdit()->setText(name);
            dialog->applyButton()->click();
            dialog->closeButton()->click();
        });
        testsupport::rightClickNode(explorer(), analysisRoot());
        ASSERT_TRUE(driver.idle());
    };
    const QVector<double> meanOfC{47.5, 47.5}; // a level line over the whole span
    newStatistics("k3stat", "c");
    ASSERT_EQ(curve("stats_mean"), meanOfC);
    prompts.clear();
    newStatistics("k3dup3", "a");
    EXPECT_EQ(prompts.boxes, QStringList{"错误|输出变量 stats_mean 与已显示或测量的通道同名，请修改输出变量前缀"});
    EXPECT_EQ(namesOnDisk(temp.project()), QStringList{"k3stat"});
    EXPECT_EQ(curve("stats_mean"), meanOfC);

    DataAnalysisConfig earlier;
    earlier.name = QStringLiteral("k3dup3");
    earlier.algorithmId = QStringLiteral("basic_statistics");
    earlier.outputPrefix = QStringLiteral("stats_");
    earlier.inputMappings = {{"input", "a"}};
    for (const QString& output : statistics) earlier.outputs.insert(output, true);
    earlier.id = configs()->createConfig(earlier.name, earlier.algorithmId);
    ASSERT_TRUE(configs()->updateConfig(earlier.id, earlier));
    explorer()->refreshDataAnalysisConfigNodes(QStringLiteral("P1"));
    prompts.clear();
    menu(configNode("k3dup3"), QStringLiteral("应用配置"));
    // One refusal names them all: no box per output.
    EXPECT_EQ(prompts.boxes, QStringList{"错误|输出变量 stats_max、stats_mean、stats_min、stats_rms、stats_std_dev "
                                         "与已显示或测量的通道同名，未生成派生变量"});
    EXPECT_EQ(curve("stats_mean"), meanOfC);
    EXPECT_EQ(window->lastApplyStatus(), MainWindow::ApplyStatus::PartialFailure);

    prompts.clear();
    menu(configNode("k3stat"), QStringLiteral("应用配置"));
    EXPECT_TRUE(prompts.boxes.isEmpty()) << prompts.boxes.join("; ").toStdString();
    EXPECT_EQ(window->lastApplyStatus(), MainWindow::ApplyStatus::Success);
    EXPECT_EQ(curve("stats_mean"), meanOfC);
    const QString saved = recordingtest::saveShownData(driver, view(), "k3run");
    ASSERT_FALSE(saved.isEmpty());
    const QMap<QString, XcpChannelData> onDisk = recordingtest::channelsOnDisk(temp.project(), saved);
    ASSERT_FALSE(onDisk.value("stats_mean").points.isEmpty());
    for (const XcpDataPoint& point : onDisk.value("stats_mean").points) EXPECT_EQ(point.value, 47.5);
}

// The algorithm dialog says what its save did: a low-pass filter whose
// cutoff is not below half the rate of its channel (a: 100 Hz) is refused
// with the reason before anything is saved; a usable one is applied and
// said so; one whose apply computed nothing is saved, and the status says
// the apply did not complete, and why.
TEST_F(ConfigCommandTest, TheDialogSaysWhatItsSaveAndApplyDid)
{
    view()->addWaveform("empty", QString(), Qt::gray);
    const struct Case {
        const char* name;
        const char* algorithm;
        const char* channel;
        double cutoff; // < 0: the prefilled one
        QStringList boxes;
        const char* status;
        QStringList savedAfter;
    } cases[] = {
        {"滤波", "low_pass_filter", "a", -1,
         {"错误|截止频率 100 Hz 须大于 0 且低于采样率 100 Hz 的一半（50 Hz），配置未保存。"},
         "✗ 未保存: 截止频率 100 Hz 须大于 0 且低于采样率 100 Hz 的一半（50 Hz），配置未保存。", {}},
        {"滤波", "low_pass_filter", "a", 10, {}, "✓ 已应用并保存: 滤波", {"滤波"}},
        {"空统计", "basic_statistics", "empty", -1, {}, "⚠ 已保存配置: 空统计，应用未完成: 5 个输出无有效数据（",
         {"滤波", "空统计"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        QString status;
        driver.chooseMenu(QStringLiteral("新建配置"));
        driver.onDialog<AlgorithmApplyDialog>([&](AlgorithmApplyDialog* dialog) {
            pickAndMap(dialog, c.algorithm, c.channel);
            dialog->configNameEdit()->setText(c.name);
            if (c.cutoff >= 0) setParameter(dialog, "cutoff_freq", c.cutoff);
            dialog->applyButton()->click();
            status = dialog->statusLabel()->text();
            dialog->closeButton()->click();
        });
        testsupport::rightClickNode(explorer(), analysisRoot());
        ASSERT_TRUE(driver.idle());
        EXPECT_EQ(prompts.boxes, c.boxes);
        // The statistics' reason follows in the algorithm's words.
        EXPECT_TRUE(*c.status ? status.startsWith(QString::fromUtf8(c.status)) : status.isEmpty()) << status.toStdString();
        EXPECT_EQ(namesOnDisk(temp.project()), c.savedAfter);
    }
    EXPECT_EQ(curve("filtered_output").size(), kSamples) << "the usable filter is drawn";
}

} // namespace

// The overview shows the configuration the tree applied; its buttons send
// that configuration back: "编辑配置" opens it in the algorithm dialog, and
// "应用配置" applies what is stored now.
TEST_F(ConfigCommandTest, TheOverviewsButtonsEditAndApplyTheShownConfiguration)
{
    AnalysisOverviewPanel* overview = window->analysisOverviewPanel();
    ASSERT_NE(overview, nullptr);
    ASSERT_TRUE(overview->isPlaceholderShown());
    createErrorConfig("误差", "err_", "b", false);
    menu(configNode("误差"), QStringLiteral("应用配置"));
    ASSERT_FALSE(overview->isPlaceholderShown());
    EXPECT_TRUE(overview->rowText(AnalysisOverviewPanel::RowConfig).contains(QStringLiteral("误差")));
    EXPECT_EQ(magnitudes(curve("err_error")), expectedError("a", "b"));

    QString shownName;
    driver.onDialog<AlgorithmApplyDialog>([&](AlgorithmApplyDialog* dialog) {
        shownName = dialog->configNameEdit()->text();
        dialog->closeButton()->click();
    });
    overview->editButton()->click();
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(shownName, QStringLiteral("误差"));

    DataAnalysisConfig stored = configs()->getConfig(window->currentAnalysisConfig().id);
    stored.inputMappings.insert("estimated", "c");
    ASSERT_TRUE(configs()->updateConfig(stored.id, stored));
    EXPECT_EQ(magnitudes(curve("err_error")), expectedError("a", "b")) << "an update alone recomputes nothing";
    overview->applyButton()->click();
    EXPECT_EQ(magnitudes(curve("err_error")), expectedError("a", "c"));
}

// The algorithm apply dialog offscreen: the save checks and what each save
// emits, the per-algorithm cache, edit mode of a configuration read back
// from a real project file with a mapping to a channel not loaded now, and
// the adaptation plug-in's entry with the real plug-in libraries.
#include "PromptLog.h"
#include "TestSupport.h"
#include "TextFits.h"
#include "acquisition/ProjectBinding.h"
#include "algorithms/AlgorithmApplyDialog.h"
#include "analysis/KeAdaptPluginAdapter.h"
#include "project/Project.h"
#include "theme/ThemeManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using algotest::PromptLog;

// Every configuration the dialog emits, with its apply flag.
struct SaveLog {
    // The lambda captures this, and the connection has no context object, so it lasts as long as
    // the dialog does. Nothing may be emitted once the log is gone.
    explicit SaveLog(AlgorithmApplyDialog& dialog)
    {
        QObject::connect(&dialog, &AlgorithmApplyDialog::configSaveRequested,
                         [this](const DataAnalysisConfig& config, bool applyNow) {
                             // Both lists grow together, so the config and the flag of one
                             // emission share an index.
                             configs.append(config);
                             flags.append(applyNow);
                         });
    }
    int size() const { return configs.size(); }
    QList<DataAnalysisConfig> configs;
    QList<bool> flags;
};

// Finds the row by the name held under UserRole in column 0 and returns the spin box of column 1.
// Null comes back for an unknown name or another kind of editor, and most callers dereference the
// result at once, so a wrong name crashes the test.
QDoubleSpinBox* valueEditor(const AlgorithmApplyDialog& d, const QString& name)
{
    QTableWidget* table = d.parameterTable();
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->data(Qt::UserRole).toString() == name)
            return qobject_cast<QDoubleSpinBox*>(table->cellWidget(row, 1));
    return nullptr;
}

// Works like valueEditor on the input table. Index 0 of the returned box is the placeholder for no
// mapping; the channels follow from index 1 in the order given to setAvailableVariables.
QComboBox* chooser(const AlgorithmApplyDialog& d, const QString& input)
{
    QTableWidget* table = d.inputMappingTable();
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->data(Qt::UserRole).toString() == input)
            return qobject_cast<QComboBox*>(table->cellWidget(row, 1));
    return nullptr;
}

// Clicks the tree item of an algorithm, as the user does.
void pick(AlgorithmApplyDialog& dialog, const QString& id)
{
    QTreeWidget* tree = dialog.algorithmTree();
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        // The comparison is exact. Category items hold no id, so a non-empty id cannot land on
        // one.
        if ((*it)->data(0, Qt::UserRole).toString() != id) continue;
        tree->setCurrentItem(*it);
        return;
    }
    // FAIL needs a void function and leaves only this helper: the calling test goes on with
    // whatever algorithm was selected before.
    FAIL() << "no item " << id.toStdString();
}

// All the steps run on one dialog, so each starts from the selection and ticks the one before left
// behind. Reordering them changes what they check.
TEST(AlgorithmApplyDialog, SaveChecksAndWhatEachSaveEmits)
{
    PromptLog prompts;
    AlgorithmApplyDialog dialog;
    dialog.setNewConfigMode();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("算法应用 - 新建配置"));
    EXPECT_FALSE(dialog.helpButton()->isEnabled());
    EXPECT_TRUE(dialog.saveButton()->isDefault());
    // "ud" and "uq" are also input names of the flux observer, yet the steps below expect its
    // inputs to be unmapped: a built-in algorithm does not take a channel by itself because the
    // names agree.
    dialog.setAvailableVariables({"ud", "uq", "Id"});
    SaveLog saved(dialog);

    // A null algorithm keeps the selection of the step before. The warning is written as title,
    // bar, text, the form in which PromptLog hands it back.
    struct Step {
        const char* what;
        const char* algorithm; // picked first when set
        const char* name;
        QPushButton* button;
        const char* warning; // empty: emitted
        bool untickOutputs = false;
    };
    // A configuration that makes no derived variable is refused with its reason.
    const char* const nothingToCompute = "错误|“FFT分析”暂无计算实现，不会生成任何派生变量，配置未保存。";
    const char* const noOutputTicked = "错误|没有勾选任何输出变量，配置不会生成派生变量，未保存。请至少勾选一个输出。";
    // The last two steps differ in the button: with the same unmapped inputs apply is refused,
    // naming only the first missing one, while save is accepted.
    const Step steps[] = {
        {"nothing selected", nullptr, "A", dialog.saveButton(), "错误|请先选择一个算法"},
        {"apply without an implementation", "fft_analysis", "FFT", dialog.applyButton(), nothingToCompute},
        {"save without an implementation", nullptr, "FFT", dialog.saveButton(), nothingToCompute},
        {"no output ticked", "low_pass_filter", "LP", dialog.saveButton(), noOutputTicked, true},
        {"blank name", "pmsm_flux_observer", "   ", dialog.saveButton(), "错误|请输入配置名称"},
        {"apply with unmapped inputs", nullptr, "A", dialog.applyButton(), "错误|请映射必需输入变量: d轴电压"},
        {"save with unmapped inputs", nullptr, "  稳态 ", dialog.saveButton(), ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Cleared for each step, so the comparison below sees this step's warnings and a second,
        // unexpected one fails it.
        prompts.warnings.clear();
        const int before = saved.size();
        if (step.algorithm) pick(dialog, step.algorithm);
        // Must come after the pick, because the boxes belong to the algorithm now shown. The next
        // step picks another algorithm and so starts with that one's own ticks.
        if (step.untickOutputs)
            for (QCheckBox* box : dialog.outputCheckBoxes()) box->setChecked(false);
        dialog.configNameEdit()->setText(step.name);
        step.button->click();
        // Tests the first character: an empty text means the step has to emit exactly one
        // configuration and warn of nothing.
        if (*step.warning) {
            EXPECT_EQ(prompts.warnings, QStringList{step.warning});
            EXPECT_EQ(saved.size(), before);
        } else {
            EXPECT_TRUE(prompts.warnings.isEmpty()) << prompts.warnings.join(";").toStdString();
            // Fatal, because the code after the loop takes the last entry, which an empty list
            // does not have.
            ASSERT_EQ(saved.size(), before + 1);
        }
    }
    const DataAnalysisConfig config = saved.configs.last();
    EXPECT_FALSE(saved.flags.last());
    // The name was typed as "  稳态 ", so the spaces around it are dropped on saving.
    EXPECT_EQ(config.name, QStringLiteral("稳态"));
    // A new configuration leaves the dialog without id and creation time; only the time of last
    // change is filled in here. The id arrives later through setConfigId.
    EXPECT_TRUE(config.id.isEmpty());
    EXPECT_TRUE(config.inputMappings.isEmpty());
    EXPECT_FALSE(config.createdAt.isValid());
    EXPECT_TRUE(config.lastModified.isValid());
    // Kept for later, with what it still lacks to compute anything.
    EXPECT_EQ(dialog.statusLabel()->text(),
              QStringLiteral("✓ 已保存配置: 稳态（未映射必需输入: d轴电压、q轴电压、d轴电流、q轴电流、机械角速度，应用前请先映射）"));

    // Mapped: apply goes through, with the flag set; the dialog stays open.
    for (const char* input : {"ud", "uq", "id"}) chooser(dialog, input)->setCurrentIndex(1);
    // The indexes count the placeholder: 1 is "ud", 2 is "uq" and 3 is "Id". The loop above gave
    // "ud" to three inputs, so one channel may serve several of them.
    chooser(dialog, "iq")->setCurrentIndex(2);
    chooser(dialog, "omega_m")->setCurrentIndex(3);
    dialog.applyButton()->click();
    // One emission came from the seven steps, the last of them, and one from this apply.
    ASSERT_EQ(saved.size(), 2);
    EXPECT_TRUE(saved.flags.last());
    EXPECT_EQ(saved.configs.last().inputMappings.value("omega_m"), QStringLiteral("Id"));
    EXPECT_EQ(dialog.statusLabel()->text(), QStringLiteral("✓ 已应用并保存: 稳态"));

    // After the owner stored it, later saves carry its id.
    dialog.setConfigId("cfg-1", "稳态");
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("算法应用 - 编辑配置: 稳态"));
    EXPECT_EQ(dialog.saveButton()->text(), QStringLiteral("更新配置"));
    EXPECT_EQ(dialog.applyButton()->text(), QStringLiteral("应用并更新"));
    // An update goes through the same signal as a first save; the owner tells them apart by the id
    // in the configuration.
    dialog.saveButton()->click();
    EXPECT_EQ(saved.configs.last().id, QStringLiteral("cfg-1"));

    // exec() blocks until the dialog closes, so the click has to be queued first. The zero timer
    // fires once the dialog's own event loop runs.
    QTimer::singleShot(0, dialog.closeButton(), &QPushButton::click);
    EXPECT_EQ(dialog.exec(), int(QDialog::Accepted));
}

// Each of the three algorithms is left with an edit that differs from its defaults, so a form
// filled from the definitions again instead of from the cache would show up.
TEST(AlgorithmApplyDialog, EachAlgorithmGetsBackWhatWasLeftInIt)
{
    AlgorithmApplyDialog dialog;
    dialog.setAvailableVariables({"a", "b"});
    pick(dialog, "pmsm_flux_observer");
    valueEditor(dialog, "Rs")->setValue(1.0);
    chooser(dialog, "uq")->setCurrentText("b");
    dialog.outputPrefixEdit()->setText("fo_");
    pick(dialog, "low_pass_filter");
    // The filter shows its own default and not the "fo_" just typed, so the prefix is kept per
    // algorithm as well.
    EXPECT_EQ(dialog.outputPrefixEdit()->text(), QStringLiteral("filtered_"));
    valueEditor(dialog, "cutoff_freq")->setValue(42);
    pick(dialog, "error_analysis");
    // This output is off by default, so finding it ticked later can only come from the cache.
    dialog.outputCheckBoxes().at(2)->setChecked(true); // "通用误差(无wrap)"

    // The second round checks that values put back from the cache are stored again unchanged when
    // the algorithm is left once more.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        pick(dialog, "pmsm_flux_observer");
        EXPECT_EQ(valueEditor(dialog, "Rs")->value(), 1.0);
        // Never edited, so it has to come back with the default from the definition.
        EXPECT_EQ(valueEditor(dialog, "Ld")->value(), 0.005);
        EXPECT_EQ(chooser(dialog, "uq")->currentText(), QStringLiteral("b"));
        EXPECT_EQ(dialog.outputPrefixEdit()->text(), QStringLiteral("fo_"));
        pick(dialog, "low_pass_filter");
        EXPECT_EQ(valueEditor(dialog, "cutoff_freq")->value(), 42.0);
        pick(dialog, "error_analysis");
        EXPECT_TRUE(dialog.outputCheckBoxes().at(2)->isChecked());
        EXPECT_TRUE(dialog.exportConfig().value("outputs").toObject().value("error").toBool());
    }
    // A category changes nothing.
    dialog.algorithmTree()->setCurrentItem(dialog.algorithmTree()->topLevelItem(0));
    // The two rows are the inputs of error_analysis, so its form stays as well as the selection.
    EXPECT_EQ(dialog.selectedAlgorithm(), QStringLiteral("error_analysis"));
    EXPECT_EQ(dialog.inputMappingTable()->rowCount(), 2);
}

// Every algorithm of the tree under the program's style sheet: the dialog
// stays within a 1366 x 768 screen however many outputs an algorithm has,
// and each row of the tables is as high as its value editor or channel chooser.
TEST(AlgorithmApplyDialog, EveryAlgorithmFitsASmallScreenWithItsEditorsWhole)
{
    // Declared before the dialog, so the style sheet is in force while the dialog is built,
    // measured and destroyed.
    const testsupport::ScopedAppStyleSheet themed(ThemeManager::instance()->getStyleSheet());
    AlgorithmApplyDialog dialog;
    dialog.setAvailableVariables({"g_motor.id", "g_motor.iq", "g_motor.ud", "g_motor.uq", "g_motor.theta"});
    dialog.show();
    // Sizes mean little before the window is on screen, so the measuring starts only once it is
    // exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    int algorithms = 0;
    for (QTreeWidgetItemIterator it(dialog.algorithmTree()); *it; ++it) {
        const QString id = (*it)->data(0, Qt::UserRole).toString();
        if (id.isEmpty()) continue; // a category
        ++algorithms;
        dialog.algorithmTree()->setCurrentItem(*it);
        // Delivers the pending layout requests now. Without this the heights below could still be
        // those of the algorithm selected before.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // 720 leaves 48 of the 768 pixels outside the dialog. The minimum hint tells how far it
        // could shrink, the next check how high it really is.
        EXPECT_LE(dialog.minimumSizeHint().height(), 720) << id.toStdString();
        EXPECT_LE(dialog.height(), 720) << id.toStdString();
        const std::pair<const char*, QTableWidget*> tables[] = {{"parameter", dialog.parameterTable()},
                                                                {"input", dialog.inputMappingTable()}};
        for (const auto& [name, table] : tables) {
            for (int row = 0; row < table->rowCount(); ++row) {
                QWidget* editor = table->cellWidget(row, 1);
                // Fatal, because the wait below dereferences the editor.
                ASSERT_NE(editor, nullptr) << id.toStdString();
                // The view places its editors on a zero timer once the rows are sized.
                EXPECT_TRUE(testsupport::waitFor([editor] { return editor->height() >= editor->sizeHint().height(); }, 3000))
                    << id.toStdString() << ": " << name << " row " << row << ": " << editor->height() << " < "
                    << editor->sizeHint().height();
            }
        }
    }
    // Keeps the loop from passing on an empty tree. The built-in categories hold 2 + 3 + 1 + 1 + 1
    // = 8 algorithms.
    EXPECT_GE(algorithms, 8);
}

// A configuration written into a real project file and read back from it.
DataAnalysisConfig storedInProjectFile(const DataAnalysisConfig& config, const QString& folder)
{
    AcquisitionProjectBinding::install();
    // Outside the block, because the id has to outlive the writer to find the configuration in the
    // reader.
    QString id;
    {
        // The writer is destroyed at the end of the block, before the reader exists, so what is
        // read back comes from the folder and not from a live project.
        Project writer(QStringLiteral("Motor"));
        writer.setProjectDir(folder);
        DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(&writer);
        EXPECT_NE(configs, nullptr);
        // ASSERT cannot be used in a function that returns a value, so a missing manager is
        // recorded above and an empty configuration goes back, for the caller to check.
        if (!configs) return {};
        // The manager hands out the id. The copy must carry that id before updateConfig puts the
        // remaining fields under it.
        id = configs->createConfig(config.name, config.algorithmId);
        DataAnalysisConfig stored = config;
        stored.id = id;
        EXPECT_TRUE(configs->updateConfig(id, stored));
        EXPECT_TRUE(writer.saveAllData()) << writer.lastError().toStdString();
    }
    Project reader(QStringLiteral("Motor"));
    reader.setProjectDir(folder);
    EXPECT_TRUE(reader.loadAllData());
    DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(&reader);
    return configs ? configs->getConfig(id) : DataAnalysisConfig{};
}

// The stored configuration holds names the flux observer does not define, "legacy_gain" and
// "old_output". One value is edited and the rest must come out of the save as it went in.
TEST(AlgorithmApplyDialog, EditModeKeepsWhatTheUserDidNotChange)
{
    QTemporaryDir folder;
    DataAnalysisConfig config;
    config.name = "台架 A";
    config.algorithmId = "pmsm_flux_observer";
    config.outputPrefix = "fo_";
    config.parameters = {{"Rs", 0.8}, {"K1", 250}, {"legacy_gain", 3.5}};
    config.inputMappings = {{"ud", "Ud_meas"}, {"uq", "Uq_bench_2"}};
    // "flux_d" is on by default, so a stored false also shows that the defaults do not win over
    // the file.
    config.outputs = {{"flux_d", false}, {"old_output", true}};
    const DataAnalysisConfig stored = storedInProjectFile(config, folder.path());
    ASSERT_TRUE(stored.isValid());

    AlgorithmApplyDialog dialog;
    dialog.setAvailableVariables({"Ud_meas", "Id_meas"}); // Uq_bench_2 is not loaded now
    dialog.setEditConfigMode(stored.id, stored);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("算法应用 - 编辑配置: 台架 A"));
    EXPECT_EQ(dialog.configNameEdit()->text(), QStringLiteral("台架 A"));
    EXPECT_EQ(valueEditor(dialog, "Rs")->value(), 0.8);
    QComboBox* uq = chooser(dialog, "uq");
    ASSERT_NE(uq, nullptr);
    EXPECT_EQ(uq->currentText(), QStringLiteral("Uq_bench_2 (当前数据中不可用)"));
    // The role marks the entry as not loaded, so code need not look for the suffix in the shown
    // text.
    EXPECT_TRUE(uq->currentData(AlgorithmApplyDialog::UNAVAILABLE_ROLE).toBool());
    EXPECT_EQ(chooser(dialog, "ud")->currentText(), QStringLiteral("Ud_meas"));

    SaveLog saved(dialog);
    valueEditor(dialog, "K1")->setValue(300);
    dialog.saveButton()->click();
    ASSERT_EQ(saved.size(), 1);
    const DataAnalysisConfig again = saved.configs.first();
    EXPECT_EQ(again.id, stored.id);
    // Compares with the bare "Uq_bench_2": the suffix shown in the chooser must not get into the
    // saved mapping.
    EXPECT_EQ(again.inputMappings, stored.inputMappings);
    EXPECT_EQ(again.parameters.value("legacy_gain"), 3.5);
    EXPECT_EQ(again.parameters.value("K1"), 300.0);
    EXPECT_TRUE(again.outputs.value("old_output"));
    // The fallback is true, so a missing key fails here just as a wrong value does.
    EXPECT_FALSE(again.outputs.value("flux_d", true));

    // Moving the kept mapping to the placeholder unmaps it; choosing a loaded channel maps that.
    uq->setCurrentIndex(0);
    // toDataAnalysisConfig reads the form as it stands and emits nothing, so mappings can be
    // checked without another save.
    EXPECT_FALSE(dialog.toDataAnalysisConfig().inputMappings.contains("uq"));
    uq->setCurrentText("Id_meas");
    EXPECT_EQ(dialog.toDataAnalysisConfig().inputMappings.value("uq"), QStringLiteral("Id_meas"));

    // The kept values follow the algorithm through the cache.
    pick(dialog, "low_pass_filter");
    // The unknown parameter belongs to the flux observer alone and must not leak into the
    // algorithm picked after it.
    EXPECT_FALSE(dialog.toDataAnalysisConfig().parameters.contains("legacy_gain"));
    pick(dialog, "pmsm_flux_observer");
    EXPECT_EQ(dialog.toDataAnalysisConfig().parameters.value("legacy_gain"), 3.5);
}

// No plug-in is set on this dialog, so its id matches no tree item and the selection stays empty.
// The name is filled in, so the refusal comes from the missing algorithm.
TEST(AlgorithmApplyDialog, EditModeOfAnAlgorithmNotInTheTreeRefusesToSave)
{
    PromptLog prompts;
    DataAnalysisConfig config;
    config.id = "cfg-9";
    config.name = "适配";
    config.algorithmId = "keadapt.current_loop_pi";
    AlgorithmApplyDialog dialog;
    dialog.setEditConfigMode(config.id, config);
    EXPECT_TRUE(dialog.selectedAlgorithm().isEmpty());
    dialog.saveButton()->click();
    EXPECT_EQ(prompts.warnings, QStringList{"错误|请先选择一个算法"});
}

TEST(AlgorithmApplyDialog, PluginEntryWithTheRealAdaptationLibraries)
{
    // The dialogs get only a pointer to the adapter. Both adapters are declared before them and so
    // are destroyed after them.
    KeAdaptPluginAdapter adapter(KeAdaptDeployConfig(), testsupport::binDir());
    ASSERT_TRUE(adapter.isReady()) << "keadaptshell and keadaptalgo are built beside the tests";
    QTemporaryDir empty;
    KeAdaptPluginAdapter missing(KeAdaptDeployConfig(), empty.path());
    ASSERT_FALSE(missing.isReady());

    // No plug-in and one that is not ready count the same: the tree keeps its five built-in
    // categories.
    for (KeAdaptPluginAdapter* plugin : {static_cast<KeAdaptPluginAdapter*>(nullptr), &missing}) {
        AlgorithmApplyDialog dialog;
        dialog.setKeAdaptPlugin(plugin);
        EXPECT_EQ(dialog.algorithmTree()->topLevelItemCount(), 5);
    }

    AlgorithmApplyDialog dialog;
    // Each name tries another way of matching: "PHASECURRENTA" differs in letter case, "ib" and
    // "I_C" are aliases, and "temperature" fits no input. The list is set before the pick, which
    // does the matching.
    dialog.setAvailableVariables({"PHASECURRENTA", "ib", "I_C", "Udc", "rotor_speed", "temperature"});
    dialog.setKeAdaptPlugin(&adapter);
    QTreeWidget* tree = dialog.algorithmTree();
    ASSERT_EQ(tree->topLevelItemCount(), 6);
    QTreeWidgetItem* category = tree->topLevelItem(5);
    EXPECT_EQ(category->text(0), QStringLiteral("KeAdapt"));
    EXPECT_TRUE(category->isExpanded());
    ASSERT_EQ(category->childCount(), 1);
    const TAlgorithmInfo info = adapter.info();
    EXPECT_EQ(category->child(0)->text(0), info.name);
    EXPECT_EQ(category->child(0)->data(0, Qt::UserRole).toString(), info.id);
    EXPECT_EQ(category->child(0)->toolTip(0), info.description);

    pick(dialog, info.id);
    EXPECT_EQ(dialog.outputPrefixEdit()->text(), QStringLiteral("keadapt_"));
    EXPECT_EQ(dialog.descriptionLabel()->text(), info.description);
    // Written as name=channel, with a question mark for an optional input: "speed=rotor_speed?" is
    // optional and mapped, "dutyCycle=?" optional and without a channel.
    QStringList mapped;
    for (const AlgorithmInput& in : dialog.getInputMappings())
        mapped << in.name + "=" + in.mappedChannel + (in.required ? "" : "?");
    EXPECT_EQ(mapped, (QStringList{"phaseCurrentA=PHASECURRENTA", "phaseCurrentB=ib", "phaseCurrentC=I_C",
                                   "busVoltage=Udc", "speed=rotor_speed?", "dutyCycle=?"}));
    EXPECT_EQ(chooser(dialog, "dutyCycle")->currentIndex(), 0);
    const QList<AlgorithmParameter> parameters = dialog.getParameters();
    // Fatal, because the loop uses one index for the dialog's parameters, the plug-in's
    // definitions and the table rows.
    ASSERT_EQ(parameters.size(), adapter.paramDefinitions().size());
    for (int i = 0; i < parameters.size(); ++i) {
        const TParamDefinition definition = adapter.paramDefinitions().at(i);
        EXPECT_EQ(parameters[i].name, definition.name);
        EXPECT_EQ(parameters[i].value, definition.defaultValue);
        EXPECT_EQ(parameters[i].group, QStringLiteral("算法参数"));
        auto* editor = qobject_cast<QDoubleSpinBox*>(dialog.parameterTable()->cellWidget(i, 1));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->minimum(), definition.minValue); // the plug-in's own bounds
        EXPECT_EQ(editor->maximum(), definition.maxValue);
    }
    EXPECT_EQ(dialog.outputCheckBoxes().size(), adapter.outputDefinitions().size());
}

} // namespace

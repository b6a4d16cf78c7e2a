// The algorithm catalogue: the tree and the built-in definitions against
// their tables, the channel matching of the plug-in's inputs, and the
// configuration JSON exported, applied and imported again, also as the
// configuration manager writes it into its export file.
#include "PromptLog.h"
#include "acquisition/DataAnalysisConfig.h"
#include "algorithms/AlgorithmApplyDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// One row per item in tree order, algorithms indented by two spaces. A collapsed category or one
// that holds an id gets a marker, so a plain category name in the expected list checks both at
// once.
QStringList treeRows(const QTreeWidget* tree)
{
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* category = tree->topLevelItem(i);
        rows << category->text(0) + (category->isExpanded() ? "" : " [collapsed]")
                    + (category->data(0, Qt::UserRole).isValid() ? " [id!]" : "");
        for (int j = 0; j < category->childCount(); ++j)
            rows << "  " + category->child(j)->text(0) + "=" + category->child(j)->data(0, Qt::UserRole).toString();
    }
    return rows;
}

// Fields are joined as name|label|unit|value|group. An empty unit leaves two bars side by side, as
// in "pole_pairs|极对数||4|电机参数", and numbers take the short form, 100 and not 100.000000.
QStringList parameterRows(const AlgorithmApplyDialog& d)
{
    QStringList rows;
    for (const AlgorithmParameter& p : d.getParameters())
        rows << QStringLiteral("%1|%2|%3|%4|%5").arg(p.name, p.label, p.unit).arg(p.value).arg(p.group);
    return rows;
}

// Lists the definitions only; the mapped channel is left out, so the rows do not depend on the
// channels offered.
QStringList inputRows(const AlgorithmApplyDialog& d)
{
    QStringList rows;
    for (const AlgorithmInput& in : d.getInputMappings())
        rows << QStringLiteral("%1|%2|%3|%4").arg(in.name, in.label, in.unit, in.required ? "req" : "opt");
    return rows;
}

// The last field is the current tick, which right after selecting an algorithm is its default.
QStringList outputRows(const AlgorithmApplyDialog& d)
{
    QStringList rows;
    for (const AlgorithmOutput& out : d.getOutputs())
        rows << QStringLiteral("%1|%2|%3|%4").arg(out.name, out.label, out.unit, out.enabled ? "on" : "off");
    return rows;
}

// Rows are matched by the name under UserRole, not by the visible label, so a changed label text
// does not break the lookup. Null if no row has the name.
QDoubleSpinBox* valueEditor(const AlgorithmApplyDialog& d, const QString& name)
{
    QTableWidget* table = d.parameterTable();
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->data(Qt::UserRole).toString() == name)
            return qobject_cast<QDoubleSpinBox*>(table->cellWidget(row, 1));
    return nullptr;
}

// Null if the input is unknown; the callers here use the result unchecked, so they must select the
// algorithm first.
QComboBox* chooser(const AlgorithmApplyDialog& d, const QString& input)
{
    QTableWidget* table = d.inputMappingTable();
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->data(Qt::UserRole).toString() == input)
            return qobject_cast<QComboBox*>(table->cellWidget(row, 1));
    return nullptr;
}

TEST(AlgorithmCatalogue, TreeHoldsTheFiveCategoriesExpandedWithTheirIds)
{
    AlgorithmApplyDialog dialog;
    // Compares whole lists, so a missing, additional or moved item fails as well as a renamed one.
    EXPECT_EQ(treeRows(dialog.algorithmTree()),
              (QStringList{"电机控制", "  PMSM磁链观测器=pmsm_flux_observer", "  转矩计算器=torque_calculator",
                           "滤波器", "  低通滤波器=low_pass_filter", "  高通滤波器=high_pass_filter",
                           "  带通滤波器=band_pass_filter", "频谱分析", "  FFT分析=fft_analysis", "统计分析",
                           "  基本统计=basic_statistics", "误差分析", "  误差计算=error_analysis"}));
    // Nothing is selected in advance: a fresh dialog has an empty form until an algorithm is
    // picked.
    EXPECT_TRUE(dialog.selectedAlgorithm().isEmpty());
    EXPECT_EQ(dialog.parameterTable()->rowCount(), 0);
}

TEST(AlgorithmCatalogue, BuiltInDefinitionsAsTables)
{
    // The lists hold the rows in the order of the form, written as the helpers above write them,
    // so a changed order counts as a difference.
    struct Case {
        const char* id;
        const char* prefix;
        QStringList parameters, inputs, outputs;
        const char* descriptionStart;
    };
    const Case cases[] = {
        {"pmsm_flux_observer",
         "flux_obs_",
         {"Rs|定子电阻|Ω|0.5|电机参数", "Ld|d轴电感|H|0.005|电机参数", "Lq|q轴电感|H|0.005|电机参数",
          "psi_f|永磁体磁链|Wb|0.1|电机参数", "pole_pairs|极对数||4|电机参数", "K1|增益K1||100|观测器增益",
          "K2|增益K2||100|观测器增益", "sample_time|采样时间|s|0.0001|采样设置"},
         {"ud|d轴电压|V|req", "uq|q轴电压|V|req", "id|d轴电流|A|req", "iq|q轴电流|A|req",
          "omega_m|机械角速度|rad/s|req"},
         {"flux_d|d轴磁链|Wb|on", "flux_q|q轴磁链|Wb|on", "theta_e|电角度|rad|on", "omega_e|电角速度|rad/s|on",
          "torque_est|估计转矩|Nm|on", "flux_magnitude|磁链幅值|Wb|on"},
         "PMSM最小阶磁链观测器"},
        {"low_pass_filter",
         "filtered_",
         {"cutoff_freq|截止频率|Hz|100|滤波器参数", "sample_rate|采样率|Hz|1000|采样设置"},
         {"input|输入信号||req"},
         {"output|滤波输出||on"},
         "低通滤波器"},
        {"basic_statistics",
         "stats_",
         {},
         {"input|输入信号||req"},
         {"mean|均值||on", "std_dev|标准差(n)||on", "min|最小值||on", "max|最大值||on", "rms|RMS||on"},
         "基本统计分析"},
        {"error_analysis",
         "err_",
         {"threshold|误差阈值||0|阈值设置"},
         {"actual|实测值||req", "estimated|估算值||req"},
         {"theta_error|角度误差(wrap)|deg|on", "omega_error|转速误差(无wrap)||on", "error|通用误差(无wrap)||off"},
         "误差计算与分析"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A new dialog for each case, so neither cached values nor the prefix of the case before
        // can reach this one.
        AlgorithmApplyDialog dialog;
        ASSERT_TRUE(dialog.selectAlgorithmById(c.id));
        EXPECT_EQ(dialog.selectedAlgorithm(), QString(c.id));
        EXPECT_EQ(dialog.outputPrefixEdit()->text(), QString(c.prefix));
        // Only the start is compared, so the rest of the description can be reworded without
        // touching the table.
        EXPECT_TRUE(dialog.descriptionLabel()->text().startsWith(QString::fromUtf8(c.descriptionStart)));
        EXPECT_EQ(parameterRows(dialog), c.parameters);
        EXPECT_EQ(inputRows(dialog), c.inputs);
        EXPECT_EQ(outputRows(dialog), c.outputs);
        // The rows above come from the getters. The counts here check that the widgets were built
        // to match.
        EXPECT_EQ(dialog.parameterTable()->rowCount(), c.parameters.size());
        EXPECT_EQ(dialog.outputCheckBoxes().size(), c.outputs.size());
        // Built-in parameters edit within ±1e10 with six decimals.
        if (!c.parameters.isEmpty()) {
            // Row 0 stands for all the parameters. basic_statistics has none and is skipped, as
            // there would be no cell to read.
            auto* editor = qobject_cast<QDoubleSpinBox*>(dialog.parameterTable()->cellWidget(0, 1));
            ASSERT_NE(editor, nullptr);
            EXPECT_EQ(editor->maximum(), 1e10);
            EXPECT_EQ(editor->minimum(), -1e10);
            EXPECT_EQ(editor->decimals(), 6);
        }
    }
}

TEST(AlgorithmCatalogue, AlgorithmsWithoutDefinitionLoadAnEmptyFormAndKeepThePrefix)
{
    // These four and the four of the table above make up the eight algorithms of the tree. One
    // that gains a definition has to move from here to there.
    const std::pair<const char*, const char*> undefined[] = {{"torque_calculator", "转矩计算器"},
                                                             {"high_pass_filter", "高通滤波器"},
                                                             {"band_pass_filter", "带通滤波器"},
                                                             {"fft_analysis", "FFT分析"}};
    for (const auto& [id, text] : undefined) {
        SCOPED_TRACE(id);
        AlgorithmApplyDialog dialog;
        // Selected first to fill the form: only then do the empty tables below show that the old
        // rows were cleared, and the prefix that it was kept.
        ASSERT_TRUE(dialog.selectAlgorithmById("pmsm_flux_observer"));
        ASSERT_TRUE(dialog.selectAlgorithmById(id));
        EXPECT_EQ(dialog.parameterTable()->rowCount(), 0);
        EXPECT_EQ(dialog.inputMappingTable()->rowCount(), 0);
        EXPECT_TRUE(dialog.outputCheckBoxes().isEmpty());
        // It says why there is nothing to set, not to choose an algorithm.
        EXPECT_EQ(dialog.descriptionLabel()->text(),
                  QStringLiteral("“%1”暂无计算实现：没有可设置的参数、输入和输出，不能保存为配置。").arg(text));
        EXPECT_EQ(dialog.outputPrefixEdit()->text(), QStringLiteral("flux_obs_"));
        dialog.configNameEdit()->setText("空算法");
        // Reads the form without the checks of the save button, so it returns a configuration even
        // for an algorithm that cannot be saved.
        const DataAnalysisConfig saved = dialog.toDataAnalysisConfig();
        EXPECT_EQ(saved.algorithmId, QString(id));
        EXPECT_TRUE(saved.parameters.isEmpty() && saved.inputMappings.isEmpty() && saved.outputs.isEmpty());
    }
    AlgorithmApplyDialog dialog;
    EXPECT_FALSE(dialog.selectAlgorithmById("电机控制")); // categories are never matched
    // Differs from a real id only in letter case: ids are compared exactly, unlike the channel
    // names of the next test.
    EXPECT_FALSE(dialog.selectAlgorithmById("PMSM_flux_observer"));
}

// The matching goes in passes: the input's own name exactly, then in any case, then the aliases of
// its group exactly, then those in any case. A later pass counts only when the earlier ones found
// nothing.
TEST(AlgorithmCatalogue, ChannelMatchingOfPluginInputsAsATable)
{
    struct Case {
        const char* input;
        QStringList channels;
        // Empty when no channel fits.
        const char* expected;
    };
    // The order of the channels does not outweigh the passes or the alias table: {"I_A", "ia"}
    // gives "ia", since the exact pass comes first, and {"rpm", "n"} gives "n", which stands
    // earlier in the table.
    const Case cases[] = {
        {"phaseCurrentA", {"x", "phaseCurrentA", "PHASECURRENTA"}, "phaseCurrentA"}, // exact
        {"phaseCurrentA", {"phase_a_current", "PhaseCurrentA"}, "PhaseCurrentA"},    // letter case before aliases
        {"phaseCurrentA", {"rpm", "Ia", "Udc"}, "Ia"},
        {"phaseCurrentA", {"PHASE_A_CURRENT", "rpm"}, "PHASE_A_CURRENT"},            // alias in any case, second pass
        {"phaseCurrentA", {"I_A", "ia"}, "ia"},                                      // exact candidates first
        {"phaseCurrentB", {"Ib"}, "Ib"},
        {"phaseCurrentC", {"current_c"}, "current_c"},
        {"busVoltage", {"VBUS"}, "VBUS"},
        {"busVoltage", {"udc", "Udc"}, "udc"},                                       // table order
        {"speed", {"rpm", "n"}, "n"},                                                // table order: n before rpm
        {"dutyCycle", {"duty_a", "dutyA"}, "dutyA"},                                 // table order
        {"ia", {"phaseCurrentA"}, "phaseCurrentA"},                                  // a key picks the group
        {"speed", {"velocity", "theta"}, ""},                                        // nothing
        {"unknownInput", {"ia", "speed"}, ""},                                       // no group
        {"", {"ia"}, ""},
        {"ia", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " in " + c.channels.join(",").toStdString());
        EXPECT_EQ(AlgorithmCatalogue::matchInputChannel(c.input, c.channels), QString(c.expected));
    }
}

// A flux observer dialog with changed values: Rs, a mapping, an output and the prefix.
void editFluxObserver(AlgorithmApplyDialog& dialog)
{
    // On failure this leaves only the helper, and the calling test carries on.
    ASSERT_TRUE(dialog.selectAlgorithmById("pmsm_flux_observer"));
    // 2.25 has an exact binary form, so the equality checks after the trip through editor and JSON
    // need no tolerance.
    valueEditor(dialog, "Rs")->setValue(2.25);
    valueEditor(dialog, "K1")->setValue(350);
    // The choosers must already hold these texts, so the caller sets the available variables
    // before calling this.
    chooser(dialog, "ud")->setCurrentText("Ud_meas");
    chooser(dialog, "omega_m")->setCurrentText("speed");
    // Index 3 is "omega_e", which is on by default.
    dialog.outputCheckBoxes().at(3)->setChecked(false);
    // The spaces are deliberate: the export is expected to keep the prefix exactly as typed.
    dialog.outputPrefixEdit()->setText(" fo_ ");
}

TEST(AlgorithmCatalogue, ExportApplyImportRoundTrip)
{
    // "Uq_meas" is offered but never mapped, so an export that mapped channels by itself would
    // show it.
    const QStringList channels = {"Ud_meas", "Uq_meas", "speed"};
    AlgorithmApplyDialog first;
    first.setAvailableVariables(channels);
    editFluxObserver(first);
    const QJsonObject exported = first.exportConfig();
    EXPECT_EQ(exported.value("version").toString(), QStringLiteral("1.0"));
    EXPECT_EQ(exported.value("algorithmId").toString(), QStringLiteral("pmsm_flux_observer"));
    EXPECT_EQ(exported.value("outputPrefix").toString(), QStringLiteral(" fo_ "));
    EXPECT_EQ(exported.value("parameters").toObject().value("Rs").toDouble(), 2.25);
    EXPECT_EQ(exported.value("inputMappings").toObject(),
              (QJsonObject{{"ud", "Ud_meas"}, {"omega_m", "speed"}})); // unmapped inputs are left out
    // The fallback is true, so an output left out of the export would fail here too.
    EXPECT_FALSE(exported.value("outputs").toObject().value("omega_e").toBool(true));

    AlgorithmApplyDialog second;
    // Set before the import, so that the choosers can show the imported channels.
    second.setAvailableVariables(channels);
    ASSERT_TRUE(second.importConfig(exported));
    // Covers the whole object, so values not checked one by one, such as K1 and the prefix with
    // its spaces, have to survive too.
    EXPECT_EQ(second.exportConfig(), exported);
    EXPECT_EQ(valueEditor(second, "Rs")->value(), 2.25);
    EXPECT_EQ(chooser(second, "ud")->currentText(), QStringLiteral("Ud_meas"));

    // Values of an object apply over the rows: unknown names are ignored,
    // absent keys keep their rows.
    second.applyConfigValues(QJsonObject{{"parameters", QJsonObject{{"Rs", 2}, {"nope", 5}}}});
    // The JSON held the integer 2, so whole numbers are accepted for a parameter. K1 and the
    // prefix were not in the object and keep 350 and " fo_ ".
    EXPECT_EQ(valueEditor(second, "Rs")->value(), 2.0);
    EXPECT_EQ(valueEditor(second, "K1")->value(), 350.0);
    EXPECT_EQ(second.outputPrefixEdit()->text(), QStringLiteral(" fo_ "));

    // The id is missing, empty or unknown. Each import must fail before it touches the form, which
    // is why the former selection is still there.
    for (const QJsonObject& refused : {QJsonObject{}, QJsonObject{{"algorithmId", ""}},
                                       QJsonObject{{"algorithmId", "no_such_algorithm"}}}) {
        EXPECT_FALSE(second.importConfig(refused));
        EXPECT_EQ(second.selectedAlgorithm(), QStringLiteral("pmsm_flux_observer"));
    }
}

TEST(AlgorithmCatalogue, ImportsTheConfigurationFromTheManagersExportFile)
{
    DataAnalysisConfigManager manager;
    const QString id = manager.createConfig("稳态", "error_analysis");
    ASSERT_FALSE(id.isEmpty());
    // Works on a copy with the id and the other fields the manager filled in; the changes count
    // only after updateConfig.
    DataAnalysisConfig config = manager.getConfig(id);
    config.outputPrefix = "err2_";
    config.parameters = {{"threshold", 1.5}};
    config.inputMappings = {{"actual", "theta_enc"}, {"estimated", "flux_obs_theta_e"}};
    // "omega_error" and "error" are the reverse of their defaults, on and off, so an import that
    // left the default ticks would be noticed.
    config.outputs = {{"theta_error", true}, {"omega_error", false}, {"error", true}};
    ASSERT_TRUE(manager.updateConfig(id, config));
    QTemporaryDir folder;
    const QString path = folder.filePath("scheme.json");
    ASSERT_TRUE(manager.exportConfigToFile(id, path, userfile::Leave::newFile()));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The configuration is nested under "config" in the file. Text that cannot be parsed or a
    // missing key ends as an empty object, which the next check stops.
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object().value("config").toObject();
    ASSERT_FALSE(stored.isEmpty());

    AlgorithmApplyDialog dialog;
    // Both mapped channels are offered, so the mappings come back as ordinary entries and not as
    // unavailable ones.
    dialog.setAvailableVariables({"theta_enc", "flux_obs_theta_e"});
    ASSERT_TRUE(dialog.importConfig(stored));
    dialog.configNameEdit()->setText("稳态");
    // Only what the form carries is compared. The maps are compared whole, so an additional key
    // fails as well as a lost one.
    const DataAnalysisConfig back = dialog.toDataAnalysisConfig();
    EXPECT_EQ(back.algorithmId, config.algorithmId);
    EXPECT_EQ(back.outputPrefix, config.outputPrefix);
    EXPECT_EQ(back.parameters, config.parameters);
    EXPECT_EQ(back.inputMappings, config.inputMappings);
    EXPECT_EQ(back.outputs, config.outputs);
}

} // namespace

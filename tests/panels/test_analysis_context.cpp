// The analysis context: its factories over real configuration instances and
// data sets, the match rate, the list operations and the JSON forms; and the
// choice of a configuration for stored data through the prompter seam, with
// the remembered choice read back from the data set's file.
#include "PanelsTestSupport.h"
#include "TempProject.h"
#include "acquisition/ProjectBinding.h"
#include "data/AnalysisConfig.h"
#include "data/XcpDataManager.h"
#include "panels/AnalysisContext.h"
#include "panels/ConfigSelectDialog.h"
#include "project/Project.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace panelstest;
using Mode = AnalysisContext::WorkMode;
using Source = AnalysisContext::ConfigSource;

namespace {

// Runs the three factories through one table of expectations, then looks at the fields that each
// kind carries over or drops, and at null arguments.
TEST(AnalysisContext, FactoriesOfTheThreeConfigurationKinds)
{
    ScopeConfigInstance scope;
    scope.id = "s1";
    scope.name = "Scope A";
    // The name of a context variable comes from the symbol, then the path, then the plain name.
    // This variable has a symbol and a path and must come out as "g_speed"; the two added further
    // down have only a path and only a name.
    ScopeVariable bySymbol = variable<ScopeVariable>("g_speed", "path.ignored");
    bySymbol.type = "float";
    bySymbol.unit = "rpm";
    bySymbol.address = "0x20";
    bySymbol.color = QColor("#123456");
    bySymbol.isVisible = false;
    scope.variables = {bySymbol, variable<ScopeVariable>("", "motor.current"), variable<ScopeVariable>("", "", "g_named")};
    RecorderConfigInstance recorder;
    recorder.id = "r1";
    recorder.name = "Rec";
    recorder.variables = {variable<RecorderVariable>("g_rec")};
    PoweronRecorderConfigInstance poweron;
    poweron.id = "p1";
    poweron.name = "Boot";
    PoweronRecorderVariable param = variable<PoweronRecorderVariable>("g_sym");
    // For a power-on variable the parameter name goes before the symbol: the context lists
    // "P_Boot", not "g_sym".
    param.paramName = "P_Boot";
    // Colour, type and unit are filled in so that the checks below can tell "dropped by the
    // factory" from "never set". Only the address is expected to come through.
    param.color = Qt::green;
    param.type = "int";
    param.unit = "V";
    param.address = "0x40";
    poweron.variables = {param};

    struct Case {
        AnalysisContext* context;
        Source source;
        Mode mode;
        QString type;
        QString id;
        QStringList names;
    };
    // Parent of the contexts made in the table, and so their owner: they are deleted with it at
    // the end of the test, which is why the table can hold plain pointers.
    QObject owner;
    // Only the Scope configuration starts in Runtime mode; both recorder kinds start in Analysis
    // mode.
    const Case cases[] = {
        {AnalysisContext::createFromScopeConfig(&scope, &owner), Source::ScopeConfig, Mode::Runtime, "ScopeConfig", "s1",
         {"g_speed", "motor.current", "g_named"}},
        {AnalysisContext::createFromRecorderConfig(&recorder, &owner), Source::RecorderConfig, Mode::Analysis,
         "RecorderConfig", "r1", {"g_rec"}},
        {AnalysisContext::createFromPoweronRecorderConfig(&poweron, &owner), Source::PoweronRecorderConfig,
         Mode::Analysis, "PoweronRecorderConfig", "p1", {"P_Boot"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        ASSERT_NE(c.context, nullptr);
        EXPECT_EQ(c.context->parent(), &owner);
        EXPECT_EQ(c.context->configSource(), c.source);
        EXPECT_EQ(c.context->workMode(), c.mode);
        EXPECT_EQ(c.context->configReference().configType, c.type);
        EXPECT_EQ(c.context->configReference().configId, c.id);
        // No data set is involved yet, so nothing is compared: a reference made directly from a
        // configuration starts with the full rate.
        EXPECT_DOUBLE_EQ(c.context->configReference().matchRate, 1.0);
        EXPECT_EQ(c.context->variableNames(), c.names);
        EXPECT_EQ(c.context->dataSource(), nullptr);
        for (const ContextVariable& v : c.context->variables()) EXPECT_EQ(v.source, ContextVariable::Config);
    }
    // The indexes depend on the order of the table: 0 is the Scope case, 2 the power-on case.
    const ContextVariable speed = cases[0].context->getVariable("g_speed");
    EXPECT_EQ(speed.type, "float");
    EXPECT_EQ(speed.unit, "rpm");
    EXPECT_EQ(speed.address, "0x20");
    EXPECT_EQ(speed.color, QColor("#123456"));
    EXPECT_FALSE(speed.isVisible);
    const ContextVariable boot = cases[2].context->getVariable("P_Boot");
    EXPECT_FALSE(boot.color.isValid()) << "power-on variables carry no colour";
    EXPECT_TRUE(boot.type.isEmpty());
    EXPECT_TRUE(boot.unit.isEmpty());
    EXPECT_EQ(boot.address, "0x40");
    EXPECT_TRUE(boot.isVisible);

    EXPECT_EQ(AnalysisContext::createFromScopeConfig(nullptr, &owner), nullptr);
    EXPECT_EQ(AnalysisContext::createFromRecorderConfig(nullptr, &owner), nullptr);
    EXPECT_EQ(AnalysisContext::createFromPoweronRecorderConfig(nullptr, &owner), nullptr);
    EXPECT_EQ(AnalysisContext::createFromDataFile(nullptr, &owner), nullptr);
}

TEST(AnalysisContext, FromADataFileLooksChannelsUpInTheVariableModel)
{
    Registry registry;
    // The address is expected as eight lower-case hex digits with leading zeros: 0x1a becomes
    // "0x0000001a".
    registry.add("g_known", 0x1a);
    XcpData data;
    data.addChannelData("g_known", channel("g_known", QColor("#00ff00"), false));
    data.addChannelData("g_unknown", channel("g_unknown"));
    // Without a parent object the test owns the context itself, hence the unique_ptr.
    std::unique_ptr<AnalysisContext> context(AnalysisContext::createFromDataFile(&data, nullptr));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->configSource(), Source::DataFileEmbedded);
    EXPECT_EQ(context->workMode(), Mode::Analysis);
    EXPECT_EQ(context->dataSource(), &data);
    EXPECT_EQ(context->variableNames(), (QStringList{"g_known", "g_unknown"}));
    const ContextVariable known = context->getVariable("g_known");
    EXPECT_EQ(known.address, "0x0000001a");
    // The source tells whether the variable model knows the channel, not where the context came
    // from: a registered channel counts as Config even in a context made from a data file, an
    // unregistered one as DataFile.
    EXPECT_EQ(known.source, ContextVariable::Config);
    // Colour, visibility and unit are those of the channel in the data set; the variable model
    // adds the address.
    EXPECT_EQ(known.color, QColor("#00ff00"));
    EXPECT_FALSE(known.isVisible);
    EXPECT_EQ(known.unit, "rpm");
    const ContextVariable unknown = context->getVariable("g_unknown");
    EXPECT_TRUE(unknown.address.isEmpty());
    EXPECT_TRUE(unknown.type.isEmpty());
    EXPECT_EQ(unknown.source, ContextVariable::DataFile);
    EXPECT_TRUE(context->configReference().configId.isEmpty());

    // A reference kept in the data set's analysis configuration comes back;
    // one without "configId" is no reference.
    data.analysisConfig()->setConfigReference(ConfigReference{"s9", "ScopeConfig", "Nine", 0.5}.toJson());
    // The context is built anew after the reference in the data set has changed, and the new one
    // is then checked for it.
    context.reset(AnalysisContext::createFromDataFile(&data, nullptr));
    EXPECT_EQ(context->configReference().configId, "s9");
    EXPECT_DOUBLE_EQ(context->configReference().matchRate, 0.5);
    data.analysisConfig()->setConfigReference(QJsonObject{{"configName", "x"}});
    context.reset(AnalysisContext::createFromDataFile(&data, nullptr));
    // The incomplete reference replaced the one of "s9", and nothing of that may remain: the id is
    // empty and the rate is back at 0, not 0.5.
    EXPECT_TRUE(context->configReference().configId.isEmpty());
    EXPECT_DOUBLE_EQ(context->configReference().matchRate, 0.0);
}

TEST(AnalysisContext, MatchRateIsTheShareOfTheDataChannelsNamed)
{
    struct Case {
        QStringList config;
        QStringList channels;
        double rate;
    };
    // The divisor is the number of data channels, not of configured names. In the first case a, b
    // and c of four channels are named: 3 / 4 = 0.75, and the surplus x, y and z cost nothing. No
    // channels give 0 instead of a division by zero. Upper and lower case count as different, the
    // order of the names does not matter.
    const Case cases[] = {
        {{"a", "b", "c", "x", "y", "z"}, {"a", "b", "c", "d"}, 0.75},
        {{"a", "b"}, {}, 0.0},
        {{}, {"a"}, 0.0},
        {{"Speed"}, {"speed"}, 0.0},
        {{"a", "b"}, {"b", "a"}, 1.0},
        {{"b", "c"}, {"a", "b", "c"}, 2.0 / 3.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(AnalysisContext::matchConfigWithData(c.config, c.channels), c.rate)
            << c.channels.join(",").toStdString();
}

TEST(AnalysisContext, ListOperationsAndJson)
{
    AnalysisContext context;
    QSignalSpy added(&context, &AnalysisContext::variableAdded);
    QSignalSpy changed(&context, &AnalysisContext::contextChanged);
    ContextVariable v;
    v.name = "a";
    context.addVariable(v);
    context.addVariable(v);
    EXPECT_EQ(added.count(), 1) << "a name already present changes nothing";
    EXPECT_EQ(changed.count(), 1);
    // Asking for an unknown name is no error: it returns a variable with the default values,
    // visible and with source 1. A caller cannot tell from these two fields that the name is
    // missing.
    const ContextVariable missing = context.getVariable("nope");
    EXPECT_TRUE(missing.isVisible);
    EXPECT_EQ(missing.source, 1);
    context.updateVariableColor("a", Qt::red);
    context.updateVariableColor("a", Qt::red);
    // One report from the first addVariable, one from the first colour; the repeated colour adds
    // none.
    EXPECT_EQ(changed.count(), 2) << "the same colour again is no change";
    context.clearVariables();
    context.clearVariables();
    // Two more reports on top of the 2 before, although the second call found the list already
    // empty.
    EXPECT_EQ(changed.count(), 4) << "clearing always reports";
    EXPECT_EQ(AnalysisContext::configSourceToString(Source(7)), "Unknown");
    EXPECT_EQ(AnalysisContext::configSourceToString(Source::DataFileEmbedded), "DataFileEmbedded");

    // The source text is matched with its case: "config" is not recognised and falls back to 1,
    // like a missing entry, while "Config" gives 0.
    EXPECT_EQ(ContextVariable::fromJson({{"name", "x"}, {"source", "config"}}).source, 1);
    EXPECT_EQ(ContextVariable::fromJson({{"name", "x"}}).source, 1);
    EXPECT_TRUE(ContextVariable::fromJson({{"name", "x"}}).isVisible);
    EXPECT_EQ(ContextVariable::fromJson({{"source", "Config"}}).source, 0);
    // A colour name that cannot be read leaves the colour invalid, which differs from a valid
    // black.
    EXPECT_FALSE(ContextVariable::fromJson({{"color", "nocolour"}}).color.isValid());

    // Each value set here differs from the default (no colour, visible, source 1), so a field lost
    // on the way through JSON cannot pass unnoticed.
    v.color = QColor("#abcdef");
    v.isVisible = false;
    v.source = 0;
    // The name "a" is accepted again only because the list was cleared above; otherwise this call
    // would change nothing and the new values would be lost.
    context.addVariable(v);
    context.setConfigSource(Source::RecorderConfig);
    context.setConfigReference({"id", "RecorderConfig", "R", 0.25});
    std::unique_ptr<AnalysisContext> copy(AnalysisContext::fromJson(context.toJson(), nullptr));
    EXPECT_EQ(copy->configSource(), Source::RecorderConfig);
    EXPECT_EQ(copy->configReference().configName, "R");
    EXPECT_EQ(copy->getVariable("a").color, QColor("#abcdef"));
    EXPECT_FALSE(copy->getVariable("a").isVisible);
    EXPECT_EQ(copy->getVariable("a").source, 0);
    // An empty object still gives a context, with the source and mode expected of a data file.
    std::unique_ptr<AnalysisContext> empty(AnalysisContext::fromJson(QJsonObject(), nullptr));
    EXPECT_EQ(empty->configSource(), Source::DataFileEmbedded);
    EXPECT_EQ(empty->workMode(), Mode::Analysis);
}

// ---- the configuration choice for stored data ----------------------------------------------------

class ConfigChoice : public ::testing::Test {
protected:
    // Prepares what the choice works on: a project with its configuration manager, four registered
    // variables, and a data set with channels of the same names, saved to a file that the tests
    // later read back.
    void SetUp() override
    {
        AcquisitionProjectBinding::install();
        temp = std::make_unique<testsupport::TempProject>();
        ASSERT_TRUE(temp->ok());
        configs = AcquisitionProjectBinding::acquisitionConfigManager(temp->project());
        ASSERT_NE(configs, nullptr);
        // All four channels of the data set are registered. The star on the no-configuration row,
        // checked further down, depends on this.
        registry.add("a", 0x100);
        registry.add("b", 0x104);
        registry.add("c", 0x108);
        registry.add("d", 0x10c);
        // A data set of four channels saved in the project.
        data = new XcpData(temp->project(), temp->project()->dataManager());
        data->setId("run");
        data->setName("run");
        for (const char* name : {"a", "b", "c", "d"}) data->addChannelData(name, channel(name));
        data->analysisConfig(); // saved with an (empty) analysis configuration, as the view saves them
        // The path has to be set and its folder created before save(), which is given no path of
        // its own.
        data->setFilePath(temp->dataDir() + "/run.xcpdata");
        QDir().mkpath(temp->dataDir());
        ASSERT_TRUE(data->save());
        temp->project()->dataManager()->addData(data);
    }
    // The prompter is set through a static function and outlives the test, while its lambda refers
    // to the test's local variables. It is taken out here so that a later test cannot call it with
    // those gone. After the project is reset, "data" and "configs" must not be used any more.
    void TearDown() override
    {
        ConfigSelectDialog::setPrompter(nullptr);
        temp.reset();
    }
    // Makes a configuration of the given kind with one variable per key and hands it to the
    // manager. Mode and instance type have to fit together; the callers see to that.
    template <typename Instance, typename Variable>
    Instance* add(AcquisitionMode mode, const QString& name, const QStringList& keys)
    {
        auto* instance = new Instance();
        // Derived from the name alone, so configurations of the same name in two modes share an
        // id, as the two named "A" do in the test of equal rates.
        instance->id = name + "-id";
        instance->name = name;
        for (const QString& key : keys) {
            Variable v;
            // The key goes into both fields because the kinds take their names from different
            // ones: power-on variables from the parameter name, the others from the symbol.
            v.symbolName = key;
            v.paramName = key;
            instance->variables.append(v);
        }
        // EXPECT, not ASSERT: a fatal assertion returns without a value and does not compile in a
        // function that returns a pointer.
        EXPECT_TRUE(configs->addConfigInstance(mode, instance));
        return instance;
    }

    Registry registry;
    std::unique_ptr<testsupport::TempProject> temp;
    AcquisitionConfigManager* configs = nullptr;
    XcpData* data = nullptr;
};

TEST_F(ConfigChoice, WithoutTheDialogFlagTheDataFileDescribesTheData)
{
    int prompts = 0;
    // Counts the calls and cancels. The count of 0 below shows that the dialog was not even asked
    // for.
    ConfigSelectDialog::setPrompter([&](ConfigSelectDialog&) {
        ++prompts;
        return int(QDialog::Rejected);
    });
    // Matches all four channels, and still must not be chosen or mentioned: without the flag, the
    // context comes from the data file alone.
    add<ScopeConfigInstance, ScopeVariable>(AcquisitionMode::Scope, "S", {"a", "b", "c", "d"});
    SuperVarManager::instance()->clear(); // nothing registered: still no dialog
    std::unique_ptr<AnalysisContext> context(ConfigSelectDialog::selectConfigForData(data, temp->project(), nullptr, false));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(context->workMode(), Mode::Analysis);
    EXPECT_EQ(context->dataSource(), data);
    EXPECT_EQ(context->configSource(), Source::DataFileEmbedded);
    // Without a data set or without a project the result is null, even with the dialog flag set.
    EXPECT_EQ(ConfigSelectDialog::selectConfigForData(nullptr, temp->project(), nullptr, true), nullptr);
    EXPECT_EQ(ConfigSelectDialog::selectConfigForData(data, nullptr, nullptr, true), nullptr);
}

TEST_F(ConfigChoice, CandidatesRankedChosenAndRememberedInTheDataFile)
{
    // Rates against channels a to d: Scope3of4 names three (0.75), RecAll all four with "e" as a
    // surplus (1), Boot none (0), ScopeAll all four in another order (1). They are added in an
    // order that differs from the expected ranking, so the rows cannot be right just by insertion
    // order.
    add<ScopeConfigInstance, ScopeVariable>(AcquisitionMode::Scope, "Scope3of4", {"a", "b", "c", "x"});
    add<RecorderConfigInstance, RecorderVariable>(AcquisitionMode::Recorder, "RecAll", {"a", "b", "c", "d", "e"});
    add<PoweronRecorderConfigInstance, PoweronRecorderVariable>(AcquisitionMode::PoweronRecorder, "Boot", {"z"});
    add<ScopeConfigInstance, ScopeVariable>(AcquisitionMode::Scope, "ScopeAll", {"d", "c", "b", "a"});

    QStringList rows;
    // Starting values that the checks below reject, so a prompter that was never called cannot
    // look like a success.
    int selectedRow = -1;
    bool okEnabledAtStart = false;
    // Takes the place of the user. What has to be compared is stored in the outer variables and
    // checked after the call, as a fatal assertion cannot be used in a lambda that returns int.
    ConfigSelectDialog::setPrompter([&](ConfigSelectDialog& dialog) {
        QListWidget* list = dialog.candidateList();
        for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
        selectedRow = list->currentRow();
        QPushButton* ok = dialog.buttonBox()->button(QDialogButtonBox::Ok);
        // Read before the selection is cleared, since clearing it switches the button off.
        okEnabledAtStart = ok->isEnabled();
        list->clearSelection();
        EXPECT_FALSE(ok->isEnabled()) << "no row, no OK";
        // The fully matching Recorder configuration, remembered.
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(ConfigSelectDialog::ROLE_CONFIG_NAME).toString() == "RecAll")
                list->item(i)->setSelected(true);
        EXPECT_TRUE(ok->isEnabled());
        // Remembering is the preset: this test does not touch the box and still expects the choice
        // in the file.
        EXPECT_TRUE(dialog.rememberBox()->isChecked());
        return int(QDialog::Accepted);
    });
    std::unique_ptr<AnalysisContext> context(ConfigSelectDialog::selectConfigForData(data, temp->project(), nullptr, true));
    // Four configurations and the row for using none. Fatal, because the rows are indexed next.
    ASSERT_EQ(rows.size(), 5);
    // Rated 1, 1, 0.75, 0; equal rates by kind, Scope first; the one starred
    // is the first full match after sorting.
    EXPECT_EQ(rows[0], "★ 推荐 ★ Scope配置 - ScopeAll (匹配: 4/4 (完全匹配))");
    EXPECT_EQ(rows[1], "Recorder配置 - RecAll (匹配: 4/4 (完全匹配))");
    EXPECT_EQ(rows[2], "Scope配置 - Scope3of4 (匹配: 3/4)");
    EXPECT_EQ(rows[3], "PoweronRecorder配置 - Boot (无匹配)");
    EXPECT_EQ(rows[4], "★ 推荐 ★ 不使用配置 (仅使用数据文件内嵌信息)") << "every channel is registered";
    EXPECT_EQ(selectedRow, 4) << "the no-configuration row, selected last, stays selected";
    EXPECT_TRUE(okEnabledAtStart);

    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->configSource(), Source::RecorderConfig);
    EXPECT_EQ(context->workMode(), Mode::Analysis);
    EXPECT_EQ(context->dataSource(), data);
    EXPECT_EQ(context->configReference().configName, "RecAll");
    // The rate counts data channels: 4 of 4, although RecAll has a fifth variable.
    EXPECT_DOUBLE_EQ(context->configReference().matchRate, 1.0);

    // Opened again from its file, the data set names the remembered choice.
    XcpData reopened;
    // A second data set loaded from the file, so the check sees what was written to disk and not
    // what the first object holds in memory.
    ASSERT_TRUE(reopened.load(temp->dataDir() + "/run.xcpdata", XcpLoadOption::FullData));
    ASSERT_TRUE(reopened.hasAnalysisConfig());
    const ConfigReference stored = ConfigReference::fromJson(reopened.analysisConfig()->configReference());
    EXPECT_EQ(stored.configId, "RecAll-id");
    EXPECT_EQ(stored.configType, "RecorderConfig");
    // Closes the circle: a context made from the reopened file, without any dialog, names the
    // remembered configuration again.
    std::unique_ptr<AnalysisContext> described(AnalysisContext::createFromDataFile(&reopened, nullptr));
    EXPECT_EQ(described->configReference().configName, "RecAll");
}

TEST_F(ConfigChoice, EqualRatesByKindThenName)
{
    // Of the channels a to d, Scope A and Power-on P name two each: 2 / 4 = 0.5. The other four
    // name none. Kinds and names are added out of order so that only sorting can produce the
    // expected list.
    add<RecorderConfigInstance, RecorderVariable>(AcquisitionMode::Recorder, "B", {"x"});
    add<PoweronRecorderConfigInstance, PoweronRecorderVariable>(AcquisitionMode::PoweronRecorder, "P", {"a", "b"});
    add<ScopeConfigInstance, ScopeVariable>(AcquisitionMode::Scope, "Z", {"y"});
    add<ScopeConfigInstance, ScopeVariable>(AcquisitionMode::Scope, "A", {"a", "b"});
    add<RecorderConfigInstance, RecorderVariable>(AcquisitionMode::Recorder, "A", {"z"});
    add<ScopeConfigInstance, ScopeVariable>(AcquisitionMode::Scope, "M", {"x"});
    QStringList rows;
    ConfigSelectDialog::setPrompter([&](ConfigSelectDialog& dialog) {
        // Collects the names of all rows, seven in total: the six configurations and the
        // no-configuration row at the end, which the comparison below leaves out.
        for (int i = 0; i < dialog.candidateList()->count(); ++i)
            rows << dialog.candidateList()->item(i)->data(ConfigSelectDialog::ROLE_CONFIG_NAME).toString();
        return int(QDialog::Rejected);
    });
    std::unique_ptr<AnalysisContext> context(ConfigSelectDialog::selectConfigForData(data, temp->project(), nullptr, true));
    // Rated 0.5 (Scope A, Power-on P), then 0 for the rest.
    EXPECT_EQ(rows.mid(0, 6), (QStringList{"A", "P", "M", "Z", "A", "B"}));
}

TEST_F(ConfigChoice, AScopeChoiceIsAnalysisAndCancelOrNoConfigStoreNothing)
{
    add<ScopeConfigInstance, ScopeVariable>(AcquisitionMode::Scope, "Half", {"a", "b"});
    struct Case {
        const char* pick; // configuration name, "" for the last row, null for Cancel
        bool remember;
        bool context;
        Source source;
        double rate;
    };
    // The order matters, as all cases use the same data set and file. The last one writes a
    // reference that would still be there for any case after it, and that case's check for
    // "nothing stored" would fail. "Half" names 2 of 4 channels: the remembered choice carries
    // 0.5, the one not remembered carries 1.0, the rate that a context made from a configuration
    // starts with.
    const Case cases[] = {
        {nullptr, true, false, Source::Unknown, 0},
        {"", true, true, Source::DataFileEmbedded, 0},
        {"Half", false, true, Source::ScopeConfig, 1.0},
        {"Half", true, true, Source::ScopeConfig, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pick ? c.pick : "cancel");
        // Set anew in each round because the lambda refers to that round's case.
        ConfigSelectDialog::setPrompter([&](ConfigSelectDialog& dialog) {
            // Cancel is handled before the name is used, as the pointer is null in this case.
            if (!c.pick) return int(QDialog::Rejected);
            QListWidget* list = dialog.candidateList();
            // Each row is set or unset, which also removes the selection the dialog starts with.
            // The empty name fits the row that stands for no configuration.
            for (int i = 0; i < list->count(); ++i)
                list->item(i)->setSelected(list->item(i)->data(ConfigSelectDialog::ROLE_CONFIG_NAME).toString() ==
                                           QString::fromUtf8(c.pick));
            dialog.rememberBox()->setChecked(c.remember);
            return int(QDialog::Accepted);
        });
        std::unique_ptr<AnalysisContext> context(
            ConfigSelectDialog::selectConfigForData(data, temp->project(), nullptr, true));
        ASSERT_EQ(context != nullptr, c.context);
        XcpData reopened;
        ASSERT_TRUE(reopened.load(temp->dataDir() + "/run.xcpdata", XcpLoadOption::FullData));
        // Two questions, because the data set was saved with an analysis configuration that is
        // still empty: its presence alone does not mean that a choice was stored.
        const bool stored = reopened.hasAnalysisConfig() && reopened.analysisConfig()->hasConfigReference();
        // The null check comes first, so the character is read only when there is a name; an empty
        // name then counts as "no configuration".
        EXPECT_EQ(stored, c.pick && c.remember && *c.pick) << "only a remembered configuration is stored";
        // Only the Cancel case gets here without a context. Behind this line the name pointer is
        // therefore not null.
        if (!context) continue;
        EXPECT_EQ(context->configSource(), c.source);
        EXPECT_EQ(context->workMode(), Mode::Analysis) << "also a Scope configuration's context";
        if (*c.pick) {
            EXPECT_DOUBLE_EQ(context->configReference().matchRate, c.rate);
        }
    }
}

} // namespace

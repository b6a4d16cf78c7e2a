// How a project builds the C variable list from its acquisition
// configurations, through the interface the acquisition subsystem plugs in,
// and how the configurations' variables take part in the address refresh.
#include "ProjectTestSupport.h"
#include "foundation/Logger.h"
#include "project/IAcquisitionConfigManager.h"
#include "project/Project.h"
#include "project/ProjectComponentFactory.h"
#include "xcp/ElfParserWrapper.h"
#include "xcp/GlobalVariableManager.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"
#include "xcp/XcpModeManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace projecttest;

namespace {

// The acquisition subsystem is built elsewhere; this stand-in holds what its
// managers hand the project: a mode, active instance ids and variable lists.
class FakeAcquisition : public QObject, public IAcquisitionConfigManager {
public:
    explicit FakeAcquisition(QObject* parent) : QObject(parent) {}
    QJsonObject toJson() const override { return {{"fake", true}}; }
    void fromJson(const QJsonObject& json) override { loaded = json; }
    AcquisitionMode currentMode() const override { return mode; }
    // An id missing from `active` comes back as an empty string, which is how a test leaves a mode
    // without an active configuration.
    QString activeConfigInstanceId(AcquisitionMode m) const override { return active.value(int(m)); }
    // False means no list is stored for the mode, and `out` is then left untouched. A stored but
    // empty list returns true instead, and the project treats the two differently.
    bool currentConfigVariables(AcquisitionMode m, QList<AcquisitionVariableView>* out) override
    {
        if (!configs.contains(int(m))) return false;
        *out = configs.value(int(m));
        return true;
    }
    // Hands out references into `configs`, for the lists of every mode and not just the current
    // one. An address the project writes during a refresh therefore lands where a test can read it
    // back.
    void visitVariables(const std::function<void(AcquisitionVariableView&)>& visit) override
    {
        for (auto& list : configs)
            for (AcquisitionVariableView& variable : list) visit(variable);
    }

    AcquisitionMode mode = AcquisitionMode::Watch;
    // Both maps are keyed by the integer value of the AcquisitionMode.
    QMap<int, QString> active;
    QMap<int, QList<AcquisitionVariableView>> configs;
    QJsonObject loaded;
};

// Sets just the symbol and the display name; without a display name the symbol serves as both.
// Address and size are left to the project to find.
AcquisitionVariableView view(const QString& symbol, const QString& display = QString())
{
    AcquisitionVariableView v;
    v.symbolName = symbol;
    v.displayName = display.isEmpty() ? symbol : display;
    return v;
}

// Reads the first `count` slots through `userPtr`, which has to point to the QString key of the
// item. An empty slot inside that range shows up as "<null>", so a gap fails a comparison instead
// of crashing the test.
QStringList keys(const _TXcpVarList* list)
{
    QStringList result;
    for (int i = 0; i < list->count; ++i)
        result << (list->items[i] ? *static_cast<const QString*>(list->items[i]->userPtr) : QString("<null>"));
    return result;
}

class ProjectAcquisitionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The registry and the mode manager are singletons that outlast a test, so what an earlier
        // test left in them has to go first.
        SuperVarManager::instance()->clear();
        XcpModeManager::instance()->reset();
        // The maker has to be in place before the project is built below, because the tests use
        // `fake` right after SetUp. It captures this fixture, so TearDown resets the factory.
        ProjectComponentFactory::setAcquisitionConfigManagerMaker([this](Project* project) {
            fake = new FakeAcquisition(project);
            return fake;
        });
        ASSERT_TRUE(elf.parseFile(FIXTURE_ELF_V1));
        index.buildGlobalVariableIndex(FIXTURE_ELF_V1, elf.getDwarfInfo());
        // Registers the symbols that count as resolved. Names such as g_missing and g_nowhere are
        // left out here, and the tests use them for variables without an address.
        for (const char* path : {"g_counter", "g_signed", "g_double", "g_ctrl.gains.kp"})
            ASSERT_NE(SuperVarManager::instance()->ensureVarRegistered(path, FIXTURE_ELF_V1, &index, "P"), nullptr);
        project = std::make_unique<Project>("P");
        project->setProjectDir(dir.filePath("P"));
    }
    void TearDown() override
    {
        // The project goes first, while the registry, the index and the parsed ELF it may still
        // use are alive. Its QObject child `fake` is deleted with it, so that pointer is dead from
        // here on.
        project.reset();
        ProjectComponentFactory::reset();
        SuperVarManager::instance()->clear();
    }
    bool logged(const QString& text) const { return log.contains(text); }

    QTemporaryDir dir;
    ElfParserWrapper elf;
    GlobalVariableManager index;
    FakeAcquisition* fake = nullptr;
    std::unique_ptr<Project> project;
    QObject context;
    LogCapture log;
};

TEST_F(ProjectAcquisitionTest, ThePluggedInManagerIsOwnedAndStored)
{
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(project->acquisitionConfigManager(), fake);
    EXPECT_EQ(fake->parent(), project.get());
    ASSERT_TRUE(project->saveAllData());
    const QJsonObject expected{{"fake", true}};
    EXPECT_EQ(readJson(project->projectFilePath()).value("acquisitionConfig").toObject(), expected);
}

TEST_F(ProjectAcquisitionTest, ScopeListHoldsOnlyResolvedVariablesAndReplacesWhatWasThere)
{
    fake->mode = AcquisitionMode::Scope;
    const QList<AcquisitionVariableView> scope = {view("g_counter"), view("g_missing", "缺失"), view("g_ctrl.gains.kp")};
    fake->configs[int(AcquisitionMode::Scope)] = scope;
    project->initVariables({{{"path", "g_signed"}, {"size", 4}}, {{"path", "g_double"}, {"size", 8}}});
    ASSERT_EQ(keys(project->xcpVarList()), (QStringList{"g_signed", "g_double"}));

    project->updateVarListFromScopeConfig();
    EXPECT_EQ(keys(project->xcpVarList()), (QStringList{"g_counter", "g_ctrl.gains.kp"}));
    EXPECT_EQ(project->xcpVarList()->items[2], nullptr) << "the earlier third item is released";
    // view() sets no size, so the 2 is not something the test passed in.
    EXPECT_EQ(project->xcpVarList()->items[0]->size, 2);
    EXPECT_TRUE(logged("[Project] Scope variable '缺失' (symbol: g_missing) has no resolved address, skipping"));

    // A configuration with nothing measurable leaves no earlier variable behind.
    fake->configs[int(AcquisitionMode::Scope)] = {view("g_missing")};
    project->updateVarListFromScopeConfig();
    EXPECT_EQ(project->xcpVarList()->count, 0);
    EXPECT_TRUE(logged("[Project] No variables with resolved addresses in ScopeConfig for P"));

    fake->configs[int(AcquisitionMode::Recorder)] = {view("g_double")};
    fake->mode = AcquisitionMode::Recorder;
    // The current mode picks the source: Recorder takes the recorder list. PoweronRecorder has no
    // stored list here, so the call further down ends with the variables given to initVariables,
    // which the Scope rebuilds in between did not change.
    project->updateVarListFromAcquisitionConfig();
    EXPECT_EQ(keys(project->xcpVarList()), QStringList{"g_double"});
    fake->mode = AcquisitionMode::PoweronRecorder;
    project->updateVarListFromAcquisitionConfig();
    EXPECT_EQ(keys(project->xcpVarList()), (QStringList{"g_signed", "g_double"})) << "the project's own variables";
    // Removing the entry, unlike storing an empty list, makes currentConfigVariables return false,
    // and that is what leads to the fallback.
    fake->configs.remove(int(AcquisitionMode::Recorder));
    project->updateVarListFromRecorderConfig();
    EXPECT_TRUE(logged("[Project] RecorderConfig is null for P, falling back to updateVarList()"));
}

TEST_F(ProjectAcquisitionTest, DaqIsRefusedWithoutAnActiveScopeOrWithoutMeasurableVariables)
{
    XcpMasterWrapper session;
    QList<bool> reported;
    QObject::connect(project.get(), &Project::daqStatusChanged, &context, [&](bool running) { reported << running; });
    // The list holds a resolved variable but no instance id is active, so the refusal can come
    // only from the missing activation.
    fake->mode = AcquisitionMode::Scope;
    fake->configs[int(AcquisitionMode::Scope)] = {view("g_counter")};
    project->updateVarListFromScopeConfig();
    EXPECT_FALSE(project->daqInit(&session, nullptr));
    EXPECT_TRUE(logged("[Project] 工程 P 未激活Scope配置，拒绝启动DAQ"));
    EXPECT_EQ(XcpModeManager::instance()->currentMode(), XcpMode::Idle) << "the session was never asked";

    // The reverse case: an instance is active, but its one variable has no address.
    fake->active[int(AcquisitionMode::Scope)] = "instance-1";
    fake->configs[int(AcquisitionMode::Scope)] = {view("g_missing")};
    project->updateVarListFromScopeConfig();
    // Emptied so that the next expectation cannot be met by a line logged earlier.
    log.lines.clear();
    EXPECT_FALSE(project->daqInit(&session, nullptr));
    EXPECT_TRUE(logged("没有已解析地址的采集变量"));
    EXPECT_EQ(XcpModeManager::instance()->currentMode(), XcpMode::Idle);
    // Each of the two refusals reported one `false`, and no `true` came before it.
    EXPECT_EQ(reported, (QList<bool>{false, false}));
    EXPECT_FALSE(project->isRunning());

    // What a recording left in the list is not measured: without an active
    // Scope configuration DAQ measures the project's own variables, here
    // none that resolves.
    fake->mode = AcquisitionMode::Watch;
    fake->active.clear();
    fake->configs[int(AcquisitionMode::Recorder)] = {view("g_double")};
    project->updateVarListFromRecorderConfig();
    ASSERT_EQ(keys(project->xcpVarList()), QStringList{"g_double"});
    project->initVariables({{{"path", "g_missing"}, {"size", 4}}});
    // initVariables refills the list from the project's own variables, so the recorder list is
    // loaded again to put g_double back before DAQ is asked for.
    project->updateVarListFromRecorderConfig();
    log.lines.clear();
    EXPECT_FALSE(project->daqInit(&session, nullptr));
    EXPECT_TRUE(logged("[Project] 工程 P 没有已解析地址的采集变量，拒绝启动DAQ"));
    EXPECT_EQ(project->xcpVarList()->count, 0);
    // The keys name what DAQ would measure, resolved or not: g_missing is listed although the C
    // list is empty.
    EXPECT_EQ(project->daqVariableKeys(), QStringList{"g_missing"});
    fake->active[int(AcquisitionMode::Scope)] = "instance-1";
    fake->configs[int(AcquisitionMode::Scope)] = {view("g_counter")};
    // The mode is still Watch here, so it is the active Scope id that decides and not the current
    // mode.
    EXPECT_EQ(project->daqVariableKeys(), QStringList{"g_counter"}) << "the active Scope configuration's";
}

TEST_F(ProjectAcquisitionTest, RefreshReachesTheConfigurationsVariables)
{
    TElfFileReference ref;
    ref.fileName = "vars_v1.elf";
    project->addElfFileReference(ref);
    // Has no symbol name, so the refresh has to find it by `name`; the "0x0" must be replaced like
    // a missing address.
    AcquisitionVariableView byName;
    byName.name = "g_signed";
    byName.address = "0x0";
    const QList<AcquisitionVariableView> scopeVariables = {view("g_counter"), byName, view("g_nowhere"),
                                                           AcquisitionVariableView{}};
    fake->configs[int(AcquisitionMode::Scope)] = scopeVariables;
    project->setVariables({{{"symbolName", ""}, {"path", "g_double"}, {"elfFileName", "vars_v1.elf"}},
                           {{"symbolName", ""}, {"path", ""}}});
    project->refreshAllVariableAddresses(index);

    // Read again from the fake, because `scopeVariables` is a separate list value that the refresh
    // does not reach.
    const QList<AcquisitionVariableView>& scope = fake->configs[int(AcquisitionMode::Scope)];
    EXPECT_EQ(scope[0].address, SuperVarManager::instance()->resolveStaticAddress("g_counter", "vars_v1.elf", &index));
    // Compared as numbers: toUInt with base 16 accepts the 0x prefix, so padding and letter case
    // do not matter.
    EXPECT_EQ(scope[1].address.toUInt(nullptr, 16), SuperVarManager::instance()->getVar("g_signed")->xcpItem.address);
    EXPECT_TRUE(scope[2].address.isEmpty());
    EXPECT_EQ(project->variables().at(0).value("address").toString().toUInt(nullptr, 16),
              SuperVarManager::instance()->getVar("g_double")->xcpItem.address);
    // The three are g_counter, g_signed and the project's g_double; the one not found is
    // g_nowhere. The blank view and the blank project variable count in neither number.
    EXPECT_TRUE(logged("[Project] Address refresh complete for 'P': 3 updated, 1 not found in ELF"));

    log.lines.clear();
    project->refreshAllVariableAddresses(index);
    EXPECT_TRUE(logged("1 not found")) << "g_nowhere again; nothing else changed";
    // g_double has an empty symbol name, so it is found by its path; an unknown key returns false.
    EXPECT_TRUE(project->updateVariableAddress("g_double", "0x1234"));
    EXPECT_FALSE(project->updateVariableAddress("g_none", "0x1"));
}

} // namespace

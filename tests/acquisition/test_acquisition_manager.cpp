// The acquisition configuration manager: its project form against a golden
// file, activation and the per-mode refresh, defaults, duplicates, templates,
// the signals of each change, and export and import through real files.
#include "AcquisitionTestSupport.h"

#include "acquisition/AcquisitionConfigManager.h"
#include "acquisition/TriggerConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>


using namespace acqtest;

namespace {

// Fixed times keep the JSON that fill() leads to the same on every run, as a text comparison with
// a golden file needs. The two differ, so a mix-up of creation and update time would show.
const QDateTime T0(QDate(2024, 3, 1), QTime(8, 30, 0));
const QDateTime T1(QDate(2024, 3, 2), QTime(17, 5, 9));

// Gives the new instance a fixed id, name and pair of times, the fields that would otherwise vary
// from run to run. The object has no parent yet; fill() hands each one to addConfigInstance() once
// its own fields are set.
template <typename T>
T* instance(AcquisitionConfigManager& m, const QString& id, const QString& name)
{
    auto* i = new T;
    i->id = id;
    i->name = name;
    i->description = name + " description";
    i->createdAt = T0;
    i->updatedAt = T1;
    return i;
}

// The manager the golden file describes.
void fill(AcquisitionConfigManager& m)
{
    // The name is not ASCII, so the golden comparison also covers how such text is written and
    // read.
    auto* watch = instance<WatchConfigInstance>(m, "00000000-0000-4000-8000-000000000001", "监视");
    WatchVariable w;
    w.symbolName = "g_motor.iq";
    w.type = "float";
    w.color = QColor("#ff8000");
    watch->variables = {w};
    watch->thresholds = {{"g_motor.iq", ">", 12.5, "warn"}};
    m.addConfigInstance(AcquisitionMode::Watch, watch);

    auto* scope = instance<ScopeConfigInstance>(m, "00000000-0000-4000-8000-000000000002", "Scope A");
    ScopeVariable s;
    s.symbolName = "g_motor.speed";
    s.type = "int32_t";
    s.synchronized = false;
    scope->variables = {s};
    scope->refreshRate = 20;
    scope->timeWindow = 5000;
    scope->ruler = {1, 2, 3, 4};
    scope->trigger = {true, "g_motor.speed", ">", 1500};
    m.addConfigInstance(AcquisitionMode::Scope, scope);

    auto* recorder = instance<RecorderConfigInstance>(m, "00000000-0000-4000-8000-000000000003", "Rec");
    RecorderVariable r;
    r.symbolName = "g_adc[2]";
    r.type = "uint16_t";
    recorder->variables = {r};
    recorder->sampleInterval = 100;
    recorder->triggerMode = 1;
    recorder->triggerExpression = "g_adc[2] > 100";
    auto* trigger = new TriggerConfig;
    trigger->setId("00000000-0000-4000-8000-0000000000aa");
    trigger->setName("overcurrent");
    trigger->setVariableName("g_motor.iq");
    // OutOfRange takes a pair of bounds instead of one threshold, hence the lower -10 and the
    // upper 10 below. The golden test looks for this operator again after reading back.
    trigger->setTriggerOperator(TriggerOperator::OutOfRange);
    trigger->setRangeLower(-10);
    trigger->setRangeUpper(10);
    recorder->triggerConfigs = {trigger};
    m.addConfigInstance(AcquisitionMode::Recorder, recorder);

    auto* poweron = instance<PoweronRecorderConfigInstance>(m, "00000000-0000-4000-8000-000000000004", "POR");
    PoweronRecorderVariable p;
    p.symbolName = "g_boot_state";
    p.type = "uint8_t";
    p.size = 1;
    poweron->variables = {p};
    poweron->durationMs = 1000;
    poweron->usePreRec = true;
    m.addConfigInstance(AcquisitionMode::PoweronRecorder, poweron);

    // Activation has to follow the adding, because the id is looked up in the list of that mode.
    // Watch and PoweronRecorder get no active instance, so the filled manager holds modes with and
    // without one.
    m.activateConfigInstance(AcquisitionMode::Scope, scope->id);
    m.activateConfigInstance(AcquisitionMode::Recorder, recorder->id);
    m.setCurrentMode(AcquisitionMode::Scope);
    // The returned pointers are dropped: the calls are made for their side effect. They must come
    // after the activation above, since the active instance is the source of the copy.
    m.scopeConfig();    // copies the active Scope instance in
    m.recorderConfig(); // and the Recorder instance
    // No Watch instance is active, so there is nothing that a later watchConfig() call could copy
    // over this 200. The value therefore lives only in the per-mode configuration, and the
    // tolerant-reading test relies on it differing from the default of 100.
    m.watchConfig()->refreshRate = 200;
    ConfigTemplate t;
    t.name = "Speed loop";
    t.mode = AcquisitionMode::Scope;
    t.variableNames = QStringList{"g_motor.speed"};
    t.configData = {{"refreshRate", 20}};
    m.addTemplate(t);
}

// Checks writing and reading apart. The first manager is built in code and only written; the
// second starts empty and only reads the golden object, so whatever it writes again must have come
// from there. Both sides are compared as compact text, which lets a failure print the two strings.
TEST(AcquisitionConfigManager, ProjectFormMatchesGoldenAndReadsBack)
{
    AcquisitionConfigManager m;
    fill(m);
    const QJsonObject expected = golden("acquisition_config.json");
    // Stops here if the golden file yielded nothing, since the comparisons below would then say
    // nothing useful about the manager.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(compact(m.toJson()).toStdString(), compact(expected).toStdString());

    AcquisitionConfigManager back;
    EXPECT_TRUE(back.fromJson(expected));
    EXPECT_EQ(compact(back.toJson()).toStdString(), compact(expected).toStdString());
    EXPECT_EQ(back.currentMode(), AcquisitionMode::Scope);
    EXPECT_EQ(back.activeConfigInstance(AcquisitionMode::Recorder)->name, "Rec");
    // activeConfigInstance() returns the base class, so the trigger list is reachable only after
    // the cast.
    auto* rec = qobject_cast<RecorderConfigInstance*>(back.activeConfigInstance(AcquisitionMode::Recorder));
    // Fatal on purpose: the next line indexes element 0.
    ASSERT_EQ(rec->triggerConfigs.size(), 1);
    EXPECT_EQ(rec->triggerConfigs[0]->triggerOperator(), TriggerOperator::OutOfRange);

    // Unknown keys are ignored, not kept.
    QJsonObject withExtra = expected;
    // Extra keys go in at two depths, one at the top level and one inside a Scope instance,
    // because each level is read on its own.
    withExtra.insert("futureKey", 1);
    QJsonArray scopes = withExtra.value("scopeConfigInstances").toArray();
    // Qt's JSON classes are values, so toArray() and toObject() give copies. The changed object
    // must be put back into the array, and the array into the outer object, or the extra key would
    // be lost before the test reads it.
    QJsonObject s0 = scopes[0].toObject();
    s0.insert("futureSetting", "x");
    scopes[0] = s0;
    withExtra.insert("scopeConfigInstances", scopes);
    AcquisitionConfigManager tolerant;
    tolerant.fromJson(withExtra);
    EXPECT_EQ(compact(tolerant.toJson()).toStdString(), compact(expected).toStdString());
}

// Reads into a manager that is already full, which shows what fromJson() resets and what it
// leaves. Mode, templates and active ids fall back to their defaults when their keys are absent:
// the mode goes from Scope to Watch and the one template disappears. An instance list changes only
// if its key is present.
TEST(AcquisitionConfigManager, ReadingTolerantlyKeepsAbsentLists)
{
    AcquisitionConfigManager m;
    fill(m);
    m.fromJson(QJsonObject());
    EXPECT_EQ(m.currentMode(), AcquisitionMode::Watch);
    EXPECT_TRUE(m.templates().isEmpty());
    EXPECT_TRUE(m.activeConfigInstanceId(AcquisitionMode::Scope).isEmpty());
    EXPECT_EQ(m.scopeConfigInstances().size(), 1); // absent key: list stays
    // fill() had set 200, so 100 shows that an absent object resets the per-mode values to their
    // defaults instead of keeping them.
    EXPECT_EQ(m.watchConfig()->refreshRate, 100);  // read from an empty object

    // A key that is present replaces its list even if the value has the wrong type: the string
    // counts as an empty list. The Watch list has no key here and keeps its one instance. The mode
    // 2.5 is not cut down to 2, which would be Recorder, but gives Watch.
    m.fromJson({{"scopeConfigInstances", QJsonArray()}, {"recorderConfigInstances", "not an array"},
                {"activeWatchConfigId", "no-such-id"}, {"currentMode", 2.5}});
    EXPECT_TRUE(m.scopeConfigInstances().isEmpty());
    EXPECT_TRUE(m.recorderConfigInstances().isEmpty());
    EXPECT_EQ(m.watchConfigInstances().size(), 1);
    // The active id is stored without a check against the list. Id and instance can therefore
    // disagree, and a caller has to test the instance for null even when the id is not empty.
    EXPECT_EQ(m.activeConfigInstanceId(AcquisitionMode::Watch), "no-such-id");
    EXPECT_EQ(m.activeConfigInstance(AcquisitionMode::Watch), nullptr);
    EXPECT_EQ(m.currentMode(), AcquisitionMode::Watch);
}

// Follows one manager through a chain of changes, so the steps depend on their order. The
// acquisition side reads a per-mode configuration, which is a copy of the active instance, renewed
// when scopeConfig() or recorderConfig() is called.
TEST(AcquisitionConfigManager, ActivationAndTheAcquisitionSide)
{
    AcquisitionConfigManager m;
    fill(m);
    QSignalSpy activated(&m, &AcquisitionConfigManager::configInstanceActivated);
    QSignalSpy removed(&m, &AcquisitionConfigManager::configInstanceRemoved);

    auto* scope = m.scopeConfigInstances().first();
    // These edits go straight into the instance, with no call that tells the manager. The next
    // scopeConfig() brings them over: one variable from fill() plus the added one makes 2.
    scope->refreshRate = 51;
    scope->timeWindow = 1;
    ScopeVariable added;
    added.symbolName = "added";
    scope->variables.append(added);
    // Set on the per-mode copy, not on the instance. It survives the refresh made by the next
    // call, so this field is not among those copied.
    m.scopeConfig()->maxVariableCount = 99;
    ScopeConfig* config = m.scopeConfig();
    EXPECT_EQ(config->variableCount(), 2);
    EXPECT_EQ(config->refreshRate, 51);
    EXPECT_EQ(config->maxVariableCount, 99);

    // Another mode's id, or an unknown one, activates nothing.
    EXPECT_FALSE(m.activateConfigInstance(AcquisitionMode::Scope, m.watchConfigInstances().first()->id));
    // The mode is outside the enumerators used here. The id itself is valid, so the refusal has to
    // come from the mode.
    EXPECT_FALSE(m.activateConfigInstance(AcquisitionMode(9), scope->id));
    EXPECT_EQ(activated.count(), 0);

    // A QPointer turns null when its object is destroyed and does not keep it alive, so it can
    // tell removal from the list apart from the deletion itself.
    QPointer<AcquisitionConfigInstance> gone(scope);
    EXPECT_TRUE(m.removeConfigInstance(AcquisitionMode::Scope, scope->id));
    EXPECT_TRUE(gone); // deleted later, not at once
    EXPECT_EQ(removed.count(), 1);
    EXPECT_TRUE(m.activeConfigInstanceId(AcquisitionMode::Scope).isEmpty());
    EXPECT_EQ(m.scopeConfig()->variableCount(), 2); // keeps what was copied last
    // No event loop runs in this test, so the deferred deletions are delivered by hand. From here
    // on the plain pointer to the Scope instance must not be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(gone);
    EXPECT_FALSE(m.removeConfigInstance(AcquisitionMode::Scope, "missing"));
    EXPECT_EQ(removed.count(), 1);

    // The id is left unset, and adding fills it in. The expected 36 characters are those of a UUID
    // without braces: 32 hex digits and 4 hyphens.
    auto* second = new RecorderConfigInstance;
    second->name = "second";
    second->sampleInterval = 7;
    EXPECT_TRUE(m.addConfigInstance(AcquisitionMode::Recorder, second));
    EXPECT_EQ(second->id.size(), 36);
    EXPECT_TRUE(m.activateConfigInstance(AcquisitionMode::Recorder, second->id));
    // Activation moves the flag within the mode: the instance from fill() loses it as the new one
    // gets it.
    EXPECT_FALSE(m.recorderConfigInstances().first()->isActive);
    EXPECT_TRUE(second->isActive);
    EXPECT_EQ(m.recorderConfig()->sampleInterval, 7);
    // The copy replaces the variable list and does not merge it: fill() had already brought one
    // variable into this configuration, and the new instance has none.
    EXPECT_TRUE(m.recorderConfig()->variables.isEmpty());

    RecorderConfig source;
    source.variables.append(RecorderVariable());
    source.triggerCount = 4;
    // A null source and an unknown id only have to be survived here; neither result is looked at.
    m.setRecorderConfig(nullptr);
    m.activateConfigInstance(AcquisitionMode::Recorder, "missing");
    QSignalSpy none(&m, &AcquisitionConfigManager::configInstanceActivated);
    // Both Recorder instances go before the configuration is set from outside. With no active
    // instance left, recorderConfig() has no source to refresh from, so the trigger count of 4
    // stays readable.
    m.removeConfigInstance(AcquisitionMode::Recorder, second->id);
    m.removeConfigInstance(AcquisitionMode::Recorder, m.recorderConfigInstances().first()->id);
    m.setRecorderConfig(&source);
    EXPECT_EQ(m.recorderConfig()->triggerCount, 4);
    // The Watch and power-on instances from fill() are still there.
    EXPECT_TRUE(m.hasAnyConfig());

    // An instance of the wrong class is refused and stays the manager's child.
    auto* wrong = new ScopeConfigInstance;
    EXPECT_FALSE(m.addConfigInstance(AcquisitionMode::Recorder, wrong));
    // Ownership passes to the manager even when the call returns false, so a caller must not
    // delete the refused object as if it still owned it.
    EXPECT_EQ(wrong->parent(), &m);
    EXPECT_FALSE(m.addConfigInstance(AcquisitionMode::Recorder, nullptr));
    // Power-on recording has instances but no per-mode configuration, so code that loops over the
    // modes has to expect null here.
    EXPECT_EQ(m.configForMode(AcquisitionMode::PoweronRecorder), nullptr);
}

// Both signals write into one list, because two separate spies could count them but not show their
// order relative to each other.
TEST(AcquisitionConfigManager, ModeSignalsAndTemplates)
{
    AcquisitionConfigManager m;
    QList<QString> events;
    QObject::connect(&m, &AcquisitionConfigManager::modeChanged, &m, [&](AcquisitionMode a, AcquisitionMode b) {
        // The first argument is the mode left, the second the one entered. As numbers, Watch is 0,
        // Scope 1 and Recorder 2, which is how the expected strings below are read.
        events << QString("mode %1->%2").arg(int(a)).arg(int(b));
    });
    QObject::connect(&m, &AcquisitionConfigManager::configChanged, &m,
                     [&](AcquisitionMode a) { events << QString("config %1").arg(int(a)); });
    // A new manager is already in Watch. Setting the same mode again counts as success but sends
    // no signal.
    EXPECT_TRUE(m.setCurrentMode(AcquisitionMode::Watch));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(m.switchMode(AcquisitionMode::Recorder));
    // switchMode() reports the configuration of the mode left, then that of the mode entered, and
    // the mode change last. setCurrentMode() below sends the mode change alone.
    EXPECT_EQ(events, (QList<QString>{"config 0", "config 2", "mode 0->2"}));
    events.clear();
    EXPECT_TRUE(m.setCurrentMode(AcquisitionMode::Scope));
    EXPECT_EQ(events, (QList<QString>{"mode 2->1"}));

    QString error;
    // Unlike setCurrentMode(), this refuses the mode that is already current. The error pointer is
    // optional, as the call with null shows.
    EXPECT_FALSE(m.canSwitchMode(AcquisitionMode::Scope, &error));
    EXPECT_EQ(error, QString::fromUtf8("目标模式已经是当前模式"));
    EXPECT_FALSE(m.canSwitchMode(AcquisitionMode::Scope, nullptr));
    EXPECT_TRUE(m.canSwitchMode(AcquisitionMode::Watch, &error));

    QSignalSpy added(&m, &AcquisitionConfigManager::templateAdded);
    QSignalSpy removedT(&m, &AcquisitionConfigManager::templateRemoved);
    // The name alone identifies a template, whatever its mode. The third call replaces the first
    // entry in its place, turning it from Scope to Recorder, so three signals leave two templates.
    m.addTemplate({"a", AcquisitionMode::Scope, {}, {}});
    m.addTemplate({"b", AcquisitionMode::Watch, {}, {}});
    m.addTemplate({"a", AcquisitionMode::Recorder, {"x"}, {}});
    EXPECT_EQ(added.count(), 3);
    ASSERT_EQ(m.templates().size(), 2);
    EXPECT_EQ(m.templates()[0].name, "a");
    EXPECT_EQ(m.templates()[0].mode, AcquisitionMode::Recorder);
    EXPECT_EQ(m.templatesForMode(AcquisitionMode::Watch).size(), 1);
    m.removeTemplate("zz");
    // Removing an unknown name stays silent; only a real removal is signalled.
    EXPECT_EQ(removedT.count(), 0);
    m.removeTemplate("a");
    EXPECT_EQ(removedT.count(), 1);
}

// Runs on an empty manager, so each mode starts without instances. It separates the calls that
// look up or create a default from those that only build one.
TEST(AcquisitionConfigManager, DefaultsDuplicatesAndRenames)
{
    AcquisitionConfigManager m;
    QSignalSpy added(&m, &AcquisitionConfigManager::configInstanceAdded);
    QSignalSpy activated(&m, &AcquisitionConfigManager::configInstanceActivated);
    ScopeConfigInstance* def = m.getOrCreateDefaultScopeConfigInstance();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->name, QString::fromUtf8("默认配置"));
    EXPECT_EQ(def->description, QString::fromUtf8("Scope默认配置"));
    EXPECT_TRUE(def->isActive);
    EXPECT_EQ(m.activeConfigInstanceId(AcquisitionMode::Scope), def->id);
    EXPECT_EQ(added.count(), 1);
    // Creating the default makes it active but sends only the added signal. A listener that waits
    // for activation alone would miss it.
    EXPECT_EQ(activated.count(), 0);
    EXPECT_EQ(m.getOrCreateDefaultScopeConfigInstance(), def);
    EXPECT_EQ(m.getOrCreateDefaultPoweronRecorderConfigInstance()->description,
              QString::fromUtf8("Power-on Recorder默认配置"));

    // A list without an active id gives its first instance, inactive; an
    // active id that names nothing gives null.
    auto* first = new WatchConfigInstance;
    m.addConfigInstance(AcquisitionMode::Watch, first);
    EXPECT_EQ(m.getOrCreateDefaultWatchConfigInstance(), first);
    EXPECT_FALSE(first->isActive);
    // The Watch list has no key here, so its one instance stays while the active id now points
    // nowhere. The function gives null and does not fall back to that instance.
    m.fromJson({{"activeWatchConfigId", "gone"}});
    EXPECT_EQ(m.getOrCreateDefaultWatchConfigInstance(), nullptr);

    // Unlike the get-or-create calls, this only builds the object: the manager is its parent, but
    // it is in no list and has to be added separately.
    RecorderConfigInstance* made = m.createDefaultRecorderConfigInstance();
    EXPECT_EQ(made->parent(), &m);
    EXPECT_TRUE(m.recorderConfigInstances().isEmpty());
    made->sampleInterval = 9;
    made->triggerCount = 5;
    // A static call that works on any instance and overwrites just the default parameters: the
    // interval goes from 9 back to 50.
    AcquisitionConfigManager::getDefaultRecorderConfigParams(*made);
    EXPECT_EQ(made->sampleInterval, 50);
    EXPECT_EQ(made->triggerCount, 5); // not among the default parameters

    // The spy already holds the signals of the instances added above, so it is emptied to count
    // the duplicate alone.
    added.clear();
    // The copy is appended after its source with an id of its own. It is inactive although the
    // source is active, which keeps one active instance per mode.
    EXPECT_TRUE(m.duplicateConfigInstance(AcquisitionMode::Scope, def->id));
    ASSERT_EQ(m.scopeConfigInstances().size(), 2);
    ScopeConfigInstance* copy = m.scopeConfigInstances()[1];
    EXPECT_EQ(copy->name, QString::fromUtf8("默认配置 (副本)"));
    EXPECT_NE(copy->id, def->id);
    EXPECT_FALSE(copy->isActive);
    EXPECT_EQ(added.count(), 1);
    EXPECT_FALSE(m.duplicateConfigInstance(AcquisitionMode::Scope, "missing"));

    QSignalSpy updated(&m, &AcquisitionConfigManager::configInstanceUpdated);
    EXPECT_TRUE(m.renameConfigInstance(AcquisitionMode::Scope, copy->id, ""));
    EXPECT_TRUE(copy->name.isEmpty());
    // The id exists, but in the Scope list. Asking for it under Watch fails and sends nothing, so
    // the two renames give one signal.
    EXPECT_FALSE(m.renameConfigInstance(AcquisitionMode::Watch, copy->id, "x"));
    EXPECT_EQ(updated.count(), 1);

    m.clear();
    EXPECT_FALSE(m.hasConfigInstances(AcquisitionMode::Scope));
    EXPECT_TRUE(m.activeConfigInstanceId(AcquisitionMode::Scope).isEmpty());
}

// Each Recorder configuration keeps its own trigger choice: activating one
// gives the acquisition side its choice, not the one made for another. A
// project file of earlier versions keeps one choice, on the project's
// recorder configuration: it becomes the choice of every configuration that
// stores none, and one that stores its own (also none) keeps it.
TEST(AcquisitionConfigManager, EachRecorderConfigurationKeepsItsTriggerChoice)
{
    AcquisitionConfigManager m;
    auto* automatic = instance<RecorderConfigInstance>(m, "00000000-0000-4000-8000-0000000000a1", "RA");
    automatic->triggerMode = 1;
    automatic->triggerConfigId = "cond-a";
    // This one keeps the default empty trigger choice, and that empty value must itself be copied
    // on activation.
    auto* manual = instance<RecorderConfigInstance>(m, "00000000-0000-4000-8000-0000000000b1", "RB");
    ASSERT_TRUE(m.addConfigInstance(AcquisitionMode::Recorder, automatic));
    ASSERT_TRUE(m.addConfigInstance(AcquisitionMode::Recorder, manual));
    // Goes round twice on purpose. If the refresh skipped empty values, the third step would still
    // show cond-a from the second. The written-out pair type on the first element fixes the type
    // of the whole list.
    for (const auto& [id, choice] : {std::pair<QString, QString>{manual->id, ""}, {automatic->id, "cond-a"},
                                     {manual->id, ""}, {automatic->id, "cond-a"}}) {
        ASSERT_TRUE(m.activateConfigInstance(AcquisitionMode::Recorder, id));
        EXPECT_EQ(m.recorderConfig()->triggerConfigId, choice) << id.toStdString();
    }
    // Duplicating copies the trigger choice too. This third instance also serves below as the one
    // that keeps its own stored choice.
    ASSERT_TRUE(m.duplicateConfigInstance(AcquisitionMode::Recorder, automatic->id));
    EXPECT_EQ(m.recorderConfigInstances().last()->triggerConfigId, "cond-a");

    const QJsonObject stored = m.toJson();
    AcquisitionConfigManager back;
    back.fromJson(stored);
    ASSERT_EQ(back.recorderConfigInstances().size(), 3);
    EXPECT_EQ(back.recorderConfigInstances()[0]->triggerConfigId, "cond-a");
    // The stored empty text means "no trigger" and is not the same as an absent key. The last
    // refresh had put cond-a into the project's recorder configuration, so treating empty as
    // absent could show up here.
    EXPECT_EQ(back.recorderConfigInstances()[1]->triggerConfigId, "");

    // The earlier form: no choice in the configurations, one beside them.
    QJsonObject earlier = stored;
    QJsonArray instances = earlier.value("recorderConfigInstances").toArray();
    // Only the first two elements lose the key. The third, the duplicate, keeps its own, so one
    // read covers both cases.
    for (int i = 0; i < 2; ++i) {
        QJsonObject element = instances[i].toObject();
        element.remove("triggerConfigId");
        instances[i] = element;
    }
    earlier.insert("recorderConfigInstances", instances);
    QJsonObject projectRecorder = earlier.value("recorderConfig").toObject();
    projectRecorder.insert("triggerConfigId", "cond-old");
    earlier.insert("recorderConfig", projectRecorder);
    AcquisitionConfigManager old;
    old.fromJson(earlier);
    ASSERT_EQ(old.recorderConfigInstances().size(), 3);
    EXPECT_EQ(old.recorderConfigInstances()[0]->triggerConfigId, "cond-old");
    EXPECT_EQ(old.recorderConfigInstances()[1]->triggerConfigId, "cond-old");
    EXPECT_EQ(old.recorderConfigInstances()[2]->triggerConfigId, "cond-a") << "its own choice is kept";
}

TEST(AcquisitionConfigManager, ExportAndImportThroughFiles)
{
    QTemporaryDir dir;
    AcquisitionConfigManager m;
    fill(m);
    const QString recorderId = m.recorderConfigInstances().first()->id;
    const QString path = dir.filePath("rec.json");
    ASSERT_TRUE(m.exportConfigInstance(AcquisitionMode::Recorder, recorderId, path, userfile::Leave::confirmed())) << m.lastError().toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    file.close();
    EXPECT_TRUE(text.contains("\n    \"config\"")); // indented
    // Compares the parsed content, so the layout is judged only by the indentation check above.
    EXPECT_EQ(compact(QJsonDocument::fromJson(text).object()).toStdString(),
              compact(golden("acquisition_export.json")).toStdString());

    QSignalSpy added(&m, &AcquisitionConfigManager::configInstanceAdded);
    ASSERT_TRUE(m.importConfigInstance(AcquisitionMode::Recorder, path));
    ASSERT_EQ(m.recorderConfigInstances().size(), 2);
    RecorderConfigInstance* imported = m.recorderConfigInstances()[1];
    EXPECT_EQ(imported->name, "Rec");
    // Importing into the manager that made the export must not give two instances the same id, so
    // the import assigns a new one.
    EXPECT_NE(imported->id, recorderId);
    EXPECT_EQ(m.activeConfigInstanceId(AcquisitionMode::Recorder), recorderId);
    // The file was written from the active instance, so its flag comes back as true. Which
    // instance is active is decided by the manager's id, checked just above, and not by this flag.
    EXPECT_TRUE(imported->isActive); // as read; the import activates nothing
    EXPECT_EQ(added.count(), 1);

    // Files that are not exports of this mode are refused with a reason.
    auto write = [&](const QString& name, const QByteArray& content) {
        // The file is closed when the lambda returns and its QFile is destroyed, so the content is
        // complete before any import reads it.
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return f.fileName();
    };
    // Each row fails for its own reason: an export of another mode, a missing file, broken JSON,
    // an array at the top, a format name in the wrong letter case, and an unknown mode. In
    // case.json the type 2 does match Recorder, so the name alone is at fault; in mode9.json the
    // name is right and the type equals the mode asked for.
    const struct {
        QString path;
        AcquisitionMode mode;
    } refused[] = {
        {path, AcquisitionMode::Scope},
        {dir.filePath("missing.json"), AcquisitionMode::Recorder},
        {write("garbled.json", "{\"format\": "), AcquisitionMode::Recorder},
        {write("array.json", "[1, 2]"), AcquisitionMode::Recorder},
        {write("case.json", "{\"format\":\"keltastudio-acquisitionconfig\",\"type\":2,\"config\":{}}"),
         AcquisitionMode::Recorder},
        {write("mode9.json", "{\"format\":\"KeltaStudio-AcquisitionConfig\",\"type\":9,\"config\":{}}"),
         AcquisitionMode(9)},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(m.importConfigInstance(r.mode, r.path)) << r.path.toStdString();
        EXPECT_FALSE(m.lastError().isEmpty()) << r.path.toStdString();
    }
    // The refusals left nothing behind: still the original and the one import, and one signal.
    EXPECT_EQ(m.recorderConfigInstances().size(), 2);
    EXPECT_EQ(added.count(), 1);
    EXPECT_FALSE(m.exportConfigInstance(AcquisitionMode::Recorder, "missing", dir.filePath("x.json"), userfile::Leave::confirmed()));
    // An unknown id has to be noticed before the target file is created.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("x.json")));
}

// Makes one good export, keeps its bytes, then forces a second export to the same path to fail and
// compares.
TEST(AcquisitionConfigManager, FailedExportIsReportedAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    AcquisitionConfigManager m;
    fill(m);
    const QString id = m.watchConfigInstances().first()->id;
    const QString path = dir.filePath("watch.json");
    ASSERT_TRUE(m.exportConfigInstance(AcquisitionMode::Watch, id, path, userfile::Leave::confirmed()));
    QFile original(path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    // Closed so that the same object can open the path again later and read whatever file is there
    // by then.
    original.close();

    // A write that runs out of room after the file was opened: the old file
    // stays whole and the export says it failed.
    m.watchConfigInstances().first()->description = QString(200000, 'x');
    const bool ok =
        withFileSizeLimit(4096, [&] { return m.exportConfigInstance(AcquisitionMode::Watch, id, path, userfile::Leave::confirmed()); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(m.lastError().contains(path)) << m.lastError().toStdString();
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), before);
    // The folder must hold the old file and nothing else, so a failed export may not leave a
    // partial or temporary file beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"watch.json"});

    // A folder that cannot be written is refused at the open, with its reason.
    EXPECT_FALSE(m.exportConfigInstance(AcquisitionMode::Watch, id, dir.filePath("no/such/folder/x.json"),
                                        userfile::Leave::confirmed()));
    // Only the start is compared, which leaves room for details such as the path after the reason.
    EXPECT_TRUE(m.lastError().startsWith(userfile::problemText(userfile::Problem::NoFolder))) << m.lastError().toStdString();
}

} // namespace

// Acquisition variables, the per-mode configurations and the configuration
// instances: their JSON forms read back equal, tolerant reading, keys, display
// names, the list operations, limits and the recorder buffer size.
#include "AcquisitionTestSupport.h"

#include "acquisition/AcquisitionConfig.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/TriggerConfig.h"
#include "acquisition/UuidGenerator.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

using namespace acqtest;

namespace {

// Sets only the symbol name and type. The symbol name becomes the key, so two calls with the same
// text give variables that the list operations treat as duplicates.
RecorderVariable recorderVar(const QString& symbol)
{
    RecorderVariable v;
    v.symbolName = symbol;
    v.type = "float";
    return v;
}

TEST(AcquisitionVariable, ReadingFillsDefaultsAndLendsNames)
{
    // An empty object must give a usable variable: visible, without a colour, and with an empty
    // key because there is no name to build one from.
    const AcquisitionVariable empty = AcquisitionVariable::fromJson(QJsonObject());
    EXPECT_TRUE(empty.symbolName.isEmpty());
    EXPECT_FALSE(empty.color.isValid());
    EXPECT_TRUE(empty.isVisible);
    EXPECT_EQ(empty.sampleRate, 0);
    EXPECT_EQ(empty.sourceType, 0);
    EXPECT_EQ(empty.key(), "");

    // The rows fix the order in which names are chosen. "path" fills a missing symbolName, and
    // "name" fills a paramName that is missing or empty. The key is the symbol name if there is
    // one, otherwise the parameter name. The display text is customDisplayName first; without it,
    // sourceType 1 gives "Kp [pid.kp]" and sourceType 0 gives the plain key.
    const struct {
        const char* json;
        const char* symbolName;
        const char* paramName;
        const char* key;
        const char* display;
    } cases[] = {
        {R"({"path":"motor.speed"})", "motor.speed", "", "motor.speed", "motor.speed"},
        {R"({"name":"speed"})", "", "speed", "speed", "speed"},
        {R"({"name":"speed","paramName":""})", "", "speed", "speed", "speed"},
        {R"({"symbolName":"pid.kp","paramName":"Kp","sourceType":1})", "pid.kp", "Kp", "pid.kp", "Kp [pid.kp]"},
        {R"({"symbolName":"pid.kp","paramName":"Kp","sourceType":0})", "pid.kp", "Kp", "pid.kp", "pid.kp"},
        {R"({"symbolName":"pid.kp","paramName":"Kp","sourceType":1,"customDisplayName":"Gain"})", "pid.kp", "Kp",
         "pid.kp", "Gain"},
        // Values of another JSON type, fractions and numbers beyond 32 bits take the defaults.
        {R"({"symbolName":7,"sampleRate":1.5,"sourceType":1e12,"isVisible":"no"})", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const QJsonObject json = QJsonDocument::fromJson(c.json).object();
        const AcquisitionVariable v = AcquisitionVariable::fromJson(json);
        EXPECT_EQ(v.symbolName, c.symbolName) << c.json;
        EXPECT_EQ(v.paramName, c.paramName) << c.json;
        EXPECT_EQ(v.key(), c.key) << c.json;
        EXPECT_EQ(v.getDisplayName(), c.display) << c.json;
        // Checked for the last row's 1.5 in particular: a fraction is not truncated to 1 but falls
        // back to 0.
        EXPECT_EQ(v.sampleRate, 0) << c.json;
        EXPECT_TRUE(v.isVisible) << c.json;
    }
}

TEST(AcquisitionVariable, EveryRecordReadsBackEqual)
{
    // Flags and numbers are set away from their defaults, such as isVisible false and sourceType
    // 1. If a field were written but not read, its default would be written the second time and
    // the comparison would fail.
    AcquisitionVariable base;
    base.symbolName = "g_motor.speed";
    base.paramName = "Speed";
    base.physicalName = "n";
    base.customDisplayName = "转速";
    base.address = "0x20001000";
    base.type = "float";
    base.color = QColor(0x12, 0xab, 0xef);
    base.isVisible = false;
    base.sampleRate = 1000;
    base.displayFormat = "%.3f";
    base.unit = "rpm";
    base.sourceType = 1;
    base.sourceInfo = "Motor A";
    base.path = "g_motor.speed";
    base.name = "speed";

    // The conversion carries over the shared fields; the members that belong to one mode are set
    // afterwards, again to values a fresh variable does not have where they are flags.
    WatchVariable w = convertVariable<WatchVariable>(base);
    w.writeValue = "12.5";
    w.pendingWrite = true;
    ScopeVariable s = convertVariable<ScopeVariable>(base);
    s.synchronized = false;
    RecorderVariable r = convertVariable<RecorderVariable>(base);
    r.recordEnabled = false;
    PoweronRecorderVariable p = convertVariable<PoweronRecorderVariable>(base);
    p.size = 2;

    const QJsonObject wj = w.toJson(), sj = s.toJson(), rj = r.toJson(), pj = p.toJson();
    EXPECT_EQ(wj.value("color").toString(), "#12abef");
    // The base record has 15 fields. Watch adds writeValue and pendingWrite, giving 17, and Scope
    // adds synchronized, giving 16. A new stored field has to be counted here too.
    EXPECT_EQ(wj.size(), 17);
    EXPECT_EQ(sj.size(), 16);
    EXPECT_EQ(WatchVariable::fromJson(wj).toJson(), wj);
    EXPECT_EQ(ScopeVariable::fromJson(sj).toJson(), sj);
    EXPECT_EQ(RecorderVariable::fromJson(rj).toJson(), rj);
    EXPECT_EQ(PoweronRecorderVariable::fromJson(pj).toJson(), pj);
    EXPECT_FALSE(ScopeVariable::fromJson(sj).synchronized);
    // The missing flag reads as true, so files without it keep their variables synchronized, while
    // a stored false must still be honoured as in the check before.
    EXPECT_TRUE(ScopeVariable::fromJson(QJsonObject()).synchronized);
    EXPECT_TRUE(RecorderVariable::fromJson(QJsonObject()).recordEnabled);

    // A variable without a colour is written black and reads back black;
    // colour names and short forms are read, nonsense gives no colour.
    AcquisitionVariable plain;
    EXPECT_EQ(plain.toJson().value("color").toString(), "#000000");
    EXPECT_EQ(AcquisitionVariable::fromJson(plain.toJson()).color, QColor(Qt::black));
    EXPECT_EQ(AcquisitionVariable::fromJson(QJsonObject{{"color", "red"}}).color, QColor(Qt::red));
    // Each digit of the short form is doubled, so "#f00" means "#ff0000" and equals the named red.
    EXPECT_EQ(AcquisitionVariable::fromJson(QJsonObject{{"color", "#f00"}}).color, QColor(Qt::red));
    EXPECT_FALSE(AcquisitionVariable::fromJson(QJsonObject{{"color", "#xyz"}}).color.isValid());
}

TEST(AcquisitionVariable, PoweronSampleSizeIsCorrected)
{
    LogCapture log;
    // An unusable stored size is replaced by one that follows from the type, with a warning:
    // double with 8 becomes 4, uint8_t with 0 becomes 1, short with 3 becomes 2. A missing size is
    // filled in silently. The 260 shows that the number is cut to 8 bits before it is checked: 260
    // - 256 = 4, which is accepted without a warning, even for a char.
    const struct {
        QJsonObject json;
        int size;
        bool warned;
    } cases[] = {
        {{{"name", "a"}, {"type", "double"}, {"size", 8}}, 4, true},
        {{{"name", "b"}, {"type", "uint8_t"}, {"size", 0}}, 1, true},
        {{{"name", "c"}, {"type", "short"}, {"size", 3}}, 2, true},
        {{{"name", "d"}, {"type", "int32_t"}}, 4, false},
        {{{"name", "e"}, {"type", "char"}, {"size", 260}}, 4, false},
        {{{"name", "f"}, {"type", "int16_t"}, {"size", 2}}, 2, false},
    };
    for (const auto& c : cases) {
        // The capture keeps collecting, so without this a warning from an earlier row would
        // satisfy the check of a later one.
        log.lines.clear();
        EXPECT_EQ(PoweronRecorderVariable::fromJson(c.json).size, c.size) << compact(c.json).toStdString();
        EXPECT_EQ(log.contains("[PoweronRec] fromJson"), c.warned) << compact(c.json).toStdString();
    }
    log.lines.clear();
    PoweronRecorderVariable::fromJson({{"name", "a"}, {"type", "double"}, {"size", 8}});
    EXPECT_TRUE(log.contains("[PoweronRec] fromJson: var 'a' jsonSize=8 invalid, correcting to 4 (type='double')"));
}

TEST(AcquisitionVariable, ListOperationsGoByKey)
{
    QList<RecorderVariable> list;
    RecorderVariable first = recorderVar("a");
    first.unit = "V";
    // The return value tells whether the variable went in. A second one with the same key is
    // refused and does not overwrite the first, which is why the unit stays "V" below.
    EXPECT_TRUE(AcquisitionVarHelper::addVariable(list, first));
    RecorderVariable again = recorderVar("a");
    again.unit = "A";
    EXPECT_FALSE(AcquisitionVarHelper::addVariable(list, again));
    EXPECT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].unit, "V");
    // Variables without any name share the empty key.
    EXPECT_TRUE(AcquisitionVarHelper::addVariable(list, RecorderVariable()));
    EXPECT_FALSE(AcquisitionVarHelper::addVariable(list, RecorderVariable()));
    list.append(recorderVar("a")); // a duplicate that a file could hold
    // The list is now "a", the unnamed variable, "a". Only the first match is removed, which
    // leaves the unnamed one at index 0 and the duplicate at index 1.
    EXPECT_TRUE(AcquisitionVarHelper::removeVariable(list, "a"));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].key(), "a");
    // Keys are compared with regard to case, as C symbol names are.
    EXPECT_FALSE(AcquisitionVarHelper::removeVariable(list, "A"));
    // The result points into the list itself, so the unit written through it shows up in list[1].
    // Such a pointer must not be kept across changes to the list, which can move the elements.
    RecorderVariable* found = AcquisitionVarHelper::findVariable(list, "a");
    ASSERT_NE(found, nullptr);
    found->unit = "Nm";
    EXPECT_EQ(list[1].unit, "Nm");
    EXPECT_EQ(AcquisitionVarHelper::findVariable(list, "zz"), nullptr);
}

TEST(PerModeConfig, LimitsAndRefreshRates)
{
    WatchConfig watch;
    // The rows fit a rate of 100 plus 50 for each full ten variables, capped at 1000: 19 variables
    // give 100 + 50 = 150, 180 give 100 + 900 = 1000, and 500 would give 2600 but stay at 1000.
    const struct {
        int n;
        int rate;
    } watchRates[] = {{0, 100}, {9, 100}, {10, 150}, {19, 150}, {180, 1000}, {500, 1000}};
    for (const auto& c : watchRates) {
        // The same configuration serves all rows, so the variables of the previous row have to go
        // before the count is right.
        watch.variables.clear();
        for (int i = 0; i < c.n; ++i) {
            WatchVariable v;
            v.symbolName = QString("v%1").arg(i);
            watch.variables.append(v);
        }
        EXPECT_EQ(watch.calculateDynamicRefreshRate(), c.rate) << c.n;
    }

    // The values sit on both sides of each step (5 and 6, 10 and 11, 20 and 21, 50 and 51), so a
    // comparison that is off by one fails. A negative rate falls into the lowest step.
    const struct {
        int refresh;
        int limit;
    } scopeLimits[] = {{-3, 16}, {5, 16}, {6, 32}, {10, 32}, {11, 64}, {20, 64}, {21, 128}, {50, 128}, {51, 256}};
    for (const auto& c : scopeLimits) {
        ScopeConfig scope;
        scope.refreshRate = c.refresh;
        EXPECT_EQ(scope.calculateMaxVariableCount(), c.limit) << c.refresh;
        // 300 is more than the largest limit of 256, so each row runs into its limit. The names
        // differ, so that no variable is turned away as a duplicate instead.
        for (int i = 0; i < 300; ++i) {
            ScopeVariable v;
            v.symbolName = QString("v%1").arg(i);
            scope.addVariable(v);
        }
        EXPECT_EQ(scope.variableCount(), c.limit) << c.refresh;
        // A list that is exactly full already counts as not within the limit: the answer tells
        // whether one more variable would fit.
        EXPECT_FALSE(scope.isWithinVariableLimit());
    }
    // Reading applies no limit.
    QJsonArray forty;
    for (int i = 0; i < 40; ++i) forty.append(QJsonObject{{"symbolName", QString("v%1").arg(i)}});
    ScopeConfig scope;
    // Refresh rate 10 allows 32 variables when adding, yet all 40 from the JSON are kept, so a
    // stored list is not cut short on loading.
    scope.fromJson({{"refreshRate", 10}, {"variables", forty}});
    EXPECT_EQ(scope.variableCount(), 40);
    EXPECT_FALSE(scope.isWithinVariableLimit());
}

TEST(PerModeConfig, RecorderBufferSizeRefusesUnusableSettings)
{
    // The size is duration * 1000 / interval samples, times the variables, times 4 bytes: 100 *
    // 1000 / 50 = 2000 samples, and 2000 * 3 * 4 = 24000. The row with interval 3 needs the
    // division to come last: 400000 / 3 gives 133333, while dividing first would give 33333 * 4 =
    // 133332. Both ends of the interval range are covered, with 1000000 accepted and 1000001
    // refused.
    const struct {
        int interval;
        int duration;
        int variables;
        int size;
    } cases[] = {
        {50, 100, 3, 24000},
        {3, 100, 1, 133333},
        {50, 100, 10, 80000},
        {1000000, 1000, 1, 4},
        {0, 100, 1, -1},
        {-5, 100, 1, -1},
        {1000001, 100, 1, -1},
        {50, -1, 1, -1},
        {1, 2000000000, 10, -1}, // beyond 32 bits
    };
    for (const auto& c : cases) {
        RecorderConfig config;
        config.sampleInterval = c.interval;
        config.bufferDuration = c.duration;
        for (int i = 0; i < c.variables; ++i) config.variables.append(recorderVar(QString("v%1").arg(i)));
        QString error;
        EXPECT_EQ(config.calculateBufferSize(&error), c.size) << c.interval << " " << c.duration;
        // The error text and the result must agree: a message is set exactly when the size is -1.
        EXPECT_EQ(error.isEmpty(), c.size >= 0) << error.toStdString();
        // The instance class has to give the same size for the same settings, so a change to the
        // calculation must hold for both classes. Its error argument may be left out.
        RecorderConfigInstance instance;
        instance.sampleInterval = c.interval;
        instance.bufferDuration = c.duration;
        instance.variables = config.variables;
        EXPECT_EQ(instance.calculateBufferSize(), c.size);
    }
    RecorderConfig config;
    QString error;
    config.sampleInterval = 0;
    config.calculateBufferSize(&error);
    // The whole message is compared, so the offending value and the permitted range are part of
    // what must stay the same.
    EXPECT_EQ(error, QString::fromUtf8("采样间隔 0 微秒超出范围（1 到 1000000 微秒）"));

    // A stored interval the recorder cannot use is refused when read.
    LogCapture log;
    // Each value is read into fresh objects, which end up with an interval of 50 instead of the
    // stored one.
    for (const QJsonValue& interval : {QJsonValue(0), QJsonValue(-20), QJsonValue(5000000)}) {
        RecorderConfig read;
        read.fromJson({{"sampleInterval", interval}});
        EXPECT_EQ(read.sampleInterval, 50);
        RecorderConfigInstance readInstance;
        readInstance.fromJson({{"sampleInterval", interval}});
        EXPECT_EQ(readInstance.sampleInterval, 50);
    }
    // Three refused values read by two classes make six warnings, so each refusal must be logged
    // once, not repeated or dropped.
    EXPECT_EQ(log.count("[WARNING]"), 6);
    EXPECT_TRUE(log.contains("[RecorderConfig] 采样间隔 0 微秒超出范围"));
}

TEST(PerModeConfig, JsonFormsReadBackEqual)
{
    RecorderConfig recorder;
    recorder.sampleInterval = 100;
    recorder.bufferDuration = 250;
    recorder.triggerMode = 1;
    recorder.preTriggerDuration = 20;
    recorder.postTriggerDuration = 80;
    recorder.triggerCount = 3;
    recorder.variables = {recorderVar("a"), recorderVar("b")};
    // Allocated on the heap because the configuration takes it over once it is appended. The
    // pointer is dead after recorder.clear() below, so its id is compared before that call.
    auto* trigger = new TriggerConfig;
    trigger->setId("11111111-2222-3333-4444-555555555555");
    trigger->setVariableName("a");
    recorder.triggerConfigs.append(trigger);
    QJsonObject json = recorder.toJson();
    // The key is left out while no trigger is chosen; it appears only after the id is set in the
    // next step.
    EXPECT_FALSE(json.contains("triggerConfigId"));
    recorder.triggerConfigId = trigger->id();
    json = recorder.toJson();
    EXPECT_EQ(json.value("triggerConfigId").toString(), trigger->id());
    RecorderConfig back;
    back.fromJson(json);
    EXPECT_EQ(back.toJson(), json);
    // Reading replaces the whole state and does not merge: the values from the previous read,
    // including the trigger id, must go back to those of a fresh configuration when their keys are
    // missing.
    back.fromJson(QJsonObject());
    EXPECT_TRUE(back.triggerConfigId.isEmpty());
    EXPECT_EQ(back.toJson(), RecorderConfig().toJson());

    // An empty element and one that is not an object are dropped; the valid one stays.
    back.triggersFromJson(QJsonArray{QJsonObject(), 7, trigger->toJson()});
    ASSERT_EQ(back.triggerConfigs.size(), 1);
    EXPECT_EQ(back.triggerConfigs[0]->id(), trigger->id());

    // clear() resets the trigger choice with the other settings (each
    // configuration keeps its own, read again when it is loaded) and deletes
    // the conditions.
    recorder.clear();
    EXPECT_TRUE(recorder.triggerConfigId.isEmpty());
    EXPECT_TRUE(recorder.triggerConfigs.isEmpty());
    EXPECT_TRUE(recorder.isEmpty());

    PoweronRecorderConfig poweron;
    // Numbers too large for their fields wrap and are not clamped: 70000 - 65536 = 4464 for the
    // 16-bit duration, and 257 - 256 = 1 for the 8-bit storage mode.
    poweron.fromJson({{"durationMs", 70000}, {"samplePeriodUs", 250}, {"storageMode", 257}, {"usePreRec", true}});
    EXPECT_EQ(poweron.durationMs, 4464);
    EXPECT_EQ(poweron.storageMode, 1);
    PoweronRecorderConfig poweronBack;
    poweronBack.fromJson(poweron.toJson());
    EXPECT_EQ(poweronBack.toJson(), poweron.toJson());

    WatchConfig watch;
    watch.fromJson({{"refreshRate", 250}, {"writeEnabled", true}, {"writeMode", 2}});
    WatchConfig watchBack;
    watchBack.fromJson(watch.toJson());
    EXPECT_EQ(watchBack.toJson(), watch.toJson());
    // QJsonObject returns its keys sorted, so the expected list is alphabetical whatever the order
    // in which the fields are written.
    EXPECT_EQ(WatchConfig().toJson().keys(),
              (QStringList{"refreshRate", "variableIndependentRefresh", "variables", "writeEnabled", "writeMode"}));

    ConfigTemplate t;
    t.name = "T";
    t.mode = AcquisitionMode::Recorder;
    t.variableNames = QStringList{"a", "b"};
    t.configData = {{"sampleInterval", 10}};
    EXPECT_EQ(ConfigTemplate::fromJson(t.toJson()).toJson(), t.toJson());
    // An element that is not a string becomes an empty name and is not dropped, so the list keeps
    // its length. The missing mode reads as Watch.
    const ConfigTemplate odd = ConfigTemplate::fromJson({{"variableNames", QJsonArray{"x", 3}}});
    EXPECT_EQ(odd.variableNames, (QStringList{"x", ""}));
    EXPECT_EQ(odd.mode, AcquisitionMode::Watch);
}

TEST(PerModeConfig, CopyingVariablesBetweenModes)
{
    WatchConfig watch;
    WatchVariable w1, w2;
    w1.symbolName = "a";
    w1.writeValue = "1";
    w1.pendingWrite = true;
    w2.symbolName = "b";
    watch.variables = {w1, w2};
    ScopeConfig scope;
    ScopeVariable s;
    s.symbolName = "s";
    s.synchronized = false;
    scope.variables = {s};
    PoweronRecorderConfig poweron;
    PoweronRecorderVariable p;
    p.symbolName = "p";
    p.size = 2;
    poweron.variables = {p};

    ScopeConfig fromWatch;
    // Between different modes only the shared fields are carried over; a flag that belongs to the
    // target mode, here synchronized, takes its default.
    fromWatch.copyVariablesFrom(&watch);
    ASSERT_EQ(fromWatch.variableCount(), 2);
    EXPECT_EQ(fromWatch.variables[0].key(), "a");
    EXPECT_TRUE(fromWatch.variables[0].synchronized);

    ScopeConfig fromScope;
    fromScope.copyVariablesFrom(&scope);
    EXPECT_FALSE(fromScope.variables[0].synchronized); // copied as it is

    WatchConfig watchCopy;
    watchCopy.copyVariablesFrom(&watch);
    EXPECT_FALSE(watchCopy.variables[0].pendingWrite); // Watch always converts
    EXPECT_TRUE(watchCopy.variables[0].writeValue.isEmpty());

    WatchConfig fromPoweron;
    // Filled beforehand so that the check means something: copying from a power-on configuration
    // clears the old list, although nothing is taken over from that mode.
    fromPoweron.variables = {w1};
    fromPoweron.copyVariablesFrom(&poweron);
    EXPECT_TRUE(fromPoweron.isEmpty());

    PoweronRecorderConfig poweronCopy;
    poweronCopy.copyVariablesFrom(&poweron);
    EXPECT_EQ(poweronCopy.variables[0].size, 2);
    // The refusal works in the other direction too: the variable copied just before is gone, and
    // none of the Watch variables comes in.
    poweronCopy.copyVariablesFrom(&watch);
    EXPECT_TRUE(poweronCopy.isEmpty());

    RecorderConfig recorder;
    // A null source must be tolerated, and the configuration must still accept a proper copy
    // afterwards.
    recorder.copyVariablesFrom(nullptr);
    recorder.copyVariablesFrom(&scope);
    EXPECT_TRUE(recorder.variables[0].recordEnabled);

    // "a" is pending from the start and "b" becomes pending here, which makes two. The unknown key
    // "zz" is ignored and creates no variable.
    watch.setPendingWrite("b", "7");
    watch.setPendingWrite("zz", "1");
    EXPECT_EQ(watch.getPendingWriteVariables().size(), 2);
    watch.clearPendingWrites();
    EXPECT_TRUE(watch.getPendingWriteVariables().isEmpty());
}

TEST(ConfigInstance, FreshInstancesAndTimeStamps)
{
    const QJsonObject watch = WatchConfigInstance().toJson();
    EXPECT_EQ(watch.value("refreshRate").toInt(), 100);
    EXPECT_EQ(watch.value("decimalPlaces").toInt(), 2);
    EXPECT_FALSE(watch.value("writeEnabled").toBool());
    EXPECT_EQ(watch.value("thresholds").toArray().size(), 0);
    // Times are written to the second, without milliseconds or a zone, so a time read back can be
    // slightly earlier than the one in memory.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")
                    .match(watch.value("createdAt").toString())
                    .hasMatch());
    const QJsonObject scope = ScopeConfigInstance().toJson();
    EXPECT_EQ(scope.value("timeWindow").toInt(), 10000);
    EXPECT_EQ(scope.value("ruler").toObject(), (QJsonObject{{"x1", 0}, {"x2", 0}, {"y1", 0}, {"y2", 0}}));
    // Compared as a QJsonValue because a missing key would give an undefined value, which differs
    // from an empty string; a plain toString() would hide that difference.
    EXPECT_EQ(RecorderConfigInstance().toJson().value("triggerExpression"), QJsonValue(""));

    WatchConfigInstance read;
    // Construction sets a creation time, but reading JSON without one makes it invalid and does
    // not keep the current time. An invalid time is written as an empty string.
    read.fromJson({{"id", "x"}});
    EXPECT_FALSE(read.createdAt.isValid());
    EXPECT_EQ(read.toJson().value("createdAt").toString(), "");
    read.fromJson({{"createdAt", "not a time"}});
    EXPECT_FALSE(read.createdAt.isValid());

    WatchConfigInstance instance;
    instance.id = "keep";
    instance.name = "n";
    instance.isActive = true;
    instance.createdAt = QDateTime(QDate(2020, 1, 1), QTime(0, 0));
    const QDateTime before = QDateTime::currentDateTime();
    // The id survives clear(), so references to the instance stay good, while the other settings
    // are reset and the creation time is set anew. The check below leaves one millisecond of
    // slack.
    instance.clear();
    EXPECT_EQ(instance.id, "keep");
    EXPECT_TRUE(instance.name.isEmpty());
    EXPECT_FALSE(instance.isActive);
    EXPECT_GE(instance.createdAt, before.addMSecs(-1));
}

TEST(ConfigInstance, VariableOperationsTouchTheUpdateTime)
{
    const QDateTime old(QDate(2020, 1, 1), QTime(0, 0));
    ScopeConfigInstance scope;
    // Fills a fresh instance to its limit of 32, so that the next addition is refused for lack of
    // room.
    for (int i = 0; i < 32; ++i) {
        ScopeVariable v;
        v.symbolName = QString("v%1").arg(i);
        scope.addVariable(v);
    }
    // Set far in the past so that a later touch shows up without waiting for the clock to move on.
    scope.updatedAt = old;
    ScopeVariable extra;
    extra.symbolName = "extra";
    scope.addVariable(extra);
    EXPECT_EQ(scope.variableCount(), 32);
    EXPECT_EQ(scope.updatedAt, old); // refused entirely
    // Removing an unknown key changes no variable but still updates the time, unlike the refused
    // addition before it.
    scope.removeVariable("missing");
    EXPECT_GT(scope.updatedAt, old);

    WatchConfigInstance watch;
    watch.updatedAt = old;
    WatchVariable w;
    w.symbolName = "a";
    watch.addVariable(w);
    watch.updatedAt = old;
    watch.addVariable(w); // present already: still touched
    EXPECT_GT(watch.updatedAt, old);
    EXPECT_EQ(watch.variableCount(), 1);

    watch.addThreshold({"a", ">", 1.0, "warn"});
    watch.addThreshold({"a", "<", 2.0, "stop"});
    watch.addThreshold({"b", "<", 3.0, "stop"});
    watch.updatedAt = old;
    // Thresholds behave differently from variables: when nothing matches, the update time stays as
    // it was.
    watch.removeThreshold("missing");
    EXPECT_EQ(watch.updatedAt, old);
    // "a" has two thresholds and only the first, with ">", is removed. Of the three, two remain,
    // and the one with "<" moves up to index 0.
    watch.removeThreshold("a");
    ASSERT_EQ(watch.thresholds.size(), 2);
    EXPECT_EQ(watch.thresholds[0].condition, "<");
    EXPECT_GT(watch.updatedAt, old);
}

TEST(ConfigInstance, UuidTexts)
{
    // Lower-case hex digits without braces, in groups of 8, 4, 4, 4 and 12: 32 digits and 4
    // hyphens make the 36 characters checked below. The length check also rules out a trailing
    // newline, which "$" alone would let through.
    const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    const QString a = UuidGenerator::generate();
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_EQ(a.size(), 36);
    EXPECT_NE(a, UuidGenerator::generate());
    // A condition gives itself an id of the same form on construction, so a new one can be
    // referred to before anyone calls setId().
    EXPECT_TRUE(form.match(TriggerConfig().id()).hasMatch());
}

} // namespace

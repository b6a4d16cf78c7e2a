#pragma once

#include "acquisition/AcquisitionMode.h"
#include "acquisition/AcquisitionVariable.h"
#include "acquisition/VariableList.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class TriggerConfig;

// The configuration of one acquisition mode as the acquisition side reads it:
// settings and an ordered variable list. Readers never fail on content: what
// is missing or of another type takes its default.
class AcquisitionConfig : public QObject {
    Q_OBJECT
public:
    explicit AcquisitionConfig(QObject* parent = nullptr) : QObject(parent) {}
    ~AcquisitionConfig() override = default;

    virtual AcquisitionMode mode() const = 0;
    virtual QJsonObject toJson() const = 0;
    virtual bool fromJson(const QJsonObject& json) = 0;
    virtual void clear() = 0;
    // Replaces the variables with those of another configuration, converted
    // to this mode's records (nothing is copied between the power-on recorder
    // and the other modes).
    virtual void copyVariablesFrom(const AcquisitionConfig* other) = 0;
    virtual int variableCount() const = 0;
    virtual bool isEmpty() const = 0;

protected:
    void variablesChanged() {}
};

class WatchConfig : public WithVariables<AcquisitionConfig, WatchVariable> {
    Q_OBJECT
public:
    explicit WatchConfig(QObject* parent = nullptr) : WithVariables<AcquisitionConfig, WatchVariable>(parent) {}

    AcquisitionMode mode() const override { return AcquisitionMode::Watch; }
    QJsonObject toJson() const override;
    bool fromJson(const QJsonObject& json) override;
    void clear() override;
    void copyVariablesFrom(const AcquisitionConfig* other) override;

    void setPendingWrite(const QString& key, const QString& value);
    void clearPendingWrites();
    QList<WatchVariable> getPendingWriteVariables() const;
    // Polling period for the list's size: 100 ms plus 50 ms per ten variables, at most 1000 ms.
    int calculateDynamicRefreshRate() const;

    qint32 refreshRate = 100;
    bool variableIndependentRefresh = true;
    bool writeEnabled = false;
    qint32 writeMode = 0;
};

class ScopeConfig : public WithVariables<AcquisitionConfig, ScopeVariable> {
    Q_OBJECT
public:
    explicit ScopeConfig(QObject* parent = nullptr) : WithVariables<AcquisitionConfig, ScopeVariable>(parent) {}

    AcquisitionMode mode() const override { return AcquisitionMode::Scope; }
    QJsonObject toJson() const override;
    bool fromJson(const QJsonObject& json) override;
    void clear() override;
    void copyVariablesFrom(const AcquisitionConfig* other) override;

    // Ignored once the list holds as many variables as the refresh rate allows.
    void addVariable(const ScopeVariable& variable);

    int calculateMaxVariableCount() const;
    bool isWithinVariableLimit() const { return variableCount() < calculateMaxVariableCount(); }

    // The variable limit that a display refresh period allows.
    static int maxVariableCountForRefreshRate(int refreshRateMs);

    qint32 refreshRate = 10;
    qint32 maxVariableCount = 32;
    bool synchronousRefresh = true;
};

class RecorderConfig : public WithVariables<AcquisitionConfig, RecorderVariable> {
    Q_OBJECT
public:
    // The target's recorder samples at least once per second and at most
    // once per microsecond.
    static constexpr qint32 MIN_SAMPLE_INTERVAL_US = 1;
    static constexpr qint32 MAX_SAMPLE_INTERVAL_US = 1000000;
    static constexpr qint32 DEFAULT_SAMPLE_INTERVAL_US = 50;

    explicit RecorderConfig(QObject* parent = nullptr) : WithVariables<AcquisitionConfig, RecorderVariable>(parent) {}
    ~RecorderConfig() override;

    AcquisitionMode mode() const override { return AcquisitionMode::Recorder; }
    QJsonObject toJson() const override;
    bool fromJson(const QJsonObject& json) override;
    void clear() override;
    void copyVariablesFrom(const AcquisitionConfig* other) override;

    // Bytes of the recorder buffer: samples per second x seconds x variables x
    // 4. -1, with the reason in `error`, for a sample interval outside
    // 1..1000000 us, a negative duration or a size beyond 32 bits.
    int calculateBufferSize(QString* error = nullptr) const;
    QJsonArray triggersToJson() const;
    void triggersFromJson(const QJsonArray& array);
    void clearTriggerConfigs();

    // Whether a sample interval can be recorded; the reason when it cannot.
    static bool checkSampleInterval(qint32 intervalUs, QString* error = nullptr);
    static int bufferSize(qint32 sampleIntervalUs, qint32 bufferDurationMs, int variableCount,
                          QString* error = nullptr);

    qint32 sampleInterval = DEFAULT_SAMPLE_INTERVAL_US;  // microseconds
    qint32 bufferDuration = 100;                        // milliseconds
    qint32 triggerMode = 0;
    qint32 preTriggerDuration = 50;   // milliseconds
    qint32 postTriggerDuration = 50;  // milliseconds
    qint32 triggerCount = 0;
    QList<TriggerConfig*> triggerConfigs;  // owned, without Qt parent
    QString triggerConfigId;
};

class PoweronRecorderConfig : public WithVariables<AcquisitionConfig, PoweronRecorderVariable> {
    Q_OBJECT
public:
    explicit PoweronRecorderConfig(QObject* parent = nullptr) : WithVariables<AcquisitionConfig, PoweronRecorderVariable>(parent) {}

    AcquisitionMode mode() const override { return AcquisitionMode::PoweronRecorder; }
    QJsonObject toJson() const override;
    bool fromJson(const QJsonObject& json) override;
    void clear() override;
    void copyVariablesFrom(const AcquisitionConfig* other) override;

    quint16 durationMs = 200;
    quint16 samplePeriodUs = 500;
    quint8 storageMode = 0;
    bool usePreRec = false;
};

// A saved configuration template of the manager.
struct ConfigTemplate {
    QString name;
    AcquisitionMode mode = AcquisitionMode::Watch;
    QStringList variableNames;
    QJsonObject configData;

    QJsonObject toJson() const;
    static ConfigTemplate fromJson(const QJsonObject& json);
};

// ---- helpers shared with the configuration instances ---------------------------

template <typename T>
QJsonArray variablesToJson(const QList<T>& variables)
{
    QJsonArray array;
    for (const T& v : variables) array.append(v.toJson());
    return array;
}

template <typename T>
QList<T> variablesFromJson(const QJsonArray& array)
{
    QList<T> list;
    for (const QJsonValue& element : array) list.append(T::fromJson(element.toObject()));
    return list;
}

// Replaces `list` by the conditions read from `array` (entries the condition
// refuses are dropped); the old conditions are deleted.
void reloadTriggerList(QList<TriggerConfig*>& list, const QJsonArray& array);
void deleteTriggerList(QList<TriggerConfig*>& list);
QJsonArray triggerListToJson(const QList<TriggerConfig*>& list);

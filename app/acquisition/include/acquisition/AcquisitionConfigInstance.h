#pragma once

#include "acquisition/AcquisitionMode.h"
#include "acquisition/AcquisitionVariable.h"
#include "acquisition/VariableList.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class TriggerConfig;

// A value threshold of a watch configuration; condition and action are texts
// that are stored and restored only.
struct ThresholdConfig {
    QString variablePath;
    QString condition;
    double value = 0.0;
    QString action;

    QJsonObject toJson() const;
    static ThresholdConfig fromJson(const QJsonObject& json);
};

struct RulerConfig {
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;

    QJsonObject toJson() const;
    static RulerConfig fromJson(const QJsonObject& json);
};

struct ScopeTriggerConfig {
    bool enabled = false;
    QString variablePath;
    QString condition;
    double value = 0.0;

    QJsonObject toJson() const;
    static ScopeTriggerConfig fromJson(const QJsonObject& json);
};

// A named, saved acquisition configuration of one mode. The manager owns the
// instances in its lists (as their Qt parent) and gives them their ids.
class AcquisitionConfigInstance : public QObject {
    Q_OBJECT
public:
    explicit AcquisitionConfigInstance(QObject* parent = nullptr);
    ~AcquisitionConfigInstance() override = default;

    virtual AcquisitionMode mode() const = 0;
    virtual QJsonObject toJson() const;
    virtual bool fromJson(const QJsonObject& json);
    // Empties name and description, deactivates, and sets both times to
    // now; the id stays.
    virtual void clear();
    virtual int variableCount() const = 0;
    virtual bool isEmpty() const = 0;

    QString id;
    QString name;
    QString description;
    bool isActive = false;
    QDateTime createdAt;
    QDateTime updatedAt;

protected:
    void touch() { updatedAt = QDateTime::currentDateTime(); }
    void variablesChanged() { touch(); }
};

class WatchConfigInstance : public WithVariables<AcquisitionConfigInstance, WatchVariable> {
    Q_OBJECT
public:
    explicit WatchConfigInstance(QObject* parent = nullptr) : WithVariables<AcquisitionConfigInstance, WatchVariable>(parent) {}

    AcquisitionMode mode() const override { return AcquisitionMode::Watch; }
    QJsonObject toJson() const override;
    bool fromJson(const QJsonObject& json) override;
    void clear() override;

    int calculateDynamicRefreshRate() const;
    void addThreshold(const ThresholdConfig& threshold);
    void removeThreshold(const QString& variablePath);

    qint32 refreshRate = 100;
    bool variableIndependentRefresh = true;
    bool writeEnabled = false;
    qint32 writeMode = 0;
    qint32 decimalPlaces = 2;
    QList<ThresholdConfig> thresholds;
};

class ScopeConfigInstance : public WithVariables<AcquisitionConfigInstance, ScopeVariable> {
    Q_OBJECT
public:
    explicit ScopeConfigInstance(QObject* parent = nullptr) : WithVariables<AcquisitionConfigInstance, ScopeVariable>(parent) {}

    AcquisitionMode mode() const override { return AcquisitionMode::Scope; }
    QJsonObject toJson() const override;
    bool fromJson(const QJsonObject& json) override;
    void clear() override;

    // Ignored entirely once the list holds as many variables as the refresh rate allows.
    void addVariable(const ScopeVariable& variable);
    int calculateMaxVariableCount() const;
    bool isWithinVariableLimit() const { return variableCount() < calculateMaxVariableCount(); }

    qint32 refreshRate = 10;
    qint32 timeWindow = 10000;
    bool synchronousRefresh = true;
    RulerConfig ruler;
    ScopeTriggerConfig trigger;
};

class RecorderConfigInstance : public WithVariables<AcquisitionConfigInstance, RecorderVariable> {
    Q_OBJECT
public:
    // The JSON key of the trigger choice.
    static constexpr const char* TRIGGER_CHOICE_KEY = "triggerConfigId";

    explicit RecorderConfigInstance(QObject* parent = nullptr) : WithVariables<AcquisitionConfigInstance, RecorderVariable>(parent) {}
    ~RecorderConfigInstance() override;

    AcquisitionMode mode() const override { return AcquisitionMode::Recorder; }
    QJsonObject toJson() const override;
    bool fromJson(const QJsonObject& json) override;
    void clear() override;

    // As RecorderConfig::calculateBufferSize: -1 with the reason for settings
    // the recorder cannot use.
    int calculateBufferSize(QString* error = nullptr) const;
    QJsonArray triggersToJson() const;
    void triggersFromJson(const QJsonArray& array);
    void clearTriggerConfigs();

    qint32 sampleInterval = 50;  // microseconds
    qint32 bufferDuration = 100;
    qint32 triggerMode = 0;
    qint32 preTriggerDuration = 50;
    qint32 postTriggerDuration = 50;
    qint32 triggerCount = 0;
    qint32 exportFormat = 0;
    QString triggerExpression;
    QList<TriggerConfig*> triggerConfigs;  // owned
    // The trigger condition or group this configuration triggers on in
    // automatic mode; each configuration keeps its own choice.
    QString triggerConfigId;
};

class PoweronRecorderConfigInstance : public WithVariables<AcquisitionConfigInstance, PoweronRecorderVariable> {
    Q_OBJECT
public:
    explicit PoweronRecorderConfigInstance(QObject* parent = nullptr) : WithVariables<AcquisitionConfigInstance, PoweronRecorderVariable>(parent) {}

    AcquisitionMode mode() const override { return AcquisitionMode::PoweronRecorder; }
    QJsonObject toJson() const override;
    bool fromJson(const QJsonObject& json) override;
    void clear() override;

    quint16 durationMs = 200;
    quint16 samplePeriodUs = 500;
    quint8 storageMode = 0;
    bool usePreRec = false;
};

#pragma once

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class XcpData;
class ScopeConfigInstance;
class RecorderConfigInstance;
class PoweronRecorderConfigInstance;

// One variable a view of measurement data shows. Plain value record.
struct ContextVariable {
    enum Source : qint32 { Config = 0, DataFile = 1 };

    QString name;    // lookups by name are exact and case-sensitive
    QString type;    // C type name
    QString unit;
    QString address; // "0x" and 8 lower-case hex digits from the registry, else the configuration's text
    QColor color;    // invalid: none given
    bool isVisible = true;
    qint32 source = DataFile;

    QJsonObject toJson() const;
    static ContextVariable fromJson(const QJsonObject& json);
};

// Which acquisition configuration describes a data set. Kept in the data
// set's analysis configuration under "configReference".
struct ConfigReference {
    QString configId;
    QString configType; // "ScopeConfig", "RecorderConfig" or "PoweronRecorderConfig"
    QString configName;
    double matchRate = 0.0; // share of the data set's channels the configuration names

    QJsonObject toJson() const;
    static ConfigReference fromJson(const QJsonObject& json);
};

// Which variables a view of measurement data shows and what described them:
// an acquisition configuration instance or the data file alone; whether the
// view is live (Runtime) or stored data (Analysis); the data set on display
// (not owned) and the configuration chosen for it. GUI thread only; setters
// emit nothing, the list operations emit their signals synchronously.
class AnalysisContext : public QObject {
    Q_OBJECT
public:
    enum class ConfigSource : qint32 {
        ScopeConfig = 0,
        RecorderConfig = 1,
        PoweronRecorderConfig = 2,
        DataFileEmbedded = 3,
        Unknown = 4,
    };
    enum class WorkMode : qint32 { Runtime = 0, Analysis = 1 };

    explicit AnalysisContext(QObject* parent = nullptr);

    // The data set the context was made from; null once it went.
    void setDataSource(XcpData* data);
    XcpData* dataSource() const;
    void setConfigSource(ConfigSource source) { m_configSource = source; }
    ConfigSource configSource() const { return m_configSource; }
    void setWorkMode(WorkMode mode) { m_workMode = mode; }
    WorkMode workMode() const { return m_workMode; }
    void setConfigReference(const ConfigReference& reference) { m_configReference = reference; }
    ConfigReference configReference() const { return m_configReference; }

    QList<ContextVariable> variables() const { return m_variables; }
    int variableCount() const { return m_variables.size(); }
    // A copy of the first variable of that name; a default record when none.
    ContextVariable getVariable(const QString& name) const;
    bool hasVariable(const QString& name) const { return indexOf(name) >= 0; }
    QStringList variableNames() const;
    // Appends unless the name is present (then nothing, no signal).
    void addVariable(const ContextVariable& variable);
    void setVariables(const QList<ContextVariable>& variables);
    void removeVariable(const QString& name);
    void clearVariables();
    void updateVariableVisibility(const QString& name, bool visible);
    void updateVariableColor(const QString& name, const QColor& color);

    QString configSourceToString() const { return configSourceToString(m_configSource); }
    static QString configSourceToString(ConfigSource source);

    // The share of the data set's channels that the configuration names: 0
    // without channels; configuration variables the data lacks do not lower it.
    static double matchConfigWithData(const QStringList& configVariables, const QStringList& dataChannels);
    static QList<ContextVariable> mergeVariableInfo(const QList<ContextVariable>& variables,
                                                    const QMap<QString, QColor>& colors,
                                                    const QMap<QString, bool>& visibility);

    // New contexts owned by the caller (Qt parent `parent`); null for a null source.
    static AnalysisContext* createFromDataFile(XcpData* data, QObject* parent);
    static AnalysisContext* createFromScopeConfig(ScopeConfigInstance* instance, QObject* parent);
    static AnalysisContext* createFromRecorderConfig(RecorderConfigInstance* instance, QObject* parent);
    static AnalysisContext* createFromPoweronRecorderConfig(PoweronRecorderConfigInstance* instance, QObject* parent);

    QJsonObject toJson() const;
    static AnalysisContext* fromJson(const QJsonObject& json, QObject* parent);

signals:
    void contextChanged();
    void variableAdded(const QString& name);
    void variableRemoved(const QString& name);
    void variableVisibilityChanged(const QString& name, bool visible);
    void variableColorChanged(const QString& name, const QColor& color);

private:
    int indexOf(const QString& name) const;

    QList<ContextVariable> m_variables;
    QPointer<XcpData> m_dataSource;
    ConfigSource m_configSource = ConfigSource::DataFileEmbedded;
    WorkMode m_workMode = WorkMode::Analysis;
    ConfigReference m_configReference;
};

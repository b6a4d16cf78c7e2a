#pragma once

#include "acquisition/AcquisitionConfig.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/AcquisitionMode.h"
#include "foundation/UserFile.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

// The per-project registry of what is acquired and how: the per-mode
// configurations that the acquisition side reads, and the named instances per
// mode with at most one active instance each. The project stores toJson()
// under "acquisitionConfig". GUI thread only.
class AcquisitionConfigManager : public QObject {
    Q_OBJECT
public:
    explicit AcquisitionConfigManager(QObject* parent = nullptr);

    // ---- mode
    AcquisitionMode currentMode() const { return m_currentMode; }
    bool setCurrentMode(AcquisitionMode mode);
    bool switchMode(AcquisitionMode mode);
    bool canSwitchMode(AcquisitionMode mode, QString* error = nullptr) const;

    // ---- per-mode configurations; Scope and Recorder are first refreshed
    // from the mode's active instance.
    WatchConfig* watchConfig() const { return m_watchConfig; }
    ScopeConfig* scopeConfig() const;
    RecorderConfig* recorderConfig() const;
    AcquisitionConfig* configForMode(AcquisitionMode mode) const;
    void setRecorderConfig(RecorderConfig* source);
    bool hasAnyConfig() const;

    // ---- instances
    QList<WatchConfigInstance*> watchConfigInstances() const { return m_watchInstances; }
    QList<ScopeConfigInstance*> scopeConfigInstances() const { return m_scopeInstances; }
    QList<RecorderConfigInstance*> recorderConfigInstances() const { return m_recorderInstances; }
    QList<PoweronRecorderConfigInstance*> poweronRecorderConfigInstances() const { return m_poweronInstances; }
    bool hasConfigInstances(AcquisitionMode mode) const;
    AcquisitionConfigInstance* getConfigInstance(AcquisitionMode mode, const QString& id) const;
    QString activeConfigInstanceId(AcquisitionMode mode) const;
    AcquisitionConfigInstance* activeConfigInstance(AcquisitionMode mode) const;
    bool addConfigInstance(AcquisitionMode mode, AcquisitionConfigInstance* instance);
    bool removeConfigInstance(AcquisitionMode mode, const QString& id);
    bool activateConfigInstance(AcquisitionMode mode, const QString& id);
    bool renameConfigInstance(AcquisitionMode mode, const QString& id, const QString& newName);
    bool duplicateConfigInstance(AcquisitionMode mode, const QString& id);
    QString generateUniqueId() const;

    // ---- defaults
    WatchConfigInstance* createDefaultWatchConfigInstance();
    ScopeConfigInstance* createDefaultScopeConfigInstance();
    RecorderConfigInstance* createDefaultRecorderConfigInstance();
    PoweronRecorderConfigInstance* createDefaultPoweronRecorderConfigInstance();
    WatchConfigInstance* getOrCreateDefaultWatchConfigInstance();
    ScopeConfigInstance* getOrCreateDefaultScopeConfigInstance();
    RecorderConfigInstance* getOrCreateDefaultRecorderConfigInstance();
    PoweronRecorderConfigInstance* getOrCreateDefaultPoweronRecorderConfigInstance();
    static void getDefaultWatchConfigParams(WatchConfigInstance& instance);
    static void getDefaultScopeConfigParams(ScopeConfigInstance& instance);
    // The Scope period a new project and a new Scope configuration start
    // with: "默认采样周期" of the settings dialog (ms), 10 when it was never set.
    static int defaultScopePeriodMs();
    static void getDefaultRecorderConfigParams(RecorderConfigInstance& instance);
    static void getDefaultPoweronRecorderConfigParams(PoweronRecorderConfigInstance& instance);

    // ---- templates
    QList<ConfigTemplate> templates() const { return m_templates; }
    QList<ConfigTemplate> templatesForMode(AcquisitionMode mode) const;
    void addTemplate(const ConfigTemplate& configTemplate);
    void removeTemplate(const QString& name);

    // ---- persistence, export and import
    QJsonObject toJson() const;
    bool fromJson(const QJsonObject& json);
    QJsonArray configInstancesToJson(AcquisitionMode mode) const;
    void configInstancesFromJson(AcquisitionMode mode, const QJsonArray& array);
    void clear();
    // Writes {"format", "version", "type", "config"} as indented UTF-8 JSON
    // through userfile with the caller's leave, replacing a file only when
    // the whole text was written; false (with the reason in lastError)
    // otherwise.
    bool exportConfigInstance(AcquisitionMode mode, const QString& id, const QString& filePath,
                              const userfile::Leave& leave);
    // Adds the file's instance with a new id (never activated); false (with
    // the reason in lastError) for a file that is not such an export of `mode`.
    bool importConfigInstance(AcquisitionMode mode, const QString& filePath);
    // Writes an instance in the export envelope that importConfigInstance
    // reads, whole or not at all, with the caller's leave; false with the
    // reason in `error`.
    static bool writeExportFile(const AcquisitionConfigInstance& instance, const QString& filePath,
                                const userfile::Leave& leave, QString* error);
    QString lastError() const { return m_lastError; }

    static constexpr const char* EXPORT_FORMAT = "KeltaStudio-AcquisitionConfig";
    static constexpr const char* EXPORT_VERSION = "1.0";

signals:
    void modeChanged(AcquisitionMode oldMode, AcquisitionMode newMode);
    void configChanged(AcquisitionMode mode);
    void templateAdded(const QString& name);
    void templateRemoved(const QString& name);
    void configInstanceAdded(AcquisitionMode mode, const QString& id);
    void configInstanceRemoved(AcquisitionMode mode, const QString& id);
    void configInstanceActivated(AcquisitionMode mode, const QString& id);
    void configInstanceUpdated(AcquisitionMode mode, const QString& id);

private:
    QList<AcquisitionConfigInstance*> instancesOf(AcquisitionMode mode) const;
    bool appendToList(AcquisitionMode mode, AcquisitionConfigInstance* instance);
    bool takeFromList(AcquisitionMode mode, AcquisitionConfigInstance* instance);
    void deleteInstances(AcquisitionMode mode);
    QString* activeIdSlot(AcquisitionMode mode);
    AcquisitionConfigInstance* newInstance(AcquisitionMode mode);
    template <typename T>
    T* getOrCreateDefault(AcquisitionMode mode, T* (AcquisitionConfigManager::*create)());

    WatchConfig* m_watchConfig;
    ScopeConfig* m_scopeConfig;
    RecorderConfig* m_recorderConfig;
    AcquisitionMode m_currentMode = AcquisitionMode::Watch;
    QList<ConfigTemplate> m_templates;
    QList<WatchConfigInstance*> m_watchInstances;
    QList<ScopeConfigInstance*> m_scopeInstances;
    QList<RecorderConfigInstance*> m_recorderInstances;
    QList<PoweronRecorderConfigInstance*> m_poweronInstances;
    QString m_activeWatchId;
    QString m_activeScopeId;
    QString m_activeRecorderId;
    QString m_activePoweronId;
    QString m_lastError;
};

#pragma once

#include "foundation/UserFile.h"
#include "hardware/HardwareTypes.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class HardwareConfig;

// The library of hardware configurations: the open workspace's
// configurations, one ".hwcfg" file each in ".resource/hardware/user_configs"
// under the workspace folder, and the read-only system templates. Every
// operation that writes, reads or deletes a file reports whether it did; a
// configuration whose file could not be written is not kept, and no
// operation ever writes over another configuration's file, nor over or away
// a file changed on disk since the library read or wrote it.
//
// The library owns its configurations: reloading it or deleting one deletes
// the objects, so users keep a configuration's id, not the pointer.
class HardwareConfigManager : public QObject {
    Q_OBJECT
public:
    // The program's library, with the templates beside the program.
    static HardwareConfigManager* instance();

    // A library whose system templates are read from `systemTemplatesFolder`
    // (tests and tools give their own folder).
    explicit HardwareConfigManager(const QString& systemTemplatesFolder, QObject* parent = nullptr);
    ~HardwareConfigManager() override;

    // Points the library at a workspace folder and reloads it; nothing when unchanged.
    void setWorkspacePath(const QString& path);
    QString workspacePath() const { return m_workspacePath; }
    QString configLibraryPath() const;
    QString userConfigsPath() const;
    QString templatesPath() const;
    QString systemTemplatesPath() const { return m_systemTemplatesPath; }

    QList<HardwareConfig*> configs() const { return m_configs; }
    HardwareConfig* getConfig(const QString& id) const;
    HardwareConfig* getConfigByName(const QString& name) const;
    QList<HardwareConfig*> getSystemTemplates() const { return m_templates; }
    QList<HardwareConfig*> getTemplates() const { return m_templates; }
    HardwareConfig* getTemplate(const QString& id) const;

    // The configuration's file in the user-configurations folder: the name with
    // \ / : * ? " < > | replaced by "_", and ".hwcfg".
    QString generateConfigFilePath(const QString& name) const;
    // The file a configuration of the library was loaded from or saved to.
    QString configFilePath(const QString& id) const;
    bool ensureDirectoriesExist();

    // Reloads the user configurations; false when a file could not be loaded
    // (it is skipped, logged and listed in lastLoadFailures()).
    bool loadConfigLibrary();
    // Saves every configuration to its file; false when one was not written.
    bool saveConfigLibrary();
    void loadSystemTemplates();
    void setSystemTemplatesPath(const QString& folder);
    QStringList lastLoadFailures() const { return m_loadFailures; }

    // Each returns null (or false) with lastError() when refused or when the
    // file could not be written; nothing is then added to the library.
    HardwareConfig* createConfig(const QString& name, HardwareType type);
    bool importConfig(const QString& path);
    // Writes a copy of the configuration at `path` with the caller's leave
    // (a file there is replaced only when the user said yes).
    bool exportConfig(const QString& id, const QString& path, const userfile::Leave& leave);
    HardwareConfig* duplicateConfig(const QString& sourceId, const QString& newName);
    HardwareConfig* createConfigFromTemplate(const QString& templateId, const QString& name);
    // Takes a configuration made outside the library (the editor's new one)
    // into it: checked like a new name, written, then owned by the library.
    // On failure the caller keeps it and lastError says why.
    bool addConfig(HardwareConfig* config);
    // Applies an edited copy to the library's configuration `id`: the file of
    // the new name is written first, then the old one removed on a rename,
    // then the object updated. A failure leaves object and files unchanged.
    bool updateConfig(const QString& id, const HardwareConfig& edited);
    // Removes the configuration and its file; false (and nothing removed)
    // when it is unknown or its file could not be removed.
    bool deleteConfig(const QString& id);

    QString lastError() const { return m_lastError; }
    // The disk's answer to the library's last write of a file.
    const userfile::Result& lastWrite() const { return m_lastWrite; }

signals:
    void configCreated(HardwareConfig* config);
    void configDeleted(const QString& id);
    void configLibraryLoaded();
    void configLibrarySaved();

private:
    bool fail(const QString& message);
    bool checkNewName(const QString& name, const HardwareConfig* ignore = nullptr);
    // Saves a new configuration into the library, or deletes it and fails.
    bool adopt(HardwareConfig* config, const QString& operation);
    userfile::Leave leaveFor(const HardwareConfig* config, const QString& path) const;
    bool write(HardwareConfig* config, const QString& path, const userfile::Leave& leave);
    QList<HardwareConfig*> loadFolder(const QString& folder, QObject* parent, QStringList* failures);

    QString m_workspacePath;
    QString m_systemTemplatesPath;
    QList<HardwareConfig*> m_configs;
    QList<HardwareConfig*> m_templates;
    QHash<const HardwareConfig*, QString> m_files;
    // Each file as the library read or last wrote it.
    QHash<const HardwareConfig*, userfile::Stamp> m_stamps;
    userfile::Result m_lastWrite;
    QStringList m_loadFailures;
    QString m_lastError;
};

// The registry of the A2L files the user added to the workspace: where each
// lies, what its last load found, and its parsed modules and variables. Files
// are named by their key, the file name without folder.
#pragma once

#include "a2l/A2LRecords.h"

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class A2LParserWrapper;

// Three maps share the file key, so a file can be registered without being loaded. Because the key
// leaves out the folder, two files of the same name in different folders cannot both have an
// entry.
class A2LManager : public QObject {
    Q_OBJECT
public:
    static A2LManager* instance();
    explicit A2LManager(QObject* parent = nullptr);
    ~A2LManager() override;

    bool addA2LFile(const QString& filePath);
    bool loadA2LFile(const QString& fileName);
    void closeA2LFile(const QString& fileName);
    void removeA2LFile(const QString& fileName);
    void clear();

    bool containsA2LFile(const QString& fileName) const { return m_references.contains(fileName); }
    // A key with no entry in m_loaded reads as not loaded, so unknown files need no check first.
    bool isA2LFileLoaded(const QString& fileName) const { return m_loaded.value(fileName, false); }
    // An unknown key gives a default reference with an empty fileName; ask containsA2LFile() to
    // tell the two apart.
    TA2LFileReference getA2LFileReference(const QString& fileName) const { return m_references.value(fileName); }
    QStringList a2lFiles() const { return m_references.keys(); }
    // Returns a list of its own, so a caller can loop over it while the registry changes.
    QList<TA2LModule> getModules(const QString& fileName) const;
    QList<TA2LVariable> getAllVariables(const QString& fileName) const;
    TA2LVariable findVariable(const QString& fileName, const QString& variableName) const;
    static TA2LVariable mergeWithElfInfo(const TA2LVariable& variable, quint32 elfAddress, const QString& elfType);
    static QString calculateChecksum(const QString& filePath);

    QVariantMap saveToWorkspace() const;
    void loadFromWorkspace(const QVariantMap& map);

signals:
    void a2lFileAdded(const QString& fileName);
    void a2lFileRemoved(const QString& fileName);
    // A2LDataConverter answers a success by calling getModules() with this key, so the modules
    // must be stored before the signal goes out.
    void a2lFileLoaded(const QString& fileName, bool success);
    void a2lFileClosed(const QString& fileName);

private:
    bool parseA2LFile(const QString& fileName);
    void registerCompuMethods(const QVariantList& methods);
    void warnOfRepeatedNames(const QString& fileName, int moduleIndex, const TA2LModule& module) const;

    static A2LManager* s_instance;
    QMap<QString, TA2LFileReference> m_references;
    QMap<QString, QList<TA2LModule>> m_modules;
    QMap<QString, bool> m_loaded;
    A2LParserWrapper* m_parser;
};

#pragma once

// A workspace with one current project in a temporary folder, with HOME and
// XDG_DATA_HOME (the trash) and the settings inside it, for tests that save,
// load and delete data sets through the real project model.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class Project;
class XcpData;

namespace testsupport {

class TempProject {
public:
    explicit TempProject(const QString& projectName = QStringLiteral("Motor"));
    ~TempProject();

    bool ok() const { return m_project != nullptr; }
    Project* project() const { return m_project; }
    QString root() const { return m_dir.path(); }
    QString dataDir() const; // the project's "Data" folder
    QString home() const;    // HOME
    QString trashFilesDir() const; // XDG_DATA_HOME/Trash/files
    // A second project of the same workspace (not made current).
    Project* addProject(const QString& name);
    // Saves a data set of the project as "<id>.xcpdata" in its data folder
    // and lists it in the project, as a recording is kept; false when the
    // file could not be written.
    bool addSavedDataSet(XcpData* data);

private:
    QTemporaryDir m_dir;
    QByteArray m_savedHome;
    QByteArray m_savedXdgData;
    Project* m_project = nullptr;
};

} // namespace testsupport

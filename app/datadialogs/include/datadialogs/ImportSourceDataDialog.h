#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class Project;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

// One .xcpdata file of the chosen project's data folder.
struct DataFileInfo {
    QString fileName;    // without folder
    QString displayName; // extractDisplayName(fileName)
    QString filePath;    // the data folder joined with the file name
    QString uuid;        // the text between a leading "{" and the first "}"; else empty
};

// Lets the user pick .xcpdata files recorded by another project of the
// workspace as source data, and whether that project's hardware
// configuration and variable bindings come along. Only collects the choice.
class ImportSourceDataDialog : public QDialog {
    Q_OBJECT
public:
    ImportSourceDataDialog(const QList<Project*>& projects, QWidget* parent = nullptr);
    ~ImportSourceDataDialog() override;

    QString selectedDaqProjectName() const;
    QStringList selectedDataFiles() const; // file names without folder
    bool copyConfigAndBindings() const;
    QString extractDisplayName(const QString& fileName) const;
    QList<DataFileInfo> dataFiles() const { return m_dataFiles; }

    // The widgets, for those who drive the dialog.
    QComboBox* projectCombo() const { return m_projectCombo; }
    QListWidget* fileList() const { return m_fileList; }
    QLabel* countLabel() const { return m_countLabel; }

public slots:
    void onDaqProjectChanged(int index);
    void onRefreshButtonClicked();

private:
    void setupUI();
    void loadDaqProjects(const QList<Project*>& projects);
    void updateDataFileList();
    void showCount();

    QMap<QString, QString> m_projectDirs;
    QList<DataFileInfo> m_dataFiles;

    QComboBox* m_projectCombo = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QListWidget* m_fileList = nullptr;
    QLabel* m_countLabel = nullptr;
    QCheckBox* m_copyCheck = nullptr;
};

#pragma once

#include "data/XcpData.h"

#include <QColor>
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

class Project;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// How one channel of a file to import meets the project's watch variables.
struct VariableMatchInfo {
    QString historyVariable; // the channel name in the file
    bool matched = false;    // the project has a watch variable with exactly this path
    QString currentVariable; // the same name when matched, "--" otherwise
    QColor historyColor;
    bool historyVisible = true;
};

// Lets the user pick a stored data file (.xcpdata, MDF4 or CSV) to import
// into a project, shows what it holds and how its channels match the
// project's watch variables. Imports nothing itself: the caller reads the
// choices after acceptance. The file is read whole by a temporary data set.
class ImportDataDialog : public QDialog {
    Q_OBJECT
public:
    ImportDataDialog(Project* project, QWidget* parent = nullptr);
    ~ImportDataDialog() override;

    QString selectedFilePath() const { return m_selectedFilePath; }
    QString importedDataName() const { return m_importedDataName; }
    QList<VariableMatchInfo> variableMatchInfos() const { return m_matchInfos; }
    bool addMissingVariables() const;
    bool useHistoryColors() const;
    XcpDataType dataType() const { return XcpDataType(m_dataType); }
    QString mainDataId() const { return m_mainDataId; }
    QString originalParentDataName() const { return m_mainDataName; }

    bool isEventCoordinatesChannel(const QString& name) const;

    // The widgets, for those who drive the dialog.
    QLineEdit* filePathEdit() const { return m_filePathEdit; }
    QLineEdit* nameEdit() const { return m_nameEdit; }
    QLabel* infoLabel() const { return m_infoLabel; }
    QTableWidget* matchTable() const { return m_matchTable; }
    QCheckBox* addMissingCheck() const { return m_addMissingCheck; }
    QPushButton* importButton() const { return m_importButton; }

private slots:
    void onBrowseButtonClicked();
    void onImportButtonClicked();
    void onCancelButtonClicked();
    void onFilePathChanged(const QString& path);

private:
    void setupUI();
    void setupConnections();
    void resetUI();
    bool parseDataFile(const QString& path);
    void showFileInfo();
    void updateVariableMatchTable();
    bool validateImport();

    QPointer<Project> m_project;
    QString m_selectedFilePath;
    QString m_importedDataName;
    QString m_dataId;
    QString m_dataName;
    quint32 m_dataType = 0;
    QDateTime m_creationTime;
    QString m_targetObject;
    QString m_elfFilePath;
    QString m_mainDataId;
    QString m_mainDataName;
    QMap<QString, XcpChannelData> m_channelData;
    QList<VariableMatchInfo> m_matchInfos;

    QLineEdit* m_filePathEdit = nullptr;
    QPushButton* m_browseButton = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QLabel* m_infoLabel = nullptr;
    QTableWidget* m_matchTable = nullptr;
    QCheckBox* m_addMissingCheck = nullptr;
    QCheckBox* m_useHistoryColorsCheck = nullptr;
    QPushButton* m_importButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

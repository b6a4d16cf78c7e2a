// The dialog "从ELF生成A2L文件": the generation settings, the variables of an
// ELF file to tick, a preview of the ASAP2 text and the write of the file.
#pragma once

#include "a2l/A2LGenerator.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

class A2LGeneratorDialog : public QDialog {
    Q_OBJECT
public:
    explicit A2LGeneratorDialog(const QString& projectName, QWidget* parent = nullptr);

    static A2LGeneratorDialog* createFromProject(const QString& projectName, QWidget* parent = nullptr);
    // A dialog for the variables of an ELF file, read and listed at once.
    static A2LGeneratorDialog* createFromElfFile(const QString& elfPath, QWidget* parent = nullptr);

    QString elfFilePath() const { return m_elfFilePath; }
    A2LGenerator* generator() const { return m_generator; }
    QTableWidget* variableTable() const { return m_table; }
    A2LGenerationConfig getConfigFromUI() const;
    QList<TElfVariableInfo> getSelectedVariables() const;
    // The proposed file, "<project>.a2l", lies in the folder given here (the
    // caller's project or workspace folder), else in the user's home folder.
    QString suggestDefaultSavePath() const;
    void setSaveFolder(const QString& folder);

public slots:
    void onBrowseSavePath();
    void onLoadElfFile();
    void onRefreshVariables();
    void onPreview();
    void onGenerate();
    void onGenerationProgress(int current, int total, const QString& message);
    void onGenerationFinished(bool success, const QString& message);
    void onGenerationWarning(const QString& message);
    void onVariableSelectionChanged();
    void onSelectAllVariables();
    void onInvertSelection();

private:
    void setupUi();
    QWidget* createConfigGroup();
    QWidget* createOptionsGroup();
    QWidget* createVariablesGroup();
    QWidget* createOutputGroup();
    void populateVariableTable();
    void updateStatistics();
    QCheckBox* rowCheckBox(int row) const;

    A2LGenerator* m_generator;
    QString m_projectName;
    QString m_saveFolder;
    QString m_dialogPath; // the file the save dialog gave last (it asked before replacing it)
    QString m_elfFilePath;
    QList<TElfVariableInfo> m_elfVariables; // everything the ELF file offers, in its order

    QLineEdit* m_moduleEdit = nullptr;
    QLineEdit* m_projectEdit = nullptr;
    QLineEdit* m_versionEdit = nullptr;
    QLineEdit* m_unitEdit = nullptr;
    QLineEdit* m_prefixEdit = nullptr;
    QCheckBox* m_measurementCheck = nullptr;
    QCheckBox* m_characteristicCheck = nullptr;
    QCheckBox* m_physicalNameCheck = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_statisticsLabel = nullptr;
    QLineEdit* m_pathEdit = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_statusLabel = nullptr;
};

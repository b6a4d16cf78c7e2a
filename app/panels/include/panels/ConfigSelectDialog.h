#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class AnalysisContext;
class Project;
class XcpData;
class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QListWidget;

// One acquisition configuration instance offered for a stored data set.
struct ConfigMatchInfo {
    QString configId;
    QString configType; // "ScopeConfig", "RecorderConfig" or "PoweronRecorderConfig"
    QString configName;
    double matchRate = 0.0;   // share of the data set's channels the instance names
    qint32 matchedCount = 0;  // totalCount × matchRate, rounded
    qint32 totalCount = 0;    // the data set's channel count
    bool isRecommended = false;
};

// The choice of the acquisition configuration that describes a stored data
// set: quietly the data file itself, or, when asked for, one of the
// project's Scope, Recorder or Power-on Recorder instances ranked by how many
// of the data set's channels each names, picked in a modal dialog; a choice
// can be remembered in the data set's analysis configuration.
class ConfigSelectDialog : public QDialog {
    Q_OBJECT
public:
    // Item data roles of the candidate rows.
    static constexpr int ROLE_CONFIG_ID = Qt::UserRole;
    static constexpr int ROLE_CONFIG_TYPE = Qt::UserRole + 1;
    static constexpr int ROLE_CONFIG_NAME = Qt::UserRole + 2;
    static const QString NO_CONFIG_TYPE; // "None", the type of the last row

    // Runs the dialog and returns its result code (exec() unless replaced;
    // tests answer through it).
    using Prompter = std::function<int(ConfigSelectDialog& dialog)>;
    static void setPrompter(Prompter prompter);

    ConfigSelectDialog(const QString& dataName, int channelCount, const QList<ConfigMatchInfo>& candidates,
                       QWidget* parent = nullptr, bool recommendNoConfig = false);

    // A new context (Qt parent `parent`, owned by the caller) for the data
    // set, or null for a null data set or project and when the user cancels.
    static AnalysisContext* selectConfigForData(XcpData* data, Project* project, QWidget* parent, bool forceSelect);

    QString selectedConfigId() const { return selectedRole(ROLE_CONFIG_ID); }
    QString selectedConfigType() const { return selectedRole(ROLE_CONFIG_TYPE); }
    QString selectedConfigName() const { return selectedRole(ROLE_CONFIG_NAME); }
    bool isNoConfigSelected() const { return selectedConfigType() == NO_CONFIG_TYPE; }
    bool rememberChoice() const;

    QListWidget* candidateList() const { return m_list; }
    QCheckBox* rememberBox() const { return m_remember; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }

private slots:
    void onSelectionChanged();

private:
    void setupUI();
    void populateConfigList();
    QString selectedRole(int role) const;

    QString m_dataName;
    int m_channelCount = 0;
    QList<ConfigMatchInfo> m_candidates;
    bool m_recommendNoConfig = false;
    QLabel* m_info = nullptr;
    QListWidget* m_list = nullptr;
    QCheckBox* m_remember = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

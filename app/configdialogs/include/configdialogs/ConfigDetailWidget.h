#pragma once

#include "acquisition/AcquisitionMode.h"

#include <QString>
#include <QStringList>
#include <QWidget>

class QFormLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QTreeWidget;

// A read-only summary of one acquisition configuration: its name, number of
// variables, the main parameters of its mode and its variables' names, with
// buttons that ask the owner to activate or edit it. The owner feeds it
// through plain calls; it reads nothing by itself.
class ConfigDetailWidget : public QWidget {
    Q_OBJECT
public:
    explicit ConfigDetailWidget(QWidget* parent = nullptr);
    ~ConfigDetailWidget() override;

    void setConfigName(const QString& name);
    void setMode(AcquisitionMode mode);
    AcquisitionMode mode() const { return m_mode; }
    void showWatchConfig(const QStringList& variableNames, int refreshRate);
    void showScopeConfig(const QStringList& variableNames, int refreshRate, bool synchronousRefresh);
    void showRecorderConfig(const QStringList& variableNames, int bufferDuration, const QString& triggerMode,
                            int preTriggerDuration, int postTriggerDuration);
    void showDefaultConfig();
    void clearContent();
    void clear();
    void updateUIForMode();

signals:
    void activateConfigRequested();
    void editConfigRequested();

private slots:
    void onActivateClicked();
    void onEditClicked();

private:
    void setupUI();
    void showVariables(const QStringList& variableNames);

    AcquisitionMode m_mode = AcquisitionMode::Watch;
    QString m_configName;
    QLabel* m_titleLabel = nullptr;
    QGroupBox* m_infoGroup = nullptr;
    QFormLayout* m_infoForm = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_countLabel = nullptr;
    QLabel* m_refreshLabel = nullptr;
    QLabel* m_syncLabel = nullptr;
    QLabel* m_bufferLabel = nullptr;
    QLabel* m_triggerModeLabel = nullptr;
    QLabel* m_preTriggerLabel = nullptr;
    QLabel* m_postTriggerLabel = nullptr;
    QGroupBox* m_variableGroup = nullptr;
    QTreeWidget* m_variableTree = nullptr;
    QPushButton* m_activateButton = nullptr;
    QPushButton* m_editButton = nullptr;
};

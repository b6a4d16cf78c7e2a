#pragma once

#include <QDialog>
#include <QPointer>

class Project;
class QComboBox;
class QLabel;
class QRadioButton;
class QSpinBox;
class RecorderConfig;

// How the triggered recorder is triggered: by hand or by one of the
// project's trigger conditions or trigger groups, how many captures before it stops on its own,
// and the pre- and post-trigger durations. Edits the configuration in place,
// and only once every choice is valid.
class RecorderTriggerDialog : public QDialog {
    Q_OBJECT
public:
    RecorderTriggerDialog(RecorderConfig* config, Project* project, QWidget* parent = nullptr);

    QRadioButton* manualButton() const { return m_manualRadio; }
    QRadioButton* automaticButton() const { return m_autoRadio; }
    QComboBox* conditionCombo() const { return m_conditionCombo; }
    QComboBox* countCombo() const { return m_countCombo; }
    QSpinBox* preTriggerSpin() const { return m_preSpin; }
    QSpinBox* postTriggerSpin() const { return m_postSpin; }
    QLabel* detailsLabel() const { return m_detailsLabel; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void onTriggerModeChanged();
    void onAccept();
    void onReject();

private:
    void setupUI();
    void loadConditions();
    void loadFromConfig();
    void showConditionDetails(int index);
    void setDetails(const QString& text, const QString& style);
    void fitDetails();

    QPointer<RecorderConfig> m_config;
    QPointer<Project> m_project;
    QRadioButton* m_manualRadio = nullptr;
    QRadioButton* m_autoRadio = nullptr;
    QComboBox* m_conditionCombo = nullptr;
    QLabel* m_detailsLabel = nullptr;
    QComboBox* m_countCombo = nullptr;
    QSpinBox* m_preSpin = nullptr;
    QSpinBox* m_postSpin = nullptr;
};

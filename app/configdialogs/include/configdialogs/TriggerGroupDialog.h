#pragma once

#include "acquisition/TriggerConfig.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The modal editor of a trigger group: a name, its logic ("OR": any
// condition fires it, "AND": all must hold) and the ordered ids of the
// chosen conditions among those offered. Ids that match no offered
// condition are kept and returned.
class TriggerGroupDialog : public QDialog {
    Q_OBJECT
public:
    TriggerGroupDialog(const TriggerGroupData& group, const QList<TriggerConfigData>& conditions,
                       QWidget* parent = nullptr);
    ~TriggerGroupDialog() override;

    TriggerGroupData getGroupData() const;

private slots:
    void onAddCondition();
    void onRemoveCondition();
    void onMoveUp();
    void onMoveDown();
    void onLogicChanged(int index);
    void onAccept();

private:
    void setupUI();
    void setupConnections();
    void updateConditionList();
    void updatePreview();
    void onChosenSelectionChanged();
    void moveChosen(int from, int to);

    QLineEdit* m_nameEdit = nullptr;
    QComboBox* m_logicCombo = nullptr;
    QListWidget* m_chosenList = nullptr;
    QListWidget* m_availableList = nullptr;
    QLabel* m_previewLabel = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_upButton = nullptr;
    QPushButton* m_downButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QString m_id;
    QString m_name;
    QString m_logic;
    QStringList m_conditionIds;
    QList<TriggerConfigData> m_availableConditions;
};

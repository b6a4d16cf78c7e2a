#pragma once

#include "watch/WriteVariableGroup.h"

#include <QDialog>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTextEdit;

// Edits one write group: its name, description and variables with values.
// A value is taken as typed (every digit kept) and read as a value typed
// into the watch window's write column is: a fixed-point variable's value in
// `form`, the form the value column shows; a value the variable cannot hold
// is refused with the reason and asked for again.
class WriteVariableGroupDialog : public QDialog {
    Q_OBJECT
public:
    WriteVariableGroupDialog(const WriteVariableGroup& group, const QString& projectName, IqForm form,
                             QWidget* parent = nullptr);
    ~WriteVariableGroupDialog() override;

    WriteVariableGroup getGroupData() const;

    QLineEdit* nameEdit() const { return m_nameEdit; }
    QTextEdit* descriptionEdit() const { return m_descriptionEdit; }
    QListWidget* variableList() const { return m_variableList; }
    QPushButton* addButton() const { return m_addButton; }
    QPushButton* removeButton() const { return m_removeButton; }

private slots:
    void onAddVariable();
    void onRemoveVariable();
    void onVariableValueChanged(QListWidgetItem* item);

private:
    void updateVariableList();
    QStringList getAvailableVariables() const;
    // Asks for the value of `id` until one is taken or the question is
    // cancelled (false).
    bool askValue(const QString& id, const QString& title, const QString& shown, GroupValue* value);

    QLineEdit* m_nameEdit = nullptr;
    QTextEdit* m_descriptionEdit = nullptr;
    QListWidget* m_variableList = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    WriteVariableGroup m_group;
    QString m_projectName;
    IqForm m_form = IqForm::Physical;
};

/*
 * Offers a project's variables in a tree and collects the chosen ones in a list. The constructor
 * takes the variables as variant maps, VarInfo is their typed form inside the dialog, and
 * PoweronVarInfo is what a caller gets back. Buttons and double clicks lead to the add and remove
 * slots; once the dialog is accepted, the caller reads the choice through getSelectedVariables.
 */
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QVariantMap>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// One variable picked for the power-on recorder.
struct PoweronVarInfo {
    QString name;
    QString type;
    QString address;
    // PoweronDecoder places values by adding up sizes: after sizes 2 and 4 the third variable
    // starts at byte 6, so one wrong size shifts all that follow.
    quint8 size = 4;
};

// "选择 Power-on Recorder 变量": picks at most 10 of a project's variables,
// each with its size guessed from its type text. `variables` are the
// project's variable records as the resource explorer lists them.
class PoweronVariablesDialog : public QDialog {
    Q_OBJECT
public:
    // PoweronRecorderWindow declares the same limit on its own, so the two must change together.
    static constexpr int MAX_VARIABLES = 10;

    struct VarInfo {
        QString name;
        QString type;
        QString address;
        QString group;
        QString physicalName;
        int sourceType = 0;
    };

    PoweronVariablesDialog(const QString& projectName, const QList<QVariantMap>& variables, QWidget* parent = nullptr);

    QList<PoweronVarInfo> getSelectedVariables() const;
    static quint8 inferVarSize(const QString& typeText);

    QTreeWidget* availableTree() const { return m_availableTree; }
    QListWidget* selectedList() const { return m_selectedList; }
    QLabel* statusLabel() const { return m_statusLabel; }

private slots:
    void onAddVariable();
    void onRemoveVariable();
    void onAddAllVariables();
    void onRemoveAllVariables();
    void onAvailableItemDoubleClicked(QTreeWidgetItem* item, int column);
    void onSelectedItemDoubleClicked(QListWidgetItem* item);
    void onAccept();

private:
    void setupUI();
    void setupConnections();
    void populateAvailableVariables();
    void updateButtonStates();
    bool validateConfig() const;
    bool isListed(const QString& key) const;
    bool refuseWhenFull();
    void appendSelected(const QString& key, quint8 size, const QString& address, const QString& type);
    void showCount(bool gray);

    QString m_projectName;
    // A key missing from a QVariantMap reads as an empty string or 0 instead of failing, so a
    // misspelt key goes unnoticed.
    QList<QVariantMap> m_records;
    QList<VarInfo> m_available;

    QTreeWidget* m_availableTree = nullptr;
    QListWidget* m_selectedList = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_addAllButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_removeAllButton = nullptr;
    QLabel* m_statusLabel = nullptr;
};

#pragma once

#include "xcp/GlobalVariableManager.h"

#include <QDialog>
#include <QList>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// Finds global variables of one loaded ELF file while the user types, lets
// them be expanded into members and array elements, mirrors every checked row
// in a list of selected variables, kept across searches, and delivers the
// variables of that list at once.
class GlobalVariableSearchDialog : public QDialog {
    Q_OBJECT
public:
    GlobalVariableSearchDialog(const QString& elfFilePath, GlobalVariableManager* globalVarManager,
                               QWidget* parent = nullptr);

    static const int SEARCH_DEBOUNCE_MS = 300;
    static const int MAX_SEARCH_RESULTS = 100;

signals:
    void variablesSelected(const QList<GlobalVariableInfo>& variables);

private slots:
    void onSearchTextChanged(const QString& text);
    void onSearchTimeout();
    void onVariableItemExpanded(QTreeWidgetItem* item);
    void onVariableItemChanged(QTreeWidgetItem* item, int column);
    void onConfirmSelection();
    void onClearSearch();
    void onClearAllSelected();
    void onSelectedItemDoubleClicked(QTreeWidgetItem* item, int column);
    void onSelectedItemClicked(QTreeWidgetItem* item, int column);

private:
    void setupUI();
    void performSearch();
    void addVariableToTree(QTreeWidgetItem* parent, const GlobalVariableInfo& info);
    void updateStatusLabel();
    void expandVariableNode(QTreeWidgetItem* item, const GlobalVariableInfo& info);
    QString buildChildVariablePath(QTreeWidgetItem* parent, _TVarNode* child) const;
    QTreeWidgetItem* findResultRow(const GlobalVariableInfo& info) const;
    QTreeWidgetItem* findSelectedRow(const GlobalVariableInfo& info) const;
    // A parent's tick follows its children: ticked when all are, clear when
    // none is, partly ticked otherwise.
    void updateParentCheckState(QTreeWidgetItem* parent);

    QLineEdit* m_searchEdit = nullptr;
    QTreeWidget* m_resultTree = nullptr;
    QTreeWidget* m_selectedTree = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_confirmButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_clearSearchButton = nullptr;
    QPushButton* m_clearSelectedButton = nullptr;
    QString m_elfFilePath;
    GlobalVariableManager* m_globalVarManager = nullptr;
    QTimer* m_searchTimer = nullptr;
    QList<GlobalVariableInfo> m_searchResults;
    // While a row's tick is handed down to its children, and while a
    // parent's tick is set from its children (never handed back down), and
    // while the members of an opened row are added.
    bool m_pushingDown = false;
    bool m_settingFromChildren = false;
    bool m_fillingRows = false;
};

#pragma once

#include "xcp/GlobalVariableManager.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class HardwareParameter;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTextEdit;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
struct _TVarNode;

// The modal editor of one parameter of a hardware component: fixed (a value
// typed in) or dynamic (bound to a variable of the target's ELF file). For a
// dynamic parameter the user searches the file's globals as he types and
// opens structures, unions, pointers and arrays level by level down to the
// member or element to bind; it is stored as its variable path text. The
// parameter changes only when "确定" succeeds.
class HardwareParameterDialog : public QDialog {
    Q_OBJECT
public:
    // (parent, caption, filter) -> the chosen file, empty when cancelled.
    using OpenFileChooser = std::function<QString(QWidget*, const QString&, const QString&)>;

    explicit HardwareParameterDialog(QWidget* parent = nullptr);
    ~HardwareParameterDialog() override;

    void setElfFiles(const QStringList& paths);
    void setGlobalVariableManager(GlobalVariableManager* manager) { m_variableManager = manager; }
    void setParameter(HardwareParameter* parameter);
    HardwareParameter* getParameter() const { return m_parameter; }
    void setOpenFileChooser(OpenFileChooser chooser) { m_chooseOpenFile = std::move(chooser); }

    QString selectedVariablePath() const { return m_selectedVariablePath; }
    QString currentElfFile() const { return m_currentElfFile; }

private slots:
    void onOkClicked();
    void onCancelClicked();
    void onParameterTypeChanged(int index);
    void onElfFileChanged(int index);
    void onSearchTextChanged(const QString& text);
    void onSearchTimeout();
    void onClearSearch();
    void onVariableSelected(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void onVariableItemExpanded(QTreeWidgetItem* item);

private:
    void setupUI();
    void loadParameterToUI();
    void saveUIToParameter();
    void performSearch();
    void updateSearchResults(const QList<GlobalVariableInfo>& results);
    void updateStatusLabel();
    void addVariableToTree(QTreeWidgetItem* parent, const GlobalVariableInfo& info);
    QTreeWidgetItem* makeVariableItem(const GlobalVariableInfo& info) const;
    bool isSelectedVariable(const GlobalVariableInfo& info) const;
    void selectVariableItem(QTreeWidgetItem* item);
    void expandVariableNode(QTreeWidgetItem* item, _TVarNode* node);
    QString buildChildVariablePath(QTreeWidgetItem* parent, _TVarNode* child) const;
    void updateVariableDetails();
    void onBrowseClicked();
    bool isDynamicChosen() const;
    QString elfPathAt(int index) const;

    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_physicalNameEdit = nullptr;
    QComboBox* m_typeCombo = nullptr;
    QComboBox* m_dataTypeCombo = nullptr;
    QLineEdit* m_valueEdit = nullptr;
    QLineEdit* m_unitEdit = nullptr;
    QSpinBox* m_orderSpin = nullptr;
    QTextEdit* m_descriptionEdit = nullptr;
    QWidget* m_fixedPanel = nullptr;
    QWidget* m_dynamicPanel = nullptr;
    QComboBox* m_elfCombo = nullptr;
    QPushButton* m_browseButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QLineEdit* m_searchEdit = nullptr;
    QTreeWidget* m_variableTree = nullptr;
    QLabel* m_selectedLabel = nullptr;
    QLabel* m_detailsLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QTimer* m_searchTimer = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    HardwareParameter* m_parameter = nullptr;
    QStringList m_elfFiles;
    GlobalVariableManager* m_variableManager = nullptr;
    QString m_currentElfFile;
    QString m_selectedVariablePath;
    QList<GlobalVariableInfo> m_searchResults;
    OpenFileChooser m_chooseOpenFile;
};

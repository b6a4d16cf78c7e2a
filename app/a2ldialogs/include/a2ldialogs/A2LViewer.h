// The window "A2L查看器": one loaded A2L file of the registry as a tree of
// modules and variables, a table of all variables (both filtered by the
// search text and the type box) and its raw text; the variable list
// exported as CSV.
#pragma once

#include "a2l/A2LRecords.h"
#include "foundation/UserFile.h"

#include <QDialog>
#include <QVector>

class A2LManager;
class QComboBox;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPlainTextEdit;
class QTabWidget;
class QTableWidget;
class QTreeWidget;

class A2LViewer : public QDialog {
    Q_OBJECT
public:
    explicit A2LViewer(QWidget* parent = nullptr);

    // Shows the registered, loaded file of this path or key (the file name).
    bool loadA2LFile(const QString& pathOrKey);
    TA2LVariable getSelectedVariable() const;
    QString currentFile() const { return m_currentFile; }
    // Writes the variable list at `path` with the caller's leave.
    userfile::Result exportCsv(const QString& path, const userfile::Leave& leave) const;
    // The folder the export's file dialog starts in.
    void setFileDialogFolder(const QString& folder) { m_fileDialogFolder = folder; }

    QLineEdit* searchEdit() const { return m_searchEdit; }
    QTreeWidget* treeView() const { return m_tree; }
    QTableWidget* tableView() const { return m_table; }
    // The file's raw text, read when its tab is first shown.
    QPlainTextEdit* codeView() const { return m_code; }
    QTabWidget* tabs() const { return m_tabs; }
    QLabel* statusLabel() const { return m_statusLabel; }

public slots:
    void onSearchTextChanged(const QString& text);
    void onRefreshClicked();
    void onExportClicked();
    void onViewModeChanged(int index);
    void onVariableDoubleClicked(const QModelIndex& index);

private:
    void setupUi();
    void fillTree();
    void fillTable(const QList<TA2LVariable>& variables);
    void fillCode();
    void filterVariables(const QString& text);
    void applyFilter();
    bool filtering() const;
    bool passes(const TA2LVariable& v, bool characteristic) const;

    A2LManager* m_registry;
    QString m_currentFile;
    QString m_fileDialogFolder;
    QList<TA2LModule> m_modules;
    QList<TA2LVariable> m_allVariables;
    QVector<bool> m_characteristicFlags; // per entry of m_allVariables: a CHARACTERISTIC
    bool m_codeShown = false; // the text view holds the current file's text

    QLineEdit* m_searchEdit = nullptr;
    QComboBox* m_typeBox = nullptr;
    QTabWidget* m_tabs = nullptr;
    QTreeWidget* m_tree = nullptr;
    QTableWidget* m_table = nullptr;
    QPlainTextEdit* m_code = nullptr;
    QLabel* m_statusLabel = nullptr;
};

#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class FormulaEngine;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

// A named constant of the formula dialog.
struct FormulaParameter {
    QString name; // as typed, not trimmed
    double value = 0.0;
};

// A derived variable given by a formula.
struct FormulaDefinition {
    QString name;
    QString formula;
    bool enabled = true;
};

// The editor behind the formula configuration command: named parameters and
// derived variables with their formulas, each formula checked on the spot
// with the formula engine, and the parameter list exported to and imported
// from a JSON file (an array of {"name", "value"}). The dialog stores nothing
// itself: its owner reads the tables back when it is accepted.
//
// The editor fields below the formula table are bound to one formula row by
// that row's own cell, not by its position, so removing another row never
// sends the typing into a different formula; removing the bound row clears
// the editor. GUI thread only.
class FormulaConfigDialog : public QDialog {
    Q_OBJECT
public:
    explicit FormulaConfigDialog(QWidget* parent = nullptr);

    void setAvailableVariables(const QStringList& variables);
    // Names already in use by derived variables: a formula cannot take one,
    // nor the name of a formula row above it.
    void setTakenNames(const QStringList& names);
    // Names of the channels shown or measured: a formula named like one
    // would take that channel's place on the view and in saved files.
    void setChannelNames(const QStringList& names) { m_channelNames = names; }
    void setParameters(const QList<FormulaParameter>& parameters);
    void setFormulas(const QList<FormulaDefinition>& formulas);
    QList<FormulaParameter> getParameters() const;
    QList<FormulaDefinition> getFormulas() const;

    // The functions the formula engine evaluates, as the dialog lists them.
    static QStringList supportedFunctions();

    // The formula row the editor is bound to; -1 when none.
    int editedRow() const;
    QTableWidget* parameterTable() const { return m_parameterTable; }
    QTableWidget* formulaTable() const { return m_formulaTable; }
    QLineEdit* nameEdit() const { return m_nameEdit; }
    QPlainTextEdit* formulaEdit() const { return m_formulaEdit; }
    QLabel* variablesLabel() const { return m_variablesLabel; }
    QLabel* functionsLabel() const { return m_functionsLabel; }
    QPushButton* button(const QString& text) const;

private slots:
    void onAddParameter();
    void onRemoveParameter();
    void onImportParameters();
    void onExportParameters();
    void onAddFormula();
    void onRemoveFormula();
    void onValidateFormula();
    void onFormulaSelectionChanged();
    void onApply();
    void onOk();
    void onCancel();

private:
    void setupUI();
    QWidget* setupParameterGroup();
    QWidget* setupFormulaGroup();
    QWidget* setupEditorGroup();
    QPushButton* addButton(const QString& text, bool wide);
    void appendParameterRow(const QString& name, const QString& value);
    void appendFormulaRow(const QString& name, const QString& formula);
    QPushButton* rowRemoveButton();
    int rowOfButton(const QTableWidget* table, const QObject* button) const;
    void removeFormulaRow(int row);
    void updateAvailableVariables();
    bool validateCurrentFormula();
    bool nameIsTaken(const QString& name) const;
    void onEditorNameChanged(const QString& text);
    void onEditorFormulaChanged();

    FormulaEngine* m_engine = nullptr;
    QStringList m_availableVariables;
    QStringList m_takenNames;
    QStringList m_channelNames;
    // The name cell of the formula row the editor shows; null when none.
    QTableWidgetItem* m_editedItem = nullptr;

    QTableWidget* m_parameterTable = nullptr;
    QTableWidget* m_formulaTable = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QPlainTextEdit* m_formulaEdit = nullptr;
    QLabel* m_variablesLabel = nullptr;
    QLabel* m_functionsLabel = nullptr;
    QList<QPushButton*> m_buttons;
};

// The dialog "A2L变量编辑器": one A2L variable's physical name, unit, range
// and conversion kind, with a formula preview and a test conversion; saving
// registers the variable's conversion method in the engine.
#pragma once

#include "a2l/A2LRecords.h"

#include <QDialog>

class A2LCompuMethodEngine;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class A2LVariableEditor : public QDialog {
    Q_OBJECT
public:
    explicit A2LVariableEditor(QWidget* parent = nullptr);

    void loadVariable(const TA2LVariable& variable);
    TA2LVariable getEditedVariable() const { return m_variable; }

public slots:
    void onCompuMethodTypeChanged(int index);
    void onTestConversionClicked();
    void onSaveClicked();
    void onCancelClicked();

private:
    void setupUi();
    QWidget* createBasicGroup();
    QWidget* createPhysicalGroup();
    QWidget* createCompuMethodGroup();
    int chosenKind() const;
    void setTestRange(const QString& dataType);
    bool validateInput();

    TA2LVariable m_variable;
    A2LCompuMethodEngine* m_engine;

    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_longNameEdit = nullptr;
    QLineEdit* m_moduleEdit = nullptr;
    QLabel* m_addressLabel = nullptr;
    QLabel* m_dataTypeLabel = nullptr;
    QLineEdit* m_unitEdit = nullptr;
    QDoubleSpinBox* m_lowerBox = nullptr;
    QDoubleSpinBox* m_upperBox = nullptr;
    QComboBox* m_kindBox = nullptr;
    QWidget* m_coefficientPanel = nullptr;
    QDoubleSpinBox* m_aBox = nullptr;
    QDoubleSpinBox* m_bBox = nullptr;
    QLabel* m_formulaLabel = nullptr;
    QDoubleSpinBox* m_testInput = nullptr;
    QLabel* m_testResult = nullptr;
};

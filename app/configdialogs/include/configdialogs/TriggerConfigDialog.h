#pragma once

#include "acquisition/TriggerConfig.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The modal editor of one trigger condition of a project: its name, the
// watched variable (one of the project's registered variables), the
// comparison and a fixed threshold or a range. It shows the condition as a
// sentence and whether it is complete, and returns the edited record.
// Thresholds given by an expression are not edited here; such a record keeps
// its expression.
class TriggerConfigDialog : public QDialog {
    Q_OBJECT
public:
    TriggerConfigDialog(const TriggerConfigData& data, const QString& projectName, QWidget* parent = nullptr);
    ~TriggerConfigDialog() override;

    TriggerConfigData getTriggerConfigData() const;
    bool validateConfig() const;
    static QString getOperatorDisplayText(TriggerOperator op);
    static TriggerOperator getOperatorFromDisplayText(const QString& text);
    // The threshold as the preview writes it: six significant digits.
    static QString formatNumber(double value);

private slots:
    void onVariableChanged(int index);
    void onOperatorChanged(int index);
    void onThresholdTypeChanged(bool checked);
    void onValidateConfig();
    void onAccept();

private:
    void setupUI();
    void setupConnections();
    void populateVariableList();
    void populateOperatorList();
    void updateUIForOperator(TriggerOperator op);
    TriggerOperator currentOperator() const;

    QGroupBox* m_basicGroup = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QComboBox* m_variableCombo = nullptr;
    QLabel* m_typeLabel = nullptr;
    // For an unsigned integer: the target compares it as signed (the trigger
    // record carries only its size and whether it is a float).
    QLabel* m_signNote = nullptr;
    QGroupBox* m_conditionGroup = nullptr;
    QComboBox* m_operatorCombo = nullptr;
    QStackedWidget* m_thresholdStack = nullptr;
    QWidget* m_fixedPage = nullptr;
    QDoubleSpinBox* m_fixedValueSpin = nullptr;
    QLabel* m_valueLabel = nullptr;
    QWidget* m_rangePage = nullptr;
    QDoubleSpinBox* m_lowerSpin = nullptr;
    QDoubleSpinBox* m_upperSpin = nullptr;
    QWidget* m_expressionPage = nullptr;
    QLineEdit* m_expressionEdit = nullptr;
    QCheckBox* m_expressionCheck = nullptr;
    QGroupBox* m_previewGroup = nullptr;
    QLabel* m_previewLabel = nullptr;
    QLabel* m_validityLabel = nullptr;
    QPushButton* m_validateButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    TriggerConfigData m_data;
    QString m_projectName;
    QStringList m_variableIds;
};

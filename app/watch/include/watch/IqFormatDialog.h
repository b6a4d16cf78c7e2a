#pragma once

#include "data/IqFormatConfig.h"

#include <QDialog>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// Edits the fixed-point setting of one watch variable, with its valid
// physical range and a worked example, and whether the setting goes to every
// variable of the same C type and size.
class IqFormatDialog : public QDialog {
    Q_OBJECT
public:
    IqFormatDialog(const QString& variableName, int byteSize, const IqFormatConfig& config, QWidget* parent = nullptr);
    ~IqFormatDialog() override;

    IqFormatConfig getConfig() const;
    bool applyToSameType() const;
    int maxQFormat() const;
    int minQFormat() const { return 1; }

    // For the window's tests and automation: the labels as shown.
    QString rangeText() const;
    QString previewText() const;
    QString qRangeText() const;
    QString arithmeticBaseText() const;

private slots:
    void onEnabledToggled(bool on);
    void onSignedChanged();
    void onFormatChanged(int q);
    void onPhysicalBaseChanged(double value);
    void onPhysicalUnitChanged(const QString& text);
    void updatePreview();
    void updateRangeDisplay();

private:
    void setupUI();
    void onAccept();

    QString m_variableName;
    int m_byteSize = 4;
    IqFormatConfig m_initial;
    QCheckBox* m_enableBox = nullptr;
    QRadioButton* m_signedButton = nullptr;
    QRadioButton* m_unsignedButton = nullptr;
    QSpinBox* m_qBox = nullptr;
    QDoubleSpinBox* m_baseBox = nullptr;
    QLineEdit* m_unitEdit = nullptr;
    QLabel* m_arithmeticBaseLabel = nullptr;
    QLabel* m_rangeLabel = nullptr;
    QLabel* m_previewLabel = nullptr;
    QLabel* m_qRangeLabel = nullptr;
    QCheckBox* m_sameTypeBox = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

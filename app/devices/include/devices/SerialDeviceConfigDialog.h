#pragma once

#include "project/SerialDeviceConfig.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QToolButton;

// Enters one serial device: its name, a port, the line settings and what the
// device is used for. The port list holds the serial ports present, the
// simulated target when one runs beside the workbench, and the stored port
// of an edited device even when it is not present (marked as such); a port
// path may also be typed, since a pseudo-terminal is never listed.
class SerialDeviceConfigDialog : public QDialog {
    Q_OBJECT
public:
    explicit SerialDeviceConfigDialog(QWidget* parent = nullptr);

    void setEditMode(bool editMode);
    bool isEditMode() const { return m_editMode; }
    void setConfig(const SerialDeviceConfig& config);
    // The entered device; its lastUsedFor is always empty.
    SerialDeviceConfig getConfig() const;
    QString getDeviceName() const;

    // Texts of the port list's special entries.
    static const char* const NO_PORT_TEXT;
    static const char* const SIMULATED_TARGET_TEXT;
    static const char* const NOT_PRESENT_TEXT;

private slots:
    void onOkClicked();
    void onCancelClicked();
    void onRefreshPorts();

private:
    void setupUI();
    void populateSerialPorts();
    void populateBaudRates();
    void populateParityOptions();
    void populateFlowControlOptions();
    // The port the box stands for: the chosen entry's value, or the typed text.
    QString currentPort() const;
    // Selects the entry of a port, adding it as a marked entry when it is not present.
    void selectPort(const QString& port);

    bool m_editMode = false;
    QLineEdit* m_nameEdit = nullptr;
    QComboBox* m_portCombo = nullptr;
    QToolButton* m_refreshButton = nullptr;
    QComboBox* m_baudRateCombo = nullptr;
    QComboBox* m_dataBitsCombo = nullptr;
    QComboBox* m_stopBitsCombo = nullptr;
    QComboBox* m_parityCombo = nullptr;
    QComboBox* m_flowControlCombo = nullptr;
    QCheckBox* m_xcpCheck = nullptr;
    QCheckBox* m_downloadCheck = nullptr;
    QCheckBox* m_terminalCheck = nullptr;
};

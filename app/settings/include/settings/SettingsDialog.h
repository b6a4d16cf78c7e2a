#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;

// The Tools menu's settings: thirteen values on four tabs. Eleven live in the
// dialog's own settings scope, the two log levels in the program's settings
// store. Saving applies the theme and the log levels at once; the analysis
// service's source and address reach its router when the caller reloads it.
// Each opening shows freshly loaded values; the theme box shows the theme in
// force, so saving never switches back a theme chosen in the View menu.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* ORGANIZATION = "KeltaTech";
    static constexpr const char* APPLICATION = "KeltaStudio";

    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

    QTabWidget* tabWidget() const { return m_tabWidget; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* applyButton() const { return m_applyButton; }
    QPushButton* restoreButton() const { return m_restoreButton; }
    QComboBox* themeBox() const { return m_themeBox; }
    QComboBox* languageBox() const { return m_languageBox; }
    QSpinBox* autoSaveBox() const { return m_autoSaveBox; }
    QSpinBox* samplePeriodBox() const { return m_samplePeriodBox; }
    QSpinBox* bufferSizeBox() const { return m_bufferSizeBox; }
    QComboBox* displayModeBox() const { return m_displayModeBox; }
    QComboBox* zoomModeBox() const { return m_zoomModeBox; }
    QCheckBox* gridBox() const { return m_gridBox; }
    QCheckBox* legendBox() const { return m_legendBox; }
    QComboBox* consoleLevelBox() const { return m_consoleLevelBox; }
    QComboBox* fileLevelBox() const { return m_fileLevelBox; }
    QComboBox* serviceSourceBox() const { return m_serviceSourceBox; }
    QLineEdit* cloudAddressEdit() const { return m_cloudAddressEdit; }

private slots:
    void onAccept();
    void onReject();
    void onApply();
    void onRestoreDefaults();

private:
    void setupUI();
    QWidget* createAppearanceTab();
    QWidget* createGeneralTab();
    QWidget* createDaqTab();
    QWidget* createWaveformTab();
    void loadSettings();
    // False (after telling the user) when a store could not be written.
    bool saveSettings();

    QTabWidget* m_tabWidget = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_applyButton = nullptr;
    QPushButton* m_restoreButton = nullptr;
    QComboBox* m_themeBox = nullptr;
    QComboBox* m_languageBox = nullptr;
    QSpinBox* m_autoSaveBox = nullptr;
    QSpinBox* m_samplePeriodBox = nullptr;
    QSpinBox* m_bufferSizeBox = nullptr;
    QComboBox* m_displayModeBox = nullptr;
    QComboBox* m_zoomModeBox = nullptr;
    QCheckBox* m_gridBox = nullptr;
    QCheckBox* m_legendBox = nullptr;
    QComboBox* m_consoleLevelBox = nullptr;
    QComboBox* m_fileLevelBox = nullptr;
    QComboBox* m_serviceSourceBox = nullptr;
    QLineEdit* m_cloudAddressEdit = nullptr;
};

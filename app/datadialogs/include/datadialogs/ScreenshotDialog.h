#pragma once

#include "datadialogs/ScreenshotOptions.h"

#include <QDialog>

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;

// Asks where and how to save a picture of the waveform plot: the file, the
// scale factor and the background. Validates nothing; the exporter refuses an
// empty path.
class ScreenshotDialog : public QDialog {
    Q_OBJECT
public:
    explicit ScreenshotDialog(QWidget* parent = nullptr);
    ~ScreenshotDialog() override;

    TScreenshotOptions getOptions() const;
    void setDefaultFilePath(const QString& path);

    // The widgets, for those who drive the dialog.
    QButtonGroup* scaleGroup() const { return m_scaleGroup; }
    QButtonGroup* backgroundGroup() const { return m_bgGroup; }
    QLineEdit* pathEdit() const { return m_pathEdit; }

    // The proposed file: the documents folder (else the working folder),
    // "/波形截图_", the time stamp and ".png".
    static QString defaultFilePath();

private slots:
    void onBrowseClicked();

private:
    static QString documentsFolder();

    QRadioButton* m_scale1xRadio = nullptr;
    QRadioButton* m_scale2xRadio = nullptr;
    QRadioButton* m_scale4xRadio = nullptr;
    QButtonGroup* m_scaleGroup = nullptr;
    QRadioButton* m_bgWhiteRadio = nullptr;
    QRadioButton* m_bgThemeRadio = nullptr;
    QRadioButton* m_bgTransparentRadio = nullptr;
    QButtonGroup* m_bgGroup = nullptr;
    QLineEdit* m_pathEdit = nullptr;
    QPushButton* m_browseButton = nullptr;
};

#pragma once

#include "datadialogs/ScreenshotOptions.h"

#include <QDialog>

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;

// Asks where and how to save a picture of the waveform plot: the file, the
// scale factor and the background. A file already at the path is replaced
// only when the user said yes: to the file chooser's own question, or to the
// one asked here before the dialog closes (a typed or proposed path). The
// exporter refuses an empty path.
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

    // Asks before a file at a typed path is replaced; "no" keeps the dialog open.
    void accept() override;

private slots:
    void onBrowseClicked();

private:
    static QString documentsFolder();

    QString m_chosenInFileDialog; // the path the file chooser answered (and asked about)
    userfile::Leave m_leave = userfile::Leave::newFile();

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

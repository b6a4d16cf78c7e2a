#pragma once

#include "foundation/UserFile.h"

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;

// Collects the settings for exporting the waveform view's data to a CSV file:
// the channels, the time window (ms on the view's time axis), a decimation
// step and the output file. Writes nothing itself; a file already at the
// path is replaced only when the user said yes (to the question it asks
// before it closes, or to the file chooser's own).
class ExportDataDialog : public QDialog {
    Q_OBJECT
public:
    ExportDataDialog(const QStringList& channelNames, double dataStartMs, double dataEndMs, double visibleStartMs,
                     double visibleEndMs, QWidget* parent = nullptr);
    ~ExportDataDialog() override;

    QStringList selectedChannels() const;
    double startTime() const;
    double endTime() const;
    int downsampleStep() const; // 1: every sample, N: one sample in N
    QString filePath() const;
    // The leave to write at filePath(), as the user gave it.
    userfile::Leave leave() const { return m_leave; }

    // The widgets, for those who drive the dialog.
    QListWidget* channelList() const { return m_channelList; }
    QLabel* selectionLabel() const { return m_selectionLabel; }
    QDoubleSpinBox* startSpin() const { return m_startSpin; }
    QDoubleSpinBox* endSpin() const { return m_endSpin; }
    QCheckBox* visibleRangeCheck() const { return m_visibleRangeCheck; }
    QSpinBox* stepSpin() const { return m_stepSpin; }
    QLineEdit* pathEdit() const { return m_pathEdit; }
    QPushButton* exportButton() const { return m_exportButton; }

private slots:
    void onBrowseClicked();
    void onExportClicked();
    void onCancelClicked();
    void onVisibleRangeToggled(bool checked);
    void onChannelItemChanged();

private:
    void setupUI();
    void updateExportButtonState();
    int checkedCount() const;

    QListWidget* m_channelList = nullptr;
    QLabel* m_selectionLabel = nullptr;
    QDoubleSpinBox* m_startSpin = nullptr;
    QDoubleSpinBox* m_endSpin = nullptr;
    QCheckBox* m_visibleRangeCheck = nullptr;
    QSpinBox* m_stepSpin = nullptr;
    QLabel* m_stepHintLabel = nullptr;
    QLineEdit* m_pathEdit = nullptr;
    QPushButton* m_browseButton = nullptr;
    QPushButton* m_exportButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    double m_dataStartTime;
    double m_dataEndTime;
    double m_visibleStartTime;
    double m_visibleEndTime;
    QString m_chosenInFileDialog; // the path the file chooser answered (and asked about)
    userfile::Leave m_leave = userfile::Leave::newFile();
};

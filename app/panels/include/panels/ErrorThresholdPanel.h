#pragma once

#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTableWidget;
class WaveformWidget;

// Checks one channel of the waveform view against an upper and a lower limit
// (typically an angle error in degrees): the view draws both limits (0 is a
// limit like any other) and the exceeding stretches, the table lists every
// exceeding sample with its time, value and the limit it broke, and a row
// click moves the view to one second around that sample. Presets set the
// bands of steady state, acceleration and start-up. The list and the marks
// describe the samples they were found in: when the channel's samples are
// replaced (another data set, a new run, emptied) they go. GUI thread only.
class ErrorThresholdPanel : public QWidget {
    Q_OBJECT
public:
    enum Column { ColNumber, ColTime, ColValue, ColType, COLUMN_COUNT };
    // A row click shows this much on either side of the sample (ms).
    static constexpr double LOCATE_HALF_SPAN_MS = 500.0;

    ErrorThresholdPanel(WaveformWidget* waveform, QWidget* parent = nullptr);

    QString currentChannel() const { return m_currentChannel; }
    QVector<double> exceedanceTimes() const { return m_exceedTimes; }
    QString countText() const;
    QComboBox* channelComboBox() const { return m_channelCombo; }
    QDoubleSpinBox* upperSpinBox() const { return m_upper; }
    QDoubleSpinBox* lowerSpinBox() const { return m_lower; }
    QPushButton* applyButton() const { return m_applyButton; }
    QPushButton* clearButton() const { return m_clearButton; }
    // "稳态2°", "动态5°", "启动10°".
    QPushButton* presetButton(int index) const { return m_presets[index]; }
    QTableWidget* exceedanceTable() const { return m_table; }

public slots:
    void refreshChannelList();

private slots:
    void onChannelChanged(int index);
    void onApplyThreshold();
    void onClearThreshold();
    void onPresetSteadyState();
    void onPresetDynamic();
    void onPresetStartup();
    void onExceedItemClicked(int row, int col);

private:
    void setupUI();
    void populateChannelList();
    void setLimits(double upper, double lower);
    void clearList();
    // Drops the list and the marks when the samples they were found in are
    // no longer the channel's.
    void dropListIfStale();
    // Which samples the list was found in (ChannelSamples serial and generation).
    struct Scanned {
        QString channel;
        quint64 serial = 0;
        quint64 generation = 0;
        bool any = false;
    };
    Scanned scannedNow(const QString& channel) const;

    QPointer<WaveformWidget> m_waveform;
    QString m_currentChannel;
    QVector<double> m_exceedTimes;
    Scanned m_scanned;
    QComboBox* m_channelCombo = nullptr;
    QDoubleSpinBox* m_upper = nullptr;
    QDoubleSpinBox* m_lower = nullptr;
    QPushButton* m_applyButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QPushButton* m_presets[3] = {};
    QTableWidget* m_table = nullptr;
    QLabel* m_countLabel = nullptr;
};

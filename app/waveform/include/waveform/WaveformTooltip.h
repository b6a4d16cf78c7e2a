#pragma once

#include <QColor>
#include <QString>
#include <QVector>
#include <QWidget>

class QLabel;

// One row of the value tooltip.
struct WaveformData {
    QString name;  // channel name
    double value = 0.0;
    QColor color;  // the channel's pen colour
    QString unit;  // physical unit, empty when none
};

// The floating panel beside the crosshair: the time of the pointer, relative
// and absolute (when the data shown tell a time of day), and one coloured
// value row per channel. Channel names come
// from imported files too, so they are shown as text, never read as markup.
class WaveformTooltip : public QWidget {
    Q_OBJECT
public:
    explicit WaveformTooltip(QWidget* parent = nullptr);

    void setTimeInfo(double relativeMs, qint64 absoluteMs);
    // The relative time alone: the data shown tell no time of day.
    void setTimeInfo(double relativeMs);
    void setWaveformData(const QVector<WaveformData>& data);
    void clearData();

    // The texts shown (tests and the detail window read them back).
    QString timeText() const;
    QString rowsText() const;

    // The colour a channel's row takes on the panel's dark box: the
    // channel's own where it reads there, else lightened until it does.
    static QColor rowColor(const QColor& channelColor);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUI();
    void updateTimeDisplay();
    void updateWaveformDisplay();

    QLabel* m_timeLabel = nullptr;
    QLabel* m_dataLabel = nullptr;
    double m_relativeTimeMs = 0.0;
    qint64 m_absoluteTimeMs = 0;
    bool m_absoluteKnown = false;
    QVector<WaveformData> m_waveformData;
};

#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class IAnalysisService;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;
class WaveformWidget;
namespace WindowFit {
class PanelSight;
}
struct ErrorStats;
struct TStats;

// Six statistics of one channel of the waveform view (RMS, maximum, minimum,
// mean, standard deviation, peak-to-peak) with the count of finite samples,
// over all its samples ("全量") or over those between the two rulers ("选段").
// Computed through the analysis service when one is set, else directly; both
// ways count only finite samples (NaN and infinities are skipped) and show
// the same figures. They follow the view's samples: each ruler report of the
// view (every tick of a live run, its end) works them out again when the
// samples or the range they are taken over changed. GUI thread only.
class StatisticsPanel : public QWidget {
    Q_OBJECT
public:
    enum Row { RowRms, RowMax, RowMin, RowMean, RowStdDev, RowPeakToPeak, ROW_COUNT };

    StatisticsPanel(WaveformWidget* waveform, QWidget* parent = nullptr);

    // Not owned; used by later calculations (no recalculation now).
    void setAnalysisService(IAnalysisService* service) { m_service = service; }

    QString currentChannel() const { return m_currentChannel; }
    bool rangeMode() const;
    double rangeStart() const { return m_x1; }
    double rangeEnd() const { return m_x2; }
    // How many calculations ran (a ruler report for an unchanged range and
    // unchanged samples runs none).
    int calculationCount() const { return m_calculations; }
    QString valueText(Row row) const;
    QString countText() const;
    QString rangeText() const;
    QComboBox* channelComboBox() const { return m_channelCombo; }
    QRadioButton* allButton() const { return m_allButton; }
    QRadioButton* rangeButton() const { return m_rangeButton; }
    QPushButton* refreshButton() const { return m_refreshButton; }
    QTableWidget* statisticsTable() const { return m_table; }

public slots:
    void updateRulerRange(double x1, double x2);
    // The samples the rulers were read over are gone: no range is shown
    // until the rulers report over the data shown next.
    void clearRulerRange();
    void refreshChannelList();
    void recalculate();

private slots:
    void onChannelChanged(int index);
    void onModeChanged();

private:
    // What a calculation read: the same key means the same figures.
    struct InputKey {
        QString channel;
        double x1 = 0.0;
        double x2 = 0.0;
        quint64 serial = 0;
        quint64 generation = 0;
        qint64 firstIndex = 0;
        qint64 endIndex = -1;
        bool range = false;
        bool operator==(const InputKey& o) const
        {
            return channel == o.channel && x1 == o.x1 && x2 == o.x2 && serial == o.serial &&
                   generation == o.generation && firstIndex == o.firstIndex && endIndex == o.endIndex &&
                   range == o.range;
        }
    };

    void setupUI();
    void populateChannelList();
    void onCameIntoSight();
    void displayStats(const TStats& stats);
    void displayStats(const ErrorStats& stats, int validCount, int totalCount);
    void showValues(const double (&values)[ROW_COUNT], bool shown, int validCount, int totalCount);
    InputKey currentKey() const;

    QPointer<WaveformWidget> m_waveform;
    IAnalysisService* m_service = nullptr;
    QString m_currentChannel;
    double m_x1 = 0.0;
    double m_x2 = 0.0;
    // The range label and figures are older than m_x1, m_x2: the range came
    // while the panel was out of sight.
    bool m_rangeStale = false;
    WindowFit::PanelSight* m_sight = nullptr;
    int m_calculations = 0;
    bool m_lastKeyValid = false;
    InputKey m_lastKey;
    QComboBox* m_channelCombo = nullptr;
    QRadioButton* m_allButton = nullptr;
    QRadioButton* m_rangeButton = nullptr;
    QLabel* m_rangeLabel = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_countLabel = nullptr;
    QPushButton* m_refreshButton = nullptr;
};

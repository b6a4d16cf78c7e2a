#pragma once

#include "analysisengines/GainScanner.h"

#include <QDialog>
#include <QMap>
#include <QStringList>
#include <QVector>

class ContourPlotWidget;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

// The motor of a gain scan, as the dialog's motor group presets it.
struct MotorParams {
    double rs = 0.0;
    double ld = 0.0;
    double lq = 0.0;
    double psiF = 0.0;
    qint32 polePairs = 1;
};

// Searches the flux observer's gains K1 and K2 for the pair whose electrical
// angle follows a recorded angle best: the user picks the two ranges, the
// objective, the recorded channels of the observer's inputs and of the
// actual angle, the sample time and the motor; the scan runs on the
// scanner's worker thread, each finished pair is coloured into the map as it
// arrives, and at the end the best five are listed and marked. "应用最优"
// hands the chosen pair to the owner (applyGainsRequested). GUI thread only.
class GainScanDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int TOP_N = 5;
    static constexpr int MAX_GRID_POINTS = 10000;
    static constexpr int ORANGE_GRID_POINTS = 1000;

    explicit GainScanDialog(QWidget* parent = nullptr);
    ~GainScanDialog() override;

    void setAvailableChannels(const QStringList& channels);
    void setChannelData(const QMap<QString, QVector<double>>& data) { m_channelData = data; }
    void setMotorParameters(const MotorParams& motor, double sampleTime);

    // The objective's name, as the map's colour scale shows it.
    static QString objectiveLabel(int objective);

    GainScanner* scanner() const { return m_scanner; }
    const TGainScanResult& lastResult() const { return m_lastResult; }
    ContourPlotWidget* contourPlot() const { return m_contour; }
    QTableWidget* topTable() const { return m_topTable; }
    QLabel* statusLabel() const { return m_status; }
    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* startButton() const { return m_startButton; }
    QPushButton* stopButton() const { return m_stopButton; }
    QPushButton* applyButton() const { return m_applyButton; }
    QLabel* k1CountLabel() const { return m_k1Count; }
    QLabel* k2CountLabel() const { return m_k2Count; }
    QLabel* totalCountLabel() const { return m_totalCount; }
    // The six range boxes: K1 min, max, step, K2 min, max, step.
    QDoubleSpinBox* rangeBox(int index) const { return m_range[index]; }
    QComboBox* objectiveBox() const { return m_objective; }
    // The channel boxes in the order Ud, Uq, Id, Iq, omega, actual angle.
    QComboBox* channelBox(int index) const { return m_channels[index]; }
    QDoubleSpinBox* sampleTimeBox() const { return m_sampleTime; }

signals:
    void applyGainsRequested(double k1, double k2);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onStartScan();
    void onCancelScan();
    void onApplyOptimal();
    void onK1RangeChanged();
    void onK2RangeChanged();
    void onPointCompleted(int i, int j, double value, bool diverged);
    void onProgressChanged(int done, int total, int remainingSeconds);
    void onScanFinished(const TGainScanResult& result);
    void onScanError(const QString& message);

private:
    enum RangeBox { K1Min, K1Max, K1Step, K2Min, K2Max, K2Step, RANGE_BOX_COUNT };
    enum ChannelBox { Ud, Uq, Id, Iq, Omega, Actual, CHANNEL_BOX_COUNT };

    void setupUI();
    QWidget* setupConfigPanel();
    QWidget* setupRangeGroup(const QString& title, int first, QLabel** countLabel);
    QWidget* setupChannelGroup();
    QWidget* setupMotorGroup();
    void setControlsEnabled(bool running);
    void updateGridPointCount();
    TGainScanConfig buildConfigFromUI() const;
    void populateTopNTable(const QList<TGainScanResult::TOptimalPoint>& points);

    GainScanner* m_scanner = nullptr;
    TGainScanResult m_lastResult;
    QMap<QString, QVector<double>> m_channelData;
    QStringList m_availableChannels;

    QDoubleSpinBox* m_range[RANGE_BOX_COUNT] = {};
    QComboBox* m_channels[CHANNEL_BOX_COUNT] = {};
    QLabel* m_k1Count = nullptr;
    QLabel* m_k2Count = nullptr;
    QLabel* m_totalCount = nullptr;
    QComboBox* m_objective = nullptr;
    QDoubleSpinBox* m_sampleTime = nullptr;
    QDoubleSpinBox* m_rs = nullptr;
    QDoubleSpinBox* m_ld = nullptr;
    QDoubleSpinBox* m_lq = nullptr;
    QDoubleSpinBox* m_psiF = nullptr;
    QSpinBox* m_polePairs = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_applyButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    ContourPlotWidget* m_contour = nullptr;
    QTableWidget* m_topTable = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
};

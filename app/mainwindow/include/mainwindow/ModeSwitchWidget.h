#pragma once

#include "xcp/ModeManager.h"

#include <QWidget>

class QButtonGroup;
class QPushButton;

// The two-button switch between the Scope and Recorder waveform modes at the
// end of the tool bar. A click only asks for the other mode; the widget shows
// it once its owner confirms the switch with setWaveformMode.
class ModeSwitchWidget : public QWidget {
    Q_OBJECT
public:
    explicit ModeSwitchWidget(QWidget* parent = nullptr);

    void setWaveformMode(WaveformMode mode);
    WaveformMode waveformMode() const { return m_currentMode; }

    QPushButton* scopeButton() const { return m_scopeButton; }
    QPushButton* recorderButton() const { return m_recorderButton; }

signals:
    void waveformModeSwitchRequested(WaveformMode targetMode);

public slots:
    void onWaveformButtonClicked(int id);
    void updateButtonStyles();

private:
    static QString buttonStyle(WaveformMode buttonMode, bool current);

    QButtonGroup* m_buttonGroup = nullptr;
    QPushButton* m_scopeButton = nullptr;
    QPushButton* m_recorderButton = nullptr;
    WaveformMode m_currentMode = WaveformMode::Scope;
};

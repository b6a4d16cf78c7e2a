/*
 * Offers two exclusive buttons for choosing the waveform mode, and leaves the decision to whoever
 * owns the widget. A click only emits a request; the mode changes when the owner calls the setter,
 * which moves the check mark and recolours both buttons. Button ids are the enum values cast to
 * int, so clicks and modes convert directly into each other.
 */
#include "mainwindow/ModeSwitchWidget.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

ModeSwitchWidget::ModeSwitchWidget(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(4, 2, 4, 2);

    m_buttonGroup = new QButtonGroup(this);
    m_buttonGroup->setExclusive(true);

    m_scopeButton = new QPushButton(QStringLiteral("Scope"), this);
    m_scopeButton->setCheckable(true);
    m_scopeButton->setFixedSize(80, 30);
    m_scopeButton->setToolTip(QStringLiteral("Scope模式：实时波形采集"));
    m_buttonGroup->addButton(m_scopeButton, static_cast<int>(WaveformMode::Scope));

    m_recorderButton = new QPushButton(QStringLiteral("Recorder"), this);
    m_recorderButton->setCheckable(true);
    m_recorderButton->setFixedSize(90, 30);
    m_recorderButton->setToolTip(QStringLiteral("Recorder模式：触发式录制"));
    m_buttonGroup->addButton(m_recorderButton, static_cast<int>(WaveformMode::Recorder));

    layout->addWidget(m_scopeButton);
    layout->addWidget(m_recorderButton);
    layout->addStretch();

    // Checking a button in code does not emit idClicked, so neither this nor later setter calls
    // send a mode request.
    m_scopeButton->setChecked(true);
    updateButtonStyles();
    connect(m_buttonGroup, &QButtonGroup::idClicked, this, &ModeSwitchWidget::onWaveformButtonClicked);
}

// The exclusive group has already checked the clicked button, so the check goes back to the
// current mode's button. An owner that confirms during the emit has updated m_currentMode by then,
// and the new button stays checked.
void ModeSwitchWidget::onWaveformButtonClicked(int id)
{
    if (id == static_cast<int>(m_currentMode)) return;
    emit waveformModeSwitchRequested(static_cast<WaveformMode>(id));
    // Shown only once the owner confirms the switch.
    m_buttonGroup->button(static_cast<int>(m_currentMode))->setChecked(true);
}

void ModeSwitchWidget::setWaveformMode(WaveformMode mode)
{
    if (mode == m_currentMode) return;
    m_currentMode = mode;
    // A mode without a button leaves the old one checked, though both are then styled as not
    // current.
    if (QAbstractButton* button = m_buttonGroup->button(static_cast<int>(mode))) button->setChecked(true);
    updateButtonStyles();
}

void ModeSwitchWidget::updateButtonStyles()
{
    m_scopeButton->setStyleSheet(buttonStyle(WaveformMode::Scope, m_currentMode == WaveformMode::Scope));
    m_recorderButton->setStyleSheet(buttonStyle(WaveformMode::Recorder, m_currentMode == WaveformMode::Recorder));
}

QString ModeSwitchWidget::buttonStyle(WaveformMode buttonMode, bool current)
{
    const QString base = QStringLiteral("QPushButton {   border: 1px solid #ccc;   border-radius: 3px;   "
                                        "padding: 4px 8px; } ");
    if (!current)
        return base + QStringLiteral("QPushButton {   background-color: #f5f5f5;   color: #333; } "
                                     "QPushButton:hover { background-color: #e0e0e0; }");
    // Grey remains only for a mode that is neither Scope nor Recorder.
    QString color = QStringLiteral("#666");
    if (buttonMode == WaveformMode::Scope) color = QStringLiteral("#2196F3");
    if (buttonMode == WaveformMode::Recorder) color = QStringLiteral("#FF9800");
    return base + QStringLiteral("QPushButton {   background-color: %1;   color: white;   font-weight: bold; } "
                                 "QPushButton:hover { background-color: %2; }")
                      .arg(color, color);
}

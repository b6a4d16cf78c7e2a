// The error threshold panel: limits and presets, the scan of one channel,
// the marks it asks the waveform view to draw and the list of exceedances.
#include "panels/ErrorThresholdPanel.h"

#include "waveform/WaveformWidget.h"
#include "waveform/ReadingText.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kLimitRange = 999999.0;
constexpr int kLimitDecimals = 4;
constexpr double kLimitStep = 0.5;
constexpr int kLabelWidth = 40;
constexpr int kRowHeight = 24;

// One preset button: its caption and tooltip as UTF-8 text, and the limits it fills in, in
// degrees.
struct Preset {
    const char* text;
    const char* tip;
    double upper;
    double lower;
};
// The order is tied to the buttons and their slots: index 0 belongs to onPresetSteadyState, 1 to
// onPresetDynamic and 2 to onPresetStartup. Reordering the rows would give a button another's
// limits.
const Preset kPresets[3] = {
    {"稳态2°", "稳态工况：角度误差 ±2°", 2.0, -2.0},
    {"动态5°", "动态工况（加减速）：角度误差 ±5°", 5.0, -5.0},
    {"启动10°", "启动工况（低速）：角度误差 ±10°", 10.0, -10.0},
};

QFont panelFont() { return QFont(QStringLiteral("微软雅黑"), 9); }

// Makes a read-only cell that can still be selected. The caller must hand it to the table with
// setItem, which takes ownership.
QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

ErrorThresholdPanel::ErrorThresholdPanel(WaveformWidget* waveform, QWidget* parent)
    : QWidget(parent), m_waveform(waveform)
{
    // The widgets must exist before the channel list is filled, as populateChannelList reads and
    // writes the combo box at once. A null waveform leaves the panel usable but empty.
    setupUI();
    populateChannelList();
    if (m_waveform) {
        // The samples the list was found in may go without the channel list changing.
        connect(m_waveform, &WaveformWidget::dataLoaded, this, &ErrorThresholdPanel::dropListIfStale);
        connect(m_waveform, &WaveformWidget::liveRunStarted, this, &ErrorThresholdPanel::dropListIfStale);
        connect(m_waveform, &WaveformWidget::samplesCleared, this, &ErrorThresholdPanel::dropListIfStale);
        connect(m_waveform, &WaveformWidget::rulerReadingsCleared, this, &ErrorThresholdPanel::dropListIfStale);
    }
}

void ErrorThresholdPanel::setupUI()
{
    setFont(panelFont());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(6);

    auto* channelRow = new QHBoxLayout();
    auto* channelLabel = new QLabel(QStringLiteral("通道:"), this);
    channelLabel->setFixedWidth(kLabelWidth);
    channelRow->addWidget(channelLabel);
    m_channelCombo = new QComboBox(this);
    channelRow->addWidget(m_channelCombo, 1);
    layout->addLayout(channelRow);

    auto* presetRow = new QHBoxLayout();
    auto* presetLabel = new QLabel(QStringLiteral("预设:"), this);
    presetLabel->setFixedWidth(kLabelWidth);
    presetRow->addWidget(presetLabel);
    for (int i = 0; i < 3; ++i) {
        m_presets[i] = new QPushButton(QString::fromUtf8(kPresets[i].text), this);
        m_presets[i]->setToolTip(QString::fromUtf8(kPresets[i].tip));
        presetRow->addWidget(m_presets[i]);
    }
    layout->addLayout(presetRow);

    auto* form = new QFormLayout();
    form->setSpacing(4);
    // Range and decimals must be set before the value. A new QDoubleSpinBox starts at a minimum of
    // 0, so a start value of -5 would be clamped to 0 if it were set first.
    auto makeLimit = [this](double start) {
        auto* box = new QDoubleSpinBox(this);
        box->setRange(-kLimitRange, kLimitRange);
        box->setDecimals(kLimitDecimals);
        box->setSingleStep(kLimitStep);
        box->setSuffix(QStringLiteral(" °"));
        box->setValue(start);
        return box;
    };
    // The starting limits equal those of the second preset.
    m_upper = makeLimit(5.0);
    m_lower = makeLimit(-5.0);
    form->addRow(QStringLiteral("上限:"), m_upper);
    form->addRow(QStringLiteral("下限:"), m_lower);
    layout->addLayout(form);

    auto* buttonRow = new QHBoxLayout();
    m_applyButton = new QPushButton(QStringLiteral("应用阈值"), this);
    m_clearButton = new QPushButton(QStringLiteral("清除"), this);
    buttonRow->addWidget(m_applyButton);
    buttonRow->addWidget(m_clearButton);
    layout->addLayout(buttonRow);

    layout->addWidget(new QLabel(QStringLiteral("超限点列表:"), this));
    m_table = new QTableWidget(0, COLUMN_COUNT, this);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("#"), QStringLiteral("时间(s)"), QStringLiteral("超限值"), QStringLiteral("类型")});
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(ColNumber, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(ColTime, QHeaderView::Stretch);
    header->setSectionResizeMode(ColValue, QHeaderView::Stretch);
    header->setSectionResizeMode(ColType, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAlternatingRowColors(true);
    layout->addWidget(m_table, 1);

    m_countLabel = new QLabel(QStringLiteral("超限点数: 0"), this);
    layout->addWidget(m_countLabel);

    connect(m_presets[0], &QPushButton::clicked, this, &ErrorThresholdPanel::onPresetSteadyState);
    connect(m_presets[1], &QPushButton::clicked, this, &ErrorThresholdPanel::onPresetDynamic);
    connect(m_presets[2], &QPushButton::clicked, this, &ErrorThresholdPanel::onPresetStartup);
    connect(m_applyButton, &QPushButton::clicked, this, &ErrorThresholdPanel::onApplyThreshold);
    connect(m_clearButton, &QPushButton::clicked, this, &ErrorThresholdPanel::onClearThreshold);
    // currentIndexChanged may be overloaded, depending on the Qt version, so the int form is
    // chosen explicitly.
    connect(m_channelCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ErrorThresholdPanel::onChannelChanged);
    connect(m_table, &QTableWidget::cellClicked, this, &ErrorThresholdPanel::onExceedItemClicked);
}

QString ErrorThresholdPanel::countText() const { return m_countLabel->text(); }

// Changes the two fields and nothing else: the list and the drawn lines keep the limits of the
// last scan until the user applies the new ones.
void ErrorThresholdPanel::setLimits(double upper, double lower)
{
    m_upper->setValue(upper);
    m_lower->setValue(lower);
}

void ErrorThresholdPanel::onPresetSteadyState() { setLimits(kPresets[0].upper, kPresets[0].lower); }
void ErrorThresholdPanel::onPresetDynamic() { setLimits(kPresets[1].upper, kPresets[1].lower); }
void ErrorThresholdPanel::onPresetStartup() { setLimits(kPresets[2].upper, kPresets[2].lower); }

// Resets the rows, their times and the record of the scan together, because a row number is used
// as an index into m_exceedTimes and an empty m_scanned.channel means there is no list. Marks in
// the waveform view are not touched; callers that want them gone clear them first.
void ErrorThresholdPanel::clearList()
{
    m_table->setRowCount(0);
    m_exceedTimes.clear();
    m_scanned = Scanned();
    m_countLabel->setText(QStringLiteral("超限点数: 0"));
}

// Describes the samples the view holds for a channel right now, by serial and generation.
// Comparing two such records tells whether a list still fits its samples without comparing the
// samples themselves. With no view or no such channel, any stays unset.
ErrorThresholdPanel::Scanned ErrorThresholdPanel::scannedNow(const QString& channel) const
{
    Scanned now;
    now.channel = channel;
    if (const ChannelSamples* samples = m_waveform ? m_waveform->channelSamples(channel) : nullptr) {
        now.serial = samples->serial();
        now.generation = samples->generation();
        now.any = true;
    }
    return now;
}

// Keeps the list only while its channel is still selected and its samples have the same serial and
// generation as when they were scanned. Otherwise both the list and the marks go. It is cheap
// enough to connect to several signals, since without a scan it returns at once.
void ErrorThresholdPanel::dropListIfStale()
{
    if (m_scanned.channel.isEmpty()) return;
    const Scanned now = scannedNow(m_scanned.channel);
    if (now.any && now.serial == m_scanned.serial && now.generation == m_scanned.generation &&
        m_channelCombo->currentText() == m_scanned.channel)
        return;
    // The marks must be cleared before clearList, which resets m_scanned and with it the name of
    // the channel they belong to.
    if (m_waveform) m_waveform->clearThresholdVisuals(m_scanned.channel);
    clearList();
}

// Scans the selected channel, has the view draw limits and marks, then fills the table from the
// same indices. If the channel has no times or no values, it returns early and leaves the earlier
// list and marks as they are.
void ErrorThresholdPanel::onApplyThreshold()
{
    const QString channel = m_channelCombo->currentText();
    if (!m_waveform || channel.isEmpty()) return;
    const QMap<QString, QVector<double>>& allValues = m_waveform->getValueData();
    const QMap<QString, QVector<double>>& allTimes = m_waveform->getTimeData();
    const auto valuesIt = allValues.constFind(channel);
    const auto timesIt = allTimes.constFind(channel);
    if (valuesIt == allValues.constEnd() || timesIt == allTimes.constEnd()) return;
    // These copies share their data with the view's arrays until one side changes, so they cost
    // little and keep the scan, the marks and the rows on the same samples.
    const QVector<double> values = *valuesIt;
    const QVector<double> times = *timesIt;
    const double upper = m_upper->value();
    const double lower = m_lower->value();

    QList<int> indices;
    const int n = std::min(values.size(), times.size());
    for (int i = 0; i < n; ++i) {
        const double v = values[i];
        // The limits themselves are allowed: with 5 and -5, a value of 5.0 passes and 5.0001 is
        // listed. NaN and infinite values are skipped, so gaps in a record do not count as
        // exceedances.
        if (std::isfinite(v) && (v > upper || v < lower)) indices.append(i);
    }

    m_waveform->clearThresholdVisuals(channel);
    // Both limits are drawn, 0 included: the view leaves out only NO_THRESHOLD.
    m_waveform->setThresholdLines(channel, upper, lower);
    m_waveform->highlightExceedances(channel, times, values, indices);

    // One block of rows, filled without repainting each: a long record may
    // exceed a limit many thousand times.
    m_table->setUpdatesEnabled(false);
    // Going to 0 rows first deletes the old items; the table then grows to its final size in one
    // step instead of row by row.
    m_table->setRowCount(0);
    m_table->setRowCount(indices.size());
    m_exceedTimes.clear();
    m_exceedTimes.reserve(indices.size());
    for (int row = 0; row < indices.size(); ++row) {
        const int h = indices[row];
        const double v = values[h];
        m_table->setItem(row, ColNumber, cell(QString::number(row + 1)));
        // Times are held in milliseconds and shown in seconds, so 12345 reads 12.345. The
        // unrounded time goes into m_exceedTimes, so a click does not depend on the displayed
        // text.
        m_table->setItem(row, ColTime, cell(QString::number(times[h] / 1000.0, 'f', 3)));
        m_table->setItem(row, ColValue, cell(readingtext::fixed(v, 4)));
        // The upper limit is tested first. If the fields are set crosswise, say upper -1 and lower
        // 1, a value of 0 breaks both and is listed as upper.
        m_table->setItem(row, ColType, cell(v > upper ? QStringLiteral("上限") : QStringLiteral("下限")));
        m_exceedTimes.append(times[h]);
    }
    m_table->setUpdatesEnabled(true);
    m_countLabel->setText(QStringLiteral("超限点数: %1").arg(indices.size()));
    // Recorded once the list is complete; from here on dropListIfStale can compare it with the
    // view.
    m_scanned = scannedNow(channel);
}

// Centres the view on the exceedance of the clicked row. Rows without a stored time are ignored.
void ErrorThresholdPanel::onExceedItemClicked(int row, int)
{
    if (!m_waveform || row < 0 || row >= m_exceedTimes.size()) return;
    const double t = m_exceedTimes[row];
    // Truncated toward zero, as the view takes whole milliseconds.
    m_waveform->setXAxisRange(qlonglong(t - LOCATE_HALF_SPAN_MS), qlonglong(t + LOCATE_HALF_SPAN_MS));
}

// By now the combo box already reports the new channel, so the one whose marks must go is known
// only from m_currentChannel. It is updated after the clearing for that reason.
void ErrorThresholdPanel::onChannelChanged(int)
{
    if (m_waveform && !m_currentChannel.isEmpty()) m_waveform->clearThresholdVisuals(m_currentChannel);
    m_currentChannel = m_channelCombo->currentText();
    clearList();
}

// Removes marks and list but keeps the values in the limit fields, so the same limits can be
// applied again.
void ErrorThresholdPanel::onClearThreshold()
{
    const QString channel = m_channelCombo->currentText();
    if (m_waveform && !channel.isEmpty()) m_waveform->clearThresholdVisuals(channel);
    clearList();
}

void ErrorThresholdPanel::refreshChannelList() { populateChannelList(); }

// Refills the combo box while trying to keep the selection. If the same channel is still there,
// its list and marks survive as long as its samples are unchanged.
void ErrorThresholdPanel::populateChannelList()
{
    if (!m_waveform) return;
    const QString remembered = m_channelCombo->currentText();
    // Clearing and refilling would otherwise fire onChannelChanged and wipe a list that is still
    // valid. The blocker lasts until the function returns, so m_currentChannel has to be set by
    // hand on both paths.
    const QSignalBlocker blocker(m_channelCombo);
    m_channelCombo->clear();
    m_channelCombo->addItems(m_waveform->getChannelNames());
    const int found = m_channelCombo->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0) {
        m_channelCombo->setCurrentIndex(found);
        m_currentChannel = remembered;
        dropListIfStale();
        return;
    }
    // The former channel is gone, so its marks are removed by the remembered name. The combo box
    // has meanwhile selected its first entry, or nothing if there are no channels, and that
    // becomes the current one.
    if (!remembered.isEmpty()) m_waveform->clearThresholdVisuals(remembered);
    m_currentChannel = m_channelCombo->currentText();
    // The list named a channel the view no longer holds.
    dropListIfStale();
}

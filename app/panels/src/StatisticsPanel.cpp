// The statistics panel: its channel choice, the two modes, the table of
// figures and the calculation through the analysis service or directly.
#include "panels/StatisticsPanel.h"

#include "analysis/ErrorAnalysis.h"
#include "analysiscontract/IAnalysisService.h"
#include "waveform/WaveformWidget.h"
#include "waveform/ReadingText.h"
#include "windowfit/PanelSight.h"
#include "windowfit/SteadyLabel.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Used for every figure in the value column.
constexpr int kDecimals = 4;
constexpr int kNameColumnWidth = 80;
constexpr int kRowHeight = 24;
constexpr int kHeaderHeight = 28;
// The deviation is named by its divisor: the statistics algorithm's divides by n.
const char* const kRowNames[StatisticsPanel::ROW_COUNT] = {"RMS", "最大值", "最小值", "平均值", "标准差(n−1)", "峰峰值"};
// The divisor is spelled out because both deviations can be seen for the same samples and differ:
// for 1, 2, 3 dividing by n − 1 gives 1, while dividing by n gives about 0.816.
const char* const kDeviationTip = "样本标准差（除以 n − 1，n 为有效点数）；算法\"基本统计\"的标准差为总体标准差（除以 n）";

QFont panelFont(int points) { return QFont(QStringLiteral("微软雅黑"), points); }

QString countLine(int valid, int total) { return QStringLiteral("有效点数: %1 / %2").arg(valid).arg(total); }

} // namespace

// The controls must exist before the channel list is filled, since filling it ends in a
// calculation that writes to the table. Without a waveform the list stays empty and the table
// keeps its dashes.
StatisticsPanel::StatisticsPanel(WaveformWidget* waveform, QWidget* parent)
    : QWidget(parent), m_waveform(waveform), m_sight(new WindowFit::PanelSight(this, [this] { onCameIntoSight(); }))
{
    setupUI();
    populateChannelList();
    if (m_waveform)
        connect(m_waveform, &WaveformWidget::rulerReadingsCleared, this, &StatisticsPanel::clearRulerRange);
}

void StatisticsPanel::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    auto* channelRow = new QHBoxLayout();
    channelRow->setSpacing(4);
    auto* channelLabel = new QLabel(QStringLiteral("通道:"), this);
    channelLabel->setFont(panelFont(9));
    channelRow->addWidget(channelLabel);
    m_channelCombo = new QComboBox(this);
    m_channelCombo->setFont(panelFont(9));
    m_channelCombo->setMinimumWidth(120);
    channelRow->addWidget(m_channelCombo, 1);
    layout->addLayout(channelRow);

    auto* modeRow = new QHBoxLayout();
    modeRow->setSpacing(8);
    m_allButton = new QRadioButton(QStringLiteral("全量"), this);
    m_allButton->setFont(panelFont(9));
    m_rangeButton = new QRadioButton(QStringLiteral("选段"), this);
    m_rangeButton->setFont(panelFont(9));
    // Checked before the toggled signals are connected, so the starting mode does not set off a
    // calculation on a table that does not exist yet.
    m_rangeButton->setChecked(true);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(m_allButton);
    group->addButton(m_rangeButton);
    m_rangeLabel = new QLabel(QStringLiteral("[X1=--, X2=--]"), this);
    m_rangeLabel->setFont(panelFont(8));
    modeRow->addWidget(m_allButton);
    modeRow->addWidget(m_rangeButton);
    // The range and the count change with every ruler move: no layout pass for them.
    modeRow->addWidget(WindowFit::steadyLabel(m_rangeLabel), 1);
    layout->addLayout(modeRow);

    m_table = new QTableWidget(ROW_COUNT, 2, this);
    m_table->setHorizontalHeaderLabels({QStringLiteral("指标"), QStringLiteral("值")});
    m_table->verticalHeader()->setVisible(false);
    m_table->setColumnWidth(0, kNameColumnWidth);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_table->horizontalHeader()->setFixedHeight(kHeaderHeight);
    m_table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    // Every cell gets its item here, and later updates only replace the text. The row names, the
    // Row values and the arrays built in displayStats must keep the same order, or a figure
    // appears under the wrong name.
    for (int r = 0; r < ROW_COUNT; ++r) {
        auto* name = new QTableWidgetItem(QString::fromUtf8(kRowNames[r]));
        name->setFont(panelFont(9));
        name->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        if (r == RowStdDev) name->setToolTip(QString::fromUtf8(kDeviationTip));
        m_table->setItem(r, 0, name);
        auto* value = new QTableWidgetItem(QStringLiteral("--"));
        value->setFont(panelFont(9));
        value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_table->setItem(r, 1, value);
    }
    layout->addWidget(m_table, 1);

    auto* countRow = new QHBoxLayout();
    countRow->setSpacing(4);
    m_countLabel = new QLabel(countLine(0, 0), this);
    m_countLabel->setFont(panelFont(8));
    countRow->addWidget(WindowFit::steadyLabel(m_countLabel), 1);
    m_refreshButton = new QPushButton(QStringLiteral("刷新"), this);
    m_refreshButton->setFont(panelFont(8));
    countRow->addWidget(m_refreshButton);
    layout->addLayout(countRow);

    connect(m_channelCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &StatisticsPanel::onChannelChanged);
    connect(m_allButton, &QRadioButton::toggled, this, &StatisticsPanel::onModeChanged);
    connect(m_rangeButton, &QRadioButton::toggled, this, &StatisticsPanel::onModeChanged);
    // The button goes straight to recalculate, past the check for unchanged input in
    // updateRulerRange, so a click always works the figures out anew.
    connect(m_refreshButton, &QPushButton::clicked, this, &StatisticsPanel::recalculate);
}

bool StatisticsPanel::rangeMode() const { return m_rangeButton->isChecked(); }

QString StatisticsPanel::valueText(Row row) const
{
    const QTableWidgetItem* item = m_table->item(row, 1);
    return item ? item->text() : QString();
}

QString StatisticsPanel::countText() const { return m_countLabel->text(); }
QString StatisticsPanel::rangeText() const { return m_rangeLabel->text(); }

// Gathers what the figures depend on: channel, mode, rulers and the state of the samples.
// updateRulerRange compares it with the key of the last calculation, so any new input to the
// figures has to be added here too, or a change in it would go unnoticed.
StatisticsPanel::InputKey StatisticsPanel::currentKey() const
{
    InputKey key;
    key.channel = m_currentChannel;
    key.range = rangeMode();
    // Over all samples the rulers do not count, only the samples do.
    key.x1 = key.range ? m_x1 : 0.0;
    key.x2 = key.range ? m_x2 : 0.0;
    // Without a waveform or samples for the channel, the sample fields keep the defaults of
    // InputKey.
    if (const ChannelSamples* samples = m_waveform ? m_waveform->channelSamples(m_currentChannel) : nullptr) {
        key.serial = samples->serial();
        key.generation = samples->generation();
        key.firstIndex = samples->firstIndex();
        key.endIndex = samples->endIndex();
    }
    return key;
}

// Works the figures out without asking whether the input changed; that check belongs to
// updateRulerRange. The old key is dropped first, so leaving early with no channel does not let a
// later ruler report match an outdated key.
void StatisticsPanel::recalculate()
{
    // Counts every run, also one that ends with dashes for want of a channel.
    ++m_calculations;
    m_lastKeyValid = false;
    if (!m_waveform || m_currentChannel.isEmpty()) {
        // The zeros are placeholders only: with shown set to false each cell gets "--".
        const double none[ROW_COUNT] = {};
        showValues(none, false, 0, 0);
        return;
    }
    m_lastKey = currentKey();
    m_lastKeyValid = true;
    // The selection is made here, so both ways of calculating below receive samples already cut to
    // the rulers, or all of them.
    const QVector<double> samples = rangeMode() ? m_waveform->sampleChannelInRange(m_currentChannel, m_x1, m_x2)
                                                : m_waveform->getValueData().value(m_currentChannel);
    // A service, when set, takes precedence and returns its own counts along with the figures.
    if (m_service) {
        TSeries series;
        series.values = samples;
        displayStats(m_service->computeStats(series, TTimeRange{0.0, 0.0, true}));
        return;
    }
    // The direct calculation is shown with counts made here: 1.0, NaN and 3.0 give 2 valid of 3.
    int finite = 0;
    for (double v : samples) finite += std::isfinite(v) ? 1 : 0;
    displayStats(ErrorAnalysis::computeStats(samples), finite, samples.size());
}

// Figures from the service are shown only if it marks them valid and at least one sample counted;
// otherwise the table shows dashes, though the counts still appear.
void StatisticsPanel::displayStats(const TStats& s)
{
    const double values[ROW_COUNT] = {s.rms, s.max, s.min, s.mean, s.stdDev, s.peakToPeak};
    showValues(values, s.valid && s.validCount != 0, s.validCount, s.totalCount);
}

// This result is passed on with separate counts, and the valid count alone decides whether there
// is anything to show.
void StatisticsPanel::displayStats(const ErrorStats& s, int validCount, int totalCount)
{
    const double values[ROW_COUNT] = {s.rms, s.max, s.min, s.mean, s.stdDev, s.peakToPeak};
    showValues(values, validCount != 0, validCount, totalCount);
}

// Both calculations and the empty case end here. Taking the array by reference with its size makes
// the compiler refuse one that does not have exactly one value per row.
void StatisticsPanel::showValues(const double (&values)[ROW_COUNT], bool shown, int validCount, int totalCount)
{
    for (int r = 0; r < ROW_COUNT; ++r)
        if (QTableWidgetItem* item = m_table->item(r, 1))
            item->setText(shown ? readingtext::fixed(values[r], kDecimals) : QStringLiteral("--"));
    m_countLabel->setText(countLine(validCount, totalCount));
}

// The rulers may be crossed, so the bounds are put in order first: 7.5 and 2.0 become X1=2.0 and
// X2=7.5.
void StatisticsPanel::updateRulerRange(double x1, double x2)
{
    m_x1 = std::min(x1, x2);
    m_x2 = std::max(x1, x2);
    // The rulers report every tick of a live view: out of sight, the panel
    // keeps the range and works out its figures when it appears.
    m_rangeStale = m_sight->outOfSight();
    // Leaves before the label is touched, so the range text and the figures fall behind together
    // and catch up together in onCameIntoSight.
    if (m_rangeStale) return;
    // Rounded for display only: a ruler at 2.04 reads 2.0 here, while the calculation uses the
    // full value.
    m_rangeLabel->setText(
        QStringLiteral("[X1=%1, X2=%2]").arg(QString::number(m_x1, 'f', 1), QString::number(m_x2, 'f', 1)));
    // The view reads its rulers again whenever its samples change (every tick
    // of a run, its end): the figures follow, over the rulers' range or over
    // all samples. It reports once per curve: the same range over the same
    // samples gives the same figures, so they are worked out once.
    if (m_lastKeyValid && currentKey() == m_lastKey) return;
    recalculate();
}

// Also drops a range still waiting to be shown. If the stale mark stayed, coming into sight would
// replay the zeros as a real range and print X1=0.0 over the dashes.
void StatisticsPanel::clearRulerRange()
{
    m_x1 = m_x2 = 0.0;
    m_rangeStale = false;
    m_lastKeyValid = false;
    m_rangeLabel->setText(QStringLiteral("[X1=--, X2=--]"));
    // The figures described those samples too.
    recalculate();
}

void StatisticsPanel::onCameIntoSight()
{
    // Replays the stored range through the normal path, which also clears the stale mark. If
    // neither range nor samples have changed since the last calculation, only the label is
    // written.
    if (m_rangeStale) updateRulerRange(m_x1, m_x2);
}

// Reads the mode from the button and not from the signal, because one switch reports both the
// button going off and the one going on. The range text has no meaning over all samples, so it is
// hidden then.
void StatisticsPanel::onModeChanged()
{
    m_rangeLabel->setVisible(rangeMode());
    recalculate();
}

void StatisticsPanel::onChannelChanged(int index)
{
    // A combo box reports index -1 when it has no current entry; the channel in use is then left
    // as it is.
    if (index < 0 || index >= m_channelCombo->count()) return;
    m_currentChannel = m_channelCombo->itemText(index);
    recalculate();
}

void StatisticsPanel::refreshChannelList() { populateChannelList(); }

// Rebuilds the list and keeps the chosen channel if it still exists. With B chosen, a new list of
// A, B, C stays on B, while A, C falls back to A; an empty list clears the choice, and the table
// turns to dashes.
void StatisticsPanel::populateChannelList()
{
    if (!m_waveform) return;
    const QStringList names = m_waveform->getChannelNames();
    const QString remembered = m_currentChannel;
    {
        // Clearing and refilling would otherwise fire onChannelChanged for passing selections,
        // overwriting m_currentChannel and calculating for a channel nobody chose.
        const QSignalBlocker blocker(m_channelCombo);
        m_channelCombo->clear();
        m_channelCombo->addItems(names);
        if (!remembered.isEmpty() && names.contains(remembered)) {
            m_channelCombo->setCurrentText(remembered);
        } else if (names.isEmpty()) {
            m_currentChannel.clear();
        } else {
            m_currentChannel = names.first();
            m_channelCombo->setCurrentIndex(0);
        }
    }
    // Runs once after the blocker is gone, and also when the channel kept its name, since the
    // samples behind that name may be different ones.
    recalculate();
}

// The gain scan dialog's window: its configuration panel, the map and the
// recommendation table, the channel pre-selection and the grid count.
#include "algorithms/GainScanDialog.h"

#include "algorithms/ContourPlotWidget.h"
#include "windowfit/WindowFit.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Builds the gain scan window and keeps its inputs consistent, while the scan itself runs in a
// GainScanner child. The constructor creates the scanner, then the widgets, then the signal
// connections, because each step uses what the one before it made. The owner fills in channel
// names and motor values through the two setters, and the widgets themselves hold the settings
// until a scan reads them. Range edits lead to a recount of the grid, and the scanner's signals
// lead to the handlers that show progress and results. Closing or destroying the dialog cancels a
// scan that is still running.
constexpr int kWidth = 1100;
constexpr int kHeight = 700;
constexpr int kConfigMinWidth = 240;
constexpr int kConfigMaxWidth = 600;
constexpr double kGainLimit = 10000.0;
constexpr int kGainDecimals = 4;

// The order matters: a new QDoubleSpinBox keeps two decimals and a range of 0 to 99.99, and
// setValue rounds and clamps to whatever is set at that moment. Setting 0.0001 before
// setDecimals(4) would store 0. The box has no parent yet; the layout it is added to passes it to
// the group.
QDoubleSpinBox* spinBox(double min, double max, int decimals, double value)
{
    auto* box = new QDoubleSpinBox;
    box->setRange(min, max);
    box->setDecimals(decimals);
    box->setValue(value);
    return box;
}

// Aliases tried per channel box, in order; a name containing one (in any
// letter case) is chosen.
const QStringList kChannelAliases[] = {
    {"ud", "Ud", "UD", "u_d"},
    {"uq", "Uq", "UQ", "u_q"},
    {"id", "Id", "ID", "i_d"},
    {"iq", "Iq", "IQ", "i_q"},
    {"omega", "speed", "n", "rpm", "vel"},
    {"theta", "angle", "actual", "real", "true"},
};

} // namespace

GainScanDialog::GainScanDialog(QWidget* parent) : QDialog(parent)
{
    m_scanner = new GainScanner(this);
    // Must come before the connects below, which need the buttons and range boxes it creates. The
    // start values of the boxes are set in here too, before anything listens to valueChanged.
    setupUI();
    WindowFit::fitWhenShown(this); // 1100 x 700 is more than some screens have
    connect(m_startButton, &QPushButton::clicked, this, &GainScanDialog::onStartScan);
    connect(m_stopButton, &QPushButton::clicked, this, &GainScanDialog::onCancelScan);
    connect(m_applyButton, &QPushButton::clicked, this, &GainScanDialog::onApplyOptimal);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::close);
    // Relies on K1Min, K1Max and K1Step being consecutive indices into m_range, with nothing else
    // between them; the K2 loop does the same.
    for (int box = K1Min; box <= K1Step; ++box)
        connect(m_range[box], QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &GainScanDialog::onK1RangeChanged);
    for (int box = K2Min; box <= K2Step; ++box)
        connect(m_range[box], QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &GainScanDialog::onK2RangeChanged);
    connect(m_scanner, &GainScanner::pointCompleted, this, &GainScanDialog::onPointCompleted);
    connect(m_scanner, &GainScanner::progressChanged, this, &GainScanDialog::onProgressChanged);
    connect(m_scanner, &GainScanner::finished, this, &GainScanDialog::onScanFinished);
    connect(m_scanner, &GainScanner::error, this, &GainScanDialog::onScanError);
    // The argument means "a scan is running", so false unlocks the inputs and the start button and
    // disables the stop button.
    setControlsEnabled(false);
    // The start values were set before the signals were connected, so without this call the three
    // counts would stay at "--" until the first edit.
    updateGridPointCount();
}

// Destroying the dialog does not pass through closeEvent, so a running scan has to be cancelled
// here as well.
GainScanDialog::~GainScanDialog()
{
    // The scanner, a child, waits for its worker when it goes.
    if (m_scanner->isRunning()) m_scanner->cancel();
}

void GainScanDialog::setupUI()
{
    setWindowTitle(tr("观测器增益扫描"));
    resize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Horizontal);
    // The settings scroll when the screen is lower than they are tall: the
    // window never needs more height than the screen has.
    auto* config = new QScrollArea;
    config->setWidget(setupConfigPanel());
    // The panel follows the width of the scroll area. With the horizontal bar switched off,
    // anything wider than the viewport would be cut off, so only the height scrolls.
    config->setWidgetResizable(true);
    config->setFrameShape(QFrame::NoFrame);
    config->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    config->setMinimumWidth(kConfigMinWidth);
    config->setMaximumWidth(kConfigMaxWidth);
    splitter->addWidget(config);

    auto* right = new QSplitter(Qt::Vertical);
    auto* contourGroup = new QGroupBox(tr("K1-K2 等高线图"));
    auto* contourLayout = new QVBoxLayout(contourGroup);
    m_contour = new ContourPlotWidget;
    contourLayout->addWidget(m_contour);
    right->addWidget(contourGroup);
    auto* topGroup = new QGroupBox(tr("Top 5 推荐"));
    auto* topLayout = new QVBoxLayout(topGroup);
    // The five columns match the five headers below and the five texts that populateTopNTable
    // writes per row; change all three together.
    m_topTable = new QTableWidget(0, 5);
    m_topTable->setHorizontalHeaderLabels({"#", "K1", "K2", tr("目标值"), tr("状态")});
    m_topTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Whole-row, single selection fits onApplyOptimal, which takes the current row as the index of
    // the recommendation to apply.
    m_topTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_topTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_topTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_topTable->verticalHeader()->setVisible(false); // the rank is the first column
    topLayout->addWidget(m_topTable);
    right->addWidget(topGroup);
    // Spare height is shared about 3 to 1 between map and table. In the outer splitter the factors
    // 0 and 1 give spare width to the right side, so the settings keep theirs.
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 1);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);

    m_progress = new QProgressBar;
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    layout->addWidget(m_progress);
    auto* bottom = new QHBoxLayout;
    m_status = new QLabel(tr("就绪"));
    bottom->addWidget(m_status);
    bottom->addStretch();
    m_closeButton = new QPushButton(tr("关闭"));
    bottom->addWidget(m_closeButton);
    layout->addLayout(bottom);
}

// Fills three consecutive entries of m_range from first on, in the order minimum, maximum, step;
// the index constants must keep that order, since other methods read the boxes by name. The count
// label is returned through countLabel so that the caller's member points to it.
QWidget* GainScanDialog::setupRangeGroup(const QString& title, int first, QLabel** countLabel)
{
    auto* group = new QGroupBox(title);
    auto* form = new QFormLayout(group);
    m_range[first] = spinBox(-kGainLimit, kGainLimit, kGainDecimals, 0.0);
    m_range[first + 1] = spinBox(-kGainLimit, kGainLimit, kGainDecimals, 1.0);
    // The step cannot go below 0.0001, the smallest value four decimals can show, so a zero or
    // negative step cannot be entered.
    m_range[first + 2] = spinBox(0.0001, kGainLimit, kGainDecimals, 0.1);
    form->addRow(tr("最小值:"), m_range[first]);
    form->addRow(tr("最大值:"), m_range[first + 1]);
    form->addRow(tr("步长:"), m_range[first + 2]);
    *countLabel = new QLabel(QStringLiteral("--"));
    form->addRow(tr("点数:"), *countLabel);
    return group;
}

// The boxes stay empty until setAvailableChannels fills them; an empty box gives the scan an empty
// input vector.
QWidget* GainScanDialog::setupChannelGroup()
{
    auto* group = new QGroupBox(tr("算法输入通道"));
    auto* form = new QFormLayout(group);
    // The order of the captions is the box index. The rows of kChannelAliases and the input list
    // in buildConfigFromUI use the same order, so a channel added or moved in one must be changed
    // in all three.
    const QString captions[CHANNEL_BOX_COUNT] = {tr("Ud:"), tr("Uq:"), tr("Id:"), tr("Iq:"), tr("ω (omega):"),
                                                 tr("实际值:")};
    for (int box = 0; box < CHANNEL_BOX_COUNT; ++box) {
        m_channels[box] = new QComboBox;
        form->addRow(captions[box], m_channels[box]);
    }
    return group;
}

// These are only start values; setMotorParameters overwrites them. The inductances get eight
// decimals because they are small: 0.00012345 H would become 0.0001 with four.
QWidget* GainScanDialog::setupMotorGroup()
{
    auto* group = new QGroupBox(tr("电机参数"));
    auto* form = new QFormLayout(group);
    m_rs = spinBox(0, 1000, 6, 0.1);
    m_ld = spinBox(0, 10, 8, 0.001);
    m_lq = spinBox(0, 10, 8, 0.001);
    m_psiF = spinBox(0, 10, 6, 0.01);
    m_polePairs = new QSpinBox;
    m_polePairs->setRange(1, 100);
    m_polePairs->setValue(4);
    form->addRow(tr("Rs (Ω):"), m_rs);
    form->addRow(tr("Ld (H):"), m_ld);
    form->addRow(tr("Lq (H):"), m_lq);
    form->addRow(tr("ψf (Wb):"), m_psiF);
    form->addRow(tr("极对数:"), m_polePairs);
    return group;
}

QWidget* GainScanDialog::setupConfigPanel()
{
    auto* panel = new QGroupBox(tr("扫描配置"));
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(setupRangeGroup(tr("K1 范围"), K1Min, &m_k1Count));
    layout->addWidget(setupRangeGroup(tr("K2 范围"), K2Min, &m_k2Count));
    auto* totalRow = new QHBoxLayout;
    totalRow->addWidget(new QLabel(tr("总扫描点数:")));
    m_totalCount = new QLabel(QStringLiteral("--"));
    m_totalCount->setStyleSheet(QStringLiteral("font-weight: bold; color: blue;"));
    totalRow->addWidget(m_totalCount);
    totalRow->addStretch();
    layout->addLayout(totalRow);

    auto* objectiveGroup = new QGroupBox(tr("优化目标"));
    auto* objectiveLayout = new QVBoxLayout(objectiveGroup);
    m_objective = new QComboBox;
    // The number stored with each entry is what the scan receives and what objectiveLabel
    // compares, so the texts can be translated or reordered without changing the meaning.
    m_objective->addItem(tr("RMS 最小（整体精度）"), 0);
    m_objective->addItem(tr("最大误差最小（极端工况）"), 1);
    objectiveLayout->addWidget(m_objective);
    layout->addWidget(objectiveGroup);
    layout->addWidget(setupChannelGroup());

    auto* sampleGroup = new QGroupBox(tr("采样时间"));
    auto* sampleLayout = new QVBoxLayout(sampleGroup);
    m_sampleTime = spinBox(0.000001, 1, 6, 0.0001);
    m_sampleTime->setSuffix(QStringLiteral(" s"));
    sampleLayout->addWidget(m_sampleTime);
    layout->addWidget(sampleGroup);
    layout->addWidget(setupMotorGroup());

    auto* buttons = new QHBoxLayout;
    m_startButton = new QPushButton(tr("开始扫描"));
    m_stopButton = new QPushButton(tr("停止"));
    m_applyButton = new QPushButton(tr("应用最优"));
    // Nothing can be stopped or applied before the first scan. setControlsEnabled later switches
    // the stop button, and onScanFinished the apply button.
    m_stopButton->setEnabled(false);
    m_applyButton->setEnabled(false);
    buttons->addWidget(m_startButton);
    buttons->addWidget(m_stopButton);
    buttons->addWidget(m_applyButton);
    layout->addLayout(buttons);
    layout->addStretch();
    return panel;
}

// Replaces the choices in every box, so earlier manual selections are lost. The order of the
// aliases decides, not the order of the channels: with "rpm" and "speed" available, the omega box
// takes "speed", because that alias is tried first. If no alias matches, the box stays on the
// first channel, which Qt selects when an empty box is filled.
void GainScanDialog::setAvailableChannels(const QStringList& channels)
{
    m_availableChannels = channels;
    for (int box = 0; box < CHANNEL_BOX_COUNT; ++box) {
        QComboBox* chooser = m_channels[box];
        chooser->clear();
        chooser->addItems(channels);
        for (const QString& alias : kChannelAliases[box]) {
            const int found = chooser->findText(alias, Qt::MatchContains);
            if (found < 0) continue;
            chooser->setCurrentIndex(found);
            break;
        }
    }
}

// Each value is rounded and clamped by its box without notice, and the scan later reads the box: a
// sample time of 0.0000001 becomes 0.000001, and a pole pair count of 0 becomes 1.
void GainScanDialog::setMotorParameters(const MotorParams& motor, double sampleTime)
{
    m_rs->setValue(motor.rs);
    m_ld->setValue(motor.ld);
    m_lq->setValue(motor.lq);
    m_psiF->setValue(motor.psiF);
    m_polePairs->setValue(motor.polePairs);
    m_sampleTime->setValue(sampleTime);
}

// Locks the inputs during a scan so that the window keeps showing the settings the scan was
// started with. The apply button is left out because it depends on whether there are
// recommendations, not on running.
void GainScanDialog::setControlsEnabled(bool running)
{
    m_startButton->setEnabled(!running);
    m_stopButton->setEnabled(running);
    QWidget* inputs[] = {m_objective, m_sampleTime, m_rs, m_ld, m_lq, m_psiF, m_polePairs};
    for (QWidget* input : inputs) input->setEnabled(!running);
    for (QDoubleSpinBox* box : m_range) box->setEnabled(!running);
    for (QComboBox* box : m_channels) box->setEnabled(!running);
}

void GainScanDialog::onK1RangeChanged() { updateGridPointCount(); }

void GainScanDialog::onK2RangeChanged() { updateGridPointCount(); }

// Uses the same generateGrid as onStartScan, so the counts shown are those of the grid the map
// will get.
void GainScanDialog::updateGridPointCount()
{
    const int k1 = GainScanner::generateGrid(m_range[K1Min]->value(), m_range[K1Max]->value(), m_range[K1Step]->value())
                       .size();
    const int k2 = GainScanner::generateGrid(m_range[K2Min]->value(), m_range[K2Max]->value(), m_range[K2Step]->value())
                       .size();
    // Widened before multiplying: two axes of 50,000 points make 2,500,000,000, more than a 32-bit
    // int holds.
    const qint64 total = qint64(k1) * k2;
    m_k1Count->setText(QString::number(k1));
    m_k2Count->setText(QString::number(k2));
    m_totalCount->setText(QString::number(total));
    // The larger limit is tested first, and both tests are strict, so a total of exactly
    // MAX_GRID_POINTS is not red. The colour only informs; it does not disable the start button.
    const char* colour = total > MAX_GRID_POINTS ? "red" : total > ORANGE_GRID_POINTS ? "orange" : "blue";
    m_totalCount->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(QLatin1String(colour)));
}

// The close button ends up here too, through QDialog::close. The event is accepted in either case,
// so a running scan never keeps the window open.
void GainScanDialog::closeEvent(QCloseEvent* event)
{
    if (m_scanner->isRunning()) m_scanner->cancel();
    event->accept();
}

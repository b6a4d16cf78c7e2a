/*
 * Gathers what a CSV export needs: the ticked channels, a time window in milliseconds, a
 * downsampling step and a target path. The constructor builds the widgets first and then fills
 * them, and from there changes to the channel list or the path run updateExportButtonState(),
 * which decides whether the export button works. onExportClicked() is the one place that accepts:
 * it settles how an existing file may be treated and keeps the answer in m_leave. The getters read
 * the widgets directly, so the caller asks them after acceptance.
 */
#include "datadialogs/ExportDataDialog.h"

#include "ExactTimeField.h"
#include "filesaving/FileSaving.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

// The time bounds are set in the initialiser list because setupUI() already needs them for the
// spin box ranges. setupUI() has also connected itemChanged by the time the items are added, so
// the counter follows while the list fills.
ExportDataDialog::ExportDataDialog(const QStringList& channelNames, double dataStartMs, double dataEndMs,
                                   double visibleStartMs, double visibleEndMs, QWidget* parent)
    : QDialog(parent),
      m_dataStartTime(dataStartMs),
      m_dataEndTime(dataEndMs),
      m_visibleStartTime(visibleStartMs),
      m_visibleEndTime(visibleEndMs)
{
    setupUI();
    for (const QString& name : channelNames) {
        auto* item = new QListWidgetItem(name, m_channelList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    updateExportButtonState();
    // The proposal has no folder, so it is a relative path until the user browses or types one.
    // Setting it fires textChanged, which enables the button if there is at least one channel.
    m_pathEdit->setText(QStringLiteral("export_") +
                        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")) +
                        QStringLiteral(".csv"));
}

ExportDataDialog::~ExportDataDialog() = default;

void ExportDataDialog::setupUI()
{
    setWindowTitle(tr("导出数据为 CSV"));
    resize(520, 540);
    auto* layout = new QVBoxLayout(this);

    auto* channelBox = new QGroupBox(tr("导出通道"), this);
    auto* channelLayout = new QVBoxLayout(channelBox);
    m_channelList = new QListWidget(channelBox);
    m_channelList->setSelectionMode(QAbstractItemView::NoSelection);
    m_selectionLabel = new QLabel(tr("已选 0 / 0 个通道"), channelBox);
    channelLayout->addWidget(m_channelList);
    channelLayout->addWidget(m_selectionLabel);
    layout->addWidget(channelBox);

    auto* timeBox = new QGroupBox(tr("时间范围 (ms)"), this);
    auto* grid = new QGridLayout(timeBox);
    m_startSpin = new QDoubleSpinBox(timeBox);
    m_endSpin = new QDoubleSpinBox(timeBox);
    for (QDoubleSpinBox* spin : {m_startSpin, m_endSpin}) {
        // The spin box rounds its bounds and its value to these three decimals. That is why the
        // unrounded bounds are handed to exacttime::setTime() separately below.
        spin->setDecimals(3);
        spin->setSuffix(QStringLiteral(" ms"));
        spin->setRange(m_dataStartTime, m_dataEndTime);
    }
    exacttime::setTime(m_startSpin, m_dataStartTime, m_dataStartTime, m_dataEndTime);
    // With data ending at 12.34567 the field shows 12.346, yet endTime() still returns 12.34567 as
    // long as the shown value is unchanged. Without this the last sample could fall outside the
    // window.
    exacttime::setTime(m_endSpin, m_dataEndTime, m_dataStartTime, m_dataEndTime);
    m_visibleRangeCheck = new QCheckBox(tr("仅导出显示窗口数据"), timeBox);
    grid->addWidget(new QLabel(tr("开始时间:"), timeBox), 0, 0);
    grid->addWidget(m_startSpin, 0, 1);
    grid->addWidget(new QLabel(tr("结束时间:"), timeBox), 1, 0);
    grid->addWidget(m_endSpin, 1, 1);
    grid->addWidget(m_visibleRangeCheck, 2, 0, 1, 2);
    layout->addWidget(timeBox);

    auto* stepBox = new QGroupBox(tr("降采样"), this);
    auto* stepRow = new QHBoxLayout(stepBox);
    m_stepSpin = new QSpinBox(stepBox);
    // The lower bound of 1 keeps downsampleStep() from ever being zero or negative.
    m_stepSpin->setRange(1, 10000);
    m_stepSpin->setValue(1);
    m_stepHintLabel = new QLabel(tr("1=全量，N=每 N 点取 1"), stepBox);
    m_stepHintLabel->setStyleSheet(QStringLiteral("color: gray;"));
    stepRow->addWidget(new QLabel(tr("步长:"), stepBox));
    stepRow->addWidget(m_stepSpin);
    stepRow->addWidget(m_stepHintLabel);
    stepRow->addStretch();
    layout->addWidget(stepBox);

    auto* pathBox = new QGroupBox(tr("导出文件路径"), this);
    auto* pathRow = new QHBoxLayout(pathBox);
    m_pathEdit = new QLineEdit(pathBox);
    m_browseButton = new QPushButton(tr("浏览..."), pathBox);
    pathRow->addWidget(m_pathEdit, 1);
    pathRow->addWidget(m_browseButton);
    layout->addWidget(pathBox);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    m_exportButton = new QPushButton(tr("导出"), this);
    // Enter in a text field presses this button, but only while updateExportButtonState() has it
    // enabled.
    m_exportButton->setDefault(true);
    m_cancelButton = new QPushButton(tr("取消"), this);
    buttons->addWidget(m_exportButton);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);

    connect(m_browseButton, &QPushButton::clicked, this, &ExportDataDialog::onBrowseClicked);
    connect(m_exportButton, &QPushButton::clicked, this, &ExportDataDialog::onExportClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &ExportDataDialog::onCancelClicked);
    connect(m_visibleRangeCheck, &QCheckBox::toggled, this, &ExportDataDialog::onVisibleRangeToggled);
    connect(m_channelList, &QListWidget::itemChanged, this, &ExportDataDialog::onChannelItemChanged);
    connect(m_pathEdit, &QLineEdit::textChanged, this, &ExportDataDialog::updateExportButtonState);
}

// Goes by the check marks, since row selection is turned off for this list.
int ExportDataDialog::checkedCount() const
{
    int n = 0;
    for (int row = 0; row < m_channelList->count(); ++row)
        if (m_channelList->item(row)->checkState() == Qt::Checked) ++n;
    return n;
}

// Keeps the counter and the button in step. A path of nothing but spaces counts as empty, as it
// does in filePath().
void ExportDataDialog::updateExportButtonState()
{
    const int n = checkedCount();
    m_selectionLabel->setText(tr("已选 %1 / %2 个通道").arg(n).arg(m_channelList->count()));
    m_exportButton->setEnabled(n >= 1 && !m_pathEdit->text().trimmed().isEmpty());
}

void ExportDataDialog::onChannelItemChanged() { updateExportButtonState(); }

// Ticking locks both fields and overwrites them with the visible range, held within the data. With
// data from 0 to 1000 and a view from -50 to 400 the window becomes 0 to 400. Unticking only
// unlocks the fields: they keep the visible range, and the earlier values do not come back.
void ExportDataDialog::onVisibleRangeToggled(bool checked)
{
    m_startSpin->setEnabled(!checked);
    m_endSpin->setEnabled(!checked);
    if (!checked) return;
    exacttime::setTime(m_startSpin, m_visibleStartTime, m_dataStartTime, m_dataEndTime);
    exacttime::setTime(m_endSpin, m_visibleEndTime, m_dataStartTime, m_dataEndTime);
}

void ExportDataDialog::onBrowseClicked()
{
    const QString chosen = QFileDialog::getSaveFileName(this, tr("选择导出文件"), m_pathEdit->text(),
                                                        tr("CSV 文件 (*.csv);;所有文件 (*)"));
    if (chosen.isEmpty()) return;
    // Remembered because the save dialog has already asked about replacing this file.
    // onExportClicked() compares it with the final path, so a path edited afterwards counts as
    // typed.
    m_chosenInFileDialog = chosen;
    m_pathEdit->setText(chosen);
}

void ExportDataDialog::onExportClicked()
{
    // The same two conditions that enable the button, tested again before the user is asked about
    // an existing file.
    if (checkedCount() == 0) {
        QMessageBox::warning(this, tr("提示"), tr("请至少选择一个通道"), QMessageBox::Ok);
        return;
    }
    if (filePath().isEmpty()) {
        QMessageBox::warning(this, tr("提示"), tr("请选择导出文件路径"), QMessageBox::Ok);
        return;
    }
    // A path typed (or proposed) over an existing file is asked about here;
    // "no" leaves the dialog open for another name.
    const filesaving::Origin origin =
        filePath() == m_chosenInFileDialog ? filesaving::Origin::SaveDialog : filesaving::Origin::Typed;
    // No value means the user did not agree, and the dialog stays open. The answer must be in
    // m_leave before accept(), because the caller reads it once exec() returns.
    const std::optional<userfile::Leave> leave = filesaving::leaveToWrite(this, filePath(), origin);
    if (!leave) return;
    m_leave = *leave;
    accept();
}

void ExportDataDialog::onCancelClicked() { reject(); }

// The names come back in list order, which is the order they were passed to the constructor. With
// nothing ticked the result is empty.
QStringList ExportDataDialog::selectedChannels() const
{
    QStringList names;
    for (int row = 0; row < m_channelList->count(); ++row) {
        const QListWidgetItem* item = m_channelList->item(row);
        if (item->checkState() == Qt::Checked) names << item->text();
    }
    return names;
}

// Read through exacttime, since the spin box's own value() is rounded to three decimals.
double ExportDataDialog::startTime() const { return exacttime::time(m_startSpin); }

double ExportDataDialog::endTime() const { return exacttime::time(m_endSpin); }

int ExportDataDialog::downsampleStep() const { return m_stepSpin->value(); }

// onExportClicked() uses this same trimmed text, so the path the user was asked about is the one
// the caller gets.
QString ExportDataDialog::filePath() const { return m_pathEdit->text().trimmed(); }

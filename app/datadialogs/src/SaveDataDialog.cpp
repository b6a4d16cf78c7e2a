/*
 * Asks the user for a name, a file format and a time range in ms, and holds the answers for the
 * caller to read once the dialog is accepted. The constructor builds the widgets first and then
 * fills them, and a flag fixed there reduces the dialog to the name row for an annotation segment.
 * The caller may supply a visible range and a function that proposes unused names before showing
 * it. Pressing OK checks the name, settles a clash with the user and only then stores the accepted
 * name and format; the times are read straight from the spin boxes.
 */
#include "datadialogs/SaveDataDialog.h"

#include "ExactTimeField.h"
#include "data/DataNameRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const char* const kButtonStyle = "QPushButton { padding: 2px 10px; min-width: 50px; }";
}

SaveDataDialog::SaveDataDialog(double startTime, double endTime, bool isAnnotationSegment, QWidget* parent)
    : QDialog(parent),
      m_fullStartTime(startTime),
      m_fullEndTime(endTime),
      m_visibleStartTime(startTime),
      m_visibleEndTime(endTime),
      m_isAnnotationSegment(isAnnotationSegment)
{
    // Must run first, because the name field and both spin boxes used below are created in it. It
    // also sets three decimals before the range is given; QDoubleSpinBox rounds its bounds to the
    // decimals in force, so an end of 12.3456 becomes 12.346 here.
    setupUI();
    const QString prefix = m_isAnnotationSegment ? QStringLiteral("segment") : QStringLiteral("rawdata");
    m_nameEdit->setText(prefix + QLatin1Char('_') +
                        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")));
    // A new QDoubleSpinBox covers only 0 to 99.99 and clamps whatever lies beyond, so the range is
    // opened to the full span before the times go in.
    for (QDoubleSpinBox* spin : {m_startSpin, m_endSpin}) spin->setRange(startTime, endTime);
    exacttime::setTime(m_startSpin, startTime, startTime, endTime);
    exacttime::setTime(m_endSpin, endTime, startTime, endTime);
}

void SaveDataDialog::setupUI()
{
    setWindowTitle(m_isAnnotationSegment ? QStringLiteral("保存标注片段") : QStringLiteral("保存波形数据"));
    resize(m_isAnnotationSegment ? QSize(400, 150) : QSize(576, 360));
    auto* layout = new QVBoxLayout(this);

    auto* nameRow = new QHBoxLayout();
    m_nameLabel = new QLabel(QStringLiteral("名称:"), this);
    m_nameEdit = new QLineEdit(this);
    nameRow->addWidget(m_nameLabel);
    nameRow->addWidget(m_nameEdit);
    layout->addLayout(nameRow);

    // The format, time and checkbox widgets are created in both modes, because the getters, the OK
    // handler and the connections below use them even when they are not shown.
    m_formatLabel = new QLabel(QStringLiteral("文件格式:"), this);
    m_formatCombo = new QComboBox(this);
    // The enum value travels as item data, so the OK handler reads the format without depending on
    // the order or wording of the entries.
    m_formatCombo->addItem(QStringLiteral("XCPDATA 格式 (*.xcpdata)"), int(XCPDATA));
    m_formatCombo->addItem(QStringLiteral("MDF4 格式 (*.mf4)"), int(MDF4));
    m_formatCombo->setCurrentIndex(0);

    m_timeGroup = new QGroupBox(QStringLiteral("时间范围 (ms)"), this);
    auto* grid = new QGridLayout(m_timeGroup);
    m_startSpin = new QDoubleSpinBox(m_timeGroup);
    m_endSpin = new QDoubleSpinBox(m_timeGroup);
    for (QDoubleSpinBox* spin : {m_startSpin, m_endSpin}) {
        spin->setDecimals(3);
        spin->setSuffix(QStringLiteral(" ms"));
    }
    grid->addWidget(new QLabel(QStringLiteral("开始时间:"), m_timeGroup), 0, 0);
    grid->addWidget(m_startSpin, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("结束时间:"), m_timeGroup), 1, 0);
    grid->addWidget(m_endSpin, 1, 1);

    m_visibleRangeCheck = new QCheckBox(QStringLiteral("仅保存显示窗口数据"), this);
    m_visibleRangeCheck->setChecked(false);

    if (m_isAnnotationSegment) {
        // These widgets are children of the dialog but belong to no layout in this mode. Left
        // visible, they would be drawn at the dialog's top left corner, over the name row. Hiding
        // the group box hides the spin boxes inside it as well. The casts give the list a single
        // element type.
        for (QWidget* hidden : {static_cast<QWidget*>(m_formatLabel), static_cast<QWidget*>(m_formatCombo),
                                static_cast<QWidget*>(m_timeGroup), static_cast<QWidget*>(m_visibleRangeCheck)})
            hidden->hide();
    } else {
        auto* formatRow = new QHBoxLayout();
        formatRow->addWidget(m_formatLabel);
        formatRow->addWidget(m_formatCombo, 1);
        layout->addLayout(formatRow);
        layout->addWidget(m_timeGroup);
        layout->addWidget(m_visibleRangeCheck);
    }

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    m_okButton = new QPushButton(QStringLiteral("确定"), this);
    m_cancelButton = new QPushButton(QStringLiteral("取消"), this);
    for (QPushButton* button : {m_okButton, m_cancelButton}) {
        button->setFixedHeight(26);
        button->setStyleSheet(QLatin1String(kButtonStyle));
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);

    connect(m_visibleRangeCheck, &QCheckBox::stateChanged, this, &SaveDataDialog::updateTimeRangeByCheckbox);
    connect(m_okButton, &QPushButton::clicked, this, &SaveDataDialog::onOkButtonClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &SaveDataDialog::onCancelButtonClicked);
}

// After OK this is the name that was settled there, which can differ from the typed text when the
// user agreed to another one. Before that it is the raw, unchecked text of the field.
QString SaveDataDialog::dataName() const
{
    return m_acceptedName.isEmpty() ? m_nameEdit->text() : m_acceptedName;
}

double SaveDataDialog::startTime() const { return exacttime::time(m_startSpin); }

double SaveDataDialog::endTime() const { return exacttime::time(m_endSpin); }

bool SaveDataDialog::isSaveVisibleRangeOnly() const { return m_visibleRangeCheck->isChecked(); }

// Only stores the range; the spin boxes take it up when the checkbox next changes state. Call it
// before the user can tick the box.
void SaveDataDialog::setVisibleTimeRange(double start, double end)
{
    m_visibleStartTime = start;
    m_visibleEndTime = end;
}

// Ticking loads the visible range, unticking restores the full one, and either replaces times
// typed by hand. The limits passed along stay those of the full range: with 0 to 1000 full and 200
// to 300 visible, ticking shows 200 and 300 while the limits remain 0 and 1000.
void SaveDataDialog::updateTimeRangeByCheckbox()
{
    const bool visibleOnly = m_visibleRangeCheck->isChecked();
    exacttime::setTime(m_startSpin, visibleOnly ? m_visibleStartTime : m_fullStartTime, m_fullStartTime,
                       m_fullEndTime);
    exacttime::setTime(m_endSpin, visibleOnly ? m_visibleEndTime : m_fullEndTime, m_fullStartTime, m_fullEndTime);
}

// Applies the function at once to the name in the field, so the proposal is already a free one,
// and keeps it for the check on OK. An empty function leaves the text alone and turns the clash
// check off.
void SaveDataDialog::setFreeName(std::function<QString(const QString&)> freeName)
{
    m_freeName = std::move(freeName);
    if (m_freeName) m_nameEdit->setText(m_freeName(m_nameEdit->text()));
}

void SaveDataDialog::onOkButtonClicked()
{
    if (m_nameEdit->text().isEmpty()) return;
    // The name becomes a file in the project's data folder: a name that could
    // reach outside it, or that no file can carry, is refused here.
    QString reason;
    const QString name = DataNameRules::checkedName(m_nameEdit->text(), &reason);
    if (name.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("名称无效：%1").arg(reason));
        return;
    }
    // A name in use is never taken over: the other name is said, and the
    // user may type another one instead.
    const QString free = m_freeName ? m_freeName(name) : name;
    // A different answer means the name is in use. If the function turns run into run_2, the user
    // is asked whether to save as run_2; an unchanged answer goes straight to acceptance.
    if (free != name) {
        const QString holder = m_nameHolder ? m_nameHolder(name) : QString();
        const QString taken = holder.isEmpty() ? QStringLiteral("工程中已有名为 \"%1\" 的数据。").arg(name) : holder;
        // Both texts go into one arg call, which replaces the markers in a single pass, so a
        // percent sign followed by a digit inside a data name is not taken for a marker.
        const auto answer = QMessageBox::question(
            this, QStringLiteral("名称已被使用"),
            QStringLiteral("%1\n是否保存为 \"%2\"？\n\n选择“否”可修改名称。").arg(taken, free),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes) {
            m_nameEdit->setFocus();
            m_nameEdit->selectAll();
            return;
        }
    }
    // Reached only with a checked name that was free or whose replacement the user agreed to. For
    // an annotation segment the hidden format box still stands at its first entry, so the format
    // is XCPDATA.
    m_acceptedName = free;
    m_saveFormat = SaveFileFormat(m_formatCombo->currentData().toInt());
    accept();
}

void SaveDataDialog::onCancelButtonClicked() { reject(); }

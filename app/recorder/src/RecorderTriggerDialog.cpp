#include "recorder/RecorderTriggerDialog.h"

#include "acquisition/AcquisitionConfig.h"
#include "acquisition/TriggerChoice.h"
#include "foundation/Logger.h"
#include "project/Project.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
const QString kGray = QStringLiteral("QLabel { color: gray; font-size: 12px; }");
const QString kRed = QStringLiteral("QLabel { color: red; font-size: 12px; }");
} // namespace

RecorderTriggerDialog::RecorderTriggerDialog(RecorderConfig* config, Project* project, QWidget* parent)
    : QDialog(parent), m_config(config), m_project(project)
{
    setupUI();
    loadConditions();
    connect(m_manualRadio, &QRadioButton::toggled, this, &RecorderTriggerDialog::onTriggerModeChanged);
    connect(m_autoRadio, &QRadioButton::toggled, this, &RecorderTriggerDialog::onTriggerModeChanged);
    connect(m_conditionCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RecorderTriggerDialog::showConditionDetails);
    setWindowTitle(tr("Recorder触发配置"));
    // Only the width is held at its least by hand: the least height is what
    // the layout needs (well above 300), so that the dialog grows with it.
    setMinimumWidth(400);
    if (m_config) loadFromConfig();
    onTriggerModeChanged();
}

void RecorderTriggerDialog::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    auto* modeGroup = new QGroupBox(tr("触发模式"), this);
    auto* modeLayout = new QVBoxLayout(modeGroup);
    m_manualRadio = new QRadioButton(tr("手动触发 - 用户点击按钮触发录制"), modeGroup);
    m_autoRadio = new QRadioButton(tr("自动触发 - 条件满足时自动触发录制"), modeGroup);
    m_manualRadio->setChecked(true);
    modeLayout->addWidget(m_manualRadio);
    modeLayout->addWidget(m_autoRadio);
    layout->addWidget(modeGroup);

    auto* conditionGroup = new QGroupBox(tr("触发条件"), this);
    auto* conditionLayout = new QVBoxLayout(conditionGroup);
    auto* conditionRow = new QHBoxLayout();
    conditionRow->addWidget(new QLabel(tr("选择条件:"), conditionGroup));
    m_conditionCombo = new QComboBox(conditionGroup);
    m_conditionCombo->setEnabled(false);
    conditionRow->addWidget(m_conditionCombo, 1);
    conditionLayout->addLayout(conditionRow);
    m_detailsLabel = new QLabel(tr("请选择一个触发条件"), conditionGroup);
    m_detailsLabel->setWordWrap(true);
    m_detailsLabel->setStyleSheet(kGray);
    conditionLayout->addWidget(m_detailsLabel);
    layout->addWidget(conditionGroup);

    auto* countGroup = new QGroupBox(tr("触发次数"), this);
    auto* countLayout = new QVBoxLayout(countGroup);
    auto* countRow = new QHBoxLayout();
    countRow->addWidget(new QLabel(tr("录制次数:"), countGroup));
    m_countCombo = new QComboBox(countGroup);
    m_countCombo->addItem(tr("不限（持续录制）"), 0);
    for (int count : {1, 3, 5, 10}) m_countCombo->addItem(tr("%1 次").arg(count), count);
    countRow->addWidget(m_countCombo);
    countRow->addStretch();
    countLayout->addLayout(countRow);
    auto* note = new QLabel(tr("条件触发后自动录制的次数，达到限制后自动停止。\n选择\"不限\"将持续录制直到手动停止。"), countGroup);
    note->setWordWrap(true);
    note->setStyleSheet(kGray);
    countLayout->addWidget(note);
    layout->addWidget(countGroup);

    auto* timeGroup = new QGroupBox(tr("触发时长设置"), this);
    auto* timeLayout = new QVBoxLayout(timeGroup);
    auto spinRow = [timeGroup, timeLayout](const QString& label, int minimum, int maximum) {
        auto* row = new QHBoxLayout();
        row->addWidget(new QLabel(label, timeGroup));
        auto* spin = new QSpinBox(timeGroup);
        spin->setRange(minimum, maximum);
        spin->setSuffix(QStringLiteral(" ms"));
        spin->setValue(50);
        row->addWidget(spin);
        row->addStretch();
        timeLayout->addLayout(row);
        return spin;
    };
    m_preSpin = spinRow(tr("预触发时长:"), 0, 10000);
    m_postSpin = spinRow(tr("后触发时长:"), 10, 100000);
    layout->addWidget(timeGroup);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* ok = new QPushButton(tr("确定"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(tr("取消"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &RecorderTriggerDialog::onAccept);
    connect(cancel, &QPushButton::clicked, this, &RecorderTriggerDialog::onReject);
}

// The project's conditions, then its groups: a group arms all of its
// conditions with its own logic.
void RecorderTriggerDialog::loadConditions()
{
    m_conditionCombo->addItem(tr("请选择触发条件"), QString());
    if (!m_project) return;
    const QList<TriggerChoice> choices = TriggerChoices::all(m_project->triggerConfigs(), m_project->triggerGroups());
    for (const TriggerChoice& choice : choices) m_conditionCombo->addItem(choice.displayText(), choice.id);
    Logger::logDebug(QStringLiteral("[RecorderTriggerDialog] Loaded %1 trigger conditions, %2 groups")
                         .arg(m_project->triggerConfigs().size())
                         .arg(m_project->triggerGroups().size()));
}

void RecorderTriggerDialog::loadFromConfig()
{
    (m_config->triggerMode != 0 ? m_autoRadio : m_manualRadio)->setChecked(true);
    m_preSpin->setValue(m_config->preTriggerDuration);
    m_postSpin->setValue(m_config->postTriggerDuration);
    if (!m_config->triggerConfigId.isEmpty()) {
        const int index = m_conditionCombo->findData(m_config->triggerConfigId);
        if (index >= 0) m_conditionCombo->setCurrentIndex(index);
    }
    const int count = m_countCombo->findData(m_config->triggerCount);
    m_countCombo->setCurrentIndex(count >= 0 ? count : m_countCombo->count() - 1);
}

void RecorderTriggerDialog::onTriggerModeChanged()
{
    const bool automatic = m_autoRadio->isChecked();
    m_conditionCombo->setEnabled(automatic);
    m_detailsLabel->setEnabled(automatic);
    if (automatic && m_conditionCombo->count() <= 1) {
        setDetails(tr("警告：没有可用的触发条件，请先创建触发条件"), kRed);
    } else {
        m_detailsLabel->setStyleSheet(kGray);
    }
}

void RecorderTriggerDialog::showConditionDetails(int index)
{
    if (index < 0 || !m_project) return;
    const TriggerChoice choice = TriggerChoices::find(m_project->triggerConfigs(), m_project->triggerGroups(),
                                                      m_conditionCombo->itemData(index).toString());
    if (!choice.isValid()) return;
    setDetails(TriggerChoices::summary(choice, m_project->triggerConfigs()), kGray);
}

void RecorderTriggerDialog::setDetails(const QString& text, const QString& style)
{
    m_detailsLabel->setText(text);
    m_detailsLabel->setStyleSheet(style);
    // Before the dialog is laid out the label's width means nothing; its
    // first resize fits the details.
    if (isVisible()) fitDetails();
}

// The details take the lines they need at the width they have. A window does
// not grow for a wrapped label's height by itself: the label asks for those
// lines as its least height, and the dialog grows to that instead of cutting
// the summary off. Each new size of the dialog asks again.
void RecorderTriggerDialog::fitDetails()
{
    const int lines = m_detailsLabel->heightForWidth(m_detailsLabel->width());
    if (lines > 0 && m_detailsLabel->minimumHeight() != lines) m_detailsLabel->setMinimumHeight(lines);
}

// Sent once the layout has placed the children for the new size, also
// when the dialog is first shown.
void RecorderTriggerDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    fitDetails();
}

// Nothing is written before the choices are complete: a refused automatic
// mode without a condition leaves the configuration as it was.
void RecorderTriggerDialog::onAccept()
{
    if (!m_config) {
        reject();
        return;
    }
    const bool automatic = m_autoRadio->isChecked();
    if (automatic && m_conditionCombo->currentIndex() <= 0) {
        setDetails(tr("错误：请选择触发条件"), kRed);
        return;
    }
    m_config->triggerMode = automatic ? 1 : 0;
    // A manual mode keeps the condition chosen before: switched back to
    // automatic, the configuration arms it again.
    if (m_conditionCombo->currentIndex() > 0) m_config->triggerConfigId = m_conditionCombo->currentData().toString();
    m_config->preTriggerDuration = m_preSpin->value();
    m_config->postTriggerDuration = m_postSpin->value();
    m_config->triggerCount = m_countCombo->currentData().toInt();
    accept();
}

void RecorderTriggerDialog::onReject() { reject(); }

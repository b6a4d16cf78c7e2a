// The parameter panel of each acquisition mode: built, loaded from the
// instance and written back. Combo boxes carry their values as item data.
#include "configdialogs/ConfigDetailDialog.h"

#include "acquisition/AcquisitionConfigInstance.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>

namespace {

// One combo entry: UTF-8 display text and the number saved for it. The number travels as item
// data, so it is independent of the entry's position in the list.
struct Choice {
    const char* text;
    int value;
};

// defaultValue must be one of the values in choices. Otherwise findData gives -1, no item becomes
// current, and valueOf reads the box as 0.
QComboBox* makeCombo(std::initializer_list<Choice> choices, int defaultValue, QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    for (const Choice& choice : choices) combo->addItem(QString::fromUtf8(choice.text), choice.value);
    combo->setCurrentIndex(combo->findData(defaultValue));
    return combo;
}

// The range is set before the value because a new QSpinBox only accepts 0 to 99: a start value of
// 10000 set first would be cut to 99. The step governs the arrows and the wheel only, so a typed
// number between steps is kept. A null suffix leaves the bare number.
QSpinBox* makeSpin(int minimum, int maximum, int step, int value, const char* suffix, QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    spin->setRange(minimum, maximum);
    spin->setSingleStep(step);
    spin->setValue(value);
    if (suffix) spin->setSuffix(QString::fromUtf8(suffix));
    return spin;
}

// A stored value that no item carries leaves the default item current.
void selectValue(QComboBox* combo, int value)
{
    const int index = combo->findData(value);
    if (index >= 0) combo->setCurrentIndex(index);
}

// With no current item, currentData is an invalid QVariant and the result is 0, the same number
// that several lists use for their first choice.
int valueOf(const QComboBox* combo) { return combo->currentData().toInt(); }

// Constructing the layout with the group installs it as the group's own layout, so this may be
// called once per group.
QHBoxLayout* panelRow(QGroupBox* group)
{
    auto* layout = new QHBoxLayout(group);
    layout->setSpacing(16);
    layout->setContentsMargins(9, 6, 9, 6);
    return layout;
}

// The form comes back without a parent. The caller must hand it to an outer layout with addLayout,
// which then owns it.
QFormLayout* column()
{
    auto* form = new QFormLayout;
    form->setSpacing(8);
    form->setContentsMargins(0, 0, 0, 0);
    return form;
}

// The stretch takes up the spare width, so the widget keeps its natural size instead of growing
// across the form's field column. The row has no owner until addRow receives it.
QHBoxLayout* withStretch(QWidget* widget)
{
    auto* row = new QHBoxLayout;
    row->addWidget(widget);
    row->addStretch();
    return row;
}

} // namespace

// Builds the Watch panel and points m_refreshRateSpin at its own spin box. setupScopeUI assigns
// the same member with another range, so a dialog should build just one of the two: a second call
// would leave the first box on screen but no longer loaded or saved.
void ConfigDetailDialog::setupWatchUI()
{
    m_watchGroup = new QGroupBox(QStringLiteral("Watch参数"), this);
    auto* form = new QFormLayout(m_watchGroup);
    form->setSpacing(6);
    form->setContentsMargins(9, 9, 9, 9);
    m_refreshRateSpin = makeSpin(10, 10000, 10, 100, " ms", m_watchGroup);
    m_writeModeCombo = makeCombo({{"自动", 0}, {"批量", 1}}, 0, m_watchGroup);
    m_decimalPlacesSpin = makeSpin(0, 10, 1, 2, nullptr, m_watchGroup);
    form->addRow(QStringLiteral("刷新频率:"), withStretch(m_refreshRateSpin));
    form->addRow(QStringLiteral("写入模式:"), m_writeModeCombo);
    form->addRow(QStringLiteral("小数位数:"), withStretch(m_decimalPlacesSpin));
}

// Builds the Scope panel as a single row. Its refresh range is 5 to 100 ms, narrower than the 10
// to 10000 ms of Watch, although both use m_refreshRateSpin.
void ConfigDetailDialog::setupScopeUI()
{
    m_scopeGroup = new QGroupBox(QStringLiteral("Scope参数"), this);
    auto* layout = panelRow(m_scopeGroup);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    m_refreshRateSpin = makeSpin(5, 100, 5, 10, " ms", m_scopeGroup);
    m_refreshRateSpin->setFixedWidth(70);
    // This text stays until the refresh rate changes. Loading a stored rate of 10 equals the start
    // value and emits no signal, so the number written here has to agree with what
    // calculateMaxVariableCount gives for 10 ms.
    m_maxVarsLabel = new QLabel(QStringLiteral("最大变量: 32"), m_scopeGroup);
    m_maxVarsLabel->setObjectName(QStringLiteral("maxVarsLabel"));
    m_timeWindowSpin = makeSpin(1000, 300000, 1000, 10000, " ms", m_scopeGroup);
    m_timeWindowSpin->setFixedWidth(90);
    m_syncRefreshCheck = new QCheckBox(QStringLiteral("启用同步刷新"), m_scopeGroup);
    m_syncRefreshCheck->setChecked(true);
    row->addWidget(new QLabel(QStringLiteral("刷新频率:"), m_scopeGroup));
    row->addWidget(m_refreshRateSpin);
    row->addWidget(m_maxVarsLabel);
    row->addSpacing(16);
    row->addWidget(new QLabel(QStringLiteral("时间窗口:"), m_scopeGroup));
    row->addWidget(m_timeWindowSpin);
    row->addSpacing(16);
    row->addWidget(m_syncRefreshCheck);
    row->addStretch();
    layout->addLayout(row);
    // QOverload picks the int form of valueChanged, which Qt 5 also offers with a string.
    // Connecting after the box is filled means the start value does not trigger
    // updateScopeMaximum, while a different value set later by loadPanel does.
    connect(m_refreshRateSpin, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &ConfigDetailDialog::updateScopeMaximum);
}

// The limit ScopeConfigInstance::calculateMaxVariableCount applies; shown only.
void ConfigDetailDialog::updateScopeMaximum(int refreshRate)
{
    if (!m_maxVarsLabel) return;
    // A temporary instance serves as the calculator: only its refreshRate is set, the rest keeps
    // its defaults, and the dialog's own instance is not touched while the user is still editing.
    ScopeConfigInstance probe;
    probe.refreshRate = refreshRate;
    m_maxVarsLabel->setText(QStringLiteral("最大变量: %1").arg(probe.calculateMaxVariableCount()));
}

void ConfigDetailDialog::setupRecorderUI()
{
    m_recorderGroup = new QGroupBox(QStringLiteral("Recorder参数"), this);
    auto* layout = panelRow(m_recorderGroup);
    // The step of 10 does not line up with the minimum of 1. Stepping down from 50 passes 40, 30,
    // 20 and 10, then stops at 1 because 0 is out of range; stepping up from there gives 11.
    m_sampleIntervalSpin = makeSpin(1, 100000, 10, 50, " μs", m_recorderGroup);
    m_bufferDurationSpin = makeSpin(10, 10000, 1, 100, " ms", m_recorderGroup);
    m_triggerModeCombo = makeCombo({{"手动触发", 0}, {"表达式触发", 1}}, 0, m_recorderGroup);
    // The item data is the count itself, with 0 for no limit. The entry for 5 sits at index 3 but
    // is stored as 5, so saving the index instead would change the meaning of stored
    // configurations.
    m_triggerCountCombo =
        makeCombo({{"不限", 0}, {"1 次", 1}, {"3 次", 3}, {"5 次", 5}, {"10 次", 10}}, 0, m_recorderGroup);
    m_exportFormatCombo = makeCombo({{"MDF4", 0}, {"CSV", 1}, {"XCPData", 2}}, 0, m_recorderGroup);
    m_preTriggerSpin = makeSpin(0, 60000, 1, 50, " ms", m_recorderGroup);
    m_postTriggerSpin = makeSpin(0, 60000, 1, 50, " ms", m_recorderGroup);
    // The casts give the braced list one element type, which its deduction needs since spin boxes
    // and combo boxes differ. Polishing comes before measuring so that style sheet padding is
    // already part of the size hint.
    for (QWidget* box : {static_cast<QWidget*>(m_sampleIntervalSpin), static_cast<QWidget*>(m_bufferDurationSpin),
                         static_cast<QWidget*>(m_triggerModeCombo), static_cast<QWidget*>(m_triggerCountCombo),
                         static_cast<QWidget*>(m_exportFormatCombo), static_cast<QWidget*>(m_preTriggerSpin),
                         static_cast<QWidget*>(m_postTriggerSpin)}) {
        // One width for the column of boxes, wider only where a choice's text
        // (and the theme's padding) needs it.
        box->ensurePolished();
        // Measured per box once its items and suffix are in place: a hint of 80 wide gives 90, a
        // hint of 112 gives 112. The size is then fixed, so longer text added later would not
        // widen the box.
        box->setFixedSize(qMax(90, box->sizeHint().width()), qMax(24, box->sizeHint().height()));
    }
    QFormLayout* first = column();
    first->addRow(QStringLiteral("采样间隔:"), m_sampleIntervalSpin);
    first->addRow(QStringLiteral("缓冲时长:"), m_bufferDurationSpin);
    QFormLayout* second = column();
    second->addRow(QStringLiteral("默认触发:"), m_triggerModeCombo);
    second->addRow(QStringLiteral("触发次数:"), m_triggerCountCombo);
    second->addRow(QStringLiteral("导出格式:"), m_exportFormatCombo);
    QFormLayout* third = column();
    third->addRow(QStringLiteral("预触发时长:"), m_preTriggerSpin);
    third->addRow(QStringLiteral("后触发时长:"), m_postTriggerSpin);
    layout->addLayout(first);
    layout->addSpacing(8);
    layout->addLayout(second);
    layout->addSpacing(8);
    layout->addLayout(third);
    layout->addStretch();
}

void ConfigDetailDialog::setupPoweronRecorderUI()
{
    m_poweronGroup = new QGroupBox(QStringLiteral("Power-on Recorder参数"), this);
    auto* layout = panelRow(m_poweronGroup);
    m_usePreRecCheck = new QCheckBox(QStringLiteral("使用预录制变量"), m_poweronGroup);
    // The default passed after the list has to match one of its values, here 200. The value is in
    // milliseconds, while the sample period below is in microseconds.
    m_durationCombo = makeCombo(
        {{"50 ms", 50}, {"100 ms", 100}, {"200 ms", 200}, {"500 ms", 500}, {"1000 ms", 1000}}, 200, m_poweronGroup);
    m_samplePeriodCombo = makeCombo({{"100 μs", 100}, {"200 μs", 200}, {"500 μs", 500}, {"1000 μs", 1000},
                                     {"2000 μs", 2000}, {"5000 μs", 5000}},
                                    500, m_poweronGroup);
    m_storageModeCombo = makeCombo({{"RAM", 0}, {"Flash", 1}}, 0, m_poweronGroup);
    for (QComboBox* combo : {m_durationCombo, m_samplePeriodCombo, m_storageModeCombo}) combo->setFixedSize(120, 24);
    QFormLayout* first = column();
    first->addRow(m_usePreRecCheck);
    first->addRow(QStringLiteral("录制时长:"), m_durationCombo);
    first->addRow(QStringLiteral("采样周期:"), m_samplePeriodCombo);
    QFormLayout* second = column();
    second->addRow(QStringLiteral("存储模式:"), m_storageModeCombo);
    layout->addLayout(first);
    layout->addSpacing(8);
    layout->addLayout(second);
    layout->addStretch();
    // toggled fires on a real change only, including one made by setChecked in loadPanel. The box
    // starts unchecked with both combos enabled, so the initial state already agrees without a
    // call. Disabled combos keep their current item, and savePanelTo still writes it.
    connect(m_usePreRecCheck, &QCheckBox::toggled, this, [this](bool on) {
        m_durationCombo->setEnabled(!on);
        m_samplePeriodCombo->setEnabled(!on);
    });
}

// Picks the branch by the instance's actual class. The setup method of the same mode must have run
// before, because the branch uses its widgets without checking them. With no instance each cast
// gives null and nothing is loaded.
void ConfigDetailDialog::loadPanel()
{
    if (auto* watch = qobject_cast<WatchConfigInstance*>(m_instance.data())) {
        m_refreshRateSpin->setValue(watch->refreshRate);
        selectValue(m_writeModeCombo, watch->writeMode);
        m_decimalPlacesSpin->setValue(watch->decimalPlaces);
    } else if (auto* scope = qobject_cast<ScopeConfigInstance*>(m_instance.data())) {
        // setValue cuts a stored number to the box's range, so a rate of 200 is shown as 100, and
        // a later save writes 100.
        m_refreshRateSpin->setValue(scope->refreshRate);
        m_timeWindowSpin->setValue(scope->timeWindow);
        m_syncRefreshCheck->setChecked(scope->synchronousRefresh);
    } else if (auto* recorder = qobject_cast<RecorderConfigInstance*>(m_instance.data())) {
        m_sampleIntervalSpin->setValue(recorder->sampleInterval);
        m_bufferDurationSpin->setValue(recorder->bufferDuration);
        selectValue(m_triggerModeCombo, recorder->triggerMode);
        selectValue(m_triggerCountCombo, recorder->triggerCount);
        selectValue(m_exportFormatCombo, recorder->exportFormat);
        m_preTriggerSpin->setValue(recorder->preTriggerDuration);
        m_postTriggerSpin->setValue(recorder->postTriggerDuration);
    } else if (auto* poweron = qobject_cast<PoweronRecorderConfigInstance*>(m_instance.data())) {
        m_usePreRecCheck->setChecked(poweron->usePreRec);
        // A stored duration of 300 matches no item, so the default of 200 stays current and is
        // what savePanelTo writes back.
        selectValue(m_durationCombo, poweron->durationMs);
        selectValue(m_samplePeriodCombo, poweron->samplePeriodUs);
        selectValue(m_storageModeCombo, poweron->storageMode);
    }
}

// Mirrors loadPanel field by field; a new setting needs a line in both. The target is a parameter
// because it may be the dialog's instance or a temporary copy for export. Its class must match the
// panel that was built, since the class alone decides which widgets are read.
void ConfigDetailDialog::savePanelTo(AcquisitionConfigInstance* target) const
{
    if (auto* watch = qobject_cast<WatchConfigInstance*>(target)) {
        watch->refreshRate = m_refreshRateSpin->value();
        watch->writeMode = valueOf(m_writeModeCombo);
        watch->decimalPlaces = m_decimalPlacesSpin->value();
    } else if (auto* scope = qobject_cast<ScopeConfigInstance*>(target)) {
        scope->refreshRate = m_refreshRateSpin->value();
        scope->timeWindow = m_timeWindowSpin->value();
        scope->synchronousRefresh = m_syncRefreshCheck->isChecked();
    } else if (auto* recorder = qobject_cast<RecorderConfigInstance*>(target)) {
        recorder->sampleInterval = m_sampleIntervalSpin->value();
        recorder->bufferDuration = m_bufferDurationSpin->value();
        recorder->triggerMode = valueOf(m_triggerModeCombo);
        recorder->triggerCount = valueOf(m_triggerCountCombo);
        recorder->exportFormat = valueOf(m_exportFormatCombo);
        recorder->preTriggerDuration = m_preTriggerSpin->value();
        recorder->postTriggerDuration = m_postTriggerSpin->value();
    } else if (auto* poweron = qobject_cast<PoweronRecorderConfigInstance*>(target)) {
        poweron->usePreRec = m_usePreRecCheck->isChecked();
        // The narrowing is harmless for the values offered: the largest are 1000 here and 5000 for
        // the period, and quint16 holds up to 65535. A new choice of 65536 would be stored as 0.
        poweron->durationMs = quint16(valueOf(m_durationCombo));
        poweron->samplePeriodUs = quint16(valueOf(m_samplePeriodCombo));
        poweron->storageMode = quint8(valueOf(m_storageModeCombo));
    }
}

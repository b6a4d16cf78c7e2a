/*
 * Lets the user choose which of a project's variables to record and edit the sampling, buffer and
 * trigger settings that go with them. The constructor copies the given configuration into
 * m_config, builds and connects the widgets, then fills them from m_config, the variable records
 * and the project found by name. Adding or removing a variable changes m_selectedList and
 * m_config.variableNames together, while the spin boxes and combo boxes are read back only on
 * accepting. The configuration passed in is only read; the accepted settings stay in m_config,
 * whose names may already have changed when the dialog is cancelled.
 */
#include "recorder/RecorderVariablesDialog.h"

#include "VariableRecords.h"
#include "acquisition/AcquisitionConfig.h"
#include "acquisition/TriggerChoice.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <algorithm>

namespace {

const int BUFFER_DURATIONS_MS[] = {50, 100, 200, 500, 1000};
// The least width of the name column: setupUI starts with it and populateAvailableVariables does
// not go below it.
constexpr int NAME_COLUMN_WIDTH = 200;

// Selects the entry whose item data is `value`; adds one for a value the
// list does not offer, so that accepting never changes the setting unasked.
void selectData(QComboBox* combo, int value, const QString& extraText)
{
    int index = combo->findData(value);
    // With an extra text, an unknown value becomes a new last entry: a buffer of 300 ms gives
    // index -1, is appended after the five fixed durations and selected at index 5. With an empty
    // text the combo box stays on its current entry, so an unknown trigger mode leaves the first
    // one selected.
    if (index < 0 && !extraText.isEmpty()) {
        combo->addItem(extraText, value);
        index = combo->count() - 1;
    }
    if (index >= 0) combo->setCurrentIndex(index);
}

} // namespace

RecorderVariablesDialog::RecorderVariablesDialog(const QString& projectName, RecorderConfig* config,
                                                 const QList<QVariantMap>& variables, QWidget* parent)
    : QDialog(parent), m_projectName(projectName), m_records(variables)
{
    // Copied before setupUI, which takes the first values of its widgets from m_config. Without a
    // configuration, m_config keeps what it was constructed with.
    if (config) {
        m_config.sampleInterval = config->sampleInterval;
        m_config.bufferDuration = config->bufferDuration;
        m_config.preTriggerDuration = config->preTriggerDuration;
        m_config.postTriggerDuration = config->postTriggerDuration;
        m_config.triggerMode = config->triggerMode;
        m_config.triggerCount = config->triggerCount;
        m_config.triggerCondition = config->triggerConfigId;
        // Only the names are taken over; onAccept looks up type and address again in the project's
        // current variables.
        for (const RecorderVariable& variable : config->variables) m_config.variableNames << variable.name;
    }
    setWindowTitle(QStringLiteral("Recorder变量配置"));
    setMinimumSize(800, 600);
    setupUI();
    // Connected after setupUI because the widgets must exist, and before the lists are filled.
    // Whatever setupUI selects therefore reaches none of these slots.
    setupConnections();
    populateAvailableVariables();
    populateSelectedVariables();
    populateTriggerConditions();
    updateButtonStates();
}

QString RecorderVariablesDialog::getVariableDisplayText(const QString& name, const QString& type, const QString& address)
{
    return QString("%1 (%2, %3)").arg(name, type, address);
}

QString RecorderVariablesDialog::displayText(const VariableInfo& info)
{
    // Source type 1 with a physical name shows both: "Speed" for "var_a" reads "Speed [var_a]".
    // Any other variable shows its plain name. The two-argument arg() fills both places in one
    // pass, so a "%2" inside a name is not taken for a marker.
    if (!info.physicalName.isEmpty() && info.sourceType == 1) return QString("%1 [%2]").arg(info.physicalName, info.name);
    return info.name;
}

void RecorderVariablesDialog::setupUI()
{
    auto* main = new QVBoxLayout(this);
    main->setSpacing(10);
    main->setContentsMargins(10, 10, 10, 10);

    auto* selection = new QGroupBox(QStringLiteral("变量选择"), this);
    auto* row = new QHBoxLayout(selection);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("可用变量:"), selection));
    m_availableTree = new QTreeWidget(selection);
    m_availableTree->setHeaderLabels({QStringLiteral("变量名"), QStringLiteral("类型"), QStringLiteral("地址")});
    m_availableTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_availableTree->setAlternatingRowColors(true);
    // The default size first: setting it resizes every section, the names' too.
    m_availableTree->header()->setDefaultSectionSize(100);
    // Interactive keeps the width set by resizeSection and lets the user drag it; the other two
    // columns follow their contents.
    m_availableTree->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    m_availableTree->header()->resizeSection(0, NAME_COLUMN_WIDTH);
    m_availableTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_availableTree->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    // A tree's header stretches its last section by default, which would override the content
    // width of the address column.
    m_availableTree->header()->setStretchLastSection(false);
    m_availableTree->setMinimumHeight(200);
    m_availableTree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    left->addWidget(m_availableTree);
    row->addLayout(left, 2);
    TransferButtons buttons;
    row->addLayout(buttons.build(selection, 20), 0);
    // Taken after build has run, since setupConnections and updateButtonStates use these pointers;
    // the TransferButtons object itself ends with this method.
    m_addButton = buttons.add;
    m_addAllButton = buttons.addAll;
    m_removeButton = buttons.remove;
    m_removeAllButton = buttons.removeAll;
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("已选变量:"), selection));
    m_selectedList = new QListWidget(selection);
    m_selectedList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_selectedList->setAlternatingRowColors(true);
    right->addWidget(m_selectedList);
    row->addLayout(right, 1);
    main->addWidget(selection, 3);

    auto* parameters = new QGroupBox(QStringLiteral("录制参数"), this);
    auto* form = new QFormLayout(parameters);
    m_sampleIntervalSpin = new QSpinBox(parameters);
    // The range comes before the value: a new spin box ends at 99, so a value of 500 set first
    // would be cut to 99.
    m_sampleIntervalSpin->setRange(10, 1000);
    m_sampleIntervalSpin->setSuffix(QStringLiteral(" μs"));
    m_sampleIntervalSpin->setValue(m_config.sampleInterval);
    form->addRow(QStringLiteral("采样间隔:"), m_sampleIntervalSpin);
    m_bufferCombo = new QComboBox(parameters);
    for (int ms : BUFFER_DURATIONS_MS) m_bufferCombo->addItem(QString("%1 ms").arg(ms), ms);
    // The configuration's own setting, not a fixed one: accepting unchanged keeps it.
    selectData(m_bufferCombo, m_config.bufferDuration, QString("%1 ms").arg(m_config.bufferDuration));
    form->addRow(QStringLiteral("缓冲时长:"), m_bufferCombo);
    m_preTriggerSpin = new QSpinBox(parameters);
    m_preTriggerSpin->setRange(0, 500);
    m_preTriggerSpin->setSuffix(QStringLiteral(" ms"));
    m_preTriggerSpin->setValue(m_config.preTriggerDuration);
    form->addRow(QStringLiteral("预触发时长:"), m_preTriggerSpin);
    m_postTriggerSpin = new QSpinBox(parameters);
    m_postTriggerSpin->setRange(0, 500);
    m_postTriggerSpin->setSuffix(QStringLiteral(" ms"));
    m_postTriggerSpin->setValue(m_config.postTriggerDuration);
    form->addRow(QStringLiteral("后触发时长:"), m_postTriggerSpin);
    main->addWidget(parameters, 1);

    auto* trigger = new QGroupBox(QStringLiteral("触发配置"), this);
    auto* triggerForm = new QFormLayout(trigger);
    m_triggerModeCombo = new QComboBox(trigger);
    m_triggerModeCombo->addItem(QStringLiteral("手动触发"), 0);
    m_triggerModeCombo->addItem(QStringLiteral("表达式触发"), 1);
    selectData(m_triggerModeCombo, m_config.triggerMode, QString());
    triggerForm->addRow(QStringLiteral("默认触发:"), m_triggerModeCombo);
    auto* conditionRow = new QHBoxLayout;
    m_triggerConditionCombo = new QComboBox(trigger);
    m_selectConditionButton = new QPushButton(QStringLiteral("选择..."), trigger);
    conditionRow->addWidget(m_triggerConditionCombo, 1);
    conditionRow->addWidget(m_selectConditionButton);
    // Set by hand, because the mode was selected before onTriggerModeChanged is connected. Later
    // changes of the mode go through that slot.
    const bool expression = m_triggerModeCombo->currentData().toInt() == 1;
    m_triggerConditionCombo->setEnabled(expression);
    m_selectConditionButton->setEnabled(expression);
    triggerForm->addRow(QStringLiteral("触发条件:"), conditionRow);
    main->addWidget(trigger, 1);

    m_statusLabel = new QLabel(this);
    m_statusLabel->setStyleSheet(QStringLiteral("color: gray;"));
    main->addWidget(m_statusLabel);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // OK goes through onAccept rather than straight to accept, so that a refused configuration
    // leaves the dialog open.
    connect(box, &QDialogButtonBox::accepted, this, &RecorderVariablesDialog::onAccept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    main->addWidget(box);
}

void RecorderVariablesDialog::setupConnections()
{
    connect(m_addButton, &QPushButton::clicked, this, &RecorderVariablesDialog::onAddVariable);
    connect(m_removeButton, &QPushButton::clicked, this, &RecorderVariablesDialog::onRemoveVariable);
    connect(m_addAllButton, &QPushButton::clicked, this, &RecorderVariablesDialog::onAddAllVariables);
    connect(m_removeAllButton, &QPushButton::clicked, this, &RecorderVariablesDialog::onRemoveAllVariables);
    connect(m_availableTree, &QTreeWidget::itemDoubleClicked, this, &RecorderVariablesDialog::onAvailableItemDoubleClicked);
    connect(m_selectedList, &QListWidget::itemDoubleClicked, this, &RecorderVariablesDialog::onSelectedItemDoubleClicked);
    // The overload is named because currentIndexChanged exists in more than one form in Qt 5; the
    // slot needs the index.
    connect(m_triggerModeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RecorderVariablesDialog::onTriggerModeChanged);
    connect(m_selectConditionButton, &QPushButton::clicked, this, &RecorderVariablesDialog::onSelectTriggerCondition);
    connect(m_availableTree, &QTreeWidget::itemSelectionChanged, this, &RecorderVariablesDialog::updateButtonStates);
    connect(m_selectedList, &QListWidget::itemSelectionChanged, this, &RecorderVariablesDialog::updateButtonStates);
}

void RecorderVariablesDialog::populateAvailableVariables()
{
    m_availableTree->clear();
    m_available.clear();
    // Without the project the tree and m_available stay empty, even if records were handed in, and
    // triggerChoices returns an empty list too.
    if (!ProjectManager::instance()->getProject(m_projectName)) {
        Logger::logWarning(QStringLiteral("[RecorderVariablesDialog] 项目未找到: ") + m_projectName);
        return;
    }
    Logger::logInfo(QString("[RecorderVariablesDialog] 从工程'%1'获取到 %2 个变量").arg(m_projectName).arg(m_records.size()));
    // Lives for this one filling, so that groupItem can be given the groups made so far with each
    // record.
    QHash<QString, QTreeWidgetItem*> groups;
    for (const QVariantMap& map : m_records) {
        const ProjectVariableRecord r = ProjectVariableRecord::fromMap(map);
        VariableInfo info{r.name, r.type, r.address, r.group, r.physicalName, r.sourceType, r.sourceInfo};
        m_available.append(info);
        // Each variable hangs below a group item. The add handlers rely on this: an item without a
        // parent is a group heading, not a variable.
        auto* child = new QTreeWidgetItem(groupItem(m_availableTree, groups, info.group));
        child->setText(0, displayText(info));
        child->setText(1, info.type);
        child->setText(2, info.address);
        // The key is the plain name, as the text in column 0 may be the physical name form.
        // Selection, removal and onAccept all match by this key.
        child->setData(0, Qt::UserRole, info.name);
    }
    // Names longer than the column widen it: a cut name reads like its neighbours.
    m_availableTree->resizeColumnToContents(0);
    // Fitting to the contents can also narrow the column, so the fixed width is the floor:
    // contents of 140 give 200, contents of 260 stay 260.
    QHeaderView* header = m_availableTree->header();
    header->resizeSection(0, std::max(NAME_COLUMN_WIDTH, header->sectionSize(0)));
    m_statusLabel->setText(QString("可用变量: %1 个").arg(m_available.size()));
}

void RecorderVariablesDialog::populateSelectedVariables()
{
    m_selectedList->clear();
    // The items are made here and not through appendSelected, which would add each name to
    // variableNames a second time, while this loop is walking it.
    for (const QString& key : m_config.variableNames) {
        auto* item = new QListWidgetItem(key, m_selectedList);
        item->setData(Qt::UserRole, key);
    }
}

// The project's trigger conditions and groups, the chosen one selected.
void RecorderVariablesDialog::populateTriggerConditions()
{
    m_triggerConditionCombo->clear();
    // This entry takes index 0, so the choices start at index 1; onSelectTriggerCondition counts
    // on that offset.
    m_triggerConditionCombo->addItem(QStringLiteral("无"), QString());
    for (const TriggerChoice& choice : triggerChoices()) m_triggerConditionCombo->addItem(choice.displayText(), choice.id);
    const int chosen = m_triggerConditionCombo->findData(m_config.triggerCondition);
    // An id that is no longer among the choices leaves the first entry selected.
    if (chosen >= 0) m_triggerConditionCombo->setCurrentIndex(chosen);
}

QList<TriggerChoice> RecorderVariablesDialog::triggerChoices() const
{
    const Project* project = ProjectManager::instance()->getProject(m_projectName);
    // Read from the project on each call, so a later call sees the conditions as they are then.
    return project ? TriggerChoices::all(project->triggerConfigs(), project->triggerGroups()) : QList<TriggerChoice>();
}

// Compares the stored keys, not the visible texts, which can differ for the same variable.
bool RecorderVariablesDialog::isSelected(const QString& key) const
{
    for (int i = 0; i < m_selectedList->count(); ++i)
        if (m_selectedList->item(i)->data(Qt::UserRole).toString() == key) return true;
    return false;
}

// Keeps the list and m_config.variableNames in step. It does not look for duplicates: each caller
// checks before calling.
void RecorderVariablesDialog::appendSelected(const QString& key, const QString& text)
{
    auto* item = new QListWidgetItem(text, m_selectedList);
    item->setData(Qt::UserRole, key);
    item->setToolTip(QString("ELF变量: %1").arg(key));
    m_config.variableNames << key;
}

void RecorderVariablesDialog::showSelectionCount(int skipped)
{
    QString text = QString("已选择 %1 个变量").arg(m_selectedList->count());
    if (skipped > 0) text += QString("，跳过 %1 个重复变量").arg(skipped);
    m_statusLabel->setText(text);
    m_statusLabel->setStyleSheet(skipped > 0 ? QStringLiteral("color: orange;") : QStringLiteral("color: gray;"));
}

void RecorderVariablesDialog::onAddVariable()
{
    int skipped = 0;
    for (QTreeWidgetItem* item : m_availableTree->selectedItems()) {
        // Group headings can be selected as well; they are passed over without counting as
        // duplicates. A heading, a listed variable and a new one add one entry and report one
        // skipped.
        if (!item->parent()) continue;
        const QString key = item->data(0, Qt::UserRole).toString();
        if (isSelected(key)) {
            ++skipped;
            continue;
        }
        appendSelected(key, item->text(0));
    }
    updateButtonStates();
    showSelectionCount(skipped);
}

void RecorderVariablesDialog::onAvailableItemDoubleClicked(QTreeWidgetItem* item, int)
{
    if (!item || !item->parent()) return;
    const QString key = item->data(0, Qt::UserRole).toString();
    if (isSelected(key)) {
        m_statusLabel->setText(QString("变量 '%1' 已在列表中").arg(item->text(0)));
        m_statusLabel->setStyleSheet(QStringLiteral("color: orange;"));
        return;
    }
    appendSelected(key, item->text(0));
    updateButtonStates();
    showSelectionCount(0);
}

void RecorderVariablesDialog::onAddAllVariables()
{
    // Starts over instead of adding what is missing, so the selection takes the order of
    // m_available and names not found there drop out.
    m_selectedList->clear();
    m_config.variableNames.clear();
    int skipped = 0;
    for (const VariableInfo& info : m_available) {
        // Both containers were emptied above, so only a name that occurs twice in m_available is
        // skipped: a, b, a lists two and skips one.
        if (m_config.variableNames.contains(info.name)) {
            ++skipped;
            continue;
        }
        appendSelected(info.name, displayText(info));
    }
    updateButtonStates();
    showSelectionCount(skipped);
}

void RecorderVariablesDialog::onRemoveVariable()
{
    // selectedItems returns a list of its own, so items can be deleted while it is walked. The key
    // is read before the delete, which also takes the item out of the widget.
    for (QListWidgetItem* item : m_selectedList->selectedItems()) {
        m_config.variableNames.removeAll(item->data(Qt::UserRole).toString());
        delete item;
    }
    updateButtonStates();
    m_statusLabel->setText(QString("已选择 %1 个变量").arg(m_selectedList->count()));
}

void RecorderVariablesDialog::onSelectedItemDoubleClicked(QListWidgetItem* item)
{
    if (!item) return;
    m_config.variableNames.removeAll(item->data(Qt::UserRole).toString());
    delete item;
    updateButtonStates();
    m_statusLabel->setText(QString("已选择 %1 个变量").arg(m_selectedList->count()));
}

void RecorderVariablesDialog::onRemoveAllVariables()
{
    m_selectedList->clear();
    m_config.variableNames.clear();
    updateButtonStates();
    m_statusLabel->setText(QStringLiteral("已选择 0 个变量"));
}

// The selection signals call this, but adding an item changes no selection, so the handlers that
// alter the lists also call it themselves.
void RecorderVariablesDialog::updateButtonStates()
{
    m_addButton->setEnabled(!m_availableTree->selectedItems().isEmpty());
    m_addAllButton->setEnabled(m_availableTree->topLevelItemCount() > 0);
    m_removeButton->setEnabled(!m_selectedList->selectedItems().isEmpty());
    m_removeAllButton->setEnabled(m_selectedList->count() > 0);
}

void RecorderVariablesDialog::onTriggerModeChanged(int index)
{
    // Decided by the entry's data, not its position. Disabling the combo box keeps its chosen
    // condition, and onAccept stores it in manual mode too.
    const bool expression = m_triggerModeCombo->itemData(index).toInt() == 1;
    m_triggerConditionCombo->setEnabled(expression);
    m_selectConditionButton->setEnabled(expression);
}

// A list of the project's conditions and groups with their details, the
// chosen one taken into the combo box.
void RecorderVariablesDialog::onSelectTriggerCondition()
{
    const QList<TriggerChoice> choices = triggerChoices();
    if (choices.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("选择触发条件"),
                                 QStringLiteral("工程中还没有触发条件，请先在资源管理器的“触发条件”节点下创建。"));
        return;
    }
    QStringList texts;
    for (const TriggerChoice& choice : choices) texts << choice.displayText();
    // Steps over the "无" entry: combo index 3 preselects row 2, and index 0 gives -1, raised to
    // row 0.
    const int current = std::max(0, m_triggerConditionCombo->currentIndex() - 1);
    bool ok = false;
    const QString picked = QInputDialog::getItem(this, QStringLiteral("选择触发条件"), QStringLiteral("触发条件或条件组:"),
                                                 texts, current, false, &ok);
    if (!ok) return;
    // The input dialog returns only a text; texts runs parallel to choices, so its position leads
    // back to the id, which is then looked up in the combo box.
    const int index = texts.indexOf(picked);
    if (index >= 0) m_triggerConditionCombo->setCurrentIndex(m_triggerConditionCombo->findData(choices[index].id));
}

bool RecorderVariablesDialog::validateConfig() const
{
    // The message boxes need a non-const parent widget, which a const method does not have.
    auto* self = const_cast<RecorderVariablesDialog*>(this);
    if (m_selectedList->count() == 0) {
        QMessageBox::warning(self, QStringLiteral("配置无效"), QStringLiteral("请至少选择一个变量进行录制。"));
        return false;
    }
    // The buffer has to hold the time before and after the trigger together; equal is enough. With
    // 100 ms, 50 + 50 passes and 50 + 51 is refused.
    if (m_bufferCombo->currentData().toInt() < m_preTriggerSpin->value() + m_postTriggerSpin->value()) {
        QMessageBox::warning(self, QStringLiteral("配置无效"), QStringLiteral("预触发时长 + 后触发时长不能超过缓冲时长。"));
        return false;
    }
    return true;
}

void RecorderVariablesDialog::onAccept()
{
    // Checked before anything is stored, so a refusal leaves the settings in m_config as they
    // were.
    if (!validateConfig()) return;
    m_config.sampleInterval = m_sampleIntervalSpin->value();
    m_config.bufferDuration = m_bufferCombo->currentData().toInt();
    m_config.preTriggerDuration = m_preTriggerSpin->value();
    m_config.postTriggerDuration = m_postTriggerSpin->value();
    m_config.triggerMode = m_triggerModeCombo->currentData().toInt();
    m_config.triggerCondition = m_triggerConditionCombo->currentData().toString();
    // Rebuilt from the names, in the order of the selection. The inner loop stops at the first
    // variable of that name, so each name adds at most one entry; a name not in m_available adds
    // none.
    m_config.variables.clear();
    for (const QString& key : m_config.variableNames) {
        for (const VariableInfo& info : m_available) {
            if (info.name != key) continue;
            RecorderVariableInfo picked;
            picked.name = info.name;
            picked.type = info.type;
            picked.address = info.address;
            m_config.variables.append(picked);
            break;
        }
    }
    accept();
}

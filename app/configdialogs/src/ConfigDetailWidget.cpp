/*
 * Shows a summary of one acquisition configuration: captioned values, a flat variable list and two
 * buttons. Callers push plain values through the show methods for Watch, Scope and Recorder; each
 * sets the mode first, which adjusts title and visible values, then fills its labels and the list.
 * The name is set separately with setConfigName, since those three methods leave it alone. The
 * buttons change nothing here and only emit request signals for whoever is connected. setupUI has
 * to run first, because the other methods write to the labels and the tree it creates.
 */
#include "configdialogs/ConfigDetailWidget.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString kNone = QStringLiteral("--");

// Modes without a name of their own give an empty string, so a title built from it is just the
// general caption.
QString modeName(AcquisitionMode mode)
{
    switch (mode) {
    case AcquisitionMode::Watch: return QStringLiteral("Watch");
    case AcquisitionMode::Scope: return QStringLiteral("Scope");
    case AcquisitionMode::Recorder: return QStringLiteral("Recorder");
    default: return QString();
    }
}

QString milliseconds(int value) { return QStringLiteral("%1 ms").arg(value); }

} // namespace

ConfigDetailWidget::ConfigDetailWidget(QWidget* parent) : QWidget(parent)
{
    setupUI();
    showDefaultConfig();
}

ConfigDetailWidget::~ConfigDetailWidget() = default;

void ConfigDetailWidget::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(8, 8, 8, 8);
    m_titleLabel = new QLabel(QStringLiteral("配置详情"), this);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px;"));
    layout->addWidget(m_titleLabel);

    m_infoGroup = new QGroupBox(QStringLiteral("配置信息"), this);
    m_infoForm = new QFormLayout(m_infoGroup);
    m_infoForm->setSpacing(4);
    // Adds one caption and value pair and returns the value label, which starts as the
    // placeholder. The object name makes the label reachable from style sheets and findChild.
    const auto addRow = [this](const char* caption, const char* objectName) {
        auto* value = new QLabel(kNone, m_infoGroup);
        value->setObjectName(QString::fromLatin1(objectName));
        m_infoForm->addRow(QString::fromUtf8(caption), value);
        return value;
    };
    m_nameLabel = addRow("名称:", "nameLabel");
    m_countLabel = addRow("变量数:", "countLabel");
    m_refreshLabel = addRow("刷新频率:", "refreshLabel");
    m_syncLabel = addRow("同步刷新:", "syncLabel");
    m_bufferLabel = addRow("缓冲时长:", "bufferLabel");
    m_triggerModeLabel = addRow("触发模式:", "triggerModeLabel");
    m_preTriggerLabel = addRow("预触发:", "preTriggerLabel");
    m_postTriggerLabel = addRow("后触发:", "postTriggerLabel");
    layout->addWidget(m_infoGroup);

    m_variableGroup = new QGroupBox(QStringLiteral("变量列表"), this);
    auto* variableLayout = new QVBoxLayout(m_variableGroup);
    m_variableTree = new QTreeWidget(m_variableGroup);
    m_variableTree->setObjectName(QStringLiteral("variableTree"));
    m_variableTree->setColumnCount(1);
    m_variableTree->setHeaderLabels({QStringLiteral("变量名")});
    // The list has no child levels, so the space for expand arrows is dropped.
    m_variableTree->setRootIsDecorated(false);
    m_variableTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    variableLayout->addWidget(m_variableTree);
    layout->addWidget(m_variableGroup);

    auto* buttons = new QHBoxLayout;
    m_activateButton = new QPushButton(QStringLiteral("激活配置"), this);
    m_editButton = new QPushButton(QStringLiteral("编辑配置"), this);
    for (QPushButton* button : {m_activateButton, m_editButton}) {
        button->setFixedHeight(26);
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 10px; min-width: 70px; }"));
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    layout->addStretch();
    connect(m_activateButton, &QPushButton::clicked, this, &ConfigDetailWidget::onActivateClicked);
    connect(m_editButton, &QPushButton::clicked, this, &ConfigDetailWidget::onEditClicked);
}

void ConfigDetailWidget::onActivateClicked() { emit activateConfigRequested(); }

void ConfigDetailWidget::onEditClicked() { emit editConfigRequested(); }

// The member keeps the name exactly as given, even when empty; only the label replaces an empty
// name with the placeholder.
void ConfigDetailWidget::setConfigName(const QString& name)
{
    m_configName = name;
    m_nameLabel->setText(name.isEmpty() ? kNone : name);
}

void ConfigDetailWidget::setMode(AcquisitionMode mode)
{
    m_mode = mode;
    updateUIForMode();
}

void ConfigDetailWidget::updateUIForMode()
{
    // Both flags start false, which is already right for Watch; Scope and Recorder each switch on
    // their own values. For any other mode the early return keeps the title and visibility of the
    // mode shown before.
    bool sync = false;
    bool recorder = false;
    switch (m_mode) {
    case AcquisitionMode::Watch: break;
    case AcquisitionMode::Scope: sync = true; break;
    case AcquisitionMode::Recorder: recorder = true; break;
    default: return; // other modes change nothing
    }
    m_titleLabel->setText(QStringLiteral("%1配置详情").arg(modeName(m_mode)));
    m_syncLabel->setVisible(sync);
    for (QLabel* label : {m_bufferLabel, m_triggerModeLabel, m_preTriggerLabel, m_postTriggerLabel})
        label->setVisible(recorder);
}

// Replaces the list and the count together so they cannot disagree. An empty list gives a count of
// 0 and an empty tree, without the placeholder item that showDefaultConfig adds.
void ConfigDetailWidget::showVariables(const QStringList& variableNames)
{
    m_countLabel->setText(QString::number(variableNames.size()));
    m_variableTree->clear();
    // Constructing an item with the tree as parent appends it and gives the tree ownership; the
    // next clear deletes it.
    for (const QString& name : variableNames) new QTreeWidgetItem(m_variableTree, QStringList{name});
}

void ConfigDetailWidget::showWatchConfig(const QStringList& variableNames, int refreshRate)
{
    setMode(AcquisitionMode::Watch);
    m_refreshLabel->setText(milliseconds(refreshRate));
    showVariables(variableNames);
}

void ConfigDetailWidget::showScopeConfig(const QStringList& variableNames, int refreshRate, bool synchronousRefresh)
{
    setMode(AcquisitionMode::Scope);
    m_refreshLabel->setText(milliseconds(refreshRate));
    m_syncLabel->setText(synchronousRefresh ? QStringLiteral("是") : QStringLiteral("否"));
    showVariables(variableNames);
}

void ConfigDetailWidget::showRecorderConfig(const QStringList& variableNames, int bufferDuration,
                                            const QString& triggerMode, int preTriggerDuration,
                                            int postTriggerDuration)
{
    setMode(AcquisitionMode::Recorder);
    // This mode is given no refresh rate. Without the reset, a number left by an earlier Watch or
    // Scope display would remain.
    m_refreshLabel->setText(kNone);
    m_bufferLabel->setText(milliseconds(bufferDuration));
    m_triggerModeLabel->setText(triggerMode);
    m_preTriggerLabel->setText(milliseconds(preTriggerDuration));
    m_postTriggerLabel->setText(milliseconds(postTriggerDuration));
    showVariables(variableNames);
}

// Clears first, so values the current mode does not set show the placeholder. The numbers repeat
// the start values of the dialog's panels, such as 100 ms for Watch and 10 ms for Scope, and have
// to be changed in both places. Only the name label is replaced; m_configName keeps its content.
void ConfigDetailWidget::showDefaultConfig()
{
    clearContent();
    const QString name = modeName(m_mode);
    m_titleLabel->setText(QStringLiteral("%1配置详情").arg(name));
    m_nameLabel->setText(QStringLiteral("默认%1配置").arg(name));
    m_countLabel->setText(QStringLiteral("0"));
    switch (m_mode) {
    case AcquisitionMode::Watch: m_refreshLabel->setText(milliseconds(100)); break;
    case AcquisitionMode::Scope:
        m_refreshLabel->setText(milliseconds(10));
        m_syncLabel->setText(QStringLiteral("是"));
        break;
    case AcquisitionMode::Recorder:
        m_bufferLabel->setText(milliseconds(100));
        m_triggerModeLabel->setText(QStringLiteral("手动触发"));
        m_preTriggerLabel->setText(milliseconds(50));
        m_postTriggerLabel->setText(milliseconds(50));
        break;
    default: break;
    }
    auto* none = new QTreeWidgetItem(m_variableTree, QStringList{QStringLiteral("(无变量)")});
    // Without the enabled flag the entry is greyed out and cannot be selected, so it does not pass
    // for a variable.
    none->setFlags(none->flags() & ~Qt::ItemIsEnabled);
}

// Resets values and list but leaves title and name, which showDefaultConfig and clear each set in
// their own way.
void ConfigDetailWidget::clearContent()
{
    for (QLabel* label : {m_countLabel, m_refreshLabel, m_syncLabel, m_bufferLabel, m_triggerModeLabel,
                          m_preTriggerLabel, m_postTriggerLabel})
        label->setText(kNone);
    m_variableTree->clear();
}

// Empties the display only: m_mode and m_configName stay, and so does the visibility last chosen
// by updateUIForMode.
void ConfigDetailWidget::clear()
{
    clearContent();
    m_titleLabel->setText(QStringLiteral("配置详情"));
    m_nameLabel->setText(kNone);
}

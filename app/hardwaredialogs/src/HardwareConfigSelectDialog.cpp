/*
 * Lets the user pick a hardware configuration for linking and hands the pick back as a reference.
 * Rows for library configurations come first, then system templates below a separator row, and the
 * chosen row's id and name are copied into m_selectedConfigId and m_selectedConfigName. A change
 * of selection runs updateButtonStates, which keeps that pair and the OK button in step;
 * getSelectedConfigRef builds its result from the pair. setCurrentConfig, creating a configuration
 * and creating from a template all rebuild the list from HardwareConfigManager, so rows hold ids
 * and names rather than pointers.
 */
#include "hardwaredialogs/HardwareConfigSelectDialog.h"

#include "hardware/HardwareConfig.h"
#include "hardware/HardwareConfigManager.h"
#include "hardwaredialogs/HardwareConfigDialog.h"

#include <QAction>
#include <QCursor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Values stored under KindRole. The separator row carries none, so an empty kind marks a row that
// cannot be chosen.
const QString kConfigKind = QStringLiteral("config");
const QString kTemplateKind = QStringLiteral("template");

QPushButton* makeButton(const QString& text, const QString& style, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFixedHeight(26);
    button->setStyleSheet(style);
    return button;
}

} // namespace

// The widgets must exist before the list is loaded: loadConfigList fills m_configList and ends by
// switching m_okButton.
HardwareConfigSelectDialog::HardwareConfigSelectDialog(QWidget* parent) : QDialog(parent)
{
    setupUI();
    loadConfigList();
    setWindowTitle(QStringLiteral("选择硬件配置"));
    setMinimumSize(500, 400);
}

HardwareConfigSelectDialog::~HardwareConfigSelectDialog() = default;

void HardwareConfigSelectDialog::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    auto* currentGroup = new QGroupBox(QStringLiteral("当前关联"), this);
    auto* currentRow = new QHBoxLayout(currentGroup);
    m_currentLabel = new QLabel(QStringLiteral("(未关联)"), currentGroup);
    m_currentLabel->setObjectName(QStringLiteral("currentLabel"));
    m_currentLabel->setStyleSheet(QStringLiteral("color: gray;"));
    currentRow->addWidget(new QLabel(QStringLiteral("硬件配置:"), currentGroup));
    currentRow->addWidget(m_currentLabel);
    currentRow->addStretch();
    layout->addWidget(currentGroup);

    auto* listGroup = new QGroupBox(QStringLiteral("可用硬件配置"), this);
    auto* listColumn = new QVBoxLayout(listGroup);
    m_configList = new QListWidget(listGroup);
    m_configList->setObjectName(QStringLiteral("configList"));
    m_configList->setSelectionMode(QAbstractItemView::SingleSelection);
    listColumn->addWidget(m_configList);
    auto* listButtons = new QHBoxLayout;
    m_newButton = makeButton(QStringLiteral("新建配置"), QStringLiteral("QPushButton { padding: 2px 10px; min-width: 70px; }"),
                             listGroup);
    m_templateButton = makeButton(QStringLiteral("从模板创建"),
                                  QStringLiteral("QPushButton { padding: 2px 10px; min-width: 90px; }"), listGroup);
    listButtons->addWidget(m_newButton);
    listButtons->addWidget(m_templateButton);
    listButtons->addStretch();
    listColumn->addLayout(listButtons);
    layout->addWidget(listGroup);

    const QString style = QStringLiteral("QPushButton { padding: 2px 10px; min-width: 50px; }");
    auto* buttons = new QHBoxLayout;
    m_okButton = makeButton(QStringLiteral("确定"), style, this);
    m_okButton->setEnabled(false);
    m_cancelButton = makeButton(QStringLiteral("取消"), style, this);
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);

    connect(m_configList, &QListWidget::itemSelectionChanged, this, &HardwareConfigSelectDialog::updateButtonStates);
    connect(m_configList, &QListWidget::itemDoubleClicked, this, &HardwareConfigSelectDialog::onConfigDoubleClicked);
    connect(m_newButton, &QPushButton::clicked, this, &HardwareConfigSelectDialog::onNewConfigClicked);
    connect(m_templateButton, &QPushButton::clicked, this, &HardwareConfigSelectDialog::onFromTemplateClicked);
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// The item is made without a list, so it belongs to the caller until addItem hands it to
// m_configList.
QListWidgetItem* HardwareConfigSelectDialog::createConfigItem(HardwareConfig* config)
{
    auto* item = new QListWidgetItem(config->name());
    item->setData(IdRole, config->id());
    item->setData(NameRole, config->name());
    item->setData(KindRole, kConfigKind);
    // The three texts go into one arg() call, which replaces all markers in a single pass; a name
    // that itself contains "%2" stays as written.
    item->setToolTip(QStringLiteral("名称: %1\n类型: %2\n描述: %3")
                         .arg(config->name(), config->hardwareTypeString(), config->description()));
    return item;
}

// Rebuilds every row from the library, so pointers from an earlier load are not kept. Clearing
// also drops the user's selection; afterwards just the row of m_currentConfigId, if present, is
// selected.
void HardwareConfigSelectDialog::loadConfigList()
{
    HardwareConfigManager* library = HardwareConfigManager::instance();
    m_configList->clear();
    // Call this after addItem: selecting an item that is not yet in a list has no effect. With no
    // linked configuration the id is empty and nothing is marked.
    const auto markCurrent = [this](QListWidgetItem* item, const QString& id) {
        if (m_currentConfigId.isEmpty() || id != m_currentConfigId) return;
        item->setSelected(true);
        m_configList->setCurrentItem(item);
    };
    for (HardwareConfig* config : library->configs()) {
        QListWidgetItem* item = createConfigItem(config);
        m_configList->addItem(item);
        markCurrent(item, config->id());
    }
    const QList<HardwareConfig*> templates = library->getSystemTemplates();
    if (!templates.isEmpty()) {
        auto* separator = new QListWidgetItem(QStringLiteral("─── 系统模板 ───"));
        // Leaving out Qt::ItemIsSelectable keeps the separator from being selected, while staying
        // enabled means it can still report a double click.
        separator->setFlags(Qt::ItemIsEnabled);
        separator->setForeground(Qt::gray);
        m_configList->addItem(separator);
        for (HardwareConfig* config : templates) {
            // The prefix is for display; NameRole below keeps the bare name, so it does not leak
            // into m_selectedConfigName.
            auto* item = new QListWidgetItem(QStringLiteral("[模板] %1").arg(config->name()));
            item->setData(IdRole, config->id());
            item->setData(NameRole, config->name());
            item->setData(KindRole, kTemplateKind);
            item->setForeground(Qt::darkBlue);
            m_configList->addItem(item);
            markCurrent(item, config->id());
        }
    }
    // Run directly because a rebuild that ends without a selection still has to disable OK and
    // empty the stored pair.
    updateButtonStates();
}

// Shows the linked configuration in one of three ways: gray for an empty id, green with the name
// when the library knows the id, orange with the id's first eight characters when it does not. An
// id "0123456789ab" would read "(ID: 01234567)". The list is reloaded last because it marks the
// row by m_currentConfigId.
void HardwareConfigSelectDialog::setCurrentConfig(const QString& configId)
{
    m_currentConfigId = configId;
    if (configId.isEmpty()) {
        m_currentLabel->setText(QStringLiteral("(未关联)"));
        m_currentLabel->setStyleSheet(QStringLiteral("color: gray;"));
    } else if (HardwareConfig* config = HardwareConfigManager::instance()->getConfig(configId)) {
        m_currentLabel->setText(config->name());
        m_currentLabel->setStyleSheet(QStringLiteral("color: green;"));
    } else {
        m_currentLabel->setText(QStringLiteral("(ID: %1)").arg(configId.left(8)));
        m_currentLabel->setStyleSheet(QStringLiteral("color: orange;"));
    }
    loadConfigList();
}

// OK is enabled exactly when the stored id and name come from a selected row with a kind;
// otherwise the pair is cleared, so an old pick cannot outlive its selection.
void HardwareConfigSelectDialog::updateButtonStates()
{
    const QList<QListWidgetItem*> selected = m_configList->selectedItems();
    if (selected.isEmpty() || selected.first()->data(KindRole).toString().isEmpty()) {
        m_okButton->setEnabled(false);
        m_selectedConfigId.clear();
        m_selectedConfigName.clear();
        return;
    }
    m_selectedConfigId = selected.first()->data(IdRole).toString();
    m_selectedConfigName = selected.first()->data(NameRole).toString();
    m_okButton->setEnabled(true);
}

// Accepts at once, bypassing OK, and therefore repeats the kind test: the separator is enabled and
// its double click arrives here too.
void HardwareConfigSelectDialog::onConfigDoubleClicked(QListWidgetItem* item)
{
    if (!item || item->data(KindRole).toString().isEmpty()) return;
    m_selectedConfigId = item->data(IdRole).toString();
    m_selectedConfigName = item->data(NameRole).toString();
    accept();
}

// Reloads first, since a configuration just created has no row yet. Making the row current in this
// single-selection list replaces the mark on the linked configuration and, through the selection
// signal, stores the new id and enables OK. If no row has the id, the selection stays as
// loadConfigList left it.
void HardwareConfigSelectDialog::selectEntry(const QString& id)
{
    loadConfigList();
    for (int i = 0; i < m_configList->count(); ++i) {
        QListWidgetItem* item = m_configList->item(i);
        if (item->data(IdRole).toString() != id) continue;
        m_configList->setCurrentItem(item);
        item->setSelected(true);
        return;
    }
}

// The editor adds the configuration it saves to the library itself; the
// list only has to show it.
void HardwareConfigSelectDialog::onNewConfigClicked()
{
    HardwareConfigDialog editor(this);
    editor.setEditMode(false);
    // The configuration is read while the editor is still alive on the stack, and just its id is
    // passed on to find the row.
    if (editor.exec() != QDialog::Accepted || !editor.getConfig()) return;
    selectEntry(editor.getConfig()->id());
}

void HardwareConfigSelectDialog::onFromTemplateClicked()
{
    HardwareConfigManager* library = HardwareConfigManager::instance();
    const QList<HardwareConfig*> templates = library->getSystemTemplates();
    if (templates.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("没有可用的模板"));
        return;
    }
    QMenu menu(this);
    // The action shows the template's name and carries its id, so the choice does not depend on
    // names being unique.
    for (HardwareConfig* config : templates) menu.addAction(config->name())->setData(config->id());
    QAction* chosen = menu.exec(QCursor::pos());
    // A menu closed without a choice returns null, and nothing is created.
    if (!chosen) return;
    const QString base = chosen->text();
    QString name = base;
    // The template's own name is tried first, then a counter is added to the base, not to the last
    // attempt. With "X" and "X_1" taken, counter 1 gives "X_1", counter 2 gives "X_2", and the
    // loop stops there.
    for (int counter = 1; library->getConfigByName(name); ++counter) name = QStringLiteral("%1_%2").arg(base).arg(counter);
    HardwareConfig* created = library->createConfigFromTemplate(chosen->data().toString(), name);
    if (!created) return;
    selectEntry(created->id());
}

// Without a pick the reference comes back with empty id and name. The path is filled in just when
// getConfig finds the id, so a caller must be ready for a reference that has an id but no path set
// here.
HardwareConfigReference HardwareConfigSelectDialog::getSelectedConfigRef() const
{
    HardwareConfigReference ref;
    ref.configId = m_selectedConfigId;
    ref.configName = m_selectedConfigName;
    if (m_selectedConfigId.isEmpty()) return ref;
    HardwareConfigManager* library = HardwareConfigManager::instance();
    if (library->getConfig(m_selectedConfigId)) ref.configPath = library->configFilePath(m_selectedConfigId);
    return ref;
}

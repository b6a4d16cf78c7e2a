/*
 * Lets the user choose which project variables to record: a tree of available variables on the
 * left, a list of chosen ones on the right, and buttons or double clicks that move entries between
 * them. The constructor builds the widgets, connects them and fills the tree from the records it
 * was given. The choice is held in the list widget itself, whose items carry name, size, address
 * and type as role data. The caller reads it back with getSelectedVariables once the dialog is
 * accepted. Adding stops at MAX_VARIABLES, and OK needs at least one entry.
 */
#include "recorder/PoweronVariablesDialog.h"

#include "VariableRecords.h"
#include "foundation/Logger.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

namespace {

constexpr int ROLE_KEY = Qt::UserRole;
constexpr int ROLE_SIZE = Qt::UserRole + 1;
constexpr int ROLE_ADDRESS = Qt::UserRole + 2;
constexpr int ROLE_TYPE = Qt::UserRole + 3;

bool containsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (text.contains(QLatin1String(word))) return true;
    return false;
}

// An unset role reads as 0 and becomes 4, while 2 stays 2. The narrowing to quint8 happens first,
// so 256 wraps to 0 and also gives 4.
quint8 sizeOrDefault(const QVariant& value)
{
    const quint8 size = quint8(value.toUInt());
    return size == 0 ? 4 : size;
}

} // namespace

// The order matters: the connections need the widgets from setupUI, and the last call needs the
// filled tree, because adding rows raises no selection signal that would enable the add-all
// button.
PoweronVariablesDialog::PoweronVariablesDialog(const QString& projectName, const QList<QVariantMap>& variables,
                                               QWidget* parent)
    : QDialog(parent), m_projectName(projectName), m_records(variables)
{
    setWindowTitle(QStringLiteral("选择 Power-on Recorder 变量"));
    setMinimumSize(700, 450);
    setupUI();
    setupConnections();
    populateAvailableVariables();
    updateButtonStates();
}

quint8 PoweronVariablesDialog::inferVarSize(const QString& type)
{
    // Case-sensitive word tests, first match wins.
    if (containsAny(type, {"int8", "uint8", "char"})) return 1;
    if (containsAny(type, {"int16", "uint16", "short"})) return 2;
    // This test has to precede the next one: "int64" also contains "int" and would otherwise come
    // out as 4 bytes instead of 8. "uint16_t" is caught above in the same way and gives 2.
    if (containsAny(type, {"int64", "uint64"})) return 8;
    if (containsAny(type, {"int32", "uint32", "int", "float", "long"})) return 4;
    if (type.contains(QLatin1String("double"))) return 8;
    // Unknown or empty type names count as 4 bytes, so the result is never 0.
    return 4;
}

void PoweronVariablesDialog::setupUI()
{
    auto* main = new QVBoxLayout(this);
    main->setSpacing(8);
    main->setContentsMargins(8, 8, 8, 8);
    auto* selection = new QGroupBox(QStringLiteral("变量选择"), this);
    auto* row = new QHBoxLayout(selection);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("可用变量 (双击添加):"), selection));
    m_availableTree = new QTreeWidget(selection);
    m_availableTree->setHeaderLabels({QStringLiteral("变量名"), QStringLiteral("类型"), QStringLiteral("地址")});
    m_availableTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_availableTree->setAlternatingRowColors(true);
    m_availableTree->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    m_availableTree->header()->resizeSection(0, 180);
    m_availableTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_availableTree->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    m_availableTree->header()->setStretchLastSection(false);
    m_availableTree->setMinimumHeight(200);
    left->addWidget(m_availableTree);
    row->addLayout(left, 2);
    TransferButtons buttons;
    row->addLayout(buttons.build(selection, 15), 0);
    // The helper struct ends with this method, so the button pointers are copied to members for
    // setupConnections and updateButtonStates.
    m_addButton = buttons.add;
    m_addAllButton = buttons.addAll;
    m_removeButton = buttons.remove;
    m_removeAllButton = buttons.removeAll;
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("已选变量 (双击移除，最多10个):"), selection));
    m_selectedList = new QListWidget(selection);
    m_selectedList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_selectedList->setAlternatingRowColors(true);
    right->addWidget(m_selectedList);
    row->addLayout(right, 1);
    main->addWidget(selection, 1);

    m_statusLabel = new QLabel(this);
    m_statusLabel->setStyleSheet(QStringLiteral("color: gray;"));
    main->addWidget(m_statusLabel);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // OK goes through onAccept so that an empty choice can keep the dialog open; Cancel closes it
    // without a check.
    connect(box, &QDialogButtonBox::accepted, this, &PoweronVariablesDialog::onAccept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    main->addWidget(box);
}

void PoweronVariablesDialog::setupConnections()
{
    connect(m_addButton, &QPushButton::clicked, this, &PoweronVariablesDialog::onAddVariable);
    connect(m_removeButton, &QPushButton::clicked, this, &PoweronVariablesDialog::onRemoveVariable);
    connect(m_addAllButton, &QPushButton::clicked, this, &PoweronVariablesDialog::onAddAllVariables);
    connect(m_removeAllButton, &QPushButton::clicked, this, &PoweronVariablesDialog::onRemoveAllVariables);
    connect(m_availableTree, &QTreeWidget::itemDoubleClicked, this, &PoweronVariablesDialog::onAvailableItemDoubleClicked);
    connect(m_selectedList, &QListWidget::itemDoubleClicked, this, &PoweronVariablesDialog::onSelectedItemDoubleClicked);
    connect(m_availableTree, &QTreeWidget::itemSelectionChanged, this, &PoweronVariablesDialog::updateButtonStates);
    connect(m_selectedList, &QListWidget::itemSelectionChanged, this, &PoweronVariablesDialog::updateButtonStates);
}

// Rebuilds the tree and m_available together from m_records, in record order. onAddAllVariables
// walks m_available, while the other add paths read the tree items.
void PoweronVariablesDialog::populateAvailableVariables()
{
    m_availableTree->clear();
    m_available.clear();
    Logger::logInfo(QString("[PoweronVarDlg] 从工程'%1'获取到 %2 个变量").arg(m_projectName).arg(m_records.size()));
    QHash<QString, QTreeWidgetItem*> groups;
    for (const QVariantMap& map : m_records) {
        const ProjectVariableRecord r = ProjectVariableRecord::fromMap(map);
        VarInfo info{r.name, r.type, r.address, r.group, r.physicalName, r.sourceType};
        m_available.append(info);
        auto* child = new QTreeWidgetItem(groupItem(m_availableTree, groups, info.group));
        // A record with physical name "Speed" and name "v1" shows as "Speed [v1]". The shown text
        // is therefore no reliable key, which is why the plain name is stored under ROLE_KEY.
        child->setText(0, info.physicalName.isEmpty() ? info.name : QString("%1 [%2]").arg(info.physicalName, info.name));
        child->setText(1, info.type);
        child->setText(2, info.address);
        child->setData(0, ROLE_KEY, info.name);
        child->setData(0, ROLE_SIZE, inferVarSize(info.type));
    }
    m_statusLabel->setText(QString("可用变量: %1 个").arg(m_available.size()));
}

// Reads the role data rather than the visible text, and keeps the order of the list.
QList<PoweronVarInfo> PoweronVariablesDialog::getSelectedVariables() const
{
    QList<PoweronVarInfo> result;
    for (int i = 0; i < m_selectedList->count(); ++i) {
        const QListWidgetItem* item = m_selectedList->item(i);
        PoweronVarInfo info;
        info.name = item->data(ROLE_KEY).toString();
        info.type = item->data(ROLE_TYPE).toString();
        info.address = item->data(ROLE_ADDRESS).toString();
        info.size = sizeOrDefault(item->data(ROLE_SIZE));
        result.append(info);
    }
    return result;
}

bool PoweronVariablesDialog::isListed(const QString& key) const
{
    for (int i = 0; i < m_selectedList->count(); ++i)
        if (m_selectedList->item(i)->data(ROLE_KEY).toString() == key) return true;
    return false;
}

// Reports whether the caller must stop adding, and if so turns the status line red. Callers return
// at once on true, since showCount would overwrite the message.
bool PoweronVariablesDialog::refuseWhenFull()
{
    if (m_selectedList->count() < MAX_VARIABLES) return false;
    m_statusLabel->setText(QStringLiteral("已达到最大变量数 (10个)"));
    m_statusLabel->setStyleSheet(QStringLiteral("color: red;"));
    return true;
}

// Checks neither the limit nor duplicates; that is up to the callers. Passing the list as parent
// appends the item and gives the list ownership. Key "v1", address "0x1000" and size 2 show as "v1
// @0x1000  2B".
void PoweronVariablesDialog::appendSelected(const QString& key, quint8 size, const QString& address, const QString& type)
{
    auto* item = new QListWidgetItem(QString("%1  @%2  %3B").arg(key, address).arg(size), m_selectedList);
    item->setData(ROLE_KEY, key);
    item->setData(ROLE_SIZE, size);
    item->setData(ROLE_ADDRESS, address);
    item->setData(ROLE_TYPE, type);
}

// Passing true also restores the gray that refuseWhenFull replaced with red; false changes only
// the text.
void PoweronVariablesDialog::showCount(bool gray)
{
    m_statusLabel->setText(QString("已选择 %1 个变量").arg(m_selectedList->count()));
    if (gray) m_statusLabel->setStyleSheet(QStringLiteral("color: gray;"));
}

void PoweronVariablesDialog::onAddVariable()
{
    for (QTreeWidgetItem* item : m_availableTree->selectedItems()) {
        // Rows without a parent are group headings and carry no variable.
        if (!item->parent()) continue;
        // Tested per row, so earlier additions stay: with one slot free and three new variables
        // selected, the first is added and the second ends the loop.
        if (refuseWhenFull()) return;
        const QString key = item->data(0, ROLE_KEY).toString();
        if (isListed(key)) continue;
        appendSelected(key, sizeOrDefault(item->data(0, ROLE_SIZE)), item->text(2), item->text(1));
    }
    updateButtonStates();
    showCount(true);
}

void PoweronVariablesDialog::onAvailableItemDoubleClicked(QTreeWidgetItem* item, int)
{
    if (!item || !item->parent()) return;
    if (refuseWhenFull()) return;
    const QString key = item->data(0, ROLE_KEY).toString();
    if (!isListed(key)) appendSelected(key, sizeOrDefault(item->data(0, ROLE_SIZE)), item->text(2), item->text(1));
    updateButtonStates();
    showCount(true);
}

// Replaces the current choice instead of extending it, then takes variables in record order until
// the limit is reached.
void PoweronVariablesDialog::onAddAllVariables()
{
    m_selectedList->clear();
    for (const VarInfo& info : m_available) {
        if (m_selectedList->count() >= MAX_VARIABLES) break;
        appendSelected(info.name, sizeOrDefault(inferVarSize(info.type)), info.address, info.type);
    }
    updateButtonStates();
    showCount(false);
}

void PoweronVariablesDialog::onRemoveVariable()
{
    // Deleting an item also takes it out of its list widget. selectedItems() returns a separate
    // list of pointers, so the deletions do not disturb the walk.
    qDeleteAll(m_selectedList->selectedItems());
    updateButtonStates();
    showCount(false);
}

void PoweronVariablesDialog::onSelectedItemDoubleClicked(QListWidgetItem* item)
{
    delete item;
    updateButtonStates();
    showCount(false);
}

void PoweronVariablesDialog::onRemoveAllVariables()
{
    m_selectedList->clear();
    updateButtonStates();
    m_statusLabel->setText(QStringLiteral("已选择 0 个变量"));
}

// Must be called after entries are added or removed in code, because only selection changes are
// connected to it.
void PoweronVariablesDialog::updateButtonStates()
{
    m_addButton->setEnabled(!m_availableTree->selectedItems().isEmpty());
    m_addAllButton->setEnabled(m_availableTree->topLevelItemCount() > 0);
    m_removeButton->setEnabled(!m_selectedList->selectedItems().isEmpty());
    m_removeAllButton->setEnabled(m_selectedList->count() > 0);
}

// Not a silent check: an empty list opens a warning box. The const_cast is needed because the box
// takes a non-const parent widget.
bool PoweronVariablesDialog::validateConfig() const
{
    if (m_selectedList->count() > 0) return true;
    QMessageBox::warning(const_cast<PoweronVariablesDialog*>(this), QStringLiteral("配置无效"),
                         QStringLiteral("请至少选择一个变量进行录制。"));
    return false;
}

void PoweronVariablesDialog::onAccept()
{
    if (validateConfig()) accept();
}

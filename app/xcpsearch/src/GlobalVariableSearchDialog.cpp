/*
 * Searches the globals of an ELF file and fills the result tree, whose ticks are mirrored in a
 * second tree of selected variables. That second tree is the real store of the selection: result
 * rows are thrown away by each search and take their ticks from it when they are built again.
 * Members are loaded only when a row is opened. A tick travels down to loaded children and up to
 * parents through onVariableItemChanged, which calls itself by way of the tree's signal, and the
 * bool members keep the two directions apart. Confirming emits the content of the selected tree.
 */
#include "xcpsearch/GlobalVariableSearchDialog.h"

#include "elfreader/elfreader.h"
#include "windowfit/WindowFit.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace {
const char* const BUTTON_STYLE = "QPushButton { padding: 2px 10px; min-width: 50px; }";

// Each row in both trees carries its whole GlobalVariableInfo in column 0. A null item gives a
// default one, with an empty name.
GlobalVariableInfo infoOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, Qt::UserRole).value<GlobalVariableInfo>() : GlobalVariableInfo();
}

// Identity is name plus ELF file; address and node are not compared. Rows of different trees, or
// of different searches, are matched this way because item pointers do not outlive a search.
bool sameVariable(const GlobalVariableInfo& a, const GlobalVariableInfo& b)
{
    return a.name == b.name && a.elfFilePath == b.elfFilePath;
}
} // namespace

// The order matters: performSearch needs the widgets from setupUI. The timer can follow setupUI
// because nothing there changes the search text, whose handler uses the timer. The first search
// has empty text and so lists all globals.
GlobalVariableSearchDialog::GlobalVariableSearchDialog(const QString& elfFilePath,
                                                       GlobalVariableManager* globalVarManager, QWidget* parent)
    : QDialog(parent), m_elfFilePath(elfFilePath), m_globalVarManager(globalVarManager)
{
    setWindowTitle(QString("查找全局变量 - %1").arg(QFileInfo(elfFilePath).fileName()));
    setModal(true);
    resize(1200, 800);
    WindowFit::fitWhenShown(this); // larger than a 1366 x 768 screen
    setupUI();
    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);
    connect(m_searchTimer, &QTimer::timeout, this, &GlobalVariableSearchDialog::onSearchTimeout);
    performSearch();
}

void GlobalVariableSearchDialog::setupUI()
{
    auto* mainLayout = new QVBoxLayout(this);

    auto* searchRow = new QHBoxLayout();
    searchRow->addWidget(new QLabel("搜索:", this));
    m_searchEdit = new QLineEdit(this);
    searchRow->addWidget(m_searchEdit);
    m_clearSearchButton = new QPushButton("清除", this);
    m_clearSearchButton->setFixedHeight(26);
    m_clearSearchButton->setStyleSheet(BUTTON_STYLE);
    m_clearSearchButton->setEnabled(false);
    searchRow->addWidget(m_clearSearchButton);
    mainLayout->addLayout(searchRow);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    m_resultTree = new QTreeWidget(splitter);
    m_resultTree->setHeaderLabels({"变量名", "类型", "地址"});
    // A selected row keeps the normal text colour on a light selection: the
    // tick of its check box is drawn in the text colour, and the program's
    // light-on-blue selection would hide it.
    m_resultTree->setStyleSheet(QStringLiteral(
        "QTreeWidget::item:selected { background-color: #DBEAFE; color: #1F2937; }"));
    m_resultTree->setAlternatingRowColors(true);
    // Rows are ordered by the sorted column as text, whatever order the search returns them in.
    m_resultTree->setSortingEnabled(true);
    m_resultTree->sortByColumn(0, Qt::AscendingOrder);
    m_resultTree->header()->setStretchLastSection(true);
    m_resultTree->setColumnWidth(0, 400);
    m_resultTree->setColumnWidth(1, 200);
    m_resultTree->setColumnWidth(2, 150);
    splitter->addWidget(m_resultTree);

    auto* rightPanel = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(rightPanel);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto* selectedRow = new QHBoxLayout();
    selectedRow->addWidget(new QLabel("已选择的变量:", rightPanel));
    selectedRow->addStretch();
    m_clearSelectedButton = new QPushButton("清空", rightPanel);
    m_clearSelectedButton->setFixedHeight(26);
    m_clearSelectedButton->setStyleSheet(BUTTON_STYLE);
    selectedRow->addWidget(m_clearSelectedButton);
    rightLayout->addLayout(selectedRow);
    m_selectedTree = new QTreeWidget(rightPanel);
    m_selectedTree->setHeaderLabels({"变量名", "类型", "地址", "操作"});
    m_selectedTree->setAlternatingRowColors(true);
    // The last column only holds the ✕ that removes a row, so it keeps its narrow width instead of
    // filling the rest.
    m_selectedTree->header()->setStretchLastSection(false);
    m_selectedTree->setColumnWidth(0, 180);
    m_selectedTree->setColumnWidth(1, 120);
    m_selectedTree->setColumnWidth(2, 100);
    m_selectedTree->setColumnWidth(3, 50);
    rightLayout->addWidget(m_selectedTree);
    splitter->addWidget(rightPanel);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    mainLayout->addWidget(splitter);

    auto* bottomPanel = new QWidget(this);
    bottomPanel->setFixedHeight(70);
    auto* bottomLayout = new QVBoxLayout(bottomPanel);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    m_statusLabel = new QLabel("准备搜索...", bottomPanel);
    m_statusLabel->setStyleSheet("color: #666; font-size: 11px;");
    m_statusLabel->setFixedHeight(20);
    bottomLayout->addWidget(m_statusLabel);
    auto* buttonRow = new QHBoxLayout();
    buttonRow->addStretch();
    m_confirmButton = new QPushButton("确定", bottomPanel);
    m_cancelButton = new QPushButton("取消", bottomPanel);
    for (QPushButton* button : {m_confirmButton, m_cancelButton}) {
        button->setFixedHeight(26);
        button->setStyleSheet(BUTTON_STYLE);
        buttonRow->addWidget(button);
    }
    bottomLayout->addLayout(buttonRow);
    mainLayout->addWidget(bottomPanel);

    // Connected after the widgets are set up, so that building them triggers no handler. Cancel
    // goes straight to reject and delivers no variables.
    connect(m_searchEdit, &QLineEdit::textChanged, this, &GlobalVariableSearchDialog::onSearchTextChanged);
    connect(m_resultTree, &QTreeWidget::itemExpanded, this, &GlobalVariableSearchDialog::onVariableItemExpanded);
    connect(m_resultTree, &QTreeWidget::itemChanged, this, &GlobalVariableSearchDialog::onVariableItemChanged);
    connect(m_selectedTree, &QTreeWidget::itemClicked, this, &GlobalVariableSearchDialog::onSelectedItemClicked);
    connect(m_selectedTree, &QTreeWidget::itemDoubleClicked, this,
            &GlobalVariableSearchDialog::onSelectedItemDoubleClicked);
    connect(m_confirmButton, &QPushButton::clicked, this, &GlobalVariableSearchDialog::onConfirmSelection);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_clearSearchButton, &QPushButton::clicked, this, &GlobalVariableSearchDialog::onClearSearch);
    connect(m_clearSelectedButton, &QPushButton::clicked, this, &GlobalVariableSearchDialog::onClearAllSelected);
}

// Each keystroke restarts the single-shot timer. Keys at 0, 100 and 200 ms lead to one search, at
// 500 ms.
void GlobalVariableSearchDialog::onSearchTextChanged(const QString& text)
{
    m_clearSearchButton->setEnabled(!text.isEmpty());
    m_searchTimer->stop();
    m_searchTimer->start(SEARCH_DEBOUNCE_MS);
}

void GlobalVariableSearchDialog::onSearchTimeout() { performSearch(); }

// Searches at once, so the full list returns without the typing delay.
void GlobalVariableSearchDialog::onClearSearch()
{
    m_searchEdit->clear();
    performSearch();
}

// Surrounding blanks are ignored, and blank text lists every global without the MAX_SEARCH_RESULTS
// limit. Without a manager the result is empty. Clearing the result tree closes opened rows but
// leaves the selected tree untouched.
void GlobalVariableSearchDialog::performSearch()
{
    const QString text = m_searchEdit->text().trimmed();
    if (!m_globalVarManager) m_searchResults.clear();
    else if (!text.isEmpty())
        m_searchResults = m_globalVarManager->searchGlobalVariables(m_elfFilePath, text, MAX_SEARCH_RESULTS);
    else m_searchResults = m_globalVarManager->getAllGlobalVariables(m_elfFilePath);
    m_resultTree->clear();
    for (const GlobalVariableInfo& info : qAsConst(m_searchResults)) addVariableToTree(nullptr, info);
    updateStatusLabel();
}

// With a null parent the row becomes a top-level one. Blocking the signals keeps setCheckState
// from reaching onVariableItemChanged, which would treat the first display of a row as a click by
// the user.
void GlobalVariableSearchDialog::addVariableToTree(QTreeWidgetItem* parent, const GlobalVariableInfo& info)
{
    // A new row only shows the selection: a variable picked before (in an
    // earlier search, or as a member) is shown checked and stays picked.
    const QSignalBlocker blocker(m_resultTree);
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_resultTree);
    item->setText(0, info.name);
    item->setText(1, info.typeName);
    item->setText(2, info.address);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setData(0, Qt::UserRole, QVariant::fromValue(info));
    item->setCheckState(0, findSelectedRow(info) ? Qt::Checked : Qt::Unchecked);
    // The members are not loaded yet, and Qt by default draws the expand arrow only for rows that
    // have children. Without this policy the row could not be opened, and so its members never
    // fetched.
    if (info.node && GlobalVariableManager::isVariableComplex(info.node))
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
}

// Counts the variables found, not the member rows opened beneath them.
void GlobalVariableSearchDialog::updateStatusLabel()
{
    if (m_searchResults.isEmpty()) {
        m_statusLabel->setText("未找到匹配的变量");
        m_statusLabel->setStyleSheet("color: #f44336; font-size: 11px;");
        return;
    }
    const qint64 ms = m_globalVarManager ? m_globalVarManager->lastSearchTimeMs() : 0;
    m_statusLabel->setText(QString("找到 %1 个变量 (搜索耗时: %2 ms)").arg(m_searchResults.size()).arg(ms));
    m_statusLabel->setStyleSheet("color: #4CAF50; font-size: 11px;");
}

void GlobalVariableSearchDialog::onVariableItemExpanded(QTreeWidgetItem* item)
{
    // Members are added once; opening the row again finds them in place. Without this check each
    // opening would append them a second time.
    if (!item || item->childCount() > 0) return;
    const GlobalVariableInfo info = infoOf(item);
    if (info.node) expandVariableNode(item, info);
}

void GlobalVariableSearchDialog::expandVariableNode(QTreeWidgetItem* item, const GlobalVariableInfo& info)
{
    // The child list may be walked only after the library has expanded the node. On failure the
    // row stays without children, so the next opening tries again.
    if (!dw_var_expand_var_node(info.node)) return;
    const QScopedValueRollback<bool> filling(m_fillingRows, true);
    for (_TVarNode* child = info.node->child; child; child = child->sibling)
        addVariableToTree(item, GlobalVariableManager::memberInfo(child, buildChildVariablePath(item, child), m_elfFilePath));
}

// Builds the path by the parent's type: member state of structure axis gives axis.state, and
// through a pointer p it gives p->state. The parent's stored name is already a path, so deeper
// levels extend it step by step. Without a node or type the parent's text is returned unchanged.
QString GlobalVariableSearchDialog::buildChildVariablePath(QTreeWidgetItem* parent, _TVarNode* child) const
{
    if (!parent || !child) return QString();
    const GlobalVariableInfo parentInfo = infoOf(parent);
    const QString parentText = parentInfo.name.isEmpty() ? parent->text(0) : parentInfo.name;
    if (!parentInfo.node || !parentInfo.node->type) return parentText;
    const QString childName = QString::fromLatin1(dw_var_get_name(child));
    switch (dw_type_get_tag(parentInfo.node->type)) {
    // The library's sub counts from 1 and C indexes from 0, so a sub of 3 under buf gives buf[2].
    case DW_TAG_VALUE_ARRAY: return QString("%1[%2]").arg(parentText).arg(int(child->sub) - 1);
    case DW_TAG_VALUE_POINTER: return QString("%1->%2").arg(parentText, childName);
    case DW_TAG_VALUE_STRUCT:
    case DW_TAG_VALUE_UNION: return QString("%1.%2").arg(parentText, childName);
    default: return parentText + childName;
    }
}

// Looks at top-level rows only, not at opened members.
QTreeWidgetItem* GlobalVariableSearchDialog::findResultRow(const GlobalVariableInfo& info) const
{
    for (int i = 0; i < m_resultTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_resultTree->topLevelItem(i);
        if (sameVariable(infoOf(row), info)) return row;
    }
    return nullptr;
}

QTreeWidgetItem* GlobalVariableSearchDialog::findSelectedRow(const GlobalVariableInfo& info) const
{
    for (int i = 0; i < m_selectedTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_selectedTree->topLevelItem(i);
        if (sameVariable(infoOf(row), info)) return row;
    }
    return nullptr;
}

// Runs for clicks and for ticks set by code. Ticking a structure with three loaded members first
// ticks those, which adds three rows to the selected tree, and then adds the structure itself as
// the fourth. If it was never opened, only the structure is added.
void GlobalVariableSearchDialog::onVariableItemChanged(QTreeWidgetItem* item, int column)
{
    if (!item || column != 0) return;
    const Qt::CheckState state = item->checkState(0);
    if (state != Qt::PartiallyChecked && !m_settingFromChildren) {
        // Keeps the children from updating this row while the loop runs. Otherwise, after the
        // first of three children, one tick of three would turn this row to partly ticked in
        // mid-loop. The guard ends with the block, so the row can still update its own parent
        // below.
        const QScopedValueRollback<bool> down(m_pushingDown, true);
        for (int i = 0; i < item->childCount(); ++i) item->child(i)->setCheckState(0, state);
    }

    const GlobalVariableInfo info = infoOf(item);
    if (state == Qt::Checked) {
        if (findSelectedRow(info)) return;
        auto* row = new QTreeWidgetItem(m_selectedTree);
        row->setText(0, info.name);
        row->setText(1, info.typeName);
        row->setText(2, info.address);
        row->setText(3, "✕");
        row->setTextAlignment(3, Qt::AlignCenter);
        row->setForeground(3, QColor("#f44336"));
        row->setData(0, Qt::UserRole, QVariant::fromValue(info));
    } else {
        // A partly ticked row leaves the list as well: if a structure is selected and then one of
        // several unticked members is ticked, the member replaces it. Deleting the item also takes
        // it out of the tree, and a null result is harmless.
        delete findSelectedRow(info);
    }
    if (!m_pushingDown && !m_fillingRows) updateParentCheckState(item->parent());
}

// A partly ticked child adds to neither count. Of three children, two ticked and one partly ticked
// give checked 2 and unchecked 0, so the parent becomes partly ticked. A top-level row has a null
// parent, which ends the climb.
void GlobalVariableSearchDialog::updateParentCheckState(QTreeWidgetItem* parent)
{
    if (!parent || parent->childCount() == 0) return;
    int checked = 0;
    int unchecked = 0;
    for (int i = 0; i < parent->childCount(); ++i) {
        const Qt::CheckState child = parent->child(i)->checkState(0);
        checked += child == Qt::Checked;
        unchecked += child == Qt::Unchecked;
    }
    const Qt::CheckState state = checked == parent->childCount()     ? Qt::Checked
                                 : unchecked == parent->childCount() ? Qt::Unchecked
                                                                     : Qt::PartiallyChecked;
    // An unchanged parent cannot alter the levels above it, so the climb stops here.
    if (state == parent->checkState(0)) return;
    // The parent's own change reaches onVariableItemChanged, which keeps the
    // selected list in step and goes on to the parent's parent.
    const QScopedValueRollback<bool> fromChildren(m_settingFromChildren, true);
    parent->setCheckState(0, state);
}

void GlobalVariableSearchDialog::onSelectedItemClicked(QTreeWidgetItem* item, int column)
{
    if (!item || column != 3) return;
    const GlobalVariableInfo info = infoOf(item);
    {
        // Only this variable leaves the list: members listed with it stay
        // listed, and so stay checked.
        const QSignalBlocker blocker(m_resultTree);
        // Walks all levels, since the variable may be an opened member. If the current search does
        // not show it, nothing matches and only the list row goes.
        for (QTreeWidgetItemIterator it(m_resultTree); *it; ++it)
            if (sameVariable(infoOf(*it), info)) (*it)->setCheckState(0, Qt::Unchecked);
    }
    // The blocked signals matter here too: onVariableItemChanged would have deleted this same row
    // through findSelectedRow, and this would delete it a second time.
    delete item;
}

void GlobalVariableSearchDialog::onSelectedItemDoubleClicked(QTreeWidgetItem* item, int column)
{
    Q_UNUSED(column)
    if (!item) return;
    QTreeWidgetItem* row = findResultRow(infoOf(item));
    // Without a matching top-level row among the current results, the double click does nothing.
    if (!row) return;
    m_resultTree->scrollToItem(row);
    m_resultTree->setCurrentItem(row);
    row->setSelected(true);
}

void GlobalVariableSearchDialog::onClearAllSelected()
{
    // Emptied first, so the handler run by each untick below finds no row left to remove.
    m_selectedTree->clear();
    for (int i = 0; i < m_resultTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_resultTree->topLevelItem(i);
        row->setCheckState(0, Qt::Unchecked);
        // A member picked earlier can be ticked under a parent that is clear, because opening a
        // row does not update the parent. Unticking that parent changes nothing and hands nothing
        // down, so its children are cleared here directly.
        for (int j = 0; j < row->childCount(); ++j) row->child(j)->setCheckState(0, Qt::Unchecked);
    }
}

void GlobalVariableSearchDialog::onConfirmSelection()
{
    // What the list of selected variables shows is what the user confirms,
    // whatever the current search lists.
    QList<GlobalVariableInfo> selected;
    // Variables come in the order they were picked, and a structure can be listed together with
    // its members. An empty selection is emitted as an empty list.
    for (int i = 0; i < m_selectedTree->topLevelItemCount(); ++i) selected.append(infoOf(m_selectedTree->topLevelItem(i)));
    // Emitted before accept, so directly connected receivers have the variables before the dialog
    // closes.
    emit variablesSelected(selected);
    accept();
}

// The variable side of the parameter dialog: the debounced search over the
// ELF file's index, rows opened level by level through the ELF reader, and
// the path text of a member or element, built as the variable registry
// builds every variable's path.
#include "hardwaredialogs/HardwareParameterDialog.h"

#include "elfreader/elfreader.h"
#include "xcp/SuperVarManager.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace {

constexpr int kSearchDelayMs = 300;
constexpr int kMaxSearchResults = 100;

GlobalVariableInfo infoOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, Qt::UserRole).value<GlobalVariableInfo>() : GlobalVariableInfo();
}

} // namespace

void HardwareParameterDialog::onSearchTextChanged(const QString& text)
{
    m_clearButton->setEnabled(!text.isEmpty());
    m_searchTimer->stop();
    m_searchTimer->start(kSearchDelayMs);
}

void HardwareParameterDialog::onSearchTimeout() { performSearch(); }

void HardwareParameterDialog::onClearSearch()
{
    m_searchEdit->clear();
    performSearch();
}

void HardwareParameterDialog::performSearch()
{
    if (!m_variableManager || m_currentElfFile.isEmpty()) {
        m_statusLabel->setText(QStringLiteral("请先选择ELF文件"));
        m_statusLabel->setStyleSheet(QStringLiteral("color: #f44336; font-size: 11px;"));
        return;
    }
    const QString keyword = m_searchEdit->text().trimmed();
    const QList<GlobalVariableInfo> results =
        keyword.isEmpty() ? m_variableManager->getAllGlobalVariables(m_currentElfFile)
                          : m_variableManager->searchGlobalVariables(m_currentElfFile, keyword, kMaxSearchResults);
    updateSearchResults(results);
    updateStatusLabel();
}

void HardwareParameterDialog::updateSearchResults(const QList<GlobalVariableInfo>& results)
{
    m_searchResults = results;
    // Inserted in one batch and sorted once: a row at a time, every insertion
    // notifies the view and re-sorts.
    m_variableTree->setSortingEnabled(false);
    m_variableTree->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(results.size());
    QTreeWidgetItem* chosen = nullptr;
    for (const GlobalVariableInfo& info : results) {
        QTreeWidgetItem* row = makeVariableItem(info);
        if (!chosen && isSelectedVariable(info)) chosen = row;
        rows.append(row);
    }
    m_variableTree->addTopLevelItems(rows);
    m_variableTree->setSortingEnabled(true);
    if (chosen) selectVariableItem(chosen);
}

void HardwareParameterDialog::updateStatusLabel()
{
    if (!m_variableManager) return;
    if (m_searchResults.isEmpty()) {
        m_statusLabel->setText(QStringLiteral("未找到匹配的变量"));
        m_statusLabel->setStyleSheet(QStringLiteral("color: #f44336; font-size: 11px;"));
        return;
    }
    m_statusLabel->setText(QStringLiteral("找到 %1 个变量 (搜索耗时: %2 ms)")
                               .arg(m_searchResults.size())
                               .arg(m_variableManager->lastSearchTimeMs()));
    m_statusLabel->setStyleSheet(QStringLiteral("color: #4CAF50; font-size: 11px;"));
}

QTreeWidgetItem* HardwareParameterDialog::makeVariableItem(const GlobalVariableInfo& info) const
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, info.name);
    item->setText(1, info.typeName);
    item->setText(2, info.address);
    // A deep path or a long type name is elided in its column: the tooltip
    // shows it whole.
    item->setToolTip(0, info.name);
    item->setToolTip(1, info.typeName);
    item->setData(0, Qt::UserRole, QVariant::fromValue(info));
    if (info.node && GlobalVariableManager::isVariableComplex(info.node))
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

bool HardwareParameterDialog::isSelectedVariable(const GlobalVariableInfo& info) const
{
    return !m_selectedVariablePath.isEmpty() && info.name == m_selectedVariablePath;
}

void HardwareParameterDialog::selectVariableItem(QTreeWidgetItem* item)
{
    item->setSelected(true);
    m_variableTree->setCurrentItem(item);
    m_variableTree->scrollToItem(item);
}

void HardwareParameterDialog::addVariableToTree(QTreeWidgetItem* parent, const GlobalVariableInfo& info)
{
    QTreeWidgetItem* item = makeVariableItem(info);
    if (parent) parent->addChild(item);
    else m_variableTree->addTopLevelItem(item);
    if (isSelectedVariable(info)) selectVariableItem(item);
}

void HardwareParameterDialog::onVariableItemExpanded(QTreeWidgetItem* item)
{
    if (!item || item->childCount() > 0) return;
    const GlobalVariableInfo info = infoOf(item);
    if (info.node) expandVariableNode(item, info.node);
}

void HardwareParameterDialog::expandVariableNode(QTreeWidgetItem* item, _TVarNode* node)
{
    if (!dw_var_expand_var_node(node)) return;
    for (_TVarNode* child = node->child; child; child = child->sibling)
        addVariableToTree(item, GlobalVariableManager::memberInfo(child, buildChildVariablePath(item, child), m_currentElfFile));
}

// The chain of nodes from the row's global down to the child, written as a
// variable path: ".member", "->member" behind a pointer, "[i]" for elements.
QString HardwareParameterDialog::buildChildVariablePath(QTreeWidgetItem* parent, _TVarNode* child) const
{
    if (!parent || !child) return QString();
    const GlobalVariableInfo parentInfo = infoOf(parent);
    const QString parentPath = parentInfo.name.isEmpty() ? parent->text(0) : parentInfo.name;
    if (!parentInfo.node || !dw_var_get_type(parentInfo.node)) return parentPath;
    QList<_TVarNode*> chain{child};
    for (const QTreeWidgetItem* row = parent; row; row = row->parent()) {
        _TVarNode* node = infoOf(row).node;
        if (!node) return parentPath;
        chain.prepend(node);
    }
    return SuperVarManager::instance()->buildVarId(chain);
}

void HardwareParameterDialog::onVariableSelected(QTreeWidgetItem* current, QTreeWidgetItem*)
{
    if (!current) return;
    m_selectedVariablePath = infoOf(current).name;
    m_selectedLabel->setText(QStringLiteral("已选变量: %1").arg(m_selectedVariablePath));
    updateVariableDetails();
}

// A member or element is not in the index of globals; its row carries its
// own address and type, so the details come from the row.
void HardwareParameterDialog::updateVariableDetails()
{
    if (m_selectedVariablePath.isEmpty() || !m_variableManager || m_currentElfFile.isEmpty()) {
        m_detailsLabel->setText(QStringLiteral("变量详情: -"));
        return;
    }
    GlobalVariableInfo info = infoOf(m_variableTree->currentItem());
    if (info.name != m_selectedVariablePath) info = m_variableManager->getVariableInfo(m_currentElfFile, m_selectedVariablePath);
    m_detailsLabel->setText(QStringLiteral("变量详情: 地址=%1, 类型=%2").arg(info.address, info.typeName));
}

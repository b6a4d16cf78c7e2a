/*
 * Edits a group of trigger conditions: its name, its AND/OR logic and an ordered choice from the
 * conditions passed in. m_conditionIds is the result that counts, and the chosen list shows it row
 * by row; adding, removing and moving change both in the same step, then refresh the preview.
 * Logic and ids are written to the members as the user works, the name only in onAccept.
 * getGroupData reads the members and not the widgets, so its answer is complete once the dialog
 * has been accepted.
 */
#include "configdialogs/TriggerGroupDialog.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kNarrowStyle = QStringLiteral("QPushButton { padding: 2px 10px; min-width: 50px; }");
const QString kWideStyle = QStringLiteral("QPushButton { padding: 2px 10px; min-width: 70px; }");
// These texts are what m_logic holds and what the preview prints between conditions. Where the
// code tests the logic it compares with kAnd, so another value is shown as OR.
const QString kAnd = QStringLiteral("AND");
const QString kOr = QStringLiteral("OR");

QPushButton* makeButton(const QString& text, const QString& style, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFixedHeight(26);
    button->setStyleSheet(style);
    return button;
}

// The id travels with the row because names need not be unique. The item has no owner until a list
// takes it, so the caller must add it to one.
QListWidgetItem* conditionItem(const TriggerConfigData& condition)
{
    auto* item = new QListWidgetItem(condition.name);
    item->setData(Qt::UserRole, condition.id);
    return item;
}

} // namespace

// Despite its name, m_availableConditions holds the conditions of both lists; updateConditionList
// divides them by m_conditionIds. An empty group id means a new group and only changes the title.
TriggerGroupDialog::TriggerGroupDialog(const TriggerGroupData& group, const QList<TriggerConfigData>& conditions,
                                       QWidget* parent)
    : QDialog(parent), m_id(group.id), m_name(group.name), m_logic(group.logic), m_conditionIds(group.conditionIds),
      m_availableConditions(conditions)
{
    setupUI();
    setupConnections();
    setWindowTitle(m_id.isEmpty() ? QStringLiteral("新建条件组") : QStringLiteral("编辑条件组"));
    setMinimumSize(500, 400);
}

TriggerGroupDialog::~TriggerGroupDialog() = default;

void TriggerGroupDialog::setupUI()
{
    auto* layout = new QVBoxLayout(this);

    auto* basicGroup = new QGroupBox(QStringLiteral("基本信息"), this);
    auto* basicRow = new QHBoxLayout(basicGroup);
    m_nameEdit = new QLineEdit(m_name, basicGroup);
    m_logicCombo = new QComboBox(basicGroup);
    m_logicCombo->addItem(QStringLiteral("或 (OR) - 任一条件满足时触发"), kOr);
    m_logicCombo->addItem(QStringLiteral("与 (AND) - 所有条件都满足时触发"), kAnd);
    m_logicCombo->setCurrentIndex(m_logic == kAnd ? 1 : 0);
    basicRow->addWidget(new QLabel(QStringLiteral("名称:"), basicGroup));
    basicRow->addWidget(m_nameEdit);
    basicRow->addWidget(new QLabel(QStringLiteral("逻辑:"), basicGroup));
    basicRow->addWidget(m_logicCombo);
    layout->addWidget(basicGroup);

    auto* selectionGroup = new QGroupBox(QStringLiteral("条件选择"), this);
    auto* columns = new QHBoxLayout(selectionGroup);
    auto* availableColumn = new QVBoxLayout;
    m_availableList = new QListWidget(selectionGroup);
    m_availableList->setObjectName(QStringLiteral("availableList"));
    m_availableList->setSelectionMode(QAbstractItemView::SingleSelection);
    availableColumn->addWidget(new QLabel(QStringLiteral("可用条件:"), selectionGroup));
    availableColumn->addWidget(m_availableList);
    auto* buttonColumn = new QVBoxLayout;
    m_addButton = makeButton(QStringLiteral("添加 >>"), kWideStyle, selectionGroup);
    m_removeButton = makeButton(QStringLiteral("<< 移除"), kWideStyle, selectionGroup);
    m_upButton = makeButton(QStringLiteral("向上"), kNarrowStyle, selectionGroup);
    m_downButton = makeButton(QStringLiteral("向下"), kNarrowStyle, selectionGroup);
    buttonColumn->addStretch();
    buttonColumn->addWidget(m_addButton);
    buttonColumn->addWidget(m_removeButton);
    buttonColumn->addSpacing(10);
    buttonColumn->addWidget(m_upButton);
    buttonColumn->addWidget(m_downButton);
    buttonColumn->addStretch();
    auto* chosenColumn = new QVBoxLayout;
    m_chosenList = new QListWidget(selectionGroup);
    m_chosenList->setObjectName(QStringLiteral("chosenList"));
    m_chosenList->setSelectionMode(QAbstractItemView::SingleSelection);
    chosenColumn->addWidget(new QLabel(QStringLiteral("已选条件:"), selectionGroup));
    chosenColumn->addWidget(m_chosenList);
    columns->addLayout(availableColumn);
    columns->addLayout(buttonColumn);
    columns->addLayout(chosenColumn);
    layout->addWidget(selectionGroup);

    auto* previewGroup = new QGroupBox(QStringLiteral("预览"), this);
    auto* previewLayout = new QVBoxLayout(previewGroup);
    m_previewLabel = new QLabel(previewGroup);
    m_previewLabel->setObjectName(QStringLiteral("previewLabel"));
    m_previewLabel->setWordWrap(true);
    // A light box with dark text of its own, whatever the theme's text colour.
    m_previewLabel->setStyleSheet(QStringLiteral("QLabel { padding: 5px; background-color: #f5f5f5; color: #1f2937; }"));
    previewLayout->addWidget(m_previewLabel);
    layout->addWidget(previewGroup);

    auto* buttons = new QHBoxLayout;
    m_okButton = makeButton(QStringLiteral("确定"), kNarrowStyle, this);
    m_okButton->setDefault(true);
    m_cancelButton = makeButton(QStringLiteral("取消"), kNarrowStyle, this);
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);

    // The lists are filled first because the preview reads the rows of the chosen one. Both run
    // before setupConnections, so filling the widgets triggers no slot.
    updateConditionList();
    updatePreview();
}

void TriggerGroupDialog::setupConnections()
{
    connect(m_addButton, &QPushButton::clicked, this, &TriggerGroupDialog::onAddCondition);
    // The slot takes no item and works on the current one, which a double click has just set to
    // the row under the mouse.
    connect(m_availableList, &QListWidget::itemDoubleClicked, this, &TriggerGroupDialog::onAddCondition);
    connect(m_removeButton, &QPushButton::clicked, this, &TriggerGroupDialog::onRemoveCondition);
    connect(m_chosenList, &QListWidget::itemDoubleClicked, this, &TriggerGroupDialog::onRemoveCondition);
    connect(m_upButton, &QPushButton::clicked, this, &TriggerGroupDialog::onMoveUp);
    connect(m_downButton, &QPushButton::clicked, this, &TriggerGroupDialog::onMoveDown);
    connect(m_logicCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &TriggerGroupDialog::onLogicChanged);
    connect(m_okButton, &QPushButton::clicked, this, &TriggerGroupDialog::onAccept);
    connect(m_cancelButton, &QPushButton::clicked, this, &TriggerGroupDialog::reject);
    connect(m_chosenList, &QListWidget::itemSelectionChanged, this, &TriggerGroupDialog::onChosenSelectionChanged);
}

void TriggerGroupDialog::onChosenSelectionChanged()
{
    // With three rows, row 0 can't go up and row 2 can't go down; without a current row, -1 turns
    // off all three buttons.
    const int row = m_chosenList->currentRow();
    m_removeButton->setEnabled(row >= 0);
    m_upButton->setEnabled(row > 0);
    m_downButton->setEnabled(row >= 0 && row < m_chosenList->count() - 1);
}

void TriggerGroupDialog::updateConditionList()
{
    m_availableList->clear();
    m_chosenList->clear();
    // Free conditions keep the order they were passed in, chosen ones follow m_conditionIds. With
    // conditions a, b, c and ids b, x, a, the left list shows c and the right one b, a. The
    // unknown x gets no row but stays in m_conditionIds and is returned by getGroupData.
    for (const TriggerConfigData& condition : qAsConst(m_availableConditions))
        if (!m_conditionIds.contains(condition.id)) m_availableList->addItem(conditionItem(condition));
    for (const QString& id : qAsConst(m_conditionIds)) {
        for (const TriggerConfigData& condition : qAsConst(m_availableConditions)) {
            if (condition.id != id) continue;
            m_chosenList->addItem(conditionItem(condition));
            break;
        }
    }
    m_addButton->setEnabled(m_availableList->count() > 0);
    m_removeButton->setEnabled(m_chosenList->currentRow() >= 0);
}

void TriggerGroupDialog::onAddCondition()
{
    QListWidgetItem* item = m_availableList->currentItem();
    if (!item) return;
    // The id goes to the end of the list just as the row does, which keeps the two orders equal.
    // takeItem hands over the item without deleting it, and the chosen list becomes its new owner,
    // so the condition is never in both lists.
    m_conditionIds.append(item->data(Qt::UserRole).toString());
    m_chosenList->addItem(m_availableList->takeItem(m_availableList->row(item)));
    updatePreview();
    m_addButton->setEnabled(m_availableList->count() > 0);
}

void TriggerGroupDialog::onRemoveCondition()
{
    QListWidgetItem* item = m_chosenList->currentItem();
    if (!item) return;
    // Removes the id wherever it occurs. The row goes to the end of the available list, not back
    // to its earlier place.
    m_conditionIds.removeAll(item->data(Qt::UserRole).toString());
    m_availableList->addItem(m_chosenList->takeItem(m_chosenList->row(item)));
    updatePreview();
    m_addButton->setEnabled(m_availableList->count() > 0);
}

// Rows of the chosen list and positions in the id list move together; ids
// without a row (conditions deleted since) stay where they are.
void TriggerGroupDialog::moveChosen(int from, int to)
{
    // Both rows must exist, as item() returns null outside the list; onMoveUp and onMoveDown check
    // this first.
    const QString fromId = m_chosenList->item(from)->data(Qt::UserRole).toString();
    const QString toId = m_chosenList->item(to)->data(Qt::UserRole).toString();
    const int fromIndex = m_conditionIds.indexOf(fromId);
    const int toIndex = m_conditionIds.indexOf(toId);
    // Swapping equals moving only for neighbouring rows, which is what the callers pass. With ids
    // a, x, b and rows a, b, moving a down swaps positions 0 and 2 to b, x, a, and x keeps its
    // place.
    if (fromIndex >= 0 && toIndex >= 0) m_conditionIds.swapItemsAt(fromIndex, toIndex);
    // The item is taken out before insertItem runs, so "to" counts rows in the shortened list.
    // Moving row 0 of two down inserts at 1, the end. Making it current again lets repeated clicks
    // carry the same condition on.
    m_chosenList->insertItem(to, m_chosenList->takeItem(from));
    m_chosenList->setCurrentRow(to);
    updatePreview();
}

void TriggerGroupDialog::onMoveUp()
{
    const int row = m_chosenList->currentRow();
    if (row <= 0) return;
    moveChosen(row, row - 1);
}

void TriggerGroupDialog::onMoveDown()
{
    const int row = m_chosenList->currentRow();
    if (row < 0 || row >= m_chosenList->count() - 1) return;
    moveChosen(row, row + 1);
}

void TriggerGroupDialog::onLogicChanged(int index)
{
    // Index 1 is AND because setupUI adds that entry second; a change of order there has to be
    // followed here.
    m_logic = index == 1 ? kAnd : kOr;
    updatePreview();
}

void TriggerGroupDialog::onAccept()
{
    // The trimmed name is stored even if a check below refuses it, which does no harm as the next
    // attempt reads the field again. The check for conditions counts ids, including those without
    // a row.
    m_name = m_nameEdit->text().trimmed();
    if (m_name.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("验证错误"), QStringLiteral("请输入条件组名称"));
        m_nameEdit->setFocus();
        return;
    }
    if (m_conditionIds.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("验证错误"), QStringLiteral("请至少选择一个触发条件"));
        return;
    }
    accept();
}

void TriggerGroupDialog::updatePreview()
{
    const QString name = m_nameEdit->text().isEmpty() ? QStringLiteral("(未命名)") : m_nameEdit->text();
    QString lines;
    for (int i = 0; i < m_chosenList->count(); ++i) {
        // The operator gets a line of its own between two conditions and none before the first, as
        // in [1] a, AND, [2] b. The condition's name is filled in last, so a "%1" within it stays
        // as typed.
        if (i > 0) lines += QStringLiteral("\n  %1\n").arg(m_logic == kAnd ? kAnd : kOr);
        lines += QStringLiteral("  [%1] %2").arg(i + 1).arg(m_chosenList->item(i)->text());
    }
    if (m_chosenList->count() == 0) lines = QStringLiteral("  (未选择条件)");
    m_previewLabel->setText(
        QStringLiteral("条件组: %1\n逻辑: %2\n条件:\n%3").arg(name, m_logicCombo->currentText(), lines));
}

// The name is the one passed in until onAccept has stored another. Logic and ids follow each edit,
// even if the dialog is then cancelled, so the caller should use the result only after acceptance.
TriggerGroupData TriggerGroupDialog::getGroupData() const
{
    TriggerGroupData data;
    data.id = m_id;
    data.name = m_name;
    data.logic = m_logic;
    data.conditionIds = m_conditionIds;
    return data;
}

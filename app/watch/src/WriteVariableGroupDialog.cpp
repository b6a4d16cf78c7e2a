/*
 * Lets the user edit one group's name, description, variables and write values. The dialog works
 * on its own copy of the group and never touches the group manager: the caller reads the outcome
 * with getGroupData. Adding, removing and changing a value alter the copy first and then rebuild
 * the list widget from it. Each typed value passes through askValue, which asks again until
 * refusalOf has no objection or the user cancels.
 */
#include "watch/WriteVariableGroupDialog.h"

#include "xcp/SuperVarManager.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Why `text` is no value `id` can take in `form`; empty when it is one. A
// variable whose target the ELF does not confirm here is checked when written.
QString refusalOf(const QString& id, const QString& text, IqForm form)
{
    WriteValue value;
    QString error;
    // The text has to parse as a value at all before the variable's target matters.
    if (!writecodec::parseValue(text, &value, &error)) return error;
    WriteTarget target;
    // No target means the range cannot be judged now, which is no reason to refuse; hence the
    // empty answer and no interest in the error text.
    if (!writecodec::targetOfVariable(SuperVarManager::instance()->getVar(id), &target, nullptr)) return QString();
    const WriteConversion conversion = writecodec::convertTypedValue(value, target, form);
    // The conversion is only a trial: its result is dropped and the typed text is what gets
    // stored.
    return conversion.ok ? QString() : conversion.error;
}

} // namespace

WriteVariableGroupDialog::WriteVariableGroupDialog(const WriteVariableGroup& group, const QString& projectName,
                                                   IqForm form, QWidget* parent)
    : QDialog(parent), m_group(group), m_projectName(projectName), m_form(form)
{
    setWindowTitle("编辑写入变量组");
    setMinimumSize(400, 300);
    auto* layout = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel("组名:", this));
    m_nameEdit = new QLineEdit(group.name, this);
    nameRow->addWidget(m_nameEdit);
    layout->addLayout(nameRow);
    layout->addWidget(new QLabel("描述:", this));
    m_descriptionEdit = new QTextEdit(this);
    m_descriptionEdit->setMaximumHeight(80);
    m_descriptionEdit->setPlainText(group.description);
    layout->addWidget(m_descriptionEdit);
    layout->addWidget(new QLabel("变量列表:", this));
    m_variableList = new QListWidget(this);
    layout->addWidget(m_variableList);
    // Needs m_variableList and m_group, both set by now; later calls follow each edit.
    updateVariableList();
    auto* editRow = new QHBoxLayout;
    m_addButton = new QPushButton("添加变量", this);
    m_removeButton = new QPushButton("移除变量", this);
    editRow->addWidget(m_addButton);
    editRow->addWidget(m_removeButton);
    editRow->addStretch();
    layout->addLayout(editRow);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    m_okButton = new QPushButton("确定", this);
    m_cancelButton = new QPushButton("取消", this);
    buttonRow->addWidget(m_okButton);
    buttonRow->addWidget(m_cancelButton);
    layout->addLayout(buttonRow);

    connect(m_addButton, &QPushButton::clicked, this, &WriteVariableGroupDialog::onAddVariable);
    connect(m_removeButton, &QPushButton::clicked, this, &WriteVariableGroupDialog::onRemoveVariable);
    // Values are edited by double-clicking a row; there is no button for it.
    connect(m_variableList, &QListWidget::itemDoubleClicked, this, &WriteVariableGroupDialog::onVariableValueChanged);
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

WriteVariableGroupDialog::~WriteVariableGroupDialog() = default;

void WriteVariableGroupDialog::updateVariableList()
{
    // Deletes the items, so a QListWidgetItem pointer taken earlier is dead after this call, and
    // the current selection is lost.
    m_variableList->clear();
    // qAsConst keeps the loop from detaching the implicitly shared list.
    for (const QString& id : qAsConst(m_group.variables)) {
        const auto value = m_group.writeValues.constFind(id);
        const QString text = value == m_group.writeValues.constEnd() ? QStringLiteral("（无写入值）")
                                                                     : value->shown(writecodec::isFixedPoint(id));
        auto* item = new QListWidgetItem(QString("%1: %2").arg(id, text), m_variableList);
        // The row text joins id and value for reading only; the slots and getGroupData take the id
        // from here instead of splitting the text.
        item->setData(Qt::UserRole, id);
    }
}

// Ids of the project's variables, without null nodes and empty ids; an empty project name gives
// none. Variables already in the group are included, and onAddVariable turns those down.
QStringList WriteVariableGroupDialog::getAvailableVariables() const
{
    QStringList ids;
    if (m_projectName.isEmpty()) return ids;
    for (SuperVarNode* var : SuperVarManager::instance()->getProjectVars(m_projectName))
        if (var && !var->varId.isEmpty()) ids << var->varId;
    return ids;
}

void WriteVariableGroupDialog::onAddVariable()
{
    const QStringList available = getAvailableVariables();
    if (available.isEmpty()) {
        QMessageBox::information(this, "提示", "当前工程没有可用变量");
        return;
    }
    bool ok = false;
    // The false makes the box non-editable, so the id can only be one of those offered.
    const QString id = QInputDialog::getItem(this, "添加变量", "选择变量:", available, 0, false, &ok);
    if (!ok || id.isEmpty()) return;
    if (m_group.variables.contains(id)) {
        QMessageBox::warning(this, "错误", "变量已存在于组中");
        return;
    }
    GroupValue value;
    // The value is asked for before the group is touched, so cancelling here adds nothing.
    if (!askValue(id, QStringLiteral("设置值"), QString(), &value)) return;
    m_group.variables.append(id);
    m_group.writeValues.insert(id, value);
    updateVariableList();
}

void WriteVariableGroupDialog::onRemoveVariable()
{
    QListWidgetItem* item = m_variableList->currentItem();
    if (!item) {
        QMessageBox::information(this, "提示", "请先选择要移除的变量");
        return;
    }
    // Copied out, because updateVariableList below deletes the item.
    const QString id = item->data(Qt::UserRole).toString();
    m_group.variables.removeAll(id);
    m_group.writeValues.remove(id);
    updateVariableList();
}

void WriteVariableGroupDialog::onVariableValueChanged(QListWidgetItem* item)
{
    if (!item) return;
    const QString id = item->data(Qt::UserRole).toString();
    // A value typed in another form than the one asked for now is not
    // offered: taken unchanged, it would be read otherwise than typed.
    const GroupValue old = m_group.writeValues.value(id);
    // The form matters only for fixed-point variables. Raw "4096" on such a variable, edited while
    // the physical form is asked for, opens an empty field; on any other variable the old text is
    // offered whatever its form.
    const bool sameForm = old.form == m_form || !writecodec::isFixedPoint(id);
    GroupValue value;
    if (!askValue(id, QStringLiteral("修改值"), sameForm ? old.text : QString(), &value)) return;
    // Written only for a listed variable, so no value appears without a member. It now carries
    // m_form, even if its text was left unchanged.
    if (m_group.variables.contains(id)) m_group.writeValues[id] = value;
    updateVariableList();
}

// Asks until the text is accepted or the user cancels. *value is written only when the result is
// true, so callers can drop it on false.
bool WriteVariableGroupDialog::askValue(const QString& id, const QString& title, const QString& shown,
                                        GroupValue* value)
{
    // A fixed-point value is read in the form the value column shows, as
    // one typed into the write column is: the question names that form.
    const QString label = writecodec::isFixedPoint(id) ? QStringLiteral("设置 %1 的写入值（%2）:").arg(id, iqFormName(m_form))
                                           : QStringLiteral("设置 %1 的写入值:").arg(id);
    // Kept outside the loop so that a refused text comes back for correction instead of having to
    // be typed again.
    QString text = shown;
    for (;;) {
        bool ok = false;
        text = QInputDialog::getText(this, title, label, QLineEdit::Normal, text, &ok).trimmed();
        // Tested before the text is checked, since cancelling yields an empty string that must not
        // raise a refusal.
        if (!ok) return false;
        const QString refusal = refusalOf(id, text, m_form);
        if (refusal.isEmpty()) {
            *value = GroupValue::of(text, m_form);
            return true;
        }
        QMessageBox::warning(this, QStringLiteral("写入值未接受"), QStringLiteral("%1: %2").arg(id, refusal));
    }
}

// Builds the result from the widgets and the working copy: name and description as they stand in
// the fields, members in row order, values from m_group.
WriteVariableGroup WriteVariableGroupDialog::getGroupData() const
{
    WriteVariableGroup result;
    result.name = m_nameEdit->text();
    result.description = m_descriptionEdit->toPlainText();
    // The dialog has no control for this flag, so it is carried over from the group passed in.
    result.enabled = m_group.enabled;
    for (int i = 0; i < m_variableList->count(); ++i) {
        const QListWidgetItem* item = m_variableList->item(i);
        const QString id = item->data(Qt::UserRole).toString();
        // An id listed twice in the incoming group is kept once, at its first row.
        if (result.variables.contains(id)) continue;
        result.variables.append(id);
        // A variable shown as having no write value stays without one; inserting blindly would
        // give it a default-made entry.
        if (m_group.writeValues.contains(id)) result.writeValues.insert(id, m_group.writeValues.value(id));
    }
    return result;
}

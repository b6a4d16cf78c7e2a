// The formula dialog's window, its two tables and the editor bound to the
// selected formula row.
#include "algorithms/FormulaConfigDialog.h"

#include "formula/FormulaEngine.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 600;
constexpr int kButtonHeight = 26;
constexpr int kRowButtonHeight = 24;
constexpr int kFormulaFieldHeight = 80;
const char* const kWideStyle = "QPushButton { padding: 2px 10px; min-width: 70px; }";
const char* const kNarrowStyle = "QPushButton { padding: 2px 10px; min-width: 50px; }";
const char* const kRowStyle = "QPushButton { padding: 2px 8px; min-width: 40px; }";
// Shared by both tables: ValueColumn holds the number of a parameter or the text of a formula.
// ActionColumn holds a button as cell widget and has no item.
enum Column { NameColumn = 0, ValueColumn = 1, ActionColumn = 2 };

QTableWidget* makeTable(const QStringList& headers)
{
    // Created without a parent; the layout it is added to hands it to the group box.
    auto* table = new QTableWidget(0, headers.size());
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    return table;
}

} // namespace

FormulaConfigDialog::FormulaConfigDialog(QWidget* parent) : QDialog(parent)
{
    m_engine = new FormulaEngine(this);
    // Must precede updateAvailableVariables(), which reads the parameter table and writes to the
    // label that are created here.
    setupUI();
    updateAvailableVariables();
}

QStringList FormulaConfigDialog::supportedFunctions() { return FormulaEngine::supportedFunctions(); }

// Records the button in m_buttons so that button() can find it by its text. The caller must put it
// into a layout, which gives it a parent. The delete buttons inside table rows are made by
// rowRemoveButton() and are not recorded.
QPushButton* FormulaConfigDialog::addButton(const QString& text, bool wide)
{
    auto* button = new QPushButton(text);
    button->setFixedHeight(kButtonHeight);
    button->setStyleSheet(QString::fromLatin1(wide ? kWideStyle : kNarrowStyle));
    m_buttons.append(button);
    return button;
}

// Compares the translated text and returns the first match in order of creation. Two recorded
// buttons read "删除"; the parameter group is built first, so its button is the one found. Unknown
// text gives nullptr.
QPushButton* FormulaConfigDialog::button(const QString& text) const
{
    for (QPushButton* b : m_buttons)
        if (b->text() == text) return b;
    return nullptr;
}

void FormulaConfigDialog::setupUI()
{
    setWindowTitle(tr("公式引擎配置"));
    resize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(setupParameterGroup());
    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch factor gives spare height to the formula table, while the editor below keeps its
    // natural size.
    rightLayout->addWidget(setupFormulaGroup(), 1);
    rightLayout->addWidget(setupEditorGroup());
    splitter->addWidget(right);
    splitter->setSizes({300, 600});
    layout->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* apply = addButton(tr("应用"), false);
    QPushButton* ok = addButton(tr("确定"), false);
    QPushButton* cancel = addButton(tr("取消"), false);
    QPushButton* help = addButton(tr("帮助"), false);
    ok->setDefault(true);
    // No help is written yet: the button says so by being disabled.
    help->setEnabled(false);
    for (QPushButton* b : {apply, ok, cancel, help}) buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(apply, &QPushButton::clicked, this, &FormulaConfigDialog::onApply);
    connect(ok, &QPushButton::clicked, this, &FormulaConfigDialog::onOk);
    connect(cancel, &QPushButton::clicked, this, &FormulaConfigDialog::onCancel);
}

QWidget* FormulaConfigDialog::setupParameterGroup()
{
    auto* group = new QGroupBox(tr("参数定义"));
    auto* layout = new QVBoxLayout(group);
    m_parameterTable = makeTable({tr("名称"), tr("值"), tr("操作")});
    layout->addWidget(m_parameterTable);
    auto* row = new QHBoxLayout;
    QPushButton* add = addButton(tr("添加参数"), true);
    QPushButton* remove = addButton(tr("删除"), false);
    QPushButton* import = addButton(tr("导入"), false);
    QPushButton* exportButton = addButton(tr("导出"), false);
    // The formula group has a button with the same text, so the object name is what tells the two
    // apart.
    remove->setObjectName(QStringLiteral("removeParameter"));
    row->addWidget(add);
    row->addWidget(remove);
    row->addStretch();
    row->addWidget(import);
    row->addWidget(exportButton);
    layout->addLayout(row);
    connect(add, &QPushButton::clicked, this, &FormulaConfigDialog::onAddParameter);
    connect(remove, &QPushButton::clicked, this, &FormulaConfigDialog::onRemoveParameter);
    connect(import, &QPushButton::clicked, this, &FormulaConfigDialog::onImportParameters);
    connect(exportButton, &QPushButton::clicked, this, &FormulaConfigDialog::onExportParameters);
    return group;
}

QWidget* FormulaConfigDialog::setupFormulaGroup()
{
    auto* group = new QGroupBox(tr("公式定义"));
    auto* layout = new QVBoxLayout(group);
    m_formulaTable = makeTable({tr("派生变量名"), tr("公式"), tr("操作")});
    layout->addWidget(m_formulaTable);
    auto* row = new QHBoxLayout;
    QPushButton* add = addButton(tr("添加公式"), true);
    QPushButton* remove = addButton(tr("删除"), false);
    QPushButton* validate = addButton(tr("验证"), false);
    remove->setObjectName(QStringLiteral("removeFormula"));
    row->addWidget(add);
    row->addWidget(remove);
    row->addWidget(validate);
    row->addStretch();
    layout->addLayout(row);
    connect(add, &QPushButton::clicked, this, &FormulaConfigDialog::onAddFormula);
    connect(remove, &QPushButton::clicked, this, &FormulaConfigDialog::onRemoveFormula);
    connect(validate, &QPushButton::clicked, this, &FormulaConfigDialog::onValidateFormula);
    // This link fills the editor: selecting a row, by the user or through selectRow(), binds the
    // name and formula fields to it.
    connect(m_formulaTable, &QTableWidget::itemSelectionChanged, this, &FormulaConfigDialog::onFormulaSelectionChanged);
    return group;
}

// Both fields write each change straight into the bound row, so there is no separate commit step.
// Code that fills them itself therefore blocks their signals first.
QWidget* FormulaConfigDialog::setupEditorGroup()
{
    auto* group = new QGroupBox(tr("公式编辑器"));
    auto* layout = new QVBoxLayout(group);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(tr("派生变量名:")));
    m_nameEdit = new QLineEdit;
    nameRow->addWidget(m_nameEdit);
    layout->addLayout(nameRow);
    layout->addWidget(new QLabel(tr("公式:")));
    m_formulaEdit = new QPlainTextEdit;
    m_formulaEdit->setMaximumHeight(kFormulaFieldHeight);
    m_formulaEdit->setPlaceholderText(tr("输入公式表达式，如: Ld * id + psi_f"));
    layout->addWidget(m_formulaEdit);
    m_variablesLabel = new QLabel;
    m_variablesLabel->setWordWrap(true);
    // Variable names come from outside the dialog, and plain text keeps a name containing "<" from
    // being read as markup.
    m_variablesLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(m_variablesLabel);
    m_functionsLabel = new QLabel(tr("可用函数: %1").arg(supportedFunctions().join(QStringLiteral(", "))));
    m_functionsLabel->setWordWrap(true);
    layout->addWidget(m_functionsLabel);
    connect(m_nameEdit, &QLineEdit::textChanged, this, &FormulaConfigDialog::onEditorNameChanged);
    connect(m_formulaEdit, &QPlainTextEdit::textChanged, this, &FormulaConfigDialog::onEditorFormulaChanged);
    return group;
}

// ---- rows ------------------------------------------------------------------------------------

QPushButton* FormulaConfigDialog::rowRemoveButton()
{
    auto* button = new QPushButton(tr("删除"));
    button->setFixedHeight(kRowButtonHeight);
    button->setStyleSheet(QString::fromLatin1(kRowStyle));
    return button;
}

// Finds the row by the identity of its button, because row numbers shift whenever a row above is
// removed. Returns -1 when the button is no longer in the table.
int FormulaConfigDialog::rowOfButton(const QTableWidget* table, const QObject* button) const
{
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->cellWidget(row, ActionColumn) == button) return row;
    return -1;
}

void FormulaConfigDialog::appendParameterRow(const QString& name, const QString& value)
{
    const int row = m_parameterTable->rowCount();
    m_parameterTable->insertRow(row);
    m_parameterTable->setItem(row, NameColumn, new QTableWidgetItem(name));
    m_parameterTable->setItem(row, ValueColumn, new QTableWidgetItem(value));
    QPushButton* remove = rowRemoveButton();
    m_parameterTable->setCellWidget(row, ActionColumn, remove);
    // Captures the button and not the row number. With rows 0, 1 and 2, removing row 0 moves the
    // last one to 1, and a stored 2 would then miss it.
    connect(remove, &QPushButton::clicked, this, [this, remove] {
        const int at = rowOfButton(m_parameterTable, remove);
        if (at < 0) return;
        m_parameterTable->removeRow(at);
        updateAvailableVariables();
    });
}

// Leaves the variable list alone, since that list is built from the available variables and the
// parameters, not from formula names.
void FormulaConfigDialog::appendFormulaRow(const QString& name, const QString& formula)
{
    const int row = m_formulaTable->rowCount();
    m_formulaTable->insertRow(row);
    m_formulaTable->setItem(row, NameColumn, new QTableWidgetItem(name));
    m_formulaTable->setItem(row, ValueColumn, new QTableWidgetItem(formula));
    QPushButton* remove = rowRemoveButton();
    m_formulaTable->setCellWidget(row, ActionColumn, remove);
    // A button that is not found gives -1, which removeFormulaRow() ignores.
    connect(remove, &QPushButton::clicked, this, [this, remove] { removeFormulaRow(rowOfButton(m_formulaTable, remove)); });
}

// Shared by the row buttons and the delete button below the table. m_editedItem is a plain pointer
// to an item owned by the table, so it must be reset before the removal of its row deletes that
// item.
void FormulaConfigDialog::removeFormulaRow(int row)
{
    if (row < 0 || row >= m_formulaTable->rowCount()) return;
    // Has to be worked out before the removal, while the item can still be compared.
    const bool boundRowGoes = m_editedItem && m_formulaTable->item(row, NameColumn) == m_editedItem;
    if (boundRowGoes) {
        // Unbind first: the fields are cleared without writing into any row.
        m_editedItem = nullptr;
        const QSignalBlocker nameBlocker(m_nameEdit);
        const QSignalBlocker formulaBlocker(m_formulaEdit);
        m_nameEdit->clear();
        m_formulaEdit->clear();
        // No other row takes the editor over by the selection moving on.
        const QSignalBlocker tableBlocker(m_formulaTable);
        m_formulaTable->removeRow(row);
        // With no current row, onRemoveFormula() passes -1 and nothing more is deleted until the
        // user picks a row.
        m_formulaTable->setCurrentItem(nullptr);
        m_formulaTable->clearSelection();
        return;
    }
    // The binding survives the removal of another row because it is an item pointer: if row 3 is
    // being edited and row 1 goes, editedRow() reports 2.
    m_formulaTable->removeRow(row);
}

// The new row gets the value 0 and opens its name cell for typing. Until it has a name,
// updateAvailableVariables() leaves it out of the list.
void FormulaConfigDialog::onAddParameter()
{
    appendParameterRow(QString(), QStringLiteral("0"));
    const int row = m_parameterTable->rowCount() - 1;
    m_parameterTable->setCurrentCell(row, NameColumn);
    m_parameterTable->editItem(m_parameterTable->item(row, NameColumn));
    updateAvailableVariables();
}

void FormulaConfigDialog::onRemoveParameter()
{
    const int row = m_parameterTable->currentRow();
    if (row < 0) return;
    m_parameterTable->removeRow(row);
    updateAvailableVariables();
}

void FormulaConfigDialog::onAddFormula()
{
    appendFormulaRow(QString(), QString());
    // Selecting the row fires onFormulaSelectionChanged(), which binds the editor to it, so the
    // row must already exist. The focus then goes to the name field, where typing fills the new
    // row.
    m_formulaTable->selectRow(m_formulaTable->rowCount() - 1);
    m_nameEdit->setFocus();
}

void FormulaConfigDialog::onRemoveFormula() { removeFormulaRow(m_formulaTable->currentRow()); }

void FormulaConfigDialog::setParameters(const QList<FormulaParameter>& parameters)
{
    m_parameterTable->setRowCount(0);
    // Written with six significant digits: 0.0001 appears unchanged and 1234567 appears as
    // 1.23457e+06.
    for (const FormulaParameter& p : parameters) appendParameterRow(p.name, QString::number(p.value, 'g', 6));
    updateAvailableVariables();
}

void FormulaConfigDialog::setFormulas(const QList<FormulaDefinition>& formulas)
{
    // The rows go, and with them the cell the editor was bound to. The
    // formulas listed look like the rows the user adds.
    const QSignalBlocker blocker(m_formulaTable);
    // Comes before the rows are deleted so that m_editedItem does not point at a destroyed item.
    // With the table's signals blocked, rebuilding the rows binds no new one either.
    m_editedItem = nullptr;
    m_formulaTable->setRowCount(0);
    for (const FormulaDefinition& f : formulas) appendFormulaRow(f.name, f.formula);
}

// Returns one entry per row in table order, including rows still without a name, so callers must
// filter those if they need to.
QList<FormulaParameter> FormulaConfigDialog::getParameters() const
{
    QList<FormulaParameter> parameters;
    for (int row = 0; row < m_parameterTable->rowCount(); ++row) {
        const QTableWidgetItem* name = m_parameterTable->item(row, NameColumn);
        const QTableWidgetItem* value = m_parameterTable->item(row, ValueColumn);
        bool ok = false;
        const double number = value ? value->text().toDouble(&ok) : 0.0;
        parameters.append({name ? name->text() : QString(), ok ? number : 0.0});
    }
    return parameters;
}

QList<FormulaDefinition> FormulaConfigDialog::getFormulas() const
{
    QList<FormulaDefinition> formulas;
    for (int row = 0; row < m_formulaTable->rowCount(); ++row) {
        const QTableWidgetItem* name = m_formulaTable->item(row, NameColumn);
        const QTableWidgetItem* formula = m_formulaTable->item(row, ValueColumn);
        // The last field is true for every row, as the table has no column to choose it.
        formulas.append({name ? name->text() : QString(), formula ? formula->text() : QString(), true});
    }
    return formulas;
}

// Replaces the earlier list as a whole; parameter names are added only when the label text is
// built.
void FormulaConfigDialog::setAvailableVariables(const QStringList& variables)
{
    m_availableVariables = variables;
    updateAvailableVariables();
}

// Nothing is refreshed here; the names are consulted when nameIsTaken() is next called.
void FormulaConfigDialog::setTakenNames(const QStringList& names) { m_takenNames = names; }

// The formulas are created from the top: a name of a row above the edited
// one (of any other row when none is edited) is taken by the time it comes.
bool FormulaConfigDialog::nameIsTaken(const QString& name) const
{
    // The stored names are trimmed but the argument is not, so it must come in trimmed: " x" would
    // not match a taken "x". Case matters.
    for (const QString& taken : m_takenNames)
        if (taken.trimmed() == name) return true;
    const int edited = editedRow();
    // With row 2 being edited, rows 0 and 1 are checked; with no edited row and five rows, all
    // five are.
    const int above = edited < 0 ? m_formulaTable->rowCount() : edited;
    for (int row = 0; row < above; ++row) {
        const QTableWidgetItem* other = m_formulaTable->item(row, NameColumn);
        if (other && other->text().trimmed() == name) return true;
    }
    return false;
}

void FormulaConfigDialog::updateAvailableVariables()
{
    // A row still without a name, or a name given twice, would only show as
    // a gap or a repeat in the list.
    QStringList names;
    // Order of first appearance is kept. Variables id, iq, id and parameters Ld, iq give "id, iq,
    // Ld".
    for (const QString& name : m_availableVariables)
        if (!name.isEmpty() && !names.contains(name)) names << name;
    // Read back from the table, so the list reflects what the cells hold at this moment.
    for (const FormulaParameter& p : getParameters())
        if (!p.name.isEmpty() && !names.contains(p.name)) names << p.name;
    m_variablesLabel->setText(tr("可用变量: %1").arg(names.join(QStringLiteral(", "))));
}

// ---- editor binding --------------------------------------------------------------------------

int FormulaConfigDialog::editedRow() const { return m_editedItem ? m_formulaTable->row(m_editedItem) : -1; }

void FormulaConfigDialog::onFormulaSelectionChanged()
{
    const int row = m_formulaTable->currentRow();
    // Without a current row the existing binding is left as it is.
    if (row < 0) return;
    QTableWidgetItem* nameItem = m_formulaTable->item(row, NameColumn);
    // Selecting the bound row again changes nothing, so the cursor position in the editor is not
    // lost.
    if (!nameItem || nameItem == m_editedItem) return;
    m_editedItem = nameItem;
    const QTableWidgetItem* formulaItem = m_formulaTable->item(row, ValueColumn);
    // Loading a row is not an edit. Blocked signals keep these two assignments from being written
    // back through onEditorNameChanged() and onEditorFormulaChanged().
    const QSignalBlocker nameBlocker(m_nameEdit);
    const QSignalBlocker formulaBlocker(m_formulaEdit);
    m_nameEdit->setText(nameItem->text());
    m_formulaEdit->setPlainText(formulaItem ? formulaItem->text() : QString());
}

void FormulaConfigDialog::onEditorNameChanged(const QString& text)
{
    // Without a bound row the typed text stays in the field and reaches no table cell.
    if (m_editedItem) m_editedItem->setText(text);
}

void FormulaConfigDialog::onEditorFormulaChanged()
{
    // Only the name item is remembered, so the formula cell is reached through that item's present
    // row.
    const int row = editedRow();
    if (row < 0) return;
    // A cell may have no item yet; the one created in that case is owned by the table once set.
    if (QTableWidgetItem* formula = m_formulaTable->item(row, ValueColumn))
        formula->setText(m_formulaEdit->toPlainText());
    else
        m_formulaTable->setItem(row, ValueColumn, new QTableWidgetItem(m_formulaEdit->toPlainText()));
}
